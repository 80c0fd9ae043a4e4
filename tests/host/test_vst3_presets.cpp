// The factory presets as .vstpreset files, loaded onto the built VST3 bundle through JUCE's VST3
// hosting as a host (or pedalboard's load_preset) loads them.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <map>

using namespace kelvhost;

namespace
{
// Preset name -> parameter name -> the normalised value applyPreset gives.
std::map<juce::String, std::map<juce::String, float>> appliedValues()
{
    std::map<juce::String, std::map<juce::String, float>> values;
    for (const auto& line : juce::StringArray::fromLines (juce::File (presetValues()).loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() == 3)
            values[fields[0]][fields[1]] = std::strtof (fields[2].toRawUTF8(), nullptr);
    }
    return values;
}

/** Loads a .vstpreset file onto the instance through its VST3 extensions, as hosts do. */
bool loadPresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& data)
{
    struct Loader final : juce::ExtensionsVisitor
    {
        const juce::MemoryBlock& data;
        bool loaded = false;
        explicit Loader (const juce::MemoryBlock& d) : data (d) {}
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
    } loader { data };
    instance.getExtensions (loader);
    return loader.loaded;
}
} // namespace

TEST (Vst3Presets, EachFileLoadsExactlyTheValuesApplyPresetGives)
{
    if (presetFolder().isEmpty())
        GTEST_SKIP() << "no preset folder given";
    const auto expected = appliedValues();
    ASSERT_EQ (expected.size(), 8u) << "the values of the eight factory presets";

    const auto files = juce::File (presetFolder()).findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    ASSERT_EQ (files.size(), 8) << "one file per factory preset";
    for (const auto& file : files)
    {
        const auto name = file.getFileNameWithoutExtension();
        SCOPED_TRACE (name);
        const auto values = expected.find (name);
        ASSERT_NE (values, expected.end()) << "a file that is no factory preset";

        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        // Every parameter at the end of its range away from the preset's value, and the host's
        // bypass on: loading must set them all.
        for (const auto& [parameter, value] : values->second)
            if (auto* p = findParameter (*instance, parameter))
                p->setValueNotifyingHost (value < 0.5f ? 1.0f : 0.0f);
        instance->getBypassParameter()->setValueNotifyingHost (1.0f);

        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        ASSERT_TRUE (loadPresetFile (*instance, data))
            << "the host refused the file (its format or class ID)";

        EXPECT_EQ (instance->getBypassParameter()->getValue(), 0.0f);
        ASSERT_EQ (values->second.size(), instance->getParameters().size() - 1u);
        for (const auto& [parameter, value] : values->second)
        {
            auto* p = findParameter (*instance, parameter);
            ASSERT_NE (p, nullptr) << parameter;
            EXPECT_EQ (p->getValue(), value) << parameter << " reads " << p->getCurrentValueAsText();
        }
    }
}
