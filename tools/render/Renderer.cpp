#include "Renderer.h"

#include "AudioFiles.h"
#include "BandMeter.h"
#include "ProgressBar.h"
#include "Report.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Settings.h"
#include "dsp/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace render
{

namespace
{
    std::atomic<bool> interruptFlag { false };

    void onInterrupt (int) { interruptFlag.store (true); }

    void note (const juce::String& text)
    {
        std::fprintf (stderr, "kelvarune-render: note: %s\n", text.toRawUTF8());
    }

    juce::String seconds (double s) { return juce::String (s, 2) + " s"; }

    //==============================================================================
    /** Finds the blocks in which the pitch tracker completed a hop, from the tracker's own
        counters read before and after each block on this thread: the samples since the
        last hop grow by the block length and drop back at every hop, which tells whether
        a hop fell in the block and where the last one did. Watching the display feed for
        changes instead would miss hops that repeat the same values. */
    class HopWatch final
    {
    public:
        explicit HopWatch (const kelv::PitchTracker& t)
            : tracker (t), hopLength (static_cast<juce::int64> (t.hop) * t.decimation) {}

        void beforeBlock() { before = sinceHop(); }

        /** After a block of n samples: how many samples before its end the last hop in it
            completed, or -1 if none did. */
        juce::int64 afterBlock (int n) const
        {
            const auto after = sinceHop();
            return hopLength > 0 && before + n - after >= hopLength ? after : -1;
        }

        juce::int64 length() const { return hopLength; }

    private:
        juce::int64 sinceHop() const { return static_cast<juce::int64> (tracker.hopCount) * tracker.decimation + tracker.decimationCount; }

        const kelv::PitchTracker& tracker;
        const juce::int64 hopLength;
        juce::int64 before = 0;
    };

    HopEntry readFeed (const kelv::Engine& e, double time)
    {
        HopEntry h;
        h.time = time;
        h.trackedHz = e.trackedHz.load();
        h.targetHz = e.targetHz.load();
        h.voiced = e.pitchValid.load() != 0;
        h.gate = e.gateLevel.load();
        h.key = juce::jlimit (-1, 11, static_cast<int> (e.keyIndex.load()));
        h.scale = juce::jlimit (0, 2, static_cast<int> (e.scaleIndex.load()));
        h.confidence = e.keyConfidence.load();
        h.duck = e.duckDepth.load();
        return h;
    }

    /** What a host does before the first block: bus layout, rate, block size, prepareToPlay. */
    juce::Result prepareLikeAHost (KelvaruneProcessor& processor, int inputChannels, int sideChannels, double sampleRate, int blockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels));
        layout.inputBuses.add (sideChannels > 0 ? juce::AudioChannelSet::canonicalChannelSet (sideChannels) : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! processor.setBusesLayout (layout))
            return juce::Result::fail ("the plug-in refused a " + juce::String (inputChannels) + "-channel input with a "
                                       + juce::String (sideChannels) + "-channel sidechain");

        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result writeSnapshot (KelvaruneProcessor& processor, PendingFile& file)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        if (editor == nullptr)
            return juce::Result::fail ("the editor could not be created");

        // What the editor's 30 Hz timer would have done by now.
        if (auto* kelv = dynamic_cast<KelvaruneEditor*> (editor.get()))
            kelv->timerCallback();

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        editor.reset();

        juce::PNGImageFormat png;
        if (! image.isValid() || ! png.writeImageToStream (image, file.stream()))
            return juce::Result::fail ("cannot write " + displayName (file.target()) + ": the editor image could not be encoded");
        return juce::Result::ok();
    }

    juce::Result checkOutputs (const Options& options)
    {
        juce::Array<juce::File> inputs { options.input };
        if (options.hasSidechain())
            inputs.add (options.sidechain);

        juce::Array<juce::File> outputs { options.output };
        if (options.hasReport())
            outputs.add (options.report);
        if (options.hasSnapshot())
            outputs.add (options.snapshot);

        for (int o = 0; o < outputs.size(); ++o)
        {
            for (const auto& in : inputs)
                if (samePath (outputs[o], in))
                    return juce::Result::fail ("refusing to overwrite the input " + displayName (in) + " with an output");
            for (int other = 0; other < o; ++other)
                if (samePath (outputs[o], outputs[other]))
                    return juce::Result::fail (displayName (outputs[o]) + " is named for two outputs");
        }
        return juce::Result::ok();
    }
} // namespace

//==============================================================================
juce::String RenderResult::keyName() const
{
    if (key < 0 || key >= keyNames.size())
        return "none";
    return keyNames[key] + " " + scaleNames[scale];
}

void installInterruptHandler()
{
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
}

juce::Result writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat)
{
    PendingFile pending (file);
    if (auto r = pending.open(); r.failed())
        return r;

    juce::WavAudioFormat wav;
    auto stream = pending.writerStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), asFloat ? 32 : 24, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write " + displayName (file) + ": no WAV writer for this format");
    stream.release(); // the writer owns it now

    const bool ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();
    if (! ok)
        return juce::Result::fail ("cannot write " + displayName (file) + ": writing failed");
    return pending.commit();
}

juce::Result renderFile (const Options& options, RenderResult& result)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    //==============================================================================
    // Everything that can be checked before the first sample is.
    auto* outFormat = formatForOutput (formats, options.output);
    if (outFormat == nullptr)
        return juce::Result::fail ("cannot tell the format of " + displayName (options.output) + " from its name: use .wav, .aif or .aiff");
    if (options.floatOutput && ! outFormat->getPossibleBitDepths().contains (32))
        return juce::Result::fail ("--float needs a .wav output; AIFF is written as 24-bit");

    std::unique_ptr<juce::AudioFormatReader> in, side;
    if (auto r = openAudio (formats, options.input, in); r.failed())
        return r;
    if (options.hasSidechain())
        if (auto r = openAudio (formats, options.sidechain, side); r.failed())
            return r;

    if (auto r = checkOutputs (options); r.failed())
        return r;

    const double sampleRate = in->sampleRate;
    const auto inputChannels = static_cast<int> (in->numChannels);
    const auto inputLength = in->lengthInSamples;

    int sideChannels = 0;
    juce::int64 sideLength = 0;
    if (side != nullptr)
    {
        if (side->sampleRate != sampleRate)
            return juce::Result::fail ("the sidechain " + displayName (options.sidechain) + " runs at " + juce::String (side->sampleRate)
                                       + " Hz, the input at " + juce::String (sampleRate) + " Hz; resample one of them first");
        sideChannels = static_cast<int> (side->numChannels);
        sideLength = side->lengthInSamples;
        if (sideLength < inputLength)
            note ("the sidechain is " + seconds (static_cast<double> (inputLength - sideLength) / sampleRate)
                  + " shorter than the input; it is padded with silence");
        else if (sideLength > inputLength)
            note ("the sidechain is " + seconds (static_cast<double> (sideLength - inputLength) / sampleRate)
                  + " longer than the input; the rest is not used");
    }

    KelvaruneProcessor processor;
    juce::String presetName;
    if (options.preset.isNotEmpty())
    {
        if (auto r = applyPreset (processor, options.preset); r.failed())
            return r;
        presetName = kelv::presets()[static_cast<size_t> (processor.currentPreset.load())].name;
    }
    for (const auto& setting : options.settings)
        if (auto r = applySetting (processor, setting); r.failed())
            return r;

    PendingFile outFile (options.output);
    if (auto r = outFile.open(); r.failed())
        return r;
    std::unique_ptr<PendingFile> reportFile, snapshotFile;
    if (options.hasReport())
    {
        reportFile = std::make_unique<PendingFile> (options.report);
        if (auto r = reportFile->open(); r.failed())
            return r;
    }
    if (options.hasSnapshot())
    {
        snapshotFile = std::make_unique<PendingFile> (options.snapshot);
        if (auto r = snapshotFile->open(); r.failed())
            return r;
    }

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = outFile.writerStream();
        writer.reset (outFormat->createWriterFor (stream.get(), sampleRate, 2, options.floatOutput ? 32 : 24, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot write " + displayName (options.output) + ": the format cannot hold stereo at "
                                       + juce::String (sampleRate) + " Hz");
        stream.release(); // the writer owns it now
    }

    const int blockSize = options.blockSize;
    if (auto r = prepareLikeAHost (processor, inputChannels, sideChannels, sampleRate, blockSize); r.failed())
        return r;

    const auto tail = static_cast<juce::int64> (std::llround (processor.getTailLengthSeconds() * sampleRate));
    const juce::int64 totalLength = inputLength + tail;

    const int bufferChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> hostBuffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;

    float* mainIn[2] {};
    float* sideIn[2] {};
    for (int c = 0; c < inputChannels; ++c)
        mainIn[c] = hostBuffer.getWritePointer (processor.getChannelIndexInProcessBlockBuffer (true, 0, c));
    for (int c = 0; c < sideChannels; ++c)
        sideIn[c] = hostBuffer.getWritePointer (processor.getChannelIndexInProcessBlockBuffer (true, 1, c));
    const float* mainOut[2] {
        hostBuffer.getReadPointer (processor.getChannelIndexInProcessBlockBuffer (false, 0, 0)),
        hostBuffer.getReadPointer (processor.getChannelIndexInProcessBlockBuffer (false, 0, 1))
    };

    HopWatch hops (processor.engine.tracker);
    if (options.hasReport() && hops.length() > 0 && blockSize > hops.length())
        note ("blocks of " + juce::String (blockSize) + " samples are longer than a pitch hop (" + juce::String (hops.length())
              + "); the report has one entry per block, not per hop");

    result = {};
    result.sampleRate = sampleRate;
    result.inputSamples = inputLength;
    result.outputSamples = totalLength;
    result.hopSamples = static_cast<int> (hops.length());
    if (auto* keyParam = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (ids::key)))
        for (int i = 1; i < keyParam->choices.size(); ++i)
            result.keyNames.add (keyParam->choices[i]);
    if (auto* scaleParam = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (ids::scale)))
        result.scaleNames = scaleParam->choices;
    if (result.keyNames.size() != 12 || result.scaleNames.size() != 3)
        return juce::Result::fail ("the plug-in's key and scale parameters are not the ones this tool knows");

    BandMeter inputMeter, outputMeter;
    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);
    juce::int64 nonFinite = 0;

    ProgressBar progress (totalLength, static_cast<double> (totalLength) / sampleRate > 5.0);

    //==============================================================================
    for (juce::int64 pos = 0; pos < totalLength; pos += blockSize)
    {
        if (interruptFlag.load())
            return juce::Result::fail ("interrupted; nothing was written");

        const int n = static_cast<int> (std::min<juce::int64> (blockSize, totalLength - pos));
        juce::AudioBuffer<float> block (hostBuffer.getArrayOfWritePointers(), bufferChannels, n);
        block.clear();

        const int fromInput = static_cast<int> (std::clamp<juce::int64> (inputLength - pos, 0, n));
        if (fromInput > 0)
        {
            if (! in->read (mainIn, inputChannels, pos, fromInput))
                return juce::Result::fail (displayName (options.input) + " could not be read to the end");
            for (int c = 0; c < inputChannels; ++c)
                for (int i = 0; i < fromInput; ++i)
                    nonFinite += std::isfinite (mainIn[c][i]) ? 0 : 1;
            inputMeter.add (mainIn, inputChannels, fromInput);
        }

        const int fromSide = static_cast<int> (std::clamp<juce::int64> (std::min (sideLength, inputLength) - pos, 0, n));
        if (fromSide > 0 && ! side->read (sideIn, sideChannels, pos, fromSide))
            return juce::Result::fail (displayName (options.sidechain) + " could not be read to the end");

        hops.beforeBlock();
        processor.processBlock (block, midi);
        if (const auto sinceLastHop = hops.afterBlock (n); sinceLastHop >= 0)
            result.hops.push_back (readFeed (processor.engine, static_cast<double> (pos + n - sinceLastHop) / sampleRate));

        outputMeter.add (mainOut, 2, n);
        if (! writer->writeFromFloatArrays (mainOut, 2, n))
            return juce::Result::fail ("cannot write " + displayName (options.output) + ": writing failed");

        progress.update (pos + n);
    }
    progress.finish (true);

    writer.reset(); // writes the header; commit() below tells whether it all reached the file

    if (nonFinite > 0)
        note (juce::String (nonFinite) + " input samples were not finite numbers; the plug-in treats them as silence");

    const auto& e = processor.engine;
    result.key = juce::jlimit (-1, 11, static_cast<int> (e.keyIndex.load()));
    result.scale = juce::jlimit (0, 2, static_cast<int> (e.scaleIndex.load()));
    result.keyConfidence = e.keyConfidence.load();
    result.keySetByHand = processor.readParams().key != 0;
    result.input = inputMeter.levels();
    result.output = outputMeter.levels();

    //==============================================================================
    if (snapshotFile != nullptr)
        if (auto r = writeSnapshot (processor, *snapshotFile); r.failed())
            return r;

    if (reportFile != nullptr)
        reportFile->stream().writeText (reportJson (options, result, parameterTexts (processor), presetName), false, false, "\n");

    if (auto r = outFile.commit(); r.failed())
        return r;
    if (reportFile != nullptr)
        if (auto r = reportFile->commit(); r.failed())
            return r;
    if (snapshotFile != nullptr)
        if (auto r = snapshotFile->commit(); r.failed())
            return r;

    return juce::Result::ok();
}

} // namespace render
