#!/usr/bin/env python3
"""Kelvarune Headless through lilv, as an LV2 host runs it: its ports and presets as lilv reads
them, its output against kelvarune-render's for the same settings and block size (bit for bit),
block lengths of 0 and very long ones, and control values a host should never send.

usage: test_headless.py <KelvaruneHeadless.lv2> <kelv_lilv_apply> <kelvarune-render> <Kelvarune.lv2> [name filter...]
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import traceback

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render"))
import audio_io  # noqa: E402

BUNDLE, LILV_HOST, RENDERER, JUCE_BUNDLE = (os.path.abspath(a) for a in sys.argv[1:5])
URI = "urn:vossiant:kelvarune-headless"
PRESETS = ["Phone Speaker", "Laptop Rescue", "Club Sub", "808 Glue", "Clean Sub Only", "Octave Down", "Grit", "Gentle Kelv"]


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def run(args, cwd, env=None):
    p = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True, timeout=300,
                       env=dict(os.environ, LV2_PATH=os.path.dirname(BUNDLE), **(env or {})))
    check(p.returncode == 0, "exit %d from %s: %s" % (p.returncode, " ".join(map(str, args)), p.stderr.strip()))
    return p.stdout


# ---------------------------------------------------------------------------------------
# Signals: a walking bass line with rests, and a kick every half second.

def bass(seconds, rate):
    n, out, phase = int(seconds * rate), [], 0.0
    notes = (40, 43, 45, 38, 47, 40)
    for i in range(n):
        t = i / rate
        step = int(t / 0.25)
        midi = notes[step % len(notes)]
        phase += 440.0 * 2.0 ** ((midi - 69) / 12.0) / rate
        gate = 0.0 if step % 5 == 4 else 1.0
        p = 2.0 * math.pi * phase
        out.append(gate * 0.35 * (math.sin(p) + 0.4 * math.sin(2 * p) + 0.15 * math.sin(3 * p)))
    return out


def kick(seconds, rate):
    out = []
    for i in range(int(seconds * rate)):
        t = (i / rate) % 0.5
        out.append(0.8 * math.exp(-t / 0.12) * math.sin(2 * math.pi * (50 * t + 3.0 * (1 - math.exp(-t / 0.03)))))
    return out


def write_inputs(d, rate, seconds=2.0):
    x = bass(seconds, rate)
    right = [0.7 * v for v in x]
    audio_io.write_wav(os.path.join(d, "in.wav"), [x, right], rate, 24)
    k = kick(seconds, rate)
    audio_io.write_wav(os.path.join(d, "kick2.wav"), [k, [-0.5 * v for v in k]], rate, 24)
    audio_io.write_wav(os.path.join(d, "kick1.wav"), [k], rate, 24)


def read(d, name):
    channels, _, bits, is_float = audio_io.read_wav(os.path.join(d, name))
    check(is_float and bits == 32, "%s is not 32-bit float" % name)
    return channels


def render(d, block, sets=(), preset=None, sidechain=None, out="render.wav"):
    args = [RENDERER, "in.wav", out, "--float", "--block", block]
    if preset is not None:
        args += ["--preset", preset]
    for s in sets:
        args += ["--set", s]
    if sidechain:
        args += ["--sidechain", sidechain]
    run(args, d)
    return read(d, out)


def host(d, blocks, sets=(), preset=None, sidechain=None, tail=0, out="lv2.wav"):
    args = [LILV_HOST, "--float", "--blocks", blocks, "--tail", tail]
    if preset is not None:
        args += ["--preset", "%s#preset-%d" % (URI, preset)]
    for s in sets:
        args += ["--set", s]
    args += ["--sidechain", sidechain] if sidechain else ["--sidechain-unconnected"]
    run(args + [URI, "in.wav", out], d)
    return read(d, out)


def first_difference(a, b):
    for c in range(2):
        if len(a[c]) != len(b[c]):
            return "channel %d: %d samples against %d" % (c, len(a[c]), len(b[c]))
        for i, (x, y) in enumerate(zip(a[c], b[c])):
            if x != y:
                return "channel %d differs first at sample %d: %r against %r" % (c, i, x, y)
    return None


TESTS = []


def test(fn):
    TESTS.append(fn)
    return fn


# ---------------------------------------------------------------------------------------

def lv2info_ports():
    """Port symbol -> its fields as lv2info prints them."""
    text = run(["lv2info", URI], "/")
    ports = {}
    for block in text.split("\n\tPort ")[1:]:
        fields = dict(re.findall(r"^\t\t(\w[\w ]*?):\s+(.*)$", block, re.M))
        fields["text"] = fields["Type"] = block
        ports[fields["Symbol"]] = fields
    return text, ports


def juce_parameters():
    """The editor plug-in's parameters as JUCE's LV2 wrapper describes them: id -> (name, default, min, max)."""
    with open(os.path.join(JUCE_BUNDLE, "dsp.ttl")) as f:
        ttl = f.read()
    found = {}
    for m in re.finditer(r'plug:(\w+)\n\ta lv2:Parameter ;\n\trdfs:label "([^"]*)" ;.*?lv2:default (\S+) ;\n'
                         r'\tlv2:minimum (\S+) ;\n\tlv2:maximum (\S+?)\s', ttl, re.S):
        found[m.group(1)] = (m.group(2), float(m.group(3)), float(m.group(4)), float(m.group(5)))
    return found


@test
def lilv_lists_it_with_the_ports_and_presets_of_the_plug_in(d):
    check(URI in run(["lv2ls"], d).split(), "lv2ls does not list " + URI)
    text, ports = lv2info_ports()
    check("Name:              Kelvarune Headless" in text, "lv2info shows another name")
    check("hardRTCapable" in text, "not lv2:hardRTCapable")
    check(re.search(r"Required Features:\s+\S", text) is None, "it requires host features")
    for name in PRESETS:
        check(re.search(r"^\t\s+%s$" % re.escape(name), text, re.M), "preset %s is not listed" % name)

    audio = ["in_l", "in_r", "sidechain_l", "sidechain_r", "out_l", "out_r"]
    for symbol in audio:
        check(symbol in ports and "AudioPort" in ports[symbol]["Type"], "no audio port " + symbol)
    for symbol in ("sidechain_l", "sidechain_r"):
        check("connectionOptional" in ports[symbol]["text"], symbol + " is not lv2:connectionOptional")
    for symbol in ("in_l", "in_r", "out_l", "out_r"):
        check("connectionOptional" not in ports[symbol]["text"], symbol + " is optional")
    check("reportsLatency" in text and "Has latency:       yes" in text, "no latency port")

    params = juce_parameters()
    check(len(params) == 14, "the editor plug-in's TTL gave %d parameters" % len(params))
    controls = [s for s, p in ports.items() if "ControlPort" in p["Type"] and "InputPort" in p["Type"]]
    check(sorted(controls) == sorted(params), "control inputs %s, parameters %s" % (sorted(controls), sorted(params)))
    for symbol, (name, default, lo, hi) in params.items():
        p = ports[symbol]
        got = (p["Name"], float(p["Default"]), float(p["Minimum"]), float(p["Maximum"]))
        check(got == (name, default, lo, hi), "%s: headless %s, plug-in %s" % (symbol, got, (name, default, lo, hi)))
    for symbol in ("subOct", "phone"):
        check("toggled" in ports[symbol]["text"], symbol + " is not lv2:toggled")
    for symbol, items in (("key", ["AUTO", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]),
                          ("scale", ["MAJOR", "MINOR", "CHROMATIC"])):
        block = ports[symbol]["text"]
        check("integer" in block and "enumeration" in block, symbol + " is not an integer enumeration")
        points = dict((int(v), label) for v, label in re.findall(r'(\d+) = "([^"]*)"', block))
        check(points == dict(enumerate(items)), "%s's scale points: %s" % (symbol, points))
    with open(os.path.join(BUNDLE, "kelvarune-headless.ttl")) as f:
        ttl = f.read()
    for symbol, unit in (("xover", "hz"), ("focus", "hz"), ("sub", "pc"), ("output", "db")):
        check(re.search(r'lv2:symbol "%s" ;[^\]]*units:unit units:%s\b' % (symbol, unit), ttl), symbol + " has no unit " + unit)


# Each case: rate, block, renderer preset and settings, LV2 preset and settings, sidechain file.
CASES = [
    ("defaults, no sidechain, blocks of 512", 48000, 512, None, [], None, [], None),
    ("Phone Speaker in E with a stereo kick, blocks of 64", 48000, 64,
     "Phone Speaker", ["key=E", "output=-6"], 0, ["key=5", "output=-6"], "kick2.wav"),
    ("every parameter moved, a mono kick, blocks of 333 at 44.1 kHz", 44100, 333, None,
     ["xover=80", "sub=55", "subOct=on", "harm=65", "focus=1200", "drive=70", "color=45", "key=A", "scale=major",
      "lock=50", "duck=80", "mix=75", "output=-3.5", "phone=on"], None,
     ["xover=80", "sub=55", "subOct=1", "harm=65", "focus=1200", "drive=70", "color=45", "key=10", "scale=0",
      "lock=50", "duck=80", "mix=75", "output=-3.5", "phone=1"], "kick1.wav"),
    ("Octave Down at 96 kHz in one block of 65536 after another", 96000, 65536, "Octave Down", [], 5, [], "kick2.wav"),
] + [("%s, blocks of 256" % name, 48000, 256, name, [], i, [], "kick2.wav") for i, name in enumerate(PRESETS) if i != 5]


@test
def output_equals_the_renderers_bit_for_bit(d):
    problems = []
    for name, rate, block, preset, sets, lv2_preset, lv2_sets, sidechain in CASES:
        write_inputs(d, rate)
        reference = render(d, block, sets, preset, sidechain)
        frames = len(audio_io.read_wav(os.path.join(d, "in.wav"))[0][0])
        got = host(d, block, lv2_sets, lv2_preset, sidechain, tail=len(reference[0]) - frames)
        difference = first_difference(reference, got)
        if difference:
            problems.append("%s: %s" % (name, difference))
        elif max(abs(v) for v in got[0]) < 0.05:
            problems.append("%s: the output is silent" % name)
    check(not problems, "\n    ".join([""] + problems))


@test
def empty_and_very_long_blocks(d):
    write_inputs(d, 48000, seconds=3.0)
    plain = host(d, "512", out="plain.wav")
    with_empty = host(d, "0,512,0,0,512,0", out="empty.wav")
    check(first_difference(plain, with_empty) is None, "blocks of 0 samples changed the output: "
          + str(first_difference(plain, with_empty)))
    # The whole file and then some in one run of 2^21 samples (44 s): the plug-in has no longest block.
    longest = host(d, str(1 << 21), tail=(1 << 21) - 144000, out="long.wav")
    check(len(longest[0]) == 1 << 21, "the long block gave %d samples" % len(longest[0]))
    diff = max(abs(a - b) for c in range(2) for a, b in zip(plain[c], longest[c]))
    check(diff < 1e-5, "one long block differs from blocks of 512 by %.3g" % diff)
    check(max(abs(v) for v in longest[0][144000 + 48000:]) < 1e-3, "the tail does not die away in the long block")


@test
def controls_out_of_range_clamp_and_not_a_number_takes_the_default(d):
    write_inputs(d, 48000, seconds=1.5)
    # A toggle is on above 0 (LV2's rule), a choice snaps to its nearest item, a number to its step.
    cases = [
        (["harm=nan", "drive=inf", "sub=-inf", "key=nan"], ["harm=50", "drive=30", "sub=40", "key=0"]),
        (["xover=1000", "focus=10", "mix=250", "output=-90"], ["xover=220", "focus=150", "mix=100", "output=-24"]),
        (["subOct=0.2", "phone=-1", "key=4.6", "scale=7", "harm=64.6"], ["subOct=1", "phone=0", "key=5", "scale=2", "harm=65"]),
    ]
    problems = []
    for odd, plain in cases:
        a = host(d, "512", odd, out="odd.wav")
        b = host(d, "512", plain, out="plain.wav")
        if first_difference(a, b):
            problems.append("%s is not %s: %s" % (odd, plain, first_difference(a, b)))
    check(not problems, "\n    ".join([""] + problems))


# ---------------------------------------------------------------------------------------

def main():
    passed = failed = 0
    for fn in TESTS:
        with tempfile.TemporaryDirectory(prefix="kelv-headless-") as d:
            try:
                fn(d)
                passed += 1
                print("ok    " + fn.__name__)
            except Failure as e:
                failed += 1
                print("FAIL  %s: %s" % (fn.__name__, e))
            except Exception:
                failed += 1
                print("FAIL  %s: %s" % (fn.__name__, traceback.format_exc()))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) > 5:
        TESTS[:] = [t for t in TESTS if any(s in t.__name__ for s in sys.argv[5:])]
    sys.exit(main())
