// Control: the hop step, once per pitch analysis, and the set-up of the followers.
#include "Control.h"
#include "Bridge.h"
#include "Scales.h"

#include <initializer_list>

#include <algorithm>
#include <cmath>

namespace kelv
{

namespace
{
    using namespace tuning;

    float onePoleCoef (double seconds, double fs) noexcept
    {
        return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * fs)));
    }

    /** The key and scale in force, and the pitch classes a new note may be snapped to. */
    struct KeyInForce
    {
        bool manual;
        int key, scale, mask;
    };

    KeyInForce keyInForce (const Params& P, const KeyTracker& keys) noexcept
    {
        if (P.key != 0)
            return { true, P.key - 1, P.scale, scaleMask (P.key - 1, P.scale) };

        // The learnt scale, widened by whatever the bass really plays often; before a key is
        // learnt, every pitch class.
        const int key = keys.key, scale = keys.scale;
        const int mask = key >= 0 ? scaleMask (key, scale) | keys.playedMask (playedShare) : allPitchClasses;
        return { false, key, scale, mask };
    }

    /** What a voiced hop decides. */
    struct Choice
    {
        float target;
        bool open;
    };

    /** The note logic for a voiced hop on note: holds, snaps and confirms, and says where the
        layers head and whether they sound. wasOpen is the previous hop's decision. */
    template <typename Notes>
    Choice chooseTarget (Notes& n, float target, bool wasOpen, float note, const KeyInForce& k, const Params& P) noexcept
    {
        if (n.noteHeld && std::abs (note - static_cast<float> (n.heldNote)) < holdRange)
            return { note + (static_cast<float> (n.heldNote) - note) * P.lock, true };

        const bool inTune = ! k.manual && std::abs (note - std::round (note)) <= inTuneRange;
        const float chosen = inTune ? note : correctToMask (note, k.mask, 1.0f);
        const auto snapped = static_cast<std::int32_t> (std::lround (chosen));
        const float pulled = note + (static_cast<float> (snapped) - note) * P.lock;

        if (n.noteHeld && snapped == n.heldNote)
            return { pulled, true };

        if (snapped == n.candidateNote)
        {
            n.heldNote = snapped;
            n.noteHeld = true;
            n.candidateNote = -1;
            return { pulled, true };
        }

        // A new note waits one more hop. Layers already sounding keep sounding at the old
        // target meanwhile (legato, no gap); layers that a rest has shut stay shut until the
        // new note is confirmed, so they never come back on a note the bass has left.
        n.candidateNote = snapped;
        return { target, n.noteHeld && wasOpen };
    }

    void publishKey (DisplayFeed& feed, const KeyInForce& k, const KeyTracker& keys) noexcept
    {
        feed.keyIndex.store (k.key);
        feed.scaleIndex.store (k.scale);
        feed.keyConfidence.store (k.manual ? 1.0f : keys.confidence);

        float top = chromaFloor;
        for (const float h : keys.histogram)
            top = std::max (top, h);

        for (int i = 0; i < 12; ++i)
            feed.chroma[i].store (keys.histogram[i] / top);
    }
} // namespace

void Control::prepare (double fs) noexcept
{
    gateAttack = onePoleCoef (gateAttackSeconds, fs);
    gateRelease = onePoleCoef (gateReleaseSeconds, fs);
    glideCoef = onePoleCoef (glideSeconds, fs);
    fastCoef = onePoleCoef (fastSmoothSeconds, fs);
    reset();
}

void Control::reset() noexcept
{
    targetNote = restingNote;
    currentNote = restingNote;
    gateOpen = false;
    noteHeld = false;
    heldNote = -1;
    candidateNote = -1;
    gate = 0.0f;
    octaveDown = false;
    octaveMixA = 0.0f;
    octaveMix = 0.0f;
    bridgeOpen = false;
    unvoicedRun = 0;
    fundamentalNote = -1.0f;
    fundamentalHz = 0.0f;
}

bool Control::hop (float body, const Params& P, const HopContext& context) noexcept
{
    Running c = load();
    const bool restart = hopStep (c, body, P, context, -1);
    store (c);
    return restart;
}

/*  The hop step, on the sample at which the pitch tracker finished an analysis: it reads the
    low band's envelope as it stands at this sample and sets the note and the gate from here on. */
bool Control::hopStep (Running& c, float body, const Params& P, const HopContext& context, int at) noexcept
{
    const auto& tracker = context.tracker;
    auto& keys = context.keys;
    auto& feed = context.feed;

    const bool voiced = tracker.valid && body > voicedBodyLevel;
    feed.pitchValid.store (voiced ? 1 : 0);
    feed.pitchClarity.store (tracker.clarity);

    // The request is consumed here, before this hop's note reaches the key tracker.
    if (context.relearnRequested.exchange (false))
        keys.reset();

    const float note = voiced ? hzToNote (tracker.frequency) : 0.0f;
    if (voiced)
        keys.add (note, static_cast<float> (tracker.hopSeconds) * std::sqrt (body) * tracker.clarity);

    keys.tick (tracker.hopSeconds);

    const auto k = keyInForce (P, keys);
    const std::int32_t candidateBefore = c.candidateNote;
    Choice choice { c.target, false };
    if (voiced)
    {
        choice = chooseTarget (c, c.target, c.open, note, k, P);

        // Shut layers open on a note only where the low band is one voice at it: not on a kick's
        // sweep, a chord or a stab under a pad, nor on a kick that the tracker hears near the
        // note held before it. (Open layers go on through a legato change as before.)
        if (choice.open && ! c.open && context.voice != nullptr
            && ! context.voice->oneVoiceAt (context.low, at, noteToHz (choice.target)))
            choice.open = false;
        // Layers sounding on, the tracker clearly on their note: the low band's envelope here is
        // the note's own level, which kicks and stabs over it are held to.
        if (choice.open && c.open && c.noteHeld && std::abs (note - static_cast<float> (c.heldNote)) < holdRange
            && tracker.clarity >= heardClarity && context.voice != nullptr && at >= 0)
            context.voice->noteHeardAt (at);
        feed.trackedHz.store (tracker.frequency);
        feed.targetHz.store (noteToHz (choice.target));
    }
    else
    {
        c.candidateNote = -1;
    }
    publishKey (feed, k, keys);

    // A note change is under way while the layers are shut or a new note waits for its
    // confirmation (a candidate set by this very hop); the bridge stands in meanwhile, as long
    // as sound comes in and a pitch is in sight. (A window of digital silence stops the hops
    // until sound comes back: after it, the next note starts afresh.)
    const bool sounding = body > voicedBodyLevel && ! tracker.waitingForSound;
    const bool newNoteWaiting = c.candidateNote >= 0 && c.candidateNote != candidateBefore;
    unvoicedRun = voiced || ! sounding ? 0 : std::min (unvoicedRun + 1, bridgeUnvoicedHops + 1);
    bridgeOpen = context.bridge && (! choice.open || newNoteWaiting) && sounding && unvoicedRun <= bridgeUnvoicedHops;

    c.noteResting = c.noteResting && same (choice.target, c.target);
    c.gateResting = c.gateResting && choice.open == c.open;
    c.allResting = c.gateResting && c.noteResting && c.mixResting;
    c.target = choice.target;

    // Layers that come back after a rest come back on their note: the release tail does not
    // glide over from the note the bass has left (the phase runs on, so nothing clicks). From
    // silence they also start clean: from phase zero, with fresh weights and the octave already
    // where it belongs, so nothing of what ran through the silence (how long it lasted, where
    // the oscillator had turned to) reaches the sound.
    const bool reopened = choice.open && ! c.open;
    c.open = choice.open;
    if (! reopened)
        return false;

    c.note = c.target;
    c.f = noteToHz (c.note);
    c.noteResting = c.allResting = false;

    if (! (c.gate < silentGate))
        return false;

    c.gate = 0.0f;
    c.down = P.subOct && c.f * 0.5f >= octaveEngageHz;
    c.mixA = c.mixB = c.down ? 1.0f : 0.0f;
    c.gateResting = c.mixResting = false;
    return true;
}

} // namespace kelv
