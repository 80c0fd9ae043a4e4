#pragma once

// Loading the built bundle through JUCE's VST3 hosting, as any VST3 host would.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kelvhost
{
/** The bundle under test, from the command line. */
inline juce::String& bundlePath()
{
    static juce::String path;
    return path;
}

/** The factory presets' .vstpreset files, and every parameter's value after applyPreset (lines of
    preset name, parameter name and normalised value, tab-separated), from the command line. */
inline juce::String& presetFolder()
{
    static juce::String path;
    return path;
}

inline juce::String& presetValues()
{
    static juce::String path;
    return path;
}

/** The one plug-in class the bundle describes, or an empty description when there is not exactly one. */
inline juce::PluginDescription describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath());
    return found.size() == 1 ? *found[0] : juce::PluginDescription {};
}

/** A new instance, prepared at the rate and block size; null when the bundle fails to load. */
inline std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    const auto description = describeBundle();
    if (description.name.isEmpty())
        return nullptr;
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

/** Main input, sidechain, stereo output. */
inline juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& main, const juce::AudioChannelSet& side,
                                                   const juce::AudioChannelSet& out = juce::AudioChannelSet::stereo())
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (main);
    layout.inputBuses.add (side);
    layout.outputBuses.add (out);
    return layout;
}

/** The parameter with this display name, or null. */
inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

/** The host's buffer for a block: as many channels as the wider side, inputs in bus order. */
inline juce::AudioBuffer<float> hostBuffer (const juce::AudioPluginInstance& instance, int numSamples)
{
    juce::AudioBuffer<float> buffer (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                     numSamples);
    buffer.clear();
    return buffer;
}

/** Makes X errors non-fatal for this process (see X11Errors.cpp). Call before any window exists. */
void tolerateX11Errors();

/** X errors reported so far. */
int x11ErrorCount();

/** Lets the message loop run: window events, the plug-in's timers and repaints. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace kelvhost
