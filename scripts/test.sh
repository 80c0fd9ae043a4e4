#!/usr/bin/env bash
# Builds everything and runs every test: the release build with the conformance
# validator and the host-level tests, then the sanitizer builds and the fuzzers.
# Run through `make test`, which installs the packages and fetches the sources first.
source "$(dirname "$0")/common.sh"
cd "$KELV_ROOT"

jobs="$(nproc)"

bash scripts/build.sh release
log "running the release tests"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"

# Sanitizer builds: only what their tests need. ASan with UBSan runs the core, shell and
# editor tests, the host-level tests on the instrumented VST3 and LV2 bundles, and the two
# fuzzers; ThreadSanitizer runs the audio-against-editor test. (Steinberg's validator is not
# instrumented, so it cannot load an instrumented bundle; it runs on the release build.)
bash scripts/build.sh asan kelv_dsp_tests kelv_plugin_tests kelv_gui_tests kelv_fuzz_engine kelv_fuzz_state \
    kelv_host_tests kelv_lv2_apply kelv_lilv_apply
log "running the asan tests"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/asan --output-on-failure --no-tests=error -j "$jobs" -L 'asan|host'

bash scripts/build.sh tsan kelv_concurrency_tests
log "running the tsan tests"
ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" -L tsan

# The core for 64-bit Arm, under qemu-user: the golden hashes must hold there too.
bash scripts/test-arm64.sh
