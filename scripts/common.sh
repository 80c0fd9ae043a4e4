# Shared settings for the set-up scripts. Sourced, not run.
set -euo pipefail

KELV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Downloads and unpacked third-party sources live outside the clone and are reused.
KELV_CACHE="${KELV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvarune}"
mkdir -p "$KELV_CACHE"

log() { printf '[kelvarune] %s\n' "$*" >&2; }
die() { printf '[kelvarune] error: %s\n' "$*" >&2; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The compiler cache, shared by every clone on this machine. Paths inside the clone are hashed
# relative to its root and the working folder is not hashed, so a clone in a new folder hits
# what another clone compiled. Each flavour's calls are logged to build/<flavour>.ccache.log,
# from which ccache_report tells its hit rate.
ccache_setup() {
    export CCACHE_DIR="${CCACHE_DIR:-$KELV_CACHE/ccache}"
    export CCACHE_BASEDIR="$KELV_ROOT"
    export CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
    mkdir -p "$KELV_ROOT/build"
    export CCACHE_STATSLOG="$KELV_ROOT/build/$1.ccache.log"
    : > "$CCACHE_STATSLOG"
}

# One line: the flavour's compiler-cache hits over its cacheable calls in the last build.
ccache_report() {
    local log="$KELV_ROOT/build/$1.ccache.log"
    command -v ccache >/dev/null && [ -f "$log" ] || { printf '%-8s no compiler cache\n' "$1"; return; }
    local hits total
    read -r hits total < <(CCACHE_STATSLOG="$log" ccache --show-log-stats 2>/dev/null \
        | sed -n 's/^ *Hits: *\([0-9]*\) *\/ *\([0-9]*\).*/\1 \2/p' | head -n 1)
    if [ -z "${total:-}" ] || [ "$total" -eq 0 ]; then
        printf '%-8s nothing compiled (all up to date)\n' "$1"
    else
        printf '%-8s %d of %d compiles from the cache (%d %%)\n' "$1" "$hits" "$total" $((100 * hits / total))
    fi
}
