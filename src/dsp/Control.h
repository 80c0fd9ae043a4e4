#pragma once

#include "Chunk.h"
#include "Compare.h"
#include "DisplayFeed.h"
#include "KeyTracker.h"
#include "Notes.h"
#include "Params.h"
#include "PitchTracker.h"
#include "Tuning.h"

#include <atomic>
#include <cstdint>

namespace kelv
{

class Bridge;

/** Control: the note of the new layers and whether they sound. Once per pitch analysis the hop
    step hears the tracked note, teaches the key tracker, snaps the note onto the key in force,
    confirms it over two hops and opens or shuts the gate; sample by sample the gate follows its
    decision (4 ms up, 35 ms down), the note glides (6 ms) and the sub's octave below fades in
    and out (two 5 ms stages), with hysteresis on where the octave below may sound. The hop step
    also decides whether the bridge over a note change stands in (Bridge.h).

    The followers come to rest at a fixed point of their arithmetic; while their goals stay,
    their steps are skipped. */
class Control final
{
public:
    /** What the hop step reads and writes beyond the control's own state. */
    struct HopContext
    {
        const PitchTracker& tracker;         ///< the analysis that has just run
        KeyTracker& keys;                    ///< learns the key from the notes heard
        std::atomic<bool>& relearnRequested; ///< taken back by the hop step, which then starts the key over
        DisplayFeed& feed;                   ///< receives what the hop heard and chose
        bool bridge = true;                  ///< the bridge may stand in (the tests switch it off)
        Bridge* voice = nullptr;             ///< where given, says whether the low band is one voice at a note...
        const float* low = nullptr;          ///< ... of this chunk's low band, at the hop's sample
    };

    /** The followers' coefficients for the rate. */
    void prepare (double sampleRate) noexcept;

    /** Nothing held, no candidate, gate shut, the note at A1, the octave up. */
    void reset() noexcept;

    /** What process reads: count samples of the low band's envelope (body), and the sample of
        the hop (hopAt, -1 for none). */
    struct Input
    {
        const float* body;
        int count, hopAt;
    };

    /** What process writes, sample by sample: the layers' gate, the layer fundamental (Hz) and
        the octave cross-fade. */
    struct Output
    {
        float *gate, *fundamental, *crossFade;
    };

    /** count samples: the hop step at sample hopAt (if 0 or more, with the body's envelope there),
        then sample by sample the gate, the layer fundamental and the octave cross-fade.
        Returns the sample from which the layers start clean (a hop that opened the gate on
        silent layers), or -1. */
    [[gnu::always_inline]] int process (const Input& in, const Params& P, const HopContext& context, const Output& out) noexcept
    {
        Running c = load();
        int restartAt = -1;
        for (int j = 0; j < in.count; ++j)
        {
            if (j == in.hopAt && hopStep (c, in.body[j], P, context, j))
                restartAt = j;

            if (! c.allResting)
                followers (c, P.subOct);

            out.gate[j] = c.gate;
            out.fundamental[j] = c.f;
            out.crossFade[j] = c.mixB;
        }
        store (c);
        return restartAt;
    }

    /** The hop step alone, as process runs it at a hop, on the stored state. Returns whether
        the layers start clean from here. */
    bool hop (float body, const Params& P, const HopContext& context) noexcept;

    /** Whether the gate is shut and the followers at rest for a block with this SUB OCT: one
        step of them changes nothing (the gate has decayed to zero, or to the tiny value where
        its decay stops). Until a hop changes their goals, they stay so. */
    bool restsShut (bool subOct) noexcept
    {
        if (gateOpen)
            return false;

        Running c = load();
        followers (c, subOct);
        return c.allResting && c.down == octaveDown;
    }

    /** The layer fundamental, Hz, for the note as it stands. */
    float fundamental() noexcept
    {
        noteToFundamental();
        return fundamentalHz;
    }

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

    /** The layers' gate after the last sample, 0..1. */
    float gateLevel() const noexcept { return gate; }

    /** Whether the sub sounds an octave down. */
    bool subOctaveDown() const noexcept { return octaveDown; }

    /** Whether the last hop decided that the bridge stands in. */
    bool bridgeStandsIn() const noexcept { return bridgeOpen; }

private:
    float targetNote = tuning::restingNote;  ///< the note (MIDI, fractional) the layers glide to
    float currentNote = tuning::restingNote; ///< the gliding note of the layer fundamental
    bool gateOpen = false;                   ///< the last hop decided that the layers sound
    bool noteHeld = false;                   ///< a confirmed note exists (kept through rests)
    std::int32_t heldNote = -1;              ///< the confirmed snapped note
    std::int32_t candidateNote = -1;         ///< a snapped note waiting for its confirmation
    float gate = 0.0f;                       ///< the layers' gate, 0..1
    bool octaveDown = false;                 ///< the sub is to sound an octave down
    float octaveMixA = 0.0f, octaveMix = 0.0f; ///< the octave cross-fade's two stages, 0 (at f) to 1 (at f / 2)
    bool bridgeOpen = false;                 ///< the last hop decided that the bridge stands in
    std::int32_t unvoicedRun = 0;            ///< hops in a row that heard sound but no pitch

    /** The running values, as locals for the sample loop. */
    struct Running
    {
        float gate, note, target;
        bool open, noteHeld;
        std::int32_t heldNote, candidateNote;
        bool down;
        float mixA, mixB;
        float f; // the fundamental of note, Hz
        bool gateResting = false, noteResting = false, mixResting = false;
        bool allResting = false; // all three
    };

    /** The fundamental of currentNote, kept from chunk to chunk while the note stays. */
    void noteToFundamental() noexcept
    {
        if (! same (fundamentalNote, currentNote))
        {
            fundamentalNote = currentNote;
            fundamentalHz = noteToHz (currentNote);
        }
    }

    [[gnu::always_inline]] Running load() noexcept
    {
        noteToFundamental();
        return { gate, currentNote, targetNote, gateOpen, noteHeld, heldNote, candidateNote, octaveDown, octaveMixA, octaveMix,
                 fundamentalHz };
    }

    [[gnu::always_inline]] void store (const Running& c) noexcept
    {
        gate = c.gate;
        currentNote = c.note;
        targetNote = c.target;
        gateOpen = c.open;
        noteHeld = c.noteHeld;
        heldNote = c.heldNote;
        candidateNote = c.candidateNote;
        octaveDown = c.down;
        octaveMixA = c.mixA;
        octaveMix = c.mixB;
        fundamentalNote = c.note;
        fundamentalHz = c.f;
    }

    /** Gate, glide and octave switch for one sample. */
    [[gnu::always_inline]] void followers (Running& c, bool subOct) const noexcept
    {
        if (! c.gateResting)
        {
            const float next = c.gate + ((c.open ? 1.0f : 0.0f) - c.gate) * (c.open ? gateAttack : gateRelease);
            c.gateResting = same (next, c.gate);
            c.gate = next;
        }

        if (! c.noteResting)
        {
            const float next = c.note + (c.target - c.note) * glideCoef;
            c.noteResting = same (next, c.note);
            if (! equal (next, c.note))
                c.f = noteToHz (next);
            c.note = next;
        }

        octaveSwitch (c, subOct);
        c.allResting = c.gateResting && c.noteResting && c.mixResting;
    }

    /** The octave-down switch with its hysteresis on f / 2, and its two-stage cross-fade. */
    [[gnu::always_inline]] void octaveSwitch (Running& c, bool subOct) const noexcept
    {
        const float halfF = c.f * 0.5f;
        const bool wasDown = c.down;
        if (! subOct)
            c.down = false;
        else if (! c.down && halfF >= tuning::octaveEngageHz)
            c.down = true;
        else if (c.down && halfF < tuning::octaveLeaveHz)
            c.down = false;

        c.mixResting = c.mixResting && c.down == wasDown;
        if (! c.mixResting)
        {
            const float nextA = c.mixA + ((c.down ? 1.0f : 0.0f) - c.mixA) * fastCoef;
            const float nextB = c.mixB + (nextA - c.mixB) * fastCoef;
            c.mixResting = same (nextA, c.mixA) && same (nextB, c.mixB);
            c.mixA = nextA;
            c.mixB = nextB;
        }
    }

    /** The hop step on the running values (Control.cpp). */
    bool hopStep (Running& c, float body, const Params& P, const HopContext& context, int at) noexcept;

    float gateAttack = 0.0f, gateRelease = 0.0f, glideCoef = 0.0f, fastCoef = 0.0f;
    float fundamentalNote = -1.0f, fundamentalHz = 0.0f; // fundamentalHz = noteToHz (fundamentalNote)

    friend struct EngineProbe; // lets the tests see and set the note logic's state
};

inline double Control::nonFiniteMarks() const noexcept
{
    double sum = 0.0;
    for (const float v : { targetNote, currentNote, gate, octaveMix, octaveMixA })
        sum += static_cast<double> (v) - static_cast<double> (v);
    return sum;
}

} // namespace kelv
