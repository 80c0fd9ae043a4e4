#!/usr/bin/env bash
# The laptop-speakers filter chain in a real PipeWire (Debian 12's 0.3.65, no WirePlumber): a
# walking bass line played into the filter's sink with pw-cat and recorded from the null sink
# behind it with pw-record. The output must carry the added harmonics; switched off in the
# running graph with pw-cli set-param, they must be gone; and the filter process must live
# through all of it.
#   filter_chain.sh headless|juce <bundle.lv2> <packaging/pipewire> <work dir>
# headless: the headless plug-in with the shipped configuration as it is; harm, sub and drive
#           are then set to 0.
# juce:     the editor's LV2 in the same configuration (its own URI and port symbols; it has no
#           control ports for its parameters); its lv2:enabled port is then set to 0. PipeWire
#           0.3.65 leaves its atom ports unconnected.
set -euo pipefail
variant="$1" bundle="$2" shipped="$3" work="$4"
here="$(cd "$(dirname "$0")" && pwd)"
check() { /usr/bin/python3 "$here/audio_check.py" "$@"; }

rm -rf "$work" && mkdir -p "$work"
source "$here/harness.sh"
pw_start "$work"

conf="$XDG_CONFIG_HOME/pipewire"
cp "$shipped/filter-chain.conf" "$conf/"
mkdir -p "$conf/filter-chain.conf.d"
case "$variant" in
    headless)
        cp "$shipped/kelvarune-laptop-speakers.conf" "$conf/filter-chain.conf.d/"
        off='"kelv:harm" 0 "kelv:sub" 0 "kelv:drive" 0' ;;
    juce)
        sed -e 's|urn:vossiant:kelvarune-headless|urn:vossiant:kelvarune|' \
            -e 's|kelv:in_l|kelv:audio_in_1|; s|kelv:in_r|kelv:audio_in_2|' \
            -e 's|kelv:out_l|kelv:audio_out_1|; s|kelv:out_r|kelv:audio_out_2|' \
            -e '/control = {/,/}/d' \
            "$shipped/kelvarune-laptop-speakers.conf" > "$conf/filter-chain.conf.d/kelvarune-laptop-speakers.conf"
        off='"kelv:enabled" 0' ;;
    *) pw_fail "unknown variant $variant" ;;
esac

mkdir -p "$work/lv2" && ln -sfn "$bundle" "$work/lv2/"   # only this bundle on the LV2 path
pw_filter filter-chain "$work/lv2"
filter=$pw_filter_pid
sink=kelvarune-laptop-speakers
pw_filter_connect "$sink"
pw_alive "$filter" "the filter-chain process (on starting)"

check bassline "$work/bass.wav" 4.8
pw_play_record "$sink" "$work/bass.wav" "$work/on.wav"
pw_alive "$filter" "the filter-chain process (while playing)"
check harmonics "$work/on.wav" --at-least -35

# Off, live, through the sink node's controls, named as the README names them.
pw-cli set-param "$sink" Props "{ params = [ $off ] }" >/dev/null
props=$(pw-cli enum-params "$sink" Props)
for name in $(echo "$off" | grep -o '"kelv:[a-zA-Z]*"' | tr -d '"'); do
    echo "$props" | grep -A1 "\"$name\"" | grep -q 'Float 0.000000' || pw_fail "$name did not read back as 0"
done
pw_play_record "$sink" "$work/bass.wav" "$work/off.wav"
pw_alive "$filter" "the filter-chain process (after set-param)"
check harmonics "$work/off.wav" --at-most -55

pw_alive "$pw_daemon" "the PipeWire daemon"
echo "filter-chain ($variant) ran, added its harmonics and took them away live"
