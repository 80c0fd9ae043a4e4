// The whole engine on rendered bass lines: tuning of the layers, key snapping, ducking,
// transparency of the dry path, freedom from clicks and from allocation.
#include "dsp/Approximations.h"
#include "dsp/Engine.h"
#include "dsp/TonalLayers.h"
#include "helpers/AllocCounter.h"
#include "helpers/EngineProbe.h"
#include "helpers/EngineRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;
using kelvtest::BassStep;

// Puts synthetic bass and kick signals through complete engines and judges the result from the
// output samples and from the engine's displayed and internal state. Most tests isolate what the
// engine adds by subtracting the input, or by comparing with a second engine that gets the same
// bass under other conditions. Every engine is prepared before its first block and gets a fresh
// instance per case, since tracking, gate and envelopes carry over from block to block. State that
// changes during a render is sampled in a callback after each block, so the block size sets the
// time resolution of what the tests see.
constexpr double fs = 48000.0;

// The engine is kept beside its signals so that the display values read after the render belong to
// the same run as the samples being measured.
struct LayerRender
{
    std::vector<float> input, layer;
    Engine engine;
};

/** Renders a steady sine bass and returns the new layers alone (output minus input). */
void renderLayers (LayerRender& r, double hz, double seconds, const Params& p)
{
    r.engine.prepare (fs, 256);
    r.input = kelvtest::makeSine (hz, fs, seconds, 0.3);
    // The subtraction relies on the dry path passing a sine of 0.3 unchanged, which
    // MixZeroLeavesTheDrySignalUntouched checks for magnitudes up to 0.9.
    r.layer = kelvtest::difference (kelvtest::renderEngine (r.engine, r.input, nullptr, p).left, r.input);
}

Params layersOnly()
{
    Params p;
    p.drive = 0.0f; // the saturation has its own tests; here only the tuned layers
    p.sub = 0.5f;
    p.harm = 0.5f;
    p.focus = 400.0f;
    return p;
}

TEST (EngineRender, LayersSitOnTheBassNoteAndItsHarmonics)
{
    LayerRender r;
    const auto p = layersOnly();
    renderLayers (r, 55.0, 2.0, p);

    // 55 Hz is note 33, exactly three octaves below 440 Hz, so the built frequency can be compared
    // without a tolerance.
    EXPECT_EQ (r.engine.display().builtHz.load(), 55.0f);
    EXPECT_GT (r.engine.display().gateLevel.load(), 0.999f);

    // The last 0.4 s: 22 periods of 55 Hz.
    const size_t start = r.layer.size() - 19200, length = 19200;
    // In 0.4 s every multiple of 27.5 Hz completes a whole number of periods (27.5 Hz has 11), so
    // the harmonics, the points between them and the octave below can be measured with the same
    // window.
    const auto amp = [&] (double hz) { return kelvtest::toneAmplitude (r.layer, start, length, hz, fs); };
    const double body = static_cast<double> (r.engine.display().bodyLevel.load());

    // The index is the harmonic number: slots 2 to 24 hold weights, while 0 and 1 stay zero
    // because the sub supplies the fundamental.
    float w[25];
    kelv::TonalLayers::harmonicWeights (55.0f, 400.0f, 3800.0f, w);

    std::printf ("[          ] body %.4f; layer amplitudes at k x 55 Hz:", body);
    for (int k = 1; k <= 10; ++k)
        std::printf (" %.4f", amp (55.0 * k));
    std::printf ("\n");

    EXPECT_NEAR (amp (55.0) / (0.4 * body), 1.0, 0.08); // the sub: sub x 0.8 x body level
    for (int k = 2; k <= 12; ++k)
    {
        // With harm at 0.5 the harmonic layer peaks at 0.6 x body, shared out by the weights. The
        // check is relative, so a faint harmonic such as the second, with a weight near 0.012, is
        // held to the same 8 % as the strongest.
        EXPECT_NEAR (amp (55.0 * k) / (0.6 * body * static_cast<double> (w[k])), 1.0, 0.08) << "harmonic " << k;
        // Harmonic 6 has the largest weight at this focus, so it is the yardstick for what may
        // leak in between. For k = 2 the point measured is 82.5 Hz.
        EXPECT_LT (amp (55.0 * (k - 0.5)), 0.01 * amp (55.0 * 6)) << "between harmonics " << k - 1 << " and " << k;
    }
    // With subOct off, nothing may sound an octave below the note.
    EXPECT_LT (amp (27.5), 0.01 * amp (55.0));
}

TEST (EngineRender, OctaveDownMovesTheSubToHalfTheNote)
{
    LayerRender r;
    auto p = layersOnly();
    p.subOct = true;
    renderLayers (r, 55.0, 2.0, p);

    EXPECT_EQ (r.engine.display().builtHz.load(), 27.5f);
    const size_t start = r.layer.size() - 19200, length = 19200;
    const auto amp = [&] (double hz) { return kelvtest::toneAmplitude (r.layer, start, length, hz, fs); };
    const double body = static_cast<double> (r.engine.display().bodyLevel.load());
    std::printf ("[          ] octave down: 27.5 Hz %.4f, 55 Hz %.4f, body %.4f\n", amp (27.5), amp (55.0), body);

    EXPECT_NEAR (amp (27.5) / (0.4 * body), 1.0, 0.08);
    // The sub has to move, not double: once the cross-fade is over, less than 5 % of its level may
    // remain at the note itself.
    EXPECT_LT (amp (55.0), 0.05 * amp (27.5));
}

TEST (EngineRender, LockPullsADetunedBassOntoTheKey)
{
    // 56.6 Hz is half a semitone sharp of A1; A minor set by hand.
    const auto layerAmplitudes = [] (float lock)
    {
        LayerRender r;
        auto p = layersOnly();
        // Key 10 with scale 1 is A minor; key 0 would let the engine find the key itself.
        p.key = 10;
        p.scale = 1;
        p.lock = lock;
        renderLayers (r, 56.6, 2.5, p);
        // A full second separates tones about 1 Hz apart. The two frequencies compared below
        // differ by 3.2 Hz, which the 0.4 s window of the tests above could hardly tell apart.
        const size_t start = r.layer.size() - 48000;
        // These are the second harmonics of the snapped and the played note, 2 x 55 and 2 x 56.6
        // Hz. They lie twice as far apart as the fundamentals, which makes them easier to
        // separate.
        return std::pair { kelvtest::toneAmplitude (r.layer, start, 48000, 110.0, fs),
                           kelvtest::toneAmplitude (r.layer, start, 48000, 113.2, fs) };
    };

    const auto [locked110, locked113] = layerAmplitudes (1.0f);
    EXPECT_GT (locked110, 50.0 * locked113);

    // The opposite case shows that the shift comes from lock alone: at 0 the layers follow the
    // detuned bass even though the key is still set.
    const auto [free110, free113] = layerAmplitudes (0.0f);
    EXPECT_GT (free113, 50.0 * free110);
}

TEST (EngineRender, SlidingBassLandsOnNotesOfTheKey)
{
    // A1, slide up to C2, hold, slide up to E2, hold, slide down to D2.
    const auto line = kelvtest::makeBassLine ({ { 33, 33, 0.5 }, { 33, 36, 0.7, 0.3 }, { 36, 40, 0.7, 0.3 },
                                                { 40, 38, 0.7, 0.25 } },
                                              fs);
    // Bit n stands for pitch class n counted from C, so 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11
    // set: C D E F G A B. Note 33 gives 33 % 12 = 9, the bit of A.
    const int aMinor = 0xAB5;

    // With A minor set by hand every note is in the key; in AUTO a slide may rest on any
    // semitone it passes in tune, but every target is still a whole note.
    for (const int key : { 10, 0 })
    {
        SCOPED_TRACE (key == 0 ? "AUTO" : "A minor by hand");
        Engine e;
        e.prepare (fs, 240);
        Params p;
        p.key = key;
        p.scale = 1;

        // Each entry holds the end of the block in which a new target was first seen and the
        // target itself. Blocks of 240 samples make the times accurate to 5 ms.
        std::vector<std::pair<size_t, float>> targets;
        kelvtest::renderEngine (e, line, nullptr, p, 240,
                                [&] (Engine& en, size_t end)
                                {
                                    // Targets count only while a note is held. The comparison is
                                    // exact, so a target drifting between semitones would add
                                    // entries that the whole-note check below then rejects.
                                    if (kelv::EngineProbe::control (en).noteHeld && (targets.empty() || targets.back().second != kelv::EngineProbe::control (en).targetNote))
                                        targets.emplace_back (end, kelv::EngineProbe::control (en).targetNote);
                                });

        ASSERT_FALSE (targets.empty());
        std::printf ("[          ] %s targets:", key == 0 ? "AUTO" : "A minor");
        for (const auto& [end, note] : targets)
        {
            std::printf (" %.0f@%.2fs", static_cast<double> (note), static_cast<double> (end) / fs);
            EXPECT_EQ (note, std::round (note)) << "at sample " << end;
            const int pitchClass = static_cast<int> (std::lround (note)) % 12;
            if (key != 0)
            {
                EXPECT_NE (aMinor & (1 << pitchClass), 0) << "note " << note;
            }
        }
        std::printf ("\n");

        // The list is in time order, so the last entry that passes the test is the target in force
        // at that moment. The result is 0 if no note had been held by then.
        const auto targetAt = [&] (double seconds)
        {
            float t = 0.0f;
            for (const auto& [end, note] : targets)
                if (static_cast<double> (end) <= seconds * fs)
                    t = note;
            return t;
        };
        // The four steps end at 0.5, 1.2, 1.9 and 2.6 s. Each reading is taken near the end of a
        // hold, or at the very end of the line, long after the slide into that note is over.
        EXPECT_EQ (targetAt (0.45), 33.0f);
        EXPECT_EQ (targetAt (1.15), 36.0f);
        EXPECT_EQ (targetAt (1.85), 40.0f);
        EXPECT_EQ (targetAt (2.6), 38.0f);
        EXPECT_NEAR (e.display().builtHz.load(), kelvtest::hzOfNote (38.0), 0.01);
    }
}

TEST (EngineRender, KickLowersTheLayersByTheDuckDepthAndTheyRecoverInNinetyMilliseconds)
{
    const auto bass = kelvtest::makeSine (55.0, fs, 2.0, 0.3);
    const auto kicks = kelvtest::makeKicks ({ 1.0 }, fs, 2.0);
    Params p;
    p.duck = 0.6f;

    // Both engines get the same bass and parameters and differ only in the sidechain, so the ratio
    // of their layers is the ducking gain and the waveform cancels out.
    Engine plain, ducked;
    plain.prepare (fs, 256);
    ducked.prepare (fs, 256);
    const auto reference = kelvtest::difference (kelvtest::renderEngine (plain, bass, nullptr, p).left, bass);
    const auto layer = kelvtest::difference (kelvtest::renderEngine (ducked, bass, &kicks, p).left, bass);

    // Gain of the layers in 1 ms windows.
    std::vector<double> gain;
    // One millisecond is far less than a period of 55 Hz, which is harmless because both signals
    // are cut at the same places. The reference must sound in every window, as 0 / 0 would fail
    // the checks below. With drive at 0 the layers would be missing for the first 30 ms, up to
    // sample 1440.
    for (size_t start = 0; start + 48 <= layer.size(); start += 48)
        gain.push_back (kelvtest::rms (layer, start, start + 48) / kelvtest::rms (reference, start, start + 48));

    const size_t kickMs = 1000;
    for (size_t ms = 0; ms < kickMs; ++ms)
        ASSERT_NEAR (gain[ms], 1.0, 1.0e-5) << ms << " ms: nothing ducks before the kick";

    // Full ducking leaves 1 - 0.6 = 0.4 of the layers.
    EXPECT_NEAR (*std::min_element (gain.begin() + kickMs, gain.end()), 0.4, 0.002);

    size_t down = kickMs;
    while (gain[down] > 0.401)
        ++down;
    EXPECT_LE (down - kickMs, 6u) << "2 ms rise and 0.5 ms smoothing: fully down within a few ms";

    // Looks one window ahead, so holdEnd stops on the last window that is still fully down.
    size_t holdEnd = down;
    while (gain[holdEnd + 1] < 0.401)
        ++holdEnd;

    const auto depthAt = [&] (size_t ms) { return 1.0 - gain[ms]; };
    std::printf ("[          ] duck held until %zu ms after the kick; depth then, +90 ms, +180 ms: %.3f %.3f %.3f\n",
                 holdEnd - kickMs, depthAt (holdEnd), depthAt (holdEnd + 90), depthAt (holdEnd + 180));
    // The first reading waits 2 ms past the hold so that the smoothing at the corner does not
    // distort the decay. That leaves 88 ms between the readings, hence a ratio of exp (-88 / 90),
    // about 0.376.
    EXPECT_NEAR (depthAt (holdEnd + 90) / depthAt (holdEnd + 2), std::exp (-88.0 / 90.0), 0.02);
    EXPECT_NEAR (depthAt (holdEnd + 180) / depthAt (holdEnd + 90), std::exp (-1.0), 0.02);
    EXPECT_NEAR (gain.back(), 1.0, 0.01);
}

TEST (EngineRender, MixZeroLeavesTheDrySignalUntouched)
{
    // The last value of each step is its level. The 1.4 of the second one goes beyond 0.9, so the
    // curved part of the output clipper is exercised as well as the straight one.
    const auto line = kelvtest::makeBassLine ({ { 33, 33, 0.4, 0.0, 0.3 }, { 36, 28, 0.6, 0.3, 1.4 }, { 40, 40, 0.4, 0.0, 0.6 } }, fs);
    const auto kicks = kelvtest::makeKicks ({ 0.2, 0.7, 1.2 }, fs, static_cast<double> (line.size()) / fs);

    Params a = kelvtest::dryOnly();
    Params b = a;
    // The second set pushes the other controls to extremes, so any of them that reached the dry
    // path would show up against the same expected samples.
    b.sub = b.harm = b.drive = b.color = b.duck = 1.0f;
    b.subOct = true;
    b.focus = 2000.0f;
    b.xover = 400.0f;
    b.key = 6;
    b.scale = 0;
    b.lock = 0.3f;

    // Written as a subtraction on purpose: in floats 1 - 0.9f is slightly more than 0.1f, and the
    // samples are compared for exact equality.
    const float w = 1.0f - 0.9f;
    for (const auto& p : { a, b })
    {
        Engine e;
        e.prepare (fs, 256);
        const auto out = kelvtest::renderEngine (e, line, &kicks, p);
        for (size_t i = 0; i < line.size(); ++i)
        {
            const float x = line[i], mag = std::abs (x);
            // Up to 0.9 a sample passes as it is; above that the excess is bent towards 1 and the
            // sign put back. For 1.4 this gives 0.9 + 0.1 x tanh (5), about 0.99999.
            const float clipped = mag <= 0.9f ? x : std::copysign (0.9f + w * kelv::approx::tanhOf ((mag - 0.9f) / w), x); // the engine's own tanh
            ASSERT_EQ (out.left[i], clipped) << i;
            ASSERT_EQ (out.right[i], clipped) << i;
        }
    }
}

TEST (EngineRender, NoClicksAtNoteGateOrOctaveChanges)
{
    // Note changes, a rest, and notes either side of the octave-down threshold (41.2 Hz leaves it).
    const auto line = kelvtest::makeBassLine ({ { 33, 33, 0.5 }, { 36, 36, 0.5 }, { 31, 31, 0.5 }, { 31, 31, 0.3, 0.0, 0.0 },
                                                { 33, 33, 0.5 }, { 28, 28, 0.5 }, { 33, 33, 0.5 }, { 33, 33, 0.3, 0.0, 0.0 } },
                                              fs);
    Params p;
    // Note 31 is 49 Hz, whose half, 24.5 Hz, is high enough for the octave below. Note 28 gives
    // only 20.6 Hz, so the sub has to return to the note there and drop again at the next 33.
    p.subOct = true;
    p.sub = 0.8f;
    p.harm = 0.8f;
    p.focus = 300.0f;
    p.drive = 0.5f;

    Engine e;
    // Short blocks pin each change down to 32 samples, under a millisecond.
    e.prepare (fs, 32);
    struct Event
    {
        // The end of the block after which the change was seen, so the decision itself lies up to
        // 32 samples earlier.
        size_t at;
        // The first letter selects the counter below, so the names must start with different
        // letters.
        const char* what;
    };
    std::vector<Event> events;
    int held = -1;
    bool open = false, octave = false;
    const auto out = kelvtest::renderEngine (e, line, nullptr, p, 32,
                                             [&] (Engine& en, size_t end)
                                             {
                                                 if (kelv::EngineProbe::control (en).heldNote != held)
                                                     events.push_back ({ end, "note" });
                                                 if (kelv::EngineProbe::control (en).gateOpen != open)
                                                     events.push_back ({ end, "gate" });
                                                 if (kelv::EngineProbe::control (en).octaveDown != octave)
                                                     events.push_back ({ end, "octave" });
                                                 // Updated only after all three comparisons, so one
                                                 // block can record a note, a gate and an octave
                                                 // change together.
                                                 held = kelv::EngineProbe::control (en).heldNote;
                                                 open = kelv::EngineProbe::control (en).gateOpen;
                                                 octave = kelv::EngineProbe::control (en).octaveDown;
                                             });

    Engine dryEngine;
    dryEngine.prepare (fs, 32);
    // The dry render is only printed for comparison; no check depends on it.
    const auto dry = kelvtest::renderEngine (dryEngine, line, nullptr, kelvtest::dryOnly(), 32);

    int counts[3] {};
    const size_t span = kelvtest::samplesFor (0.04, fs), settle = kelvtest::samplesFor (0.1, fs);
    for (const auto& ev : events)
    {
        // The 40 ms after the decision covers the glide, the gate fades and the octave cross-fade;
        // the same signal in the 100 ms around it, outside that stretch, is the reference.
        const size_t from = ev.at > 32 ? ev.at - 32 : 0; // the hop ran somewhere in the last block (of 32)
        const size_t to = std::min (out.left.size(), ev.at + span);
        const float atEvent = kelvtest::maxStep (out.left, from, to);
        // The louder side counts, so that a change between a rest and a note is measured against
        // the note. The guards keep the unsigned positions from wrapping below zero near the
        // start.
        const float around = std::max (kelvtest::maxStep (out.left, from > settle ? from - settle : 0, from),
                                       kelvtest::maxStep (out.left, to, std::min (out.left.size(), to + settle)));
        const float dryAround = kelvtest::maxStep (dry.left, from > settle ? from - settle : 0,
                                                   std::min (out.left.size(), to + settle));
        std::printf ("[          ] %-6s at %.3f s: largest step %.5f, around it %.5f, without the layers %.5f\n",
                     ev.what, static_cast<double> (ev.at) / fs, static_cast<double> (atEvent),
                     static_cast<double> (around), static_cast<double> (dryAround));
        EXPECT_LE (atEvent, around * 1.05f) << ev.what << " at sample " << ev.at;
        counts[ev.what[0] == 'n' ? 0 : ev.what[0] == 'g' ? 1 : 2]++;
    }
    // Without these minimums the loop would also pass with no events at all. The line should open
    // and shut the gate twice (4) and take the sub down, up at note 28 and down again (3).
    EXPECT_GE (counts[0], 5);
    EXPECT_GE (counts[1], 4);
    EXPECT_GE (counts[2], 3);
}

TEST (EngineRender, ProcessNeverAllocates)
{
    const auto line = kelvtest::makeBassLine ({ { 33, 33, 0.5 }, { 33, 40, 0.8, 0.2 }, { 28, 28, 0.5 }, { 36, 36, 0.4, 0.0, 0.0 },
                                                { 36, 31, 0.8, 0.3 } },
                                              fs);
    const auto kicks = kelvtest::makeKicks ({ 0.1, 0.6, 1.1, 1.6, 2.1, 2.6 }, fs, static_cast<double> (line.size()) / fs);
    // The buffers are allocated before counting starts, so only what the engine calls do is
    // counted.
    std::vector<float> outL (line.size()), outR (line.size());

    Engine e;
    e.prepare (fs, 512);
    Params p;
    p.subOct = true;
    p.phone = true;
    p.drive = 0.8f;
    p.color = 0.7f;
    p.duck = 1.0f;

    const auto allocations = kelvtest::countAllocations ([&]
    {
        // Three seconds give 282 blocks, the last one shorter than 512, so a partial block is
        // covered too.
        for (size_t start = 0, block = 0; start < line.size(); start += 512, ++block)
        {
            const int n = static_cast<int> (std::min<size_t> (512, line.size() - start));
            p.xover = 100.0f + static_cast<float> (block % 7); // redesigns the crossover
            // Changes from automatic to hand-set key after about 1.3 s, so both ways of choosing
            // the key run under the counter.
            p.key = block > 120 ? 3 : 0;
            if (block % 50 == 0)
                e.requestRelearn();
            e.process (line.data() + start, line.data() + start, kicks.data() + start, kicks.data() + start,
                       outL.data() + start, outR.data() + start, n, p);
            // Resetting at about 1.6 s still leaves time to find a note again, which the check for
            // a held note at the end relies on.
            if (block == 150)
                e.resetState();
        }
    });
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (kelv::EngineProbe::control (e).noteHeld); // hops ran and confirmed notes
    EXPECT_GT (e.display().trackedHz.load(), 0.0f);
}

} // namespace
