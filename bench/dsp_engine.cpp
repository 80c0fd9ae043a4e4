// Cost of the whole engine: 48 kHz stereo, sidechain connected, in blocks of 32, 64 and 512
// samples (hosts that track at low latency call with small blocks), with every layer on and with
// the default parameters; on a bass line with a kick, and on digital silence once the tails of the
// music before it have died (a stopped or empty track that the host keeps calling). Compare the
// ns_per_sample of the block sizes to see the fixed cost per call. BM_SilenceBesideMusic times
// the two side by side in alternating stretches, for their ratio in one run.
#include "dsp/Engine.h"
#include "helpers/GoldenScenarios.h"
#include "helpers/Signals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int longestBlock = 512;

struct Material
{
    std::vector<float> left, right, kick, silence;

    Material()
    {
        // Eight seconds of a walking bass line with slides and a rest, and a kick on every beat at 120 BPM.
        using kelvtest::BassStep;
        const std::vector<BassStep> line { { 33, 33, 0.5 }, { 33, 36, 0.5, 0.1 }, { 36, 36, 0.5 }, { 31, 31, 0.5 },
                                           { 28, 28, 0.5 }, { 28, 33, 0.5, 0.2 }, { 40, 40, 0.5 }, { 38, 38, 0.5 } };
        std::vector<BassStep> song;
        for (int bar = 0; bar < 2; ++bar)
            song.insert (song.end(), line.begin(), line.end());
        left = kelvtest::makeBassLine (song, fs);
        right = left;
        for (size_t i = 0; i < right.size(); ++i)
            right[i] *= 0.9f; // not quite mono

        std::vector<double> beats;
        for (double t = 0.0; t < 8.0; t += 0.5)
            beats.push_back (t);
        kick = kelvtest::makeKicks (beats, fs, static_cast<double> (left.size()) / fs);
        kick.resize (left.size(), 0.0f);
        silence.assign (left.size(), 0.0f);
    }
};

const Material& material()
{
    static const Material m;
    return m;
}

/** An engine that plays the material in blocks, from where it last stopped. */
struct Player
{
    kelv::Engine engine;
    kelv::Params params;
    size_t blockSize, block = 0;
    std::vector<float> outL = std::vector<float> (longestBlock), outR = std::vector<float> (longestBlock);

    Player (size_t size, bool defaults) : params (defaults ? kelv::Params {} : kelvtest::golden::everyLayer()), blockSize (size)
    {
        engine.prepare (fs, static_cast<int> (blockSize));
    }

    void play (size_t samples, bool silent)
    {
        const auto& m = material();
        const float* left = silent ? m.silence.data() : m.left.data();
        const float* right = silent ? m.silence.data() : m.right.data();
        const float* kick = silent ? m.silence.data() : m.kick.data();
        const size_t blocks = m.left.size() / blockSize;
        for (size_t done = 0; done < samples; done += blockSize)
        {
            const size_t start = block * blockSize;
            engine.process (left + start, right + start, kick + start, kick + start, outL.data(), outR.data(),
                            static_cast<int> (blockSize), params);
            benchmark::DoNotOptimize (outL.data());
            benchmark::DoNotOptimize (outR.data());
            benchmark::ClobberMemory();
            block = (block + 1) % blocks;
        }
    }

    /** Two seconds of the music, then half a minute of silence, through which every tail dies
        (the slow envelope of the kick detector the last). */
    void fallSilent()
    {
        play (static_cast<size_t> (2.0 * fs), false);
        play (static_cast<size_t> (30.0 * fs), true);
    }
};

void addRate (benchmark::State& state, double samples)
{
    using benchmark::Counter;
    state.counters["ns_per_sample"] = Counter (samples * 1.0e-9, Counter::kIsRate | Counter::kInvert);
    state.counters["realtime_x"] = Counter (samples / fs, Counter::kIsRate);
}

/** Arguments: the block size; 1 for the default parameters (else every layer on); 1 for digital
    silence (else the bass line with its kick). */
void BM_EngineProcess (benchmark::State& state)
{
    const auto blockSize = static_cast<size_t> (state.range (0));
    const bool silent = state.range (2) != 0;
    Player player (blockSize, state.range (1) != 0);
    if (silent)
        player.fallSilent();

    for (auto _ : state)
        player.play (blockSize, silent);

    addRate (state, static_cast<double> (state.iterations()) * static_cast<double> (blockSize));
}
BENCHMARK (BM_EngineProcess)->ArgNames ({ "block", "defaults", "silence" })->ArgsProduct ({ { 32, 64, 512 }, { 0, 1 }, { 0, 1 } });

/** Silence beside music, side by side: one engine on the bass line, one on digital silence after
    its tails have died, timed in alternating stretches of 4096 samples. Counters: the ns per
    sample of each, and silent_share, the silent cost as a share of the musical one. Arguments as
    for BM_EngineProcess, less the signal. */
void BM_SilenceBesideMusic (benchmark::State& state)
{
    const auto blockSize = static_cast<size_t> (state.range (0));
    const bool defaults = state.range (1) != 0;
    Player music (blockSize, defaults), silence (blockSize, defaults);
    silence.fallSilent();
    const size_t stretch = 4096 / blockSize * blockSize;

    using Clock = std::chrono::steady_clock;
    double musicSeconds = 0.0, silenceSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        music.play (stretch, false);
        const auto between = Clock::now();
        silence.play (stretch, true);
        const auto end = Clock::now();
        musicSeconds += std::chrono::duration<double> (between - start).count();
        silenceSeconds += std::chrono::duration<double> (end - between).count();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    const auto samples = static_cast<double> (state.iterations()) * static_cast<double> (stretch);
    state.counters["music_ns_per_sample"] = musicSeconds / samples * 1.0e9;
    state.counters["silence_ns_per_sample"] = silenceSeconds / samples * 1.0e9;
    state.counters["silent_share"] = silenceSeconds / musicSeconds;
}
BENCHMARK (BM_SilenceBesideMusic)->ArgNames ({ "block", "defaults" })->ArgsProduct ({ { 32, 64, 512 }, { 0, 1 } })->UseManualTime();

} // namespace
