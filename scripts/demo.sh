#!/usr/bin/env bash
# Builds the plug-ins, their factory presets as .vstpreset files and the renderer (nothing else:
# no tests, benchmarks or validator), installs the plug-ins and the presets for this user (~/.vst3,
# ~/.vst3/presets/Vossiant/Kelvarune and ~/.lv2) and renders the built-in demonstration into
# demo-output/, with its plot.
source "$(dirname "$0")/common.sh"
cd "$KELV_ROOT"

KELV_VALIDATOR=0 bash scripts/build.sh release Kelvarune_VST3 Kelvarune_LV2 kelv_factory_presets kelvarune-render

artefacts="build/release/Kelvarune_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Kelvarune.vst3" "$HOME/.lv2/Kelvarune.lv2"
cp -r "$artefacts/VST3/Kelvarune.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Kelvarune.lv2" "$HOME/.lv2/"
log "installed $HOME/.vst3/Kelvarune.vst3 and $HOME/.lv2/Kelvarune.lv2"

# The factory presets where VST3 hosts look for this user's presets of the plug-in. Hosts save the
# user's own presets there too: one of the same name that differs is kept as NAME.vstpreset.~1~.
presets="$HOME/.vst3/presets/Vossiant/Kelvarune"
mkdir -p "$presets"
for preset in build/release/presets/Vossiant/Kelvarune/*.vstpreset; do
    target="$presets/$(basename "$preset")"
    cmp -s "$preset" "$target" || cp --backup=numbered "$preset" "$target"
done
log "installed the factory presets in $presets"

renderer="build/release/tools/render/kelvarune-render"
if [ -x "$renderer" ]; then
    mkdir -p demo-output
    "$renderer" --demo demo-output
    log "the picture of what it did: demo-output/plot.png"
else
    log "the command-line renderer is not built yet: nothing to render"
fi
