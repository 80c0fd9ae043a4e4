#pragma once

// Friends of the engine, its stages and the pitch tracker: the one way the tests and fuzzers look
// into them (their state, vector kernels and lane choice).

#include "dsp/Engine.h"
#include "dsp/Kernels.h"
#include "dsp/PitchTracker.h"

#include <cstdint>

namespace kelv
{
// Views of a stage's state, as references into the engine: read them, or set them to put the
// engine in a state that the music would take long to reach.
struct FrontEndView
{
    Biquad &xoverLp1, &xoverLp2;
    EnvFollower& bodyEnv;
};

struct KickView
{
    float &peak, &envelope, &smoothed, &rampStart;
    std::int32_t &rampPos, &rampLength;
};

struct ControlView
{
    float &targetNote, &currentNote;
    bool &gateOpen, &noteHeld;
    std::int32_t &heldNote, &candidateNote;
    float& gate;
    bool& octaveDown;
    float& octaveMix;
};

struct SmoothersView
{
    float (&smoothed)[Smoothers::numSlots];
    bool& snapToTargets;
};

// The engine's vector kernels under the names the tests use, and a way to make an engine take
// its narrower ones.
struct EngineProbe
{
    static void oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines, bool wide)
    {
        kernels::oscillatorSines (phases, count, sines, cosines, halfSines, wide);
    }

    static void tanhOf (const float* x, float* out, int count, bool wide) { kernels::tanhOf (x, out, count, wide); }

    static void harmonicSum (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count, bool wide)
    {
        kernels::harmonicSum (sines, twoCos, weights, harmonics, count, wide);
    }

    static bool wideLanesAvailable() { return kernels::wideLanesAvailable(); }

    static void useNarrowLanes (Engine& e) { e.wideLanes = false; }

    // The engine's own state.
    static double sampleRate (const Engine& e) { return e.sampleRate; }
    static bool prepared (const Engine& e) { return e.prepared; }
    static float lastXover (const Engine& e) { return e.lastXover; }
    static DisplayFeed& feed (Engine& e) { return e.feed; }

    // The stages.
    static PitchTracker& tracker (Engine& e) { return e.tracker; }
    static KeyTracker& keys (Engine& e) { return e.keyTracker; }

    static FrontEndView frontEnd (Engine& e) { return { e.frontEnd.xoverLp1, e.frontEnd.xoverLp2, e.frontEnd.bodyEnv }; }

    static KickView kick (Engine& e)
    {
        auto& k = e.kick;
        return { k.peak, k.envelope, k.smoothed, k.rampStart, k.rampPos, k.rampLength };
    }

    static ControlView control (Engine& e)
    {
        auto& c = e.control;
        return { c.targetNote, c.currentNote, c.gateOpen, c.noteHeld, c.heldNote, c.candidateNote, c.gate, c.octaveDown, c.octaveMix };
    }

    /** Control's hop step alone on the engine as it stands, as a block would run it at a hop. */
    static bool hop (Engine& e, float body, const Params& params) { return e.control.hop (body, Engine::sanitise (params), e.hopContext()); }

    static SmoothersView smoothers (Engine& e) { return { e.smoothers.smoothed, e.smoothers.snapToTargets }; }

    static double& oscillatorPhase (Engine& e) { return e.layers.phase; }

    static float bridgeMix (const Engine& e) { return e.bridge.mix; }

    /** The engine with its harmonic layer at full wherever it sounds: without its clarity gain. */
    static void withoutClarity (Engine& e) { e.bridge.clarityOn = false; }

    static const Biquad& saturationHighPass (const Engine& e, int section) { return section == 1 ? e.saturation.shapeHp1 : e.saturation.shapeHp2; }

    /** How many blocks the engine passed over as digital silence into a silent engine. */
    static std::uint64_t silentBlocks (const Engine& e) { return e.silentBlocksPassed; }

    /** The engine without its bridge over note changes: the harmonic layer alone through them. */
    static void withoutBridge (Engine& e) { e.bridgeEnabled = false; }
};

// Makes the pitch tracker take its narrower difference function.
struct LanesProbe
{
    static void useNarrowLanes (PitchTracker& t) { t.fourWide = false; }
};
} // namespace kelv
