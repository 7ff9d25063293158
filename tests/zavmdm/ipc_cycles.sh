#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# Starts the bus daemon and one attached peer on one run folder, ends both in the given way, and
# counts the System V objects left, CYCLES times over. Meant to run alone in an IPC namespace of
# its own, so that the counts are this run's alone.
#
#   ipc_cycles.sh RUN_DIR ENDING CYCLES ZAVBUSD MDM_PEER
#
# ENDING: kill-both (SIGKILL to both), term-both (SIGTERM to both at once), daemon-first (SIGTERM
# to the daemon, then once it has ended to the peer). $EMULATOR, when set, runs the programs.
# One line per cycle: "cycle N sem=S shm=M"; "failed: ..." and status 1 when a cycle cannot run.
set -u
run=$1 ending=$2 cycles=$3 busd=$4 peer=$5
export ZAV_RUN_DIR="$run"
emu=${EMULATOR:-}

count() { tail -n +2 "/proc/sysvipc/$1" | wc -l; }

wait_line() {
    i=0
    while ! grep -q "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -le 600 ] || return 1
        sleep 0.05
    done
}

n=1
while [ "$n" -le "$cycles" ]; do
    # Gone before each start, so that the lines of the cycle before cannot pass for this one's.
    rm -f "$run.busd" "$run.peer"
    # shellcheck disable=SC2086 # the emulator's command, empty on the host, is split into words
    $emu "$busd" >"$run.busd" 2>&1 &
    busd_pid=$!
    wait_line "$run.busd" '^zavbusd: ready' || { echo "failed: cycle $n: no bus daemon"; cat "$run.busd"; exit 1; }
    # shellcheck disable=SC2086 # the emulator's command, as above
    $emu "$peer" hold 12 >"$run.peer" 2>&1 &
    peer_pid=$!
    wait_line "$run.peer" '^attached' || { echo "failed: cycle $n: the peer did not attach"; cat "$run.peer"; exit 1; }
    case "$ending" in
    kill-both) kill -KILL "$busd_pid" "$peer_pid" ;;
    term-both) kill -TERM "$busd_pid" "$peer_pid" ;;
    daemon-first) kill -TERM "$busd_pid"; wait "$busd_pid"; kill -TERM "$peer_pid" ;;
    *) echo "failed: unknown ending $ending"; exit 1 ;;
    esac
    wait "$busd_pid" "$peer_pid" 2>/dev/null
    echo "cycle $n sem=$(count sem) shm=$(count shm)"
    n=$((n + 1))
done
