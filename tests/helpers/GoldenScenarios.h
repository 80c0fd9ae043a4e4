#pragma once

// The fixed scenarios that the bit-exact tests render: a bass line that visits what the engine
// treats specially, at several rates, channel layouts, block sizes and parameter changes.
// They are written for any engine type with the engine's interface (the fast kelv::Engine and the
// plain reference in the tests), so that both render exactly the same thing.

#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/Signals.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

namespace kelvtest::golden
{

enum class Sidechain { none, mono, stereo };

/** Something that happens before the first block starting at or after a time. */
template <typename EngineType>
struct EventFor
{
    double seconds;
    std::function<void (kelv::Params&, EngineType&)> apply;
};

template <typename EngineType>
struct ScenarioFor
{
    const char* name;
    double sampleRate;
    bool stereo;
    Sidechain sidechain;
    std::vector<int> blockSizes; // cycled
    kelv::Params params;
    std::vector<EventFor<EngineType>> events;
    bool damagedInput = false; // NaN, infinities and huge values in the main and sidechain inputs
};

using Event = EventFor<kelv::Engine>;
using Scenario = ScenarioFor<kelv::Engine>;

/** A bass line that visits what the engine treats specially: glides, a rest, bends, a note
    between semitones, notes around the octave-down hysteresis (41 to 49 Hz) and high notes
    whose upper harmonics pass the harmonic limit. */
inline std::vector<float> bassLine (double fs)
{
    return kelvtest::makeBassLine ({ { 33, 33, 0.5 }, { 33, 36, 0.4, 0.15 }, { 36, 36, 0.3 }, { 28, 28, 0.4 },
                                     { 31, 31, 0.3 }, { 30, 30, 0.3 }, { 30, 30, 0.25, 0.0, 0.0 }, { 40, 40.6, 0.3, 0.1 },
                                     { 40.6, 40, 0.2, 0.1 }, { 40.45, 40.45, 0.3 }, { 52, 52, 0.3, 0.0, 0.6 },
                                     { 57, 45, 0.4, 0.3 }, { 45, 45, 0.3, 0.0, 0.05 } },
                                   fs);
}

struct Inputs
{
    std::vector<float> left, right, scLeft, scRight;
};

/** The main and sidechain inputs of a scenario (only its rate and damagedInput matter here). */
template <typename EngineType>
Inputs makeInputs (const ScenarioFor<EngineType>& s)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    const double fs = s.sampleRate;
    Inputs in;
    in.left = bassLine (fs);
    const auto n = in.left.size();
    const auto seconds = static_cast<double> (n) / fs;

    const auto tone = kelvtest::makeSine (210.0, fs, seconds, 0.05);
    in.right.assign (n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        in.right[i] = 0.8f * in.left[i] + (i < tone.size() ? tone[i] : 0.0f);

    std::vector<double> beats;
    for (double t = 0.05; t < seconds; t += 0.5)
        beats.push_back (t);
    in.scLeft = kelvtest::makeKicks (beats, fs, seconds);
    in.scLeft.resize (n, 0.0f);
    in.scRight.assign (n, 0.0f);
    const auto delay = static_cast<std::size_t> (0.003 * fs);
    for (std::size_t i = delay; i < n; ++i)
        in.scRight[i] = -0.6f * in.scLeft[i - delay];

    if (s.damagedInput)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            if (i % 997 == 5)
                in.left[i] = nan;
            if (i % 1499 == 9)
                in.right[i] = i % 2 == 0 ? inf : -inf;
            if (i == n / 3 || i == 2 * n / 3)
                in.left[i] = i == n / 3 ? -1.0e6f : 2.0e4f; // clamped to 10000 in magnitude
            if (i % 1201 == 3)
                in.scLeft[i] = nan;
            if (i % 4003 == 11)
                in.scRight[i] = 3.0e4f;
        }
    }
    return in;
}

/** One block of a scenario: where it starts in the inputs, how long it is, and the channels a
    host would hand the engine for it (null where the scenario has none). */
struct Block
{
    std::size_t index, start, size;
    const float *left, *right, *scLeft, *scRight;

    int length() const noexcept { return static_cast<int> (size); }
};

/** Plays a scenario's blocks in order: before each block, applyEvent (k) for every event k that
    has come due, then playBlock (block), which processes the block and returns false to stop
    early. Engines played side by side see the very same blocks and events. */
template <typename EngineType, typename ApplyEvent, typename PlayBlock>
void playScenario (const ScenarioFor<EngineType>& s, const Inputs& in, ApplyEvent&& applyEvent, PlayBlock&& playBlock)
{
    const auto n = in.left.size();
    std::size_t nextEvent = 0, index = 0;
    for (std::size_t start = 0; start < n; ++index)
    {
        while (nextEvent < s.events.size() && static_cast<double> (start) >= s.events[nextEvent].seconds * s.sampleRate)
            applyEvent (nextEvent++);

        const auto size = std::min (static_cast<std::size_t> (s.blockSizes[index % s.blockSizes.size()]), n - start);
        const Block block { index, start, size, in.left.data() + start, s.stereo ? in.right.data() + start : nullptr,
                            s.sidechain != Sidechain::none ? in.scLeft.data() + start : nullptr,
                            s.sidechain == Sidechain::stereo ? in.scRight.data() + start : nullptr };
        if (! playBlock (block))
            return;
        start += size;
    }
}

inline kelv::Params everyLayer()
{
    kelv::Params p;
    p.sub = 0.6f;
    p.subOct = true;
    p.harm = 0.7f;
    p.drive = 0.5f;
    p.color = 0.5f;
    p.duck = 0.6f;
    p.phone = true;
    return p;
}

inline kelv::Params with (kelv::Params p, const std::function<void (kelv::Params&)>& change)
{
    change (p);
    return p;
}

/** The gliding note of the layers, wherever an engine type keeps it. */
template <typename EngineType>
float& gliding (EngineType& e)
{
    if constexpr (std::is_same_v<EngineType, kelv::Engine>)
        return kelv::EngineProbe::control (e).currentNote;
    else
        return e.currentNote;
}

/** Asks an engine of either type to relearn the key. */
template <typename EngineType>
void requestRelearn (EngineType& e)
{
    if constexpr (requires { e.requestRelearn(); })
        e.requestRelearn();
    else
        e.relearnRequested.store (true);
}

/** The scenarios, in a fixed order, with their events acting on an EngineType. */
template <typename EngineType = kelv::Engine>
std::vector<ScenarioFor<EngineType>> scenarios()
{
    using kelv::Params;
    using E = EngineType;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    return {
        { "48k stereo, stereo sidechain, every layer, blocks of 512", 48000.0, true, Sidechain::stereo, { 512 },
          everyLayer(), {} },

        { "44.1k mono, no sidechain, defaults, blocks of 1", 44100.0, false, Sidechain::none, { 1 }, Params {}, {} },

        { "96k stereo, mono sidechain, E minor by hand, blocks of 7", 96000.0, true, Sidechain::mono, { 7 },
          with (everyLayer(), [] (Params& p) { p.key = 5; p.scale = 1; p.lock = 0.5f; p.focus = 1200.0f; p.duck = 1.0f; }),
          {} },

        { "48k stereo, stereo sidechain, changes mid-stream, mixed blocks", 48000.0, true, Sidechain::stereo,
          { 64, 1, 333, 7, 2048, 13, 480 }, everyLayer(),
          { { 0.5, [] (Params& p, E&) { p.xover = 80.0f; p.focus = 150.0f; } },
            { 0.9, [] (Params& p, E&) { p.key = 8; p.scale = 0; } },
            { 1.2, [] (Params& p, E&) { p.phone = false; p.xover = 80.004f; } },
            { 1.5, [] (Params& p, E&) { p.subOct = false; p.xover = 300.0f; } },
            { 1.8, [] (Params& p, E&) { p.drive = 1.0f; p.color = 1.0f; p.focus = 2000.0f; } },
            { 2.1, [] (Params&, E& e) { requestRelearn (e); } },
            { 2.3, [] (Params& p, E&) { p.key = 0; p.mix = 0.5f; p.outputGain = 3.0f; p.subOct = true; } },
            { 2.6, [] (Params& p, E&) { p.xover = nan; p.sub = 2.0f; p.harm = -1.0f; p.lock = nan; p.key = 13; } },
            { 2.9, [] (Params&, E& e) { e.resetState(); } },
            { 3.2, [] (Params& p, E& e) { gliding (e) = nan; p.outputGain = 1.0f; } }, // the guard restarts the sound
            { 3.5, [] (Params& p, E& e) { e.reset(); p.phone = true; p.duck = 0.0f; } } } },

        { "44.1k stereo, stereo sidechain, damaged inputs, blocks of 100", 44100.0, true, Sidechain::stereo, { 100 },
          with (everyLayer(), [] (Params& p) { p.outputGain = 8.0f; }), {}, true },

        { "8k mono, mono sidechain, blocks of 31", 8000.0, false, Sidechain::mono, { 31 }, everyLayer(), {} },

        { "22.05k stereo, chromatic, lock 0, high focus, blocks of 256", 22050.0, true, Sidechain::none, { 256 },
          with (everyLayer(), [] (Params& p) { p.key = 3; p.scale = 2; p.lock = 0.0f; p.focus = 2000.0f; }), {} },
    };
}

} // namespace kelvtest::golden
