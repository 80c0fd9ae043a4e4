// Whether the low band is one harmonic voice: its last period against the one before.
#include "VoiceCheck.h"
#include "Kernels.h"

#include <algorithm>
#include <cmath>

namespace kelv
{

void VoiceCheck::prepare (double keptRate) noexcept
{
    minLag = std::max (2, static_cast<int> (std::floor (keptRate / highestHz)));
    maxLag = std::max (minLag + 1, static_cast<int> (std::ceil (keptRate / lowestHz)));
    minWindow = std::max (4, static_cast<int> (std::lround (minimumWindowSeconds * keptRate)));
    coarseEvery = std::max (1, static_cast<int> (std::lround (keptRate / clearestRate)));
    const double coarseRate = keptRate / coarseEvery;
    coarseMinLag = std::max (2, static_cast<int> (std::floor (coarseRate / clearestLowHz)));
    coarseMaxLag = std::max (coarseMinLag + 1, static_cast<int> (std::ceil (coarseRate / lowestHz)));
    lastHeight = 0.0;
    lastPeriod = 0.0;
}

double VoiceCheck::heightAt (const float* x, int count, int p) const noexcept
{
    const int window = std::max (p, minWindow);
    if (p < 1 || window + p > count)
        return 0.0;

    double cross = 0.0, squares = 0.0;
    for (int n = count - window; n < count; ++n)
    {
        const auto a = static_cast<double> (x[n]), b = static_cast<double> (x[n - p]);
        cross += a * b;
        squares += a * a + b * b;
    }
    return squares > 0.0 ? 2.0 * cross / squares : 0.0;
}

double VoiceCheck::measureAt (const float* x, int count, int p) noexcept
{
    const int i = p - measuredBase;
    if (i >= knownLow && i <= knownHigh)
        return measured[i];

    // A row of neighbours: around the first lag asked for (more of them above it, where the
    // check looks first), or on from the lags known toward p.
    const int lags = wide ? 8 : 4;
    const bool none = knownLow > knownHigh;
    const int first = none ? i - (lags / 2 - 1) : i > knownHigh ? i : i - (lags - 1);
    const int lag = measuredBase + first, last = lag + lags - 1;
    const bool adjoins = none || i == knownHigh + 1 || i == knownLow - 1;
    if (! adjoins || first < 0 || first + lags > measuredSize || lag < 1 || windowFor (last) + last > count)
        return heightAt (x, count, p); // away from the rest, or at the edge of what x holds

    int windows[8];
    for (int k = 0; k < lags; ++k)
        windows[k] = windowFor (lag + k);
    kernels::RepeatSums sums;
    kernels::repeatSums (x + count, lag, lags, windows, sums, wide);
    for (int k = 0; k < lags; ++k)
    {
        measured[first + k] = sums.squares[k] > 0.0 ? 2.0 * sums.cross[k] / sums.squares[k] : 0.0;
        measuredEnergy[first + k] = sums.energy[k];
    }
    knownLow = none ? first : std::min (knownLow, first);
    knownHigh = none ? first + lags - 1 : std::max (knownHigh, first + lags - 1);
    return measured[i];
}

double VoiceCheck::windowEnergy (const float* x, int count) const noexcept
{
    const int window = std::min (windowFor (lastPeriod), count);
    const int i = window - measuredBase;
    if (window == static_cast<int> (std::lround (lastPeriod)) && i >= knownLow && i <= knownHigh)
        return measuredEnergy[i]; // the window of the lag as long as the period

    double energy = 0.0;
    for (int n = count - window; n < count; ++n)
    {
        const auto a = static_cast<double> (x[n]);
        energy += a * a;
    }
    return energy;
}

double VoiceCheck::climb (const float* x, int count, int& p, int lo, int hi) noexcept
{
    double here = measureAt (x, count, p);
    for (int step : { 1, -1 })
    {
        // Only one way can go up from p (the measure is smooth at these lags); try up first.
        bool moved = false;
        while (p + step >= lo && p + step <= hi)
        {
            const double next = measureAt (x, count, p + step);
            if (! (next > here))
                break;
            here = next;
            p += step;
            moved = true;
        }
        if (moved)
            break;
    }
    return here;
}

double VoiceCheck::clearestPeriod (const float* x, int count) noexcept
{
    // The latest samples, summed in groups, the latest group last.
    const int n = std::min (coarseSize, count / coarseEvery);
    for (int g = 0; g < n; ++g)
    {
        const float* group = x + count - (n - g) * coarseEvery;
        float sum = 0.0f;
        for (int i = 0; i < coarseEvery; ++i)
            sum += group[i];
        coarse[g] = sum;
    }

    // The last longest period (or what fits) against each period before it; the energy of the
    // stretch one lag back slides along with the lag.
    const int window = std::min (coarseMaxLag, n - coarseMaxLag);
    if (window < coarseMinLag)
        return 0.0;
    double latest = 0.0, back = 0.0;
    for (int k = n - window; k < n; ++k)
    {
        const auto a = static_cast<double> (coarse[k]), b = static_cast<double> (coarse[k - coarseMinLag]);
        latest += a * a;
        back += b * b;
    }
    // The products at each lag, several lags at a time, the last few one by one.
    const int lags = wide ? 8 : 4;
    const int windows[8] { window, window, window, window, window, window, window, window };
    int p = coarseMinLag;
    for (; p + lags - 1 <= coarseMaxLag; p += lags)
    {
        kernels::RepeatSums sums;
        kernels::repeatSums (coarse + n, p, lags, windows, sums, wide);
        std::copy (sums.cross, sums.cross + lags, coarseCross + p);
    }
    for (; p <= coarseMaxLag; ++p)
    {
        double cross = 0.0;
        for (int k = n - window; k < n; ++k)
            cross += static_cast<double> (coarse[k]) * static_cast<double> (coarse[k - p]);
        coarseCross[p] = cross;
    }

    double best = 0.0;
    int bestLag = 0;
    bool fell = false;
    for (p = coarseMinLag; p <= coarseMaxLag; ++p)
    {
        if (p > coarseMinLag)
        {
            // One lag further back: the stretch loses its latest sample and gains one before it.
            const auto gone = static_cast<double> (coarse[n - p]), come = static_cast<double> (coarse[n - window - p]);
            back += come * come - gone * gone;
        }
        const double cross = coarseCross[p];
        const double squares = latest + back;
        const double height = squares > 0.0 ? 2.0 * cross / squares : 0.0;
        fell = fell || height < 0.0;
        if (fell && height > best)
        {
            best = height;
            bestLag = p;
        }
    }
    return static_cast<double> (bestLag * coarseEvery);
}

bool VoiceCheck::check (const float* x, int count, double guess, double minHeight) noexcept
{
    const double before = lastPeriod;
    lastHeight = 0.0;
    lastPeriod = 0.0;

    // A guess a little outside the register still searches from its edge.
    if (! (guess >= 0.75 * minLag && guess <= 1.25 * maxLag))
        return false;
    guess = std::clamp (guess, static_cast<double> (minLag), static_cast<double> (maxLag));

    const int lo = std::max (minLag, static_cast<int> (std::floor (0.75 * guess)));
    const int hi = std::min (maxLag, static_cast<int> (std::ceil (1.25 * guess)));
    int p = std::clamp (static_cast<int> (std::lround (guess)), lo, hi);
    forgetMeasures (p);
    const double best = climb (x, count, p, lo, hi);
    if (! (best > 0.0))
        return false;

    // The peak between the lags, through a parabola over the lags either side.
    const double a = measureAt (x, count, p - 1), c = measureAt (x, count, p + 1), curve = a - 2.0 * best + c;
    const double shift = curve < 0.0 ? std::clamp (0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    lastHeight = best;
    lastPeriod = p + shift;
    return best >= minHeight && before > 0.0 && std::abs (lastPeriod - before) <= steadyPeriod * before;
}

} // namespace kelv
