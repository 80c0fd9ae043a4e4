#!/usr/bin/env python3
"""Sound checks for the filter-chain tests. Decoding is sox's, the sums numpy's.

    audio_check.py bassline OUT.wav [SECONDS]
        writes a stereo 48 kHz walking bass line of plain sines (E1 to D2, notes of 0.4 s with
        short fades): nothing in it lies above 320 Hz, so all that is there in a filter's
        output was added by the filter.
    audio_check.py harmonics REC.wav (--at-least DB | --at-most DB)
        in a recording of that line through a filter, the level above 320 Hz against the
        whole signal: the median over 100 ms windows of the part where sound plays (so that
        a dropout or two of a loaded machine does not decide). Exits 1 when the figure is not
        at least (or at most) DB.
    audio_check.py added IN.wav OUT.wav [--gain-db G] [--above HZ] [--min-db D]
        how far what a filter added (the output less the input at the filter's output gain
        of G dB) stays under the input above HZ (320): over the whole file, and in its worst
        250 ms among those where the input is within 30 dB of its loudest. Exits 1 when the
        whole-file figure is less than D dB under the input."""
import argparse
import subprocess
import sys

import numpy as np


def read(path):
    """The file's samples as float64, frames by channels, and its rate."""
    def soxi(flag):
        return int(subprocess.run(["soxi", flag, path], check=True, capture_output=True, text=True).stdout)
    channels, rate = soxi("-c"), soxi("-r")
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(-1, channels), rate


def high_pass(x, rate, hz):
    """Zeroes the spectrum below hz: a brick wall, as steep as a measurement wants."""
    spectrum = np.fft.rfft(x)
    spectrum[np.fft.rfftfreq(len(x), 1.0 / rate) < hz] = 0.0
    return np.fft.irfft(spectrum, len(x))


def rms(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def db(ratio):
    return 20.0 * np.log10(max(ratio, 1e-12))


def bassline(path, seconds):
    rate = 48000
    notes = [28, 31, 33, 35, 38, 35, 33, 31]  # E1 G1 A1 B1 D2 B1 A1 G1
    note_len, fade = int(0.4 * rate), int(0.01 * rate)
    envelope = np.ones(note_len)
    envelope[:fade] = np.linspace(0.0, 1.0, fade)
    envelope[-fade:] = np.linspace(1.0, 0.0, fade)
    t = np.arange(note_len) / rate
    count = int(seconds / 0.4)
    line = np.concatenate([0.35 * envelope * np.sin(2 * np.pi * 440.0 * 2 ** ((notes[i % len(notes)] - 69) / 12) * t)
                           for i in range(count)])
    pcm = (np.repeat(line[:, None], 2, axis=1) * 32767).astype("<i2").tobytes()
    subprocess.run(["sox", "-t", "s16", "-r", str(rate), "-c", "2", "-", path], input=pcm, check=True)


def harmonics(path):
    y, rate = read(path)
    mono = y.mean(axis=1)
    window = int(0.1 * rate)
    loud = [i for i in range(0, len(mono) - window, window) if rms(mono[i:i + window]) > 0.02]
    if len(loud) < 10:
        sys.exit(f"{path}: less than a second of sound was recorded")
    # Leave out the first and last windows of sound: the filter's tail and the links' start.
    start, end = loud[2], loud[-2]
    part = mono[start:end]
    above = high_pass(part, rate, 320.0)
    levels = [db(rms(above[i:i + window]) / rms(part[i:i + window])) for i in range(0, len(part) - window, window)
              if rms(part[i:i + window]) > 0.02]
    return float(np.median(levels)), (end - start) / rate


def added(args):
    x, rate = read(args.input)
    y, out_rate = read(args.output)
    if rate != out_rate or len(y) < len(x):
        sys.exit("the output is at another rate than the input, or shorter")
    x = np.pad(x, ((0, len(y) - len(x)), (0, 0)))  # a renderer may add the filter's tail
    gain = 10.0 ** (args.gain_db / 20.0)
    window = int(0.25 * rate)
    whole, worst = [], []
    for ch in range(y.shape[1]):
        dry = high_pass(x[:, min(ch, x.shape[1] - 1)], rate, args.above)
        extra = high_pass(y[:, ch], rate, args.above) - gain * dry
        whole.append(db(rms(extra) / max(rms(dry), 1e-12)))
        frames = [(rms(dry[i:i + window]), rms(extra[i:i + window]))
                  for i in range(0, len(dry) - window + 1, window // 2)]
        loudest = max(d for d, _ in frames)
        worst.append(max(db(a / d) for d, a in frames if d > loudest * 10 ** (-30 / 20)))
    print(f"added above {args.above:g} Hz: {max(whole):+.1f} dB against the input over the file, "
          f"{max(worst):+.1f} dB in its worst 250 ms")
    if args.min_db is not None and max(whole) > -args.min_db:
        print(f"what was added is less than {args.min_db:g} dB under the input", file=sys.stderr)
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    b = sub.add_parser("bassline")
    b.add_argument("output")
    b.add_argument("seconds", type=float, nargs="?", default=4.8)
    h = sub.add_parser("harmonics")
    h.add_argument("recording")
    bound = h.add_mutually_exclusive_group(required=True)
    bound.add_argument("--at-least", type=float)
    bound.add_argument("--at-most", type=float)
    a = sub.add_parser("added")
    a.add_argument("input")
    a.add_argument("output")
    a.add_argument("--gain-db", type=float, default=0.0)
    a.add_argument("--above", type=float, default=320.0)
    a.add_argument("--min-db", type=float)
    args = ap.parse_args()

    if args.command == "bassline":
        bassline(args.output, args.seconds)
        return 0
    if args.command == "harmonics":
        level, seconds = harmonics(args.recording)
        print(f"{args.recording}: above 320 Hz {level:+.1f} dB against the whole (median of {seconds:.1f} s)")
        if args.at_least is not None and not level >= args.at_least:
            print(f"expected at least {args.at_least:+g} dB: the added harmonics are missing", file=sys.stderr)
            return 1
        if args.at_most is not None and not level <= args.at_most:
            print(f"expected at most {args.at_most:+g} dB: something is still added", file=sys.stderr)
            return 1
        return 0
    return added(args)


if __name__ == "__main__":
    sys.exit(main())
