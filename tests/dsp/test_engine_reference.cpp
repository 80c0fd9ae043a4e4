// The fast engine held against the plain per-sample reference of the whole signal path: on every
// golden scenario, with the narrower vector kernels (the plain arithmetic, which every processor
// runs), every output sample and every display value after every block must be the very same
// float; with the wider ones, where the processor has them, within fusedTolerance (see there). A
// difference is reported at its first sample, with the values the reference passed through there.
#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/GoldenScenarios.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;
using kelvtest::ReferenceEngine;
using namespace kelvtest::golden;

std::uint32_t bitsOf (float x) noexcept { return std::bit_cast<std::uint32_t> (x); }

std::uint32_t bitsOf (std::int32_t x) noexcept { return static_cast<std::uint32_t> (x); }

std::string twoValues (double fast, std::uint32_t fastBits, double plain, std::uint32_t plainBits);

/*  How far the wider path may stand from the reference. Its filter sections take fused
    multiply-adds, which round each step of a section once where the plain arithmetic rounds two
    or three times: the sections' states differ near the last bit of a double, and an output
    sample, a float, now and then by a unit in its last place (2^-25 at most over every scenario
    here). Its harmonic recurrence fuses too, and there a rounding apart grows with the harmonic
    and with how close the phase is to a multiple of pi (the recurrence divides by sin a, as it
    were): output samples differ by up to 3.2e-6 (2^-18.3, in the damaged inputs' scenario, whose
    spikes drive the layers hardest; 1e-6 or less elsewhere; the display feed not at all). The
    tolerance is twice and a half that, 2^-17, 102 dB below full scale: anything that decided
    differently (a gate, a note, a hop, a kick) would stand far further off. Samples differ by at
    most this; display values by at most this times their size (and whole numbers not at all). */
constexpr double fusedTolerance = 0x1p-17;

/** Whether two values agree: the very same bits, or within tolerance (absolute for samples,
    relative for display values: relative true). */
template <typename T>
bool agree (T fast, T plain, double tolerance, bool relative) noexcept
{
    if (bitsOf (fast) == bitsOf (plain))
        return true;
    if (tolerance == 0.0 || ! std::is_same_v<T, float>)
        return false;
    const double x = static_cast<double> (fast), y = static_cast<double> (plain);
    return std::abs (x - y) <= tolerance * (relative ? std::abs (y) : 1.0);
}

/** The first display value in which two feeds differ (beyond tolerance), with both values; empty
    when none does. */
std::string firstFeedDifference (const kelv::DisplayFeed& fast, const kelv::DisplayFeed& plain, double tolerance)
{
    std::string difference;
    kelv::forEachDisplayValue (
        [&] (const kelv::DisplayValue& v, const auto& a, const auto& b)
        {
            const auto x = a.load(), y = b.load();
            if (! difference.empty() || agree (x, y, tolerance, true))
                return;
            difference = v.name;
            if (v.index >= 0)
                difference.append ("[").append (std::to_string (v.index)).append ("]");
            difference.append (": ").append (twoValues (static_cast<double> (x), bitsOf (x), static_cast<double> (y), bitsOf (y)));
        },
        fast, plain);
    return difference;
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
    std::string firstDifference;   // empty when the two agree throughout
    float loudestGate = 0.0f;      // so that agreement is not just two silences
    std::uint64_t silentBlocks = 0; // blocks the engine passed over as digital silence
};

/** Renders a scenario (given once for each engine type, for its events) through the engine and
    the reference side by side, block by block with the same block sizes and events, and stops at
    the first difference: any at all with the narrower kernels, beyond fusedTolerance with the
    wider ones. */
Outcome renderBoth (const ScenarioFor<Engine>& fastScenario, const ScenarioFor<ReferenceEngine>& plainScenario,
                    const Inputs& in, bool narrowLanes)
{
    const auto& s = fastScenario;
    const auto n = in.left.size();
    std::vector<float> fastL (n), fastR (n), plainL (n), plainR (n);
    const auto longest = static_cast<std::size_t> (*std::max_element (s.blockSizes.begin(), s.blockSizes.end()));
    std::vector<ReferenceEngine::Stages> stages (longest);

    auto engine = std::make_unique<Engine>();
    engine->prepare (s.sampleRate, 512);
    if (narrowLanes)
    {
        kelv::EngineProbe::useNarrowLanes (*engine);
        kelv::LanesProbe::useNarrowLanes (kelv::EngineProbe::tracker (*engine));
    }
    auto reference = std::make_unique<ReferenceEngine>();
    reference->prepare (s.sampleRate);

    Params fastParams = s.params, plainParams = plainScenario.params;
    Outcome outcome;
    const double tolerance = narrowLanes || ! kelv::EngineProbe::wideLanesAvailable() ? 0.0 : fusedTolerance;

    const auto applyEvent = [&] (std::size_t k)
    {
        fastScenario.events[k].apply (fastParams, *engine);
        plainScenario.events[k].apply (plainParams, *reference);
    };

    playScenario (s, in, applyEvent, [&] (const Block& b)
    {
        engine->process (b.left, b.right, b.scLeft, b.scRight, fastL.data() + b.start, fastR.data() + b.start, b.length(), fastParams);
        reference->process (b.left, b.right, b.scLeft, b.scRight, plainL.data() + b.start, plainR.data() + b.start, b.length(),
                            plainParams, stages.data());

        const auto where = [&] (std::size_t i)
        {
            return "block " + std::to_string (b.index) + " (" + std::to_string (b.size) + " samples from " + std::to_string (b.start)
                   + "), sample " + std::to_string (i) + " (" + std::to_string (i - b.start) + " into the block)";
        };

        for (std::size_t i = b.start; i < b.start + b.size; ++i)
        {
            for (const auto& [side, fast, plain] : { std::tuple { "left", fastL[i], plainL[i] }, std::tuple { "right", fastR[i], plainR[i] } })
            {
                if (! agree (fast, plain, tolerance, false))
                {
                    outcome.firstDifference = where (i) + ", " + side + " output: "
                                              + twoValues (static_cast<double> (fast), bitsOf (fast), static_cast<double> (plain), bitsOf (plain))
                                              + "\n  the reference there: " + describe (stages[i - b.start]);
                    return false;
                }
            }
        }

        if (const auto difference = firstFeedDifference (engine->display(), reference->feed, tolerance); ! difference.empty())
        {
            outcome.firstDifference = "display feed after " + where (b.start + b.size - 1) + ", " + difference;
            return false;
        }

        outcome.loudestGate = std::max (outcome.loudestGate, reference->feed.gateLevel.load());
        return true;
    });
    outcome.silentBlocks = kelv::EngineProbe::silentBlocks (*engine);
    return outcome;
}

/** The lane choices to render with: the narrower kernels, and the wider ones where the processor has them. */
std::vector<bool> laneChoices()
{
    std::vector<bool> narrowLanes { true };
    if (kelv::EngineProbe::wideLanesAvailable())
        narrowLanes.insert (narrowLanes.begin(), false);
    return narrowLanes;
}

const char* lanesName (bool narrow) { return narrow ? "narrower kernels" : "wider kernels"; }

TEST (EngineReference, FastEngineMatchesThePlainReferenceOnEveryGoldenScenario)
{
    const auto fast = scenarios<Engine>();
    const auto plain = scenarios<ReferenceEngine>();
    for (std::size_t i = 0; i < fast.size(); ++i)
    {
        const auto in = makeInputs (fast[i]);
        for (const bool narrow : laneChoices())
        {
            const auto outcome = renderBoth (fast[i], plain[i], in, narrow);
            EXPECT_TRUE (outcome.firstDifference.empty()) << fast[i].name << ", " << lanesName (narrow) << ":\n  "
                                                          << outcome.firstDifference;

            // Two renders that never open the gate would agree without proving much.
            EXPECT_GT (outcome.loudestGate, 0.5f) << fast[i].name << ", " << lanesName (narrow);
        }
    }
}

//==============================================================================
/** A scenario without events, for either engine type. */
template <typename EngineType>
ScenarioFor<EngineType> withoutEvents (const char* name, double fs, bool stereo, Sidechain sidechain, int blockSize)
{
    return { name, fs, stereo, sidechain, { blockSize }, everyLayer(), {} };
}

/** A bass note with kicks, then four seconds of silence: the layers, the envelopes and the
    filters decay toward zero, through the range where denormal numbers would appear unflushed. */
Inputs noteThenSilence (double fs)
{
    Inputs in;
    in.left = kelvtest::makeBassLine ({ { 33, 33, 1.0 }, { 33, 33, 4.0, 0.0, 0.0 } }, fs);
    in.scLeft = kelvtest::makeKicks ({ 0.05, 0.55 }, fs, 1.0);
    in.scLeft.resize (in.left.size(), 0.0f);
    return in;
}

/** A bass line under a ragged sidechain: after each pause, a staircase of bursts, each three times
    as loud as the one before and 3 to 6 ms long, so that a new onset often comes just after the
    previous one has ended, while the duck envelope is still close to 1. The sidechain's magnitude
    is constant within a burst (random signs). */
Inputs raggedSidechain (double fs)
{
    Inputs in;
    in.left = bassLine (fs);
    const auto n = in.left.size();
    in.right = in.left;
    in.scLeft.assign (n, 0.0f);
    in.scRight.assign (n, 0.0f);

    std::mt19937 rng (5);
    const auto burstSeconds = [&] { return 0.003 + 1.0e-6 * static_cast<double> (rng() % 3001); };
    for (std::size_t at = kelvtest::samplesFor (0.05, fs); at < n; at += kelvtest::samplesFor (0.2, fs))
    {
        float level = 0.035f;
        for (int step = 0; step < 6; ++step, level *= 3.0f)
        {
            const auto end = std::min (n, at + kelvtest::samplesFor (burstSeconds(), fs));
            for (; at < end; ++at)
            {
                in.scLeft[at] = (rng() & 1) != 0 ? level : -level;
                in.scRight[at] = in.scLeft[at];
            }
        }
    }
    return in;
}

TEST (EngineReference, FastEngineMatchesThePlainReferenceThroughDecaysToSilenceAndRaggedKicks)
{
    struct Case
    {
        const char* name;
        double fs;
        bool stereo;
        Sidechain sidechain;
        int blockSize;
        Inputs (*inputs) (double);
    };
    const Case cases[] {
        { "48k mono, mono sidechain, a note then silence, blocks of 480", 48000.0, false, Sidechain::mono, 480, noteThenSilence },
        { "44.1k stereo, stereo sidechain of ragged bursts, blocks of 128", 44100.0, true, Sidechain::stereo, 128, raggedSidechain },
    };

    for (const auto& c : cases)
    {
        const auto in = c.inputs (c.fs);
        for (const bool narrow : laneChoices())
        {
            const auto outcome = renderBoth (withoutEvents<Engine> (c.name, c.fs, c.stereo, c.sidechain, c.blockSize),
                                             withoutEvents<ReferenceEngine> (c.name, c.fs, c.stereo, c.sidechain, c.blockSize),
                                             in, narrow);
            EXPECT_TRUE (outcome.firstDifference.empty()) << c.name << ", " << lanesName (narrow) << ":\n  "
                                                          << outcome.firstDifference;
        }
    }
}

//==============================================================================
/** A bass line with kicks, then long digital silence (into which the tails die away, and through
    which the user turns knobs, asks for a relearn, a kick sounds on the sidechain alone and a
    stretch of -0 samples passes), then the bass line again. */
constexpr double silenceStart = 4.25, silenceSeconds = 14.0;

template <typename E>
ScenarioFor<E> intoSilenceAndBack()
{
    constexpr double s = silenceStart;
    return { "44.1k stereo, stereo sidechain, into long silence and back, mixed blocks", 44100.0, true, Sidechain::stereo,
             { 256, 32, 64, 512, 7 }, everyLayer(),
             { { s + 9.0, [] (Params& p, E&) { p.focus = 900.0f; p.sub = 0.8f; } },
               { s + 9.5, [] (Params& p, E&) { p.subOct = false; } },
               { s + 10.0, [] (Params&, E& e) { requestRelearn (e); } },
               { s + 10.2, [] (Params& p, E&) { p.xover = 150.0f; p.phone = false; } } } };
}

Inputs silenceAndBack (double fs)
{
    Inputs in;
    const auto line = bassLine (fs);
    const auto silence = kelvtest::samplesFor (silenceSeconds, fs);
    in.left = line;
    in.left.resize (line.size() + silence, 0.0f);
    in.left.insert (in.left.end(), line.begin(), line.end());
    const auto n = in.left.size();

    // Digital silence written as -0 for half a second, in both channels.
    const auto negativeZeros = kelvtest::samplesFor (silenceStart + 11.0, fs);
    for (std::size_t i = negativeZeros; i < negativeZeros + kelvtest::samplesFor (0.5, fs); ++i)
        in.left[i] = -0.0f;
    in.right = in.left;

    std::vector<double> beats;
    for (double t = 0.05; t < silenceStart; t += 0.5)
        beats.push_back (t);
    for (const double t : { 10.3, 10.8, 12.0 }) // the sidechain alone
        beats.push_back (silenceStart + t);
    for (double t = 0.05; t < silenceStart; t += 0.5)
        beats.push_back (silenceStart + silenceSeconds + t);
    in.scLeft = kelvtest::makeKicks (beats, fs, static_cast<double> (n) / fs);
    in.scLeft.resize (n, 0.0f);
    in.scRight = in.scLeft;
    return in;
}

TEST (EngineReference, FastEngineMatchesThePlainReferenceIntoLongSilenceAndBack)
{
    const auto fast = intoSilenceAndBack<Engine>();
    const auto in = silenceAndBack (fast.sampleRate);
    for (const bool narrow : laneChoices())
    {
        const auto outcome = renderBoth (fast, intoSilenceAndBack<ReferenceEngine>(), in, narrow);
        EXPECT_TRUE (outcome.firstDifference.empty()) << fast.name << ", " << lanesName (narrow) << ":\n  " << outcome.firstDifference;
        EXPECT_GT (outcome.loudestGate, 0.5f);

        // The silence must have run through the engine's cheaper path for most of its length
        // once the tails had died, or this comparison would prove nothing about that path.
        std::printf ("[          ] %s: %llu blocks passed over as silence\n", lanesName (narrow),
                     static_cast<unsigned long long> (outcome.silentBlocks));
        EXPECT_GT (outcome.silentBlocks, 1000u);
    }
}

/** The phone check switched off and on while the bass plays, at blocks of every kind of length:
    switched on again (no reset), its sections must stand where they would have stood had they
    run with every block. A loud output gain keeps the output clipping; at the
    end, with the mix at 0, the input turns to -0 samples while the sections still ring: the
    output leaves them as +0, whether the check is faded out or rests. */
template <typename E>
ScenarioFor<E> phoneCheckOffAndOn()
{
    return { "48k stereo, stereo sidechain, the phone check off and on, mixed blocks", 48000.0, true, Sidechain::stereo,
             { 32, 64, 7, 1, 512, 33 }, with (everyLayer(), [] (Params& p) { p.phone = false; p.outputGain = 4.0f; }),
             { { 0.6, [] (Params& p, E&) { p.phone = true; } },
               { 0.9, [] (Params& p, E&) { p.phone = false; } },
               { 0.905, [] (Params& p, E&) { p.phone = true; } }, // before the fade has come to rest
               { 1.4, [] (Params& p, E&) { p.phone = false; p.outputGain = 1.0f; } },
               { 2.1, [] (Params& p, E&) { p.phone = true; } },
               { 2.5, [] (Params& p, E&) { p.phone = false; p.mix = 0.0f; } } } };
}

TEST (EngineReference, FastEngineMatchesThePlainReferenceAsThePhoneCheckGoesOffAndOn)
{
    const auto fast = phoneCheckOffAndOn<Engine>();
    Inputs in;
    in.left = bassLine (fast.sampleRate);
    std::fill (in.left.begin() + static_cast<std::ptrdiff_t> (kelvtest::samplesFor (2.6, fast.sampleRate)), in.left.end(), -0.0f);
    in.right = in.left;
    std::vector<double> beats;
    for (double t = 0.05; t < 4.0; t += 0.5)
        beats.push_back (t);
    in.scLeft = kelvtest::makeKicks (beats, fast.sampleRate, static_cast<double> (in.left.size()) / fast.sampleRate);
    in.scLeft.resize (in.left.size(), 0.0f);
    in.scRight = in.scLeft;

    for (const bool narrow : laneChoices())
    {
        const auto outcome = renderBoth (fast, phoneCheckOffAndOn<ReferenceEngine>(), in, narrow);
        EXPECT_TRUE (outcome.firstDifference.empty()) << fast.name << ", " << lanesName (narrow) << ":\n  " << outcome.firstDifference;
        EXPECT_GT (outcome.loudestGate, 0.5f);
    }
}

} // namespace
