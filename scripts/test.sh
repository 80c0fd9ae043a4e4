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

for flavour in asan tsan; do
    bash scripts/build.sh "$flavour"
    log "running the $flavour tests"
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "build/$flavour" --output-on-failure --no-tests=error -j "$jobs" -L "$flavour"
done
