// kelv_vstpreset: writes the factory presets as VST3 preset files, one "<name>.vstpreset" per
// preset, which any VST3 host loads onto the plug-in (and pedalboard's load_preset).
//
// Each file holds what the VST3 module gives a host as its component state once the preset is
// applied: the processor's saved state after applyPreset, wrapped as JUCE's VST3 wrapper wraps it,
// under the component's class ID, in the format of Steinberg's preset-file writer (which writes it).
// Loading one sets every parameter: the ten a preset holds, and the key, scale, output and phone
// check at their defaults.
//
//   kelv_vstpreset <preset folder> <values file>
// The values file lists, for each preset, every parameter's normalised value as applyPreset
// leaves it (name, parameter name and value on a line, tab-separated), for the tests.

#include "PluginProcessor.h"
#include "dsp/Presets.h"

#include "PresetFileWriter.h"

#include <cstdio>
#include <iostream>

namespace
{
// The state JUCE's VST3 wrapper hands a host: the processor's own, then the wrapper's private
// data (the host's bypass, off) behind zero padding, its size and its marker.
juce::MemoryBlock componentState (KelvaruneProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    static constexpr const char* marker = "JUCEPrivateData";
    juce::MemoryOutputStream extra;
    extra.writeInt64 (0);
    juce::ValueTree privateData (marker);
    privateData.setProperty ("Bypass", false, nullptr);
    privateData.writeToStream (extra);
    extra.writeInt64 (static_cast<juce::int64> (extra.getDataSize() - sizeof (juce::int64)));
    extra << marker;
    state.append (extra.getData(), extra.getDataSize());
    return state;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: kelv_vstpreset <preset folder> <values file>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    const juce::File valuesFile (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2])));
    if (! folder.createDirectory())
    {
        std::cerr << "kelv_vstpreset: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    juce::String values;
    const auto& presets = kelv::presets();
    for (std::size_t i = 0; i < presets.size(); ++i)
    {
        KelvaruneProcessor processor;
        processor.applyPreset (static_cast<int> (i));
        const juce::String name (presets[i].name);

        const auto file = folder.getChildFile (name + ".vstpreset");
        // The component's class ID, as JUCE's VST3 wrapper derives it from the plug-in's codes.
        const auto classId = juce::VST3ClientExtensions::convertJucePluginId (
            JucePlugin_ManufacturerCode, JucePlugin_PluginCode, juce::VST3ClientExtensions::InterfaceType::component);
        const auto state = componentState (processor);
        if (! kelvpreset::writePresetFile (file.getFullPathName().toRawUTF8(), classId, state.getData(), state.getSize()))
        {
            std::cerr << "kelv_vstpreset: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        for (auto* parameter : processor.getParameters())
        {
            char value[32];
            std::snprintf (value, sizeof (value), "%.9g", static_cast<double> (parameter->getValue()));
            values << name << "\t" << parameter->getName (64) << "\t" << value << "\n";
        }
    }
    if (! valuesFile.replaceWithText (values, false, false, "\n"))
    {
        std::cerr << "kelv_vstpreset: cannot write " << valuesFile.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
