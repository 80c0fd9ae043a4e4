#pragma once

#include "Biquad.h"
#include "Chunk.h"
#include "Compare.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelv
{

/** The kick detector on the sidechain: a fast and a slow envelope, an onset wherever the fast one
    stands well above the slow one, a 2 ms S-curve rise of the duck envelope to full depth, a
    90 ms fall, and a 0.5 ms smoother. Its output is the smoothed duck envelope, sample by sample;
    the duck gain of the layers is 1 minus it times the duck depth. It also keeps the peak of the
    sidechain that tells whether a sidechain is heard at all. */
class KickDetector final
{
public:
    /** The coefficients and the rise's length for the rate. */
    void prepare (double sampleRate) noexcept;

    /** Back to silence: no kick, no rise, envelopes and peak at zero. */
    void reset() noexcept;

    /** The detector's state in registers, for the chunks of a block: made by startRun, stepped
        sample by sample with step (j), stored back by endRun. Without a sidechain it does nothing. */
    struct Run
    {
        bool ducking;
        const float* side;
        float* level;
        float peakDecay, releaseMul, smoothCoef;
        std::int32_t rampLength;
        float peak, envelope, smoothed, rampStart;
        std::int32_t rampPos;
        EnvFollower fast, slow;

        /** Sample j of the sidechain in, the smoothed duck envelope of sample j out. */
        [[gnu::always_inline]] void step (int j) noexcept
        {
            if (! ducking)
                return;

            const float a = std::abs (side[j]);
            peak = std::max (a, peak * peakDecay);
            fast.process (a);
            slow.process (a);
            const bool kick = fast.value > tuning::kickFloor && fast.value > tuning::kickRatio * slow.value;

            bool advanceRise = rampPos >= 0;
            if (! advanceRise)
            {
                if (! kick)
                    envelope *= releaseMul;
                else if (envelope >= tuning::kickFull)
                    envelope = 1.0f;
                else
                {
                    rampStart = envelope;
                    rampPos = 0;
                    advanceRise = true;
                }
            }

            if (advanceRise)
            {
                // The smootherstep curve from where the envelope stood to 1.
                ++rampPos;
                const float t = std::min (1.0f, static_cast<float> (rampPos) / static_cast<float> (rampLength));
                envelope = rampStart + (1.0f - rampStart) * (t * t * t) * (t * (6.0f * t - 15.0f) + 10.0f);
                if (rampPos >= rampLength)
                    rampPos = -1;
            }

            smoothed += (envelope - smoothed) * smoothCoef;
            level[j] = smoothed;
        }
    };

    /** A run over side (the repaired sidechain, mono), writing the smoothed duck envelope into
        level; with sidechainGiven false, a run that does nothing. */
    Run startRun (bool sidechainGiven, const float* side, float* level) const noexcept
    {
        return { sidechainGiven, side, level, peakDecay, releaseMul, smoothCoef, rampLength,
                 peak, envelope, smoothed, rampStart, rampPos, fast, slow };
    }

    void endRun (const Run& run) noexcept
    {
        if (! run.ducking)
            return;

        peak = run.peak;
        envelope = run.envelope;
        smoothed = run.smoothed;
        rampStart = run.rampStart;
        rampPos = run.rampPos;
        fast.value = run.fast.value;
        slow.value = run.slow.value;
    }

    /** The chunk's duck gain (duck) over count samples: 1 - its smoothed duck envelope
        (kickLevel) x the duck depth, or 1 where there is no sidechain. */
    static void duckGains (bool sidechainGiven, const float* depth, int count, ChunkSignals& s) noexcept
    {
        if (sidechainGiven)
            for (int j = 0; j < count; ++j)
                s.duck[j] = 1.0f - s.kickLevel[j] * depth[j];
        else
            std::fill (s.duck, s.duck + count, 1.0f);
    }

    /** Whether a sidechain is heard: given, and its peak above the level at which it counts. A
        peak below it tells nothing more (it could only ever be replaced by a louder sample
        before it mattered again), so it falls to zero here rather than decaying on for a minute
        and more. */
    bool heard (bool sidechainGiven) noexcept
    {
        const bool isHeard = sidechainGiven && peak > tuning::sidechainHeardLevel;
        if (! isHeard)
            peak = 0.0f;
        return isHeard;
    }

    /** The smoothed duck envelope after the last sample, 0..1. */
    float duckEnvelope() const noexcept { return smoothed; }

    /** Whether digital silence on the sidechain would leave the detector as it stands but for
        the peak, which decays: no rise running, and the envelopes, the duck envelope and its
        smoother at zero or at the tiny values where their decays stop (with denormals flushed,
        a step too small to be held is lost). */
    bool silent() const noexcept
    {
        Run r = startRun (true, nullptr, nullptr);
        silentStep (r);
        return rampPos < 0 && same (r.fast.value, fast.value) && same (r.slow.value, slow.value) && same (r.envelope, envelope)
               && same (r.smoothed, smoothed);
    }

    /** count samples of digital silence on a silent detector (silent()): the peak decays. */
    void passOverSilence (int count) noexcept
    {
        if (equal (peak, 0.0f))
            return;

        float p = peak;
        for (int j = 0; j < count; ++j)
            p = std::max (0.0f, p * peakDecay);
        peak = p;
    }

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

private:
    EnvFollower fast, slow;       ///< the sidechain's envelopes: 0.3 / 40 ms and 20 / 250 ms
    float peak = 0.0f;            ///< peak hold of the sidechain's magnitude, 1 s decay
    float envelope = 0.0f;        ///< the duck envelope, 0..1: rises to 1 at a kick, then decays
    float smoothed = 0.0f;        ///< the duck envelope after the 0.5 ms smoother
    float rampStart = 0.0f;       ///< the envelope where the running rise began
    std::int32_t rampPos = -1;    ///< samples into the running rise, -1 while none runs
    std::int32_t rampLength = 8;  ///< the rise's length, 2 ms (at least 8 samples)

    /** Run::step on a sample of +0, but for the peak and the output. */
    static void silentStep (Run& r) noexcept
    {
        r.fast.process (0.0f);
        r.slow.process (0.0f);
        r.envelope *= r.releaseMul;
        r.smoothed += (r.envelope - r.smoothed) * r.smoothCoef;
    }

    float peakDecay = 0.0f, releaseMul = 0.0f, smoothCoef = 0.0f;

    friend struct EngineProbe; // lets the tests see the envelopes and the rise
};

inline double KickDetector::nonFiniteMarks() const noexcept
{
    double sum = 0.0;
    for (const float v : { envelope, smoothed, fast.value, slow.value })
        sum += static_cast<double> (v) - static_cast<double> (v);
    return sum;
}

} // namespace kelv
