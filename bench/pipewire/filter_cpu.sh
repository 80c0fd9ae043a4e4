#!/usr/bin/env bash
# What a filter-chain process costs a laptop: the CPU time of the filter process while it
# filters a bass line (and, for ours, while it filters digital silence), in a private PipeWire
# on a null sink (tests/pipewire/harness.sh), at a forced quantum of 1024 and of 256 frames at
# 48 kHz. The filters take turns, round after round: the headless Kelvarune with the shipped
# laptop-speakers settings, the editor's LV2, bankstown (Asahi Linux's) at its defaults, and
# PipeWire's own builtin copy in the same chain, the floor that two streams cost a filter
# process whatever it runs.
# CPU time is read from /proc/<pid>/task/*/schedstat (nanoseconds on a CPU, all threads).
#   filter_cpu.sh <build dir> [seconds per play, 12] [rounds, 3]
set -euo pipefail
build="$(cd "$1" && pwd)" seconds="${2:-12}" rounds="${3:-3}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
shipped="$root/packaging/pipewire"
bankstown="${KELV_BANKSTOWN_LV2:-${KELV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvarune}/bankstown/usr/lib/lv2}/bankstown.lv2"
headless="$build/KelvaruneHeadless.lv2"
juce="$build/Kelvarune_artefacts/Release/LV2/Kelvarune.lv2"
for b in "$headless" "$juce" "$bankstown"; do [ -f "$b/manifest.ttl" ] || { echo "no bundle $b" >&2; exit 1; }; done
work="$build/bench-pipewire"
rm -rf "$work" && mkdir -p "$work/lv2"
ln -s "$headless" "$juce" "$bankstown" "$work/lv2/"
source "$root/tests/pipewire/harness.sh"
export PW_DEADLINE=0   # a long run, watched by whoever started it

cpu_ns() { # pid: nanoseconds on a CPU, all its threads
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'
}
now_ns() { date +%s%N; }

/usr/bin/python3 "$root/tests/pipewire/audio_check.py" bassline "$work/bass.wav" "$seconds"
# -D: sox would dither the 16-bit file, and dither is not digital silence.
sox -D -n -r 48000 -c 2 -b 16 "$work/silence.wav" trim 0 $((seconds + 8))

# One configuration per filter: the shipped process configuration, and its chain in NAME.conf.d.
make_filter() { # name, sink node, sed script for the shipped chain
    local conf="$XDG_CONFIG_HOME/pipewire"
    cp "$shipped/filter-chain.conf" "$conf/$1.conf"
    mkdir -p "$conf/$1.conf.d"
    sed -e "s|\"kelvarune-laptop-speakers|\"$2|g" -e "$3" "$shipped/kelvarune-laptop-speakers.conf" >"$conf/$1.conf.d/chain.conf"
}

# Plays a file through one filter in a process of its own; prints its CPU share in per cent of
# one core over the play, leaving out its first seconds (start-up: 2 s; on silence 10 s, so that
# the engine's cheap silent path, which starts about 8 s into a silence, has taken over) and
# its last one.
measure() { # name, sink node, file, seconds left out at the start
    pw_filter "$1" "$work/lv2"
    local pid=$pw_filter_pid
    pw_filter_connect "$2"
    local tag="m-$RANDOM"
    pw-cat --playback -P "{ node.name = $tag }" "$3" >/dev/null 2>&1 </dev/null &
    local play=$!
    pw_pids+=($play)
    pw_ports "$tag" Output || pw_fail "pw-cat made no node"
    pw_link "$tag" "$2" output playback
    sleep "$4"
    local c0 t0 c1 t1
    c0=$(cpu_ns "$pid") t0=$(now_ns)
    sleep $((seconds - 3))
    c1=$(cpu_ns "$pid") t1=$(now_ns)
    pw_alive "$pid" "the $1 filter"
    wait "$play" || true
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
    awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.2f\n", 100 * c / t }'
}

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %-38s %s\n' quantum filter "CPU of one core (median; each round)"
for quantum in 1024 256; do
    pw_cleanup
    pw_start "$work" "$quantum"
    make_filter headless kelv-headless ''
    make_filter juce kelv-juce 's|urn:vossiant:kelvarune-headless|urn:vossiant:kelvarune|; s|kelv:in_l|kelv:audio_in_1|; s|kelv:in_r|kelv:audio_in_2|; s|kelv:out_l|kelv:audio_out_1|; s|kelv:out_r|kelv:audio_out_2|; /control = {/,/}/d'
    make_filter bankstown bankstown 's|urn:vossiant:kelvarune-headless|https://chadmed.au/bankstown|; /control = {/,/}/d'
    make_filter copy kelv-copy 's|type   = lv2|type   = builtin|; s|plugin = "urn:vossiant:kelvarune-headless"|label  = copy|; /control = {/,/}/d; s|"kelv:in_l" "kelv:in_r"|"kelv:In"|; s|"kelv:out_l" "kelv:out_r"|"kelv:Out"|'
    declare -A runs=()
    for round in $(seq "$rounds"); do
        runs[headless]+="$(measure headless kelv-headless "$work/bass.wav" 2) "
        runs[bankstown]+="$(measure bankstown bankstown "$work/bass.wav" 2) "
        runs[juce]+="$(measure juce kelv-juce "$work/bass.wav" 2) "
        runs[silent]+="$(measure headless kelv-headless "$work/silence.wav" 10) "
        runs[copy]+="$(measure copy kelv-copy "$work/bass.wav" 2) "
    done
    for k in headless bankstown juce silent copy; do
        case $k in
            headless) label="Kelvarune Headless (laptop settings)" ;;
            bankstown) label="bankstown (defaults)" ;;
            juce) label="Kelvarune, the editor's LV2" ;;
            silent) label="Kelvarune Headless on silence" ;;
            copy) label="PipeWire's builtin copy (the floor)" ;;
        esac
        printf '%-8s %-38s %5s %%  (%s)\n' "$quantum" "$label" "$(echo ${runs[$k]} | median)" "${runs[$k]% }"
    done
    unset runs
done
