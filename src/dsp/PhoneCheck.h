#pragma once

#include "Biquad.h"
#include "Chunk.h"
#include "Kernels.h"
#include "OutputStage.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelv
{

/** The phone check: the output through a 320 Hz high-pass (two sections in cascade per channel),
    as a phone's speaker would leave it, then the output's soft clip again, cross-faded in by the
    smoothed switch. The high-pass takes away the bass under the clipped output, which leaves its
    peaks standing higher than before (a saw bass just under full scale peaks at about 1.8), so
    the clip keeps what a listener hears on the check within full scale, as the real output is.
    While the check is off the sections rest, and the output of the last 50 ms is remembered:
    switching the check on runs the sections over it first, from zero, which leaves them where
    they would stand had they run all along (what came before has decayed in them by more than
    600 dB, far below the last bit of a double), so switching it on never clicks. */
class PhoneCheck final
{
public:
    /** The sections and the remembered output's length for the rate. Allocates. */
    void prepare (double sampleRate);

    /** Whether the sections stand at zero (or rest, the check off): on digital silence they stay there. */
    bool silent() const noexcept;

    /** Clears the sections and forgets the output they would have run over. */
    void reset() noexcept;

    /** Below this amount (all through a chunk) the check is off: what the high-passed output adds
        there, at most twice the amount, lies far below the smallest normal float's ulp of any
        audible sample. (The fast smoother that fades the check out comes to rest on a tiny value
        above zero, where its steps become too small to hold.) */
    static constexpr float offAmount = 0x1p-100f;

    /** The sections in registers, for the chunks of a block: left in lane 0 and right in lane 1,
        the second section of each a sample behind the first. Made by startRun, stepped through
        a chunk with start, step (j) and finish (n), stored back by endRun. */
    struct Run
    {
        kernels::StaggeredCascade<kernels::Double2> sections;
        const float *left, *right;
        float *highL, *highR;
        bool running; // false while the check is off: the sections rest at zero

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

    /** A run high-passing the chunk's wetL and wetR into its highL and highR. */
    Run startRun (ChunkSignals& s) const noexcept;

    void endRun (const Run& run) noexcept;

    /** Whether the check is heard in a chunk at these amounts (count samples): if so, sections
        that rested are brought to where they would stand now (from the remembered output); if
        not, they rest from here on. fused: the sections' fused steps, as the run takes them. */
    template <bool fused>
    [[gnu::always_inline]] bool heard (Run& run, const float* amount, int count) const noexcept
    {
        float loudest = 0.0f;
        for (int j = 0; j < count; ++j)
            loudest = std::max (loudest, amount[j]);
        const bool on = loudest > offAmount;

        if (on && ! run.running)
            catchUp<fused> (run);
        else if (! on && run.running)
            run.sections = restingSections();
        run.running = on;
        return on;
    }

    /** Remembers count samples of the output before the check (the chunk's wetL and wetR). */
    void remember (const ChunkSignals& s, int count) noexcept
    {
        const int length = static_cast<int> (pastL.size());
        for (int done = 0; done < count;)
        {
            const int n = std::min (count - done, length - pastAt);
            std::copy (s.wetL + done, s.wetL + done + n, pastL.begin() + pastAt);
            std::copy (s.wetR + done, s.wetR + done + n, pastR.begin() + pastAt);
            done += n;
            pastAt = pastAt + n == length ? 0 : pastAt + n;
        }
        pastCount = std::min (pastCount + count, length);
    }

    /** count samples of the output (from out's left and right on) while the check is off: the
        wet channels, as crossFade leaves them at an amount below offAmount (the output stage
        never leaves a -0 there, on which the sign of the fade's zero would tell). */
    static void passWet (const ChunkSignals& s, int count, const BlockOutputs& out) noexcept
    {
        std::copy (s.wetL, s.wetL + count, out.left);
        std::copy (s.wetR, s.wetR + count, out.right);
    }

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
                s.highL[j] = OutputStage::softClip (s.highL[j]);
                s.highR[j] = OutputStage::softClip (s.highR[j]);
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
    bool running = false; ///< the sections run (the check was heard in the last chunk)

    // The output before the check, the last pastCount samples of it (up to its length), in a
    // ring: pastAt is where the next sample goes. Since a reset, so zero before them.
    std::vector<float> pastL, pastR;
    int pastAt = 0, pastCount = 0;

    /** The sections at zero, with their coefficients. */
    kernels::StaggeredCascade<kernels::Double2> restingSections() const noexcept;

    /** The sections from zero through the remembered output. */
    template <bool fused>
    void catchUp (Run& run) const noexcept
    {
        run.sections = restingSections();
        if (pastCount == 0)
            return;

        // Oldest first, as the samples came; the sections step as over any chunk.
        const int length = static_cast<int> (pastL.size());
        int at = pastAt - pastCount < 0 ? pastAt - pastCount + length : pastAt - pastCount;
        const auto input = [&] {
            const kernels::Double2 x { static_cast<double> (pastL[static_cast<std::size_t> (at)]),
                                       static_cast<double> (pastR[static_cast<std::size_t> (at)]) };
            at = at + 1 == length ? 0 : at + 1;
            return x;
        };
        kernels::Double2 y;
        run.sections.template start<fused> (input());
        for (int k = 1; k < pastCount; ++k)
            run.sections.template step<fused> (input(), y);
        run.sections.template finish<fused> (y);
    }

    friend struct EngineProbe; // lets the tests see the sections
};

inline PhoneCheck::Run PhoneCheck::startRun (ChunkSignals& s) const noexcept
{
    if (! running)
        return { restingSections(), s.wetL, s.wetR, s.highL, s.highR, false }; // heard() brings the sections on when they run

    const kernels::StaggeredCascade<kernels::Double2> sections { kernels::sectionPair (phoneL1, phoneR1),
                                                                 kernels::sectionPair (phoneL2, phoneR2) };
    return { sections, s.wetL, s.wetR, s.highL, s.highR, true };
}

inline void PhoneCheck::endRun (const Run& run) noexcept
{
    kernels::storeState (run.sections.first, phoneL1, phoneR1);
    kernels::storeState (run.sections.second, phoneL2, phoneR2);
    running = run.running;
}

inline void PhoneCheck::snapTinyStates() noexcept
{
    if (! running)
        return; // resting sections stand at zero
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->snapToZero (tuning::tinyFilterState);
}

inline double PhoneCheck::nonFiniteMarks() const noexcept
{
    double sum = 0.0;
    if (! running)
        return sum; // resting sections stand at zero
    for (const auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        sum += (section->z1 - section->z1) + (section->z2 - section->z2);
    return sum;
}

} // namespace kelv
