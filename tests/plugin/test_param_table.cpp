// The parameters hosts see are the rows of the parameter table (the headless LV2's TTL, the
// renderer's --set and the README's table come from the same rows), and the record the engine
// gets depends on the settings only, not on how the knobs got there.
#include "PluginProcessor.h"
#include "dsp/ParamTable.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using kelv::param::Kind;
using kelv::param::table;

TEST (ParamTable, IsWhatHostsSee)
{
    KelvaruneProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (static_cast<size_t> (params.size()), table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[static_cast<int> (i)]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), juce::String (row.id));
        EXPECT_EQ (param->getName (100), juce::String (row.name));
        EXPECT_EQ (param->getLabel(), juce::String (row.unit));

        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue, 1.0e-4f);

        switch (row.kind)
        {
            case Kind::number: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr); break;
            case Kind::toggle: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
                ASSERT_NE (choice, nullptr);
                ASSERT_EQ (choice->choices.size(), row.numItems);
                for (int k = 0; k < row.numItems; ++k)
                    EXPECT_EQ (choice->choices[k], juce::String (row.items[k]));
                break;
            }
        }
    }
}

bool sameBits (const kelv::Params& a, const kelv::Params& b)
{
    bool same = true;
    kelv::Params x = a, y = b;
    std::vector<std::uint32_t> bitsA, bitsB;
    kelv::forEachField (x, [&] (const kelv::param::Row&, auto& field) { bitsA.push_back (std::bit_cast<std::uint32_t> (static_cast<float> (field))); });
    kelv::forEachField (y, [&] (const kelv::param::Row&, auto& field) { bitsB.push_back (std::bit_cast<std::uint32_t> (static_cast<float> (field))); });
    for (size_t i = 0; i < bitsA.size(); ++i)
        if (bitsA[i] != bitsB[i])
        {
            ADD_FAILURE() << table[i].id << ": " << std::bit_cast<float> (bitsA[i]) << " against " << std::bit_cast<float> (bitsB[i]);
            same = false;
        }
    return same;
}

// The framework holds a fresh parameter's default slightly off its grid (DRIVE's 30 % as
// 30.000002) and keeps it there when the same value is set again; the engine must still get
// one record for one setting, the one the headless LV2 gives for the same port values.
TEST (ParamTable, TheEngineGetsTheSameRecordWhateverTheKnobsHistory)
{
    KelvaruneProcessor fresh, moved;
    for (size_t i = 0; i < table.size(); ++i)
    {
        auto* param = moved.apvts.getParameter (table[i].id);
        ASSERT_NE (param, nullptr);
        param->setValueNotifyingHost (param->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
        param->setValueNotifyingHost (param->convertTo0to1 (table[i].defaultValue));
    }
    EXPECT_TRUE (sameBits (fresh.readParams(), moved.readParams()));
    EXPECT_TRUE (sameBits (fresh.readParams(), kelv::fromUser (kelv::userDefaults())));

    // And a factory preset the same, picked on a fresh instance or after another preset.
    KelvaruneProcessor a, b;
    a.applyPreset (1);
    b.applyPreset (6);
    b.applyPreset (1);
    EXPECT_TRUE (sameBits (a.readParams(), b.readParams()));
}
// A host that sends a value that is not a number (a broken automation lane, a script) gets the
// parameter's default in the engine, as a saved state with such a value does, never a silent or
// stuck layer. (The framework itself turns a NaN sent to a choice into its first item, and an
// infinite normalised value into the end of the range, before the plug-in sees them.)
TEST (ParamTable, ANumberThatIsNotANumberFromTheHostTakesTheDefault)
{
    KelvaruneProcessor p;
    for (const auto& row : table)
    {
        if (row.kind == Kind::choice)
            continue;
        // Away from the default first, so that the bad value has something to replace.
        auto* param = p.apvts.getParameter (row.id);
        param->setValueNotifyingHost (param->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
        param->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE (std::isnan (p.apvts.getRawParameterValue (row.id)->load())) << row.id << " never reached the plug-in as NaN";
    }
    EXPECT_TRUE (sameBits (p.readParams(), kelv::fromUser (kelv::userDefaults())));
}
} // namespace
