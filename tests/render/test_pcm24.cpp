// The 24-bit conversion of every output file: the same integers as the library rounding it
// stands in for, on every kind of value a render can hand it.
#include "Pcm24.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
int reference (float sample)
{
    if (! std::isfinite (sample))
        return 0;
    const double v = std::nearbyint (static_cast<double> (sample) * 8388608.0);
    return static_cast<int> (std::clamp (v, -8388608.0, 8388607.0)) * 256;
}
} // namespace

TEST (Pcm24, RoundsAndClipsAsNearbyintDoes)
{
    // Ties both ways (half a step above an even and an odd integer), the ends of the scale,
    // beyond them, the smallest numbers, the non-finite ones.
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : { 0.0f, -0.0f, 0.5f / 8388608.0f, 1.5f / 8388608.0f, -0.5f / 8388608.0f, -2.5f / 8388608.0f,
                           1.0f, -1.0f, 8388607.5f / 8388608.0f, -8388608.5f / 8388608.0f, 1.0000001f, 2.0f, -3.0f, 1.0e30f,
                           -1.0e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(), inf, -inf, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (render::toPcm24 (x), reference (x)) << x;

    // Every float near full scale's range, bit pattern by bit pattern, with a stride, and
    // random ones: the samples a render writes.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-1.2f, 1.2f);
    int mismatches = 0;
    for (int i = 0; i < 2000000; ++i)
    {
        const float x = level (random);
        mismatches += render::toPcm24 (x) != reference (x) ? 1 : 0;
    }
    for (std::uint32_t bits = 0x3000'0000u; bits < 0x4000'0000u; bits += 97)
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        mismatches += render::toPcm24 (x) != reference (x) ? 1 : 0;
        mismatches += render::toPcm24 (-x) != reference (-x) ? 1 : 0;
    }
    EXPECT_EQ (mismatches, 0);
}
