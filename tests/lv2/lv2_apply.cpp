// Applies an LV2 plug-in bundle to a WAV file through JUCE's LV2 hosting, the way lv2apply
// would, but serving every port the plug-in declares.
//   kelv_lv2_apply [--sidechain-unconnected] <bundle.lv2> <plug-in URI> <in.wav> <out.wav>
// The file's channels feed the main input (a mono file feeds both sides), the sidechain gets
// silence, and the stereo output is written as 24-bit WAV at the file's rate.
// --sidechain-unconnected leaves the sidechain bus disabled, so its ports (declared optional)
// stay unconnected, as a host may leave them.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "kelv_lv2_apply: " << message << "\n";
    return 1;
}

int apply (const juce::File& bundle, const juce::String& uri, const juce::File& inFile, const juce::File& outFile,
           bool sidechainConnected)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.size() != 1)
        return fail ("expected one plug-in in " + bundle.getFullPathName() + ", found " + juce::String (found.size()));
    if (found[0]->fileOrIdentifier != uri)
        return fail ("the bundle holds " + found[0]->fileOrIdentifier + ", not " + uri);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (inFile.createInputStream().release(), true));
    if (reader == nullptr)
        return fail ("cannot read " + inFile.getFullPathName());

    const double rate = reader->sampleRate;
    constexpr int block = 512;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr)
        return fail ("cannot instantiate: " + error);
    if (sidechainConnected)
        instance->enableAllBuses();
    instance->prepareToPlay (rate, block);

    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (outFile.createOutputStream().release(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write " + outFile.getFullPathName());

    const int fileChannels = static_cast<int> (reader->numChannels);
    const int mainChannels = instance->getChannelCountOfBus (true, 0);
    const int width = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    std::cout << "hosting " << found[0]->name << " by " << found[0]->manufacturerName << ": "
              << instance->getTotalNumInputChannels() << " inputs (main " << mainChannels << "), "
              << instance->getTotalNumOutputChannels() << " outputs, " << rate << " Hz\n";

    juce::AudioBuffer<float> fileBlock (fileChannels, block);
    juce::AudioBuffer<float> buffer (width, block);
    juce::MidiBuffer midi;
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += block)
    {
        const int n = static_cast<int> (std::min<juce::int64> (block, reader->lengthInSamples - pos));
        reader->read (&fileBlock, 0, n, pos, true, true);
        buffer.setSize (width, n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < mainChannels; ++ch)
            buffer.copyFrom (ch, 0, fileBlock, std::min (ch, fileChannels - 1), 0, n);
        instance->processBlock (buffer, midi);
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    instance->releaseResources();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const bool sidechainConnected = ! (argc > 1 && juce::String (argv[1]) == "--sidechain-unconnected");
    const int first = sidechainConnected ? 1 : 2;
    if (argc - first != 4)
    {
        std::cerr << "usage: kelv_lv2_apply [--sidechain-unconnected] <bundle.lv2> <plug-in URI> <in.wav> <out.wav>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto file = [] (const char* path) { return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path)); };
    return apply (file (argv[first]), juce::String::fromUTF8 (argv[first + 1]), file (argv[first + 2]), file (argv[first + 3]),
                  sidechainConnected);
}
