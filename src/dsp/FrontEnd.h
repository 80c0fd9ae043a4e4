#pragma once

#include "Biquad.h"
#include "Chunk.h"
#include "Kernels.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>

namespace kelv
{

/** The front end: the input repaired, summed to mono, and split. The crossover low-pass gives
    the low band, which the saturation drives and whose envelope (the body) sets the level of
    the tonal layers; the anti-alias low-pass gives the pitch tracker its input.

    The crossover and the anti-alias low-pass run side by side, two sections of each in cascade
    (see Run). */
class FrontEnd final
{
public:
    /** The anti-alias sections and the envelope's coefficients for the rate. */
    void prepare (double sampleRate) noexcept;

    /** The crossover at a new frequency; the state stays, so the filter glides instead of restarting. */
    void setCrossover (double sampleRate, double frequencyHz) noexcept;

    /** Clears the filters and the envelope. */
    void reset() noexcept;

    /** Whether digital silence would leave the front end as it stands: the filters at zero and
        the envelope at zero or at the tiny value where its decay stops (with denormals flushed,
        a step too small to be held is lost). */
    bool silent() const noexcept;

    /** The state as a sample of digital silence leaves a silent front end: zeros as +0. */
    void settleSilent() noexcept;

    /** A sample as the engine takes it: 0 if not finite, else clamped to +-10000. */
    static float repair (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -tuning::sampleLimit, tuning::sampleLimit) : 0.0f;
    }

    /** The repaired main input (which the dry path carries, into dryL and dryR) and its mono
        sum (mono), and the repaired sidechain's mono sum (side), for n samples of the block from
        start. A mono input fills both dry channels; without a sidechain, side is left alone. */
    static void readInputs (const BlockInputs& in, int start, int n, ChunkSignals& s) noexcept
    {
        if (in.right != nullptr)
        {
            for (int j = 0; j < n; ++j)
            {
                const float L = repair (in.left[start + j]);
                const float R = repair (in.right[start + j]);
                s.dryL[j] = L;
                s.dryR[j] = R;
                s.mono[j] = (L + R) * 0.5f;
            }
        }
        else
        {
            for (int j = 0; j < n; ++j)
            {
                const float L = repair (in.left[start + j]);
                s.dryL[j] = L;
                s.dryR[j] = L;
                s.mono[j] = L;
            }
        }

        if (in.sideLeft != nullptr)
            readSidechain (in.sideLeft, in.sideRight, start, n, s.side);
    }

    /** The repaired sidechain's mono sum, for n samples from start (scR may be null: mono). */
    static void readSidechain (const float* scL, const float* scR, int start, int n, float* side) noexcept
    {
        if (scR != nullptr)
            for (int j = 0; j < n; ++j)
                side[j] = (repair (scL[start + j]) + repair (scR[start + j])) * 0.5f;
        else
            for (int j = 0; j < n; ++j)
                side[j] = repair (scL[start + j]);
    }

    /** The front end's filters and envelope in registers, for chunks of a block: the crossover in
        lane 0 and the anti-alias low-pass in lane 1, two staggered sections (the second a
        sample behind the first), then the envelope of the low band. Made by startRun, stepped
        through a chunk with start, step (j) and finish (n), and stored back by endRun. */
    struct Run
    {
        kernels::StaggeredCascade<kernels::Double2> sections;
        float env, attack, release;
        const float* mono;
        float *low, *aliasFree, *body;

        [[gnu::always_inline]] kernels::Double2 input (int j) const noexcept
        {
            const auto m = static_cast<double> (mono[j]);
            return kernels::Double2 { m, m };
        }

        /** Sample j out of the sections: the low band with its envelope, and the alias-free signal. */
        [[gnu::always_inline]] void take (int j, const kernels::Double2& y) noexcept
        {
            const auto lowSample = static_cast<float> (y[0]);
            low[j] = lowSample;
            aliasFree[j] = static_cast<float> (y[1]);

            envelopeStep (env, std::abs (lowSample), attack, release);
            body[j] = env;
        }

        template <bool fused = false>
        [[gnu::always_inline]] void start() noexcept { sections.template start<fused> (input (0)); }

        template <bool fused = false>
        [[gnu::always_inline]] void step (int j) noexcept
        {
            kernels::Double2 y;
            sections.template step<fused> (input (j), y);
            take (j - 1, y);
        }

        template <bool fused = false>
        [[gnu::always_inline]] void finish (int n) noexcept
        {
            kernels::Double2 y;
            sections.template finish<fused> (y);
            take (n - 1, y);
        }
    };

    /** A run reading the chunk's mono and writing its low, aliasFree and body. */
    Run startRun (ChunkSignals& s) const noexcept;

    void endRun (const Run& run) noexcept;

    /** At the end of a block: filter states that have decayed below tuning::tinyFilterState become zero. */
    void snapTinyStates() noexcept;

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

    /** The envelope of the low band after the last sample. */
    float body() const noexcept { return bodyEnv.value; }

private:
    Biquad xoverLp1, xoverLp2;     ///< the crossover low-pass, two identical sections
    Biquad antiAlias1, antiAlias2; ///< the pitch tracker's anti-alias low-pass (PitchTracker::designAntiAlias)
    EnvFollower bodyEnv;           ///< the envelope of the low band, 1.5 ms attack, 90 ms release

    friend struct EngineProbe; // lets the tests see the filters and the envelope
};

inline FrontEnd::Run FrontEnd::startRun (ChunkSignals& s) const noexcept
{
    const kernels::StaggeredCascade<kernels::Double2> sections { kernels::sectionPair (xoverLp1, antiAlias1),
                                                                 kernels::sectionPair (xoverLp2, antiAlias2) };
    return { sections, bodyEnv.value, bodyEnv.attack, bodyEnv.release, s.mono, s.low, s.aliasFree, s.body };
}

inline void FrontEnd::endRun (const Run& run) noexcept
{
    kernels::storeState (run.sections.first, xoverLp1, antiAlias1);
    kernels::storeState (run.sections.second, xoverLp2, antiAlias2);
    bodyEnv.value = run.env;
}

inline void FrontEnd::snapTinyStates() noexcept
{
    for (auto* section : { &xoverLp1, &xoverLp2, &antiAlias1, &antiAlias2 })
        section->snapToZero (tuning::tinyFilterState);
}

inline double FrontEnd::nonFiniteMarks() const noexcept
{
    double sum = static_cast<double> (bodyEnv.value) - static_cast<double> (bodyEnv.value);
    for (const auto* section : { &xoverLp1, &xoverLp2 })
        sum += (section->z1 - section->z1) + (section->z2 - section->z2);
    return sum;
}

} // namespace kelv
