# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=bash
# scripts/bench's figures: recorded as they are measured, printed, written as JSON, compared with a
# saved run and drawn. Sourced, with bash, as
#   . bench/report.sh DIR BASELINE_COMMIT
# DIR is the run's folder, which holds the figures and the files made from them; BASELINE_COMMIT
# is the commit whose bus daemon ran the baseline cases, named in the notes. A figure is one line
# of DIR/figures.tsv: name, target, group, x (the case's size, for the growth curves), unit,
# median, min, max, baseline (the name of another figure of the run), ratio, label. A figure that
# has no result fails the run: figures_complete tells.
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ -z "$2" ]; then
    echo "bench/report.sh: sourced as . bench/report.sh DIR BASELINE_COMMIT, with the run's folder and a commit" >&2
    return 2
fi
report_dir=$1 report_baseline=$2
figures=$report_dir/figures.tsv
: >"$figures"
figures_missing=0

# figures_complete: status 0 when every figure had its result.
figures_complete() { [ "$figures_missing" = 0 ]; }

# kv NAME: the value of NAME=value in the line on standard input.
kv() { sed -n -E "s/.*(^| )$1=([-0-9.]+).*/\\2/p"; }

# A number as printed: integers and large values without decimals, small ones with a few.
fmt() { awk -v v="$1" 'BEGIN { a = v < 0 ? -v : v; if (v == int(v) || a >= 1000) printf "%.0f", v
    else if (a >= 100) printf "%.1f", v; else printf "%.2f", v }'; }

median_of() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

median_field() { awk -F'\t' -v n="$1" '$1 == n { print $6; exit }' "$figures"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "" || b == 0) print ""; else printf "%.2f", a / b }'; }

# show_figure LABEL UNIT MEDIAN MIN MAX RATIO [NOTE]
show_figure() {
    local label=$1 unit=$2 med=$3 min=$4 max=$5 r=$6 note=${7:-} spread="" line
    [ "$min" = "$max" ] && [ "$min" = "$med" ] || spread="($(fmt "$min")..$(fmt "$max"))"
    line=$(printf '  %-60s %9s %-9s %-19s %-11s %s' "$label" "$(fmt "$med")" "$unit" "$spread" \
        "${r:+ratio $r}" "$note")
    echo "${line%"${line##*[! ]}"}"
}

# figure NAME TARGET GROUP X UNIT MEDIAN MIN MAX BASELINE LABEL [NOTE]: records and prints one
# figure; the note is printed after it and not kept.
figure() {
    local name=$1 target=$2 group=$3 x=$4 unit=$5 med=$6 min=$7 max=$8 base=$9 label=${10} note=${11:-} r=""
    [ -n "$med" ] || { echo "  $label: no result"; figures_missing=1; return 1; }
    [ -z "$base" ] || r=$(ratio "$med" "$(median_field "$base")")
    printf '%s\t' "$name" "$target" "$group" "$x" "$unit" "$med" "$min" "$max" "$base" "$r" >>"$figures"
    printf '%s\n' "$label" >>"$figures"
    show_figure "$label" "$unit" "$med" "$min" "$max" "$r" "$note"
}

# figure_of FILE NAME TARGET GROUP X UNIT BASELINE LABEL: the figure of the repetitions in FILE,
# one number a line.
figure_of() {
    local file=$1
    shift
    local med min max
    med=$(median_of <"$file") || { echo "  $7: no result"; figures_missing=1; return 1; }
    min=$(sort -g "$file" | head -n 1)
    max=$(sort -g "$file" | tail -n 1)
    figure "$1" "$2" "$3" "$4" "$5" "$med" "$min" "$max" "$6" "$7"
}

# How the round trip grows from 1 to 127 other peers, against the bound the daemon is held to.
growth_note() {
    local t=$1 d g line=""
    for d in zavbusd zavbusd-$report_baseline dbus-daemon; do
        g=$(ratio "$(median_field "$t.rtt.$d.127")" "$(median_field "$t.rtt.$d.1")")
        [ -n "$g" ] || continue
        line="$line, $d $g"
        [ "$d" = zavbusd ] &&
            line="$line ($(awk -v g="$g" 'BEGIN { print (g <= 1.15 ? "within" : "NOT within") }') 1.15)"
    done
    echo "  round-trip growth, 127 against 1 other peer: ${line#, }"
}

# relay_gain_note TARGET KEY: radiowatch's rate on zavbusd against the baseline daemon's, of the
# pass whose figures are named TARGET.KEY.*; the pass of every process on one CPU has no bound.
relay_gain_note() {
    local g now old bound=""
    now=$(median_field "$1.$2.radiowatch") old=$(median_field "$1.$2.radiowatch-$report_baseline")
    g=$(ratio "$now" "$old")
    [ "$2" = relay ] &&
        bound=" ($(awk -v g="$g" 'BEGIN { print (g >= 1.15 ? "at least" : "NOT at least") }') 1.15)"
    echo "  relay gain, radiowatch on zavbusd against the daemon of $report_baseline$([ "$2" = relay ] ||
        echo ", on one CPU"): $g$bound"
}

# burst_figures TARGET NAME FILE: the bursts' loss and drops, and the receive buffer that would
# have held a burst, from the charge per datagram measured with it.
burst_figures() {
    local t=$1 n=$2 file=$3 d=$report_dir/burst-$1-$2 k
    mkdir -p "$d"
    for k in sent lost drops charge rcvbuf len; do kv $k <"$file" >"$d/$k"; done
    local sent len
    sent=$(head -n 1 "$d/sent") len=$(head -n 1 "$d/len")
    figure_of "$d/lost" "$t.burst.$n.lost" "$t" burst "" datagrams "" "$n: lost of $sent"
    figure_of "$d/drops" "$t.burst.$n.drops" "$t" burst "" datagrams "" \
        "$n: the socket's receive-buffer drops"
    [ "$n" = radiowatch ] || return 0
    figure_of "$d/charge" "$t.burst.charge" "$t" burst "" bytes "" \
        "charge for one $len-byte datagram, measured"
    figure_of "$d/rcvbuf" "$t.burst.rcvbuf_default" "$t" burst "" bytes "" \
        "a socket's receive buffer by default"
    awk -v s="$sent" '{ print $1 * s }' "$d/charge" >"$d/needed"
    figure_of "$d/needed" "$t.burst.rcvbuf_needed" "$t" burst "" bytes "$t.burst.rcvbuf_default" \
        "receive buffer that holds the burst ($sent x the charge)"
}

# ---- saved runs -------------------------------------------------------------------------------------------

# run_info COMMIT TARGETS GROUPS QUICK: the run, when it started and on what, as JSON: of which
# commit (with "+changes" for a tree that differs from it), the targets and groups (words), and
# whether it was quick (1) or not (0).
run_info() {
    jq -n --arg date "$(date -u '+%Y-%m-%dT%H:%M:%SZ')" --arg machine "$(uname -m)" \
        --arg commit "$1" --argjson cores "$(nproc)" \
        --arg targets "$2" --arg groups "$3" --argjson quick "$4" \
        '{date: $date, commit: $commit, machine: $machine, cores: $cores, targets: ($targets | split(" ")),
          groups: ($groups | split(" ")), quick: ($quick == 1)}'
}

figures_tsv_of() {
    jq -r '.figures[] | [.name, .target, .group, (.x // "" | tostring), .unit, (.median | tostring),
        (.min | tostring), (.max | tostring), (.baseline // ""), (.ratio // "" | tostring), .label]
        | @tsv' "$1"
}

figures_from_json() {
    { figures_tsv_of "$1" >"$figures" && jq '.run' "$1" >"$report_dir/run.json"; } ||
        { echo "scripts/bench: $1 is not a saved run" >&2; return 1; }
}

print_figures() {
    local name target group x unit med min max base r label
    # Tabs are white space to read, which would run empty fields together: split on another byte.
    while IFS=$'\037' read -r name target group x unit med min max base r label; do
        show_figure "$label" "$unit" "$med" "$min" "$max" "$r"
    done < <(tr '\t' '\037' <"$figures")
}

write_json() {
    jq -n --slurpfile run "$report_dir/run.json" --rawfile t "$figures" '{run: $run[0], figures: [
        $t | split("\n")[] | select(length > 0) | split("\t") |
        {name: .[0], target: .[1], group: .[2], x: (if .[3] == "" then null else (.[3] | tonumber) end),
         unit: .[4], median: (.[5] | tonumber), min: (.[6] | tonumber), max: (.[7] | tonumber),
         baseline: (if .[8] == "" then null else .[8] end),
         ratio: (if .[9] == "" then null else (.[9] | tonumber) end), label: .[10]}]}' >"$1" ||
        { echo "scripts/bench: cannot write $1" >&2; return 1; }
    echo "scripts/bench: $(grep -c . "$figures") figures written to $1"
}

# Each figure of this run beside the same figure of a saved one, and the ratio of the two.
compare_with() {
    local saved=$report_dir/saved.tsv
    figures_tsv_of "$1" >"$saved" || { echo "scripts/bench: $1 is not a saved run" >&2; return 1; }
    echo
    echo "== compared with $1 (the run of $(jq -r '.run.date + ", " + .run.commit' "$1"))"
    awk -F'\t' '
        function f(v) { return v == int(v) || v >= 1000 ? sprintf("%.0f", v) : sprintf("%.2f", v) }
        NR == FNR { saved[$1] = $6; order[++n] = $1; next }
        FNR == 1 { printf "  %-40s %12s %12s %-10s %s\n", "figure", "this run", "saved", "unit",
            "this/saved" }
        { seen[$1] = 1
          if ($1 in saved) r = saved[$1] == 0 ? "-" : sprintf("%.2f", $6 / saved[$1]); else r = "-"
          printf "  %-40s %12s %12s %-10s %s\n", $1, f($6), ($1 in saved) ? f(saved[$1]) : "-", $5, r }
        END { for (i = 1; i <= n; i++) if (!(order[i] in seen)) printf "  %-40s %12s %12s\n", order[i], "-", \
            f(saved[order[i]]) }' "$saved" "$figures"
}

# The growth curves, one panel each: the round trip against the other peers, nvram against the
# store's fill, calflash against its entries; one line per target and daemon or command, the round
# trips with the spread of their repetitions as error bars; gnuplot draws them.
draw_plot() {
    local out=$1 term
    case $out in
    *.svg) term="svg size 1500,450 dynamic font 'sans,11'" ;;
    *) term="pngcairo size 1500,450 font 'sans,10'" ;;
    esac
    local script=$report_dir/plot.gp
    {
        echo "set terminal $term"
        echo "set output '$out'"
        awk -F'\t' '
            $3 ~ /^(rtt|nvram|calflash)/ && $4 != "" {
                s = $2 " " $3
                if (!(s in id)) { id[s] = ++n; name[n] = s; panel[n] = $3; sub(/\/.*/, "", panel[n]) }
                data[id[s]] = data[id[s]] $4 " " $6 " " $7 " " $8 "\n" }
            END {
                for (i = 1; i <= n; i++) printf "$s%d << EOD\n%sEOD\n", i, data[i]
                split("rtt nvram calflash", order, " ")
                title["rtt"] = "bus round trip"; xl["rtt"] = "other peers joined"
                yl["rtt"] = "us per round trip"
                title["nvram"] = "nvram, store filled"; xl["nvram"] = "% of the store"
                yl["nvram"] = "us per run less the start-up floor, median"
                title["calflash"] = "calflash record"; xl["calflash"] = "calibration entries"
                yl["calflash"] = "us per run less the start-up floor, median"
                panels = 0
                for (i = 1; i <= n; i++) has[panel[i]] = 1
                for (p = 1; p <= 3; p++) panels += has[order[p]]
                printf "set multiplot layout 1,%d\n", panels
                print "set key top left; set grid; set logscale y"
                for (p = 1; p <= 3; p++) {
                    q = order[p]; if (!has[q]) continue
                    printf "set title \"%s\"; set xlabel \"%s\"; set ylabel \"%s\"\n", title[q], xl[q], yl[q]
                    # The start-up floor is taken off every run, so the spread of a one-shot
                    # program spans the floor`s own and would hide the curve: medians alone there.
                    style = q == "rtt" ? "using 1:2:3:4 with yerrorlines" : "using 1:2 with linespoints"
                    line = ""
                    for (i = 1; i <= n; i++) if (panel[i] == q) {
                        t = name[i]; sub(/ (rtt|nvram|calflash)\/?/, " ", t)
                        line = line (line == "" ? "plot " : ", ")
                        line = line sprintf("$s%d %s title \"%s\"", i, style, t)
                    }
                    print line
                }
                print "unset multiplot" }' "$figures"
    } >"$script"
    grep -q '^set multiplot layout 1,[1-9]' "$script" ||
        { echo "scripts/bench: no growth figures to draw in $out" >&2; return 1; }
    gnuplot "$script" 2>"$report_dir/plot.err" || { cat "$report_dir/plot.err" >&2; return 1; }
    echo "scripts/bench: growth curves drawn in $out"
}
