// The tail the plug-in declares against how long its output really rings once the input stops.
#include "PluginProcessor.h"
#include "dsp/Presets.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
void setPlain (KelvaruneProcessor& p, const juce::String& id, float plain)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (plain));
}

// Where the ring counts as over: one step of 16-bit audio, below which a host's cut is inaudible.
constexpr float inaudible = 3.1623e-5f; // -90 dBFS

// Seconds from the input's last sample to the output's last sample above -90 dBFS, the input
// stopping dead at the end of a loud note.
double ringAfter (KelvaruneProcessor& proc, double rate, double note)
{
    auto in = kelvtest::makeBassLine ({ { note, note, 0.7, 0.0, 0.9 }, { note + 3, note + 3, 0.6, 0.0, 0.9 } }, rate);
    const auto music = in.size();
    in.resize (music + static_cast<std::size_t> (rate), 0.0f);

    constexpr int block = 256;
    std::size_t last = 0;
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < in.size(); start += block)
    {
        const auto n = static_cast<int> (std::min<std::size_t> (block, in.size() - start));
        juce::AudioBuffer<float> b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, in.data() + start, n);
        proc.processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                if (std::abs (b.getSample (ch, i)) > inaudible)
                    last = std::max (last, start + static_cast<std::size_t> (i) + 1);
    }
    return last <= music ? 0.0 : static_cast<double> (last - music) / rate;
}
} // namespace

TEST (Tail, TheDeclaredTailCoversTheLongestRingAndNoMore)
{
    using Setup = std::function<void (KelvaruneProcessor&)>;
    std::vector<std::pair<juce::String, Setup>> setups { { "defaults", [] (KelvaruneProcessor&) {} } };
    for (int i = 0; i < static_cast<int> (kelv::presets().size()); ++i)
        setups.emplace_back (kelv::presets()[static_cast<std::size_t> (i)].name, [i] (KelvaruneProcessor& p) { p.applyPreset (i); });
    setups.emplace_back ("every layer full, octave down, +12 dB", [] (KelvaruneProcessor& p) {
        for (const auto* id : { &ids::sub, &ids::harm, &ids::drive, &ids::color })
            setPlain (p, *id, 100.0f);
        setPlain (p, ids::subOct, 1.0f);
        setPlain (p, ids::output, 12.0f);
    });
    setups.emplace_back ("crossover 220 Hz, harmonics and drive full, +12 dB", [] (KelvaruneProcessor& p) {
        setPlain (p, ids::xover, 220.0f);
        setPlain (p, ids::harm, 100.0f);
        setPlain (p, ids::drive, 100.0f);
        setPlain (p, ids::output, 12.0f);
    });
    setups.emplace_back ("phone check, +12 dB", [] (KelvaruneProcessor& p) {
        setPlain (p, ids::phone, 1.0f);
        setPlain (p, ids::output, 12.0f);
    });

    const double declared = KelvaruneProcessor().getTailLengthSeconds();
    double longest = 0.0;
    for (const auto& [name, setUp] : setups)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const double note : { 28.0, 40.0, 52.0 })
            {
                KelvaruneProcessor proc;
                proc.prepareToPlay (rate, 512);
                setUp (proc);
                const auto ring = ringAfter (proc, rate, note);
                EXPECT_LE (ring, declared) << name << " at " << rate << " Hz, note " << note;
                longest = std::max (longest, ring);
            }
    // A tail declared much longer than the ring has the host render silence for nothing.
    EXPECT_GT (longest, declared - 0.1) << "the longest ring, " << longest << " s, is far inside the declared tail";
}
