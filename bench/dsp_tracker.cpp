// Cost of the analysis: one pitch tracker hop, one pushed sample, one key tracker hop.
#include "dsp/KeyTracker.h"
#include "dsp/PitchTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

void fillWithBass (kelv::PitchTracker& t, double hz)
{
    for (size_t i = 0; i < t.ring.size(); ++i)
        t.ring[i] = static_cast<float> (0.5 * std::sin (twoPi * hz * static_cast<double> (i) / t.decimatedRate));
}

// One analysis: the push that completes a hop, over a ring full of bass. Each pushed
// sample continues the 55 Hz sine as seen at the decimated rate, so every analysis is voiced.
void BM_PitchTrackerHop (benchmark::State& state)
{
    kelv::PitchTracker t;
    t.prepare (static_cast<double> (state.range (0)));
    fillWithBass (t, 55.0);
    t.antiAlias1 = {}; // pass-through, so the ring holds the exact sine
    t.antiAlias2 = {};

    size_t n = t.ring.size();
    int voiced = 0;

    for (auto _ : state)
    {
        t.decimationCount = t.decimation - 1;
        t.hopCount = t.hop - 1;
        const auto x = static_cast<float> (0.5 * std::sin (twoPi * 55.0 * static_cast<double> (n++) / t.decimatedRate));
        benchmark::DoNotOptimize (t.push (x));
        voiced += t.valid ? 1 : 0;
    }

    state.counters["voiced"] = benchmark::Counter (voiced, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_PitchTrackerHop)->Arg (44100)->Arg (48000)->Arg (96000);

// Every sample of a running stream, analyses included (amortised).
void BM_PitchTrackerPush (benchmark::State& state)
{
    kelv::PitchTracker t;
    t.prepare (static_cast<double> (state.range (0)));

    const double step = twoPi * 55.0 / static_cast<double> (state.range (0));
    double phase = 0.0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (t.push (static_cast<float> (0.5 * std::sin (phase))));
        phase += step;
        if (phase > twoPi)
            phase -= twoPi;
    }
}
BENCHMARK (BM_PitchTrackerPush)->Arg (44100)->Arg (48000)->Arg (96000);

// A sample that neither lands in the ring nor completes a hop: the filter path alone.
void BM_PitchTrackerPushFilterOnly (benchmark::State& state)
{
    kelv::PitchTracker t;
    t.prepare (48000.0);
    t.decimation = 1 << 30; // never reaches the ring

    float x = 0.25f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (t.push (x));
        x = -x;
    }
}
BENCHMARK (BM_PitchTrackerPushFilterOnly);

// The key tracker's share of a hop: one note added and one tick (24 correlations).
void BM_KeyTrackerHop (benchmark::State& state)
{
    kelv::KeyTracker k;
    k.reset();
    float note = 40.0f;

    for (auto _ : state)
    {
        k.add (note, 0.01f);
        k.tick (0.03);
        benchmark::DoNotOptimize (k.key);
        note = note > 52.0f ? 40.0f : note + 2.0f;
    }
}
BENCHMARK (BM_KeyTrackerHop);
} // namespace
