// The low band as one voice or not: single notes pass, whatever their pitch and however rough the
// guess of their period; what does not repeat from one period to the next fails.
#include "dsp/Biquad.h"
#include "dsp/Kernels.h"
#include "dsp/VoiceCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kept = 6000.0; // the rate the bridge keeps the low band at
constexpr double twoPi = 6.283185307179586;

/** seconds of a signal given as a function of time, through the crossover's low band (a
    fourth-order low-pass at 110 Hz), at the kept rate. */
std::vector<float> lowBand (double seconds, const std::function<double (double)>& at)
{
    kelv::Biquad a, b;
    a.lowpass (kept, 110.0, 0.70710678);
    b.lowpass (kept, 110.0, 0.70710678);
    std::vector<float> x;
    for (int i = 0; i < static_cast<int> (seconds * kept); ++i)
        x.push_back (b.process (a.process (static_cast<float> (at (i / kept)))));
    return x;
}

/** A band-limited sawtooth at hz (harmonics up to 2.9 kHz), amplitude about 1, at time t. */
double saw (double hz, double t)
{
    double y = 0.0;
    for (int k = 1; k * hz < 2900.0; ++k)
        y += std::sin (twoPi * k * hz * t) / k;
    return -0.63661977 * y;
}

struct Case
{
    std::string name;
    std::vector<float> x;
    double guessHz; ///< the pitch the bridge's phase would report
    double voiceHz; ///< the voice's pitch, 0 where the low band is no one voice
};

TEST (VoiceCheck, TellsOneVoiceFromSweepsStacksAndNoise)
{
    std::mt19937 words (3);
    std::vector<Case> cases;
    for (const double hz : { 30.9, 41.2, 55.0, 98.0, 196.0 })
        for (const double off : { 1.0, 0.85, 1.15 }) // the phase's pitch wobbles on a rich waveform
            cases.push_back ({ "saw at " + std::to_string (hz) + " Hz, guessed x " + std::to_string (off),
                               lowBand (0.2, [=] (double t) { return 0.3 * saw (hz, t); }), hz * off, hz });

    // A kick sweeping from 78 to 44 Hz in 40 ms, looked at 25 and 40 ms after it starts.
    for (const double upTo : { 0.025, 0.04 })
    {
        constexpr double sweep = 0.04, ratio = 44.0 / 78.0;
        const auto hzAt = [=] (double t) { return 78.0 * std::pow (ratio, std::min (t, sweep) / sweep); };
        const auto kick = [=] (double t) {
            // The phase: the integral of the pitch, through the sweep and on at 44 Hz after it.
            const double inSweep = std::min (t, sweep);
            const double phase = 78.0 * sweep / std::log (ratio) * (std::pow (ratio, inSweep / sweep) - 1.0) + 44.0 * (t - inSweep);
            return 0.8 * std::sin (twoPi * phase) * std::exp (-t / 0.15);
        };
        auto x = lowBand (0.05 + upTo, [=] (double t) { return t < 0.05 ? 0.0 : kick (t - 0.05); });
        cases.push_back ({ "kick sweep after " + std::to_string (upTo) + " s", x, hzAt (upTo), 0.0 });
    }

    // Stacked notes: a minor third; a stab on A1 with its octave under a pad on D2 and F2.
    const auto third = lowBand (0.2, [] (double t) { return 0.3 * std::sin (twoPi * 55.0 * t) + 0.3 * std::sin (twoPi * 65.4 * t); });
    cases.push_back ({ "a minor third, at its lower note", third, 55.0, 0.0 });
    cases.push_back ({ "a minor third, at its upper note", third, 65.4, 0.0 });
    const auto stab = lowBand (0.2, [] (double t) {
        return 0.3 * saw (55.0, t) + 0.2 * saw (110.0, t) + 0.2 * std::sin (twoPi * 73.4 * t) + 0.2 * std::sin (twoPi * 87.3 * t);
    });
    cases.push_back ({ "a stab with its octave under a pad", stab, 55.0, 0.0 });

    // The slower glide of a kick's tail, 70 to 55 Hz in 100 ms: each period nearly repeats the
    // last (the measure passes), but the pitch does not hold.
    cases.push_back ({ "a kick's tail gliding", lowBand (0.1, [] (double t) {
                           return 0.8 * std::sin (twoPi * (70.0 * t - 75.0 * t * t)) * std::exp (-t / 0.3);
                       }), 56.0, 0.0 });

    // Noise through the low band, at any pitch the phase might report.
    auto noise = lowBand (0.2, [&] (double) { return static_cast<double> (words()) / 4294967296.0 - 0.5; });
    for (const double hz : { 40.0, 70.0, 110.0, 200.0 })
        cases.push_back ({ "noise at " + std::to_string (hz) + " Hz", noise, hz, 0.0 });

    // The seam of two notes: 15 ms into the new one, the window still holds the old; 60 ms in, only the new.
    for (const double into : { 0.015, 0.06 })
        cases.push_back ({ "A1 to D2, " + std::to_string (into) + " s into D2",
                           lowBand (0.2 + into, [] (double t) { return t < 0.2 ? 0.3 * saw (55.0, t) : 0.3 * saw (73.4, t); }),
                           73.4, into > 0.05 ? 73.4 : 0.0 });

    kelv::VoiceCheck check;
    check.prepare (kept);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_GE (static_cast<int> (c.x.size()), check.historyNeeded());
        // Asked twice, 5 ms apart, as the bridge asks: a voice holds its pitch from one to the next.
        check.start (c.x.data(), static_cast<int> (c.x.size()) - 30, kept / c.guessHz);
        const bool voice = check.check (c.x.data(), static_cast<int> (c.x.size()), kept / c.guessHz);
        EXPECT_EQ (voice, c.voiceHz > 0.0) << "height " << check.height() << " at period " << check.period();
        if (c.voiceHz > 0.0)
        {
            EXPECT_NEAR (check.period(), kept / c.voiceHz, 1.0); // the period found, to the nearest kept sample
        }
    }
}

TEST (VoiceCheck, SaysNoWhereItHasTooLittleOrNoGuess)
{
    kelv::VoiceCheck check;
    check.prepare (kept);
    const auto x = lowBand (0.2, [] (double t) { return 0.3 * saw (55.0, t); });
    EXPECT_TRUE (check.start (x.data(), static_cast<int> (x.size()) - 30, kept / 55.0));
    EXPECT_TRUE (check.check (x.data(), static_cast<int> (x.size()), kept / 55.0));
    // Asked after forgetting without starting, it cannot tell that the pitch holds.
    check.forget();
    EXPECT_FALSE (check.check (x.data(), static_cast<int> (x.size()), kept / 55.0));
    EXPECT_GT (check.height(), kelv::VoiceCheck::oneVoiceHeight);
    // Too short a history for the period, a guess outside the bass register, no guess, silence.
    EXPECT_FALSE (check.check (x.data(), 120, kept / 55.0));
    EXPECT_FALSE (check.check (x.data(), static_cast<int> (x.size()), kept / 5.0));
    EXPECT_FALSE (check.check (x.data(), static_cast<int> (x.size()), 0.0));
    EXPECT_FALSE (check.check (x.data(), static_cast<int> (x.size()), std::nan ("")));
    const std::vector<float> silence (x.size(), 0.0f);
    EXPECT_FALSE (check.check (silence.data(), static_cast<int> (silence.size()), kept / 55.0));
    EXPECT_EQ (check.height(), 0.0);
}

TEST (VoiceCheck, FindsHowClearlyTheLowBandRepeatsWhateverItsPitch)
{
    // The coarse search over the whole register, climbed to by the check: a note is found at its
    // period or a whole number of them (each repeats as well), whatever the pitch; noise at no
    // period it repeats clearly at; silence at none at all.
    std::vector<Case> cases; // guessHz unused: the search guesses nothing
    for (const double hz : { 30.9, 41.2, 55.0, 98.0, 196.0 })
        cases.push_back ({ "saw at " + std::to_string (hz) + " Hz", lowBand (0.2, [=] (double t) { return 0.3 * saw (hz, t); }), 0.0, hz });
    std::mt19937 words (5);
    cases.push_back ({ "noise", lowBand (0.2, [&] (double) { return static_cast<double> (words()) / 4294967296.0 - 0.5; }), 0.0, 0.0 });

    kelv::VoiceCheck check;
    check.prepare (kept);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto n = static_cast<int> (c.x.size());
        const double coarse = check.clearestPeriod (c.x.data(), n);
        check.forget();
        check.check (c.x.data(), n, coarse);
        if (c.voiceHz > 0.0)
        {
            const double periods = check.period() / (kept / c.voiceHz);
            EXPECT_GE (check.height(), 0.99);
            EXPECT_NEAR (periods, std::round (periods), 0.02) << "at " << check.period() << " samples";
        }
        else
        {
            EXPECT_LT (check.height(), 0.9);
        }
    }
    const std::vector<float> silence (2000, 0.0f);
    EXPECT_EQ (check.clearestPeriod (silence.data(), static_cast<int> (silence.size())), 0.0);
}

TEST (VoiceCheck, MeasuresFourOrEightLagsAtOnceAsOneByOne)
{
    // The sums at neighbouring lags, side by side in vector lanes, against the plain loop over one
    // lag: the same doubles to the bit, at both widths, whether the windows are all alike, grow
    // with the lag or are shortest in the middle (each lane starts on its own).
    std::mt19937 words (7);
    std::vector<float> x (600);
    for (auto& v : x)
        v = static_cast<float> (static_cast<double> (words()) / 4294967296.0 - 0.5);
    const float* end = x.data() + x.size();

    std::vector<bool> widths { false };
    if (kelv::kernels::wideLanesAvailable())
        widths.push_back (true);
    for (const int lags : { 4, 8 })
        for (const bool wide : widths)
            for (const int shape : { 0, 1, 2 })
            {
                SCOPED_TRACE (std::to_string (lags) + " lags, wide " + std::to_string (wide) + ", windows " + std::to_string (shape));
                const int lag = 141;
                int windows[8];
                for (int i = 0; i < lags; ++i)
                    windows[i] = shape == 0 ? 48 : shape == 1 ? lag + i : 150 - 3 * std::min (i, lags - 1 - i);
                kelv::kernels::RepeatSums sums;
                kelv::kernels::repeatSums (end, lag, lags, windows, sums, wide);
                for (int i = 0; i < lags; ++i)
                {
                    double cross = 0.0, squares = 0.0, energy = 0.0;
                    for (int n = -windows[i]; n < 0; ++n)
                    {
                        const auto a = static_cast<double> (end[n]), b = static_cast<double> (end[n - lag - i]);
                        cross += a * b;
                        squares += a * a + b * b;
                        energy += a * a;
                    }
                    EXPECT_EQ (sums.cross[i], cross) << "lane " << i;
                    EXPECT_EQ (sums.squares[i], squares) << "lane " << i;
                    EXPECT_EQ (sums.energy[i], energy) << "lane " << i;
                }
            }
}

TEST (VoiceCheck, FindsTheSamePeakAtEitherWidthAsLagByLag)
{
    // However far the check climbs from its guess (the measure worked out several lags at a time),
    // it ends where climbing lag by lag with heightAt ends, and the window's energy is the plain
    // sum of its squares.
    const auto x = lowBand (0.2, [] (double t) { return 0.3 * saw (41.2, t) + 0.1 * std::sin (twoPi * 61.0 * t); });
    const auto n = static_cast<int> (x.size());
    kelv::VoiceCheck narrow, wide;
    narrow.prepare (kept);
    wide.prepare (kept);
    wide.useWideLanes (kelv::kernels::wideLanesAvailable());
    for (const double off : { 1.0, 0.8, 0.9, 1.1, 1.24 })
    {
        SCOPED_TRACE ("guessed x " + std::to_string (off));
        const double guess = kept / 41.2 * off;
        narrow.forget();
        wide.forget();
        narrow.check (x.data(), n, guess);
        wide.check (x.data(), n, guess);
        EXPECT_EQ (narrow.height(), wide.height());
        EXPECT_EQ (narrow.period(), wide.period());

        // Lag by lag: up from the guess while the measure rises, else down.
        const int lo = static_cast<int> (std::floor (0.75 * guess)), hi = static_cast<int> (std::ceil (1.25 * guess));
        int p = static_cast<int> (std::lround (guess));
        double here = narrow.heightAt (x.data(), n, p);
        for (const int step : { 1, -1 })
        {
            const int from = p;
            while (p + step >= lo && p + step <= hi && narrow.heightAt (x.data(), n, p + step) > here)
                here = narrow.heightAt (x.data(), n, p += step);
            if (p != from)
                break;
        }
        EXPECT_EQ (narrow.height(), here);
        EXPECT_NEAR (narrow.period(), p, 0.5);

        const int window = narrow.windowFor (narrow.period());
        double energy = 0.0;
        for (int i = n - window; i < n; ++i)
            energy += static_cast<double> (x[static_cast<std::size_t> (i)]) * static_cast<double> (x[static_cast<std::size_t> (i)]);
        EXPECT_EQ (narrow.windowEnergy (x.data(), n), energy);
        EXPECT_EQ (wide.windowEnergy (x.data(), n), energy);
    }
}

} // namespace
