// processBlock of the processor (48 kHz, stereo in, stereo sidechain, every layer on,
// 512-sample blocks) beside kelv::Engine::process fed the same record and signals; and
// processBlock on digital silence once the tails of the music before it have died, alone and
// side by side with the music (ProcessorSilenceBesideMusic: alternating stretches, for the ratio).
// Counters: per_sample (CPU time per sample frame, both channels) and realtime_x (seconds of
// audio processed per second of CPU time).

#include "PluginProcessor.h"
#include "helpers/Signals.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

void setPlain (KelvaruneProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Every layer on: sub an octave down, harmonics, saturation, kick duck; the key learnt. */
void everyLayerOn (KelvaruneProcessor& p)
{
    setPlain (p, ids::sub, 80.0f);
    setPlain (p, ids::subOct, 1.0f);
    setPlain (p, ids::harm, 80.0f);
    setPlain (p, ids::drive, 60.0f);
    setPlain (p, ids::color, 50.0f);
    setPlain (p, ids::duck, 80.0f);
}

struct Signals
{
    std::vector<float> bass, kicks;
    Signals()
    {
        std::vector<kelvtest::BassStep> steps;
        for (const double note : { 45.0, 48.0, 52.0, 50.0, 43.0, 45.0, 40.0, 47.0 })
            steps.push_back ({ note, note, 0.25, 0.0, 0.6 });
        bass = kelvtest::makeBassLine (steps, fs);
        kicks = kelvtest::makeKicks ({ 0.1, 0.6, 1.1, 1.6 }, fs, static_cast<double> (bass.size()) / fs);
        // Whole blocks only, so the loop below wraps without a short block.
        const auto n = bass.size() / blockSize * blockSize;
        bass.resize (n);
        kicks.resize (n);
    }

    /** One block from pos into a four-channel buffer: the bass on the main pair, the kicks on the
        sidechain pair. A host refills its buffer every block, so the copy is part of any real
        callback and stays inside the timed loop. */
    void fill (juce::AudioBuffer<float>& buffer, std::size_t pos) const
    {
        buffer.copyFrom (0, 0, bass.data() + pos, blockSize);
        buffer.copyFrom (1, 0, bass.data() + pos, blockSize);
        buffer.copyFrom (2, 0, kicks.data() + pos, blockSize);
        buffer.copyFrom (3, 0, kicks.data() + pos, blockSize);
    }
};

const Signals& signals()
{
    static const Signals s;
    return s;
}

void addCounters (benchmark::State& state)
{
    // CPU time per sample frame (printed with an SI prefix, e.g. "400ns"), and seconds of
    // audio per second of CPU time (printed as a rate, "/s").
    state.counters["per_sample"] = benchmark::Counter (blockSize,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (blockSize / fs, benchmark::Counter::kIsIterationInvariantRate);
}

/** A processor with its buses and every layer on, prepared, playing the signals (or silence)
    block by block from where it last stopped. */
struct Host
{
    KelvaruneProcessor proc;
    juce::AudioBuffer<float> buffer { 4, blockSize };
    juce::MidiBuffer midi;
    std::size_t pos = 0;

    Host()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        proc.setBusesLayout (layout);
        everyLayerOn (proc);
        proc.prepareToPlay (fs, blockSize);
    }

    /** One block of the signals, or of digital silence (a cleared buffer, as a host hands over
        on a stopped or empty track). */
    void block (bool silent)
    {
        const auto& s = signals();
        if (silent)
            buffer.clear();
        else
            s.fill (buffer, pos);
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        pos = (pos + blockSize) % s.bass.size();
    }

    /** Two seconds of the music, then half a minute of silence, through which every tail dies. */
    void fallSilent()
    {
        for (int i = 0; i < static_cast<int> (2.0 * fs) / blockSize; ++i)
            block (false);
        for (int i = 0; i < static_cast<int> (30.0 * fs) / blockSize; ++i)
            block (true);
    }
};

void ProcessorProcessBlock (benchmark::State& state)
{
    Host host;
    for (auto _ : state)
        host.block (false);
    addCounters (state);
}

void ProcessorProcessBlockOnSilence (benchmark::State& state)
{
    Host host;
    host.fallSilent();
    for (auto _ : state)
        host.block (true);
    addCounters (state);
}

/** The two side by side, in alternating stretches of eight blocks. Counters: the CPU time per
    sample frame of each, and silent_share, the silent cost as a share of the musical one. */
void ProcessorSilenceBesideMusic (benchmark::State& state)
{
    Host music, silence;
    silence.fallSilent();

    using Clock = std::chrono::steady_clock;
    double musicSeconds = 0.0, silenceSeconds = 0.0;
    constexpr int stretch = 8;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (int i = 0; i < stretch; ++i)
            music.block (false);
        const auto between = Clock::now();
        for (int i = 0; i < stretch; ++i)
            silence.block (true);
        const auto end = Clock::now();
        musicSeconds += std::chrono::duration<double> (between - start).count();
        silenceSeconds += std::chrono::duration<double> (end - between).count();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    const auto frames = static_cast<double> (state.iterations()) * stretch * blockSize;
    state.counters["music_ns_per_sample"] = musicSeconds / frames * 1.0e9;
    state.counters["silence_ns_per_sample"] = silenceSeconds / frames * 1.0e9;
    state.counters["silent_share"] = silenceSeconds / musicSeconds;
}

/** The bare engine, with the parameter record the processor would build (the engine flushes
    denormals itself, as the processor does around every block). */
void EngineProcess (benchmark::State& state)
{
    // The record the processor would build for the same parameter values.
    KelvaruneProcessor settings;
    everyLayerOn (settings);
    const auto params = settings.readParams();

    kelv::Engine engine;
    engine.prepare (fs, blockSize);

    const auto& s = signals();
    juce::AudioBuffer<float> buffer (4, blockSize);
    std::size_t pos = 0;
    for (auto _ : state)
    {
        s.fill (buffer, pos);
        engine.process (buffer.getReadPointer (0), buffer.getReadPointer (1), buffer.getReadPointer (2), buffer.getReadPointer (3),
                        buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, params);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        pos = (pos + blockSize) % s.bass.size();
    }
    addCounters (state);
}
} // namespace

BENCHMARK (ProcessorProcessBlock)->MinTime (2.0);
BENCHMARK (EngineProcess)->MinTime (2.0);
BENCHMARK (ProcessorProcessBlockOnSilence)->MinTime (2.0);
BENCHMARK (ProcessorSilenceBesideMusic)->MinTime (2.0)->UseManualTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
