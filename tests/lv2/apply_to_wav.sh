#!/usr/bin/env bash
# Applies the LV2 plug-in to a two-second WAV file and checks the result: same length, two
# channels, not silent, and not the input unchanged (the new layers are there).
#   apply_to_wav.sh <host> <Kelvarune.lv2> <kelv_lv2_apply> <work dir> [<kelv_lilv_apply>]
# <host> is lv2apply, juce or lilv (our lilv host, kelv_lilv_apply); juce-no-sidechain and
# lilv-no-sidechain leave the optional sidechain ports unconnected, as some hosts do, and
# lilv-no-atoms the atom ports, as PipeWire's filter-chain did before 1.0.2; headless runs
# Kelvarune Headless (the bundle given) through our lilv host without a sidechain.
# Exits 77 (skipped) when lv2apply refuses the plug-in: it feeds a file's channels to every
# audio input, optional ones too, and instantiates every plug-in with no host features at all.
set -euo pipefail
host="$1" bundle="$2" tool="$3" work="$4" lilv_tool="${5:-none}"
uri="urn:vossiant:kelvarune"
[ "$host" = headless ] && uri="urn:vossiant:kelvarune-headless"

rm -rf "$work" && mkdir -p "$work" && cd "$work"
export LV2_PATH="$(dirname "$bundle")"
# JUCE's LV2 host also searches ~/.lv2, where an installed copy would shadow the built one.
export HOME="$work/home"
mkdir -p "$HOME"

# A bass note with two harmonics, stereo, 48 kHz.
sox -n -r 48000 -c 2 -b 24 in.wav synth 2 sine 55 gain -9

case "$host" in
    lv2apply)
        if ! lv2apply -i in.wav -o out.wav "$uri" 2>lv2apply.err; then
            cat lv2apply.err >&2
            if grep -q "Unable to map .* inputs to .* ports" lv2apply.err; then
                echo "lv2apply cannot host this plug-in: it maps the file's channels onto every audio input," \
                     "the optional sidechain too, and it passes no host features (the plug-in requires" \
                     "urid:map, options with maxBlockLength and bufs:boundedBlockLength); lv2.lilv runs it instead" >&2
                exit 77
            fi
            exit 1
        fi ;;
    juce)
        "$tool" "$bundle" "$uri" in.wav out.wav ;;
    juce-no-sidechain)
        "$tool" --sidechain-unconnected "$bundle" "$uri" in.wav out.wav ;;
    lilv|lilv-no-sidechain|lilv-no-atoms|headless)
        [ -x "$lilv_tool" ] || { echo "kelv_lilv_apply not given" >&2; exit 2; }
        case "$host" in
            lilv) "$lilv_tool" "$uri" in.wav out.wav ;;
            lilv-no-sidechain|headless) "$lilv_tool" --sidechain-unconnected "$uri" in.wav out.wav ;;
            lilv-no-atoms) "$lilv_tool" --atoms-unconnected "$uri" in.wav out.wav ;;
        esac ;;
    *) echo "unknown host $host" >&2; exit 2 ;;
esac

[ -f out.wav ] || { echo "no output file" >&2; exit 1; }
in_len=$(soxi -s in.wav) out_len=$(soxi -s out.wav) out_ch=$(soxi -c out.wav)
echo "input $in_len samples, output $out_len samples in $out_ch channels"
[ "$out_len" = "$in_len" ] || { echo "output length differs from input" >&2; exit 1; }
[ "$out_ch" = 2 ] || { echo "output is not stereo" >&2; exit 1; }

rms=$(sox out.wav -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
added=$(sox -m -v 1 out.wav -v -1 in.wav -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
echo "output RMS $rms, RMS of output minus input $added"
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || { echo "output is silent" >&2; exit 1; }
awk -v d="$added" 'BEGIN { exit !(d > 0.001) }' || { echo "output is the input unchanged" >&2; exit 1; }
