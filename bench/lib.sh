# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=bash
# What scripts/bench and bench/relay.sh share: how a program of a build tree is run, waiting for
# a line, the processes started and stopped, a bus daemon. Sourced, with bash.

# emu: the command that runs a program of the tree $1, as an array: the emulator and its library
# root as the tree's CMake cache names them (as the MIPS preset sets them, or a toolchain of one's
# own), or nothing for a tree of this machine.
load_emulator() {
    local cache=$1/CMakeCache.txt emulator sysroot
    emu=()
    emulator=$(sed -n 's/^GW_EMULATOR:[A-Z]*=//p' "$cache" 2>/dev/null)
    [ -n "$emulator" ] || return 0
    sysroot=$(sed -n 's/^GW_SYSROOT:[A-Z]*=//p' "$cache")
    emu=("$emulator" -L "${sysroot:-/usr/mips-linux-gnu}")
}

# run PROGRAM ARGS...: the program through the emulator of the tree last loaded. run_exec does the
# same in place of the calling (sub)shell, so that "run_exec ... &" leaves in $! the program's
# own process (for an emulated one, the emulator's).
run() { "${emu[@]}" "$@"; }
run_exec() { exec "${emu[@]}" "$@"; }
# run_pre LIB PROGRAM ARGS...: with the stand-in LIB preloaded into the program (for an emulated
# program through the emulator's -E, so that the emulator's own loader does not see it).
run_pre() {
    local lib=$1
    shift
    if [ ${#emu[@]} -gt 0 ]; then run -E LD_PRELOAD="$lib" "$@"; else LD_PRELOAD=$lib "$@"; fi
}

# wait_for FILE TEXT SECONDS [PID]: until FILE holds TEXT; gives up at once when process PID ends.
wait_for() {
    local i=0 limit=$(($3 * 20))
    while ! grep -q -F -- "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ -z "${4:-}" ] || kill -0 "$4" 2>/dev/null ||
            { echo "bench: process $4 ended before \"$2\"" >&2; return 1; }
        [ $i -le $limit ] || { echo "bench: no \"$2\" in $1 after $3 s" >&2; return 1; }
        sleep 0.05
    done
}

pids=""
started() { pids="$pids $1"; }
stop_started() {
    local p
    for p in $pids; do kill "$p" 2>/dev/null; done
    for p in $pids; do wait "$p" 2>/dev/null; done
    pids=""
}

# CPU time (user and system, in clock ticks) that process $1 has used so far.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# start_bus DAEMON DIR: the bus daemon DAEMON (through the emulator of the tree last loaded) with
# its run folder in DIR/run; waits for its ready line. Its process id is left in bus_pid.
start_bus() {
    local daemon=$1 dir=$2
    mkdir -p "$dir"
    ZAV_RUN_DIR=$dir/run run_exec "$daemon" >"$dir/zavbusd.out" 2>"$dir/zavbusd.err" &
    bus_pid=$!
    started $bus_pid
    wait_for "$dir/zavbusd.out" "zavbusd: ready on" 30 $bus_pid || { cat "$dir/zavbusd.err" >&2; return 1; }
}
