#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

/** Writes an image as PNG into the build tree's render folder; returns the file. */
inline juce::File savePng (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (KELV_GUI_RENDER_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();

    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);

    return file;
}
} // namespace guitest
