#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;

float noteOf (float hz) { return 69.0f + 12.0f * std::log2 (hz / 440.0f); }

/** A float frequency that the engine reads back as exactly this note (ties need exact notes). */
float hzFor (float note)
{
    const auto guess = static_cast<float> (440.0 * std::exp2 ((static_cast<double> (note) - 69.0) / 12.0));
    float up = guess, down = guess;
    for (int i = 0; i < 1000; ++i)
    {
        if (noteOf (up) == note)
            return up;
        if (noteOf (down) == note)
            return down;
        up = std::nextafter (up, std::numeric_limits<float>::infinity());
        down = std::nextafter (down, 0.0f);
    }
    return guess;
}

/** Drives the hop step of control directly with what the pitch tracker and the low band would report. */
class HopStep : public ::testing::Test
{
protected:
    void SetUp() override { engine.prepare (48000.0, 512); }

    void hop (float note, float body = 0.1f, bool valid = true, float clarity = 0.95f)
    {
        kelv::EngineProbe::tracker (engine).valid = valid;
        kelv::EngineProbe::tracker (engine).frequency = hzFor (note);
        kelv::EngineProbe::tracker (engine).clarity = clarity;
        kelv::EngineProbe::hop (engine, body, params);
    }

    void holdNote (float note)
    {
        hop (note);
        hop (note);
        ASSERT_TRUE (kelv::EngineProbe::control (engine).noteHeld);
    }

    /** Writes a learnt key and a histogram straight into the key tracker. */
    void learnt (int key, int scale, const std::vector<std::pair<int, float>>& weights)
    {
        auto& kt = kelv::EngineProbe::keys (engine);
        kt.key = key;
        kt.scale = scale;
        kt.elapsed = 10.0;
        for (const auto& [pitchClass, w] : weights)
            kt.histogram[pitchClass] = w;
    }

    Engine engine;
    Params params;
};

//==============================================================================
TEST_F (HopStep, FirstVoicedHopNeverOpensTheGateTheSecondMatchingOneDoes)
{
    hop (40.1f);
    EXPECT_FALSE (kelv::EngineProbe::control (engine).gateOpen);
    EXPECT_FALSE (kelv::EngineProbe::control (engine).noteHeld);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 40);
    EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, 33.0f);
    EXPECT_EQ (engine.display().pitchValid.load(), 1);
    EXPECT_FLOAT_EQ (engine.display().pitchClarity.load(), 0.95f);
    EXPECT_EQ (engine.display().trackedHz.load(), hzFor (40.1f));

    hop (39.9f);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).gateOpen);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).noteHeld);
    EXPECT_EQ (kelv::EngineProbe::control (engine).heldNote, 40);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, -1);
    EXPECT_FLOAT_EQ (kelv::EngineProbe::control (engine).targetNote, 40.0f);
    EXPECT_FLOAT_EQ (engine.display().targetHz.load(), 82.406889f);
}

TEST_F (HopStep, DifferentSnappedNotesKeepTheGateShut)
{
    hop (40.0f);
    hop (42.0f);
    hop (40.0f);
    EXPECT_FALSE (kelv::EngineProbe::control (engine).gateOpen);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 40);
}

TEST_F (HopStep, QuietOrInvalidHopsAreUnvoiced)
{
    holdNote (45.0f);
    hop (47.0f); // candidate 47 while 45 sounds on
    EXPECT_TRUE (kelv::EngineProbe::control (engine).gateOpen);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 47);
    const float tracked = engine.display().trackedHz.load();

    hop (47.0f, 0.002f); // the tracker still hears a pitch, the low band is too quiet
    EXPECT_EQ (engine.display().pitchValid.load(), 0);
    EXPECT_FALSE (kelv::EngineProbe::control (engine).gateOpen);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, -1);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).noteHeld);
    EXPECT_EQ (kelv::EngineProbe::control (engine).heldNote, 45);
    EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, 45.0f);
    EXPECT_EQ (engine.display().trackedHz.load(), tracked);

    hop (47.0f, 0.5f, false, 0.5f);
    EXPECT_EQ (engine.display().pitchValid.load(), 0);
    EXPECT_FLOAT_EQ (engine.display().pitchClarity.load(), 0.5f);

    // Back on the held note, the gate reopens at the first voiced hop.
    hop (45.1f);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).gateOpen);
}

TEST_F (HopStep, AfterARestANewNoteWaitsWithTheGateShutUntilConfirmed)
{
    // From each state: what one more voiced hop decides. The layers keep sounding at the old
    // note through a legato change, but never come back on it after a rest.
    struct Case
    {
        const char* what;
        bool restFirst;
        float note;
        bool open;
        float target;
    } const cases[] {
        { "legato: a new note waits at the old target", false, 47.0f, true, 45.0f },
        { "after a rest: a new note waits in silence", true, 47.0f, false, 45.0f },
        { "after a rest: the held note reopens at once", true, 45.2f, true, 45.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.resetState();
        holdNote (45.0f);
        if (c.restFirst)
            hop (45.0f, 0.0f);

        hop (c.note);
        EXPECT_EQ (kelv::EngineProbe::control (engine).gateOpen, c.open);
        EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, c.target);
    }

    // The new note after a rest opens the gate once confirmed, on itself.
    engine.resetState();
    holdNote (45.0f);
    hop (45.0f, 0.0f);
    hop (47.0f);
    hop (47.0f);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).gateOpen);
    EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, 47.0f);
}

TEST_F (HopStep, HeldNoteSurvivesBendsWithinEightTenthsOfASemitone)
{
    holdNote (40.0f);
    hop (40.7f);
    EXPECT_FLOAT_EQ (kelv::EngineProbe::control (engine).targetNote, 40.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, -1);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).gateOpen);

    params.lock = 0.5f;
    hop (39.3f);
    EXPECT_FLOAT_EQ (kelv::EngineProbe::control (engine).targetNote, 39.65f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).heldNote, 40);

    // Beyond the hold range the bend is a new candidate, and the old note sounds on.
    hop (40.85f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 41);
    EXPECT_EQ (kelv::EngineProbe::control (engine).heldNote, 40);
    EXPECT_FLOAT_EQ (kelv::EngineProbe::control (engine).targetNote, 39.65f);
    EXPECT_TRUE (kelv::EngineProbe::control (engine).gateOpen);
}

TEST_F (HopStep, NewNoteNeedsTwoHopsAndAHeldNoteHopInBetweenKeepsTheCandidate)
{
    holdNote (40.0f);
    hop (43.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 43);
    EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, 40.0f);

    hop (40.2f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 43);

    hop (43.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).heldNote, 43);
    EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, 43.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, -1);
}

TEST_F (HopStep, LockBlendsBetweenThePlayedAndTheSnappedNote)
{
    params.lock = 0.0f;
    hop (40.3f);
    hop (40.3f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).heldNote, 40); // confirmed by the snapped note
    EXPECT_EQ (kelv::EngineProbe::control (engine).targetNote, 40.3f);

    params.lock = 0.5f;
    engine.resetState();
    hop (40.3f);
    hop (40.3f);
    EXPECT_FLOAT_EQ (kelv::EngineProbe::control (engine).targetNote, 40.15f);
}

TEST_F (HopStep, AutoBeforeAnyKeyAllowsEveryPitchClass)
{
    // Zero clarity adds no weight, so the key tracker stays without a key.
    struct Case
    {
        float note;
        int snapped;
    };
    for (const auto c : { Case { 40.5f, 40 }, Case { 40.2f, 40 }, Case { 40.6f, 41 }, Case { 37.45f, 37 } })
    {
        engine.reset();
        ASSERT_EQ (noteOf (hzFor (c.note)), c.note);
        hop (c.note, 0.1f, true, 0.0f);
        EXPECT_EQ (kelv::EngineProbe::keys (engine).key, -1);
        EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, c.snapped) << c.note;
        EXPECT_EQ (engine.display().keyIndex.load(), -1);
    }
}

TEST_F (HopStep, AutoKeepsInTuneNotesAndSnapsSlidesIntoTheKey)
{
    const std::vector<std::pair<int, float>> cMajor { { 0, 10.0f }, { 2, 6.0f }, { 4, 8.0f }, { 5, 6.0f },
                                                      { 7, 9.0f },  { 9, 6.0f }, { 11, 5.0f } };
    learnt (0, 0, cMajor);

    hop (66.1f); // an F# played in tune stays, though it is outside C major
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 66);
    hop (65.6f); // a slide between F and F# goes to the key
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 65);
    EXPECT_EQ (engine.display().keyIndex.load(), 0);
    EXPECT_EQ (engine.display().scaleIndex.load(), 0);

    // Once F# is played often enough it joins the allowed notes.
    kelv::EngineProbe::keys (engine).histogram[6] = 4.0f;
    hop (65.6f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 66);
    EXPECT_EQ (kelv::EngineProbe::keys (engine).key, 0);
}

TEST_F (HopStep, HandSetKeySnapsEveryNote)
{
    params.key = 1; // C
    params.scale = 0; // major
    hop (66.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 65); // F and G equally near: the lower wins
    hop (61.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 60);
    hop (61.2f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 62);
    EXPECT_EQ (engine.display().keyIndex.load(), 0);
    EXPECT_EQ (engine.display().scaleIndex.load(), 0);
    EXPECT_EQ (engine.display().keyConfidence.load(), 1.0f);

    params.key = 10; // A minor holds the same notes
    params.scale = 1;
    hop (66.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 65);
    EXPECT_EQ (engine.display().keyIndex.load(), 9);
    EXPECT_EQ (engine.display().scaleIndex.load(), 1);

    params.scale = 2; // chromatic: nothing moves
    hop (66.0f);
    EXPECT_EQ (kelv::EngineProbe::control (engine).candidateNote, 66);
}

TEST_F (HopStep, RelearnRequestResetsTheKeyTrackerOnceBeforeTheNoteIsAdded)
{
    for (int i = 0; i < 20; ++i)
        hop (45.0f); // A
    ASSERT_GE (kelv::EngineProbe::keys (engine).key, 0);
    ASSERT_GT (kelv::EngineProbe::keys (engine).histogram[9], 0.0f);

    engine.requestRelearn();
    hop (40.0f); // E
    EXPECT_FALSE (engine.relearnPending());
    EXPECT_EQ (kelv::EngineProbe::keys (engine).histogram[9], 0.0f);
    EXPECT_GT (kelv::EngineProbe::keys (engine).histogram[4], 0.0f);
    EXPECT_EQ (engine.display().chroma[4].load(), 1.0f);
    EXPECT_EQ (engine.display().chroma[9].load(), 0.0f);

    hop (45.0f);
    EXPECT_GT (kelv::EngineProbe::keys (engine).histogram[4], 0.0f); // not reset again
    EXPECT_GT (kelv::EngineProbe::keys (engine).histogram[9], 0.0f);

    // A relearn at an unvoiced hop leaves AUTO without a key.
    engine.requestRelearn();
    hop (45.0f, 0.0f);
    EXPECT_EQ (engine.display().keyIndex.load(), -1);
    EXPECT_EQ (engine.display().keyConfidence.load(), 0.0f);
    for (const auto& c : engine.display().chroma)
        EXPECT_EQ (c.load(), 0.0f);
}

TEST_F (HopStep, ChromaOfAnEmptyHistogramIsZero)
{
    hop (45.0f, 0.0f);
    for (const auto& c : engine.display().chroma)
        EXPECT_EQ (c.load(), 0.0f);
    EXPECT_EQ (engine.display().keyIndex.load(), -1);
}

//==============================================================================
TEST (HopFollowers, GateAndGlideMoveWithTheirTimeConstants)
{
    Engine e;
    e.prepare (48000.0, 512);
    std::vector<float> silence (256), outL (256), outR (256);
    const auto run = [&] (int n) { e.process (silence.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), n, Params {}); };

    kelv::EngineProbe::control (e).gateOpen = true;
    kelv::EngineProbe::control (e).targetNote = 45.0f;
    run (192); // 4 ms, no hop yet
    EXPECT_NEAR (kelv::EngineProbe::control (e).gate, 1.0 - std::exp (-1.0), 0.005);
    EXPECT_NEAR (kelv::EngineProbe::control (e).currentNote, 33.0 + 12.0 * (1.0 - std::exp (-4.0 / 6.0)), 0.02);
    EXPECT_EQ (e.display().gateLevel.load(), kelv::EngineProbe::control (e).gate);

    run (96); // 6 ms in all
    EXPECT_NEAR (kelv::EngineProbe::control (e).currentNote, 33.0 + 12.0 * (1.0 - std::exp (-1.0)), 0.02);

    kelv::EngineProbe::control (e).gate = 1.0f;
    kelv::EngineProbe::control (e).gateOpen = false;
    for (int i = 0; i < 8; ++i)
        run (210); // 35 ms
    EXPECT_NEAR (kelv::EngineProbe::control (e).gate, std::exp (-1.0), 0.005);
}

} // namespace
