#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# footprint_help_check.sh SOURCE_DIR
#
# scripts/footprint's command line: -h and --help print the help on standard output with status 0
# and do nothing else (no build folder appears); any other argument gives one usage line on
# standard error and status 2, and nothing on standard output.
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/footprint-help.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 2' HUP INT PIPE TERM
status=0
fail() { echo "footprint_help_check: $*"; status=1; }
for arg in -h --help; do
    FOOTPRINT_BUILD="$work/build" sh "$src/scripts/footprint" "$arg" >"$work/out" 2>"$work/err"
    rc=$?
    [ $rc -eq 0 ] || fail "$arg: status $rc"
    head -n 1 "$work/out" | grep -q '^usage: scripts/footprint' || fail "$arg: no usage line on standard output"
    grep -q 'footprint: ok' "$work/out" || fail "$arg: the help does not name the summary line"
    [ ! -s "$work/err" ] || fail "$arg: wrote on standard error: $(cat "$work/err")"
    [ ! -e "$work/build" ] || fail "$arg: made the build folder"
done
for arg in --bogus -x build extra; do
    FOOTPRINT_BUILD="$work/build" sh "$src/scripts/footprint" "$arg" >"$work/out" 2>"$work/err"
    rc=$?
    [ $rc -eq 2 ] || fail "$arg: status $rc, not 2"
    { [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^usage: scripts/footprint' "$work/err"; } ||
        fail "$arg: standard error is not one usage line: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$arg: wrote on standard output"
    [ ! -e "$work/build" ] || fail "$arg: made the build folder"
done
exit $status
