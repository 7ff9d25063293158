# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=sh
# The gateway's daemons, started in the gateway's order: the bus daemon first; the wireless
# manager once the bus is ready; the event relay once the manager has joined the bus, since the
# relay passes it the driver's events from the first one on. Sourced, after wait.sh, by the
# image's start-up script (/etc/init.d/rcS) and by scripts/simgw's gateway.

# What each daemon writes once it is up.
bus_ready='^zavbusd: ready'
radiokeep_ready='^Radiokeep Daemon is running'
relay_ready='^radiowatch is ready for new msg'

# start_daemons LOGS [shown]: starts the three, the output of each in LOGS/NAME.log; "shown" shows
# each command line as an operator types it, then the daemon's log once it is up. A daemon that
# does not come up goes to the caller's start_failed STEP WHY, which ends the caller or lets the
# start-up go on. Leaves the wireless manager's pid in radiokeep_pid and the relay's exit status
# in relay_status.
start_daemons() {
    start_logs=$1 start_show=${2:-}
    start_line 'zavbusd &'
    # The bus daemon's end goes to its log, so that the shut-down can tell how it ended.
    (zavbusd; echo "zavbusd: ended with status $?") >"$start_logs/zavbusd.log" 2>&1 &
    wait_for "$start_logs/zavbusd.log" "$bus_ready" 60 || start_failed 'bus daemon' 'zavbusd did not get ready'
    start_log zavbusd

    start_line 'radiokeep &'
    radiokeep >"$start_logs/radiokeep.log" 2>&1 &
    # shellcheck disable=SC2034 # the image's start-up script keeps it in its pid file
    radiokeep_pid=$!
    within 30 joined || start_failed 'wireless manager' 'radiokeep did not join the bus'
    wait_for "$start_logs/radiokeep.log" "$radiokeep_ready" 10 || start_failed 'wireless manager' 'no banner'
    start_log radiokeep

    # The relay detaches once it is ready: its status says whether it got its port.
    start_line radiowatch
    radiowatch >"$start_logs/radiowatch.log" 2>&1
    relay_status=$?
    if [ "$relay_status" != 0 ]; then
        start_failed 'event relay' "radiowatch ended with $relay_status$(port_holder)"
    elif ! wait_for "$start_logs/radiowatch.log" "$relay_ready" 20; then
        start_failed 'event relay' 'no ready line'
    fi
    start_log radiowatch
}

start_line() {
    [ -z "$start_show" ] || printf '\n$ %s\n' "$1"
}

start_log() {
    [ -z "$start_show" ] || cat "$start_logs/$1.log"
}

# The wireless manager (EID_RADIOKEEP, 12) is on the bus's list of peers.
joined() {
    zavbus list | grep -q '^12 '
}

# "; UDP port 40032 is held by pid P (NAME)" when a process that holds the relay's port can be
# found, from the socket's inode in /proc/net/udp and the descriptors of the processes.
port_holder() (
    inode=$(awk '$2 ~ /:9C60$/ { print $10; exit }' /proc/net/udp /proc/net/udp6 2>/dev/null)
    [ -n "$inode" ] && [ "$inode" != 0 ] || return 0
    for p in /proc/[0-9]*; do
        for fd in "$p"/fd/*; do
            if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
                printf '; UDP port 40032 is held by pid %s (%s)' "${p#/proc/}" "$(cat "$p/comm" 2>/dev/null)"
                return 0
            fi
        done
    done 2>/dev/null
    printf '; UDP port 40032 is held by a process this user cannot see'
)
