#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace render
{

/** Opens a mono or stereo WAV or AIFF file for reading. Fails with a reason that starts
    with the file's name when it is missing, empty, unreadable, not audio, has no samples
    or more than two channels. */
juce::Result openAudio (juce::AudioFormatManager& formats, const juce::File& file,
                        std::unique_ptr<juce::AudioFormatReader>& reader);

/** True when both paths lead to the same file: the same path once symbolic links and
    ".." are resolved, or two hard links to one file. */
bool samePath (const juce::File& a, const juce::File& b);

/** The output format for a file name: WAV for .wav, AIFF for .aif and .aiff, else null. */
juce::AudioFormat* formatForOutput (juce::AudioFormatManager& formats, const juce::File& file);

//==============================================================================
/** One output file, written under a hidden temporary name in the target's folder and
    moved over the target by commit(). Destroyed without a commit, it removes the
    temporary file, so a failed run leaves nothing behind and never touches the target. */
class PendingFile final
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    /** Checks that the target can be replaced and opens the temporary file. */
    juce::Result open();

    /** The stream onto the temporary file, valid after a successful open(). */
    juce::FileOutputStream& stream() { return *out; }

    /** A stream for an audio format writer to own: it forwards to stream(), which stays
        here, so that commit() can tell whether everything, header included, was written.
        The writer must be destroyed before commit(). */
    std::unique_ptr<juce::OutputStream> writerStream();

    /** Flushes and closes the temporary file and, if every write succeeded, moves it over
        the target. */
    juce::Result commit();

    const juce::File& target() const { return targetFile; }

private:
    juce::File targetFile;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::FileOutputStream> out;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** A file's name as the error messages show it: the path as given when relative to the
    current folder, else the full path. */
juce::String displayName (const juce::File& file);

} // namespace render
