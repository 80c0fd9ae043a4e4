#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelv
{

/** Whether the low band is, right now, one harmonic voice: a single note whose waveform repeats
    from one period to the next. A kick that sweeps down, a stab with a pad under it, a chord
    and noise do not repeat, and neither does the seam where one note gives way to the next.

    The measure is the normalised square difference of the last stretch of the low band against
    the same stretch one period earlier (McLeod's), 2 sum x[n] x[n - p] / sum (x[n]^2 + x[n - p]^2),
    over the last max (p, minimum window) samples: 1 where the waveform repeats exactly, lower as
    it changes, about 0 for noise. The period p is found near a guess (the pitch the bridge's
    phase turns at): the measure climbs from the guess to its nearest peak, within a quarter of
    the guess either way. (Not an octave lower: a fifth repeats there, and a chord is no voice
    to add harmonics to.) A short analysis, and only near the guess: a few hundred multiply-adds
    per check, so that it can run every few milliseconds.

    Works on the low band as the bridge keeps it (about 6 kHz). No allocation, no state but the
    sizes, the last result and the scratch of the analysis. */
class VoiceCheck final
{
public:
    /** The measure from which the low band counts as one voice. */
    static constexpr double oneVoiceHeight = 0.985;
    /** Periods from this pitch (Hz)... */
    static constexpr double lowestHz = 28.0;
    /** ... up to this one: the low band holds no fundamental above twice the highest crossover. */
    static constexpr double highestHz = 800.0;
    /** The window is never shorter than this, so that a short period does not pass a moment of
        low-passed noise for a repeat. */
    static constexpr double minimumWindowSeconds = 0.008;

    /** The sizes for the rate at which the low band is kept. */
    void prepare (double keptRate) noexcept;

    /** Whether the measure may use the AVX2 kernels (the same results, sooner). */
    void useWideLanes (bool w) noexcept { wide = w; }

    /** The period may move by at most this fraction from one check to the next: a note holds
        its pitch, a kick's sweep does not (78 to 44 Hz in 40 ms moves it 7 % in 5 ms). */
    static constexpr double steadyPeriod = 0.01;

    /** Forgets the last check's period: the next check cannot yet say that the pitch holds. */
    void forget() noexcept { lastPeriod = 0.0; }

    /** How many samples of history a check reads at most (before the latest one). */
    int historyNeeded() const noexcept { return 2 * maxLag + 2; }

    /** Checks the low band x[0 .. count) (x[count - 1] the latest sample, count at least
        historyNeeded() or all there is) against a period of about guess samples. Returns whether it is
        one voice: the measure at or above minHeight, at a period within steadyPeriod of the one
        the check before found there. Keeps the height and period found. */
    bool check (const float* x, int count, double guess, double minHeight = oneVoiceHeight) noexcept;

    /** The first check after nothing (forget, then check): whether the measure is at or above
        oneVoiceHeight, with no pitch before to hold it against; the checks after it hold the
        pitch against this one's. */
    bool start (const float* x, int count, double guess) noexcept
    {
        forget();
        check (x, count, guess);
        return lastHeight >= oneVoiceHeight;
    }

    /** The height of the measure at the period found by the last check (0 where none was). */
    double height() const noexcept { return lastHeight; }

    /** The period (in kept samples, between two lags where the peak lies between them) found by
        the last check, 0 where none was. */
    double period() const noexcept { return lastPeriod; }

    /** The stretch (samples) that the measure at period p looks at: max (p, minimum window). */
    int windowFor (double p) const noexcept { return std::max (static_cast<int> (std::lround (p)), minWindow); }

    /** The measure at one period p (samples) over the last max (p, minimum window) samples of
        x[0 .. count), or 0 where x holds too little. */
    double heightAt (const float* x, int count, int p) const noexcept;

    /** The sum of the squares of the stretch that the last check's measure looked at, the last
        windowFor (period()) samples of x[0 .. count) (the x that check looked at), summed from
        the earliest on. */
    double windowEnergy (const float* x, int count) const noexcept;

    /** The period (samples, 0 for none) at which the low band x[0 .. count) repeats best over
        the bass register (clearestLowHz to lowestHz), whatever its pitch, for check to climb
        to: a legato change repeats at the new note's period. Coarse and cheap: on the low band
        summed over groups of samples (about 1.5 kHz), the last longest period against each
        period before it, the highest peak of the measure past its first fall under zero (at
        shorter lags a smooth wave is only like itself a moment earlier). Keeps nothing. */
    double clearestPeriod (const float* x, int count) noexcept;

    /** The shortest period (as a pitch, Hz) that clearestPeriod looks at: a shorter one repeats
        at a multiple of itself within the register. */
    static constexpr double clearestLowHz = 250.0;
    /** The rate (Hz) at about which clearestPeriod sums the low band in groups. */
    static constexpr double clearestRate = 1500.0;

private:
    /** From lag p, up the measure to its nearest peak within lo .. hi; returns its height and
        leaves the lag in p. */
    double climb (const float* x, int count, int& p, int lo, int hi) noexcept;

    /** The measure at lag p, as heightAt gives it, worked out once per check: the lags a check
        looks at lie side by side, so they are measured four neighbours at a time, the way the
        check goes (around its first lag, then on up or down from what it knows). */
    double measureAt (const float* x, int count, int p) noexcept;

    /** Forgets what the last check measured. */
    void forgetMeasures (int around) noexcept
    {
        measuredBase = around - measuredSize / 2;
        knownLow = 0;
        knownHigh = -1;
    }

    int minLag = 8, maxLag = 214, minWindow = 48;
    int coarseEvery = 4, coarseMinLag = 6, coarseMaxLag = 54; // clearestPeriod's grouping and periods
    static constexpr int coarseSize = 192;
    float coarse[coarseSize] {};      // the low band summed in groups, for clearestPeriod...
    double coarseCross[coarseSize] {}; // ... and its products with itself at each lag

    // What the last check measured: at lags measuredBase + i for i in knownLow .. knownHigh, the
    // measure and the energy of its window.
    static constexpr int measuredSize = 192;
    double measured[measuredSize] {}, measuredEnergy[measuredSize] {};
    int measuredBase = 0, knownLow = 0, knownHigh = -1;
    bool wide = false;
    double lastHeight = 0.0;
    double lastPeriod = 0.0;
};

} // namespace kelv
