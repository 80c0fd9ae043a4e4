#pragma once

#include "Chunk.h"
#include "Compare.h"
#include "Kernels.h"
#include "Tuning.h"

#include <algorithm>
#include <iterator>
#include <cassert>
#include <cstdint>

namespace kelv
{

/** The tonal layers: the sub, a sine at the layer fundamental cross-faded toward the octave
    below, and the harmonics 2 to 24 of the fundamental, weighted in a bell around the focus.
    Both follow the body of the low band, open with the gate and dip with the kick duck.

    One oscillator phase drives both: it runs over two periods of the fundamental, so that half
    of it (the octave below) is continuous too. One sine and one cosine per sample give all the
    harmonics through the Chebyshev recurrence. The weights, which need a logarithm and an
    exponential per harmonic, are recomputed every 32 samples; where they change within a
    chunk, a new stretch of it starts, and the recurrence runs once per stretch. */
class TonalLayers final
{
public:
    /** Fills weights[0..24] for harmonics 2..24 of f0 (Hz): a bell over log-frequency around
        focus (Hz) with a standard deviation of 0.8 octave, tilted by 1/sqrt (k), zero above
        maxHz, summing to 1 (or all zero). Entries 0 and 1 are 0. */
    static void harmonicWeights (float f0, float focus, float maxHz, float* weights) noexcept;

    /** The rate, and the highest harmonic it allows. */
    void prepare (double sampleRate) noexcept;

    /** Phase zero, no weights, a refresh at the first sample. */
    void reset() noexcept;

    /** The phase for count samples at the fundamentals f (Hz), into phases; the weights are
        refreshed every 32 samples at that sample's fundamental and the focus in use (focusHz).
        From restartAt, if 0 or more, the layers start clean: phase zero, weights at once. */
    [[gnu::always_inline]] void advance (const float* f, int count, int restartAt, float focusHz, double* phases) noexcept
    {
        if (restartAt < 0 && count > 0 && stepHolds (f, count))
        {
            advanceAtOneStep (f, count, focusHz, phases);
            return;
        }

        double ph = phase;
        std::int32_t countdown = weightsCountdown;
        numStretches = 1;
        std::copy (std::begin (weights), std::end (weights), stretchWeights[0]);

        for (int j = 0; j < count; ++j)
        {
            if (j == restartAt)
            {
                ph = 0.0;
                countdown = 0;
            }

            if (countdown-- <= 0)
            {
                countdown = tuning::weightsPeriod - 1;
                refreshWeights (f[j], focusHz, j);
            }

            if (! same (f[j], stepHz))
            {
                stepHz = f[j];
                phaseStep = twoPi * static_cast<double> (f[j]) / sampleRate;
            }

            ph += phaseStep;
            if (ph >= fourPi)
                ph -= fourPi;
            phases[j] = ph;
        }

        phase = ph;
        weightsCountdown = countdown;
    }

    /** Whether every fundamental of the chunk is the one of the phase step in use. */
    bool stepHolds (const float* f, int count) const noexcept
    {
        bool holds = true;
        for (int j = 0; j < count; ++j)
            holds = holds && same (f[j], stepHz);
        return holds;
    }

    /** advance where stepHolds and no restart comes: the phases as the steps leave them, at once
        (kernels::phaseSteps), and the refreshes of the weights where the countdown reaches them. */
    void advanceAtOneStep (const float* f, int count, float focusHz, double* phases) noexcept
    {
        numStretches = 1;
        std::copy (std::begin (weights), std::end (weights), stretchWeights[0]);

        // The countdown runs down to 0, refreshes there and starts again from weightsPeriod - 1.
        const std::int32_t from = weightsCountdown;
        int last = -1;
        for (int j = std::max (from, 0); j < count; j += tuning::weightsPeriod)
        {
            refreshWeights (f[j], focusHz, j);
            last = j;
        }
        weightsCountdown = last < 0 ? from - count : tuning::weightsPeriod - 1 - (count - 1 - last);

        phase = kernels::phaseSteps (phase, phaseStep, fourPi, phases, count);
    }

    /** Whether a refresh of the weights at fundamental f (Hz) and focusHz would keep them as they are. */
    bool weightsHold (float f, float focusHz) const noexcept { return equal (f, weightsHz) && same (focusHz, weightsFocus); }

    /** advance for count samples at a fixed fundamental f whose weights hold (weightsHold),
        without a restart: the phase and the countdown to the next refresh move, nothing else. */
    void advanceSilently (float f, int count) noexcept
    {
        if (! same (f, stepHz))
        {
            stepHz = f;
            phaseStep = twoPi * static_cast<double> (f) / sampleRate;
        }

        phase = kernels::phaseAfter (phase, phaseStep, fourPi, count);

        // The countdown runs from weightsPeriod - 1 down to 0, and from 0 back to the top: from
        // 1 .. weightsPeriod - 1, n steps later it stands at its value - n, modulo the period.
        constexpr int period = tuning::weightsPeriod;
        int steps = count;
        for (; steps > 0 && (weightsCountdown <= 0 || weightsCountdown >= period); --steps)
            weightsCountdown = weightsCountdown <= 0 ? period - 1 : weightsCountdown - 1;
        if (steps > 0)
            weightsCountdown = ((weightsCountdown - steps) % period + period) % period;
    }

    /** What render reads, count samples of each: the oscillator's phases from advance, the
        envelope they follow (body: the low band's, held to the note's level by the bridge), the
        gate, the duck gain, the octave cross-fade and the smoothed sub level. wide: the AVX2
        kernels. */
    struct Input
    {
        const double* phases;
        const float *body, *gate, *duck, *crossFade, *subLevel;
        int count;
        bool wide;
    };

    /** What render writes: the level of the layers (body x gate x duck), the sub contribution
        (the sub level x level x the sub sine cross-faded toward the octave below) and the
        harmonic sum (to be scaled by the harmonic level and level). */
    struct Output
    {
        float *level, *subPart, *harmonics;
    };

    /** The layers for count samples of the phases from advance. */
    [[gnu::always_inline]] void render (const Input& in, const Output& out) noexcept
    {
        const int count = in.count;
        for (int j = 0; j < count; ++j)
            out.level[j] = in.body[j] * in.gate[j] * in.duck[j];

        // The octave below only where it fades in: elsewhere its sine is not needed.
        bool fading = false;
        for (int j = 0; j < count; ++j)
            fading = fading || in.crossFade[j] > tuning::octaveFadeFloor;

        float sines[chunkLength], twoCos[chunkLength], halfSines[chunkLength];
        kernels::oscillatorSines (in.phases, count, sines, twoCos, fading ? halfSines : nullptr, in.wide);
        for (int j = 0; j < count; ++j)
        {
            const float s = sines[j];
            float x0 = s;
            if (fading)
            {
                const float faded = s + in.crossFade[j] * (halfSines[j] - s);
                x0 = in.crossFade[j] > tuning::octaveFadeFloor ? faded : s;
            }

            twoCos[j] = 2.0f * twoCos[j];
            out.subPart[j] = in.subLevel[j] * (out.level[j] * x0);
        }

        for (int stretch = 0; stretch < numStretches; ++stretch)
        {
            const int start = stretchStart[stretch];
            const int end = stretch + 1 < numStretches ? stretchStart[stretch + 1] : count;
            kernels::harmonicSum (sines + start, twoCos + start, stretchWeights[stretch], out.harmonics + start, end - start, in.wide);
        }
    }

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept { return phase - phase; }

    /** Changes whenever the weights do. */
    std::uint32_t weightsVersion() const noexcept { return version; }

    /** The amplitude of harmonic k (2..24; 0 for 0 and 1) in the weights in force. */
    float weight (int k) const noexcept { return weights[k]; }

private:
    double phase = 0.0;                           ///< of the fundamental, radians, 0 to 4 pi
    float weights[tuning::numHarmonicSlots] {};   ///< weights[k]: the amplitude of harmonic k
    std::int32_t weightsCountdown = 0;            ///< samples until the next refresh of the weights

    static constexpr double twoPi = 6.283185307179586476925286766559;
    static constexpr double fourPi = 2.0 * twoPi;
    static constexpr int maxStretches = 4; // the weights in force, two refreshes within a chunk, one where layers start clean

    /** New weights for f, unless they are those of the last refresh (maxHz is fixed between
        prepares): a new stretch of the chunk from sample j. */
    void refreshWeights (float f, float focusHz, int j) noexcept
    {
        if (equal (f, weightsHz) && same (focusHz, weightsFocus))
            return;

        weightsHz = f;
        weightsFocus = focusHz;
        harmonicWeights (f, focusHz, maxHz, weights);
        ++version;

        if (j > 0)
        {
            assert (numStretches < maxStretches);
            stretchStart[numStretches++] = j;
        }
        std::copy (std::begin (weights), std::end (weights), stretchWeights[numStretches - 1]);
    }

    double sampleRate = 44100.0;
    float maxHz = tuning::maxHz;

    // Kept from refresh to refresh and chunk to chunk, as what they derive from.
    float weightsHz = -1.0f, weightsFocus = -1.0f; // the fundamental and focus of the weights
    float stepHz = -1.0f;                          // the fundamental of phaseStep
    double phaseStep = 0.0;
    std::uint32_t version = 0;

    // The weights of each stretch of the chunk, and where each stretch starts.
    float stretchWeights[maxStretches][tuning::numHarmonicSlots];
    int stretchStart[maxStretches] {};
    int numStretches = 1;

    friend struct EngineProbe; // lets the tests see the oscillator's phase
};

} // namespace kelv
