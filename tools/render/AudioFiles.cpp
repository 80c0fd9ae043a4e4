#include "AudioFiles.h"

#include <filesystem>
#include <system_error>

namespace render
{

namespace
{
    std::filesystem::path fsPath (const juce::File& file)
    {
        return std::filesystem::path (file.getFullPathName().toStdString());
    }
} // namespace

juce::String displayName (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName();
}

bool samePath (const juce::File& a, const juce::File& b)
{
    std::error_code ec;
    const auto pa = std::filesystem::weakly_canonical (fsPath (a), ec);
    if (ec)
        return a == b;
    const auto pb = std::filesystem::weakly_canonical (fsPath (b), ec);
    if (ec)
        return a == b;
    if (pa == pb)
        return true;

    // Hard links: two names, one file.
    return std::filesystem::exists (pa, ec) && std::filesystem::exists (pb, ec)
           && std::filesystem::equivalent (pa, pb, ec);
}

juce::Result openAudio (juce::AudioFormatManager& formats, const juce::File& file,
                        std::unique_ptr<juce::AudioFormatReader>& reader)
{
    const auto name = displayName (file);

    if (! file.exists())
        return juce::Result::fail (name + " does not exist");
    if (file.isDirectory())
        return juce::Result::fail (name + " is a folder, not an audio file");
    if (file.getSize() == 0)
        return juce::Result::fail (name + " is empty");

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return juce::Result::fail (name + " cannot be read: " + stream->getStatus().getErrorMessage());

    reader.reset (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return juce::Result::fail (name + " is not a WAV or AIFF audio file");

    if (reader->numChannels > 2)
        return juce::Result::fail (name + " has " + juce::String (reader->numChannels)
                                   + " channels; only mono and stereo files are supported");
    if (reader->lengthInSamples <= 0)
        return juce::Result::fail (name + " holds no audio samples");
    if (! (reader->sampleRate >= 1.0 && reader->sampleRate <= 1.0e6))
        return juce::Result::fail (name + " has an unusable sample rate (" + juce::String (reader->sampleRate) + " Hz)");

    return juce::Result::ok();
}

juce::AudioFormat* formatForOutput (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return formats.findFormatForFileExtension ("wav");
    if (ext == ".aif" || ext == ".aiff")
        return formats.findFormatForFileExtension ("aiff");
    return nullptr;
}

//==============================================================================
PendingFile::PendingFile (const juce::File& target)
    : targetFile (target),
      temp (target, juce::TemporaryFile::useHiddenFile)
{
}

PendingFile::~PendingFile()
{
    out.reset();
}

juce::Result PendingFile::open()
{
    const auto name = displayName (targetFile);
    const auto folder = targetFile.getParentDirectory();

    if (! folder.isDirectory())
        return juce::Result::fail ("cannot write " + name + ": the folder " + displayName (folder) + " does not exist");

    // Never replace a folder, a device or anything else that is not a plain file.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status (targetFile.getFullPathName().toStdString(), ec);
    if (! ec && std::filesystem::exists (status))
    {
        const auto resolved = std::filesystem::status (targetFile.getFullPathName().toStdString(), ec);
        if (ec || ! std::filesystem::is_regular_file (resolved))
            return juce::Result::fail ("cannot write " + name + ": it exists and is not a plain file");
        if (! targetFile.hasWriteAccess())
            return juce::Result::fail ("cannot write " + name + ": the file is read-only");
    }

    out = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (out->failedToOpen())
    {
        const auto reason = out->getStatus().getErrorMessage();
        out.reset();
        return juce::Result::fail ("cannot write " + name + ": " + reason);
    }
    return juce::Result::ok();
}

std::unique_ptr<juce::OutputStream> PendingFile::writerStream()
{
    struct Forwarder final : juce::OutputStream
    {
        explicit Forwarder (juce::OutputStream& s) : target (s) {}
        void flush() override { target.flush(); }
        bool setPosition (juce::int64 pos) override { return target.setPosition (pos); }
        juce::int64 getPosition() override { return target.getPosition(); }
        bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }
        juce::OutputStream& target;
    };
    return std::make_unique<Forwarder> (*out);
}

juce::Result PendingFile::commit()
{
    const auto name = displayName (targetFile);

    if (out == nullptr)
        return juce::Result::fail ("cannot write " + name + ": it was never opened");

    out->flush();
    const auto status = out->getStatus();
    out.reset();
    if (status.failed())
        return juce::Result::fail ("cannot write " + name + ": " + status.getErrorMessage());

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + name + ": the finished file could not be moved into place");
    return juce::Result::ok();
}

} // namespace render
