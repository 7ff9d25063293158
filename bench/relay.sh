#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# The relay's benchmark, run by scripts/bench inside private user, network, mount and process
# namespaces (the relay's UDP port is fixed, and it detaches):
#   bench/relay.sh TREE BASELINE_DAEMON DIR REPS EVENTS WINDOW STALL_MS BURSTS
# TREE is the build tree of the programs; BASELINE_DAEMON a bus daemon of another build to run the
# relay on as well, or "-". Three relays take turns, REPS times EVENTS driver events each: the
# baseline forwarder (one connection, joined once) on a bus of its own, radiowatch on the tree's
# daemon, and radiowatch on the baseline daemon, each radiowatch in a network namespace of its
# own. Then BURSTS bursts of 10,000 datagrams from wlevent, at the forwarder and at radiowatch on
# the tree's daemon in turn. Results go to files in DIR: rate-NAME and burst-NAME, one line a
# repetition (bench_bus's), for NAME forwarder, radiowatch and radiowatch-baseline; and daemon-NAME,
# the bus daemon's CPU time per event of each repetition in microseconds (from /proc/PID/stat).
set -u
if [ $# -ne 8 ]; then
    echo "usage: bench/relay.sh TREE BASELINE_DAEMON DIR REPS EVENTS WINDOW STALL_MS BURSTS" >&2
    exit 2
fi
tree=$1 baseline=$2 dir=$3 reps=$4 events=$5 window=$6 stall=$7 bursts=$8
. "$(dirname "$0")/lib.sh"
load_emulator "$tree"
bench_bus=$tree/bench/bench_bus

# A network namespace of its own for each radiowatch, held by a process that sleeps; in_net NAME
# runs a command in NAME's namespace ("main" is this one).
declare -A holder
new_net() {
    unshare --net sleep 1000000 &
    holder[$1]=$!
    started $!
    for _ in $(seq 100); do
        [ "$(readlink "/proc/${holder[$1]}/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.01
    done
    in_net "$1" ip link set lo up
}
in_net() {
    local name=$1
    shift
    if [ "$name" = main ]; then "$@"; else nsenter --net="/proc/${holder[$name]}/ns/net" -- "$@"; fi
}

ip link set lo up || exit 1
names="forwarder radiowatch"
declare -A bus net port daemon
bus[forwarder]=$dir/forwarder net[forwarder]=main port[forwarder]=40033
bus[radiowatch]=$dir/radiowatch net[radiowatch]=new port[radiowatch]=40032
start_bus "$tree/bin/zavbusd" "${bus[forwarder]}" || exit 1
# shellcheck disable=SC2154 # bench/lib.sh's start_bus sets it
daemon[forwarder]=$bus_pid
start_bus "$tree/bin/zavbusd" "${bus[radiowatch]}" || exit 1
daemon[radiowatch]=$bus_pid
new_net new || exit 1
if [ "$baseline" != - ]; then
    names="$names radiowatch-baseline"
    bus[radiowatch-baseline]=$dir/radiowatch-baseline net[radiowatch-baseline]=old
    port[radiowatch-baseline]=40032
    start_bus "$baseline" "${bus[radiowatch-baseline]}" || exit 1
    daemon[radiowatch-baseline]=$bus_pid
    new_net old || exit 1
fi

ZAV_RUN_DIR=${bus[forwarder]}/run run_exec "$bench_bus" forward 40033 >"$dir/forward.out" 2>&1 &
started $!
wait_for "$dir/forward.out" "forwarding 127.0.0.1:40033" 30 || { cat "$dir/forward.out" >&2; exit 1; }
# shellcheck disable=SC2154 # bench/lib.sh's load_emulator sets emu
for n in $names; do
    [ "$n" = forwarder ] && continue
    # The relay detaches; it ends with these namespaces.
    { ZAV_RUN_DIR=${bus[$n]}/run in_net "${net[$n]}" "${emu[@]}" "$tree/bin/radiowatch" >"$dir/$n.out" 2>&1 &&
        grep -q "radiowatch is ready for new msg" "$dir/$n.out"; } || { cat "$dir/$n.out" >&2; exit 1; }
done

# Each round starts with the next relay, so that none is always the first after a pause.
# shellcheck disable=SC2086 # the names are words
set -- $names
for r in $(seq "$reps"); do
    for n in "${@:r % $# + 1}" "${@:1:r % $#}"; do
        before=$(cpu_ticks "${daemon[$n]}")
        ZAV_RUN_DIR=${bus[$n]}/run in_net "${net[$n]}" "${emu[@]}" "$bench_bus" relay "${port[$n]}" \
            "$window" "$events" 1 "$stall" >>"$dir/rate-$n" || { cat "$dir/rate-$n" >&2; exit 1; }
        # The repetition and the one before it that warms up: twice the events.
        awk -v d=$(($(cpu_ticks "${daemon[$n]}") - before)) -v hz="$(getconf CLK_TCK)" -v n="$events" \
            'BEGIN { printf "%.3f\n", d * 1e6 / hz / (2 * n) }' >>"$dir/daemon-$n"
    done
done
sender=("${emu[@]}" "$tree/bin/wlevent")
[ ${#emu[@]} -gt 0 ] && sender=("$(command -v "${emu[0]}")" "${emu[@]:1}" "$tree/bin/wlevent")
for r in $(seq "$bursts"); do
    for n in forwarder radiowatch; do
        ZAV_RUN_DIR=${bus[$n]}/run in_net "${net[$n]}" "${emu[@]}" "$bench_bus" burst 10000 "$stall" \
            "${port[$n]}" "${sender[@]}" -p "${port[$n]}" -n 10000 event 0 >>"$dir/burst-$n" ||
            { cat "$dir/burst-$n" >&2; exit 1; }
    done
done
stop_started
exit 0
