// Bit-exact guard: fixed scenarios rendered through the whole engine, with every output sample,
// every display value after every block and every new pitch analysis folded into a hash.
// Any change to the engine's arithmetic, however small, changes a hash; a faster engine must
// leave them all as they are. Two columns: the plain arithmetic, which the narrower kernels run
// on every processor (and the only one on arm64), and the wider (AVX2) path, whose filter
// sections take fused multiply-adds and so round otherwise in the last bits (the reference test
// holds it within a tolerance of the plain engine); where the processor has it, every scenario
// is rendered both ways. The engine's own sines and tanh are held against the maths library
// directly, on their hard cases.
//
// The plain hashes hold for IEEE single and double arithmetic without fused multiply-adds and
// for glibc's libm (sin, cos, tanh, exp, log2). On a platform with another maths library, record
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

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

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
// keeps blurring (its kicks and spikes blur it; the other scenarios stayed as they were). The
// feed's hashes again, every one, once the pitch tracker stopped its difference function where
// the lags so far decide the peak and left the lags after it at 0 (the hashes take the whole
// nsdf of each analysis; every output sample, pitch and clarity stayed as it was). See the note
// at the top of the file.
const Expected expected[] {
    { "48k stereo, stereo sidechain, every layer, blocks of 512",
      0x8ef4b101f5bff2c1ull, 0x6b2154fc330d7b9eull, 0xed21676a4c439f1full, 0x6b2154fc330d7b9eull },
    { "44.1k mono, no sidechain, defaults, blocks of 1",
      0xe6a95462181a6971ull, 0x971cc8ce20c4856aull, 0xe6a95462181a6971ull, 0x971cc8ce20c4856aull },
    { "96k stereo, mono sidechain, E minor by hand, blocks of 7",
      0xb1908ed22e96afd1ull, 0xa37d0c64a1ab569full, 0x87f9368b3d610b29ull, 0xa37d0c64a1ab569full },
    { "48k stereo, stereo sidechain, changes mid-stream, mixed blocks",
      0x944011dc75386a3bull, 0xeca070313a3767fbull, 0x3213924c44c2a2d3ull, 0xeca070313a3767fbull },
    { "44.1k stereo, stereo sidechain, damaged inputs, blocks of 100",
      0xdb20699bab693cdbull, 0x924de8e78a2c9f55ull, 0xdb20699bab693cdbull, 0x924de8e78a2c9f55ull },
    { "8k mono, mono sidechain, blocks of 31",
      0x6579d70399f12f6bull, 0x80c0c82f834cfb35ull, 0x6579d70399f12f6bull, 0x80c0c82f834cfb35ull },
    { "22.05k stereo, chromatic, lock 0, high focus, blocks of 256",
      0xad8259c32ed2a37eull, 0x7810ab5cbd0df969ull, 0xad8259c32ed2a37eull, 0x7810ab5cbd0df969ull },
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
// The oscillators' sines are computed by the engine itself, and must round to the very floats
// that the maths library's double sine and cosine round to. Phases whose sine or cosine lies
// right between two floats are the hard cases; beyond the oscillator's range and for non-finite
// phases the library is used as it is.
TEST (EngineGolden, OscillatorSinesRoundLikeTheMathsLibrary)
{
    constexpr double pi = 3.141592653589793;
    std::vector<double> phases { 0.0, -0.0, 1.0e-300, 4.0 * pi, std::nextafter (4.0 * pi, 0.0), 12.99, 13.0, 13.5, -2.0,
                                 100.0, -512.25, 1.0e6, 1.0e10, 1.0e300, static_cast<double> (nan), static_cast<double> (inf) };

    for (int k = 1; k <= 8; ++k) // the neighbours of every multiple of pi/2 in range
    {
        double x = k * pi / 2.0;
        for (int step = 0; step < 3; ++step)
            x = std::nextafter (x, 0.0);
        for (int step = 0; step < 7; ++step, x = std::nextafter (x, 100.0))
            phases.push_back (x);
    }

    // Cosines near the size below which the engine hands them to the library, both sides of it.
    for (double size = 0x1p-10; size < 0x1p-6; size *= 1.01)
        for (const double c : { size, -size })
            for (const double x : { std::acos (c), 2.0 * pi - std::acos (c), 2.0 * pi + std::acos (c) })
                phases.push_back (x);

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> anywhere (0.0, 4.0 * pi);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);
    for (int i = 0; i < 100000; ++i)
    {
        phases.push_back (anywhere (rng));

        // Values halfway between two floats, and phases whose sine, cosine or half sine is that value.
        const float a = level (rng);
        const double halfway = 0.5 * (static_cast<double> (a) + static_cast<double> (std::nextafter (a, 2.0f)));
        phases.push_back (std::asin (halfway) + (halfway < 0.0 ? 2.0 * pi : 0.0));
        phases.push_back (std::acos (halfway));
        phases.push_back (2.0 * std::asin (std::abs (halfway)));
    }

    std::vector<bool> widths { false };
    if (kelv::EngineProbe::wideLanesAvailable())
        widths.push_back (true);

    for (const bool wide : widths)
    {
        std::vector<float> sines (phases.size()), cosines (phases.size()), halfSines (phases.size());
        for (std::size_t start = 0; start < phases.size(); start += 29) // odd chunks, so the last vector is partial
        {
            const auto count = std::min<std::size_t> (29, phases.size() - start);
            kelv::EngineProbe::oscillatorSines (phases.data() + start, static_cast<int> (count), sines.data() + start,
                                                cosines.data() + start, halfSines.data() + start, wide);
        }

        int mismatches = 0;
        for (std::size_t i = 0; i < phases.size(); ++i)
        {
            const double x = phases[i];
            const bool same = std::bit_cast<std::uint32_t> (sines[i]) == std::bit_cast<std::uint32_t> (static_cast<float> (std::sin (x)))
                              && std::bit_cast<std::uint32_t> (cosines[i]) == std::bit_cast<std::uint32_t> (static_cast<float> (std::cos (x)))
                              && std::bit_cast<std::uint32_t> (halfSines[i]) == std::bit_cast<std::uint32_t> (static_cast<float> (std::sin (x / 2.0)));
            if (! same && ++mismatches <= 10)
                ADD_FAILURE() << (wide ? "eight" : "two") << " lanes, phase " << x << ": " << sines[i] << " " << cosines[i]
                              << " " << halfSines[i];
        }
        EXPECT_EQ (mismatches, 0) << (wide ? "eight" : "two") << " lanes";
    }
}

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

// The saturation's tanh runs the steps of fdlibm's tanhf (which glibc uses for float tanh) four or
// eight lanes at a time, one rounding per operation. On a sweep through all floats and densely
// around every branch of the steps, they must give the very floats they gave where they were
// recorded, on every processor; and where the library is built the same way (glibc up to 2.36
// on x86-64), the library's own floats.
TEST (EngineGolden, SaturationTanhMatchesTheMathsLibrary)
{
#if defined(__GLIBC__) && __GLIBC__ == 2 && __GLIBC_MINOR__ <= 36 && defined(__x86_64__)
    // There the steps must be the ones the engine takes.
    constexpr bool libraryTakesTheSteps = true;
    ASSERT_TRUE (kelv::EngineProbe::tanhStepsMatchLibrary());
#else
    constexpr bool libraryTakesTheSteps = false;
#endif

    std::vector<float> x { 0.0f, -0.0f, 1.0e-45f, -1.0e-40f };
    for (std::uint64_t bits = 0; bits <= 0xffffffffull; bits += 1237)
        x.push_back (std::bit_cast<float> (static_cast<std::uint32_t> (bits)));

    // Around the edges of tanhf (2^-55, 1, 22) and of expm1f on twice |x| (2^-25, ln2 / 2,
    // 1.5 ln2, and each step of k up to past 56), both signs.
    std::vector<float> edges { 0x1p-55f, 1.0f, 22.0f, 0x1p-26f, 0.1732868f, 0.5198603f };
    for (int k = 2; k <= 64; ++k)
        edges.push_back ((static_cast<float> (k) - 0.5f) * 0.34657359f);
    for (const float edge : edges)
    {
        float v = edge;
        for (int step = 0; step < 300; ++step)
            v = std::nextafter (v, 0.0f);
        for (int step = 0; step < 600; ++step, v = std::nextafter (v, 100.0f))
        {
            x.push_back (v);
            x.push_back (-v);
        }
    }

    for (const float special : { inf, -inf, nan, -nan, std::bit_cast<float> (0x7fa00001u), std::bit_cast<float> (0xffc12345u) })
        x.push_back (special);

    // Recorded on x86-64 (where the library agrees), and the same on arm64.
    constexpr std::uint64_t recordedSteps = 0x1d94ecd63bdd959dull;

    // Both widths of the steps where the processor has both, and the library path.
    std::vector<bool> widths { false };
    if (kelv::EngineProbe::wideLanesAvailable())
        widths.push_back (true);

    std::vector<float> library (x.size());
    for (std::size_t start = 0; start < x.size(); start += 31)
        kelv::EngineProbe::tanhOf (x.data() + start, library.data() + start,
                                   static_cast<int> (std::min<std::size_t> (31, x.size() - start)), false, false);

    for (const bool wide : widths)
    {
        const char* const lanes = wide ? "eight" : "four";
        std::vector<float> steps (x.size());
        for (std::size_t start = 0; start < x.size(); start += 31) // odd lengths, so the last group is partial
            kelv::EngineProbe::tanhOf (x.data() + start, steps.data() + start,
                                       static_cast<int> (std::min<std::size_t> (31, x.size() - start)), true, wide);

        Hash hash; // of the finite inputs: the others go to the library, whose NaNs may differ
        for (std::size_t i = 0; i < x.size(); ++i)
            if (std::isfinite (x[i]))
                hash.add (steps[i]);
        EXPECT_EQ (hash.value, recordedSteps) << lanes << " lanes: the steps give other floats than where they were recorded"
                                              << " (this build: 0x" << std::hex << hash.value << ")";

        int mismatches = 0;
        std::uint32_t widest = 0;
        std::string examples;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto bits = std::bit_cast<std::uint32_t> (std::tanh (x[i]));
            const auto stepBits = std::bit_cast<std::uint32_t> (steps[i]);
            if (stepBits == bits && std::bit_cast<std::uint32_t> (library[i]) == bits)
                continue;

            widest = std::max (widest, stepBits > bits ? stepBits - bits : bits - stepBits);
            if (++mismatches <= 5)
            {
                char line[128];
                std::snprintf (line, sizeof (line), "\n    tanhf (%a, bits %08" PRIx32 "): library %08" PRIx32 ", steps %08" PRIx32,
                               static_cast<double> (x[i]), std::bit_cast<std::uint32_t> (x[i]), bits, stepBits);
                examples += line;
            }
        }

        if (mismatches == 0)
            continue;

        const auto report = std::to_string (mismatches) + " of " + std::to_string (x.size())
                            + " floats differ between this maths library's tanhf and the steps (by up to "
                            + std::to_string (widest) + " ulp), for instance:" + examples;
        if (libraryTakesTheSteps)
        {
            ADD_FAILURE() << lanes << " lanes: " << report;
        }
        else
        {
            // Not the engine's: every tanh of the engine (saturation, drive bias, soft clip) takes the
            // steps wherever its check at prepare passes, so it sounds the same on every processor;
            // only code calling the library directly would differ. (glibc's tanhf on arm64 is
            // fdlibm's, built with fused multiply-adds.)
            std::printf ("[   NOTE   ] %s lanes: %s\n"
                         "[   NOTE   ] %s\n",
                         lanes, report.c_str(),
                         kelv::EngineProbe::tanhStepsMatchLibrary()
                             ? "the engine takes its steps here (its check at prepare passes), so it gives the x86-64 floats"
                             : "the engine takes this library here (its check at prepare fails), so its tanh differs from x86-64 in the last bits for such inputs");
        }
    }
}

} // namespace
