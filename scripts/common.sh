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
