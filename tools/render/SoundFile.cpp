/*
 * Reads and writes sound files through libsndfile, with error messages meant for the user. A
 * reader is opened only after the file's first bytes, its extension and the decoded header have
 * been compared; it then decodes in large chunks and hands out blocks of any size, one array per
 * channel. The writer works the other way round, gathering blocks into an interleaved buffer and
 * passing it on when full. Its close() must be called at the end, because that writes the last
 * frames and reports a late failure. Both hold a libsndfile handle that their destructors release.
 */
#include "SoundFile.h"

#include "AudioFiles.h"
#include "Pcm24.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace render
{

namespace
{
    // The classes keep their handle as void*; this gives it back its type for libsndfile calls.
    SNDFILE* sf (void* h) { return static_cast<SNDFILE*> (h); }

    /** libmpg123 prints its own warnings about damaged MP3 streams on standard error,
        which would break our one-line messages. While one of these lives, file
        descriptor 2 points at /dev/null. */
    class QuietStderr final
    {
    public:
        // Descriptor 2 belongs to the whole process, so messages from other threads vanish too
        // while this object lives. Keep its scope tight around the library call.
        QuietStderr()
        {
            // Text still held by stdio has to leave before the switch, or it would be flushed into
            // /dev/null later.
            std::fflush (stderr);
            saved = ::dup (2);
            const int devNull = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
            // Redirects only if the original could be duplicated, since otherwise there would be
            // no way back.
            if (saved >= 0 && devNull >= 0)
                ::dup2 (devNull, 2);
            // Descriptor 2 now refers to /dev/null by itself, so this extra descriptor can go.
            // Keeping it would leak one on each use.
            if (devNull >= 0)
                ::close (devNull);
        }

        ~QuietStderr()
        {
            if (saved >= 0)
            {
                ::dup2 (saved, 2);
                ::close (saved);
            }
        }

    private:
        int saved = -1;
        JUCE_DECLARE_NON_COPYABLE (QuietStderr)
    };

    /** The family of formats a file's extension names, as the messages say it; empty for
        an extension that names none we know. */
    juce::String familyOfExtension (const juce::File& file)
    {
        // The extension includes its dot and is lowered first, so "Take.WAV" is compared as
        // ".wav".
        const auto ext = file.getFileExtension().toLowerCase();
        if (ext == ".wav" || ext == ".wave")
            return "WAV";
        if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
            return "AIFF";
        if (ext == ".flac")
            return "FLAC";
        if (ext == ".ogg" || ext == ".oga" || ext == ".opus")
            return "Ogg";
        if (ext == ".mp3")
            return "MP3";
        return {};
    }

    // Uses the same words as familyOfExtension, because open() compares the two strings directly.
    // The three WAV variants share one name since all of them are stored under .wav.
    juce::String familyOfFormat (int major)
    {
        switch (major)
        {
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_RF64:
                return "WAV";
            case SF_FORMAT_AIFF:
                return "AIFF";
            case SF_FORMAT_FLAC:
                return "FLAC";
            case SF_FORMAT_OGG:
                return "Ogg";
            case SF_FORMAT_MPEG:
                return "MP3";
            default:
                return {};
        }
    }

    // More exact than familyOfFormat: the subtype separates Opus from Vorbis and MP2 from MP3. It
    // is meant for messages, while the family is what gets compared.
    juce::String formatNameOf (int major, int subtype)
    {
        if (major == SF_FORMAT_OGG)
        {
            if (subtype == SF_FORMAT_OPUS)
                return "Ogg Opus";
            if (subtype == SF_FORMAT_VORBIS)
                return "Ogg Vorbis";
            return "Ogg";
        }
        if (major == SF_FORMAT_MPEG)
        {
            if (subtype == SF_FORMAT_MPEG_LAYER_I)
                return "MPEG layer I";
            if (subtype == SF_FORMAT_MPEG_LAYER_II)
                return "MP2";
            return "MP3";
        }
        if (auto family = familyOfFormat (major); family.isNotEmpty())
            return family;

        // For other containers libsndfile's own name is used, cut before the bracketed part: "AU
        // (Sun/NeXT)" becomes "AU".
        SF_FORMAT_INFO info {};
        info.format = major;
        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
            return juce::String (info.name).upToFirstOccurrenceOf (" (", false, false);
        return "audio";
    }

    bool startsWith (const juce::MemoryBlock& head, size_t offset, const char* magic)
    {
        // The length is tested before the bytes are compared, so a file shorter than the signature
        // gives false and nothing is read past the end of head.
        const auto n = std::strlen (magic);
        return head.getSize() >= offset + n && std::memcmp (static_cast<const char*> (head.getData()) + offset, magic, n) == 0;
    }

    // An MPEG audio frame starts with eleven set bits. The two layer bits must not be 00, which is
    // what AAC in ADTS framing has there: FF FB (layer bits 01) passes, FF F1 (00) does not.
    bool isMpegFrameSync (const unsigned char* b, size_t size)
    {
        return size >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0;
    }
} // namespace

//==============================================================================
juce::String sniffContent (const juce::File& file)
{
    // The signatures reach no further than byte 36 ("OpusHead" at offset 28), so 64 bytes are
    // enough. The stream is closed at the end of the inner block, before the tests begin.
    juce::MemoryBlock head;
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return {};
        in.readIntoMemoryBlock (head, 64);
    }
    const auto* b = static_cast<const unsigned char*> (head.getData());
    const auto size = head.getSize();

    // RIFF is a general container that also holds video and images, so the form type at offset 8
    // has to be checked as well.
    if (startsWith (head, 0, "RIFF") && startsWith (head, 8, "WAVE"))
        return "WAV";
    if (startsWith (head, 0, "RF64") || startsWith (head, 0, "BW64"))
        return "WAV";
    if (startsWith (head, 0, "FORM") && (startsWith (head, 8, "AIFF") || startsWith (head, 8, "AIFC")))
        return "AIFF";
    if (startsWith (head, 0, "fLaC"))
        return "FLAC";
    if (startsWith (head, 0, "OggS"))
    {
        // An Ogg page header takes 27 bytes plus a one-byte segment table here, so the first
        // packet starts at 28. Vorbis and FLAC put one type byte ahead of their name, hence 29.
        if (startsWith (head, 28, "OpusHead"))
            return "Ogg Opus";
        if (startsWith (head, 29, "vorbis"))
            return "Ogg Vorbis";
        if (startsWith (head, 29, "FLAC"))
            return "Ogg FLAC";
        return "Ogg";
    }
    // An MP3 may open with an ID3 tag instead of a frame, so either is accepted.
    if (startsWith (head, 0, "ID3") || isMpegFrameSync (b, size))
        return "MP3";
    // MPEG-4 files begin with a four-byte box size, and the box type follows it.
    if (startsWith (head, 4, "ftyp"))
        return "MPEG-4 audio (AAC or ALAC)";
    if (size >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3)
        return "Matroska or WebM";
    if (startsWith (head, 0, "wvpk"))
        return "WavPack";
    if (startsWith (head, 0, "MAC "))
        return "Monkey's Audio";
    if (startsWith (head, 0, "caff"))
        return "CAF";
    if (startsWith (head, 0, ".snd"))
        return "AU";
    if (startsWith (head, 0, "#!AMR"))
        return "AMR";
    // The mask ignores the MPEG version and checksum bits, so the second byte may be F0, F1, F8 or
    // F9. The layer bits must be 00, which keeps this apart from the frame test above.
    if (size >= 4 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0)
        return "AAC (ADTS)";
    if (startsWith (head, 0, "\x89PNG"))
        return "a PNG image";
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return "a JPEG image";
    if (startsWith (head, 0, "PK\x03\x04"))
        return "a ZIP archive";
    if (startsWith (head, 0, "%PDF"))
        return "a PDF document";

    // Tried last, once no signature has matched. It judges only the bytes in head, and a single
    // byte of 0x80 or above is not ruled out, but a control character other than tab or a line
    // break is.
    const bool printable = size > 0 && std::all_of (b, b + size, [] (unsigned char c) { return c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c != 0x7F); });
    if (printable)
        return "text";
    return {};
}

//==============================================================================
AudioReader::~AudioReader()
{
    if (handle != nullptr)
    {
        // Declared before the close so that it is destroyed after it, covering anything the
        // decoder prints while shutting down.
        QuietStderr quiet;
        sf_close (sf (handle));
    }
}

// Assigns reader only when every check has passed, so on failure the caller's pointer keeps what
// it had. The early returns need no cleanup, because the local reader closes its handle when
// destroyed.
juce::Result AudioReader::open (const juce::File& file, std::unique_ptr<AudioReader>& reader)
{
    const auto name = displayName (file);

    if (! file.exists())
        return juce::Result::fail (name + " does not exist");
    if (file.isDirectory())
        return juce::Result::fail (name + " is a folder, not an audio file");
    if (file.getSize() == 0)
        return juce::Result::fail (name + " is empty");
    {
        // Opened once just to obtain the system's reason, such as a refused permission, before the
        // decoder is involved.
        juce::FileInputStream probe (file);
        if (probe.failedToOpen())
            return juce::Result::fail (name + " cannot be read: " + probe.getStatus().getErrorMessage());
    }

    const auto found = sniffContent (file);
    const auto promised = familyOfExtension (file);

    std::unique_ptr<AudioReader> r (new AudioReader());
    // libsndfile requires the format field to be zero when opening for reading, so the structure
    // must be cleared.
    SF_INFO info {};
    {
        QuietStderr quiet;
        r->handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    }

    // What sniffContent found decides the message, running from nothing recognised, through things
    // that are not audio, to a supported type that would not decode and finally to an unsupported
    // one.
    if (r->handle == nullptr)
    {
        const juce::String readable = "WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus or MP3";
        if (found.isEmpty())
            return juce::Result::fail (name + " is not audio this build can read (" + readable + ")");
        // The names of non-audio files start with "a " ("a PNG image"), and this prefix is what
        // separates them from audio formats. A new entry in sniffContent has to follow the same
        // pattern.
        if (found == "text" || found.startsWith ("a "))
            return juce::Result::fail (name + " holds " + found + ", not audio (" + readable + ")");
        if (found == "WAV" || found == "AIFF" || found == "FLAC" || found.startsWith ("Ogg") || found == "MP3")
            return juce::Result::fail (name + " looks like " + found + " but cannot be decoded: it is damaged or uses an encoding this build lacks");
        return juce::Result::fail (name + " holds " + found + ", which this build cannot read (" + readable + ")");
    }

    // libsndfile packs container and encoding into one integer. A 24-bit WAV is 0x010003, which
    // splits into 0x010000 and 0x0003.
    r->major = info.format & SF_FORMAT_TYPEMASK;
    r->subtype = info.format & SF_FORMAT_SUBMASK;
    r->formatName = formatNameOf (r->major, r->subtype);
    r->numChannels = info.channels;
    r->sampleRate = info.samplerate;
    r->lengthInSamples = info.frames;

    const auto holds = familyOfFormat (r->major);
    // Must come before the extension check: raw data has no family name, so a file called .wav
    // would otherwise be reported as a mismatch.
    if (r->major == SF_FORMAT_RAW)
        return juce::Result::fail (name + " is not audio this build can read (no known header" + (found.isNotEmpty() ? ", looks like " + found : juce::String()) + ")");
    // An extension that names no known family promises nothing and is let through. A known one
    // must match, even if the content could be decoded.
    if (promised.isNotEmpty() && holds != promised)
        return juce::Result::fail (name + " holds " + r->formatName + " audio, but its name says " + promised
                                   + ": rename it or convert it");
    // Both .ogg and .opus belong to the Ogg family, so the check above cannot tell them apart.
    if (promised == "Ogg" && file.hasFileExtension ("opus") && r->subtype != SF_FORMAT_OPUS)
        return juce::Result::fail (name + " holds " + r->formatName + " audio, but its name says Opus: rename it .ogg");

    if (r->numChannels > 2)
        return juce::Result::fail (name + " has " + juce::String (r->numChannels) + " channels; only mono and stereo files are supported");
    if (r->numChannels < 1)
        return juce::Result::fail (name + " has no channels");
    if (r->lengthInSamples <= 0)
        return juce::Result::fail (name + " holds no audio samples");
    // 2^40 frames is about 265 days at 48 kHz, so a length this large is taken to mean that the
    // header gives none.
    if (r->lengthInSamples >= (juce::int64 (1) << 40))
        return juce::Result::fail (name + " does not say how long it is");
    if (! (r->sampleRate >= 1.0 && r->sampleRate <= 1.0e6))
        return juce::Result::fail (name + " has an unusable sample rate (" + juce::String (r->sampleRate) + " Hz)");

    reader = std::move (r);
    return juce::Result::ok();
}

// Fills n frames in each of the numChannels arrays of dest. Running out of audio is not a failure:
// the rest is zeroed, counted in missing, and true is returned. False means a decoding error,
// after which dest may be only partly filled.
bool AudioReader::read (float* const* dest, int n)
{
    int got = 0;
    while (got < n)
    {
        // A new chunk is decoded only when the last one is used up. At the end of the stream
        // readAhead succeeds with no frames, which the next test turns into the way out of the
        // loop.
        if (aheadPos == aheadFrames && ! readAhead())
            return false;
        if (aheadFrames == 0)
            break; // the end of the stream
        // A request may span chunks. With 100 frames left and 512 wanted, the first pass copies
        // 100 and the next starts writing at dest[c][100].
        const int count = std::min (n - got, aheadFrames - aheadPos);
        const auto* src = interleaved.get() + aheadPos * numChannels;
        // Frames are interleaved, so in stereo the right sample of frame 3 is src[3 * 2 + 1], or
        // src[7].
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < count; ++i)
                dest[c][got + i] = src[i * numChannels + c];
        aheadPos += count;
        got += count;
    }
    for (int c = 0; c < numChannels; ++c)
        std::fill (dest[c] + got, dest[c] + n, 0.0f);
    missing += n - got;
    return true;
}

bool AudioReader::readAhead()
{
    // Decoded readAheadFrames at a time, whatever the blocks asked for: the decoder's
    // chatter on standard error is silenced around each call, which costs system calls.
    if (interleavedCapacity == 0)
    {
        interleavedCapacity = readAheadFrames * numChannels;
        interleaved.allocate (static_cast<size_t> (interleavedCapacity), false);
    }
    sf_count_t got = 0;
    {
        QuietStderr quiet;
        // Keeps asking until the chunk is full or the decoder returns nothing, so one short read
        // is not mistaken for the end of the file. Counts are in frames, hence the factor
        // numChannels in the offset.
        while (got < readAheadFrames)
        {
            const auto r = sf_readf_float (sf (handle), interleaved.get() + got * numChannels, readAheadFrames - got);
            if (r <= 0)
                break;
            got += r;
        }
    }
    aheadPos = 0;
    aheadFrames = static_cast<int> (got);
    // A short chunk alone is not an error, since the last one usually is short. Only the decoder's
    // error state tells the end of the file from damage.
    return got == readAheadFrames || sf_error (sf (handle)) == SF_ERR_NO_ERROR;
}

// The example becomes "flac decoder lost sync". A message without the prefix is kept whole apart
// from its final full stop.
juce::String AudioReader::lastError() const
{
    // libsndfile's decoder messages come as "Error : flac decoder lost sync."
    return juce::String (sf_strerror (sf (handle))).fromLastOccurrenceOf ("Error : ", false, false).trimCharactersAtEnd (".").trim();
}

bool AudioReader::isLossy() const
{
    return major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
}

//==============================================================================
OutputFormat outputFormatFor (const juce::File& file)
{
    // Narrower than the list for reading: .wave and .aifc give none here, as does a missing
    // extension.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return OutputFormat::wav;
    if (ext == ".aif" || ext == ".aiff")
        return OutputFormat::aiff;
    if (ext == ".flac")
        return OutputFormat::flac;
    return OutputFormat::none;
}

// Closes the file without flushing, so frames still in the buffer are dropped. This serves a
// writer that is abandoned; a finished file goes through close().
AudioWriter::~AudioWriter()
{
    if (handle != nullptr)
        sf_close (sf (handle));
}

// path is the file actually written, while displayed is the name used in messages, so the two may
// differ. writer is assigned only on success.
juce::Result AudioWriter::open (const juce::File& path, const juce::String& displayed, OutputFormat format,
                                double sampleRate, int numChannels, bool asFloat, std::unique_ptr<AudioWriter>& writer)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = numChannels;
    const int sub = asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24;
    switch (format)
    {
        case OutputFormat::wav: info.format = SF_FORMAT_WAV | sub; break;
        case OutputFormat::aiff: info.format = SF_FORMAT_AIFF | sub; break;
        case OutputFormat::flac: info.format = SF_FORMAT_FLAC | sub; break;
        case OutputFormat::none: return juce::Result::fail ("cannot write " + displayed + ": unknown format");
    }
    // libsndfile takes whole sample rates. Comparing the truncated value with the original refuses
    // 44100.5, for example, instead of writing the file at 44100. The format check then refuses
    // combinations such as float samples in FLAC.
    if (static_cast<double> (info.samplerate) != sampleRate || ! sf_format_check (&info))
        return juce::Result::fail ("cannot write " + displayed + ": the format cannot hold " + juce::String (numChannels)
                                   + " channels at " + juce::String (sampleRate) + " Hz");

    std::unique_ptr<AudioWriter> w (new AudioWriter());
    w->handle = sf_open (path.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // There is no handle to ask after a failed open; with a null pointer libsndfile gives the
    // error of the last attempt.
    if (w->handle == nullptr)
        return juce::Result::fail ("cannot write " + displayed + ": " + sf_strerror (nullptr));
    w->channels = numChannels;
    w->name = displayed;
    w->asFloat = asFloat;
    // Without this, floats beyond full scale wrap around when converted to integers.
    sf_command (sf (w->handle), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    writer = std::move (w);
    return juce::Result::ok();
}

// True means the frames were accepted, not that they are in the file: up to a buffer's worth waits
// for a later call or for close().
bool AudioWriter::write (const float* const* source, int n)
{
    // Converted into a buffer of bufferFrames and handed to libsndfile when it is full: one
    // write to the file for many small blocks.
    if (interleavedCapacity == 0)
    {
        interleavedCapacity = bufferFrames * channels;
        if (asFloat)
            interleaved.allocate (static_cast<size_t> (interleavedCapacity), false);
        else
            integers.allocate (static_cast<size_t> (interleavedCapacity), false);
    }

    for (int done = 0; done < n;)
    {
        // Takes what still fits, so a block larger than the free space is split and the buffer is
        // flushed between the pieces.
        const int count = std::min (n - done, bufferFrames - buffered);
        if (asFloat)
        {
            auto* dst = interleaved.get() + buffered * channels;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < count; ++i)
                    dst[i * channels + c] = source[c][done + i];
        }
        else
        {
            // 24-bit samples are rounded here, the same way for every format, so that a WAV and
            // a FLAC of one render hold the same numbers (libsndfile's own conversions scale WAV
            // and FLAC differently). Full scale is 2^23, as readers divide; beyond it they clip.
            auto* dst = integers.get() + buffered * channels;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < count; ++i)
                    dst[i * channels + c] = toPcm24 (source[c][done + i]);
        }
        buffered += count;
        done += count;
        if (buffered == bufferFrames && ! flush())
            return false;
    }
    return true;
}

bool AudioWriter::flush()
{
    // The count is cleared before writing, so the same frames are not handed over a second time if
    // the write fails.
    const int n = buffered;
    buffered = 0;
    if (n == 0)
        return true;
    // Both calls count frames, not samples. Fewer written than asked for, as on a full disk,
    // counts as failure.
    if (asFloat)
        return sf_writef_float (sf (handle), interleaved.get(), n) == n;
    return sf_writef_int (sf (handle), integers.get(), n) == n;
}

// Flushes what is left, closes the file and reports the outcome. A further call finds no handle
// and returns ok.
juce::Result AudioWriter::close()
{
    if (handle == nullptr)
        return juce::Result::ok();
    const bool flushed = flush();
    const int err = sf_error (sf (handle));
    // Error and text are fetched before the close, because the handle is invalid afterwards.
    const juce::String message = sf_strerror (sf (handle));
    const int closed = sf_close (sf (handle));
    handle = nullptr;
    // Any of the three can fail alone, so all are checked. libsndfile's text is used only when it
    // had recorded an error before closing.
    if (! flushed || err != SF_ERR_NO_ERROR || closed != 0)
        return juce::Result::fail ("cannot write " + name + ": " + (err != SF_ERR_NO_ERROR ? message : juce::String ("writing failed")));
    return juce::Result::ok();
}

} // namespace render
