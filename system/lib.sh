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
# removes the rest, so that changed keys do not fill the disk. Callers hold the kind's lock.
prune_cache() {
    ls -1dt "$1"-*/ 2>/dev/null | sed 's|/$||' | grep -vxF "$2" | tail -n +2 | while IFS= read -r old; do
        note "cache: removing the older entry $old"
        rm -rf "$old"
    done
}
