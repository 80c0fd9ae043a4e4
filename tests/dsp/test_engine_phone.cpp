// Fast bass lines as a listener on a phone hears them: through a 320 Hz high-pass, with the rest
// of a mix under them. The harmonic layer needs about 110 ms to take up each new note; the
// bridge stands in for it meanwhile, on the bass's own phase. Every line is rendered with and
// without the bridge, so that one run prints both.
#include "dsp/Engine.h"
#include "dsp/Presets.h"
#include "helpers/EngineProbe.h"
#include "helpers/EngineRig.h"
#include "helpers/FactoryPreset.h"
#include "helpers/PhoneListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;
using namespace kelvtest::phone;

constexpr double fs = 48000.0;

/** A line in A minor from E1 to G2, stepping and leaping, never the same note twice in a row. */
const std::vector<int> melody { 33, 36, 40, 38, 35, 31, 33, 28, 31, 35, 36, 38, 40, 43, 41, 40,
                                36, 33, 31, 29, 28, 33, 38, 36, 35, 33, 31, 29, 31, 33, 36, 40 };


struct Render
{
    std::vector<float> out, layer; ///< the left output, and it minus the input (the new layers)
    std::vector<float> bridge;     ///< the bridge's mix after every block of 32
};

Render render (const std::vector<float>& input, const Params& p, bool withBridge)
{
    Engine e;
    e.prepare (fs, 32);
    if (! withBridge)
        kelv::EngineProbe::withoutBridge (e);
    Render r;
    r.out = kelvtest::renderEngine (e, input, nullptr, p, 32, [&] (Engine& en, std::size_t) { r.bridge.push_back (kelv::EngineProbe::bridgeMix (en)); }).left;
    r.layer = kelvtest::difference (r.out, input);
    return r;
}

/** The largest sample-to-sample step of the layers within 150 ms of any onset. */
float largestStepAtOnsets (const std::vector<float>& layer, const Line& line)
{
    float largest = 0.0f;
    for (const auto& n : line.notes)
        largest = std::max (largest, kelvtest::maxStep (layer, n.start, n.start + kelvtest::samplesFor (0.15, fs)));
    return largest;
}

TEST (EnginePhone, FastLinesSoundTheirNotesFromTheStartAndAtTheirLevel)
{
    std::printf ("[          ] %-13s %-11s %-14s %5s  %-21s  %-25s  %-24s %s\n", "preset", "playing", "line", "notes",
                 "notes heard: before", "onset vs settled: median", "worst", "largest step at onsets");
    for (const char* name : { "Phone Speaker", "Laptop Rescue" })
    {
        const auto p = kelvtest::factoryPreset (name);
        for (const auto playing : { Playing::retriggered, Playing::legato })
            for (const auto shape : { Shape::sine, Shape::lowPassSaw })
                for (const double seconds : { 0.5, 0.25 })
                {
                    SCOPED_TRACE (std::string (name) + ", " + playingName (playing) + " " + shapeName (shape) + ", "
                                  + std::to_string (seconds) + " s notes");
                    const auto line = makeLine (melody, shape, playing, seconds, fs);
                    const auto before = render (line.input, p, false);
                    const auto after = render (line.input, p, true);
                    const auto heardBefore = listen (before.out, line, fs);
                    const auto heard = listen (after.out, line, fs);

                    // Steps of the layers around onsets, against the largest anywhere without the bridge.
                    const float without = kelvtest::maxStep (before.layer, 0, before.layer.size());
                    const float stepBefore = largestStepAtOnsets (before.layer, line) / without;
                    const float stepAfter = largestStepAtOnsets (after.layer, line) / without;

                    std::printf ("[          ] %-13s %-11s %-14s %.2fs  %5.1f%% -> %5.1f%%     %+5.1f dB -> %+5.1f dB      %+5.1f dB -> %+5.1f dB   %.2f -> %.2f\n",
                                 name, playingName (playing), shapeName (shape), seconds, heardBefore.percentRight(),
                                 heard.percentRight(), heardBefore.medianOnsetDb(), heard.medianOnsetDb(),
                                 heardBefore.worstOnsetDb(), heard.worstOnsetDb(), static_cast<double> (stepBefore),
                                 static_cast<double> (stepAfter));

                    // Frames from 60 ms after each onset on, named right by the listener.
                    EXPECT_GE (heard.percentRight(), seconds < 0.4 ? 90.0 : 95.0);

                    // The phone band does not dip (or swell) at the start of a note.
                    EXPECT_LE (std::abs (heard.medianOnsetDb()), 2.0);
                    EXPECT_LE (std::abs (heard.worstOnsetDb()), 6.0);

                    // The bridge adds no click: around onsets the layers step no further from one
                    // sample to the next than they do anywhere without it, within what a brighter
                    // start adds (a click would step by the layers' whole height).
                    EXPECT_LE (stepAfter, 1.25f);
                }
    }
}

TEST (EnginePhone, WhereTheBridgeRestsTheEngineSoundsAsWithoutIt)
{
    // Settled notes, once the layers have taken over from the bridge, are the engine's own sound
    // to the bit; and with HARM at 0 there is nothing to stand in for.
    const auto line = makeLine (melody, Shape::lowPassSaw, Playing::retriggered, 0.5, fs);
    for (const char* name : { "Phone Speaker", "Clean Sub Only" })
    {
        SCOPED_TRACE (name);
        const auto p = kelvtest::factoryPreset (name);
        const auto with = render (line.input, p, true);
        const auto without = render (line.input, p, false);

        std::size_t resting = 0, differing = 0;
        for (std::size_t block = 1; block < with.bridge.size(); ++block)
        {
            if (with.bridge[block - 1] != 0.0f || with.bridge[block] != 0.0f)
                continue; // the bridge cannot have stood in within a block that starts and ends at rest
            for (std::size_t i = block * 32; i < std::min (line.input.size(), (block + 1) * 32); ++i, ++resting)
                differing += std::memcmp (&with.out[i], &without.out[i], sizeof (float)) != 0 ? 1u : 0u;
        }
        EXPECT_EQ (differing, 0u);
        EXPECT_GT (resting, line.input.size() / 3) << "most of each note is settled";
        if (p.harm == 0.0f)
        {
            EXPECT_EQ (with.out, without.out);
        }
    }
}

TEST (EnginePhone, TheBridgeFollowsHarmNotDrive)
{
    // With DRIVE at 0 the bridge still stands in for the harmonic layer: the notes are heard
    // from the start as with the preset's own drive.
    auto p = kelvtest::factoryPreset ("Phone Speaker");
    p.drive = 0.0f;
    const auto line = makeLine (melody, Shape::sine, Playing::retriggered, 0.25, fs);
    const auto before = listen (render (line.input, p, false).out, line, fs);
    const auto after = listen (render (line.input, p, true).out, line, fs);
    std::printf ("[          ] DRIVE 0, sine, 0.25 s notes: %.1f %% -> %.1f %% heard, onsets %+.1f dB -> %+.1f dB\n",
                 before.percentRight(), after.percentRight(), before.medianOnsetDb(), after.medianOnsetDb());
    EXPECT_GE (after.percentRight(), 90.0);
    EXPECT_LE (std::abs (after.medianOnsetDb()), 2.0);
}

TEST (EnginePhone, OnSoundWithoutPitchTheBridgeLeavesAfterTwoAnalyses)
{
    // Low noise (no note for the tracker to find) after silence: the bridge may stand in over
    // the first analyses, as at any onset, then leaves the sound to the engine as it was.
    std::vector<float> input (kelvtest::samplesFor (1.5, fs), 0.0f);
    std::mt19937 words (5);
    kelv::Biquad lp;
    lp.lowpass (fs, 150.0, 0.70710678);
    for (std::size_t i = kelvtest::samplesFor (0.2, fs); i < input.size(); ++i)
        input[i] = lp.process (static_cast<float> (static_cast<double> (words()) / 4294967296.0 - 0.5));

    const auto p = kelvtest::factoryPreset ("Phone Speaker");
    const auto with = render (input, p, true);
    const auto without = render (input, p, false);

    // Past the noise's first 300 ms everything sounds as without a bridge.
    const auto from = kelvtest::samplesFor (0.5, fs);
    std::size_t differing = 0;
    for (std::size_t i = from; i < input.size(); ++i)
        differing += std::memcmp (&with.out[i], &without.out[i], sizeof (float)) != 0 ? 1u : 0u;
    EXPECT_EQ (differing, 0u);
    EXPECT_GT (kelvtest::rms (input, from, input.size()), 0.01);
}

TEST (EnginePhone, TheDisplayFeedShowsTheBridgeWhileTheGateWaits)
{
    // A note after silence: the bridge sounds it from its first cycles, while the gate waits for
    // the analyses that confirm it. The feed shows the bridge as it stands after every block, so
    // that what the display shows rises with the sound, not with the gate; once the layers have
    // the note, the bridge leaves and the feed says so. Without the bridge it stays at 0.
    constexpr std::size_t block = 32;
    std::vector<float> input (kelvtest::samplesFor (0.2, fs), 0.0f);
    const auto note = kelvtest::makeSine (kelvtest::hzOfNote (40.0), fs, 0.8, 0.4);
    input.insert (input.end(), note.begin(), note.end());
    auto p = kelvtest::factoryPreset ("Phone Speaker");
    p.drive = 0.0f; // the pitched layers alone: the saturation sounds at once, gate or not

    for (const bool withBridge : { true, false })
    {
        SCOPED_TRACE (withBridge ? "with the bridge" : "without the bridge");
        Engine e;
        e.prepare (fs, static_cast<int> (block));
        if (! withBridge)
            kelv::EngineProbe::withoutBridge (e);
        std::vector<float> shownBridge, shownGate;
        const auto out = kelvtest::renderEngine (e, input, nullptr, p, static_cast<int> (block),
                                                 [&] (Engine& en, std::size_t)
                                                 {
                                                     const float bridge = en.display().bridgeLevel.load();
                                                     ASSERT_EQ (bridge, kelv::EngineProbe::bridgeMix (en));
                                                     shownBridge.push_back (bridge);
                                                     shownGate.push_back (en.display().gateLevel.load());
                                                 });
        const auto layer = kelvtest::difference (out.left, input);

        // The first block in which the new layers are heard (above -40 dB FS), and what the
        // feed showed after it.
        std::size_t heard = 0;
        while (heard * block < layer.size() && kelvtest::rms (layer, heard * block, (heard + 1) * block) < 0.01)
            ++heard;
        ASSERT_LT (heard * block, layer.size());
        const float bridgeThen = shownBridge[heard], gateThen = shownGate[heard];
        const float bridgeLater = shownBridge.back();
        std::printf ("[          ] %s: layers heard %.1f ms into the note; the feed then: bridge %.2f, gate %.2f; at the end: bridge %.2f\n",
                     withBridge ? "with the bridge   " : "without the bridge",
                     static_cast<double> (heard * block) / fs * 1000.0 - 200.0, static_cast<double> (bridgeThen),
                     static_cast<double> (gateThen), static_cast<double> (bridgeLater));

        if (withBridge)
        {
            // The feed shows the bridge as the sound comes in, while the gate is still shut,
            // and the bridge full before the gate is half open.
            EXPECT_GT (bridgeThen, 0.0f);
            EXPECT_EQ (gateThen, 0.0f);
            const auto gateHalf = std::find_if (shownGate.begin(), shownGate.end(), [] (float g) { return g >= 0.5f; }) - shownGate.begin();
            EXPECT_GE (*std::max_element (shownBridge.begin(), shownBridge.begin() + gateHalf), 0.99f);
        }
        else
        {
            // Here the gate itself brings the layers in, and the feed has no bridge to show.
            EXPECT_GT (gateThen, 0.0f);
            EXPECT_EQ (*std::max_element (shownBridge.begin(), shownBridge.end()), 0.0f);
        }
        EXPECT_EQ (bridgeLater, 0.0f);
    }
}

} // namespace
