// The hop step: once per pitch analysis, decide the note of the new layers and whether they sound.
#include "Engine.h"
#include "Notes.h"

#include <algorithm>
#include <cmath>

namespace kelv
{

namespace
{
    constexpr int allPitchClasses = 0xFFF;
    constexpr float voicedBodyLevel = 0.002f;
    constexpr float holdRange = 0.8f;   // bends and vibrato closer than this to the held note keep it
    constexpr float inTuneRange = 0.3f; // in AUTO, a note this close to a semitone is taken as played
    constexpr float playedShare = 0.35f;
} // namespace

void Engine::onHop (const Params& P) noexcept
{
    const float body = bodyEnv.value;
    const bool voiced = tracker.valid && body > voicedBodyLevel;
    pitchValid.store (voiced ? 1 : 0);
    pitchClarity.store (tracker.clarity);

    // The request is consumed here, before this hop's note reaches the key tracker.
    if (relearnRequested.exchange (false))
        keyTracker.reset();

    const float note = voiced ? hzToNote (tracker.frequency) : 0.0f;
    if (voiced)
        keyTracker.add (note, static_cast<float> (tracker.hopSeconds) * std::sqrt (body) * tracker.clarity);

    keyTracker.tick (tracker.hopSeconds);

    const bool manualKey = P.key != 0;
    int key = 0, scale = 0, mask = allPitchClasses;
    if (manualKey)
    {
        key = P.key - 1;
        scale = P.scale;
        mask = scaleMask (key, scale);
    }
    else
    {
        key = keyTracker.key;
        scale = keyTracker.scale;
        // The learnt scale, widened by whatever the bass really plays often.
        if (key >= 0)
            mask = scaleMask (key, scale) | keyTracker.playedMask (playedShare);
    }

    bool open = false;

    if (voiced)
    {
        if (noteHeld && std::abs (note - static_cast<float> (heldNote)) < holdRange)
        {
            targetNote = note + (static_cast<float> (heldNote) - note) * P.lock;
            open = true;
        }
        else
        {
            const bool inTune = ! manualKey && std::abs (note - std::round (note)) <= inTuneRange;
            const float chosen = inTune ? note : correctToMask (note, mask, 1.0f);
            const auto snapped = static_cast<std::int32_t> (std::lround (chosen));
            const float pulled = note + (static_cast<float> (snapped) - note) * P.lock;

            if (noteHeld && snapped == heldNote)
            {
                targetNote = pulled;
                open = true;
            }
            else if (snapped == candidateNote)
            {
                heldNote = snapped;
                targetNote = pulled;
                noteHeld = true;
                candidateNote = -1;
                open = true;
            }
            else
            {
                // A new note waits one more hop. Layers already sounding keep sounding at the
                // old target meanwhile (legato, no gap); layers that a rest has shut stay shut
                // until the new note is confirmed, so they never come back on a note the bass
                // has left. (gateOpen still holds the previous hop's decision here.)
                candidateNote = snapped;
                open = noteHeld && gateOpen;
            }
        }

        trackedHz.store (tracker.frequency);
        targetHz.store (noteToHz (targetNote));
    }
    else
    {
        candidateNote = -1;
    }

    gateOpen = open;

    keyIndex.store (key);
    scaleIndex.store (scale);
    keyConfidence.store (manualKey ? 1.0f : keyTracker.confidence);

    float top = 1.0e-9f;
    for (const float h : keyTracker.histogram)
        top = std::max (top, h);

    for (int i = 0; i < 12; ++i)
        chroma[i].store (keyTracker.histogram[i] / top);
}

} // namespace kelv
