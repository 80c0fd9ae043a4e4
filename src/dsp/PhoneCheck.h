#pragma once

#include "Biquad.h"
#include "Chunk.h"
#include "Kernels.h"
#include "OutputStage.h"
#include "Tuning.h"

#include <cmath>

namespace kelv
{

/** The phone check: the output through a 320 Hz high-pass (two sections in cascade per channel),
    as a phone's speaker would leave it, then the output's soft clip again, cross-faded in by the
    smoothed switch. The high-pass takes away the bass under the clipped output, which leaves its
    peaks standing higher than before (a saw bass just under full scale peaks at about 1.8), so
    the clip keeps what a listener hears on the check within full scale, as the real output is.
    The sections run on every sample, also while the check is off, so that switching it on never
    clicks. */
class PhoneCheck final
{
public:
    /** The sections for the rate; tanhSteps: the soft clip's tanh through kernels::tanhOf's steps. */
    void prepare (double sampleRate, bool tanhSteps) noexcept;

    /** Whether the sections stand at zero: on digital silence they stay there. */
    bool silent() const noexcept;

    /** Clears the sections. */
    void reset() noexcept;

    /** The sections in registers, for the chunks of a block: left in lane 0 and right in lane 1,
        the second section of each a sample behind the first. Made by startRun, stepped through
        a chunk with start, step (j) and finish (n), stored back by endRun. */
    struct Run
    {
        kernels::StaggeredCascade<kernels::Double2> sections;
        const float *left, *right;
        float *highL, *highR;

        [[gnu::always_inline]] kernels::Double2 input (int j) const noexcept
        {
            return kernels::Double2 { static_cast<double> (left[j]), static_cast<double> (right[j]) };
        }

        /** Sample j out of the sections, left and right. */
        [[gnu::always_inline]] void take (int j, const kernels::Double2& y) noexcept
        {
            highL[j] = static_cast<float> (y[0]);
            highR[j] = static_cast<float> (y[1]);
        }

        [[gnu::always_inline]] void start() noexcept { sections.start (input (0)); }

        [[gnu::always_inline]] void step (int j) noexcept
        {
            kernels::Double2 y;
            sections.step (input (j), y);
            take (j - 1, y);
        }

        [[gnu::always_inline]] void finish (int n) noexcept
        {
            kernels::Double2 y;
            sections.finish (y);
            take (n - 1, y);
        }
    };

    /** A run high-passing the chunk's wetL and wetR into its highL and highR. */
    Run startRun (ChunkSignals& s) const noexcept;

    void endRun (const Run& run) noexcept;

    /** count samples of the output (from out's left and right on): each wet channel of the
        chunk cross-faded toward its high-passed self, soft-clipped in place, by amount (0..1).
        Where amount is 0 the output is the wet channel, to the bit. */
    void crossFade (ChunkSignals& s, const float* amount, int count, const BlockOutputs& out) const noexcept
    {
        int overKnee = 0;
        for (int j = 0; j < count; ++j)
            overKnee |= static_cast<int> (! (std::abs (s.highL[j]) <= tuning::clipKnee))
                        | static_cast<int> (! (std::abs (s.highR[j]) <= tuning::clipKnee)); // NaN too
        if (overKnee != 0)
        {
            for (int j = 0; j < count; ++j)
            {
                s.highL[j] = OutputStage::softClip (s.highL[j], tanhSteps);
                s.highR[j] = OutputStage::softClip (s.highR[j], tanhSteps);
            }
        }

        for (int j = 0; j < count; ++j)
        {
            out.left[j] = s.wetL[j] + (s.highL[j] - s.wetL[j]) * amount[j];
            out.right[j] = s.wetR[j] + (s.highR[j] - s.wetR[j]) * amount[j];
        }
    }

    /** At the end of a block: filter states that have decayed below tuning::tinyFilterState become zero. */
    void snapTinyStates() noexcept;

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

private:
    Biquad phoneL1, phoneL2; ///< left channel, two identical sections
    Biquad phoneR1, phoneR2; ///< right channel
    bool tanhSteps = false;

    friend struct EngineProbe; // lets the tests see the sections
};

inline PhoneCheck::Run PhoneCheck::startRun (ChunkSignals& s) const noexcept
{
    const kernels::StaggeredCascade<kernels::Double2> sections { kernels::sectionPair (phoneL1, phoneR1),
                                                                 kernels::sectionPair (phoneL2, phoneR2) };
    return { sections, s.wetL, s.wetR, s.highL, s.highR };
}

inline void PhoneCheck::endRun (const Run& run) noexcept
{
    kernels::storeState (run.sections.first, phoneL1, phoneR1);
    kernels::storeState (run.sections.second, phoneL2, phoneR2);
}

} // namespace kelv
