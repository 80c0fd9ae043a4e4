#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace render
{

/** True when both paths lead to the same file: the same path once symbolic links and
    ".." are resolved, or two hard links to one file. */
bool samePath (const juce::File& a, const juce::File& b);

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

    /** The same checks, for a writer that opens the file by its name: creates the empty
        temporary file and leaves it closed. Write to temporaryFile(), then commit(). */
    juce::Result openAsPath();

    /** The hidden file that commit() moves over the target. */
    juce::File temporaryFile() const { return temp.getFile(); }

    /** The stream onto the temporary file, valid after a successful open(). */
    juce::FileOutputStream& stream() { return *out; }

    /** Flushes and closes the temporary file and, if every write succeeded, moves it over
        the target. */
    juce::Result commit();

    const juce::File& target() const { return targetFile; }

private:
    juce::File targetFile;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::FileOutputStream> out;
    bool byPath = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** A file's name as the error messages show it: the path as given when relative to the
    current folder, else the full path. */
juce::String displayName (const juce::File& file);

} // namespace render
