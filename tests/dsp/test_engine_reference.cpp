// The fast engine held against the plain per-sample reference of the whole signal path: on every
// golden scenario, at each width of vector kernels the processor offers, every output sample and
// every display value after every block must be the very same float. A difference is reported at
// its first sample, with the values the reference passed through there.
#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/GoldenScenarios.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;
using kelvtest::ReferenceEngine;
using namespace kelvtest::golden;

std::uint32_t bitsOf (float x) noexcept { return std::bit_cast<std::uint32_t> (x); }

/** The names of the display values, in the order feedOf gives them. */
std::vector<std::string> feedNames()
{
    std::vector<std::string> names { "trackedHz", "targetHz", "pitchClarity", "bodyLevel", "gateLevel", "duckDepth",
                                     "keyConfidence", "builtHz", "pitchValid", "keyIndex", "scaleIndex", "sidechainActive" };
    for (int i = 0; i < 12; ++i)
        names.push_back ("chroma[" + std::to_string (i) + "]");
    for (int k = 0; k < 25; ++k)
        names.push_back ("layerLevels[" + std::to_string (k) + "]");
    return names;
}

constexpr std::size_t numFeedValues = 8 + 4 + 12 + 25;
constexpr std::size_t firstIntFeedValue = 8, endIntFeedValues = 12;

/** The bits of every display value of an engine (or of the reference, which has the same names). */
template <typename EngineType>
std::array<std::uint32_t, numFeedValues> feedOf (const EngineType& e)
{
    std::array<std::uint32_t, numFeedValues> feed {};
    std::size_t v = 0;
    for (const auto* a : { &e.trackedHz, &e.targetHz, &e.pitchClarity, &e.bodyLevel, &e.gateLevel, &e.duckDepth,
                           &e.keyConfidence, &e.builtHz })
        feed[v++] = bitsOf (a->load());
    for (const auto* a : { &e.pitchValid, &e.keyIndex, &e.scaleIndex, &e.sidechainActive })
        feed[v++] = static_cast<std::uint32_t> (a->load());
    for (const auto& c : e.chroma)
        feed[v++] = bitsOf (c.load());
    for (const auto& l : e.layerLevels)
        feed[v++] = bitsOf (l.load());
    return feed;
}

double feedValue (std::size_t v, std::uint32_t bits) noexcept
{
    if (v >= firstIntFeedValue && v < endIntFeedValues)
        return static_cast<double> (static_cast<std::int32_t> (bits));
    return static_cast<double> (std::bit_cast<float> (bits));
}

std::string describe (const ReferenceEngine::Stages& s)
{
    char text[512];
    std::snprintf (text, sizeof (text),
                   "mono %.9g, low %.9g, body %.9g, hop %d, gate %.9g, note %.9g, f %.9g, phase %.17g, sine %.9g, "
                   "octave fade %.9g, harmonic sum %.9g, duck %.9g, sub %.9g, harm %.9g, shaped %.9g, layer %.9g, "
                   "clipped %.9g / %.9g",
                   static_cast<double> (s.mono), static_cast<double> (s.low), static_cast<double> (s.body), s.hop ? 1 : 0,
                   static_cast<double> (s.gate), static_cast<double> (s.note), static_cast<double> (s.f), s.phase,
                   static_cast<double> (s.sine), static_cast<double> (s.crossFade), static_cast<double> (s.harmonics),
                   static_cast<double> (s.duck), static_cast<double> (s.sub), static_cast<double> (s.harm),
                   static_cast<double> (s.shaped), static_cast<double> (s.layer), static_cast<double> (s.wetL),
                   static_cast<double> (s.wetR));
    return text;
}

std::string twoValues (double fast, std::uint32_t fastBits, double plain, std::uint32_t plainBits)
{
    char text[160];
    std::snprintf (text, sizeof (text), "engine %.9g (bits %08x), reference %.9g (bits %08x)", fast, fastBits, plain,
                   plainBits);
    return text;
}

struct Outcome
{
    std::string firstDifference; // empty when the two agree throughout
    float loudestGate = 0.0f;    // so that agreement is not just two silences
};

/** Renders scenario index through the engine and the reference side by side, block by block with
    the same block sizes and events, and stops at the first difference. */
Outcome renderBoth (std::size_t index, bool narrowLanes)
{
    const auto fastScenario = scenarios<Engine>()[index];
    const auto plainScenario = scenarios<ReferenceEngine>()[index];
    const auto& s = fastScenario;

    const auto in = makeInputs (s);
    const auto n = in.left.size();
    std::vector<float> fastL (n), fastR (n), plainL (n), plainR (n);
    const auto longest = static_cast<std::size_t> (*std::max_element (s.blockSizes.begin(), s.blockSizes.end()));
    std::vector<ReferenceEngine::Stages> stages (longest);

    auto engine = std::make_unique<Engine>();
    engine->prepare (s.sampleRate, 512);
    if (narrowLanes)
    {
        kelv::EngineProbe::useNarrowLanes (*engine);
        kelv::LanesProbe::useNarrowLanes (engine->tracker);
    }
    auto reference = std::make_unique<ReferenceEngine>();
    reference->prepare (s.sampleRate);

    Params fastParams = s.params, plainParams = plainScenario.params;
    Outcome outcome;
    std::size_t nextEvent = 0, block = 0;

    for (std::size_t start = 0; start < n; ++block)
    {
        while (nextEvent < s.events.size() && static_cast<double> (start) >= s.events[nextEvent].seconds * s.sampleRate)
        {
            fastScenario.events[nextEvent].apply (fastParams, *engine);
            plainScenario.events[nextEvent].apply (plainParams, *reference);
            ++nextEvent;
        }

        const auto count = std::min (static_cast<std::size_t> (s.blockSizes[block % s.blockSizes.size()]), n - start);
        const float* right = s.stereo ? in.right.data() + start : nullptr;
        const float* scL = s.sidechain != Sidechain::none ? in.scLeft.data() + start : nullptr;
        const float* scR = s.sidechain == Sidechain::stereo ? in.scRight.data() + start : nullptr;

        engine->process (in.left.data() + start, right, scL, scR, fastL.data() + start, fastR.data() + start,
                         static_cast<int> (count), fastParams);
        reference->process (in.left.data() + start, right, scL, scR, plainL.data() + start, plainR.data() + start,
                            static_cast<int> (count), plainParams, stages.data());

        const auto where = [&] (std::size_t i)
        {
            return "block " + std::to_string (block) + " (" + std::to_string (count) + " samples from " + std::to_string (start)
                   + "), sample " + std::to_string (i) + " (" + std::to_string (i - start) + " into the block)";
        };

        for (std::size_t i = start; i < start + count; ++i)
        {
            for (const auto& [side, fast, plain] : { std::tuple { "left", fastL[i], plainL[i] }, std::tuple { "right", fastR[i], plainR[i] } })
            {
                if (bitsOf (fast) != bitsOf (plain))
                {
                    outcome.firstDifference = where (i) + ", " + side + " output: "
                                              + twoValues (fast, bitsOf (fast), plain, bitsOf (plain))
                                              + "\n  the reference there: " + describe (stages[i - start]);
                    return outcome;
                }
            }
        }

        const auto fastFeed = feedOf (*engine);
        const auto plainFeed = feedOf (*reference);
        for (std::size_t v = 0; v < numFeedValues; ++v)
        {
            if (fastFeed[v] != plainFeed[v])
            {
                outcome.firstDifference = "display feed after " + where (start + count - 1) + ", " + feedNames()[v] + ": "
                                          + twoValues (feedValue (v, fastFeed[v]), fastFeed[v], feedValue (v, plainFeed[v]), plainFeed[v]);
                return outcome;
            }
        }

        outcome.loudestGate = std::max (outcome.loudestGate, reference->gateLevel.load());
        start += count;
    }
    return outcome;
}

TEST (EngineReference, FastEngineMatchesThePlainReferenceBitForBitOnEveryGoldenScenario)
{
    std::vector<bool> narrowLanes { true };
    if (kelv::EngineProbe::wideLanesAvailable())
        narrowLanes.insert (narrowLanes.begin(), false);

    const auto all = scenarios();
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        for (const bool narrow : narrowLanes)
        {
            const auto outcome = renderBoth (i, narrow);
            const char* lanes = narrow ? "narrower kernels" : "wider kernels";
            EXPECT_TRUE (outcome.firstDifference.empty()) << all[i].name << ", " << lanes << ":\n  " << outcome.firstDifference;

            // Two renders that never open the gate would agree without proving much.
            EXPECT_GT (outcome.loudestGate, 0.5f) << all[i].name << ", " << lanes;
        }
    }
}

} // namespace
