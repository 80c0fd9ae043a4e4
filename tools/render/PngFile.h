#pragma once

#include <juce_graphics/juce_graphics.h>

namespace render
{

/** Writes an image as a PNG of 8-bit RGBA (RGB for an image without alpha) with the pixels
    juce::PNGImageFormat writes, but compressed for speed: zlib's fastest level, each row told
    from the one above (where libpng would try five ways on every row). A picture of flat
    colours and lines, as the plot and the editor are, comes out a few percent larger in a
    fraction of the time. */
bool writePng (const juce::Image& image, juce::OutputStream& out);

} // namespace render
