#include "dsp/Scales.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace
{

TEST (Scales, MasksRotateTheScalePatternToTheKey)
{
    struct Case
    {
        int key, scale, mask;
    };

    for (const auto c : { Case { 0, 0, 0xAB5 },  // C major
                          Case { 9, 1, 0xAB5 },  // A minor: the same notes
                          Case { 0, 1, 0x5AD },  // C minor
                          Case { 2, 1, 0x6B5 },  // D minor
                          Case { 7, 0, 0xAD5 },  // G major: F# instead of F
                          Case { 11, 0, 0xD5A }, // B major wraps round
                          Case { 5, 2, 0xFFF }, Case { 0, 7, 0xFFF }, Case { -1, 0, 0xFFF }, Case { -3, 1, 0xFFF } })
    {
        SCOPED_TRACE (testing::Message() << "key " << c.key << " scale " << c.scale);
        EXPECT_EQ (kelv::scaleMask (c.key, c.scale), c.mask);
    }

    for (int key = 0; key < 12; ++key)
        for (int scale = 0; scale < 2; ++scale)
        {
            const int mask = kelv::scaleMask (key, scale);
            EXPECT_EQ (std::popcount (static_cast<unsigned> (mask)), 7);
            EXPECT_EQ (mask & ~0xFFF, 0);
            EXPECT_NE (mask & (1 << key), 0) << "the tonic belongs to its scale";
        }
}

TEST (Scales, CorrectionMovesToTheNearestAllowedNoteAndTiesGoDown)
{
    constexpr int cMajor = 0xAB5;

    struct Case
    {
        float note;
        int mask;
        float lock, expected;
    };

    for (const auto c : { Case { 61.0f, cMajor, 1.0f, 60.0f },   // C# between C and D
                          Case { 61.2f, cMajor, 1.0f, 62.0f },
                          Case { 60.4f, cMajor, 1.0f, 60.0f },
                          Case { 66.0f, cMajor, 1.0f, 65.0f },   // F# between F and G
                          Case { 60.5f, 0xFFF, 1.0f, 60.0f },    // chromatic tie
                          Case { 60.51f, 0xFFF, 1.0f, 61.0f },
                          Case { 60.51f, 0, 1.0f, 61.0f },       // empty mask allows everything
                          Case { 60.5f, 0, 1.0f, 60.0f },
                          Case { -0.6f, 0xFFF, 1.0f, -1.0f },    // below note 0
                          Case { -0.5f, 1 << 11, 1.0f, -1.0f },  // only B: note -1 is a B
                          Case { 61.2f, cMajor, 0.25f, 61.4f },
                          Case { 61.2f, cMajor, 0.5f, 61.6f },
                          Case { 66.0f, 1 << 0, 1.0f, 60.0f },   // only C, six either side: lower
                          Case { 65.9f, 1 << 0, 1.0f, 60.0f },
                          Case { 66.1f, 1 << 0, 1.0f, 72.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.note << " mask " << c.mask << " lock " << c.lock);
        EXPECT_FLOAT_EQ (kelv::correctToMask (c.note, c.mask, c.lock), c.expected);
    }
}

TEST (Scales, LockZeroLeavesEveryNoteAlone)
{
    for (const int mask : { 0, 1, 0xAB5, 0xFFF })
        for (const float note : { -7.3f, 0.0f, 33.5f, 61.2f, 127.9f })
            EXPECT_EQ (kelv::correctToMask (note, mask, 0.0f), note);
}

TEST (Scales, CorrectMidiUsesTheKeyAndScale)
{
    EXPECT_FLOAT_EQ (kelv::correctMidi (66.0f, 0, 0, 1.0f), 65.0f);  // C major: F# -> F
    EXPECT_FLOAT_EQ (kelv::correctMidi (66.0f, 7, 0, 1.0f), 66.0f);  // G major keeps F#
    EXPECT_FLOAT_EQ (kelv::correctMidi (61.3f, -1, 0, 1.0f), 61.0f); // no key: chromatic
    EXPECT_FLOAT_EQ (kelv::correctMidi (63.0f, 0, 1, 0.5f), 63.0f);  // C minor has Eb
    EXPECT_FLOAT_EQ (kelv::correctMidi (64.0f, 0, 1, 0.5f), 63.5f);  // ... and no E
}

TEST (Scales, NonFiniteNotesPassThrough)
{
    EXPECT_TRUE (std::isnan (kelv::correctToMask (NAN, 0xFFF, 1.0f)));
    EXPECT_EQ (kelv::correctToMask (INFINITY, 0xFFF, 1.0f), INFINITY);
}

} // namespace
