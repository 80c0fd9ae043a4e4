#pragma once

// Steinberg's preset-file writer behind a plain interface, so that the SDK's headers stay
// apart from JUCE's (which carries its own copy of them).

#include <array>
#include <cstddef>

namespace kelvpreset
{
/** Writes a .vstpreset file holding componentState as the component state of the class classId
    (the 16 bytes of its TUID). False when the file cannot be written. */
bool writePresetFile (const char* path, const std::array<std::byte, 16>& classId, const void* componentState, std::size_t size);
} // namespace kelvpreset
