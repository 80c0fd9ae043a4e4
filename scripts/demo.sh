#!/usr/bin/env bash
# Builds the plug-ins and the renderer (nothing else: no tests, benchmarks or validator),
# installs the plug-ins for this user (~/.vst3 and ~/.lv2, the headless LV2 beside the other) and renders the built-in
# demonstration into demo-output/, with its plot.
source "$(dirname "$0")/common.sh"
cd "$KELV_ROOT"

KELV_VALIDATOR=0 bash scripts/build.sh release Kelvarune_VST3 Kelvarune_LV2 kelv_headless_lv2 kelvarune-render

artefacts="build/release/Kelvarune_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Kelvarune.vst3" "$HOME/.lv2/Kelvarune.lv2" "$HOME/.lv2/KelvaruneHeadless.lv2"
cp -r "$artefacts/VST3/Kelvarune.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Kelvarune.lv2" "$HOME/.lv2/"
cp -r build/release/KelvaruneHeadless.lv2 "$HOME/.lv2/"
log "installed $HOME/.vst3/Kelvarune.vst3, $HOME/.lv2/Kelvarune.lv2 and $HOME/.lv2/KelvaruneHeadless.lv2"

renderer="build/release/tools/render/kelvarune-render"
if [ -x "$renderer" ]; then
    mkdir -p demo-output
    "$renderer" --demo demo-output
    log "the picture of what it did: demo-output/plot.png"
else
    log "the command-line renderer is not built yet: nothing to render"
fi
