#!/usr/bin/env bash
# Speech through the laptop-speakers settings stays clean: what the plug-in adds above 320 Hz
# (the band laptop speakers play) stays at least 25 dB under the voice there. The voices are
# espeak-ng's (a male and a female voice) and recordings alsa-utils ships (a voice naming the
# speakers); the settings are read from the shipped filter-chain configuration, and the
# headless plug-in runs in our lilv host at 48 kHz, as PipeWire would run it.
#   speech.sh <kelv_lilv_apply> <KelvaruneHeadless.lv2> <kelvarune-laptop-speakers.conf> <work dir>
set -euo pipefail
host="$1" bundle="$2" conf="$3" work="$4"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
mkdir -p lv2 && ln -sfn "$bundle" lv2/   # only this bundle, so lilv scans nothing else
export LV2_PATH="$work/lv2"

# The control block of the configuration, as --set arguments: "name = value" lines.
sets=()
while read -r name value; do
    sets+=(--set "$name=$value")
    [ "$name" = output ] && gain="$value"
done < <(sed -n '/control = {/,/}/p' "$conf" | awk 'NF == 3 && $2 == "=" && $3 ~ /^-?[0-9.]+$/ { print $1, $3 }')
[ ${#sets[@]} -ge 28 ] || { echo "found ${#sets[@]} / 2 settings in $conf, not 14" >&2; exit 1; }

espeak-ng -w espeak-en.wav "The quick brown fox jumps over the lazy dog. Speech on laptop speakers must stay clear."
espeak-ng -v en+f3 -w espeak-f.wav "She sells sea shells by the sea shore, and the shells she sells are surely seashells."
voices=(espeak-en.wav espeak-f.wav)
for f in Front_Center Front_Left Rear_Right; do
    src="/usr/share/sounds/alsa/$f.wav"
    [ -f "$src" ] || { echo "$src is missing (alsa-utils)" >&2; exit 1; }
    voices+=("$src")
done

failed=0
for voice in "${voices[@]}"; do
    name="$(basename "$voice" .wav)"
    sox "$voice" -r 48000 -b 24 "$name-48k.wav" gain -n -1
    "$host" "${sets[@]}" urn:vossiant:kelvarune-headless "$name-48k.wav" "$name-out.wav" >/dev/null
    printf '%-14s ' "$name"
    /usr/bin/python3 "$here/audio_check.py" added "$name-48k.wav" "$name-out.wav" --gain-db "${gain:-0}" --min-db 25 \
        || failed=1
done
exit $failed
