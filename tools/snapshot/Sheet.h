#pragma once

#include <juce_graphics/juce_graphics.h>

namespace snapshot
{
/** A contact sheet of the theme: the palette, the four fonts and every hand-drawn
    primitive, each under the name of the function that draws it. */
juce::Image makeThemeSheet();
} // namespace snapshot
