#pragma once

#include "Options.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace render
{

/** The built-in demonstration's material, made by the tool itself: eight bars of a bass
    line in E minor at 120 BPM with slides and rests, and a four-on-the-floor kick. */
namespace demo
{
constexpr double sampleRate = 44100.0;
constexpr double bpm = 120.0;
constexpr int bars = 8;
constexpr int playedKey = 4;   ///< E
constexpr int playedScale = 1; ///< MINOR

/** The bass line, mono, peaking near -6 dBFS. */
juce::AudioBuffer<float> bassLine();

/** The kick on every beat, mono, as long as the bass line. */
juce::AudioBuffer<float> kick();
} // namespace demo

/** Writes the demonstration's input and kick into options.demoDir, renders them with the
    sidechain (preset "Phone Speaker" unless options name another), writes the output,
    report.json, editor.png and plot.png next to them, and prints a short summary on standard output. */
juce::Result runDemo (const Options& options);

} // namespace render
