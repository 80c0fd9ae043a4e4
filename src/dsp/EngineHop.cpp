// The hop step: once per pitch analysis, decide the note of the new layers and whether they sound.
#include "Engine.h"
#include "Notes.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>

namespace kelv
{

namespace
{
    using namespace tuning;

    /** The key and scale in force, and the pitch classes a new note may be snapped to. */
    struct KeyInForce
    {
        bool manual;
        int key, scale, mask;
    };

    KeyInForce keyInForce (const Params& P, const KeyTracker& keyTracker) noexcept
    {
        if (P.key != 0)
            return { true, P.key - 1, P.scale, Engine::scaleMask (P.key - 1, P.scale) };

        // The learnt scale, widened by whatever the bass really plays often; before a key is
        // learnt, every pitch class.
        const int key = keyTracker.key, scale = keyTracker.scale;
        const int mask = key >= 0 ? Engine::scaleMask (key, scale) | keyTracker.playedMask (playedShare) : allPitchClasses;
        return { false, key, scale, mask };
    }

    /** The note logic for a voiced hop on note: holds, snaps and confirms, sets the target,
        and returns whether the gate is to be open. */
    bool chooseTarget (Engine& e, float note, const KeyInForce& k, const Params& P) noexcept
    {
        if (e.noteHeld && std::abs (note - static_cast<float> (e.heldNote)) < holdRange)
        {
            e.targetNote = note + (static_cast<float> (e.heldNote) - note) * P.lock;
            return true;
        }

        const bool inTune = ! k.manual && std::abs (note - std::round (note)) <= inTuneRange;
        const float chosen = inTune ? note : Engine::correctToMask (note, k.mask, 1.0f);
        const auto snapped = static_cast<std::int32_t> (std::lround (chosen));
        const float pulled = note + (static_cast<float> (snapped) - note) * P.lock;

        if (e.noteHeld && snapped == e.heldNote)
        {
            e.targetNote = pulled;
            return true;
        }

        if (snapped == e.candidateNote)
        {
            e.heldNote = snapped;
            e.targetNote = pulled;
            e.noteHeld = true;
            e.candidateNote = -1;
            return true;
        }

        // A new note waits one more hop. Layers already sounding keep sounding at the old
        // target meanwhile (legato, no gap); layers that a rest has shut stay shut until the
        // new note is confirmed, so they never come back on a note the bass has left.
        // (gateOpen still holds the previous hop's decision here.)
        e.candidateNote = snapped;
        return e.noteHeld && e.gateOpen;
    }

    void publishKey (Engine& e, const KeyInForce& k) noexcept
    {
        e.feed.keyIndex.store (k.key);
        e.feed.scaleIndex.store (k.scale);
        e.feed.keyConfidence.store (k.manual ? 1.0f : e.keyTracker.confidence);

        float top = chromaFloor;
        for (const float h : e.keyTracker.histogram)
            top = std::max (top, h);

        for (int i = 0; i < 12; ++i)
            e.feed.chroma[i].store (e.keyTracker.histogram[i] / top);
    }
} // namespace

void Engine::onHop (const Params& P) noexcept
{
    const float body = bodyEnv.value;
    const bool voiced = tracker.valid && body > voicedBodyLevel;
    feed.pitchValid.store (voiced ? 1 : 0);
    feed.pitchClarity.store (tracker.clarity);

    // The request is consumed here, before this hop's note reaches the key tracker.
    if (relearnRequested.exchange (false))
        keyTracker.reset();

    const float note = voiced ? hzToNote (tracker.frequency) : 0.0f;
    if (voiced)
        keyTracker.add (note, static_cast<float> (tracker.hopSeconds) * std::sqrt (body) * tracker.clarity);

    keyTracker.tick (tracker.hopSeconds);

    const auto k = keyInForce (P, keyTracker);
    bool open = false;
    if (voiced)
    {
        open = chooseTarget (*this, note, k, P);
        feed.trackedHz.store (tracker.frequency);
        feed.targetHz.store (noteToHz (targetNote));
    }
    else
    {
        candidateNote = -1;
    }

    gateOpen = open;
    publishKey (*this, k);
}

} // namespace kelv
