// Every factory preset lies inside the ranges the plug-in declares for its parameters. A value
// outside one would be clamped when the user picks the preset, and the preset would not sound
// as its table says. Each preset is picked as the user picks it (applyPreset), and every value
// it sets is read back from its parameter and from the record the engine then receives.
#include "PluginProcessor.h"
#include "dsp/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
/** A field of the engine's record and the parameter that holds it, in the parameter's units. */
struct Field
{
    const juce::String* id;
    float (*plain) (const kelv::Params&);
    bool setByPreset; // else the preset leaves the parameter as the user set it
};

const Field fields[] {
    { &ids::xover, [] (const kelv::Params& p) { return p.xover; }, true },
    { &ids::sub, [] (const kelv::Params& p) { return p.sub * 100.0f; }, true },
    { &ids::subOct, [] (const kelv::Params& p) { return p.subOct ? 1.0f : 0.0f; }, true },
    { &ids::harm, [] (const kelv::Params& p) { return p.harm * 100.0f; }, true },
    { &ids::focus, [] (const kelv::Params& p) { return p.focus; }, true },
    { &ids::drive, [] (const kelv::Params& p) { return p.drive * 100.0f; }, true },
    { &ids::color, [] (const kelv::Params& p) { return p.color * 100.0f; }, true },
    { &ids::key, [] (const kelv::Params& p) { return static_cast<float> (p.key); }, false },
    { &ids::scale, [] (const kelv::Params& p) { return static_cast<float> (p.scale); }, false },
    { &ids::lock, [] (const kelv::Params& p) { return p.lock * 100.0f; }, true },
    { &ids::duck, [] (const kelv::Params& p) { return p.duck * 100.0f; }, true },
    { &ids::mix, [] (const kelv::Params& p) { return p.mix * 100.0f; }, true },
    { &ids::output, [] (const kelv::Params& p) { return 20.0f * std::log10 (p.outputGain); }, false },
    { &ids::phone, [] (const kelv::Params& p) { return p.phone ? 1.0f : 0.0f; }, false },
};

TEST (PresetRanges, EveryFactoryPresetLiesInsideTheParameterRangesAndArrivesUnclamped)
{
    ASSERT_EQ (std::size (fields), ids::all.size());
    KelvaruneProcessor proc;

    for (int index = 0; index < static_cast<int> (kelv::presets().size()); ++index)
    {
        const auto& preset = kelv::presets()[static_cast<size_t> (index)];
        proc.applyPreset (index);
        const auto record = proc.readParams();

        for (const auto& field : fields)
        {
            SCOPED_TRACE (std::string (preset.name) + ", " + field.id->toStdString());
            auto* parameter = proc.apvts.getParameter (*field.id);
            ASSERT_NE (parameter, nullptr);

            const auto& range = parameter->getNormalisableRange();
            const float value = field.plain (preset.params);
            EXPECT_GE (value, range.start);
            EXPECT_LE (value, range.end);

            if (! field.setByPreset)
                continue;

            // As the parameter holds it, and as the engine receives it.
            const float tolerance = 1.0e-4f * std::max (1.0f, std::abs (value));
            EXPECT_NEAR (proc.apvts.getRawParameterValue (*field.id)->load(), value, tolerance);
            EXPECT_NEAR (field.plain (record), value, tolerance);
        }
    }
}
} // namespace
