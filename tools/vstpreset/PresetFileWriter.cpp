/*
 * Saves a plug-in's component state as a VST 3 preset file by wrapping the bytes in a memory
 * stream and handing it to the SDK.
 */
#include "PresetFileWriter.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

namespace kelvpreset
{
bool writePresetFile (const char* path, const std::array<std::byte, 16>& classId, const void* componentState, std::size_t size)
{
    auto* out = Steinberg::Vst::FileStream::open (path, "wb");
    if (out == nullptr)
        return false;
    // The memory stream only reads the state; it never writes through the pointer.
    auto in = Steinberg::owned (new Steinberg::MemoryStream (const_cast<void*> (componentState), static_cast<Steinberg::TSize> (size)));
    const auto id = Steinberg::FUID::fromTUID (reinterpret_cast<const char*> (classId.data()));
    const bool written = Steinberg::Vst::PresetFile::savePreset (out, id, in.get());
    // The file stream is a raw counted pointer, so its reference is dropped by hand; owned() does
    // that for the memory stream.
    out->release();
    return written;
}
} // namespace kelvpreset
