#pragma once

// Friends of the engine and the pitch tracker that reach their vector kernels and lane choice.

#include "dsp/Engine.h"
#include "dsp/Kernels.h"
#include "dsp/PitchTracker.h"

#include <cstdint>

namespace kelv
{
// The engine's vector kernels under the names the tests use, and a way to make an engine take
// its narrower ones.
struct EngineProbe
{
    static void oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines, bool wide)
    {
        kernels::oscillatorSines (phases, count, sines, cosines, halfSines, wide);
    }

    static bool tanhStepsMatchLibrary() { return kernels::tanhStepsMatchLibrary(); }

    static void tanhOf (const float* x, float* out, int count, bool steps, bool wide) { kernels::tanhOf (x, out, count, steps, wide); }

    static bool wideLanesAvailable() { return kernels::wideLanesAvailable(); }

    static void useNarrowLanes (Engine& e) { e.wideLanes = false; }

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
