#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KelvaruneProcessor;

/** The texts and geometry of the LISTEN display, as plain functions of the values
    it shows, so that what it says can be checked without looking at pixels. */
namespace listenview
{
/** Rounds to the nearest integer, halves to the even neighbour; non-finite gives 0. */
int roundHalfEven (float v) noexcept;

/** The name of a MIDI note with its octave: 69 is "A4", 60 "C4", 33 "A1". */
juce::String noteName (float note);

/** Name of a pitch class 0..11 (taken modulo 12). */
juce::String pitchClassName (int pitchClass);

/** MIDI note of a frequency in Hz, or 0 when the frequency is not positive. */
float noteOf (float hz) noexcept;

/** True when the target is more than 0.02 semitone away from the tracked note. */
bool moved (float trackedNote, float targetNote) noexcept;

/** The tracked frequency and its tuning: "55.0 Hz  +0c". */
juce::String trackedDetail (float trackedHz);

/** The target frequency: "55.0 Hz". */
juce::String targetDetail (float targetHz);

/** "pulled into key" or "already in key". */
juce::String pullText (bool moved);

/** The key row's left text: "KEY  learning..." or "KEY  D MINOR" and the like.
    keyParam is the "key" parameter's index (0 = AUTO). */
juce::String keyText (int keyIndex, int scaleIndex, int keyParam);

/** The key row's right text: "set by hand", "auto" or "auto  63% sure". */
juce::String keySource (int keyParam, int keyIndex, float confidence);

/** The key and scale the panel shows: a key set by hand (keyParam 1..12 for C..B, with the
    scale parameter) at once, without waiting for the engine to report it at its next hop,
    which it only does while audio runs; in AUTO the engine's learnt key. */
struct KeyShown
{
    int keyIndex;
    int scaleIndex;
};
KeyShown keyShown (int keyParam, int scaleParam, int engineKeyIndex, int engineScaleIndex) noexcept;

/** Horizontal position of a frequency on the 30 Hz .. 4 kHz log axis of a view of the given width. */
float axisPos (float hz, float width) noexcept;

/** Height of a layer bar of the given level in a spectrum view of height viewHeight. */
float barHeight (float level, float viewHeight, float duckDepth) noexcept;

/** Colour of pitch-class cell i: pink for the key's root, gold inside the mask, ink40 outside. */
juce::Colour cellColour (int pitchClass, int keyIndex, int mask);
} // namespace listenview

//==============================================================================
/** The LISTEN panel: the tracked note and where it is pulled, the key in use and how
    sure the tracker is, the twelve pitch-class weights, and the layers being built on
    a log-frequency axis. Reads the engine's display feed on every paint and keeps no
    state of its own. Message thread only. */
class Listen final : public juce::Component
{
public:
    explicit Listen (KelvaruneProcessor&);
    ~Listen() override;

    void paint (juce::Graphics&) override;

    /** A line shown in place of "listening for a bass note" while no note is tracked (the
        standalone program without an audio device says so here); empty for none. */
    void setNotice (const juce::String&);

private:
    KelvaruneProcessor& proc;
    juce::String notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Listen)
};
