#!/usr/bin/env python3
"""kelvarune-render from the outside: small generated files through the main paths, and
every kind of bad input, which must give one error line, a non-zero exit and no new or
changed file.

usage: test_render.py PATH/TO/kelvarune-render
"""
import hashlib
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_io  # noqa: E402
from script_tests import check, main, test  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
TAIL_SECONDS = 0.4  # the tail the plug-in declares
EDITOR_SIZE = (900, 600)


# ---------------------------------------------------------------------------------------
# Signals

def bass(seconds, rate, notes=(33, 36, 31, 28), level=0.4):
    """A plain bass: each note a quarter of the time, fundamental plus two soft harmonics."""
    n = int(seconds * rate)
    out, phase = [], 0.0
    for i in range(n):
        midi = notes[min(len(notes) - 1, i * len(notes) // n)]
        f = 440.0 * 2.0 ** ((midi - 69) / 12.0)
        phase += f / rate
        p = 2.0 * math.pi * phase
        out.append(level * (math.sin(p) + 0.3 * math.sin(2 * p) + 0.1 * math.sin(3 * p)) / 1.4)
    return out


def sine(seconds, rate, hz=997.0, dbfs=-20.0):
    a = 10 ** (dbfs / 20)
    return [a * math.sin(2 * math.pi * hz * i / rate) for i in range(int(seconds * rate))]


def kick(seconds, rate, period=0.5):
    n = int(seconds * rate)
    out = []
    for i in range(n):
        t = (i / rate) % period
        out.append(0.8 * math.exp(-t / 0.15) * math.sin(2 * math.pi * (45 * t + 3.0 * (1 - math.exp(-t / 0.03)))))
    return out


# ---------------------------------------------------------------------------------------
# Harness



def run(args, cwd):
    p = subprocess.run([TOOL] + [str(a) for a in args], cwd=cwd, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def render_ok(args, cwd):
    rc, out, err = run(args, cwd)
    check(rc == 0, "exit %d for %s: %s" % (rc, args, err.strip()))
    check("error" not in err, "unexpected error text: " + err.strip())
    return out, err


def write_mono(d, name, x, rate):
    """Writes a 16-bit WAV and returns the samples as the file holds them."""
    audio_io.write_wav(os.path.join(d, name), [x], rate, 16)
    return audio_io.read_wav(os.path.join(d, name))[0][0]


def max_diff(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def expected_length(n, rate):
    return n + int(round(TAIL_SECONDS * rate))


def dir_state(d):
    state = {}
    for root, dirs, files in os.walk(d):
        for name in files + dirs:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    state[path] = hashlib.sha256(f.read()).hexdigest()
            else:
                state[path] = "dir-or-link"
    return state


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


def png_pixels(path):
    """Decodes an 8-bit RGBA PNG (as JUCE writes them) into rows of (r, g, b, a) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check((depth, colour) == (8, 6), "the plot is not an 8-bit RGBA PNG")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + size
    raw, stride, rows, prev = zlib.decompress(idat), 4 * width, [], bytearray(4 * width)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x : x + 4]) for x in range(0, stride, 4)])
        prev = line
    return rows


def measured_loudness(d, path):
    """The loudness of a file as the tool measures its input (the dry render is thrown away)."""
    render_ok([path, "dry.wav", "--set", "mix=0", "--report", "measure.json"], d)
    with open(os.path.join(d, "measure.json")) as f:
        return json.load(f)["loudness"]["input"]




# ---------------------------------------------------------------------------------------
# Main paths

@test
def mono_wav_with_mix_at_zero_is_the_dry_signal_on_both_channels_plus_a_silent_tail(d):
    rate = 44100
    x = write_mono(d, "in.wav", bass(1.0, rate), rate)
    render_ok(["in.wav", "out.wav", "--set", "mix=0"], d)
    ch, r, bits, is_float = audio_io.read_wav(os.path.join(d, "out.wav"))
    check((len(ch), r, bits, is_float) == (2, rate, 24, False), "stereo 24-bit at the input's rate expected, got %s" % ((len(ch), r, bits, is_float),))
    check(len(ch[0]) == expected_length(len(x), rate), "length %d, expected input plus tail %d" % (len(ch[0]), expected_length(len(x), rate)))
    for c in range(2):
        check(max_diff(ch[c][: len(x)], x) < 2e-6, "channel %d is not the dry input" % c)
        check(max(abs(v) for v in ch[c][len(x):]) < 1e-6, "channel %d's tail is not silent" % c)


@test
def default_settings_add_layers_and_keep_a_mono_input_centred(d):
    rate = 44100
    x = bass(1.0, rate)
    audio_io.write_wav(os.path.join(d, "in.wav"), [x], rate, 16)
    render_ok(["in.wav", "out.wav"], d)
    ch, _, _, _ = audio_io.read_wav(os.path.join(d, "out.wav"))
    check(max_diff(ch[0][: len(x)], x) > 0.01, "the default sound adds nothing to the input")
    check(max_diff(ch[0], ch[1]) < 1e-6, "a mono input gives different left and right outputs")


@test
def output_gain_is_set_in_decibels_as_a_host_shows_it(d):
    rate = 44100
    x = write_mono(d, "in.wav", bass(0.5, rate), rate)
    for text in ("-6", "-6dB", "-6 dB", "-6 DB"):
        render_ok(["in.wav", "out.wav", "--set", "mix=0", "--set", "output=" + text], d)
        ch, _, _, _ = audio_io.read_wav(os.path.join(d, "out.wav"))
        gain = 10 ** (-6 / 20)
        check(max_diff(ch[1][: len(x)], [v * gain for v in x]) < 2e-6, "output=%s is not a 6 dB cut" % text)


@test
def stereo_float_input_keeps_its_sides_and_repairs_non_finite_samples(d):
    rate = 48000
    left = bass(1.0, rate)
    right = [0.5 * v for v in bass(1.0, rate, notes=(28, 31))]
    bad = {1000: float("nan"), 2000: float("inf"), 3000: float("-inf")}
    for i, v in bad.items():
        left[i] = v
    audio_io.write_wav(os.path.join(d, "in.wav"), [left, right], rate, 32)
    _, err = render_ok(["in.wav", "out.wav", "--float"], d)
    check("3 input samples were not finite" in err, "no note about the non-finite samples: " + err.strip())
    ch, r, bits, is_float = audio_io.read_wav(os.path.join(d, "out.wav"))
    check(is_float and bits == 32 and r == rate, "--float did not give a 32-bit float file at the input's rate")
    check(all(math.isfinite(v) for c in ch for v in c), "non-finite samples in the output")
    # The new layers are the same on both sides, so the difference of the sides is the dry one.
    for i in range(0, len(left), 7):
        if i in bad:
            continue
        check(abs((ch[0][i] - ch[1][i]) - (left[i] - right[i])) < 1e-4, "left and right are mixed up at sample %d" % i)


@test
def aiff_in_and_out_at_a_low_rate(d):
    rate = 22050
    audio_io.write_aiff(os.path.join(d, "in.aif"), [bass(1.0, rate)], rate, 16)
    x = audio_io.read_aiff(os.path.join(d, "in.aif"))[0][0]
    render_ok(["in.aif", "out.aiff", "--set", "mix=0"], d)
    ch, r, bits = audio_io.read_aiff(os.path.join(d, "out.aiff"))
    check((len(ch), r, bits) == (2, rate, 24), "stereo 24-bit AIFF at 22050 Hz expected, got %s" % ((len(ch), r, bits),))
    check(len(ch[0]) == expected_length(len(x), rate), "wrong AIFF output length")
    check(max_diff(ch[0][: len(x)], x) < 2e-6, "AIFF output is not the dry input")


@test
def any_rate_keeps_its_rate_and_length_with_any_block_size(d):
    for rate, block in ((32000, 7), (96000, 4096)):
        x = bass(0.4, rate)
        audio_io.write_wav(os.path.join(d, "in.wav"), [x], rate, 24)
        render_ok(["in.wav", "out.wav", "--block", str(block)], d)
        ch, r, _, _ = audio_io.read_wav(os.path.join(d, "out.wav"))
        check(r == rate and len(ch[0]) == expected_length(len(x), rate), "rate %d, block %d: got %d Hz, %d samples" % (rate, block, r, len(ch[0])))


@test
def block_size_does_not_change_the_sound(d):
    rate = 44100
    audio_io.write_wav(os.path.join(d, "in.wav"), [bass(1.5, rate)], rate, 16)
    audio_io.write_wav(os.path.join(d, "kick.wav"), [kick(1.5, rate)], rate, 16)
    outs = {}
    for block in (64, 512, 1000):
        render_ok(["in.wav", "out.wav", "--sidechain", "kick.wav", "--block", str(block), "--float"], d)
        outs[block] = audio_io.read_wav(os.path.join(d, "out.wav"))[0]
    for block in (512, 1000):
        for c in range(2):
            diff = max_diff(outs[64][c], outs[block][c])
            check(diff < 1e-6, "blocks of 64 and %d samples differ by %.2g" % (block, diff))


@test
def mono_sidechain_with_mono_input_does_not_leak_into_the_output(d):
    # Host buffer: the main input on channel 0 and the sidechain on channel 1, which is
    # also the output's right channel.
    rate = 44100
    x = write_mono(d, "in.wav", bass(1.0, rate), rate)
    audio_io.write_wav(os.path.join(d, "kick.wav"), [kick(1.0, rate)], rate, 16)
    render_ok(["in.wav", "out.wav", "--sidechain", "kick.wav", "--set", "mix=0"], d)
    ch, _, _, _ = audio_io.read_wav(os.path.join(d, "out.wav"))
    check(max_diff(ch[1][: len(x)], x) < 2e-6, "the kick reached the right output")


@test
def a_kick_on_the_sidechain_ducks_and_its_length_is_matched_to_the_input(d):
    rate = 44100
    audio_io.write_wav(os.path.join(d, "in.wav"), [bass(2.0, rate)], rate, 16)
    k = kick(2.0, rate)
    cases = (("kick.wav", [k, k], None), ("short.wav", [k[: rate]], "padded with silence"), ("long.wav", [k + k], "not used"))
    for name, channels, remark in cases:
        audio_io.write_wav(os.path.join(d, name), channels, rate, 16)
        _, err = render_ok(["in.wav", "out.wav", "--sidechain", name, "--report", "r.json"], d)
        if remark:
            check(remark in err and err.startswith("kelvarune-render: note: "), "%s: no note saying '%s': %r" % (name, remark, err))
        else:
            check(err == "", "unexpected output on stderr: %r" % err)
        with open(os.path.join(d, "r.json")) as f:
            hops = json.load(f)["hops"]
        check(max(h["duck"] for h in hops) > 0.1, "%s: the kick never ducked" % name)
    render_ok(["in.wav", "out.wav", "--report", "r.json"], d)
    with open(os.path.join(d, "r.json")) as f:
        check(all(h["duck"] == 0 for h in json.load(f)["hops"]), "ducking without a sidechain")


@test
def preset_then_settings_reach_the_plug_in(d):
    rate = 44100
    audio_io.write_wav(os.path.join(d, "in.wav"), [bass(0.5, rate)], rate, 16)
    render_ok(["in.wav", "out.wav", "--preset", "octave-DOWN", "--set", "sub=60", "--set", "key=e", "--set", "scale=Major",
               "--set", "phone=on", "--set", "focus=520 Hz", "--report", "r.json"], d)
    with open(os.path.join(d, "r.json")) as f:
        report = json.load(f)
    p = report["parameters"]
    check(report["preset"] == "Octave Down", "preset reported as %r" % report["preset"])
    got = (p["subOct"].lower(), p["sub"], p["key"], p["scale"], p["phone"].lower(), p["focus"], p["harm"])
    check(got == ("on", "60", "E", "MAJOR", "on", "520", "30"), "parameters after preset and settings: %s" % (got,))
    key = report["key"]
    check((key["name"], key["source"], key["confidence"]) == ("E MAJOR", "set by hand", 1), "key reported as %s" % key)

    render_ok(["in.wav", "out.wav", "--preset", "2", "--report", "r.json"], d)
    with open(os.path.join(d, "r.json")) as f:
        report = json.load(f)
    check(report["preset"] == "Club Sub" and report["parameters"]["harm"] == "20", "--preset 2 is not Club Sub")

    # Values read as the editor's value boxes read them: "k" for a frequency, units in either case.
    render_ok(["in.wav", "out.wav", "--set", "focus=1.2k", "--set", "xover=95 HZ", "--set", "mix=40 %",
               "--set", "drive=12%", "--report", "r.json"], d)
    with open(os.path.join(d, "r.json")) as f:
        p = json.load(f)["parameters"]
    got = (p["focus"], p["xover"], p["mix"], p["drive"])
    check(got == ("1200", "95", "40", "12"), "parameters read with units: %s" % (got,))


@test
def report_has_an_entry_for_every_hop_and_band_levels(d):
    rate = 44100
    x = bass(2.0, rate)
    audio_io.write_wav(os.path.join(d, "in.wav"), [x], rate, 16)
    render_ok(["in.wav", "out.wav", "--report", "r.json"], d)
    with open(os.path.join(d, "r.json")) as f:
        report = json.load(f)
    hop = report["hopSamples"]
    total = expected_length(len(x), rate)
    hops = report["hops"]
    check(hop == 1323, "a hop at 44.1 kHz is 1323 samples, reported %d" % hop)
    # A hop over all of the input; in the tail the tracker pauses once the low band is silent.
    check(len(x) // hop <= len(hops) <= total // hop, "%d hop entries for %d samples" % (len(hops), total))
    for k, h in enumerate(hops):
        check(abs(h["time"] - (k + 1) * hop / rate) < 1e-4, "hop %d at %.5f s" % (k, h["time"]))
        check(set(h) == {"time", "trackedHz", "targetHz", "voiced", "gate", "key", "scale", "confidence", "duck"}, "hop fields %s" % sorted(h))
    voiced = [h for h in hops if h["voiced"]]
    check(len(voiced) > len(hops) // 2, "the bass was voiced in only %d of %d hops" % (len(voiced), len(hops)))
    check(any(abs(h["trackedHz"] - 55.0) < 2 for h in voiced), "A1 (55 Hz) was never tracked")
    check(max(h["gate"] for h in hops) > 0.5, "the layers' gate never opened")
    lv = report["levels"]
    check(lv["input"]["lowBandDb"] > lv["input"]["phoneBandDb"] + 10, "a bass input should sit below 300 Hz: %s" % lv)
    check(lv["phoneBandGainDb"] > 3, "the default sound should lift the phone band: %s" % lv)
    check(report["outputSamples"] == total and report["sampleRate"] == rate, "sizes in the report")

    _, err = render_ok(["in.wav", "out.wav", "--report", "r.json", "--block", "4096"], d)
    check("one entry per block" in err, "no note that long blocks merge hops: %r" % err)


# The output of the renders below, sample by sample, as this tool gave it when the meters still
# ran on every render: measuring less, reading and writing in larger pieces must not change a
# bit. The engine's arithmetic has its own bit-exact guard (tests/dsp/test_engine_golden.cpp); a
# change there that moves those hashes on purpose moves these too, and both are recorded anew.
# Recorded again when the declared tail grew from 0.1 to 0.4 s (the first 2.1 s were the old
# build's samples, to the bit), with the golden hashes when the layers began to wait for one
# voice in the low band, and with them again when the engine's tanh, oscillator sines and
# harmonic sum became its own float functions, and when the bridge's mix followed its curve from
# where it turned rather than step by step.
OUTPUT_HASHES = {
    "24-bit": "dd7298f5b7acde1038c5cb9f770e11ea79348146747d9d7b8644fb3cbbf6a480",
    "float, sidechain, blocks of 333": "5f1443c8b794a3b7caced0c9300fb85a8191322966bc0298945f689c8bfcb153",
    "24-bit, blocks of 20000": "dd7298f5b7acde1038c5cb9f770e11ea79348146747d9d7b8644fb3cbbf6a480",
}


def samples_hash(path):
    ch, rate, bits, is_float = audio_io.read_wav(path)
    h = hashlib.sha256(struct.pack("<IIi", rate, bits, is_float))
    for c in ch:
        h.update(struct.pack("<%dd" % len(c), *c))
    return h.hexdigest()


@test
def plain_output_is_bit_exact_and_measuring_it_changes_nothing(d):
    rate = 48000
    x = bass(2.0, rate, notes=(33, 36, 31, 28, 40, 38))
    audio_io.write_wav(os.path.join(d, "in.wav"), [x, [0.7 * v for v in bass(2.0, rate, notes=(28, 31))]], rate, 24)
    audio_io.write_wav(os.path.join(d, "kick.wav"), [kick(2.0, rate)], rate, 16)
    cases = (
        ("24-bit", []),
        ("float, sidechain, blocks of 333", ["--float", "--sidechain", "kick.wav", "--block", "333"]),
        # Blocks longer than the pieces the files are read and written in, and the meters fed.
        ("24-bit, blocks of 20000", ["--block", "20000"]),
    )
    got = {}
    for what, args in cases:
        base = ["in.wav", "plain.wav", "--preset", "Phone Speaker"] + args
        render_ok(base, d)
        got[what] = samples_hash(os.path.join(d, "plain.wav"))
        # Every option that measures, on the same render: the sound must be the plain one's.
        render_ok(["in.wav", "measured.wav"] + base[2:] + ["--report", "r.json", "--plot", "p.png", "--snapshot", "s.png"], d)
        check(samples_hash(os.path.join(d, "measured.wav")) == got[what], "%s: measuring changed the output" % what)
    check(got == OUTPUT_HASHES, "the output changed:\n    got      %s\n    expected %s" % (got, OUTPUT_HASHES))


@test
def snapshot_is_the_editor_as_a_png(d):
    rate = 44100
    audio_io.write_wav(os.path.join(d, "in.wav"), [bass(0.5, rate)], rate, 16)
    render_ok(["in.wav", "out.wav", "--snapshot", "editor.png"], d)
    check(png_size(os.path.join(d, "editor.png")) == EDITOR_SIZE, "the editor image is not 900 x 600")


@test
def help_prints_usage(d):
    rc, out, _ = run(["--help"], d)
    check(rc == 0 and out.startswith("usage: kelvarune-render"), "--help: exit %d, %r" % (rc, out[:60]))


@test
def progress_bar_only_for_long_files(d):
    rate = 8000
    audio_io.write_wav(os.path.join(d, "long.wav"), [bass(6.0, rate)], rate, 16)
    audio_io.write_wav(os.path.join(d, "short.wav"), [bass(1.0, rate)], rate, 16)
    _, err = render_ok(["long.wav", "out.wav"], d)
    check(err.startswith("kelvarune-render: rendering [") and err.rstrip().endswith("#]"), "no finished progress bar: %r" % err)
    _, err = render_ok(["short.wav", "out.wav"], d)
    check(err == "", "a short file printed %r" % err)


@test
def demo_learns_the_key_it_plays_and_lifts_the_phone_band(d):
    out, _ = render_ok(["--demo", "demo"], d)
    for name in ("demo-input.wav", "demo-kick.wav", "demo-output.wav", "report.json", "editor.png", "plot.png"):
        check(os.path.isfile(os.path.join(d, "demo", name)), "the demo did not write " + name)
    check("learnt E MINOR (played E MINOR)" in out, "the demo's key line: %r" % out)
    with open(os.path.join(d, "demo", "report.json")) as f:
        report = json.load(f)
    check(report["key"]["name"] == "E MINOR", "report key %s" % report["key"])
    check(report["levels"]["phoneBandGainDb"] > 6, "demo phone band gain %s" % report["levels"]["phoneBandGainDb"])
    check(png_size(os.path.join(d, "demo", "editor.png")) == EDITOR_SIZE, "demo editor image size")
    check(png_size(os.path.join(d, "demo", "plot.png")) == (1280, 900), "demo plot size")
    check("input -" in out and "LUFS" in out and "dBTP" in out, "the demo's loudness lines: %r" % out)


# ---------------------------------------------------------------------------------------
# Compressed formats, loudness, the plot

def snr_db(reference, other):
    noise = sum((a - b) ** 2 for a, b in zip(reference, other))
    power = sum(a * a for a in reference)
    return 10 * math.log10(power / max(noise, 1e-30))


@test
def flac_ogg_and_mp3_inputs_render_like_the_wav_of_the_same_content(d):
    # Each case: the same bass as a WAV and in a compressed format, rendered alike. FLAC
    # is lossless, so its render must be the WAV's exactly; the lossy codecs must stay
    # within their loss, and the tracker must hear the same notes.
    cases = (
        # format, rate, channels, lowest SNR of the render against the WAV's render (dB)
        ("flac16", 44100, 2, None),
        ("vorbis", 32000, 1, 20.0),
        ("opus", 48000, 2, 15.0),
        ("mp3", 44100, 1, 20.0),
    )
    for fmt, rate, nch, min_snr in cases:
        x = bass(2.0, rate)
        channels = [x] if nch == 1 else [x, [0.6 * v for v in x]]
        audio_io.write_sndfile(os.path.join(d, "ref.wav"), channels, rate, "wav16")
        ext = {"flac16": "flac", "vorbis": "ogg", "opus": "opus", "mp3": "mp3"}[fmt]
        audio_io.write_sndfile(os.path.join(d, "in." + ext), channels, rate, fmt)
        renders = {}
        for name in ("ref.wav", "in." + ext):
            render_ok([name, "out.wav", "--float", "--report", "r.json"], d)
            with open(os.path.join(d, "r.json")) as f:
                report = json.load(f)
            renders[name] = (audio_io.read_wav(os.path.join(d, "out.wav"))[0], report)
        (ref, ref_report), (got, got_report) = renders["ref.wav"], renders["in." + ext]
        check(len(got[0]) == len(ref[0]), "%s: %d samples, the WAV gave %d" % (fmt, len(got[0]), len(ref[0])))
        check(got_report["inputFormat"] == {"flac16": "FLAC", "vorbis": "Ogg Vorbis", "opus": "Ogg Opus", "mp3": "MP3"}[fmt],
              "%s reported as %s" % (fmt, got_report["inputFormat"]))
        for c in range(2):
            if min_snr is None:
                check(ref[c] == got[c], "%s: the render differs from the WAV's (%.3g)" % (fmt, max_diff(ref[c], got[c])))
            else:
                snr = snr_db(ref[c], got[c])
                check(snr > min_snr, "%s channel %d: %.1f dB from the WAV's render, expected above %.0f" % (fmt, c, snr, min_snr))
        notes = [(round(12 * math.log2(a["trackedHz"] / 440)), round(12 * math.log2(b["trackedHz"] / 440)))
                 for a, b in zip(ref_report["hops"], got_report["hops"]) if a["voiced"] and b["voiced"]]
        same = sum(1 for a, b in notes if a == b)
        check(len(notes) > 20 and same >= 0.9 * len(notes), "%s: the same note in only %d of %d voiced hops" % (fmt, same, len(notes)))


@test
def flac_output_is_the_wav_output_bit_for_bit(d):
    rate = 48000
    x = bass(1.0, rate)
    audio_io.write_wav(os.path.join(d, "in.wav"), [x, [0.5 * v for v in x]], rate, 24)
    render_ok(["in.wav", "out.wav"], d)
    render_ok(["in.wav", "out.flac"], d)
    wav, wav_rate, _ = audio_io.read_sndfile(os.path.join(d, "out.wav"), as_int=True)
    flac, flac_rate, fmt = audio_io.read_sndfile(os.path.join(d, "out.flac"), as_int=True)
    check(fmt == audio_io.SF_FORMATS["flac24"] and flac_rate == rate, "not a 24-bit FLAC at %d Hz: format %#x, %d Hz" % (rate, fmt, flac_rate))
    check(wav == flac, "the FLAC output does not hold the WAV output's samples")
    check(any(v != 0 for v in flac[0]), "the FLAC output is silent")


@test
def loudness_reads_the_calibration_signals_of_bs1770(d):
    # 997 Hz at -20 dBFS reads -23.0 LUFS in one channel and -20.0 LUFS in both. A mono
    # file is heard on both speakers, so it reads as both. Two steady levels 10 dB apart
    # make a loudness range of 10 LU. Steady sines have no range; their true peak is
    # their amplitude.
    # The tones are long enough that the silent tail the output ends in counts for little.
    rate = 48000
    tone, quiet = sine(20.0, rate), [0.0] * int(20.0 * rate)
    step = sine(20.0, 16000, hz=1000.0, dbfs=-20.0) + sine(20.0, 16000, hz=1000.0, dbfs=-30.0)
    cases = (
        ("left only", [tone, quiet], rate, -23.0, 0.0, -20.0),
        ("both channels", [tone, tone], rate, -20.0, 0.0, -20.0),
        ("mono", [tone], rate, -20.0, 0.0, -20.0),
        ("two levels", [step, step], 16000, -22.6, 10.0, -20.0),
    )
    for what, channels, r, lufs, lra, tp in cases:
        audio_io.write_wav(os.path.join(d, "in.wav"), channels, r, 32)
        got = measured_loudness(d, "in.wav")
        check(abs(got["integratedLufs"] - lufs) <= 0.1, "%s: %s LUFS, expected %.1f" % (what, got["integratedLufs"], lufs))
        check(abs(got["rangeLu"] - lra) <= (0.1 if lra == 0 else 1.0), "%s: range %s LU, expected %.1f" % (what, got["rangeLu"], lra))
        check(abs(got["truePeakDbtp"] - tp) <= 0.1, "%s: true peak %s dBTP, expected %.1f" % (what, got["truePeakDbtp"], tp))
        with open(os.path.join(d, "measure.json")) as f:
            out = json.load(f)["loudness"]["output"]
        check(abs(out["integratedLufs"] - lufs) <= 0.1,
              "%s: the unchanged output reads %s LUFS" % (what, out["integratedLufs"]))


@test
def match_loudness_evens_out_the_output_and_stops_below_minus_one_dbtp(d):
    # Long enough that the tail, which the match leaves out and the file holds, counts for little.
    rate = 44100
    quiet = [0.5 * v for v in bass(12.0, rate)]
    loud = [min(0.9, max(-0.9, 8.0 * v)) for v in quiet]  # nearly square: loud for its peak
    cases = (
        # input, settings, the gain must be cut short by the true-peak ceiling
        ("the default sound", quiet, [], False),
        ("unchanged (mono counted twice)", quiet, ["--set", "mix=0"], False),
        ("a loud input through a quiet output", loud, ["--set", "output=-24"], True),
    )
    for what, x, settings, limited in cases:
        audio_io.write_wav(os.path.join(d, "in.wav"), [x], rate, 24)
        _, err = render_ok(["in.wav", "out.wav", "--match-loudness", "--report", "r.json"] + settings, d)
        with open(os.path.join(d, "r.json")) as f:
            loudness = json.load(f)["loudness"]
        match, want = loudness["match"], loudness["input"]["integratedLufs"]
        got = measured_loudness(d, "out.wav")
        check(got["truePeakDbtp"] <= -1.0, "%s: the output's true peak is %s dBTP" % (what, got["truePeakDbtp"]))
        check(abs(got["integratedLufs"] - loudness["output"]["integratedLufs"]) <= 0.05, "%s: the report's output loudness is not the file's" % what)
        check(match["limitedByTruePeak"] == limited, "%s: limited %s" % (what, match))
        gain_text = "%+.2f dB" % match["appliedGainDb"]
        check(gain_text in err, "%s: the note does not say the gain %s: %r" % (what, gain_text, err))
        if limited:
            check(got["integratedLufs"] < want - 1.0 and "quieter" in err, "%s: %s LUFS for %s, note %r" % (what, got["integratedLufs"], want, err))
        else:
            check(abs(got["integratedLufs"] - want) <= 0.1, "%s: %s LUFS, the input %s" % (what, got["integratedLufs"], want))
        if what.startswith("unchanged"):
            check(abs(match["appliedGainDb"]) < 0.02, "an unchanged mono signal was gained by %s dB" % match["appliedGainDb"])


@test
def plot_shows_the_spectra_and_the_notes_over_time(d):
    rate = 44100
    audio_io.write_wav(os.path.join(d, "in.wav"), [bass(3.0, rate)], rate, 16)
    audio_io.write_wav(os.path.join(d, "kick.wav"), [kick(3.0, rate)], rate, 16)
    render_ok(["in.wav", "out.flac", "--sidechain", "kick.wav", "--plot", "plot.png"], d)
    path = os.path.join(d, "plot.png")
    check(png_size(path) == (1280, 900), "the plot is %s, not 1280 x 900" % (png_size(path),))
    check(os.path.getsize(path) > 30000, "the plot is only %d bytes" % os.path.getsize(path))
    rows = png_pixels(path)

    def count(colour, top, bottom, left=0, right=1280):
        return sum(1 for row in rows[top:bottom] for p in row[left:right] if sum(abs(p[i] - colour[i]) for i in range(3)) < 80)

    gold, pink, violet = (0xE9, 0xB9, 0x4D), (0xEF, 0x45, 0xA0), (0x8B, 0x4E, 0xC4)
    # The output's spectrum in gold where the new harmonics land (the phone band, right of
    # 300 Hz, where the plain bass has nothing), the new layers' note in pink, the duck in
    # violet: each in its own part of the picture.
    check(count(gold, 160, 430, 620, 1020) > 800, "no added harmonics in the phone band of the spectrum")
    check(count(pink, 510, 700) > 1000, "no layer notes in the notes lane")
    check(count(violet, 700, 850) > 300, "no kick duck in its lane")


# ---------------------------------------------------------------------------------------
# Bad input: one error line, non-zero exit, nothing written or changed

def _bad_cases():
    rate = 44100
    x = bass(0.3, rate)

    def base(d):
        audio_io.write_wav(os.path.join(d, "in.wav"), [x], rate, 16)
        audio_io.write_sndfile(os.path.join(d, "in.flac"), [x], rate, "flac16")
        audio_io.write_sndfile(os.path.join(d, "in.mp3"), [x], rate, "mp3")
        audio_io.write_wav(os.path.join(d, "kick.wav"), [kick(0.3, rate)], rate, 16)
        audio_io.write_wav(os.path.join(d, "existing.wav"), [x, x], rate, 24)

    def write(name, data):
        def make(d):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        return make

    def wav(name, channels, r):
        return lambda d: audio_io.write_wav(os.path.join(d, name), channels, r, 16)

    def copy(source, name):
        def make(d):
            with open(os.path.join(d, source), "rb") as f, open(os.path.join(d, name), "wb") as g:
                g.write(f.read())
        return make

    def truncate(source, name, size):
        def make(d):
            with open(os.path.join(d, source), "rb") as f, open(os.path.join(d, name), "wb") as g:
                g.write(f.read(size))
        return make

    def mkdir(name):
        return lambda d: os.mkdir(os.path.join(d, name))

    def link(name, target):
        return lambda d: os.symlink(target, os.path.join(d, name))

    cases = [
        # (what, extra set-up, arguments, text the error must contain)
        ("missing input", None, ["nope.wav", "existing.wav"], "nope.wav does not exist"),
        ("empty input", write("empty.wav", b""), ["empty.wav", "existing.wav"], "is empty"),
        ("text input", write("notes.wav", b"not audio at all\n" * 20), ["notes.wav", "existing.wav"], "notes.wav holds text, not audio"),
        ("FLAC named as MP3", copy("in.flac", "song.mp3"), ["song.mp3", "out.wav"], "song.mp3 holds FLAC audio, but its name says MP3"),
        ("MP3 named as WAV", copy("in.mp3", "song.wav"), ["song.wav", "out.wav"], "song.wav holds MP3 audio, but its name says WAV"),
        ("a format no decoder here reads", write("song.m4a", b"\0\0\0\x20ftypM4A \0\0\0\0" + b"\0" * 200), ["song.m4a", "out.wav"],
         "song.m4a holds MPEG-4 audio (AAC or ALAC), which this build cannot read"),
        ("damaged FLAC", truncate("in.flac", "cut.flac", 200), ["cut.flac", "out.wav"], "cut.flac could not be decoded to the end"),
        ("Ogg output", None, ["in.wav", "out.ogg"], "use .wav, .aif, .aiff or .flac"),
        ("float into FLAC", None, ["in.wav", "out.flac", "--float"], "--float needs a .wav"),
        ("plot not a PNG", None, ["in.wav", "out.wav", "--plot", "plot.jpg"], "name the file .png"),
        ("plot without a name", None, ["in.wav", "out.wav", "--plot"], "--plot needs a value"),
        ("plot folder missing", None, ["in.wav", "out.wav", "--plot", "missing/p.png"], "does not exist"),
        ("plot is the report", None, ["in.wav", "out.wav", "--report", "p.png", "--plot", "p.png"], "named for two outputs"),
        ("plot in a demo", None, ["--demo", "demo", "--plot", "p.png"], "--demo makes its own files"),
        ("matching a silent input", wav("silence.wav", [[0.0] * rate], rate), ["silence.wav", "out.wav", "--match-loudness"], "no loudness to match"),
        ("matching a blip", None, ["in.wav", "out.wav", "--match-loudness", "--plot", "p.png", "--report", "r.json"], "no loudness to match"),
        ("folder as input", mkdir("folder.wav"), ["folder.wav", "existing.wav"], "folder"),
        ("no samples", wav("nothing.wav", [[]], rate), ["nothing.wav", "existing.wav"], "no audio samples"),
        ("a rate the plug-in cannot run at", wav("slow.wav", [x[:4000]], 4000), ["slow.wav", "out.wav"],
         "slow.wav runs at 4000 Hz; the plug-in runs at 8 to 768 kHz"),
        ("three channels", wav("three.wav", [x, x, x], rate), ["three.wav", "existing.wav"], "3 channels"),
        ("missing sidechain", None, ["in.wav", "existing.wav", "--sidechain", "nokick.wav"], "nokick.wav does not exist"),
        ("sidechain rate", wav("kick48.wav", [kick(0.3, 48000)], 48000), ["in.wav", "existing.wav", "--sidechain", "kick48.wav"], "48000 Hz"),
        ("sidechain channels", wav("kick3.wav", [x, x, x], rate), ["in.wav", "existing.wav", "--sidechain", "kick3.wav"], "3 channels"),
        ("unknown preset", None, ["in.wav", "existing.wav", "--preset", "Tuba"], "unknown preset \"Tuba\""),
        ("preset index", None, ["in.wav", "existing.wav", "--preset", "8"], "unknown preset \"8\""),
        ("unknown parameter", None, ["in.wav", "existing.wav", "--set", "gain=3"], "unknown parameter \"gain\""),
        ("above range", None, ["in.wav", "existing.wav", "--set", "sub=101"], "out of range"),
        ("below range", None, ["in.wav", "existing.wav", "--set", "xover=59"], "out of range"),
        ("range with unit", None, ["in.wav", "existing.wav", "--set", "output=-30dB"], "out of range"),
        ("thousands beyond range", None, ["in.wav", "existing.wav", "--set", "xover=1.2k"], "out of range"),
        ("thousands on a level", None, ["in.wav", "existing.wav", "--set", "sub=1k"], "not a number"),
        ("not a number", None, ["in.wav", "existing.wav", "--set", "sub=lots"], "not a number"),
        ("not finite", None, ["in.wav", "existing.wav", "--set", "mix=nan"], "not a number"),
        ("unknown choice", None, ["in.wav", "existing.wav", "--set", "key=H"], "not a choice"),
        ("unknown switch", None, ["in.wav", "existing.wav", "--set", "phone=maybe"], "not a switch"),
        ("output is input", None, ["in.wav", "in.wav"], "refusing to overwrite the input"),
        ("output is input by another path", mkdir("sub"), ["in.wav", "sub/../in.wav"], "refusing to overwrite the input"),
        ("output links to input", link("alias.wav", "in.wav"), ["in.wav", "alias.wav"], "refusing to overwrite the input"),
        ("output is sidechain", None, ["in.wav", "kick.wav", "--sidechain", "kick.wav"], "refusing to overwrite the input"),
        ("report is sidechain", None, ["in.wav", "out.wav", "--sidechain", "kick.wav", "--report", "kick.wav"], "refusing to overwrite the input"),
        ("snapshot is input", None, ["in.wav", "out.wav", "--snapshot", "./in.wav"], "refusing to overwrite the input"),
        ("report is output", None, ["in.wav", "out.wav", "--report", "out.wav"], "named for two outputs"),
        ("output folder missing", None, ["in.wav", "missing/out.wav"], "does not exist"),
        ("report folder missing", None, ["in.wav", "out.wav", "--report", "missing/r.json"], "does not exist"),
        ("output is a folder", mkdir("outdir.wav"), ["in.wav", "outdir.wav"], "not a plain file"),
        ("unknown output type", None, ["in.wav", "out.mp3"], "use .wav, .aif, .aiff or .flac"),
        ("float into AIFF", None, ["in.wav", "out.aiff", "--float"], "--float needs a .wav"),
        ("block of zero", None, ["in.wav", "out.wav", "--block", "0"], "--block"),
        ("block not a number", None, ["in.wav", "out.wav", "--block", "big"], "--block"),
        ("unknown option", None, ["in.wav", "out.wav", "--loud"], "unknown option --loud"),
        ("set without value", None, ["in.wav", "out.wav", "--set"], "--set needs a value"),
        ("no output", None, ["in.wav"], "an input and an output"),
        ("demo into a file", None, ["--demo", "in.wav"], "is a file"),
    ]
    if os.geteuid() != 0:
        def unreadable(d):
            write("locked.wav", b"RIFF")(d)
            os.chmod(os.path.join(d, "locked.wav"), 0)
        cases.append(("unreadable input", unreadable, ["locked.wav", "existing.wav"], "cannot be read"))
    return base, cases


@test
def bad_input_gives_one_error_line_and_leaves_every_file_as_it_was(d):
    base, cases = _bad_cases()
    problems = []
    for what, setup, args, text in cases:
        case_dir = tempfile.mkdtemp(dir=d)
        base(case_dir)
        if setup:
            setup(case_dir)
        before = dir_state(case_dir)
        rc, out, err = run(args, case_dir)
        lines = err.strip().splitlines()
        if rc == 0:
            problems.append("%s: exit 0" % what)
        elif len(lines) != 1 or not lines[0].startswith("kelvarune-render: error: "):
            problems.append("%s: stderr %r" % (what, err))
        elif text not in lines[0]:
            problems.append("%s: %r does not say %r" % (what, lines[0], text))
        if dir_state(case_dir) != before:
            problems.append("%s: files were created or changed" % what)
    check(not problems, "\n    ".join([""] + problems))


# ---------------------------------------------------------------------------------------

if __name__ == "__main__":
    sys.exit(main("kelv-render-", sys.argv[2:]))
