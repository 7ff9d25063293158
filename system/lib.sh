# Shared by the system target's scripts (sourced).

note() { printf '%s\n' "$*" >&2; }
die() { printf 'system: %s\n' "$*" >&2; exit 1; }

# Where the kernel and busybox builds are kept between runs.
cache_root() {
    if [ -n "${GW_SYSTEM_CACHE:-}" ]; then
        printf '%s\n' "$GW_SYSTEM_CACHE"
    else
        printf '%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}/gw-system"
    fi
}
