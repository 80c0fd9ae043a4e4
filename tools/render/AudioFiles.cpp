/*
 * Compares and names file paths and writes each output through a temporary file, so the target
 * changes only when a finished file is moved over it. A PendingFile goes through open(), writes to
 * its stream, then commit(); a writer that needs a path takes openAsPath(), which runs the same
 * checks but leaves no stream open. Failures come back as a juce::Result whose text names the file
 * through displayName().
 */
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
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so an output
    // that has not been created yet can still be compared.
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

//==============================================================================
PendingFile::PendingFile (const juce::File& target)
    : targetFile (target),
      temp (target, juce::TemporaryFile::useHiddenFile)
{
}

PendingFile::~PendingFile()
{
    // The stream has to be closed before temp's destructor deletes the file, because Windows
    // refuses to delete a file that is open.
    out.reset();
}

juce::Result PendingFile::openAsPath()
{
    if (auto r = open(); r.failed())
        return r;
    out.reset();
    byPath = true;
    return juce::Result::ok();
}

juce::Result PendingFile::open()
{
    const auto name = displayName (targetFile);
    const auto folder = targetFile.getParentDirectory();

    if (! folder.isDirectory())
        return juce::Result::fail ("cannot write " + name + ": the folder " + displayName (folder) + " does not exist");

    // Never replace a folder, a device or anything else that is not a plain file.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing here; status()
    // below follows it, finds no regular file and the target is refused. A link to a plain file
    // passes.
    const auto status = std::filesystem::symlink_status (targetFile.getFullPathName().toStdString(), ec);
    if (! ec && std::filesystem::exists (status))
    {
        const auto resolved = std::filesystem::status (targetFile.getFullPathName().toStdString(), ec);
        if (ec || ! std::filesystem::is_regular_file (resolved))
            return juce::Result::fail ("cannot write " + name + ": it exists and is not a plain file");
        // Checked explicitly because a rename on POSIX systems needs write permission on the
        // folder only and would replace a read-only file.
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

juce::Result PendingFile::commit()
{
    const auto name = displayName (targetFile);

    if (byPath)
    {
        if (! temp.getFile().existsAsFile())
            return juce::Result::fail ("cannot write " + name + ": the file was never written");
    }
    else
    {
        if (out == nullptr)
            return juce::Result::fail ("cannot write " + name + ": it was never opened");

        out->flush();
        // The status is read after the flush, which can be the first write to hit a full disk, and
        // before reset() destroys the stream. The file must be closed before it is moved.
        const auto status = out->getStatus();
        out.reset();
        if (status.failed())
            return juce::Result::fail ("cannot write " + name + ": " + status.getErrorMessage());
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + name + ": the finished file could not be moved into place");
    return juce::Result::ok();
}

} // namespace render
