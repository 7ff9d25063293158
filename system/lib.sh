# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=sh
# Shared by the system target's scripts (sourced).

note() { printf '%s\n' "$*" >&2; }
die() { printf 'system: %s\n' "$*" >&2; exit 1; }

# Where the kernel and busybox builds are kept between runs.
cache_root() {
    if [ -n "${GW_SYSTEM_CACHE:-}" ]; then
        printf '%s\n' "$GW_SYSTEM_CACHE"
    else
        printf '%s\n' "${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/gw-system"
    fi
}

# prune_cache PREFIX ENTRY: after ENTRY was built, keeps it and the most recently used other
# entry of the same kind (PREFIX-*: a fragment switched back and forth builds only once) and
# removes the rest, so that changed keys do not fill the disk; but an entry used within the last
# day stays: work trees of other branches that share the cache may be using it, and would build
# it again. Callers hold the kind's lock.
prune_cache() {
    ls -1dt "$1"-*/ 2>/dev/null | sed 's|/$||' | grep -vxF "$2" | tail -n +2 | while IFS= read -r old; do
        [ -n "$(find "$old" -maxdepth 0 -mmin +1440)" ] || continue
        note "cache: removing the older entry $old"
        rm -rf "$old"
    done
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
