/*
 * Runs an audio file through the plug-in offline and writes the result, with a JSON report, an
 * editor image and a plot on request. renderFile takes a Render object through open, prepare, run,
 * meter and write in that order, and stops at the first step that fails. Samples go block by block
 * from the readers into one host buffer, through processBlock, and on to the writer, or into
 * memory when the loudness has to be matched first. Along the way they are also passed to meters
 * on threads of their own, which must be finished before their figures are read. The files are
 * prepared as PendingFile objects and committed at the very end, once the contents of all of them
 * are ready.
 */
#include "Renderer.h"

#include "AudioFiles.h"
#include "BandMeter.h"
#include "MeterThread.h"
#include "Plot.h"
#include "PngFile.h"
#include "ProgressBar.h"
#include "Report.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Settings.h"
#include "SoundFile.h"
#include "Spectrum.h"
#include "dsp/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <tuple>

namespace render
{

namespace
{
    // Set by the signal handler and polled by Render::run at the start of each block, so an
    // interrupt takes effect at a block boundary.
    std::atomic<bool> interruptFlag { false };

    // A signal handler may do very little, so this one just stores the flag; the message and the
    // clean-up happen on the normal return path.
    void onInterrupt (int) { interruptFlag.store (true); }

    void note (const juce::String& text)
    {
        std::fprintf (stderr, "kelvarune-render: note: %s\n", text.toRawUTF8());
    }

    juce::String seconds (double s) { return juce::String (s, 2) + " s"; }

    //==============================================================================
    /** Finds the blocks in which the pitch tracker completed a hop, and where in the block the
        last one did, from the tracker's hop timing read before and after each block on this
        thread. Watching the display feed for changes instead would miss hops that repeat the
        same values. */
    class HopWatch final
    {
    public:
        explicit HopWatch (const kelv::PitchTracker& t) : tracker (t) {}

        // Call this right before processBlock: afterBlock compares the tracker's count with the
        // one stored here. If the count rises by two within a block, afterBlock still gives one
        // position, that of the later hop.
        void beforeBlock() { before = tracker.analysesRun(); }

        /** After a block: how many samples before its end the last hop in it completed, or -1
            if none did. */
        juce::int64 afterBlock() const { return tracker.analysesRun() != before ? tracker.samplesSinceHop() : -1; }

        juce::int64 length() const { return tracker.hopLength(); }

    private:
        const kelv::PitchTracker& tracker;
        std::uint64_t before = 0;
    };

    // Copies one snapshot of the display feed into a report entry. All the values come from the
    // same snapshot, so they belong together; the caller supplies the time, in seconds from the
    // start of the render.
    HopEntry readFeed (const kelv::DisplayFeed& feed, double time)
    {
        const auto f = kelv::snapshotOf (feed);
        HopEntry h;
        h.time = time;
        h.trackedHz = f.trackedHz;
        h.targetHz = f.targetHz;
        h.voiced = f.pitchValid != 0;
        h.gate = f.gateLevel;
        h.bridge = f.bridgeLevel;
        // Clamped to what the name lists can be indexed with: 0 to 11 for the twelve keys, with -1
        // for no key, which keyName turns into "none". The scale has no such empty value and stays
        // within 0 to 2.
        h.key = juce::jlimit (-1, 11, static_cast<int> (f.keyIndex));
        h.scale = juce::jlimit (0, 2, static_cast<int> (f.scaleIndex));
        h.confidence = f.keyConfidence;
        h.duck = f.duckDepth;
        return h;
    }

    /** What a host does before the first block: bus layout, rate, block size, prepareToPlay. */
    juce::Result prepareLikeAHost (KelvaruneProcessor& processor, int inputChannels, int sideChannels, double sampleRate, int blockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels));
        // The sidechain bus is listed even when there is no sidechain, as a disabled one, so the
        // layout describes both input buses either way.
        layout.inputBuses.add (sideChannels > 0 ? juce::AudioChannelSet::canonicalChannelSet (sideChannels) : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! processor.setBusesLayout (layout))
            return juce::Result::fail ("the plug-in refused a " + juce::String (inputChannels) + "-channel input with a "
                                       + juce::String (sideChannels) + "-channel sidechain");

        // Said before prepareToPlay, so that the plug-in already knows it is rendering offline
        // when it sets itself up.
        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result writeSnapshot (KelvaruneProcessor& processor, PendingFile& file)
    {
        // The caller of createEditorIfNeeded owns the editor, hence the unique_ptr, which also
        // deletes it if a later step returns early.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        if (editor == nullptr)
            return juce::Result::fail ("the editor could not be created");

        // What the editor's 30 Hz timer would have done by now.
        if (auto* kelv = dynamic_cast<KelvaruneEditor*> (editor.get()))
            kelv->timerCallback();

        // At scale 1.0 the image has one pixel per unit of the editor's size, whatever the scale
        // of the display.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // The editor has to be deleted while its processor still exists, and it is no longer
        // needed once the image is taken.
        editor.reset();

        if (! writePng (image, file.stream()))
            return juce::Result::fail ("cannot write " + displayName (file.target()) + ": the editor image could not be encoded");
        return juce::Result::ok();
    }

    // Compares paths before an output is opened. Each output is checked against the inputs and
    // against the outputs before it in the list, so each pair is compared once: the third is held
    // against the first and second. The input and the sidechain are not compared with each other,
    // so one file may serve as both.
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
        if (options.hasPlot())
            outputs.add (options.plot);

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
    // Besides -1 this catches a result whose name lists are still empty, as they are until
    // describeParameters has filled them.
    if (key < 0 || key >= keyNames.size())
        return "none";
    return keyNames[key] + " " + scaleNames[scale];
}

// By default these signals would end the process on the spot. With the handler installed,
// Render::run sees the flag, returns a failure, and the objects of the render are destroyed in the
// usual way.
void installInterruptHandler()
{
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
}

// Writes to the pending file's temporary path and commits once the audio is complete. The writer
// is declared after the pending file, so on an early return it is destroyed first and lets go of
// the temporary file before the pending file goes.
juce::Result writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat)
{
    PendingFile pending (file);
    if (auto r = pending.openAsPath(); r.failed())
        return r;

    std::unique_ptr<AudioWriter> writer;
    if (auto r = AudioWriter::open (pending.temporaryFile(), displayName (file), OutputFormat::wav, sampleRate,
                                    audio.getNumChannels(), asFloat, writer);
        r.failed())
        return r;
    if (! writer->write (audio.getArrayOfReadPointers(), audio.getNumSamples()))
        return juce::Result::fail ("cannot write " + displayName (file) + ": writing failed");
    // Closing can fail too, so its result is checked while the file is still uncommitted.
    if (auto r = writer->close(); r.failed())
        return r;
    return pending.commit();
}

namespace
{
    /** The gain that brings the output's integrated loudness to the input's, held back
        where it would lift the output's true peak above the ceiling. */
    juce::Result matchLoudness (const Options& options, const Loudness& in, const Loudness& out, LoudnessMatch& match)
    {
        // Set before the checks below; Render::write later looks at it to decide whether to print
        // a note about the match.
        match.requested = true;
        if (! in.measurable())
            return juce::Result::fail ("--match-loudness: " + displayName (options.input)
                                       + " has no loudness to match (silent, or shorter than 0.4 s)");
        if (! out.measurable())
            return juce::Result::fail ("--match-loudness: the output has no loudness to match (silent, or shorter than 0.4 s)");

        // An input at -14 LUFS and an output at -17 LUFS give a wanted gain of +3 dB; a louder
        // output gives a negative gain.
        match.wantedGainDb = in.integratedLufs - out.integratedLufs;
        // A hair of room below the ceiling, for the rounding of the written samples.
        const double roomDb = LoudnessMatch::ceilingDbtp - 0.02 - out.truePeakDbtp;
        // With a ceiling of -1 dBTP, say, and an output peaking at -2 dBTP, the room is -1 - 0.02
        // + 2 = 0.98 dB, so a wanted +3 dB is cut to +0.98 dB. The room is negative when the
        // output already peaks above the ceiling, and the gain applied is then a reduction.
        match.limitedByPeak = match.wantedGainDb > roomDb;
        match.appliedGainDb = match.limitedByPeak ? roomDb : match.wantedGainDb;
        return juce::Result::ok();
    }

    // The plus sign is added by hand, as juce::String writes a sign just for negative numbers: 3
    // becomes "+3.00 dB".
    juce::String signedDb (double db)
    {
        return (db >= 0.0 ? "+" : "") + juce::String (db, 2) + " dB";
    }

    //==============================================================================
    /** What is measured of one signal, beside the render: its band levels and, for the plot,
        its long-term spectrum on one MeterThread, its loudness (the costliest: libebur128 and
        the true peak) on another. Measures nothing, and starts no thread, when nothing is
        wanted. */
    class SignalMeter final
    {
    public:
        struct Wanted
        {
            bool levels = false, loudness = false, spectrum = false;
        };

        // Call once, before add. The thread callbacks capture this, so the object must stay where
        // it is in memory from here on. Each meter is prepared before the thread that feeds it is
        // created.
        juce::Result prepare (Wanted what, int numChannels, double sampleRate, juce::int64 length)
        {
            // Stored first because the callbacks read both members on the meter thread.
            wanted = what;
            channels = numChannels;
            if (wanted.levels)
                bands.prepare (sampleRate);
            if (wanted.spectrum)
                spectrum.prepare (sampleRate, length);
            if (wanted.levels || wanted.spectrum)
                levelsThread = std::make_unique<MeterThread> (numChannels, [this] (const float* const* data, int n) {
                    if (wanted.levels)
                        bands.add (data, channels, n);
                    if (wanted.spectrum)
                        spectrum.add (data, channels, n);
                });
            // Of the meters here, this is the one whose setup can fail. On failure the caller
            // gives up the render, and the destructor takes care of a levels thread already
            // started.
            if (wanted.loudness)
            {
                if (auto r = loudness.prepare (numChannels, sampleRate); r.failed())
                    return r;
                loudnessThread = std::make_unique<MeterThread> (numChannels, [this] (const float* const* data, int n) {
                    loudness.add (data, n);
                });
            }
            return juce::Result::ok();
        }

        void add (const float* const* data, int n)
        {
            // A null pointer means that nothing on that thread was wanted, so adding to a meter
            // without wishes does nothing. finish follows the same rule.
            for (auto* thread : { levelsThread.get(), loudnessThread.get() })
                if (thread != nullptr)
                    thread->add (data, n);
        }

        // Belongs after the last add and before the results below are read, because until then the
        // threads may still be working through samples.
        void finish()
        {
            for (auto* thread : { levelsThread.get(), loudnessThread.get() })
                if (thread != nullptr)
                    thread->finish();
        }

        // These accessors read the meters directly from the calling thread, without locking, and
        // so rely on finish having been called.
        BandLevels levels() const { return bands.levels(); }
        Loudness loudnessResult() const { return loudness.result(); }
        std::vector<float> spectrumDb() { return spectrum.powerDb(); }
        double binHz() const { return spectrum.binHz(); }

    private:
        Wanted wanted;
        int channels = 0;
        BandMeter bands;
        LoudnessMeter loudness;
        SpectrumMeter spectrum;
        std::unique_ptr<MeterThread> levelsThread, loudnessThread; // last: stopped before the meters they feed go
    };

    /** One render, step by step: open the files and set up the plug-in, prepare it as a host
        would, run the file through it, finish the measurements (and match the loudness),
        write what was asked. Each step fails with a reason; nothing is left behind then. */
    class Render final
    {
    public:
        // Keeps references to both arguments, which must outlive the object; result is filled in
        // step by step and may be partly filled after a failure.
        Render (const Options& o, RenderResult& r) : options (o), result (r) {}

        juce::Result open();
        juce::Result prepare();
        juce::Result run();
        juce::Result meter();
        juce::Result write();

    private:
        juce::Result checkSidechain();
        juce::Result openOutputs();
        juce::Result describeParameters();
        juce::Result prepareMeters();
        juce::Result emit (const float* const* audio, int n);
        juce::Result writeMatched();
        void noteMatch() const;

        const Options& options;
        RenderResult& result;

        // side stays null when there is no sidechain, and checkSidechain and run test for that.
        std::unique_ptr<AudioReader> in, side;
        double sampleRate = 0.0;
        int inputChannels = 0, sideChannels = 0;
        // Lengths are in samples per channel. totalLength is the input plus the plug-in's tail and
        // is known from prepare on. sideLength stays 0 without a sidechain, which keeps run from
        // touching the null reader.
        juce::int64 inputLength = 0, sideLength = 0, totalLength = 0;

        KelvaruneProcessor processor;
        juce::String presetName;

        OutputFormat outFormat = OutputFormat::none;
        // outFile is made for each render; the other three stay null unless asked for, and write
        // takes a null pointer as the sign to skip that output.
        std::unique_ptr<PendingFile> outFile, reportFile, snapshotFile, plotFile;
        // Declared after outFile and therefore destroyed before it, since it writes to that
        // object's temporary file.
        std::unique_ptr<AudioWriter> writer;

        // The one buffer that processBlock works in place on. The pointers below lead into its
        // channels and are set once in prepare, so resizing it later would leave them dangling.
        juce::AudioBuffer<float> hostBuffer;
        // Entries beyond the channels in use stay null: with a mono input, mainIn[1] is never set
        // or read.
        float* mainIn[2] {};
        float* sideIn[2] {};
        const float* mainOut[2] {};
        // Counted per channel: a stereo frame with NaN on both sides adds two.
        juce::int64 nonFinite = 0;

        // Matching the loudness needs the whole output before the gain is known: it is kept here.
        std::vector<float> held[2];

        // The input as read, the output over the input's span before any loudness match
        // (what the match compares), and the output as written.
        SignalMeter inputMeter, renderedMeter, outputMeter;
    };

    //==============================================================================
    juce::Result Render::open()
    {
        // Everything that can be checked before the first sample is.
        outFormat = outputFormatFor (options.output);
        if (outFormat == OutputFormat::none)
            return juce::Result::fail ("cannot tell the format of " + displayName (options.output) + " from its name: use .wav, .aif, .aiff or .flac");
        if (options.floatOutput && outFormat != OutputFormat::wav)
            return juce::Result::fail ("--float needs a .wav output; AIFF and FLAC are written as 24-bit");

        if (auto r = AudioReader::open (options.input, in); r.failed())
            return r;
        if (options.hasSidechain())
            if (auto r = AudioReader::open (options.sidechain, side); r.failed())
                return r;

        // Comes before openOutputs, so a clash of paths is reported before an output is opened.
        if (auto r = checkOutputs (options); r.failed())
            return r;

        sampleRate = in->sampleRate;
        if (! kelv::Engine::supportsSampleRate (sampleRate))
            return juce::Result::fail (displayName (options.input) + " runs at " + juce::String (sampleRate) + " Hz; the plug-in runs at "
                                       + juce::String (kelv::Engine::lowestSampleRate / 1000.0) + " to "
                                       + juce::String (kelv::Engine::highestSampleRate / 1000.0) + " kHz: resample it first");
        inputChannels = in->numChannels;
        inputLength = in->lengthInSamples;
        // Relies on sampleRate and inputLength having been set just above, as it compares the
        // sidechain with both.
        if (auto r = checkSidechain(); r.failed())
            return r;

        // The preset goes in first and the single settings after it, so a setting given beside a
        // preset overrides the preset's value. Among the settings, a later one overrides an
        // earlier one for the same parameter.
        if (options.preset.isNotEmpty())
        {
            if (auto r = applyPreset (processor, options.preset); r.failed())
                return r;
            // The name is looked up by the index the processor now holds, not copied from the text
            // in the options.
            presetName = kelv::presets()[static_cast<size_t> (processor.currentPreset.load())].name;
        }
        for (const auto& setting : options.settings)
            if (auto r = applySetting (processor, setting); r.failed())
                return r;

        // Left to the end, so options that are refused above do not get as far as creating files.
        return openOutputs();
    }

    juce::Result Render::checkSidechain()
    {
        if (side == nullptr)
            return juce::Result::ok();
        // Samples of the two files are fed in step, one for one, and nothing here resamples, so
        // the rates have to be equal.
        if (side->sampleRate != sampleRate)
            return juce::Result::fail ("the sidechain " + displayName (options.sidechain) + " runs at " + juce::String (side->sampleRate)
                                       + " Hz, the input at " + juce::String (sampleRate) + " Hz; resample one of them first");
        sideChannels = side->numChannels;
        sideLength = side->lengthInSamples;
        // A difference in length is not an error. At 48000 Hz, an input of 480000 samples and a
        // sidechain of 456000 differ by 24000 samples, reported as "0.50 s".
        if (sideLength < inputLength)
            note ("the sidechain is " + seconds (static_cast<double> (inputLength - sideLength) / sampleRate)
                  + " shorter than the input; it is padded with silence");
        else if (sideLength > inputLength)
            note ("the sidechain is " + seconds (static_cast<double> (sideLength - inputLength) / sampleRate)
                  + " longer than the input; the rest is not used");
        return juce::Result::ok();
    }

    juce::Result Render::openOutputs()
    {
        // The audio is opened as a path because AudioWriter takes a file to write to. The other
        // outputs are opened as streams, which the report, snapshot and plot code write into
        // directly.
        outFile = std::make_unique<PendingFile> (options.output);
        if (auto r = outFile->openAsPath(); r.failed())
            return r;
        // Each tuple holds whether the output is wanted, its target, and the address of the member
        // to fill, so one loop body serves all three.
        for (auto [wanted, file, pending] : { std::tuple { options.hasReport(), options.report, &reportFile },
                                              std::tuple { options.hasSnapshot(), options.snapshot, &snapshotFile },
                                              std::tuple { options.hasPlot(), options.plot, &plotFile } })
        {
            if (! wanted)
                continue;
            *pending = std::make_unique<PendingFile> (file);
            if (auto r = (*pending)->open(); r.failed())
                return r;
        }

        return AudioWriter::open (outFile->temporaryFile(), displayName (options.output), outFormat, sampleRate, 2, options.floatOutput, writer);
    }

    //==============================================================================
    juce::Result Render::prepare()
    {
        const int blockSize = options.blockSize;
        // Has to come first: the channel mapping asked for below depends on the bus layout set in
        // this call, and the tail length is read from a plug-in that is already prepared.
        if (auto r = prepareLikeAHost (processor, inputChannels, sideChannels, sampleRate, blockSize); r.failed())
            return r;

        // Rounded to whole samples: a tail of 2 s at 48000 Hz adds 96000 samples, rendered from
        // silent input after the file ends.
        const auto tail = static_cast<juce::int64> (std::llround (processor.getTailLengthSeconds() * sampleRate));
        totalLength = inputLength + tail;

        if (options.matchLoudness)
        {
            // The limit is 2^31 samples per channel. At 4 bytes each that is 8 GiB a channel or 16
            // GiB for the stereo output, and about 12.4 hours at 48000 Hz.
            if (totalLength > (juce::int64 (1) << 31))
                return juce::Result::fail ("--match-loudness: " + displayName (options.input) + " is too long to hold in memory");
            // Reserved in full now, so that run can append block after block without reallocating
            // and copying what is already held.
            for (auto& h : held)
                h.reserve (static_cast<size_t> (totalLength));
        }

        // JUCE passes inputs and outputs in the same channels, so the buffer needs the larger of
        // the two counts, not their sum: stereo input, stereo sidechain and stereo output take
        // four channels.
        const int bufferChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        hostBuffer.setSize (bufferChannels, blockSize);
        for (int c = 0; c < inputChannels; ++c)
            mainIn[c] = hostBuffer.getWritePointer (processor.getChannelIndexInProcessBlockBuffer (true, 0, c));
        // Bus 1 is the sidechain, whose channels follow those of the main input. It starts at
        // channel 1 after a mono input and at channel 2 after a stereo one, so the position is
        // asked of the processor.
        for (int c = 0; c < sideChannels; ++c)
            sideIn[c] = hostBuffer.getWritePointer (processor.getChannelIndexInProcessBlockBuffer (true, 1, c));
        for (int c = 0; c < 2; ++c)
            mainOut[c] = hostBuffer.getReadPointer (processor.getChannelIndexInProcessBlockBuffer (false, 0, c));

        if (auto r = describeParameters(); r.failed())
            return r;
        return prepareMeters();
    }

    /** The sizes and names the report and the plot print. */
    juce::Result Render::describeParameters()
    {
        // Clears whatever the caller's object held, and must therefore happen before run adds hops
        // and before the loudness match is recorded.
        result = {};
        result.sampleRate = sampleRate;
        result.inputSamples = inputLength;
        result.outputSamples = totalLength;
        result.inputFormat = in->formatName;
        result.inputChannels = inputChannels;
        result.presetName = presetName;
        // Choice 0 is left out, as it is not a key: meter counts a key as set by hand when the
        // parameter is not 0. Choice 1 thus becomes keyNames[0], in line with the key index of the
        // display feed.
        if (auto* keyParam = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (ids::key)))
            for (int i = 1; i < keyParam->choices.size(); ++i)
                result.keyNames.add (keyParam->choices[i]);
        if (auto* scaleParam = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (ids::scale)))
            result.scaleNames = scaleParam->choices;
        // The clamps to 11 and 2 in readFeed and meter are written for exactly twelve keys and
        // three scales; other counts would make those indices wrong, so the render stops here.
        if (result.keyNames.size() != 12 || result.scaleNames.size() != 3)
            return juce::Result::fail ("the plug-in's key and scale parameters are not the ones this tool knows");
        return juce::Result::ok();
    }

    /** Only what the options ask for is measured: the report and the plot show band levels
        and loudness (the plot the spectra too), the loudness match compares the loudness of
        input and output. A plain render measures nothing. */
    juce::Result Render::prepareMeters()
    {
        // With the loudness match alone, the input and the rendered output are measured for
        // loudness and the output meter stays idle. With a report alone, input and output get
        // levels and loudness, and the rendered meter stays idle.
        const bool figures = options.hasReport() || options.hasPlot();
        const SignalMeter::Wanted input { figures, figures || options.matchLoudness, options.hasPlot() };
        const SignalMeter::Wanted rendered { false, options.matchLoudness, false };
        const SignalMeter::Wanted output { figures, figures, options.hasPlot() };
        for (auto [meter, wanted, channels] : { std::tuple { &inputMeter, input, inputChannels },
                                                std::tuple { &renderedMeter, rendered, 2 },
                                                std::tuple { &outputMeter, output, 2 } })
            if (auto r = meter->prepare (wanted, channels, sampleRate, inputLength); r.failed())
                return r;
        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result Render::emit (const float* const* audio, int n)
    {
        // Measures the samples as they are handed to the writer. After a loudness match that
        // includes the gain, since writeMatched also sends its chunks through here.
        outputMeter.add (audio, n);
        if (! writer->write (audio, n))
            return juce::Result::fail ("cannot write " + displayName (options.output) + ": writing failed");
        return juce::Result::ok();
    }

    juce::Result Render::run()
    {
        const int blockSize = options.blockSize;
        juce::MidiBuffer midi;

        HopWatch hops (processor.engine.pitchTracker());
        if (options.hasReport() && hops.length() > 0 && blockSize > hops.length())
            note ("blocks of " + juce::String (blockSize) + " samples are longer than a pitch hop (" + juce::String (hops.length())
                  + "); the report has one entry per block, not per hop");
        result.hopSamples = static_cast<int> (hops.length());

        // The bar is shown for renders of more than 5 s of audio, tail included.
        ProgressBar progress (totalLength, static_cast<double> (totalLength) / sampleRate > 5.0);

        for (juce::int64 pos = 0; pos < totalLength; pos += blockSize)
        {
            if (interruptFlag.load())
                return juce::Result::fail ("interrupted; nothing was written");

            // The last block may be short: 1000 samples in blocks of 512 are processed as 512 and
            // then 488.
            const int n = static_cast<int> (std::min<juce::int64> (blockSize, totalLength - pos));
            // This buffer refers to the memory of hostBuffer and owns none itself. The plug-in
            // sees a block of exactly n samples, while mainIn, sideIn and mainOut keep pointing at
            // the right channels.
            juce::AudioBuffer<float> block (hostBuffer.getArrayOfWritePointers(), hostBuffer.getNumChannels(), n);
            // The buffer still holds the output of the previous block. Clearing it gives silence
            // wherever nothing is read below: past the end of the input, in the tail, and in a
            // sidechain that is short.
            block.clear();

            // How much of this block the file still covers. With an input of 1000 samples and
            // blocks of 512, the block at 512 takes 488 samples; at 1024 the difference is -24 and
            // is clamped to 0, so the block is all tail.
            const int fromInput = static_cast<int> (std::clamp<juce::int64> (inputLength - pos, 0, n));
            if (fromInput > 0)
            {
                if (! in->read (mainIn, fromInput))
                    return juce::Result::fail (displayName (options.input) + " could not be decoded to the end (" + in->lastError() + "): it is damaged");
                for (int c = 0; c < inputChannels; ++c)
                    for (int i = 0; i < fromInput; ++i)
                        nonFinite += std::isfinite (mainIn[c][i]) ? 0 : 1;
                // Measured before processBlock, which puts its output into the same channels and
                // overwrites the input.
                inputMeter.add (mainIn, fromInput);
            }

            // The sidechain ends with the input even if its file is longer, so the tail is
            // rendered with a silent sidechain. Without a sidechain sideLength is 0, the result is
            // 0, and the null reader is not used.
            const int fromSide = static_cast<int> (std::clamp<juce::int64> (std::min (sideLength, inputLength) - pos, 0, n));
            if (fromSide > 0 && ! side->read (sideIn, fromSide))
                return juce::Result::fail (displayName (options.sidechain) + " could not be decoded to the end (" + side->lastError() + "): it is damaged");

            // These calls belong directly around processBlock, so that the change in the hop count
            // is due to this block alone.
            hops.beforeBlock();
            processor.processBlock (block, midi);
            // The time is that of the hop itself, not of the block's end. For a block of 512 at
            // 1024 with the last hop 100 samples before its end, it is 1536 - 100 = 1436 samples,
            // or about 0.030 s at 48000 Hz.
            if (const auto sinceLastHop = hops.afterBlock(); sinceLastHop >= 0)
                result.hops.push_back (readFeed (processor.engine.display(), static_cast<double> (pos + n - sinceLastHop) / sampleRate));

            if (options.matchLoudness)
            {
                // The match compares like with like: the output over the input's span, without
                // the tail, whose fade would pull a short file's figure down a little.
                if (fromInput > 0)
                    renderedMeter.add (mainOut, fromInput);
                // The tail is held as well, although it is not measured, because it is written
                // with the same gain as the rest. Nothing reaches the writer in this mode until
                // writeMatched runs.
                for (int c = 0; c < 2; ++c)
                    held[c].insert (held[c].end(), mainOut[c], mainOut[c] + n);
            }
            else if (auto r = emit (mainOut, n); r.failed())
            {
                return r;
            }

            progress.update (pos + n);
        }
        progress.finish (true);

        // A stream that ends before its stated length: lossy formats sometimes only estimate it.
        for (auto [reader, file] : { std::pair { in.get(), options.input }, std::pair { side.get(), options.sidechain } })
        {
            if (reader == nullptr || reader->shortfall() == 0)
                continue;
            const auto message = displayName (file) + " ended " + juce::String (reader->shortfall()) + " samples before the length its header states";
            if (! reader->isLossy())
                return juce::Result::fail (message + "; it is damaged");
            note (message + "; the rest is rendered as silence");
        }
        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result Render::meter()
    {
        // The order matters. writeMatched reads the loudness of the input and of the rendered
        // output, so these two are finished before it; it feeds outputMeter through emit, so that
        // one is finished after it.
        inputMeter.finish();
        renderedMeter.finish();
        if (options.matchLoudness)
            if (auto r = writeMatched(); r.failed())
                return r;
        outputMeter.finish();

        // The state of the plug-in at the end of the render, tail included. The key and scale in
        // the result are therefore the last ones in use, while the hops keep their course over
        // time.
        result.display = kelv::snapshotOf (processor.engine.display());
        result.key = juce::jlimit (-1, 11, static_cast<int> (result.display.keyIndex));
        result.scale = juce::jlimit (0, 2, static_cast<int> (result.display.scaleIndex));
        result.keyConfidence = result.display.keyConfidence;
        result.keySetByHand = processor.readParams().key != 0;
        result.input = inputMeter.levels();
        result.output = outputMeter.levels();
        result.inputLoudness = inputMeter.loudnessResult();
        result.outputLoudness = outputMeter.loudnessResult();
        if (options.hasPlot())
        {
            result.inputSpectrumDb = inputMeter.spectrumDb();
            result.outputSpectrumDb = outputMeter.spectrumDb();
            // One bin width serves both spectra, as both meters were prepared with the same sample
            // rate and length.
            result.spectrumBinHz = inputMeter.binHz();
        }
        return juce::Result::ok();
    }

    /** The held output, gained to the input's loudness. */
    juce::Result Render::writeMatched()
    {
        if (auto r = matchLoudness (options, inputMeter.loudnessResult(), renderedMeter.loudnessResult(), result.match); r.failed())
            return r;
        // JUCE returns a gain of 0 at or below the given floor, by default -100 dB. The far lower
        // floor keeps a very large reduction from turning into silence. +3 dB gives a factor of
        // about 1.41.
        const auto gain = static_cast<float> (juce::Decibels::decibelsToGain (result.match.appliedGainDb, -1000.0));
        std::vector<float> scaled[2];
        // The gain is applied in chunks of at most 65536 samples, so no second copy of the whole
        // output is needed: 150000 samples go out as 65536, 65536 and 18928. With nothing to write
        // the chunk size is 0, but then the loop below is not entered.
        for (auto& s : scaled)
            s.resize (static_cast<size_t> (std::min<juce::int64> (totalLength, 65536)));
        for (juce::int64 pos = 0; pos < totalLength; pos += static_cast<juce::int64> (scaled[0].size()))
        {
            const auto n = static_cast<int> (std::min<juce::int64> (static_cast<juce::int64> (scaled[0].size()), totalLength - pos));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    scaled[c][static_cast<size_t> (i)] = held[c][static_cast<size_t> (pos + i)] * gain;
            const float* chunk[2] { scaled[0].data(), scaled[1].data() };
            if (auto r = emit (chunk, n); r.failed())
                return r;
        }
        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result Render::write()
    {
        // The audio is closed first, so that a failure here ends the step before the editor image,
        // plot and report are made.
        if (auto r = writer->close(); r.failed())
            return r;

        if (nonFinite > 0)
            note (juce::String (nonFinite) + " input samples were not finite numbers; the plug-in treats them as silence");
        if (result.match.requested)
            noteMatch();

        // Drawn from the same processor that did the render, so the editor shows the state the
        // render ended in.
        if (snapshotFile != nullptr)
            if (auto r = writeSnapshot (processor, *snapshotFile); r.failed())
                return r;

        if (plotFile != nullptr)
            if (auto r = writePlot (plotFile->stream(), displayName (options.plot), options, result); r.failed())
                return r;

        // The report is written as UTF-8 without a byte order mark and with plain line feeds on
        // all platforms.
        if (reportFile != nullptr)
            reportFile->stream().writeText (reportJson (options, result, parameterTexts (processor), presetName), false, false, "\n");

        // Comes after the contents of all outputs are ready, so a failure in the image or the plot
        // returns before a single file is committed. The audio is the first to be committed.
        for (auto* pending : { outFile.get(), reportFile.get(), snapshotFile.get(), plotFile.get() })
            if (pending != nullptr)
                if (auto r = pending->commit(); r.failed())
                    return r;
        return juce::Result::ok();
    }

    // When the peak held the gain back, the difference between the two gains is what the output
    // lacks: +3.00 dB wanted and +0.98 dB applied are reported as 2.02 LU quieter.
    void Render::noteMatch() const
    {
        const auto& m = result.match;
        if (m.limitedByPeak)
            note ("matching the input's loudness (" + lufsText (result.inputLoudness.integratedLufs) + ") needed " + signedDb (m.wantedGainDb)
                  + ", which would lift the output's true peak above " + juce::String (LoudnessMatch::ceilingDbtp, 1) + " dBTP; applied "
                  + signedDb (m.appliedGainDb) + " instead, so the output is " + juce::String (m.wantedGainDb - m.appliedGainDb, 2) + " LU quieter");
        else
            note ("matched the input's loudness (" + lufsText (result.inputLoudness.integratedLufs) + "): the output was gained by "
                  + signedDb (m.appliedGainDb));
    }
} // namespace

juce::Result renderFile (const Options& options, RenderResult& result)
{
    // Lives for this call alone: when a step fails, the return destroys the readers, meter
    // threads, writer and pending files together with it.
    Render render (options, result);
    // Each step uses what the earlier ones set up, so the list is in the order of execution and a
    // new step has to go in its proper place.
    for (auto step : { &Render::open, &Render::prepare, &Render::run, &Render::meter, &Render::write })
        if (auto r = (render.*step)(); r.failed())
            return r;
    return juce::Result::ok();
}

} // namespace render
