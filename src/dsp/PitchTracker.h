#pragma once

#include "Biquad.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelv
{

/** Bass pitch tracker: McLeod Pitch Method on a signal decimated to about 6 kHz.

    push() is fed one host-rate sample at a time. Every 30 ms of audio one
    analysis runs and push() returns true; the caller then reads frequency,
    clarity, valid and hopSeconds. A caller that runs the anti-alias low-pass
    itself (beside filters of its own) feeds the filtered samples a chunk at a
    time instead (feedFiltered). All memory is taken in prepare().
    Reports fundamentals from about 24 Hz to 420 Hz.
*/
class PitchTracker final
{
public:
    PitchTracker() = default;
    PitchTracker (PitchTracker&&) noexcept = default;
    PitchTracker& operator= (PitchTracker&&) noexcept = default;
    PitchTracker (const PitchTracker&) = delete;
    PitchTracker& operator= (const PitchTracker&) = delete;

    /** The rates the tracker is sized for. Far beyond them its buffer sizes would overflow. */
    static constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

    /** Derives all sizes for the rate, allocates the buffers and resets. May allocate. A rate
        outside lowestSampleRate to highestSampleRate (or not finite) is taken as 44100. */
    void prepare (double sampleRate);

    /** Returns to the freshly prepared state without reallocating. */
    void reset() noexcept;

    /** One host-rate sample in; true when this sample completed a hop and an analysis ran. */
    bool push (float x) noexcept;

    /** Designs the two sections of the anti-alias low-pass that push runs before decimating
        (a fourth-order Butterworth low-pass at 500 Hz), for a caller that runs them itself. */
    static void designAntiAlias (double sampleRate, Biquad& first, Biquad& second) noexcept;

    /** count host-rate samples that have already been through the anti-alias low-pass (the
        sections designAntiAlias designs, run by the caller from a reset state of its own).
        Returns the index of the sample that completed a hop, after which the analysis has run,
        or -1. count may not exceed hopLength(), so at most one hop completes per call. */
    int feedFiltered (const float* filtered, int count) noexcept
    {
        assert (count <= hopLength());
        int hopAt = -1;
        for (int i = 0; i < count; ++i)
            if (keep (filtered[i]))
                hopAt = i;

        sinceHop = hopAt >= 0 ? count - 1 - hopAt : sinceHop + count;
        return hopAt;
    }

    /** count samples of digital silence, already through the anti-alias low-pass from a silent
        state, while the tracker waits for sound (waitingForSound): feedFiltered would pass over
        every one of them, and so does this, counting them for the hop timing only. */
    void passOverSilence (int count) noexcept
    {
        assert (waitingForSound);
        sinceHop += count;
    }

    //==============================================================================
    /** Host-rate samples from one analysis to the next while sound comes in (digital silence
        after a silent analysis is passed over without counting). */
    int hopLength() const noexcept { return hop * decimation; }

    /** Host-rate samples taken in since the one that completed the last analysis (all of them,
        silence included), or since the last reset if none has completed since. */
    std::int64_t samplesSinceHop() const noexcept { return sinceHop; }

    /** Analyses run since prepare. */
    std::uint64_t analysesRun() const noexcept { return analyses; }

    //==============================================================================
    double sampleRate = 0.0;
    double decimatedRate = 0.0;
    double hopSeconds = 0.0;
    int decimation = 1;
    int decimationCount = 0;
    Biquad antiAlias1, antiAlias2;
    std::vector<float> ring;
    int ringMask = 0;
    int writePos = 0;
    int hop = 0;
    int hopCount = 0;
    int minLag = 0;
    int maxLag = 0;
    int window = 0;
    /** Zeros after the frame widened for the difference function, so that it can run a whole
        group of lags over the same number of terms. */
    static constexpr int framePadding = 32;
    std::vector<float> frame;
    /** The normalised difference function of the last analysed window, lags 0 to maxLag; the
        lags after the run of a peak that the shorter lags already decided are left at 0. */
    std::vector<float> nsdf;
    float frequency = 0.0f;
    float clarity = 0.0f;
    bool valid = false;
    /** The last analysed window held nothing but exact zeros (or nothing has come in since the
        reset): zeros are passed over, without counting, until sound arrives. */
    bool waitingForSound = true;

private:
    /** The decimator and hop counter of push, for a sample already through both sections. */
    bool keep (float filtered) noexcept
    {
        // Digital silence does not move the hop grid: after a hop whose whole window was silent,
        // the tracker waits for the first sample of sound and counts from there. So the first
        // analysis of a note falls the same distance after its onset however long the silence
        // before it ran, and two renders of the same music after different idle times agree.
        if (waitingForSound)
        {
            if (std::fpclassify (filtered) == FP_ZERO)
                return false;
            waitingForSound = false;
        }

        if (++decimationCount < decimation)
            return false;

        decimationCount = 0;
        ring[static_cast<std::size_t> (writePos)] = filtered;
        writePos = (writePos + 1) & ringMask;

        if (++hopCount < hop)
            return false;

        hopCount = 0;
        ++analyses;
        analyse();
        return true;
    }

    void analyse() noexcept;
    void differenceFunction() noexcept;
    void choosePeak() noexcept;

    /** The key maxima of the nsdf over lags 1 .. known (the top of every positive run after the
        first zero crossing, where its lag lies in range), in order of lag, at most maxCandidates:
        their lags and heights, and the first lag after each one's run. A run still positive at
        known counts only when known is maxLag (then it may end at maxLag + 1). Returns how many,
        or -1 when no zero crossing comes by known. */
    int keyMaxima (int known, int* lags, float* heights, int* runEnds) const noexcept;

    /** Whether the lags up to known already decide the peak that choosePeak will choose, whatever
        the lags after them hold: then the first lag after the chosen peak's run, else -1. */
    int decidedBy (int known) const noexcept;

    // The frame widened to double (every product of the difference function is formed from it,
    // exactly as from the float samples themselves), and the running sums of its squares from
    // either end.
    std::vector<double> wide, headSquares, tailSquares;
    bool fourWide = false; // the processor has AVX2 and FMA: the difference function runs four lanes wide

    std::int64_t sinceHop = 0;
    std::uint64_t analyses = 0;

    friend struct PitchTrackerProbe; // lets the tests run the peak choice and its early decision on a crafted nsdf
    friend struct LanesProbe;        // lets the tests run the difference function at either width
};

} // namespace kelv
