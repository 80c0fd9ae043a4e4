#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace guitest
{
/** The end points of every move and line of a path, in order. */
inline std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;

    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.push_back ({ it.x1, it.y1 });

    return points;
}

/** Paints a component and its children into an image, as the screen would show it. */
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Writes an image as PNG into renders/ beside the test program; returns the file. (The folder
    is found at run time, not compiled in, so that the compiled tests do not depend on where the
    clone is and a clone in a new folder takes them from the compiler cache.) */
inline juce::File savePng (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("renders");
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();

    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);

    return file;
}
/** The largest difference of any colour channel between two pixels (alpha ignored). */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

/** The pixel of an area with the highest channel sum: the fullest-covered pixel of light text on a dark ground. */
inline juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best;
    int bestSum = -1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() + c.getGreen() + c.getBlue() > bestSum)
            {
                best = c;
                bestSum = c.getRed() + c.getGreen() + c.getBlue();
            }

    return best;
}

/** How far a pixel is from every blend of `over` on `under`: the coverage is read from the
    channel where the two differ most, and the error is the worst channel against that blend.
    Anti-aliased text of one colour on one ground gives small errors on every pixel. */
inline int blendError (juce::Colour pixel, juce::Colour under, juce::Colour over)
{
    const int u[] { under.getRed(), under.getGreen(), under.getBlue() };
    const int o[] { over.getRed(), over.getGreen(), over.getBlue() };
    const int p[] { pixel.getRed(), pixel.getGreen(), pixel.getBlue() };
    int widest = 0;

    for (int i = 1; i < 3; ++i)
        if (std::abs (o[i] - u[i]) > std::abs (o[widest] - u[widest]))
            widest = i;

    const auto coverage = std::clamp (static_cast<float> (p[widest] - u[widest]) / static_cast<float> (o[widest] - u[widest]), 0.0f, 1.0f);
    int error = 0;

    for (int i = 0; i < 3; ++i)
        error = std::max (error, std::abs (p[i] - (u[i] + static_cast<int> (std::lround (coverage * static_cast<float> (o[i] - u[i]))))));

    return error;
}

} // namespace guitest
