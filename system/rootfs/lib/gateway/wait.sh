# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=sh
# Waits bounded by an event, never by a fixed sleep: the programs start in a few milliseconds on
# this machine and in seconds under emulation. Sourced by the start-up, the tour and the checks.

# within SECONDS COMMAND...: runs COMMAND, its output dropped, every tenth of a second until it
# succeeds; fails when it has not succeeded in SECONDS (that many tries times ten).
within() {
    within_tries=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        within_tries=$((within_tries - 1))
        [ "$within_tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# wait_for FILE PATTERN SECONDS: until FILE holds a line matching the extended regular expression
# PATTERN, for at most SECONDS.
wait_for() {
    within "$3" grep -qE -- "$2" "$1"
}
