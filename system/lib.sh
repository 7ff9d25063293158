# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=sh
# Shared by the system target's scripts (sourced).

note() { printf '%s\n' "$*" >&2; }
die() { printf 'system: %s\n' "$*" >&2; exit 1; }

# Where the builds of the kernel, its modules, busybox and the C library are kept between runs.
cache_root() {
    if [ -n "${GW_SYSTEM_CACHE:-}" ]; then
        printf '%s\n' "$GW_SYSTEM_CACHE"
    else
        printf '%s\n' "${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/gw-system"
    fi
}

# cached KIND ENTRY BUILD SEAL: makes sure that the cache entry ENTRY (KIND-ID, the caller's
# $entry) is built. KIND is the kind's path: the cache root's "kernel", "busybox", ..., or a kernel
# entry's "kmod". BUILD and SEAL are the caller's functions, run in this shell: BUILD
# builds into the empty folder (its standard output goes to standard error, with the progress),
# SEAL prints what the entry's seal holds. An entry whose seal file holds what SEAL prints is
# reused as it is; any other is removed (a half-built or damaged one) and built anew, its seal
# written last, and then the kind's older entries are pruned. A failing BUILD ends the caller's
# script (set -e) and leaves the entry unsealed. The kind's lock (KIND.lock) is held until the
# caller's script ends: processes that build or check one kind wait for each other.
cached() {
    case $2 in "$1"-?*) ;; *) die "cached: $2 is no entry of $1" ;; esac
    mkdir -p "$(dirname "$1")"
    exec 9>"$1.lock"
    flock 9
    if [ -f "$2/seal" ] && "$4" 2>/dev/null | cmp -s - "$2/seal"; then
        touch "$2"
        return 0
    fi
    if [ -e "$2" ]; then
        note "$(basename "$1"): cache entry $2 is incomplete or damaged; rebuilding it"
        rm -rf "$2"
    fi
    cache_began=$(date +%s)
    mkdir -p "$2"
    "$3" >&2
    "$4" >"$2/seal.tmp"
    mv "$2/seal.tmp" "$2/seal"
    note "$(basename "$1"): built in $(($(date +%s) - cache_began)) s"
    prune_cache "$1" "$2"
}

# checksums DIR PATH...: a seal of what PATH, or each file and symbolic link under it, holds,
# for each PATH under DIR in the order given: a file's SHA-256 as sha256sum prints it, a link's
# target ("link TARGET PATH"), in name order within each PATH. Fails on a PATH that is missing.
checksums() (
    cd "$1" || exit 1
    shift
    for path in "$@"; do
        [ -e "$path" ] || exit 1
        find "$path" \( -type f -o -type l \) | LC_ALL=C sort | while IFS= read -r f; do
            if [ -L "$f" ]; then printf 'link %s %s\n' "$(readlink "$f")" "$f"; else sha256sum "$f"; fi
        done
    done
)

# prune_cache PREFIX ENTRY: after ENTRY was built, keeps it and the most recently used other
# entry of the same kind (PREFIX-*: a fragment switched back and forth builds only once) and
# removes the rest, so that changed keys do not fill the disk; but an entry used within the last
# day stays: work trees of other branches that share the cache may be using it, and would build
# it again. Callers hold the kind's lock.
prune_cache() {
    # ls orders by the time of use, as find cannot; the names are the cache's own, on one line each.
    # shellcheck disable=SC2012 # ls sorts by time; the entries' names are the cache's own keys
    ls -1dt "$1"-*/ 2>/dev/null | sed 's|/$||' | grep -vxF "$2" | tail -n +2 | while IFS= read -r old; do
        [ -n "$(find "$old" -maxdepth 0 -mmin +1440)" ] || continue
        note "cache: removing the older entry $old"
        rm -rf "$old"
    done
}

# fragment_check NAME CONFIG FRAGMENT: stops NAME's build unless every option that FRAGMENT sets
# (a NAME=value line) is set so in the configuration CONFIG: one that a missing dependency turned
# off would leave a build without it.
fragment_check() {
    bad=$(grep -E '^[A-Z0-9_]+=' "$3" | while IFS= read -r line; do
        grep -qxF "$line" "$2" || printf '%s ' "$line"
    done)
    [ -z "$bad" ] || die "$1: options of the fragment that did not take: $bad"
}

# The name and time that a build of the kernel or busybox records in what it builds, the same on
# every machine: the user and host are fixed, the time is that of the source package's latest
# changelog entry (as Debian's own builds take it). reproducible_build CHANGELOG sets them; the
# changelog may be gzipped.
reproducible_build() {
    SOURCE_DATE_EPOCH=$(gzip -dcf "$1" | dpkg-parsechangelog -l - -S Timestamp) ||
        die "cannot read the date of $1"
    KBUILD_BUILD_TIMESTAMP=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %e %H:%M:%S UTC %Y')
    KBUILD_BUILD_USER=gateway
    KBUILD_BUILD_HOST=build
    KBUILD_BUILD_VERSION=1
    export SOURCE_DATE_EPOCH KBUILD_BUILD_TIMESTAMP KBUILD_BUILD_USER KBUILD_BUILD_HOST KBUILD_BUILD_VERSION
    # The locale, the time zone and the creation mode of files are this build's too.
    LC_ALL=C TZ=UTC
    export LC_ALL TZ
    umask 022
}
