#!/usr/bin/env python3
"""How fast kelvarune-render runs: 60 s of 48 kHz stereo (WAV to WAV, "Phone Speaker") as a plain
render and with each option that measures (--report, --plot, --match-loudness), in medians of
several runs. Given a second renderer (an older build), both run in one session, alternating run
by run in a shuffled order, so that a machine whose speed drifts slows both alike; the figures
are then compared as ratios, and the outputs byte for byte.

usage: render_speed.py NEW_RENDERER [OLD_RENDERER] [--rounds N]
"""
import argparse
import hashlib
import math
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

RATE = 48000
SECONDS = 60
PRESET = "Phone Speaker"
MODES = (
    ("plain", []),
    ("--report", ["--report", "{d}/r.json"]),
    ("--plot", ["--plot", "{d}/p.png"]),
    ("--match-loudness", ["--match-loudness"]),
    ("--report --plot", ["--report", "{d}/r.json", "--plot", "{d}/p.png"]),
)


def write_input(path):
    """A bass line of eight notes with a little noise on each side, 4 s long, repeated."""
    notes = (33, 36, 31, 28, 40, 38, 35, 33)
    seg = RATE // 2
    rnd = random.Random(7)
    frames = bytearray()
    phase = 0.0
    for midi in notes:
        f = 440.0 * 2 ** ((midi - 69) / 12)
        for i in range(seg):
            phase += f / RATE
            p = 2 * math.pi * phase
            env = min(1.0, i / 200) * min(1.0, (seg - i) / 2000)
            b = 0.45 * env * (math.sin(p) + 0.3 * math.sin(2 * p) + 0.1 * math.sin(3 * p)) / 1.4
            for v in (b + 0.02 * (rnd.random() - 0.5), 0.8 * b + 0.02 * (rnd.random() - 0.5)):
                frames += struct.pack("<i", int(v * 8388607))[:3]
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames) * (SECONDS * RATE // (len(notes) * seg)))


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(tool, d, mode_args, tag):
    out = os.path.join(d, "out-%s.wav" % tag)
    args = [tool, os.path.join(d, "in.wav"), out, "--preset", PRESET] + [a.format(d=d) for a in mode_args]
    # GNU time reports the renderer's own peak memory (a child forked from Python would count
    # Python's pages too); it adds a millisecond or so to the wall time, alike for both builds.
    timed = ["/usr/bin/time", "-f", "%e %U %S %M"] + args if os.path.exists("/usr/bin/time") else args
    start = time.perf_counter()
    p = subprocess.run(timed, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), p.stderr.strip()))
    peak_mb, cpu = float("nan"), float("nan")
    if timed is not args:
        _, user, system, kb = p.stderr.strip().splitlines()[-1].split()
        cpu, peak_mb = float(user) + float(system), float(kb) / 1024.0
    report = None
    if "--report" in mode_args:
        with open(os.path.join(d, "r.json")) as f:
            report = f.read().replace(out, "OUT")
    return wall, cpu, peak_mb, sha(out), report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("new")
    ap.add_argument("old", nargs="?")
    ap.add_argument("--rounds", type=int, default=9)
    a = ap.parse_args()
    builds = [("new", os.path.abspath(a.new))] + ([("old", os.path.abspath(a.old))] if a.old else [])

    with tempfile.TemporaryDirectory(prefix="kelv-render-bench-") as d:
        write_input(os.path.join(d, "in.wav"))
        times = {(b, m): [] for b, _ in builds for m, _ in MODES}
        outputs = {}
        shuffle = random.Random(1)
        for _ in range(a.rounds):
            runs = [(b, tool, m, args) for b, tool in builds for m, args in MODES]
            shuffle.shuffle(runs)
            for b, tool, m, args in runs:
                wall, cpu, peak_mb, digest, report = run(tool, d, args, b)
                times[(b, m)].append((wall, cpu, peak_mb))
                outputs.setdefault((b, m), set()).add((digest, report))

        print("%d s of %d Hz stereo, WAV to WAV, \"%s\"; medians of %d runs, builds alternating" % (SECONDS, RATE, PRESET, a.rounds))
        print("%-8s %-18s %9s %9s %10s %12s %8s" % ("build", "render", "wall s", "CPU s", "x realtime", "vs its plain", "peak MB"))
        for b, _ in builds:
            plain = statistics.median(t[0] for t in times[(b, "plain")])
            for m, _ in MODES:
                wall = statistics.median(t[0] for t in times[(b, m)])
                cpu = statistics.median(t[1] for t in times[(b, m)])
                peak = max(t[2] for t in times[(b, m)])
                print("%-8s %-18s %9.3f %9.3f %9.0fx %11.2fx %8.0f" % (b, m, wall, cpu, SECONDS / wall, wall / plain, peak))
        if a.old:
            print("new against old (wall time):")
            for m, _ in MODES:
                new = statistics.median(t[0] for t in times[("new", m)])
                old = statistics.median(t[0] for t in times[("old", m)])
                print("  %-18s %.2fx as fast" % (m, old / new))

        same = True
        for m, _ in MODES:
            for b, _ in builds:
                if len(outputs[(b, m)]) != 1:
                    print("%s %s: the output differed from run to run" % (b, m))
                    same = False
            if a.old and outputs[("new", m)] != outputs[("old", m)]:
                print("%s: the builds' outputs (or reports) differ" % m)
                same = False
        plain_hash = next(iter(outputs[("new", "plain")]))[0]
        print("plain output sha256 %s%s" % (plain_hash, "; every output and report the same in both builds" if a.old and same else ""))
        return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
