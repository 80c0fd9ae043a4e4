#include "dsp/PitchTracker.h"
#include "helpers/AllocCounter.h"
#include "helpers/BassSignals.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelv
{
// Runs the peak choice on an nsdf that the test has written by hand.
struct PitchTrackerProbe
{
    static void choosePeak (PitchTracker& t) { t.choosePeak(); }
    static int decidedBy (const PitchTracker& t, int known) { return t.decidedBy (known); }
};
} // namespace kelv

namespace
{
using kelv::PitchTracker;
using kelvtest::BassShape;

struct Sizes
{
    double rate;
    int decimation;
    double decimatedRate;
    int minLag, maxLag, hop;
    size_t ringSize;
};

void PrintTo (const Sizes& s, std::ostream* os) { *os << s.rate << " Hz"; }

class PitchTrackerSizes : public ::testing::TestWithParam<Sizes>
{
};

TEST_P (PitchTrackerSizes, DerivesEverySizeFromTheRate)
{
    const auto s = GetParam();
    PitchTracker t;
    t.prepare (s.rate);

    EXPECT_EQ (t.decimation, s.decimation);
    EXPECT_DOUBLE_EQ (t.decimatedRate, s.decimatedRate);
    EXPECT_EQ (t.minLag, s.minLag);
    EXPECT_EQ (t.maxLag, s.maxLag);
    EXPECT_EQ (t.window, 2 * s.maxLag);
    EXPECT_EQ (t.hop, s.hop);
    EXPECT_DOUBLE_EQ (t.hopSeconds, s.hop / s.decimatedRate);
    EXPECT_EQ (t.ring.size(), s.ringSize);
    EXPECT_EQ (t.ringMask, static_cast<int> (s.ringSize) - 1);
    EXPECT_EQ (t.frame.size(), static_cast<size_t> (2 * s.maxLag));
    EXPECT_EQ (t.nsdf.size(), static_cast<size_t> (s.maxLag + 1));
}

INSTANTIATE_TEST_SUITE_P (CommonRates, PitchTrackerSizes,
                          ::testing::Values (Sizes { 8000.0, 1, 8000.0, 19, 334, 240, 2048 },
                                             Sizes { 44100.0, 7, 6300.0, 15, 263, 189, 2048 },
                                             Sizes { 48000.0, 8, 6000.0, 14, 250, 180, 1024 },
                                             Sizes { 96000.0, 16, 6000.0, 14, 250, 180, 1024 }),
                          [] (const auto& param) { return std::to_string (static_cast<int> (param.param.rate)) + "Hz"; });

TEST (PitchTracker, OnlyEveryHopTimesDecimationPushReturnsTrueAlsoAfterReset)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PitchTracker t;
        t.prepare (rate);
        const long period = static_cast<long> (t.hop) * t.decimation;

        // Start with a stretch that ends mid-hop, then reset: the count starts again.
        for (long i = 0; i < period + period / 2; ++i)
            t.push (0.1f);
        t.reset();

        std::vector<long> trueAt;
        for (long call = 1; call <= 4 * period; ++call)
            if (t.push (std::sin (0.01f * static_cast<float> (call))))
                trueAt.push_back (call);

        EXPECT_EQ (trueAt, (std::vector<long> { period, 2 * period, 3 * period, 4 * period }));
    }
}

// Feeds a signal and returns the tracker's state after every analysis.
struct Hop
{
    float frequency, clarity;
    bool valid;
};

std::vector<Hop> track (PitchTracker& t, const std::vector<float>& signal)
{
    std::vector<Hop> hops;
    for (const float x : signal)
        if (t.push (x))
            hops.push_back ({ t.frequency, t.clarity, t.valid });
    return hops;
}

// A caller that runs the anti-alias low-pass itself and feeds the filtered samples in chunks gets
// the very analyses, at the very samples, that push gives; and the hop timing says where each
// analysis fell, across a rest that the tracker passes over, in whatever chunks the samples came.
TEST (PitchTracker, FilteredChunksAnalyseAsPushDoesAndTheHopTimingSaysWhere)
{
    constexpr double rate = 44100.0;
    auto signal = kelvtest::makeBassNote (BassShape::saw, 62.0, rate, 0.4);
    signal.resize (signal.size() + kelvtest::samplesFor (0.3, rate), 0.0f); // a rest...
    const auto again = kelvtest::makeBassNote (BassShape::pluck, 98.0, rate, 0.3);
    signal.insert (signal.end(), again.begin(), again.end());

    PitchTracker pushed, fed;
    pushed.prepare (rate);
    fed.prepare (rate);
    kelv::Biquad first, second;
    PitchTracker::designAntiAlias (rate, first, second);

    std::vector<std::size_t> pushedAt, fedAt, timedAt;
    std::vector<Hop> pushedHops, fedHops;
    for (std::size_t i = 0; i < signal.size(); ++i)
        if (pushed.push (signal[i]))
        {
            pushedAt.push_back (i);
            pushedHops.push_back ({ pushed.frequency, pushed.clarity, pushed.valid });
        }

    std::vector<float> filtered;
    for (std::size_t start = 0, chunk = 1; start < signal.size(); start += chunk, chunk = chunk * 7 % 190 + 1)
    {
        const auto count = std::min (chunk, signal.size() - start);
        filtered.resize (count);
        for (std::size_t i = 0; i < count; ++i)
            filtered[i] = second.process (first.process (signal[start + i]));

        const auto analysesBefore = fed.analysesRun();
        const int hopAt = fed.feedFiltered (filtered.data(), static_cast<int> (count));
        if (hopAt < 0)
        {
            EXPECT_EQ (fed.analysesRun(), analysesBefore);
            continue;
        }
        EXPECT_EQ (fed.analysesRun(), analysesBefore + 1);
        fedAt.push_back (start + static_cast<std::size_t> (hopAt));
        timedAt.push_back (start + count - 1 - static_cast<std::size_t> (fed.samplesSinceHop()));
        fedHops.push_back ({ fed.frequency, fed.clarity, fed.valid });
    }

    ASSERT_GT (pushedAt.size(), 20u);
    EXPECT_EQ (fedAt, pushedAt);
    EXPECT_EQ (timedAt, pushedAt);
    ASSERT_EQ (fedHops.size(), pushedHops.size());
    for (std::size_t k = 0; k < fedHops.size(); ++k)
    {
        EXPECT_EQ (fedHops[k].frequency, pushedHops[k].frequency) << k;
        EXPECT_EQ (fedHops[k].clarity, pushedHops[k].clarity) << k;
        EXPECT_EQ (fedHops[k].valid, pushedHops[k].valid) << k;
    }
    EXPECT_EQ (pushed.samplesSinceHop(), static_cast<std::int64_t> (signal.size() - 1 - pushedAt.back()));
    EXPECT_EQ (fed.samplesSinceHop(), pushed.samplesSinceHop());
    EXPECT_EQ (pushed.hopLength(), 7 * 189);
}

TEST (PitchTracker, SineOf55HzAt48kIsValidWithinAFractionOfAHertz)
{
    PitchTracker t;
    t.prepare (48000.0);
    const auto hops = track (t, kelvtest::makeBassNote (BassShape::sine, 55.0, 48000.0, 0.5));

    // The window (500 decimated samples) is full after the third hop.
    ASSERT_GT (hops.size(), 4u);
    for (size_t i = 3; i < hops.size(); ++i)
    {
        EXPECT_TRUE (hops[i].valid);
        EXPECT_NEAR (hops[i].frequency, 55.0f, 0.1f);
        EXPECT_GT (hops[i].clarity, 0.99f);
    }
}

struct Note
{
    double rate, hz;
    BassShape shape;
};

void PrintTo (const Note& n, std::ostream* os)
{
    *os << kelvtest::shapeName (n.shape) << " " << n.hz << " Hz at " << n.rate << " Hz";
}

class PitchTrackerNotes : public ::testing::TestWithParam<Note>
{
};

// The fundamental is found across the bass range, including a pluck whose second
// harmonic is stronger than its fundamental (the classic octave trap).
TEST_P (PitchTrackerNotes, SettledNoteIsTrackedWithinFiveCents)
{
    const auto n = GetParam();
    PitchTracker t;
    t.prepare (n.rate);
    const auto hops = track (t, kelvtest::makeBassNote (n.shape, n.hz, n.rate, 0.6));

    ASSERT_GT (hops.size(), 8u);
    for (size_t i = 4; i < hops.size(); ++i)
    {
        ASSERT_TRUE (hops[i].valid) << "hop " << i;
        EXPECT_NEAR (kelvtest::centsBetween (static_cast<double> (hops[i].frequency), n.hz), 0.0, 5.0) << "hop " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (BassRange, PitchTrackerNotes,
                          ::testing::Values (Note { 48000.0, 30.0, BassShape::sine },
                                             Note { 44100.0, 41.2, BassShape::saw },
                                             Note { 96000.0, 98.0, BassShape::pluck },
                                             Note { 48000.0, 61.7, BassShape::pluck },
                                             Note { 44100.0, 220.0, BassShape::sine },
                                             Note { 8000.0, 146.8, BassShape::saw },
                                             Note { 48000.0, 400.0, BassShape::sine }),
                          [] (const auto& param)
                          {
                              return std::string (kelvtest::shapeName (param.param.shape)) + "_"
                                     + std::to_string (std::lround (param.param.hz)) + "Hz_at_"
                                     + std::to_string (static_cast<int> (param.param.rate)) + "Hz";
                          });

// The frequency reported by the last valid hop, or 0 when none was valid.
float lastValidFrequency (const std::vector<Hop>& hops)
{
    for (auto it = hops.rbegin(); it != hops.rend(); ++it)
        if (it->valid)
            return it->frequency;
    return 0.0f;
}

TEST (PitchTracker, QuietOrSteadySignalsAreUnvoicedAndKeepTheLastPitch)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
    };

    // A sine of 1e-4 peak has a mean square of 5e-9, below the silence gate; a steady
    // offset has an nsdf that never crosses zero.
    const Case cases[] { { "quiet sine", kelvtest::makeBassNote (BassShape::sine, 80.0, 48000.0, 0.3, 1.0e-4) },
                         { "digital silence", std::vector<float> (14400, 0.0f) },
                         { "steady offset", std::vector<float> (48000, 0.3f) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchTracker t;
        t.prepare (48000.0);
        auto hops = track (t, kelvtest::makeBassNote (BassShape::sine, 80.0, 48000.0, 0.3));
        const auto more = track (t, c.signal);
        hops.insert (hops.end(), more.begin(), more.end());

        ASSERT_GT (more.size(), 4u);
        EXPECT_FALSE (more.back().valid);
        EXPECT_EQ (more.back().clarity, 0.0f);
        EXPECT_NEAR (t.frequency, 80.0f, 1.0f);
        EXPECT_EQ (t.frequency, lastValidFrequency (hops));
    }
}

TEST (PitchTracker, SilenceGateSitsAtAMeanSquareOf1e8)
{
    // A ring full of a square wave at the decimated Nyquist rate, completed by one last push
    // with the filters bypassed: its mean square is the level squared.
    struct Case
    {
        float level;
        bool analysed;
    };

    for (const auto c : { Case { 1.0e-4f, false }, Case { 1.01e-4f, true }, Case { 0.5f, true } })
    {
        SCOPED_TRACE (c.level);
        PitchTracker t;
        t.prepare (48000.0);
        t.antiAlias1 = {};
        t.antiAlias2 = {};
        for (size_t i = 0; i < t.ring.size(); ++i)
            t.ring[i] = (i % 2 == 0) ? c.level : -c.level;
        t.writePos = t.ringMask; // the last slot takes the pushed sample
        t.decimationCount = t.decimation - 1;
        t.hopCount = t.hop - 1;

        ASSERT_TRUE (t.push (-c.level));
        EXPECT_EQ (t.valid, c.analysed);
        if (c.analysed)
        {
            // Every even lag is a perfect peak: the first one at or above minLag wins.
            EXPECT_EQ (t.clarity, 1.0f);
            EXPECT_FLOAT_EQ (t.frequency, 6000.0f / 14.0f);
        }
        else
        {
            EXPECT_EQ (t.clarity, 0.0f);
            EXPECT_EQ (t.frequency, 0.0f);
        }
    }
}

TEST (PitchTracker, ResetReturnsToTheFreshState)
{
    PitchTracker t;
    t.prepare (48000.0);
    track (t, kelvtest::makeBassNote (BassShape::saw, 70.0, 48000.0, 0.2));
    ASSERT_TRUE (t.valid);

    t.reset();
    EXPECT_FALSE (t.valid);
    EXPECT_EQ (t.frequency, 0.0f);
    EXPECT_EQ (t.clarity, 0.0f);
    EXPECT_EQ (t.writePos, 0);
    EXPECT_EQ (t.hopCount, 0);
    EXPECT_EQ (t.decimationCount, 0);
    EXPECT_TRUE (std::all_of (t.ring.begin(), t.ring.end(), [] (float v) { return v == 0.0f; }));

    // No filter memory either: silence in gives exactly silence in the ring.
    for (int i = 0; i < 8 * 4; ++i)
        t.push (0.0f);
    EXPECT_TRUE (std::all_of (t.ring.begin(), t.ring.end(), [] (float v) { return v == 0.0f; }));
}

TEST (PitchTracker, NothingAllocatesAfterPrepare)
{
    PitchTracker t;
    t.prepare (44100.0);
    const auto note = kelvtest::makeBassNote (BassShape::pluck, 55.0, 44100.0, 1.0);
    int analyses = 0;

    const auto allocations = kelvtest::countAllocations ([&]
    {
        for (const float x : note)
            analyses += t.push (x) ? 1 : 0;
        t.reset();
        for (const float x : note)
            analyses += t.push (x) ? 1 : 0;
    });

    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (analyses, 50);
}

//==============================================================================
// Peak choice on hand-written nsdf curves (48 kHz: minLag 14, maxLag 250, 6 kHz).

class PitchTrackerPeaks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        t.prepare (48000.0);
        flat (-0.2f);
        t.nsdf[0] = 1.0f;
        t.nsdf[1] = 0.5f;
        t.frequency = 123.0f;
    }

    void flat (float v) { std::fill (t.nsdf.begin() + 1, t.nsdf.end(), v); }

    // A symmetric triangle peak of the given height whose shoulders are 0.1 lower.
    void peak (int lag, float height)
    {
        t.nsdf[static_cast<size_t> (lag - 1)] = height - 0.1f;
        t.nsdf[static_cast<size_t> (lag)] = height;
        t.nsdf[static_cast<size_t> (lag + 1)] = height - 0.1f;
    }

    void choose() { kelv::PitchTrackerProbe::choosePeak (t); }

    PitchTracker t;
};

TEST_F (PitchTrackerPeaks, FirstPeakWithin86PercentOfTheTallestIsChosen)
{
    struct Case
    {
        float first, second;
        int chosenLag;
    };

    for (const auto c : { Case { 0.9f, 1.0f, 40 }, Case { 0.86f, 1.0f, 40 }, Case { 0.85f, 1.0f, 80 },
                          Case { 1.0f, 0.95f, 40 }, Case { 0.5f, 0.95f, 80 } })
    {
        SCOPED_TRACE (testing::Message() << c.first << " at 40, " << c.second << " at 80");
        SetUp();
        peak (40, c.first);
        peak (80, c.second);
        choose();

        EXPECT_TRUE (t.valid);
        EXPECT_EQ (t.clarity, c.chosenLag == 40 ? c.first : c.second);
        EXPECT_FLOAT_EQ (t.frequency, 6000.0f / static_cast<float> (c.chosenLag));
    }
}

TEST_F (PitchTrackerPeaks, ClarityGateAt078)
{
    peak (60, 0.78f);
    choose();
    EXPECT_TRUE (t.valid);
    EXPECT_EQ (t.clarity, 0.78f);
    EXPECT_FLOAT_EQ (t.frequency, 100.0f);

    SetUp();
    peak (60, 0.7799f);
    choose();
    EXPECT_FALSE (t.valid);
    EXPECT_EQ (t.clarity, 0.7799f);
    EXPECT_EQ (t.frequency, 123.0f);
}

TEST_F (PitchTrackerPeaks, PeaksOutsideTheLagRangeAreNeverCandidates)
{
    // Below minLag: the period of a 500 Hz tone (lag 12) is skipped, its double is reported.
    peak (12, 1.0f);
    peak (24, 0.95f);
    choose();
    EXPECT_TRUE (t.valid);
    EXPECT_FLOAT_EQ (t.frequency, 250.0f);

    // A run whose top sits at maxLag itself, and one below minLag only: no candidate at all.
    SetUp();
    peak (10, 1.0f);
    t.nsdf[249] = 0.8f;
    t.nsdf[250] = 0.9f;
    choose();
    EXPECT_FALSE (t.valid);
    EXPECT_EQ (t.clarity, 0.0f);
    EXPECT_EQ (t.frequency, 123.0f);
}

TEST_F (PitchTrackerPeaks, NoZeroCrossingMeansNoPitch)
{
    flat (0.3f);
    peak (50, 1.0f);
    choose();
    EXPECT_FALSE (t.valid);
    EXPECT_EQ (t.clarity, 0.0f);
}

TEST_F (PitchTrackerPeaks, RunTopsAreTheirFirstHighestLagAndInterpolateBetweenLags)
{
    // A plateau: the earlier of two equal tops wins, then the parabola leans to the later side.
    t.nsdf[49] = 0.5f;
    t.nsdf[50] = 0.9f;
    t.nsdf[51] = 0.9f;
    t.nsdf[52] = 0.3f;
    choose();
    ASSERT_TRUE (t.valid);
    // a = 0.5, b = 0.9, c = 0.9: d = -0.4, offset = 0.5 * (-0.4) / (-0.4) = 0.5.
    EXPECT_FLOAT_EQ (t.frequency, 6000.0f / 50.5f);

    SetUp();
    t.nsdf[59] = 0.5f;
    t.nsdf[60] = 1.0f;
    t.nsdf[61] = 0.7f;
    choose();
    // d = -0.8, offset = 0.5 * (-0.2) / (-0.8) = 0.125.
    EXPECT_FLOAT_EQ (t.frequency, 6000.0f / 60.125f);
}

// The difference function stops once the lags so far decide the peak: wherever that is said, the
// rest of the nsdf (left at 0) must give the very choice, clarity and frequency that the whole
// one gives. Over random curves of peaks in any order of height (an early peak a little under a
// later one, as in the octave trap; peaks near the thresholds; runs cut by the lag range), at
// every lag known.
TEST_F (PitchTrackerPeaks, AnEarlyDecisionChoosesAsTheWholeFunction)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    int decided = 0, undecided = 0;

    for (int curve = 0; curve < 2000; ++curve)
    {
        // The lags near 0 positive, then a floor below zero with a few rounded peaks on it.
        const int leading = static_cast<int> (12.0f * u (rng));
        for (int lag = 1; lag <= t.maxLag; ++lag)
            t.nsdf[static_cast<size_t> (lag)] = lag <= leading ? 1.0f - 0.05f * static_cast<float> (lag) : -0.2f;
        const int peaks = 1 + static_cast<int> (5.0f * u (rng));
        for (int p = 0; p < peaks; ++p)
        {
            const float centre = 5.0f + 255.0f * u (rng), width = 2.0f + 10.0f * u (rng);
            const float height = u (rng) < 0.5f ? 0.75f + 0.15f * u (rng) : 0.4f + 0.6f * u (rng);
            for (int lag = std::max (1, static_cast<int> (centre - width)); lag <= std::min (t.maxLag, static_cast<int> (centre + width)); ++lag)
            {
                const float x = (static_cast<float> (lag) - centre) / width;
                auto& v = t.nsdf[static_cast<size_t> (lag)];
                v = std::max (v, height - (height + 0.2f) * x * x);
            }
        }

        const auto whole = t.nsdf;
        choose();
        const float frequency = t.frequency, clarity = t.clarity;
        const bool valid = t.valid;

        for (int known = 1; known < t.maxLag; ++known)
        {
            t.nsdf = whole;
            const int runEnd = kelv::PitchTrackerProbe::decidedBy (t, known);
            if (runEnd < 0)
            {
                ++undecided;
                continue;
            }
            ++decided;
            ASSERT_LE (runEnd, known);
            std::fill (t.nsdf.begin() + runEnd + 1, t.nsdf.end(), 0.0f);
            t.frequency = 0.0f;
            choose();
            ASSERT_EQ (t.valid, valid) << "curve " << curve << ", known to lag " << known;
            ASSERT_EQ (t.clarity, clarity) << "curve " << curve << ", known to lag " << known;
            ASSERT_EQ (t.frequency, valid ? frequency : 0.0f) << "curve " << curve << ", known to lag " << known;
        }
        t.nsdf = whole;
    }
    // Both kinds of curve came up often.
    EXPECT_GT (decided, 10000);
    EXPECT_GT (undecided, 10000);
}

} // namespace
