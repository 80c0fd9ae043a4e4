// Cost of the kernels the tonal layers and the saturation run on every chunk of 32 samples: the
// oscillators' sines (with and without the octave below), the harmonic sum over all 23
// harmonics, and the saturation's tanh, at either width (wide:1 where the processor has AVX2 and
// FMA). ns_per_sample is per sample of the chunk.
#include "dsp/Kernels.h"
#include "dsp/TonalLayers.h"
#include "dsp/Tuning.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int chunk = 32;

/** A chunk of phases as the oscillator makes them (a 55 Hz fundamental at 48 kHz, from phase 1),
    their sines, and samples of a bass line near full scale for the tanh. */
struct Chunk
{
    double phases[chunk];
    float sines[chunk], twoCos[chunk], halfSines[chunk], out[chunk], low[chunk];
    float weights[kelv::tuning::numHarmonicSlots];

    Chunk()
    {
        for (int j = 0; j < chunk; ++j)
        {
            phases[j] = 1.0 + 2.0 * 3.141592653589793 * 55.0 / 48000.0 * j;
            sines[j] = static_cast<float> (std::sin (phases[j]));
            twoCos[j] = 2.0f * static_cast<float> (std::cos (phases[j]));
            low[j] = 1.5f * static_cast<float> (std::sin (0.3 * j));
        }
        kelv::TonalLayers::harmonicWeights (40.0f, 180.0f, 3800.0f, weights); // all 23 harmonics count
    }
};

bool skipNarrowOnly (benchmark::State& state)
{
    if (state.range (0) != 0 && ! kelv::kernels::wideLanesAvailable())
    {
        state.SkipWithError ("no AVX2 and FMA here");
        return true;
    }
    return false;
}

void perSample (benchmark::State& state)
{
    state.counters["ns_per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * chunk,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OscillatorSines (benchmark::State& state)
{
    if (skipNarrowOnly (state))
        return;
    Chunk c;
    const bool wide = state.range (0) != 0, withHalf = state.range (1) != 0;
    for (auto _ : state)
    {
        kelv::kernels::oscillatorSines (c.phases, chunk, c.sines, c.twoCos, withHalf ? c.halfSines : nullptr, wide);
        benchmark::DoNotOptimize (c.sines);
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (BM_OscillatorSines)->ArgNames ({ "wide", "half" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } });

void BM_HarmonicSum (benchmark::State& state)
{
    if (skipNarrowOnly (state))
        return;
    Chunk c;
    for (auto _ : state)
    {
        kelv::kernels::harmonicSum (c.sines, c.twoCos, c.weights, c.out, chunk, state.range (0) != 0);
        benchmark::DoNotOptimize (c.out);
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (BM_HarmonicSum)->ArgNames ({ "wide" })->Arg (0)->Arg (1);

void BM_SaturationTanh (benchmark::State& state)
{
    if (skipNarrowOnly (state))
        return;
    Chunk c;
    for (auto _ : state)
    {
        kelv::kernels::tanhOf (c.low, c.out, chunk, state.range (0) != 0);
        benchmark::DoNotOptimize (c.out);
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (BM_SaturationTanh)->ArgNames ({ "wide" })->Arg (0)->Arg (1);

} // namespace
