#pragma once

#include "BandMeter.h"
#include "Loudness.h"
#include "Options.h"
#include "dsp/DisplayFeed.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace render
{

/** The display feed as it stood after the block in which a pitch hop completed. */
struct HopEntry
{
    double time = 0.0;        ///< seconds from the start of the file to the end of the hop's last sample
    float trackedHz = 0.0f;   ///< as the feed holds it: the pitch of the last voiced hop
    float targetHz = 0.0f;    ///< likewise, the note of the new layers at the last voiced hop
    bool voiced = false;
    float gate = 0.0f;        ///< end of the block
    float bridge = 0.0f;      ///< the bridge's mix, end of the block
    int key = -1;             ///< pitch class in use, -1 while the key is still being learnt
    int scale = 0;
    float confidence = 0.0f;
    float duck = 0.0f;        ///< end of the block
};

/** What --match-loudness did to the output. */
struct LoudnessMatch
{
    bool requested = false;
    double wantedGainDb = 0.0;  ///< the gain that would make the loudness equal
    double appliedGainDb = 0.0; ///< the gain applied: the wanted one, or less to stay under the ceiling
    bool limitedByPeak = false; ///< the true-peak ceiling cut the gain short

    static constexpr double ceilingDbtp = -1.0;
};

/** What a render measured, for the report and the demo's summary. */
struct RenderResult
{
    double sampleRate = 0.0;
    juce::int64 inputSamples = 0, outputSamples = 0;
    int inputChannels = 0;
    int hopSamples = 0;
    std::vector<HopEntry> hops;
    int key = -1, scale = 0;
    float keyConfidence = 0.0f;
    bool keySetByHand = false;
    juce::StringArray keyNames;   ///< the "key" parameter's items without "AUTO": C .. B
    juce::StringArray scaleNames; ///< MAJOR, MINOR, CHROMATIC
    BandLevels input, output;             ///< output: as written, after any loudness match
    Loudness inputLoudness, outputLoudness; ///< likewise
    LoudnessMatch match;
    std::vector<float> inputSpectrumDb, outputSpectrumDb; ///< long-term spectra (see SpectrumMeter)
    double spectrumBinHz = 0.0;
    juce::String inputFormat; ///< "WAV", "FLAC", "MP3"...
    juce::String presetName;  ///< empty for none
    kelv::DisplayValues display; ///< the plug-in's display feed after the last block

    /** "E MINOR", or "none" while the key was not learnt. */
    juce::String keyName() const;
};

/** Renders options.input into options.output through a KelvaruneProcessor, with the
    sidechain, preset, settings, loudness match, report, snapshot and plot the options ask for. Prints notes
    and a progress bar on standard error. On failure no output file is left behind. */
juce::Result renderFile (const Options& options, RenderResult& result);

/** Writes a buffer as a WAV file (24-bit, or 32-bit float), through a temporary file. */
juce::Result writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat);

/** Makes SIGINT and SIGTERM stop a render between two blocks, so the temporary files
    are removed on the way out. */
void installInterruptHandler();

} // namespace render
