#!/usr/bin/env bash
# Builds the JUCE-free core and its tests for 64-bit Arm with Debian's cross compiler, and runs
# them under qemu-user: the sound must come out bit for bit as on x86-64 (the golden hashes).
# GoogleTest is built for aarch64 from Debian's own sources (package googletest), so the machine
# needs no foreign architecture. Everything goes to build/aarch64.
# Installs nothing; run install-packages.sh first (the Makefile does).
source "$(dirname "$0")/common.sh"
cd "$KELV_ROOT"

toolchain="$KELV_ROOT/cmake/toolchains/aarch64-linux-gnu.cmake"
dir="$KELV_ROOT/build/aarch64"
gtest_src=/usr/src/googletest
gtest_prefix="$dir/googletest"

command -v aarch64-linux-gnu-g++ >/dev/null || die "no aarch64 cross compiler (run scripts/install-packages.sh)"
KELV_QEMU="$(command -v qemu-aarch64-static)" || die "no qemu-aarch64-static (run scripts/install-packages.sh)"
[ -f "$gtest_src/CMakeLists.txt" ] || die "no GoogleTest sources in $gtest_src (run scripts/install-packages.sh)"

ccache_setup aarch64
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$dir"

# GoogleTest, once: the installed copy records the sources it came from.
gtest_id="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)"
if [ ! -f "$gtest_prefix/.kelv-ready" ] || [ "$(cat "$gtest_prefix/.kelv-ready")" != "$gtest_id" ]; then
    log "building GoogleTest $gtest_id for aarch64"
    rm -rf "$dir/googletest-build" "$gtest_prefix"
    { cmake -S "$gtest_src" -B "$dir/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
            "${launcher[@]}" \
        && cmake --build "$dir/googletest-build" -j "$(nproc)" \
        && cmake --install "$dir/googletest-build"; } >"$dir/googletest.log" 2>&1 \
        || { tail -40 "$dir/googletest.log" >&2; die "building GoogleTest for aarch64 failed"; }
    echo "$gtest_id" > "$gtest_prefix/.kelv-ready"
fi

# The core and its tests, through the same CMakeLists as the native build; the benchmarks and
# the pitch-evaluation tool stay out.
log "configuring build/aarch64"
cmake -S "$KELV_ROOT" -B "$dir/core" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DKELV_DSP_ONLY=ON -DKELV_DSP_TOOLS=OFF -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" "${launcher[@]}" \
      >"$dir/configure.log" 2>&1 \
    || { tail -40 "$dir/configure.log" >&2; die "configuring build/aarch64 failed"; }
log "building build/aarch64"
cmake --build "$dir/core" -j "$(nproc)" --target kelv_dsp_tests || die "building build/aarch64 failed"

log "running the core tests on aarch64 under qemu-user"
ctest --test-dir "$dir/core" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
