#!/usr/bin/env python3
"""Renders a corpus of General MIDI bass lines: one file per bass program (33 to 40), each a
walking line, octave jumps, fast 16ths, short notes between rests and, where the instrument
slides (finger, fretless and the two synth basses), notes that slide in. Every line is written
here as a Standard MIDI File and rendered by FluidSynth with the FluidR3 General MIDI sound
font at 48 kHz, dry (no reverb, no chorus), as 32-bit float WAV.

Beside each WAV, a .notes file lists what the MIDI file holds, read back from it: one note a
line, "phrase<TAB>start seconds<TAB>end seconds<TAB>MIDI note".

    make_corpus.py OUTDIR [--soundfont FILE]

The corpus is rendered again only when this script, the sound font or FluidSynth changes (a
stamp in OUTDIR records what it was made with); it is written to a fresh folder and moved in
place, so that an interrupted run leaves nothing half made.
"""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 48000
TICKS = 480  # per quarter note
BPM = 120
GAIN = 1.0  # FluidSynth's master gain: the loudest notes peak near -9 dB FS
DEFAULT_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

# The General MIDI bass programs, numbered as the standard lists them (program change = n - 1).
PROGRAMS = {
    33: "acoustic",
    34: "finger",
    35: "pick",
    36: "fretless",
    37: "slap 1",
    38: "slap 2",
    39: "synth 1",
    40: "synth 2",
}
SLIDING = {34, 36, 39, 40}

# Each program plays in its own key (the tonic of a minor key, as a MIDI note in the first
# octave of the bass), so that the corpus covers the register from E1 up.
TONIC = {33: 33, 34: 28, 35: 31, 36: 38, 37: 36, 38: 29, 39: 35, 40: 30}

Q = TICKS  # a quarter note
E = TICKS // 2
S = TICKS // 4


def walking(t):
    """Quarter notes over i - iv - VII, with chromatic approach notes, legato."""
    degrees = [0, 3, 7, 10, 5, 8, 12, 11, 10, 14, 7, 6]
    return [(t + d, Q, Q * 95 // 100, 100 if i % 2 == 0 else 88, None) for i, d in enumerate(degrees)]


def octave_jumps(t):
    """Eighth notes leaping between a note and its octave, the root moving every bar."""
    notes = []
    for root in [0, 5]:
        for k in range(8):
            notes.append((t + root + (12 if k % 2 else 0), E, E * 85 // 100, 104 if k % 2 == 0 else 92, None))
    return notes


def sixteenths(t):
    """Sixteenth notes at 120 bpm (125 ms each), a running figure up and down the scale."""
    figure = [0, 3, 7, 10, 12, 10, 7, 3, 5, 8, 12, 8, 7, 5, 3, 2, 0, 12, 7, 0, 3, 7, 3, 0, 10, 7, 5, 3, 2, 3, 5, 7]
    return [(t + d, S, S * 90 // 100, 100 if i % 4 == 0 else 84, None) for i, d in enumerate(figure)]


def with_rests(t):
    """Short notes with rests between them: an eighth, then an eighth or a quarter of silence."""
    notes, rests = [], [E, Q, E, E, Q, E, Q, E]
    for i, d in enumerate([0, 7, 3, 12, 10, 5, 8, 7]):
        notes.append((t + d, E + rests[i], E * 80 // 100, 108 if i % 3 == 0 else 90, None))
    return notes


def slides(t):
    """Quarter notes that slide in over their first 50 ms, from a whole tone under or over."""
    degrees = [0, 7, 5, 3, 10, 12, 8, 7]
    return [(t + d, Q, Q * 95 // 100, 96, -1 if i % 2 == 0 else 1) for i, d in enumerate(degrees)]


def phrases(program):
    t = TONIC[program]
    out = [("walking", walking(t)), ("octaves", octave_jumps(t)), ("16ths", sixteenths(t)), ("rests", with_rests(t))]
    if program in SLIDING:
        out.append(("slides", slides(t)))
    return out


# ---------------------------------------------------------------------------------------------
# Standard MIDI File, format 0

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def seconds_to_ticks(s):
    return round(s * TICKS * BPM / 60.0)


def write_midi(path, program):
    """The program's phrases, one after another with two beats of silence between them. Each
    phrase starts at a marker that names it."""
    events = []  # (tick, order, bytes): note-offs sort before note-ons at the same tick
    tick = Q
    for name, notes in phrases(program):
        events.append((tick, 0, b"\xff\x06" + varlen(len(name)) + name.encode()))
        for note, step, length, velocity, slide in notes:
            if slide is not None:
                # The bend sweeps from a whole tone away (the default bend range) to the note.
                steps = 10
                span = seconds_to_ticks(0.05)
                for k in range(steps + 1):
                    value = 8192 + round(slide * 8191 * (1.0 - k / steps))
                    events.append((tick + span * k // steps, 1 if k == 0 else 2,
                                   bytes([0xE0, value & 0x7F, value >> 7])))
            events.append((tick, 1, bytes([0x90, note, velocity])))
            events.append((tick + length, 0, bytes([0x80, note, 0])))
            tick += step
        events.append((tick, 0, bytes([0xE0, 0x00, 0x40])))  # bend back to centre
        tick += 2 * Q

    track = bytearray()
    track += b"\x00\xff\x51\x03" + (60_000_000 // BPM).to_bytes(3, "big")
    track += b"\x00" + bytes([0xC0, program - 1])
    last = 0
    for at, _, data in sorted(events, key=lambda e: (e[0], e[1])):
        track += varlen(at - last) + data
        last = at
    track += varlen(Q) + b"\xff\x2f\x00"

    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def read_notes(path):
    """The notes of a format 0 file: (phrase, start s, end s, note), from its tempo, markers,
    note-ons and note-offs."""
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        raise ValueError(f"{path}: not a Standard MIDI File")
    ticks = struct.unpack(">H", data[12:14])[0]
    track_length = struct.unpack(">I", data[18:22])[0]
    track, i = data[22:22 + track_length], 0
    tempo, tick, marker, status = 500_000, 0, "", 0
    sounding, notes = {}, []

    def number():
        nonlocal i
        n = 0
        while True:
            b = track[i]
            i += 1
            n = (n << 7) | (b & 0x7F)
            if b < 0x80:
                return n

    while i < len(track):
        tick += number()
        seconds = tick * tempo / 1e6 / ticks  # one tempo for the whole file
        if track[i] == 0xFF:
            kind = track[i + 1]
            i += 2
            length = number()
            body = track[i:i + length]
            i += length
            if kind == 0x51:
                tempo = int.from_bytes(body, "big")
            elif kind == 0x06:
                marker = body.decode()
            continue
        if track[i] & 0x80:
            status = track[i]
            i += 1
        size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        a, b = track[i], track[i + 1] if size == 2 else 0
        i += size
        if status & 0xF0 == 0x90 and b > 0:
            sounding[a] = (marker, seconds)
        elif status & 0xF0 == 0x80 or (status & 0xF0 == 0x90 and b == 0):
            phrase, start = sounding.pop(a)
            notes.append((phrase, start, seconds, a))
    return sorted(notes, key=lambda n: n[1])


# ---------------------------------------------------------------------------------------------

def fluidsynth_version():
    try:
        out = subprocess.run(["fluidsynth", "--version"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"make_corpus: cannot run fluidsynth ({e}); run scripts/install-packages.sh")
    return out.splitlines()[0] if out else ""


def stamp_of(soundfont):
    h = hashlib.sha256()
    h.update(open(__file__, "rb").read())
    st = os.stat(soundfont)
    h.update(f"{os.path.realpath(soundfont)} {st.st_size} {st.st_mtime_ns}\n".encode())
    h.update(fluidsynth_version().encode())
    return h.hexdigest()


def render(outdir, soundfont):
    for program, name in PROGRAMS.items():
        base = os.path.join(outdir, f"gm{program:02d}-{name.replace(' ', '')}")
        write_midi(base + ".mid", program)
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", str(GAIN), "-r", str(RATE),
                        "-O", "float", "-T", "wav", "-F", base + ".wav", soundfont, base + ".mid"],
                       check=True, stdin=subprocess.DEVNULL)
        if not os.path.getsize(base + ".wav"):
            raise RuntimeError(f"fluidsynth wrote nothing for {base}.mid")
        with open(base + ".notes", "w") as f:
            f.write(f"# program {program} ({name} bass), {BPM} bpm\n")
            notes = read_notes(base + ".mid")
            written = [(name, n[0]) for name, line in phrases(program) for n in line]
            if [(n[0], n[3]) for n in notes] != written:
                raise RuntimeError(f"{base}.mid does not read back as the notes written into it")
            for phrase, start, end, note in notes:
                f.write(f"{phrase}\t{start:.6f}\t{end:.6f}\t{note}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--soundfont", default=DEFAULT_SOUNDFONT)
    args = ap.parse_args()
    if not os.path.isfile(args.soundfont):
        sys.exit(f"make_corpus: no sound font at {args.soundfont} (Debian's fluid-soundfont-gm; "
                 "run scripts/install-packages.sh)")

    stamp = stamp_of(args.soundfont)
    stamp_file = os.path.join(args.outdir, "stamp")
    if os.path.isfile(stamp_file) and open(stamp_file).read().strip() == stamp:
        print(f"make_corpus: {args.outdir} is up to date")
        return

    parent = os.path.dirname(os.path.abspath(args.outdir))
    os.makedirs(parent, exist_ok=True)
    fresh = tempfile.mkdtemp(prefix=".gm-corpus-", dir=parent)
    try:
        render(fresh, args.soundfont)
        with open(os.path.join(fresh, "stamp"), "w") as f:
            f.write(stamp + "\n")
        old = None
        if os.path.exists(args.outdir):
            old = tempfile.mkdtemp(prefix=".gm-corpus-old-", dir=parent)
            os.rename(args.outdir, os.path.join(old, "corpus"))
        os.rename(fresh, args.outdir)
        if old:
            shutil.rmtree(old)
    except BaseException:
        shutil.rmtree(fresh, ignore_errors=True)
        raise
    print(f"make_corpus: rendered {len(PROGRAMS)} programs into {args.outdir}")


if __name__ == "__main__":
    main()
