# shellcheck shell=bash
# A private PipeWire for tests and benchmarks: sourced, not run. Starts Debian's PipeWire
# daemon on a null sink in a scratch runtime folder (no session manager, no sound hardware),
# runs filter-chain processes beside it, and plays and records through them with pw-cat and
# pw-record. With no WirePlumber here, it does a session manager's two jobs itself: it sets
# each stream's ports up (PortConfig, dsp mode) and links them (pw-link).
#
# pw_start WORK [QUANTUM]       the daemon (a quantum forces the graph's, else 1024), and a
#                               watchdog that ends the shell after PW_DEADLINE seconds (150)
# pw_filter NAME LV2_PATH       a filter-chain process for $XDG_CONFIG_HOME/pipewire/NAME.conf
# pw_node_id NODE               the id of a node by its node.name (waits up to 10 s for it)
# pw_play_record SINK IN OUT    plays IN into the sink node SINK, records the null sink to OUT
# pw_alive PID WHAT             fails unless the process is still there
# Everything started is stopped, and the scratch runtime folder removed, when the shell exits.

pw_pids=()
pw_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PW_FORMAT='mode: dsp, format: { mediaType: audio, mediaSubtype: raw, format: F32P, rate: 48000, channels: 2, position: [ FL, FR ] } }'

pw_fail() { echo "pipewire test: $*" >&2; exit 1; }

pw_cleanup() {
    local pid
    for pid in "${pw_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pw_pids[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    # Only the folder pw_start made, never a runtime folder the environment brought.
    if [ -n "${pw_runtime:-}" ]; then rm -rf "$pw_runtime"; fi
    pw_runtime=""
    pw_pids=()
}

# Waits up to 10 s for a command to succeed.
pw_wait() {
    local i
    for i in $(seq 50); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
    return 1
}

pw_start() { # work folder, quantum
    local work="$1" quantum="${2:-}"
    pw_work="$work"
    # Nothing of the user's session may leak in: its daemon, its configuration, its display.
    # The runtime folder is short, under /tmp: a socket's path may not exceed 107 bytes.
    pw_runtime="$(mktemp -d /tmp/kelv-pw.XXXXXX)"
    XDG_RUNTIME_DIR="$pw_runtime"
    export XDG_RUNTIME_DIR XDG_CONFIG_HOME="$work/config" HOME="$work/home"
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME DISPLAY WAYLAND_DISPLAY \
          DBUS_SESSION_BUS_ADDRESS PIPEWIRE_LATENCY PIPEWIRE_QUANTUM
    rm -rf "$XDG_CONFIG_HOME" && mkdir -p "$XDG_CONFIG_HOME/pipewire" "$HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    trap pw_cleanup EXIT
    trap 'exit 1' INT TERM
    # A watchdog: past PW_DEADLINE seconds (150; 0 for none) the shell is told to stop, and its
    # exit stops everything it started, also where the test runner would only kill the shell.
    if [ "${PW_DEADLINE:-150}" != 0 ]; then
        ( sleep "${PW_DEADLINE:-150}" & nap=$!
          trap 'kill $nap; exit 0' TERM
          wait $nap && { echo "pipewire test: out of time" >&2; kill -TERM $$; } ) </dev/null &
        pw_pids+=($!)
    fi
    pipewire -c "$pw_here/daemon.conf" >"$work/daemon.log" 2>&1 </dev/null &
    pw_pids+=($!)
    pw_daemon=$!
    pw_wait pw-cli info 0 || { cat "$work/daemon.log" >&2; pw_fail "the PipeWire daemon did not start"; }
    if [ -n "$quantum" ]; then
        pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
    fi
}

pw_node_id() { # node.name
    local i id
    for i in $(seq 50); do
        id=$(pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if o["type"].endswith(":Node") and (o.get("info") or {}).get("props", {}).get("node.name") == sys.argv[1]:
        print(o["id"])' "$1" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    echo "pipewire test: no node '$1' appeared" >&2
    return 1
}

pw_ports() { # node name, direction (Input or Output): what a session manager would do
    local id
    id=$(pw_node_id "$1") || return 1
    pw-cli set-param "$id" PortConfig "{ direction: $2, $PW_FORMAT" >/dev/null
}

pw_link() { # output node, input node, output port prefix, input port prefix
    local ch
    for ch in FL FR; do
        pw_wait pw-link "$1:$3_$ch" "$2:$4_$ch" || pw_fail "cannot link $1:$3_$ch to $2:$4_$ch"
    done
}

pw_filter() { # config name in $XDG_CONFIG_HOME/pipewire, LV2_PATH; sets pw_filter_pid
    local log="$pw_work/$1.log"
    LV2_PATH="$2" pipewire -c "$1.conf" >"$log" 2>&1 </dev/null &
    pw_filter_pid=$!
    pw_filter_log="$log"
    pw_pids+=($pw_filter_pid)
}

# Sets a filter-chain's two nodes up and links its output to the null sink.
pw_filter_connect() { # sink node name (its output node is NAME.output)
    if ! pw_ports "$1" Input || ! pw_ports "$1.output" Output; then
        tail -n 20 "$pw_filter_log" >&2
        pw_fail "the filter-chain process did not make its nodes"
    fi
    pw_link "$1.output" kelv-test-speakers output playback
}

pw_play_record() { # sink node name, input file, output file
    local sink="$1" in="$2" out="$3" tag="kelv-$RANDOM"
    pw-record -P "{ node.name = $tag-rec }" --rate 48000 --channels 2 "$out" >"$pw_work/pw-record.log" 2>&1 </dev/null &
    local rec=$!
    pw_pids+=($rec)
    pw_ports "$tag-rec" Input || pw_fail "pw-record made no node"
    pw_link kelv-test-speakers "$tag-rec" monitor input
    timeout 60 pw-cat --playback -P "{ node.name = $tag-play }" "$in" >/dev/null 2>&1 </dev/null &
    local play=$!
    pw_pids+=($play)
    pw_ports "$tag-play" Output || pw_fail "pw-cat made no node"
    pw_link "$tag-play" "$sink" output playback
    wait "$play" || pw_fail "pw-cat could not play $in through $sink"
    sleep 0.3
    kill -INT "$rec"
    wait "$rec" || true
    [ -s "$out" ] || pw_fail "pw-record wrote nothing to $out"
}

pw_alive() { # pid, what it is
    kill -0 "$1" 2>/dev/null || pw_fail "$2 died"
}
