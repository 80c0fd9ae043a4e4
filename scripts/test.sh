#!/usr/bin/env bash
# Builds everything and runs every test: the release build with the conformance
# validator and the host-level tests, then the sanitizer builds and the fuzzers.
# Run through `make test`, which installs the packages and fetches the sources first.
# At the end it prints how long each step took and how much of each flavour's compiling the
# compiler cache saved, so that a cache that stopped working shows.
source "$(dirname "$0")/common.sh"
cd "$KELV_ROOT"

jobs="$(nproc)"
timings=()
# Runs a step and notes its wall-clock and CPU time (compilers and tests included).
step() {
    local name="$1" t real user sys
    shift
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" 1>&3 2>&4; } 2>&1 )
    read -r real user sys <<<"$t"
    timings+=("$(awk -v n="$name" -v r="$real" -v u="$user" -v s="$sys" 'BEGIN { printf "%-22s %5.1f min  (CPU %5.1f min)", n, r / 60, (u + s) / 60 }')")
}
exec 3>&1 4>&2

step "release build" bash scripts/build.sh release
log "running the release tests"
step "release tests" xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"

# Sanitizer builds: only what their tests need. ASan with UBSan runs the core, shell and
# editor tests, the host-level tests on the instrumented VST3 and LV2 bundles (the headless
# one against the instrumented renderer), and the two fuzzers; ThreadSanitizer runs the
# audio-against-editor test. (Steinberg's validator is not instrumented, so it cannot load an
# instrumented bundle; it runs on the release build.)
step "asan build" bash scripts/build.sh asan kelv_dsp_tests kelv_plugin_tests kelv_gui_tests kelv_fuzz_engine kelv_fuzz_state \
    kelv_host_tests kelv_lv2_apply kelv_lilv_apply kelv_headless_lv2 kelvarune-render
log "running the asan tests"
step "asan tests" xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/asan --output-on-failure --no-tests=error -j "$jobs" -L 'asan|host'

step "tsan build" bash scripts/build.sh tsan kelv_concurrency_tests
log "running the tsan tests"
step "tsan tests" ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" -L tsan

# The core for 64-bit Arm, under qemu-user: the golden hashes must hold there too.
step "arm64 build and tests" bash scripts/test-arm64.sh

log "all tests passed; where the time went:"
printf '  %s\n' "${timings[@]}" >&2
log "compiler cache, per flavour:"
for flavour in release asan tsan aarch64; do
    printf '  %s\n' "$(ccache_report "$flavour")" >&2
done
