// Cost of the whole engine: 48 kHz stereo, sidechain connected, in blocks of 32, 64 and 512
// samples (hosts that track at low latency call with small blocks), with every layer on and with
// the default parameters. Compare the ns_per_sample of the block sizes to see the fixed cost per call.
#include "dsp/Engine.h"
#include "helpers/GoldenScenarios.h"
#include "helpers/Signals.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int longestBlock = 512;

struct Material
{
    std::vector<float> left, right, kick;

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
    }
};

/** Arguments: the block size, and 1 for the default parameters (else every layer on). */
void BM_EngineProcess (benchmark::State& state)
{
    static const Material material;
    const auto blockSize = static_cast<size_t> (state.range (0));
    kelv::Engine engine;
    engine.prepare (fs, static_cast<int> (blockSize));

    const kelv::Params p = state.range (1) == 0 ? kelvtest::golden::everyLayer() : kelv::Params {};

    std::vector<float> outL (longestBlock), outR (longestBlock);
    const size_t blocks = material.left.size() / blockSize;
    size_t block = 0;

    for (auto _ : state)
    {
        const size_t start = block * blockSize;
        engine.process (material.left.data() + start, material.right.data() + start,
                        material.kick.data() + start, material.kick.data() + start,
                        outL.data(), outR.data(), static_cast<int> (blockSize), p);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
        benchmark::ClobberMemory();
        block = (block + 1) % blocks;
    }

    const auto samples = static_cast<double> (state.iterations()) * static_cast<double> (blockSize);
    using benchmark::Counter;
    state.counters["ns_per_sample"] = Counter (samples * 1.0e-9, Counter::kIsRate | Counter::kInvert);
    state.counters["realtime_x"] = Counter (samples / fs, Counter::kIsRate);
}
BENCHMARK (BM_EngineProcess)->ArgNames ({ "block", "defaults" })->ArgsProduct ({ { 32, 64, 512 }, { 0, 1 } });

} // namespace
