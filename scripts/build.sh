#!/usr/bin/env bash
# Configures and builds one flavour of the project into build/<flavour>.
#   scripts/build.sh release            the plug-ins, tools, tests and benchmarks
#   scripts/build.sh asan|tsan          the same with sanitizers (clang)
# Further arguments name the targets to build (default: all).
# KELV_VALIDATOR=0 skips building Steinberg's validator (the demo does not need it).
# Warnings are errors in the release build (gcc); the sanitizer builds (clang) only report them.
# Installs nothing; run install-packages.sh and fetch-sources.sh first (the Makefile does).
source "$(dirname "$0")/common.sh"

flavour="${1:-release}"
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
eval "$("$KELV_ROOT/scripts/fetch-sources.sh" | sed 's/^/export /')"

ccache_setup "$flavour"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The sanitizer flavours carry debug information for their reports, which would tie every cached
# object to the clone's folder: the folder is mapped to "." (reports and debuggers name files
# relative to the clone's root), so a clone anywhere reuses the cache. Line tables are all that the
# reports read, and a third of the compile time of full debug information.
debug_flags="-gline-tables-only -ffile-prefix-map=$KELV_ROOT=."
args=(-G Ninja -DKELV_JUCE_DIR="$JUCE_DIR" "${launcher[@]}")
case "$flavour" in
    release) args+=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan)    args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG $debug_flags"
                    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG $debug_flags"
                    -DKELV_SANITIZE=address -DKELV_FUZZ=ON -DKELV_WERROR=OFF) ;;
    tsan)    args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG $debug_flags"
                    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG $debug_flags"
                    -DKELV_SANITIZE=thread -DKELV_WERROR=OFF) ;;
    *) die "unknown build flavour '$flavour' (release, asan or tsan)" ;;
esac

dir="$KELV_ROOT/build/$flavour"
log "configuring build/$flavour"
if [ "${KELV_VALIDATOR:-1}" != 0 ]; then
    validator="$("$KELV_ROOT/scripts/build-validator.sh")"
    args+=(-DKELV_VST3_VALIDATOR="$validator")
fi
cmake -S "$KELV_ROOT" -B "$dir" "${args[@]}" >"$dir.configure.log" 2>&1 \
    || { mkdir -p "$dir"; tail -40 "$dir.configure.log" >&2; die "configuring build/$flavour failed"; }
log "building build/$flavour"
# The build runs tools of its own (JUCE's juceaide, and the LV2 helper that loads the built plug-in
# to write its manifest), instrumented like everything else. Their leaks are not what the tests
# are about, and LeakSanitizer's exit-time scan has crashed in the helper now and then (its tracer
# thread faulting), failing the build; the tests run later, in their own processes, with leak
# checking on.
if [ "$flavour" = asan ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi
cmake --build "$dir" -j "$(nproc)" "${targets[@]}" \
    || die "building build/$flavour failed"
