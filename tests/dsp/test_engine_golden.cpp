// Bit-exact guard: fixed scenarios rendered through the whole engine, with every output sample,
// every display value after every block and every new pitch analysis folded into a hash.
// Any change to the engine's arithmetic, however small, changes a hash; a faster engine must
// leave them all as they are. Two columns: the plain arithmetic, which the narrower kernels run
// on every processor (and the only one on arm64), and the wider (AVX2) path, whose filter
// sections and harmonic recurrence take fused multiply-adds and so round otherwise in the last
// bits (the reference test holds it within a tolerance of the plain engine); where the processor
// has it, every scenario is rendered both ways. The engine's own sines, tanh and harmonic sum
// are held against the maths library and their kernels in test_kernels.cpp.
//
// The plain hashes hold for IEEE single and double arithmetic without fused multiply-adds and
// for glibc's libm (exp, log2, and the rest the engine calls). On a platform with another maths library, record
// a new table from a build whose results are known to be right: a failing run prints it.
#include "dsp/Engine.h"
#include "dsp/PitchTracker.h"
#include "helpers/EngineProbe.h"
#include "helpers/GoldenScenarios.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;
using kelvtest::BassStep;
using namespace kelvtest::golden;

/** FNV-1a over 32-bit words. */
struct Hash
{
    std::uint64_t value = 0xcbf29ce484222325ull;

    void add (std::uint32_t word) noexcept { value = (value ^ word) * 0x100000001b3ull; }
    void add (float x) noexcept { add (std::bit_cast<std::uint32_t> (x)); }
    void add (std::int32_t x) noexcept { add (static_cast<std::uint32_t> (x)); }
};

struct Expected
{
    const char* name;
    std::uint64_t audio, feed;            // the plain arithmetic
    std::uint64_t fusedAudio, fusedFeed;  // the wider path's
};

void hashFeed (Hash& h, const Engine& e)
{
    kelv::forEachDisplayValue ([&] (const kelv::DisplayValue&, const auto& value) { h.add (kelv::valueOf (value)); }, e.display());
}

struct Result
{
    std::uint64_t audio, feed;
};

/** Renders a scenario; narrowLanes makes the engine take its narrower vector kernels (the plain
    arithmetic) even where the processor has wider ones. */
Result render (const Scenario& s, bool narrowLanes)
{
    auto in = makeInputs (s);
    const auto n = in.left.size();
    std::vector<float> outL (n), outR (n);

    auto engine = std::make_unique<Engine>();
    Engine& e = *engine;
    e.prepare (s.sampleRate, 512);
    if (narrowLanes)
    {
        kelv::EngineProbe::useNarrowLanes (e);
        kelv::LanesProbe::useNarrowLanes (kelv::EngineProbe::tracker (e));
    }
    Params p = s.params;

    Hash audio, feed;
    std::vector<float> lastNsdf (kelv::EngineProbe::tracker (e).nsdf.size(), 0.0f);

    playScenario (s, in, [&] (std::size_t k) { s.events[k].apply (p, e); }, [&] (const Block& b)
    {
        e.process (b.left, b.right, b.scLeft, b.scRight, outL.data() + b.start, outR.data() + b.start, b.length(), p);

        for (std::size_t i = b.start; i < b.start + b.size; ++i)
        {
            audio.add (outL[i]);
            audio.add (outR[i]);
        }

        hashFeed (feed, e);

        // Each new analysis, through its whole normalised difference function.
        if (std::memcmp (lastNsdf.data(), kelv::EngineProbe::tracker (e).nsdf.data(), lastNsdf.size() * sizeof (float)) != 0)
        {
            std::copy (kelv::EngineProbe::tracker (e).nsdf.begin(), kelv::EngineProbe::tracker (e).nsdf.end(), lastNsdf.begin());
            for (const float v : lastNsdf)
                feed.add (v);
            feed.add (kelv::EngineProbe::tracker (e).frequency);
            feed.add (kelv::EngineProbe::tracker (e).clarity);
        }
        return true;
    });
    return { audio.value, feed.value };
}

// Recorded from the engine as first built, again once layers stopped coming back on the
// previous note after a rest, again with the bridge over note changes, and again for the damaged
// inputs alone once the phone check clipped softly after its high-pass (that scenario's phone
// check, at eight times the gain, went past full scale; the others' stay below the knee wherever
// the check is heard). The display feed's hashes again, every one, when the feed took the
// bridge's mix (a new value after every block; the audio stayed as it was). The wider path's
// column since its filter sections take fused multiply-adds (the plain column stayed as it was;
// three scenarios' outputs differ from it in the last bits, no display value). The damaged
// inputs' audio in both columns once a clarity gain took the harmonics of a held note that
// keeps blurring (its kicks and spikes blur it; the other scenarios stayed as they were). All of
// them, both columns, once the engine's tanh, oscillator sines and harmonic sum became its own
// float functions (within 2 ulp of the true values), the harmonic sum stopped at the last weight
// above -120 dB and fused on the wider path, and the harmonic weights took one logarithm for all
// harmonics: the output moves some 140 dB under the music; and once the bridge's mix followed
// its curve from where it turned rather than step by step (within 2^-19 of the steps: the last
// bits of the bridge's share, and of the mix on the display); and the feed's too, once the pitch
// tracker stopped its difference function where the lags so far decide the peak and left the
// lags after it at 0 (the hashes take the whole nsdf of each analysis; every output sample, pitch
// and clarity stayed as it was). See the note at the top of the file.
const Expected expected[] {
    { "48k stereo, stereo sidechain, every layer, blocks of 512",
      0x34f812723b44e8b0ull, 0x6fcc1c3d9bd756a0ull, 0x03b6a1ca862432eaull, 0x6fcc1c3d9bd756a0ull },
    { "44.1k mono, no sidechain, defaults, blocks of 1",
      0xb82db3af9578d34full, 0x181bd4840787646aull, 0x59657e1afce6d7c1ull, 0x181bd4840787646aull },
    { "96k stereo, mono sidechain, E minor by hand, blocks of 7",
      0x6395ae9c92826709ull, 0x77dd747fb82da6a0ull, 0x7a5746f3a0dbb5f8ull, 0x77dd747fb82da6a0ull },
    { "48k stereo, stereo sidechain, changes mid-stream, mixed blocks",
      0x81bd0ab911d1a7faull, 0x935ff26d46839a5full, 0x990c2a1b3394a87eull, 0x935ff26d46839a5full },
    { "44.1k stereo, stereo sidechain, damaged inputs, blocks of 100",
      0x071ee95603115470ull, 0x5f4656572d347af0ull, 0x303a236f7db1c1e0ull, 0x5f4656572d347af0ull },
    { "8k mono, mono sidechain, blocks of 31",
      0x3c3316dffb9b3ad3ull, 0x4bd3a93f6299195dull, 0x10fdd456f895648dull, 0x4bd3a93f6299195dull },
    { "22.05k stereo, chromatic, lock 0, high focus, blocks of 256",
      0xa0c64bfb4d6eceafull, 0x23af56ea9f9d3488ull, 0x05ebc3a4dfc96ec4ull, 0x23af56ea9f9d3488ull },
};

TEST (EngineGolden, EveryScenarioRendersBitForBitAsRecorded)
{
    const auto all = scenarios();
    ASSERT_EQ (all.size(), std::size (expected));
    std::string table;

    for (std::size_t i = 0; i < all.size(); ++i)
    {
        const auto& s = all[i];
        ASSERT_STREQ (s.name, expected[i].name);
        const auto plain = render (s, true);
        const bool wide = kelv::EngineProbe::wideLanesAvailable();
        const auto fused = wide ? render (s, false) : Result { expected[i].fusedAudio, expected[i].fusedFeed };

        char line[320];
        std::snprintf (line, sizeof (line),
                       "    { \"%s\",\n      0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull },\n",
                       s.name, plain.audio, plain.feed, fused.audio, fused.feed);
        table += line;

        EXPECT_EQ (plain.audio, expected[i].audio) << s.name << ": output samples differ";
        EXPECT_EQ (plain.feed, expected[i].feed) << s.name << ": display feed or pitch analysis differs";
        if (wide)
        {
            EXPECT_EQ (fused.audio, expected[i].fusedAudio) << s.name << ": output samples differ with the wider kernels";
            EXPECT_EQ (fused.feed, expected[i].fusedFeed) << s.name << ": display feed or pitch analysis differs with the wider kernels";
        }
    }

    if (::testing::Test::HasFailure())
        std::printf ("[          ] hashes of this build:\n%s", table.c_str());
}

//==============================================================================
// Through digital silence the oscillator's phase is carried forward a block at a time; it must
// land on the very double that the sample-by-sample steps reach, whatever the step, the phase it
// starts from and the number of steps: across binades, at the wrap, and where a step's fraction
// of a unit in the last place is exactly one half (rounding to even).
TEST (EngineGolden, PhaseCarriedThroughSilenceLandsWhereTheStepsLand)
{
    constexpr double fourPi = 4.0 * 3.141592653589793;
    const auto stepByStep = [&] (double phase, double step, std::int64_t steps)
    {
        for (; steps > 0; --steps)
        {
            phase += step;
            if (phase >= fourPi)
                phase -= fourPi;
        }
        return phase;
    };

    struct Case
    {
        double phase, step;
        std::int64_t steps;
    };
    std::vector<Case> cases { { 0.0, 0.0072, 100000 }, { -0.0, 0.0072, 3 }, { fourPi - 1.0e-12, 0.3, 5 }, { 3.999999, 0.001, 4000 },
                              { 1.0e-15, 0.5, 40 }, { 7.9, 1.0e-17, 1000 }, { 12.0, 0.9999, 64 }, { 5.0, 0.0, 10 },
                              { 5.0, 2.0, 10 }, { 13.0, 0.01, 10 }, { 2.0, 0.01, 0 } };

    std::mt19937 rng (11);
    std::uniform_real_distribution<double> anywhere (0.0, fourPi), logStep (-16.0, 0.0);
    std::uniform_int_distribution<std::int64_t> count (0, 20000);
    for (int i = 0; i < 3000; ++i)
    {
        cases.push_back ({ anywhere (rng), std::exp2 (logStep (rng)), count (rng) });

        // A step whose fraction of a unit is exactly one half in some binade: its lowest set
        // bit lies one place below that binade's unit.
        const int e = static_cast<int> (rng() % 5); // binades [2^(e-1), 2^e) up to [8, 16)
        const auto mantissa = static_cast<double> ((rng() % (1u << 20)) | 1u);
        const double tieStep = mantissa * std::ldexp (1.0, e - 54);
        if (tieStep < 1.0)
            cases.push_back ({ std::ldexp (1.0, e - 1) * (1.0 + 0.5 * static_cast<double> (rng() % 1000) / 1000.0), tieStep, count (rng) });
    }

    // Each case also through the chunk's phases (kernels::phaseSteps), every one of up to 64 of
    // them, from the case's phase and from where its steps leave it.
    int mismatches = 0;
    const auto same = [] (double a, double b) { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); };
    for (const auto& c : cases)
    {
        const double stepped = stepByStep (c.phase, c.step, c.steps);
        const double got = kelv::kernels::phaseAfter (c.phase, c.step, fourPi, c.steps);
        if (! same (got, stepped) && ++mismatches <= 10)
            ADD_FAILURE() << std::hexfloat << "phase " << c.phase << ", step " << c.step << ", " << std::dec << c.steps
                          << " steps: " << std::hexfloat << got << " instead of " << stepped;

        for (const double from : { c.phase, stepped })
        {
            const int length = static_cast<int> (std::min<std::int64_t> (c.steps, 64));
            double phases[64];
            const double last = kelv::kernels::phaseSteps (from, c.step, fourPi, phases, length);
            double stepwise = from;
            for (int j = 0; j < length; ++j)
            {
                stepwise = stepByStep (stepwise, c.step, 1);
                if (! same (phases[j], stepwise) && ++mismatches <= 10)
                    ADD_FAILURE() << std::hexfloat << "phase " << from << ", step " << c.step << std::dec << ", phase " << j
                                  << " of a chunk: " << std::hexfloat << phases[j] << " instead of " << stepwise;
            }
            if (! same (last, stepwise) && ++mismatches <= 10)
                ADD_FAILURE() << std::hexfloat << "phase " << from << ", step " << c.step << std::dec << ", a chunk of " << length
                              << ": ends at " << std::hexfloat << last << " instead of " << stepwise;
        }
    }
    EXPECT_EQ (mismatches, 0) << "of " << cases.size();
}

} // namespace
