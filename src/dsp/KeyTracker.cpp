#include "KeyTracker.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kelv
{

namespace
{
    // Krumhansl-Kessler probe-tone profiles, index 0 = tonic.
    constexpr float majorProfile[12] { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
    constexpr float minorProfile[12] { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

    constexpr double decaySeconds = 60.0;
    constexpr double boostSeconds = 2.5;    // notes count more while the tracker is fresh
    constexpr float boostAmount = 1.5f;
    constexpr double holdSeconds = 1.5;     // a new key must win this long before it is taken
    constexpr float minorBias = 0.15f;      // settles relative major/minor pairs towards minor
    constexpr float tonicBonus = 0.1f;
    constexpr float emptyWeight = 1.0e-9f;

    /** The twenty-four candidate keys (major on tonics 0..11, then minor), each profile turned
        to its tonic and less its mean, with the sum of its squares: what estimate correlates
        the histogram with. Worked out here once, in the order estimate would (float, one
        rounding per step). */
    struct Candidates
    {
        float centred[24][12] {};
        float squares[24] {};
    };

    constexpr Candidates candidates = []
    {
        Candidates c;
        for (int candidate = 0; candidate < 24; ++candidate)
        {
            const int tonic = candidate % 12;
            const float* profile = candidate < 12 ? majorProfile : minorProfile;
            float q[12] {};
            float mq = 0.0f;
            for (int k = 0; k < 12; ++k)
            {
                q[k] = profile[k >= tonic ? k - tonic : k - tonic + 12];
                mq += q[k];
            }
            mq /= 12.0f;
            float sq = 0.0f;
            for (int k = 0; k < 12; ++k)
            {
                c.centred[candidate][k] = q[k] - mq;
                sq += c.centred[candidate][k] * c.centred[candidate][k];
            }
            c.squares[candidate] = sq;
        }
        return c;
    }();
} // namespace

void KeyTracker::reset() noexcept
{
    std::fill (std::begin (histogram), std::end (histogram), 0.0f);
    key = -1;
    scale = 0;
    candidateKey = -1;
    candidateScale = 0;
    candidateSeconds = 0.0;
    elapsed = 0.0;
    confidence = 0.0f;
}

void KeyTracker::add (float note, float weight) noexcept
{
    // Keeps the histogram finite and never negative whatever the caller hands in.
    if (! std::isfinite (note) || ! std::isfinite (weight) || weight <= 0.0f)
        return;

    // fmod keeps the sign of its first operand, so note -1 gives -1 and needs the added 12 to land
    // on 11.
    float pitchClass = std::fmod (std::round (note), 12.0f);
    if (pitchClass < 0.0f)
        pitchClass += 12.0f;

    // The boost falls linearly: 2.5 times the weight at 0 s, 1.75 times at 1.25 s, and none from
    // 2.5 s on.
    const auto fresh = static_cast<float> (std::max (0.0, 1.0 - elapsed / boostSeconds));
    const float boost = 1.0f + boostAmount * fresh;
    histogram[static_cast<int> (pitchClass)] += weight * boost;
}

void KeyTracker::tick (double seconds) noexcept
{
    elapsed += seconds;

    const auto decay = static_cast<float> (std::exp (-seconds / decaySeconds));
    for (auto& h : histogram)
        h *= decay;

    int k = -1, s = 0;
    const float margin = estimate (histogram, k, s);

    // An empty histogram drops the confidence but leaves the held key and any candidate as they
    // were.
    if (k < 0)
    {
        confidence = 0.0f;
        return;
    }

    confidence = std::clamp (6.0f * margin, 0.0f, 1.0f);

    // The first estimate is taken at once, without the hold.
    if (key < 0)
    {
        key = k;
        scale = s;
        candidateKey = -1;
        return;
    }

    if (k == key && s == scale)
    {
        candidateKey = -1;
        candidateSeconds = 0.0;
        return;
    }

    if (k == candidateKey && s == candidateScale)
    {
        candidateSeconds += seconds;
        if (candidateSeconds >= holdSeconds)
        {
            key = k;
            scale = s;
            candidateKey = -1;
            candidateSeconds = 0.0;
        }
        return;
    }

    // A new challenger starts at zero, so the tick that finds it does not count: with 0.5 s ticks
    // it takes over on the third tick after this one.
    candidateKey = k;
    candidateScale = s;
    candidateSeconds = 0.0;
}

float KeyTracker::estimate (const float* hist, int& bestKey, int& bestScale) noexcept
{
    bestKey = -1;
    bestScale = 0;

    float sum = 0.0f;
    float top = emptyWeight;
    for (int k = 0; k < 12; ++k)
    {
        sum += hist[k];
        top = std::max (top, hist[k]);
    }

    if (sum <= emptyWeight)
        return 0.0f;

    const float mean = sum / 12.0f;
    float d[12];
    float sx = 0.0f;
    for (int k = 0; k < 12; ++k)
    {
        d[k] = hist[k] - mean;
        sx += d[k] * d[k];
    }

    // The correlation with every candidate, all of them side by side, each summed over the
    // pitch classes in turn.
    float cross[24] {};
    for (int k = 0; k < 12; ++k)
        for (int candidate = 0; candidate < 24; ++candidate)
            cross[candidate] += candidates.centred[candidate][k] * d[k];

    float best = -2.0f, second = -2.0f;
    for (int candidate = 0; candidate < 24; ++candidate)
    {
        const int tonic = candidate % 12;
        const int mode = candidate / 12;
        const float norm = std::sqrt (candidates.squares[candidate] * sx);
        const float r = norm > 1.0e-9f ? cross[candidate] / norm : 0.0f;
        const float score = r + (mode == 0 ? 0.0f : minorBias) + tonicBonus * hist[tonic] / top;

        if (score > best)
        {
            second = best;
            best = score;
            bestKey = tonic;
            bestScale = mode;
        }
        else if (score > second)
        {
            second = score;
        }
    }

    return best - second;
}

int KeyTracker::playedMask (float threshold) const noexcept
{
    float m = 0.0f;
    for (auto h : histogram)
        m = std::max (m, h);

    // Without this return an all-zero histogram would pass its own test below, 0 >= 0, and set all
    // twelve bits.
    if (m <= emptyWeight)
        return 0;

    int mask = 0;
    for (int i = 0; i < 12; ++i)
        if (histogram[i] >= threshold * m)
            mask |= 1 << i;

    return mask;
}

} // namespace kelv
