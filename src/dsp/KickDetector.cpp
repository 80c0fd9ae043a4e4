// The kick detector on the sidechain.
#include "KickDetector.h"

namespace kelv
{

void KickDetector::prepare (double fs) noexcept
{
    using namespace tuning;
    fast.prepare (fs, kickFastEnvelope.attackMs, kickFastEnvelope.releaseMs);
    slow.prepare (fs, kickSlowEnvelope.attackMs, kickSlowEnvelope.releaseMs);
    // A per-sample factor: after kickReleaseSeconds * fs samples the envelope has fallen to 1/e.
    releaseMul = static_cast<float> (std::exp (-1.0 / (kickReleaseSeconds * fs)));
    peakDecay = static_cast<float> (std::exp (-1.0 / (sidechainPeakSeconds * fs)));
    smoothCoef = static_cast<float> (1.0 - std::exp (-1.0 / (kickSmoothSeconds * fs)));
    // Run::step divides by this length; 2 ms at 48 kHz gives 96 samples.
    rampLength = std::max<std::int32_t> (kickRiseMinSamples, static_cast<std::int32_t> (std::lround (kickRiseSeconds * fs)));
    reset();
}

// Keeps the coefficients and rampLength, so prepare need not follow.
void KickDetector::reset() noexcept
{
    fast.value = 0.0f;
    slow.value = 0.0f;
    peak = 0.0f;
    envelope = 0.0f;
    smoothed = 0.0f;
    rampStart = 0.0f;
    // Not 0, which step would take for a running rise and duck without a kick.
    rampPos = -1;
}

} // namespace kelv
