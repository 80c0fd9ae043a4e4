#pragma once

#include "Biquad.h"
#include "Chunk.h"
#include "Tuning.h"
#include "VoiceCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelv
{

/** The bridge over note changes: the harmonic layer, played on the bass's own phase while the
    tracker catches up with a new note.

    The harmonic layer waits about 110 ms for every new note: the first analysis that hears it,
    and a second one that confirms it. Meanwhile, on its own, the layer either fades out (a hop
    that heard no clear pitch) or goes on sounding the note the bass has left (a new note waiting
    for its confirmation). The bridge stands in for it: the same harmonics 2 to 24, weighted as
    the harmonic layer weights them, but at the phase of the low band itself (sin (k a) where the
    low band is r cos a), so that they sound the note the bass plays from its first cycle on,
    whatever it is (unsnapped by LOCK, for the moment it lasts). Its level is the harmonic
    layer's, HARM x the low band's envelope, and never more than the low band carries at that
    moment, so that it ends with the bass. It follows HARM, not DRIVE: it stands in for the
    harmonic layer, so with HARM at 0 there is none, and with DRIVE at 0 it still sounds.

    When: control's hop step opens it while the layers are shut, or while a new note, heard at
    that very hop, waits for its confirmation; as long as sound comes in and a pitch is in sight.
    It closes once the layers sound a confirmed note. While open, it sounds only where the low
    band is one harmonic voice: every 5 ms (and at once when it opens) it asks the voice check
    whether the low band's last period repeats the one before at the pitch its phase turns at.
    A kick's sweep, a stab under a pad, a chord, noise, or the seam where the previous note gives
    way to the next do not, and there the bridge stays out or steps aside: it adds only what has
    a pitch, and never the note the bass has left. Its mix (0 to 1) follows, over in 4 ms and
    back in 35 ms. Where the bridge stands in, the harmonic layer gives way to it; the sub keeps
    its own gate, so that a legato change keeps its sub on the held note as before. Where it
    rests (mix exactly 0), the engine sounds as without it, to the bit, and the bridge costs
    nothing but keeping the low band's history.

    The phase: the low band, kept at about 6 kHz, through a low-pass at the crossover that makes
    its fundamental stand out, then two chains of first-order all-pass sections whose outputs stay
    90 degrees apart. Between two kept samples the pair is interpolated, one kept sample late; its
    direction is the phase, its size the low band's height. The bridge's harmonics are weighted
    for the pitch its phase turns at. The chains run only while the bridge is open or its mix
    above 0; when they start, they first run over the kept low band's last 100 ms, so that they
    start as if they had run all along.
*/
class Bridge final
{
public:
    /** The low band's in-phase and quadrature parts, at the kept rate: a low-pass at the
        crossover, then two chains of four first-order all-pass sections, y = c (x - y1) + x1, in
        double. */
    struct Quadrature
    {
        /** The two chains side by side, section by section: lane 0 in-phase, lane 1 quadrature
            (each lane rounds as a lone double would). */
        using Lanes = double __attribute__ ((vector_size (16)));

        Biquad smooth;
        Lanes coef[4] {}, x1[4] {}, y1[4] {};

        /** The all-pass coefficients for the kept rate (each section shifts its break frequency
            by 90 degrees); the state stays. */
        void prepare (double keptRate) noexcept;

        /** The low-pass for a crossover at crossoverHz; the state stays. */
        void setCrossover (double keptRate, double crossoverHz) noexcept;

        void reset() noexcept;

        /** One kept sample of the low band through the low-pass and both chains. */
        void step (float x, double& inPhase, double& quadrature) noexcept
        {
            const auto smoothed = static_cast<double> (smooth.process (x));
            Lanes a { smoothed, smoothed };
            for (int s = 0; s < 4; ++s)
            {
                const Lanes y = coef[s] * (a - y1[s]) + x1[s];
                x1[s] = a;
                y1[s] = y;
                a = y;
            }
            inPhase = a[0];
            quadrature = a[1];
        }
    };

    /** The phase of the low band at the kept rate, and how fast it turns. */
    struct Phase
    {
        Quadrature quadrature;
        double inPhase0 = 0.0, quadrature0 = 0.0; // the pair at the kept sample before the last...
        double inPhase1 = 0.0, quadrature1 = 0.0; // ... and at the last
        double cross = 0.0, dot = 0.0;            // the products of successive pairs, smoothed

        void reset() noexcept
        {
            quadrature.reset();
            inPhase0 = quadrature0 = inPhase1 = quadrature1 = cross = dot = 0.0;
        }

        /** One kept sample of the low band; smoothing: the one-pole coefficient of the products. */
        void step (float x, double smoothing) noexcept
        {
            double inPhase, quadratureOut;
            quadrature.step (x, inPhase, quadratureOut);
            cross += ((inPhase1 * quadratureOut - quadrature1 * inPhase) - cross) * smoothing;
            dot += ((inPhase1 * inPhase + quadrature1 * quadratureOut) - dot) * smoothing;
            inPhase0 = inPhase1;
            quadrature0 = quadrature1;
            inPhase1 = inPhase;
            quadrature1 = quadratureOut;
        }

        /** How far the phase turns per kept sample, in radians: from the sine of the angle
            between successive pairs (their products, smoothed), s + s^3 / 6, which holds to a
            fraction of a percent up to about 0.5 radian (400 Hz at the kept rate). */
        double turn() const noexcept
        {
            const double size = std::sqrt (cross * cross + dot * dot);
            if (! (size > 0.0))
                return 0.0;
            const double s = cross / size;
            return s + s * s * s / 6.0;
        }
    };

    /** The bridge's mix as it heads for its aim: the one-pole m += (aim - m) c, stopping at 0
        and 1, worked out from where the mix stood when it turned to this aim (from) and how far
        the pole has decayed since ((1 - c)^n, a running product in double), so that no sample
        waits on the sum of the one before. The same curve as the one-pole stepped sample by
        sample, to within 2^-19 (the float roundings that the step-by-step sum gathers as it
        goes); it comes to rest at exactly 0 or 1 within a sample of where that does. */
    struct MixCurve
    {
        /** The way it heads: over to the bridge, aside, or back to the layers. */
        enum Way
        {
            over,
            aside,
            back,
            none
        };

        Way way = none;
        float from = 0.0f, aim = 0.0f;
        double ratio = 1.0, decay = 1.0;

        /** Heads for aim with the coefficient coef (the way's), from the mix m where it stands,
            unless it already heads that way. */
        void head (Way newWay, float m, float newAim, float coef) noexcept
        {
            if (newWay == way)
                return;
            way = newWay;
            from = m;
            aim = newAim;
            ratio = 1.0 - static_cast<double> (coef);
            decay = 1.0;
        }

        /** The mix one sample on. */
        float step() noexcept
        {
            decay *= ratio;
            return std::clamp (aim + (from - aim) * static_cast<float> (decay), 0.0f, 1.0f);
        }
    };

    /** Host samples per kept sample at a rate. */
    static int keptEvery (double sampleRate) noexcept
    {
        return std::max (1, static_cast<int> (std::lround (sampleRate / tuning::bridgeKeptRate)));
    }

    /** The kept rate, the phase's chains and the history, for the rate; then reset(). Allocates
        (the history). */
    void prepare (double sampleRate);

    /** The phase's low-pass at a new crossover; the state stays. */
    void setCrossover (double sampleRate, double crossoverHz) noexcept;

    /** An empty history whose grid waits for sound, the phase at rest, no weights. */
    void reset() noexcept;

    /** count samples of the low band into the history, one in keptEvery. Every chunk goes
        through here, the bridge standing in or not. Like the tracker's hops, the kept grid does
        not move through digital silence: once the whole warm-up stretch of the history is zero,
        it waits for the first sample of sound, so that music sounds the same however long the
        silence before it ran. */
    void remember (const float* low, int count) noexcept
    {
        chunkGrid = grid;
        noteAt = -1;
        numKept = 0;
        for (int j = 0; j < count;)
        {
            if (grid.waiting)
            {
                while (j < count && std::fpclassify (low[j]) == FP_ZERO)
                    ++j;
                if (j == count)
                    break;
                grid.waiting = false;
            }

            // Counting from sample j on, the next sample kept.
            const int next = j + (keptEveryN - 1 - grid.since);
            if (next >= count)
            {
                grid.since += count - j;
                break;
            }
            keep (grid, low[next]);
            keptAt[numKept++] = next;
            history[static_cast<std::size_t> (grid.end)] = low[next];
            history[static_cast<std::size_t> (grid.end + historyMask + 1)] = low[next]; // and its mirror
            grid.end = (grid.end + 1) & historyMask;
            j = next + 1;
        }
    }

    /** What hold reads, count samples of each: the low band, its envelope (body), the layers'
        gate and their fundamental (Hz). */
    struct HoldInput
    {
        const float *low, *body, *gate, *fundamental;
        int count;
    };

    /** What render reads: count samples of the low band, its envelope (body), the layers' gate
        and the duck gain; what holding the layers' envelope reads (hold) and where it goes
        (held); the sample of the hop (hopAt, -1 for none) and what that hop decided
        (opensAtHop); the focus in use (focusHz). wide: the AVX2 kernels. */
    struct Input
    {
        const float *low, *body, *gate, *duck;
        HoldInput hold;
        float* held;    ///< where the layers' held envelope goes (hold)
        float* clarity; ///< where the harmonic layer's clarity gain goes (hold)
        int count, hopAt;
        bool opensAtHop;
        float focusHz;
        bool wide;
    };

    /** What render writes: the bridge's mix, the level of the harmonic layer giving way to it,
        the bridge's own level and its harmonic sum (to be scaled by the harmonic level). */
    struct Output
    {
        float *mix, *harmonicLevel, *level, *harmonics;
    };

    /** The bridge over the chunk that remember has just taken, and the envelope that the
        pitched layers follow (into held, always).

        That envelope is the low band's, but never more than heldReach (+11 dB) over the note's
        own level: the level the envelope had where the low band was last heard on one voice,
        decaying by a second's time constant. A kick or a stab over a held note lifts the low
        band far above the note, and is no voice: the note's harmonics and sub stay near the
        note's level through it, while the saturation takes the attack as it comes. One voice
        is heard where the bridge sounds (a new note), where control opens the layers on their
        note or hears it clearly at a hop (noteHeardAt), and where the voice check, asked every
        5 ms on the kept grid, finds the layers' own note. The ceiling follows in 3 ms; while
        the layers are silent (their gate under silentGate), it sits on the envelope.

        Beside it, the harmonic layer's clarity gain (into clarity, always). Every 5 ms on the
        kept grid (10 while the low band is clear on a pitch that has not blurred) the voice
        check asks how clearly the low band repeats at its best period, near the layers' note or
        anywhere, and at which pitch. A clear new pitch (a new note, played or legato, twice in
        a row) puts the gain at 1; so does a low band all but silent, and
        the note struck again (as it lifts the note's level). While the low band holds one
        pitch, its blurs are judged (Tuning.h): where the note went on underneath one, in phase,
        the pitch is a held note with kicks or a pad over it, and from then on the gain follows
        how clearly it repeats, down in 3 ms and up in 0.3 s, so that it stays down from one
        kick to the next. The seam where a note gives way to the next, a note struck again and
        a gap between notes are no such blur. It runs whether the layers sound or not, so that
        layers opening on such a note open at its gain.

        Its mix follows whether it stands
        in (as before the chunk, and from sample hopAt, if 0 or more, as opensAtHop); where the
        mix is above 0, the level of the harmonic layer giving way to it (held x gate x
        (1 - mix) x duck), and the bridge's own level (the low band's height, at most body, x mix
        x duck) and harmonic sum. Returns false, and writes nothing, where the mix stays at 0
        through the whole chunk. */
    bool render (const Input& in, const Output& out) noexcept;

    /** The mix after the last chunk: 0, the harmonic layer alone; 1, the bridge alone. */
    float standingIn() const noexcept { return mix; }

    /** Whether the low band, as kept up to sample j of the chunk that remember has just taken,
        is one voice at about hz (VoiceCheck.h). Control asks it before shut layers sound a note
        again; where it is, the low band's envelope there is the note's level (render). */
    bool oneVoiceAt (const float* low, int j, float hz) noexcept;

    /** Control heard the layers' own note clearly at sample j of the chunk that remember has
        just taken: the low band's envelope there is the note's level (render). */
    void noteHeardAt (int j) noexcept { noteAt = j; }

    /** Digital silence would change nothing here: the bridge rests shut at 0 and the history's
        grid waits for sound. */
    bool silent() const noexcept { return ! open && ! (mix > 0.0f) && grid.waiting; }

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

private:
    /** Where the history stands. */
    struct Grid
    {
        std::int32_t end = 0;   ///< where the next kept sample goes
        std::int32_t since = 0; ///< host samples counted since the last kept one
        std::int32_t zeros = 0; ///< kept samples in a row that were zero
        bool waiting = true;    ///< digital silence: the grid waits for the first sample of sound
    };

    std::vector<float> history;     ///< the low band at the kept rate, a ring, twice over (latest)
    Grid grid;                      ///< the history after the last chunk
    bool open = false;              ///< the bridge stands in (as control's hop step last decided)
    float mix = 0.0f;               ///< 0: the harmonic layer alone; 1: the bridge alone
    MixCurve mixCurve;              ///< ... heading for its aim
    Phase phase;                    ///< the low band's phase, while the bridge stands in
    bool running = false;           ///< the phase runs (the bridge stood in at the last sample)
    float weights[tuning::numHarmonicSlots] {}; ///< the bridge's harmonic weights...
    float weightsHz = 0.0f, weightsFocus = 0.0f; ///< ... for this pitch and focus
    std::int32_t weightsCountdown = 0; ///< samples until they are looked at again
    VoiceCheck openingCheck;        ///< whether the low band is one voice at a note the layers open on
    VoiceCheck voiceCheck;          ///< whether the low band is one voice...
    bool oneVoice = false;          ///< ... as it last said
    std::int32_t checkCountdown = 0; ///< kept samples until it is asked again
    VoiceCheck heldCheck;           ///< whether the low band is one voice at the layers' note...
    std::int32_t heldCountdown = 0; ///< ... asked again after this many kept samples
    float heldBody = 0.0f;          ///< the note's own level: the envelope where the low band was last one voice, decaying
    float ceiling = 0.0f;           ///< heldReach x heldBody, followed in heldSeconds
    int noteAt = -1;                ///< the sample of the chunk where control found the layers' note (oneVoiceAt, noteHeardAt), or -1
    VoiceCheck clarityCheck;        ///< how clearly the low band repeats at the layers' note, and at all

    /** The harmonic layer's clarity gain, and what its questions have heard. */
    struct Clarity
    {
        float gain = 1.0f;           ///< the gain...
        float aim = 1.0f;            ///< ... heading here, as the last question said
        float pitchPeriod = 0.0f;    ///< the period (kept samples) at which the low band was last clearly one voice, 0 for none
        float newPeriod = 0.0f;      ///< a clear period off that pitch at the last question (0 for none)
        float clearLevel = 0.0f;     ///< the low band's level where it was last clear...
        std::int32_t sinceClear = 0; ///< ... and how many kept samples ago
        std::int32_t clearRun = 0;   ///< the questions in a row that found it clear (up to 2)
        std::int32_t blurs = 0;      ///< the blurs of that pitch under which the note went on (counted up to tuning::clarityBlurs)
        bool wasClear = false;       ///< whether the low band was clear at the last question that could tell
        bool blurring = false;       ///< a blur of the pitch has started and not yet ended
        std::int32_t countdown = 0;  ///< kept samples until it is asked again...
        std::int32_t interval = 1;   ///< ... and between the last question and the next

        /** The low band all but silent: the gain at 1, and every pitch forgotten. */
        void restart() noexcept
        {
            gain = aim = 1.0f;
            pitchPeriod = newPeriod = clearLevel = 0.0f;
            blurs = sinceClear = clearRun = 0;
            wasClear = blurring = false;
        }
    };
    Clarity clarity;
    bool clarityOn = true;          ///< the tests switch the clarity gain off to hear the layer without it

    static constexpr double twoPi = 6.283185307179586476925286766559;
    static constexpr int maxStretches = 4; // the weights in force, two refreshes within a chunk, one where the bridge starts

    /** A sample kept: it counts toward a run of zeros, after which the grid waits for sound. */
    void keep (Grid& g, float x) const noexcept
    {
        g.since = 0;
        g.zeros = std::fpclassify (x) == FP_ZERO ? g.zeros + 1 : 0;
        g.waiting = g.zeros >= warmUpSteps;
    }

    /** One host sample of the low band through a grid as remember went through it (render goes
        through the chunk again): whether it is a kept sample. */
    bool walk (Grid& g, float x) const noexcept
    {
        if (g.waiting && std::fpclassify (x) == FP_ZERO)
            return false;
        g.waiting = false;
        if (++g.since < keptEveryN)
            return false;
        keep (g, x);
        g.end = (g.end + 1) & historyMask;
        return true;
    }

    /** The phase from rest over the last warm-up stretch of the history before end. */
    void warmUp (std::int32_t end) noexcept;

    /** Asks the voice check about the history before end, at the pitch the phase turns at; fresh:
        with nothing asked before (an opening), so that there is no pitch yet to hold. */
    bool askVoiceCheck (std::int32_t end, bool fresh) noexcept;

    /** The layers' envelope held to the note's level and the harmonic layer's clarity gain
        (render) over a chunk where the bridge rests. */
    void hold (const HoldInput& in, float* held, float* clarities) noexcept;

    /** The layers' held envelope as it runs through a chunk, and the clarity gain that goes out. */
    struct Held
    {
        float body, ceiling;
        std::int32_t countdown;
        float clarity;
    };

    Held held() const noexcept { return { heldBody, ceiling, heldCountdown, clarityOn ? clarity.gain : 1.0f }; }

    void store (const Held& h) noexcept
    {
        heldBody = h.body;
        ceiling = h.ceiling;
        heldCountdown = h.countdown;
    }

    /** Whether nothing in the chunk of in can move the held envelope and the clarity gain
        between the kept samples but the bridge sounding: the layers sound (their gate at
        silentGate or above) and the low band does not fall all but silent, throughout. */
    static bool steadyChunk (const HoldInput& in) noexcept;


    /** One sample of the held envelope (hold), and of the clarity gain into clarities[j]: sample
        j of in, kept (the history's end at end) or not; voice: the bridge sounds, on one voice.
        mayFall: the low band may fall all but silent in the chunk (else it is known not to). */
    template <bool mayFall = true>
    [[gnu::always_inline]] float holdStep (Held& h, const HoldInput& in, int j, bool kept, std::int32_t end, bool voice,
                                           float* clarities) noexcept
    {
        const float body = in.body[j];
        const bool ask = kept && h.countdown-- <= 0;
        if (ask)
            h.countdown = checkEvery - 1;

        const bool silentLayers = in.gate[j] < tuning::silentGate;
        const bool atNote = ask && ! silentLayers && body > h.body * tuning::heldAskAbove && heldVoiceAt (end, in.fundamental[j]);
        if (silentLayers)
        {
            h.body = body;
            h.ceiling = body * tuning::heldReach;
        }
        else
        {
            // The note's level decays, and the ceiling follows it, at the kept rate.
            if (kept)
                h.body *= heldDecay;
            if (voice || j == noteAt || atNote)
                h.body = std::max (h.body, body);
            if (kept)
                h.ceiling += (h.body * tuning::heldReach - h.ceiling) * heldCoef;
        }

        // The clarity gain, whether the layers sound or not: it moves at the kept samples, and
        // between them it holds, unless the low band falls all but silent: there it starts over
        // at 1.
        if (kept && clarity.countdown > 0 && ! (body < tuning::voicedBodyLevel))
        {
            // No question here: the gain only heads on for its aim (clarityAt).
            --clarity.countdown;
            h.clarity = stepClarity (atNote);
        }
        else if (kept)
        {
            h.clarity = clarityAt (in, j, end, atNote);
        }
        else if (mayFall && body < tuning::voicedBodyLevel)
        {
            clarity.restart();
            h.clarity = 1.0f;
        }
        clarities[j] = h.clarity;
        return std::min (body, h.ceiling);
    }

    /** The held envelope and the clarity gain over samples from .. to of in, none of them kept
        or where control heard the layers' note; voice: the bridge sounds, on one voice; steady:
        as steadyChunk says of the chunk. */
    [[gnu::always_inline]] void holdBetween (Held& h, const HoldInput& in, int from, int to, bool voice, bool steady, float* heldOut,
                                                 float* clarities) noexcept
    {
        if (! steady)
        {
            for (int j = from; j < to; ++j)
                heldOut[j] = holdStep (h, in, j, false, 0, voice, clarities);
            return;
        }

        // The layers sounding and the low band far from silent: the note's level rises with the
        // envelope where the bridge sounds, the ceiling and the clarity gain stand.
        if (voice)
            for (int j = from; j < to; ++j)
                h.body = std::max (h.body, in.body[j]);
        for (int j = from; j < to; ++j)
        {
            heldOut[j] = std::min (in.body[j], h.ceiling);
            clarities[j] = h.clarity;
        }
    }

    /** One kept sample of the clarity gain towards its aim, as it goes out; atNote: the voice
        check found the layers' note there, where the note is struck again and the gain is back
        at 1 (the blurs of its pitch still count). */
    [[gnu::always_inline]] float stepClarity (bool atNote) noexcept
    {
        Clarity& c = clarity;
        if (atNote)
            c.gain = c.aim = 1.0f;
        else
            c.gain += (c.aim - c.gain) * (c.aim < c.gain ? clarityFall : clarityRise);
        return clarityOn ? c.gain : 1.0f;
    }

    /** The clarity gain at kept sample j of in (the history's end at end), as it goes out;
        atNote: the voice check found the layers' note there. */
    float clarityAt (const HoldInput& in, int j, std::int32_t end, bool atNote) noexcept;

    /** The clarity gain's question, about the low band kept up to end, with the layers at hz: how
        clearly it repeats at its best period near hz or anywhere. A clear new pitch starts the
        gain over at 1; the blurs of one pitch are counted, and from the second on the gain
        heads for the measure (0 at tuning::clarityLow, 1 at tuning::clarityHigh). */
    void askAboutClarity (std::int32_t end, float hz, std::int32_t elapsed) noexcept;

    /** Whether the low band's latest window (before end) goes on in phase with the low band a
        whole number of periods earlier, before the since kept samples in which it did not repeat. */
    bool continuesFrom (std::int32_t end, double period, int window, std::int32_t since) const noexcept;

    /** Whether the low band, kept up to end, is one voice at the layers' note hz: the measure
        at heldVoiceHeight or more, at a period within heldPitchRange of hz's that holds within
        VoiceCheck::steadyPeriod from the question before. */
    bool heldVoiceAt (std::int32_t end, float hz) noexcept;

    /** The history up to end, in order: the pointer one past its latest sample; the whole
        ring before it (the history's mirror half). */
    const float* latest (std::int32_t end) const noexcept { return history.data() + end + historyMask + 1; }

    /** The history's latest stretch that the voice checks look at, up to end: its first sample. */
    const float* recent (std::int32_t end) const noexcept { return latest (end) - recentCount; }

    /** Weights for the pitch the phase turns at, once it (or the focus) has moved: a new stretch
        of the chunk from sample j. */
    void refreshWeights (float focusHz, int j) noexcept;

    double sampleRate = 44100.0, keptRate = tuning::bridgeKeptRate;
    float maxHz = tuning::maxHz;
    std::int32_t keptEveryN = 1, historyMask = 0, warmUpSteps = 0;
    double phaseCoef = 0.0; // smoothing of the phase's turn, per kept sample
    std::int32_t checkEvery = 1; // kept samples between two questions to the voice check
    int recentCount = 0;         // the history's latest stretch that the voice checks look at
    bool wideLanes = false;      // the voice checks take the AVX2 kernels
    float overCoef = 0.0f, backCoef = 0.0f; // the mix's one-pole coefficients over and back
    float asideCoef = 0.0f;                 // ... and aside, where the low band stops being one voice
    float heldCoef = 0.0f;                  // the ceiling's one-pole coefficient, per kept sample
    float heldDecay = 1.0f;                 // the note's level's decay per kept sample
    float clarityFall = 0.0f, clarityRise = 0.0f; // the clarity gain's one-pole coefficients, per kept sample
    std::int32_t clarityEvery = 1;          // kept samples between two questions about it

    // Where the history stood before the chunk that remember took (render goes through the
    // chunk's grid again, sample by sample, where the bridge stands in), and the chunk's samples
    // that it kept.
    Grid chunkGrid;
    int keptAt[chunkLength] {};
    int numKept = 0;

    // The weights of each stretch of the chunk, and where each stretch starts.
    float stretchWeights[maxStretches][tuning::numHarmonicSlots] {};
    int stretchStart[maxStretches] {};
    int numStretches = 1;

    friend struct EngineProbe; // lets the tests see the mix
};

inline double Bridge::nonFiniteMarks() const noexcept
{
    const auto m = static_cast<double> (mix);
    const auto h = static_cast<double> (heldBody), c = static_cast<double> (ceiling), g = static_cast<double> (clarity.gain);
    return (m - m) + (phase.inPhase1 - phase.inPhase1) + (phase.quadrature1 - phase.quadrature1) + (h - h) + (c - c) + (g - g);
}

} // namespace kelv
