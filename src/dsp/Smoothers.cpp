// The parameter smoothers and the focus glide.
#include "Smoothers.h"
#include "Tuning.h"

#include <cmath>

namespace kelv
{

namespace
{
    float onePoleCoef (double seconds, double fs) noexcept
    {
        // The share of the remaining distance covered per sample: 0.01 s at 48 kHz gives 1 -
        // e^(-1/480), about 0.0021.
        return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * fs)));
    }
} // namespace

void Smoothers::prepare (double fs) noexcept
{
    sampleRate = fs;
    smoothCoef = onePoleCoef (tuning::smoothSeconds, fs);
    fastCoef = onePoleCoef (tuning::fastSmoothSeconds, fs);
    std::fill (std::begin (coefs), std::end (coefs), smoothCoef);
    coefs[Phone] = fastCoef;
    // focusApproach depends on the rate as well as on the block length, so a length no block has
    // makes the next glide compute it anew.
    focusBlockLength = -1;
    reset();
}

void Smoothers::reset() noexcept
{
    snapToTargets = true;
    // Rest has to be found again by stepping: after the snap, the first step changes nothing and
    // process settles at once.
    restedAtEnd = false;
}

void Smoothers::startBlock (const Params& P, int numSamples) noexcept
{
    using namespace tuning;
    targets[Sub] = P.sub * subLevel;
    targets[Harm] = P.harm * harmonicLevel;
    targets[DriveMix] = driveMixScale * std::sqrt (P.drive);
    targets[DriveGain] = driveGainBase + driveGainRange * P.drive;
    targets[ColorBias] = colorBiasScale * P.color;
    targets[Mix] = P.mix;
    targets[OutputGain] = P.outputGain;
    targets[Duck] = P.duck;
    targets[Phone] = P.phone ? 1.0f : 0.0f;
    blockLength = numSamples;

    if (snapToTargets)
    {
        // Both stages start at the target, since a first stage left behind would pull the second
        // away again. With focusHz set too, the glide below is skipped.
        std::copy (std::begin (targets), std::end (targets), smoothA);
        std::copy (std::begin (targets), std::end (targets), smoothed);
        focusHz = P.focus;
        snapToTargets = false;
    }

    // The focus approaches its target geometrically, 30 ms time constant, once per block. At its
    // target the approach would multiply by 1^x = 1.
    if (! same (P.focus, focusHz))
    {
        if (focusBlockLength != numSamples)
        {
            focusBlockLength = numSamples;
            focusApproach = 1.0f - std::exp (-static_cast<float> (numSamples) / (focusSeconds * static_cast<float> (sampleRate)));
        }
        // 480 samples at 48 kHz give an approach of 1 - e^(-1/3), about 0.28, so a focus of 400 Hz
        // heading for 800 Hz reaches about 487 Hz.
        focusHz = focusHz * std::pow (P.focus / focusHz, focusApproach);
    }

    // Smoothers that came to rest stay at rest while their targets stay.
    atRest = restedAtEnd && std::equal (std::begin (targets), std::end (targets), restingTargets, same);
}

// Belongs after the block's last chunk, as process may still change atRest. The targets are stored
// even while the smoothers move; startBlock compares them only if restedAtEnd is true.
void Smoothers::endBlock() noexcept
{
    restedAtEnd = atRest;
    std::copy (std::begin (targets), std::end (targets), restingTargets);
}

void Smoothers::fillResting() noexcept
{
    // Filled for the longest chunk of the block, and kept while the values stay.
    const int longest = std::min (blockLength, chunkLength);
    // A fill longer than needed still serves, so shorter blocks with the same values cost no
    // refill.
    if (restingLength >= longest && std::equal (std::begin (smoothed), std::end (smoothed), restingFill, same))
        return;

    for (int slot = 0; slot < numSlots; ++slot)
        std::fill (restingValues[slot], restingValues[slot] + longest, smoothed[slot]);
    std::copy (std::begin (smoothed), std::end (smoothed), restingFill);
    restingLength = longest;
}

} // namespace kelv
