/*
 * Exercises the key tracker from its static estimate up to its behaviour over time. Notes go in
 * through add, which weights a pitch class in a twelve-slot histogram, and tick then decays the
 * histogram, advances the clock and updates key, scale and confidence. Many tests write the
 * histogram or the elapsed time directly, to separate one rule from the others. The fixture starts
 * from an established key and overwrites the histogram before each tick, so that only the wait for
 * a key change is under test.
 */
#include "dsp/KeyTracker.h"
#include "helpers/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace
{
using kelv::KeyTracker;

// The values double as histogram indices and mask bits, and equal the note number modulo 12: note
// 57 is 9, A.
enum PitchClass { C = 0, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B };
enum Scale { major = 0, minor = 1 };

struct Histogram
{
    float h[12] {};

    // A class listed twice gets the weight twice, which is how the cases double a tonic. It
    // returns a reference to itself, so a result built on a temporary has to be copied or read
    // within the same expression, as the callers do.
    Histogram& with (std::initializer_list<int> classes, float w = 1.0f)
    {
        for (const int pc : classes)
            h[pc] += w;
        return *this;
    }
};

struct Estimate
{
    const char* name;
    Histogram hist;
    int key, scale;
    // The lead of the winning score, zero when the best candidates tie.
    float margin;
};

TEST (KeyTracker, EstimatesKnownHistograms)
{
    // The plain C major scale has the same notes as A minor and is read as A minor; doubling C is
    // what tips it to C major. The G major case repeats this transposed and must give the same
    // margin.
    const Estimate cases[] {
        { "A alone", Histogram().with ({ A }), A, minor, 0.934f - 0.785f },
        { "C, E and A", Histogram().with ({ C, E, A }), A, minor, 0.437f },
        { "C major scale", Histogram().with ({ C, D, E, F, G, A, B }), A, minor, 0.962f - 0.856f },
        { "C major scale, C doubled", Histogram().with ({ C, C, D, E, F, G, A, B }), C, major, 1.001f - 0.956f },
        { "all twelve", Histogram().with ({ C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B }), C, minor, 0.0f },
        { "G major scale, G doubled", Histogram().with ({ G, G, A, B, C, D, E, Gb }), G, major, 1.001f - 0.956f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Neither -5 is a possible result, so a value left unwritten fails the comparison.
        int key = -5, scale = -5;
        const float margin = KeyTracker::estimate (c.hist.h, key, scale);
        EXPECT_EQ (key, c.key);
        EXPECT_EQ (scale, c.scale);
        EXPECT_NEAR (margin, c.margin, 0.002f);
    }

    // All twelve equal: no variance, so exactly the minor bias separates the scales and
    // the first minor candidate stays best.
    int key = 0, scale = 0;
    // Tripling the weights changes nothing, as the histogram is still flat.
    EXPECT_EQ (KeyTracker::estimate (Histogram().with ({ C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B }, 3.0f).h, key, scale), 0.0f);
}

TEST (KeyTracker, EmptyHistogramHasNoKey)
{
    // Starting from a plausible key shows that an empty histogram overwrites both outputs.
    int key = 4, scale = 1;
    EXPECT_EQ (KeyTracker::estimate (Histogram().h, key, scale), 0.0f);
    EXPECT_EQ (key, -1);
    EXPECT_EQ (scale, 0);

    KeyTracker t;
    t.reset();
    t.tick (0.03);
    EXPECT_EQ (t.key, -1);
    EXPECT_EQ (t.confidence, 0.0f);
}

TEST (KeyTracker, FirstWeightedTickAdoptsTheKeyWithConfidenceFromTheMargin)
{
    struct Case
    {
        std::initializer_list<int> notes;
        int key, scale;
        float confidence;
    };

    // Confidence is six times the margin, capped at one: 6 * 0.149 = 0.894 for A alone, while 6 *
    // 0.437 = 2.62 becomes 1. The tolerance of 0.012 is the margin's 0.002 times the same six.
    for (const auto& c : { Case { { A }, A, minor, 6.0f * (0.934f - 0.785f) }, Case { { C, E, A }, A, minor, 1.0f } })
    {
        KeyTracker t;
        t.reset();
        for (const int pc : c.notes)
            t.add (static_cast<float> (48 + pc), 0.1f);
        t.tick (0.03);

        EXPECT_EQ (t.key, c.key);
        EXPECT_EQ (t.scale, c.scale);
        // With no key yet there is nothing to defend, so the first winner skips the candidate
        // stage.
        EXPECT_EQ (t.candidateKey, -1);
        EXPECT_NEAR (t.confidence, c.confidence, 0.012f);
    }
}

TEST (KeyTracker, AddRoundsHalvesAwayFromZeroAndWrapsNegativeNotes)
{
    struct Case
    {
        float note;
        int pitchClass;
    };

    // -0.5 rounds to -1 and wraps to 11, B; rounding halves upwards would give C. The wrap needs
    // care because the remainder of a negative integer is negative in C++.
    for (const auto c : { Case { 69.0f, A }, Case { 60.5f, Db }, Case { 59.49f, B }, Case { 71.6f, C },
                          Case { -0.5f, B }, Case { -1.4f, B }, Case { -12.2f, C }, Case { 0.4f, C } })
    {
        SCOPED_TRACE (c.note);
        KeyTracker t;
        t.reset();
        // Past the early boost, so the weight arrives unscaled.
        t.elapsed = 10.0;
        t.add (c.note, 0.5f);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (t.histogram[i], i == c.pitchClass ? 0.5f : 0.0f) << "pitch class " << i;
    }
}

TEST (KeyTracker, EarlyNotesAreBoostedForTwoAndAHalfSeconds)
{
    struct Case
    {
        double elapsed;
        float boost;
    };

    // The boost falls in a straight line from 2.5 to 1 and then stays there: halfway, at 1.25 s,
    // it is 1.75.
    for (const auto c : { Case { 0.0, 2.5f }, Case { 1.25, 1.75f }, Case { 2.5, 1.0f }, Case { 40.0, 1.0f } })
    {
        SCOPED_TRACE (c.elapsed);
        KeyTracker t;
        t.reset();
        t.elapsed = c.elapsed;
        t.add (57.0f, 0.2f);
        EXPECT_FLOAT_EQ (t.histogram[A], 0.2f * c.boost);
    }

    // The clock that drives it is the sum of the ticks.
    KeyTracker t;
    t.reset();
    // The clock has to advance even though the histogram is still empty.
    for (int i = 0; i < 50; ++i)
        t.tick (0.025);
    EXPECT_NEAR (t.elapsed, 1.25, 1e-12);
    t.add (57.0f, 1.0f);
    EXPECT_FLOAT_EQ (t.histogram[A], 1.75f);
}

TEST (KeyTracker, WeightsDecayWithASixtySecondTimeConstant)
{
    KeyTracker t;
    t.reset();
    t.elapsed = 10.0;
    t.add (60.0f, 1.0f);
    t.add (67.0f, 0.5f);

    // 2000 ticks of 0.03 s make 60 s, one time constant, so 1.0 falls to 0.368 and 0.5 to 0.184.
    // Their ratio holds, and so does the key.
    for (int i = 0; i < 2000; ++i)
        t.tick (0.03);

    EXPECT_NEAR (t.histogram[C], std::exp (-1.0f), 1e-4f);
    EXPECT_NEAR (t.histogram[G], 0.5f * std::exp (-1.0f), 1e-4f);
    EXPECT_EQ (t.key, C);
}

TEST (KeyTracker, VanishedHistogramDropsConfidenceButKeepsTheKey)
{
    KeyTracker t;
    t.reset();
    t.add (57.0f, 1.0f);
    t.tick (0.03);
    ASSERT_EQ (t.key, A);

    // Tiny but not zero: the histogram counts as vanished below a small floor. Unlike the estimate
    // on an empty histogram, a tick keeps the key already found.
    std::fill (std::begin (t.histogram), std::end (t.histogram), 1.0e-11f);
    t.tick (0.03);
    EXPECT_EQ (t.confidence, 0.0f);
    EXPECT_EQ (t.key, A);
    EXPECT_EQ (t.scale, minor);
}

//==============================================================================
// Hysteresis, at the 30 ms hop of 48 kHz: a new key needs 51 consecutive winning ticks.

class KeyTrackerHysteresis : public ::testing::Test
{
protected:
    // Also called inside test loops to start over. Setting the key directly avoids the immediate
    // adoption of a first key, which would bypass the hysteresis.
    void SetUp() override
    {
        t.reset();
        t.key = C;
        t.scale = major;
        t.elapsed = 100.0;
    }

    // Replacing the whole histogram each time means that decay from earlier ticks cannot build up
    // and shift the estimate.
    void tickWith (const Histogram& h)
    {
        std::copy (std::begin (h.h), std::end (h.h), std::begin (t.histogram));
        t.tick (hopSeconds);
    }

    static constexpr double hopSeconds = 180.0 / 6000.0;
    const Histogram cMajor = Histogram().with ({ C, C, D, E, F, G, A, B });
    const Histogram gMajor = Histogram().with ({ G, G, A, B, C, D, E, Gb });
    const Histogram dMajor = Histogram().with ({ D, D, E, Gb, G, A, B, Db });
    KeyTracker t;
};

TEST_F (KeyTrackerHysteresis, NewKeyTakesOverAfterOneAndAHalfSecondsOfWins)
{
    // The first win only names the candidate; its time starts at zero and grows from the next win
    // on.
    tickWith (gMajor);
    EXPECT_EQ (t.candidateKey, G);
    EXPECT_EQ (t.candidateScale, major);
    EXPECT_EQ (t.candidateSeconds, 0.0);

    // 49 further wins add up to 1.47 s, just short of the 1.5 s that the next tick completes.
    for (int i = 0; i < 49; ++i)
        tickWith (gMajor);
    EXPECT_EQ (t.key, C) << "49 ticks after the first win are not enough";
    EXPECT_EQ (t.candidateKey, G);

    tickWith (gMajor);
    EXPECT_EQ (t.key, G);
    EXPECT_EQ (t.scale, major);
    EXPECT_EQ (t.candidateKey, -1);
    EXPECT_EQ (t.candidateSeconds, 0.0);
}

TEST_F (KeyTrackerHysteresis, CurrentKeyOrAThirdKeyRestartsTheWait)
{
    // The current key winning clears the candidate, whereas a third key replaces it; both discard
    // the time collected so far.
    for (const auto* interruption : { &cMajor, &dMajor })
    {
        SetUp();
        for (int i = 0; i < 40; ++i)
            tickWith (gMajor);

        tickWith (*interruption);
        EXPECT_EQ (t.key, C);
        if (interruption == &cMajor)
            EXPECT_EQ (t.candidateKey, -1);
        else
            EXPECT_EQ (t.candidateKey, D);
        EXPECT_EQ (t.candidateSeconds, 0.0);

        // One tick to name G again and 49 to reach 1.47 s; the 40 earlier wins must not count.
        for (int i = 0; i < 50; ++i)
            tickWith (gMajor);
        EXPECT_EQ (t.key, C) << "the wait starts over at the first G major tick";

        tickWith (gMajor);
        EXPECT_EQ (t.key, G);
    }
}

//==============================================================================
TEST (KeyTracker, PlayedMaskKeepsClassesAtTheThresholdOfTheStrongest)
{
    KeyTracker t;
    t.reset();
    EXPECT_EQ (t.playedMask (0.35f), 0);

    t.histogram[C] = 1.0f;
    t.histogram[G] = 0.35f;
    t.histogram[D] = 0.34f;
    // The threshold is relative to the strongest class and inclusive: 0.35 stays and 0.34 goes,
    // leaving bits 0 and 7.
    EXPECT_EQ (t.playedMask (0.35f), (1 << C) | (1 << G));
    // At a threshold of zero even classes without weight qualify, so all twelve bits are set.
    EXPECT_EQ (t.playedMask (0.0f), 0xFFF);
    EXPECT_EQ (t.playedMask (1.0f), 1 << C);

    // All classes equal the strongest here, yet weights this small count as no notes at all.
    std::fill (std::begin (t.histogram), std::end (t.histogram), 1.0e-10f);
    EXPECT_EQ (t.playedMask (0.35f), 0);
}

TEST (KeyTracker, ResetForgetsEverythingAndNothingAllocates)
{
    KeyTracker t;
    t.reset();

    // The reset is inside the counted stretch, so it may not allocate either.
    const auto allocations = kelvtest::countAllocations ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            t.add (static_cast<float> (40 + (i % 7) * 2), 0.01f);
            t.tick (0.03);
        }
        EXPECT_GE (t.key, 0);
        EXPECT_GT (t.playedMask (0.35f), 0);
        t.reset();
    });

    EXPECT_EQ (allocations, 0u);
    for (const float h : t.histogram)
        EXPECT_EQ (h, 0.0f);
    EXPECT_EQ (t.key, -1);
    EXPECT_EQ (t.scale, 0);
    EXPECT_EQ (t.candidateKey, -1);
    EXPECT_EQ (t.candidateScale, 0);
    EXPECT_EQ (t.candidateSeconds, 0.0);
    EXPECT_EQ (t.elapsed, 0.0);
    EXPECT_EQ (t.confidence, 0.0f);
}

TEST (KeyTracker, IgnoresWeightThatWouldBreakTheHistogram)
{
    KeyTracker t;
    t.reset();
    // A note that is not finite has no pitch class, and a NaN weight would survive each later
    // decay. Comparing with zero catches a stored NaN as well, since NaN equals nothing.
    t.add (NAN, 1.0f);
    t.add (INFINITY, 1.0f);
    t.add (60.0f, -1.0f);
    t.add (60.0f, NAN);
    for (const float h : t.histogram)
        EXPECT_EQ (h, 0.0f);
}

} // namespace
