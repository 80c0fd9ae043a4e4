#pragma once

namespace kelv
{

/** Learns the key of the music from the bass notes it is given.

    A decaying pitch-class histogram (60 s time constant, boosted during the first
    2.5 s) is correlated with the Krumhansl-Kessler key profiles once per tick;
    a new key must win for 1.5 s before it replaces the current one.
    Fixed size, never allocates.
*/
class KeyTracker final
{
public:
    /** Forgets everything: back to learning (key -1). */
    void reset() noexcept;

    /** Adds weight to the pitch class of a MIDI note (fractional). */
    void add (float note, float weight) noexcept;

    /** Ages the histogram by the given time, estimates the key and applies the hysteresis. */
    void tick (double seconds) noexcept;

    /** Key estimate of a twelve-entry histogram. Returns the margin (best - second score),
        or 0 with key -1 when the histogram is empty. */
    static float estimate (const float* histogram, int& key, int& scale) noexcept;

    /** Pitch classes whose weight reaches threshold x the strongest one (bit i = pitch class i). */
    int playedMask (float threshold) const noexcept;

    //==============================================================================
    float histogram[12] {};
    int key = -1;
    int scale = 0;
    int candidateKey = -1;
    int candidateScale = 0;
    double candidateSeconds = 0.0;
    double elapsed = 0.0;
    float confidence = 0.0f;
};

} // namespace kelv
