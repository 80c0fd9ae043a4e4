#include "PitchTracker.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kelv
{

namespace
{
    constexpr double targetDecimatedRate = 6000.0;
    constexpr double lowestHz = 24.0;
    constexpr double highestHz = 420.0;
    constexpr double hopTime = 0.03;
    constexpr double antiAliasHz = 500.0;
    constexpr double silenceMeanSquare = 1.0e-8;
    constexpr float peakRatio = 0.86f;   // first peak within this fraction of the tallest wins
    constexpr float clarityGate = 0.78f; // weaker periodicity counts as unvoiced
    constexpr int maxCandidates = 64;

    int roundHalfAway (double x) noexcept { return static_cast<int> (std::lround (x)); }
} // namespace

void PitchTracker::prepare (double newSampleRate)
{
    assert (newSampleRate > 0.0 && std::isfinite (newSampleRate));
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        newSampleRate = 44100.0;

    sampleRate = newSampleRate;
    decimation = std::max (1, roundHalfAway (sampleRate / targetDecimatedRate));
    decimatedRate = sampleRate / decimation;
    minLag = std::max (2, static_cast<int> (std::floor (decimatedRate / highestHz)));
    maxLag = static_cast<int> (std::ceil (decimatedRate / lowestHz));
    window = 2 * maxLag;
    hop = std::max (32, roundHalfAway (hopTime * decimatedRate));
    hopSeconds = hop / decimatedRate;

    int ringSize = 1024;
    while (ringSize < 4 * maxLag)
        ringSize *= 2;

    ring.assign (static_cast<size_t> (ringSize), 0.0f);
    ringMask = ringSize - 1;
    frame.assign (static_cast<size_t> (window), 0.0f);
    nsdf.assign (static_cast<size_t> (maxLag + 1), 0.0f);

    // Two sections with these Qs make a fourth-order Butterworth low-pass at 500 Hz.
    antiAlias1.lowpass (sampleRate, antiAliasHz, 0.54);
    antiAlias2.lowpass (sampleRate, antiAliasHz, 1.31);

    reset();
}

void PitchTracker::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    antiAlias1.reset();
    antiAlias2.reset();
    writePos = 0;
    decimationCount = 0;
    hopCount = 0;
    frequency = 0.0f;
    clarity = 0.0f;
    valid = false;
}

bool PitchTracker::push (float x) noexcept
{
    const float filtered = antiAlias2.process (antiAlias1.process (x));

    if (++decimationCount < decimation)
        return false;

    decimationCount = 0;
    ring[static_cast<size_t> (writePos)] = filtered;
    writePos = (writePos + 1) & ringMask;

    if (++hopCount < hop)
        return false;

    hopCount = 0;
    analyse();
    return true;
}

void PitchTracker::analyse() noexcept
{
    double energy = 0.0;

    for (int k = 0; k < window; ++k)
    {
        const float s = ring[static_cast<size_t> ((writePos - window + k) & ringMask)];
        frame[static_cast<size_t> (k)] = s;
        energy += static_cast<double> (s * s);
    }

    if (energy / window < silenceMeanSquare)
    {
        valid = false;
        clarity = 0.0f;
        return;
    }

    // Normalised square difference function, summed directly in double for every lag:
    // about window x maxLag terms, once per hop.
    const float* f = frame.data();

    for (int tau = 0; tau <= maxLag; ++tau)
    {
        const float* g = f + tau;
        const int n = window - tau;
        double r = 0.0, m = 0.0;

        for (int k = 0; k < n; ++k)
        {
            const double a = f[k];
            const double b = g[k];
            r += a * b;
            m += a * a + b * b;
        }

        nsdf[static_cast<size_t> (tau)] = m > 0.0 ? static_cast<float> (2.0 * r / m) : 0.0f;
    }

    choosePeak();
}

void PitchTracker::choosePeak() noexcept
{
    const auto at = [this] (int lag) { return nsdf[static_cast<size_t> (lag)]; };

    int pos = 1;
    while (pos <= maxLag && at (pos) > 0.0f)
        ++pos;

    if (pos > maxLag)
    {
        valid = false;
        clarity = 0.0f;
        return;
    }

    // Key maxima: the top of every positive run after the first zero crossing.
    int candidateLag[maxCandidates];
    float candidateHeight[maxCandidates];
    int numCandidates = 0;

    while (pos <= maxLag && numCandidates < maxCandidates)
    {
        while (pos <= maxLag && at (pos) <= 0.0f)
            ++pos;

        if (pos > maxLag)
            break;

        int topLag = pos;
        float topHeight = at (pos);

        for (; pos <= maxLag && at (pos) > 0.0f; ++pos)
        {
            if (at (pos) > topHeight)
            {
                topLag = pos;
                topHeight = at (pos);
            }
        }

        if (topLag >= minLag && topLag < maxLag)
        {
            candidateLag[numCandidates] = topLag;
            candidateHeight[numCandidates] = topHeight;
            ++numCandidates;
        }
    }

    if (numCandidates == 0)
    {
        valid = false;
        clarity = 0.0f;
        return;
    }

    float highest = 0.0f;
    for (int i = 0; i < numCandidates; ++i)
        highest = std::max (highest, candidateHeight[i]);

    // The earliest strong peak is the period; later ones are its multiples.
    const float threshold = peakRatio * highest;
    int chosen = 0;
    while (chosen < numCandidates - 1 && candidateHeight[chosen] < threshold)
        ++chosen;

    const int lag = candidateLag[chosen];
    clarity = candidateHeight[chosen];

    if (clarity < clarityGate)
    {
        valid = false;
        return;
    }

    const float a = at (lag - 1);
    const float b = at (lag);
    const float c = at (lag + 1);
    const float d = a - 2.0f * b + c;
    float delta = std::abs (d) > 1.0e-9f ? 0.5f * (a - c) / d : 0.0f;
    delta = std::clamp (delta, -0.5f, 0.5f);

    const float period = static_cast<float> (lag) + delta;
    frequency = static_cast<float> (decimatedRate / static_cast<double> (period));
    valid = true;
}

} // namespace kelv
