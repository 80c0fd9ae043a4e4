#pragma once

#include "Renderer.h"

#include <juce_graphics/juce_graphics.h>

namespace render
{

/** The picture of a render, in the editor's palette and fonts: a title line with the
    file, preset, key, phone-band and loudness figures; the long-term spectra of input
    and output from 20 Hz to 8 kHz with the band a phone speaker plays shaded; and, on one
    time axis, the tracked bass note and the note of the new layers, the gate with the bridge
    that stands in while it waits, the kick duck and the key in use. */
juce::Image drawPlot (const juce::String& title, const RenderResult& result);

/** drawPlot as a PNG onto the stream; displayed names the file in messages. */
juce::Result writePlot (juce::OutputStream& out, const juce::String& displayed, const Options& options, const RenderResult& result);

constexpr int plotWidth = 1280;
constexpr int plotHeight = 900;

} // namespace render
