#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace render
{

/** What the first bytes of a file show it to be: "FLAC", "MP3", "MPEG-4 audio", "text"...,
    or an empty string when they show nothing known. Used to say what was found when a
    file cannot be read or its name promises something else. */
juce::String sniffContent (const juce::File& file);

//==============================================================================
/** A mono or stereo audio file read front to back through libsndfile: WAV, AIFF, FLAC,
    Ogg Vorbis, Ogg Opus and MP3 (and the other formats libsndfile knows). */
class AudioReader final
{
public:
    ~AudioReader();

    /** Opens a file. Fails with a reason that starts with the file's name when it is
        missing, empty, unreadable, not audio this build can decode, named for another
        format than the one it holds, has no samples or more than two channels. */
    static juce::Result open (const juce::File& file, std::unique_ptr<AudioReader>& reader);

    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    juce::String formatName; ///< "WAV", "FLAC", "Ogg Vorbis", "MP3"...

    /** Reads the next n samples of every channel into dest[0 .. numChannels - 1]. Past the
        end of the stream it fills silence; shortfall() counts those samples. Fails only
        when the decoder reports an error (which may come a little before the damaged part:
        the file is decoded ahead, readAheadFrames at a time). */
    bool read (float* const* dest, int n);

    static constexpr int readAheadFrames = 8192;

    /** Samples filled with silence because the stream ended before its stated length. */
    juce::int64 shortfall() const { return missing; }

    /** The decoder's last error, for messages. */
    juce::String lastError() const;

    /** True for lossy formats, whose stated length is sometimes only an estimate. */
    bool isLossy() const;

private:
    AudioReader() = default;

    bool readAhead();

    void* handle = nullptr;
    int major = 0, subtype = 0;
    juce::HeapBlock<float> interleaved;
    int interleavedCapacity = 0;
    int aheadPos = 0, aheadFrames = 0; ///< decoded frames in interleaved, and how many are used
    juce::int64 missing = 0;

    JUCE_DECLARE_NON_COPYABLE (AudioReader)
};

//==============================================================================
/** The formats an output can be written in, chosen by the file's extension. */
enum class OutputFormat
{
    none,
    wav,
    aiff,
    flac
};

/** WAV for .wav, AIFF for .aif and .aiff, FLAC for .flac, else none. */
OutputFormat outputFormatFor (const juce::File& file);

/** A stereo or mono audio file written through libsndfile: 24-bit PCM, or 32-bit float
    in WAV. Samples beyond full scale are clipped, never wrapped. */
class AudioWriter final
{
public:
    ~AudioWriter();

    /** Creates the file at path (normally a PendingFile's temporary file). displayed is the
        name the messages use. */
    static juce::Result open (const juce::File& path, const juce::String& displayed, OutputFormat format,
                              double sampleRate, int numChannels, bool asFloat, std::unique_ptr<AudioWriter>& writer);

    /** Takes n samples of each channel; they reach the file in larger pieces, the last at close(). */
    bool write (const float* const* source, int n);

    /** Writes what is buffered and finishes the file (FLAC writes its stream header here). */
    juce::Result close();

    static constexpr int bufferFrames = 8192;

private:
    AudioWriter() = default;

    bool flush();

    void* handle = nullptr;
    int channels = 0;
    bool asFloat = false;
    juce::String name;
    juce::HeapBlock<float> interleaved;
    juce::HeapBlock<int> integers;
    int interleavedCapacity = 0;
    int buffered = 0; ///< frames waiting in the buffer

    JUCE_DECLARE_NON_COPYABLE (AudioWriter)
};

} // namespace render
