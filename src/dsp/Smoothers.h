#pragma once

#include "Chunk.h"
#include "Compare.h"
#include "Params.h"

#include <algorithm>
#include <iterator>

namespace kelv
{

/** The parameter smoothers: two one-pole stages for each of nine values derived from the block's
    parameter record, and the focus, which glides geometrically once per block.

    Once a step of the smoothers changes none of them, they sit at a fixed point of their
    arithmetic and stay there until the targets move: from then on every chunk, block after
    block, reads the same resting values without stepping them.
*/
class Smoothers final
{
public:
    enum Slot { Sub, Harm, DriveMix, DriveGain, ColorBias, Mix, OutputGain, Duck, Phone, numSlots };

    /** The smoothed values of a chunk: gains[slot][j] for sample j. */
    struct Gains
    {
        const float (*values)[chunkLength];
        bool resting; // every sample holds the resting values

        const float* operator[] (int slot) const noexcept { return values[slot]; }
    };

    /** The smoothing coefficients for the rate. */
    void prepare (double sampleRate) noexcept;

    /** The next block starts every smoother, and the focus, at its target. The values stay until then. */
    void reset() noexcept;

    /** The targets of a block from its sanitised record (every smoother starts there after a
        reset), and the focus's glide toward its own for the block's length. */
    void startBlock (const Params& sanitised, int numSamples) noexcept;

    /** The smoothed values for the next count samples of the block. */
    [[gnu::always_inline]] Gains process (int count) noexcept
    {
        if (! atRest)
        {
            int firstResting = 0; // from this sample of the chunk on, the smoothers rest
            bool rests = false;
            for (; firstResting < count && ! rests; ++firstResting)
            {
                bool moved = false;
                for (int slot = 0; slot < numSlots; ++slot)
                {
                    const float a = smoothA[slot] + (targets[slot] - smoothA[slot]) * coefs[slot];
                    const float b = smoothed[slot] + (a - smoothed[slot]) * coefs[slot];
                    moved = moved || ! equal (a, smoothA[slot]) || ! equal (b, smoothed[slot]);
                    smoothA[slot] = a;
                    smoothed[slot] = b;
                    movingValues[slot][firstResting] = b;
                }
                rests = ! moved;
            }
            atRest = rests;

            // Resting from the first sample on (so at each block's start when nothing moves),
            // the chunk reads the resting values too.
            if (firstResting > 1)
            {
                for (int slot = 0; slot < numSlots; ++slot)
                    std::fill (movingValues[slot] + firstResting, movingValues[slot] + count, smoothed[slot]);
                return { movingValues, false };
            }
        }

        fillResting();
        return { restingValues, true };
    }

    /** Remembers whether the smoothers ended the block at rest, for the next block. */
    void endBlock() noexcept;

    /** Whether the smoothers rest at the targets of the block (from startBlock). */
    bool resting() const noexcept { return atRest; }

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

    /** The focus in use, Hz. */
    float focus() const noexcept { return focusHz; }

private:
    float smoothA[numSlots] {};   ///< first stage
    float smoothed[numSlots] {};  ///< second stage: the smoothed values in use
    float focusHz = 400.0f;       ///< the focus in use, Hz
    bool snapToTargets = true;    ///< the next block starts every smoother at its target

    void fillResting() noexcept;

    float smoothCoef = 0.0f, fastCoef = 0.0f;
    double sampleRate = 44100.0;
    float targets[numSlots] {}, coefs[numSlots] {};
    int blockLength = 0;
    bool atRest = false;

    // From block to block: whether the smoothers ended the last block at rest, and at which targets.
    bool restedAtEnd = false;
    float restingTargets[numSlots] {};

    // 1 - e^(-n / (0.03 fs)), the focus's glide over a block of n samples, for the last n.
    int focusBlockLength = -1;
    float focusApproach = 0.0f;

    // The values of a chunk: moving, sample by sample; or resting, filled with the resting
    // values (restingFill) for the first restingLength samples.
    float movingValues[numSlots][chunkLength];
    float restingValues[numSlots][chunkLength];
    int restingLength = 0;
    float restingFill[numSlots] {};

    friend struct EngineProbe; // lets the tests see the smoothed values and start the next block at the targets
};

inline double Smoothers::nonFiniteMarks() const noexcept
{
    double sum = static_cast<double> (focusHz) - static_cast<double> (focusHz);
    if (atRest)
        return sum; // values at rest are finite: a step from a non-finite one always moves it
    for (int slot = 0; slot < numSlots; ++slot)
    {
        sum += static_cast<double> (smoothA[slot]) - static_cast<double> (smoothA[slot]);
        sum += static_cast<double> (smoothed[slot]) - static_cast<double> (smoothed[slot]);
    }
    return sum;
}

} // namespace kelv
