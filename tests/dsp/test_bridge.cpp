// The bridge's mix curve against the one-pole it stands for, stepped sample by sample.
#include "dsp/Bridge.h"
#include "dsp/Tuning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
using Curve = kelv::Bridge::MixCurve;

TEST (BridgeMix, FollowsTheOnePoleToRestAtEitherEnd)
{
    // Over, aside and back at the rates the plug-in runs at, from anywhere between the ends:
    // within 2^-19 of the one-pole at every sample (the roundings its steps gather), and at rest
    // on the very same value (exactly 0 or 1) within a sample of it, where it stays.
    using namespace kelv::tuning;
    struct Way
    {
        Curve::Way way;
        float aim;
        double seconds;
    };
    const Way ways[] { { Curve::over, 1.0f + bridgeReach, bridgeOverSeconds },
                       { Curve::aside, -bridgeReach, bridgeAsideSeconds },
                       { Curve::back, -bridgeReach, bridgeBackSeconds } };
    for (const double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& w : ways)
            for (const float from : { 0.0f, 0.25f, 0.5f, 0.999f, 1.0f })
            {
                SCOPED_TRACE ("rate " + std::to_string (fs) + ", way " + std::to_string (w.way) + ", from " + std::to_string (from));
                const auto coef = static_cast<float> (1.0 - std::exp (-1.0 / (w.seconds * fs)));
                const float end = w.aim > 1.0f ? 1.0f : 0.0f;
                Curve curve;
                curve.head (w.way, from, w.aim, coef);
                curve.head (w.way, 0.5f, 0.0f, 0.5f); // already heading that way: nothing changes
                float pole = from, m = from;
                double farthest = 0.0;
                int poleRests = -1, curveRests = -1;
                const auto samples = static_cast<int> (std::lround (2.0 * fs));
                for (int n = 0; n < samples; ++n)
                {
                    pole = std::clamp (pole + (w.aim - pole) * coef, 0.0f, 1.0f);
                    m = curve.step();
                    farthest = std::max (farthest, std::abs (static_cast<double> (m) - static_cast<double> (pole)));
                    if (poleRests < 0 && pole == end)
                        poleRests = n;
                    if (curveRests < 0 && m == end)
                        curveRests = n;
                    if (curveRests >= 0)
                    {
                        ASSERT_EQ (m, end) << "left its rest at sample " << n;
                    }
                }
                EXPECT_LE (farthest, 0x1p-19);
                ASSERT_GE (poleRests, 0);
                EXPECT_LE (std::abs (curveRests - poleRests), 1) << "the one-pole rests at sample " << poleRests;
            }
}

} // namespace
