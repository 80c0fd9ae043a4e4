#!/usr/bin/env bash
# Builds Steinberg's VST3 conformance validator from the SDK source that
# fetch-sources.sh unpacked, once, into the cache. Prints the validator's path.
source "$(dirname "$0")/common.sh"

SDK="$KELV_CACHE/src/vst3sdk-3.7.10.14"
OUT="$KELV_CACHE/validator-build"
BIN="$OUT/bin/Release/validator"

[ -f "$SDK/.kelv-ready" ] || die "VST3 SDK source missing: run scripts/fetch-sources.sh first"

if [ ! -x "$BIN" ]; then
    log "building the VST3 validator (once)"
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$SDK" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_RUN_VST_VALIDATOR=OFF -DSMTG_CREATE_PLUGIN_LINK=OFF \
        >"$OUT.log" 2>&1 || { tail -30 "$OUT.log" >&2; die "configuring the validator failed"; }
    cmake --build "$OUT" --target validator >>"$OUT.log" 2>&1 || { tail -30 "$OUT.log" >&2; die "building the validator failed"; }
    [ -x "$BIN" ] || BIN=$(find "$OUT" -type f -name validator -perm -u+x | head -n 1)
fi
[ -x "$BIN" ] || die "validator not found after the build"
echo "$BIN"
