// The engine's tuning: every level, time constant, threshold and limit of the signal path, in one
// place. The engine reads them from here, and so does the plain reference engine of the tests,
// which does its own arithmetic on the same numbers. The behaviour tests check what they sound like.
#pragma once

#include <cstdint>

// Whether the vector kernels are also built for AVX2 (x86 with GCC or clang), to be chosen at
// prepare when the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define KELV_WIDE_LANES 1
#else
 #define KELV_WIDE_LANES 0
#endif

namespace kelv::tuning
{

//==============================================================================
// Input and output

/** Input samples, main and sidechain, are clamped to this magnitude (non-finite ones become 0). */
constexpr float sampleLimit = 10000.0f;

/** The soft clip passes magnitudes up to the knee unchanged, then bends them toward 1 with a
    tanh of this width (1 - 0.9 in float is 0.100000024, so the curve tops out at exactly 1). */
constexpr float clipKnee = 0.9f;
constexpr float clipWidth = 1.0f - clipKnee;

//==============================================================================
// Filters (every section of the engine has this Q: two identical sections in cascade make a
// fourth-order Linkwitz-Riley response)

constexpr double sectionQ = 0.70710678;

/** The saturation's high-pass sits this far above the crossover. */
constexpr double shapeHighPassRatio = 1.6;
/** The saturation's low-pass, softening the top of the overtones. */
constexpr double shapeLowPassHz = 3500.0;
/** The phone check's high-pass. */
constexpr double phoneHighPassHz = 320.0;
/** How much of the output the phone check's sections run over when it is switched on, to stand
    where they would had they run all along: they forget what came before at about 12 dB per
    millisecond. */
constexpr double phoneCatchUpSeconds = 0.05;

/** At the end of each block, a filter state (a double) smaller than this is set to exactly zero.
    With denormals flushed, a decaying section's state never reaches zero by itself: near the
    smallest double its own arithmetic keeps it cycling. A state this small changes no float
    the filter gives (any input sample outweighs it by more than a double can hold; at most a
    zero could come out as -0 instead of +0), so this only lets a silent section fall silent. */
constexpr double tinyFilterState = 1.0e-200;

/** The crossover and the saturation high-pass are redesigned only when xover moves this far. */
constexpr float redesignStepHz = 0.01f;

//==============================================================================
// Envelope followers, attack and release in milliseconds

struct FollowerTimes
{
    double attackMs, releaseMs;
};

/** The low band's envelope, which the tonal layers follow. */
constexpr FollowerTimes bodyEnvelope { 1.5, 90.0 };
/** The sidechain's fast and slow envelopes, whose ratio tells a kick. */
constexpr FollowerTimes kickFastEnvelope { 0.3, 40.0 };
constexpr FollowerTimes kickSlowEnvelope { 20.0, 250.0 };

//==============================================================================
// Parameter smoothing

/** Two one-pole stages per parameter; the phone check's switch fades faster. */
constexpr double smoothSeconds = 0.01;
constexpr double fastSmoothSeconds = 0.005;

/** The focus glides geometrically, once per block. */
constexpr float focusSeconds = 0.03f;

/** Where each smoothed parameter heads: sub x subLevel, harm x harmonicLevel, and so on. */
constexpr float subLevel = 0.8f;
constexpr float harmonicLevel = 1.2f;
constexpr float driveMixScale = 0.45f; // x sqrt (drive): the saturation layer's level
constexpr float driveGainBase = 1.0f;  // + driveGainRange x drive: how hard the low band is driven
constexpr float driveGainRange = 24.0f;
constexpr float colorBiasScale = 0.9f; // x color: the saturation's bias

//==============================================================================
// Hop control: the note of the new layers and their gate

/** A hop is voiced when the tracker found a pitch and the low band's envelope is above this. */
constexpr float voicedBodyLevel = 0.002f;
/** Bends and vibrato closer than this to the held note keep it (semitones). */
constexpr float holdRange = 0.8f;
/** In AUTO, a note this close to a semitone is taken as played (semitones). */
constexpr float inTuneRange = 0.3f;
/** In AUTO, pitch classes played with at least this share of the most played one join the key. */
constexpr float playedShare = 0.35f;
/** Every pitch class (bit i = pitch class i). */
constexpr int allPitchClasses = 0xFFF;
/** The histogram is shown divided by its largest entry, taken as at least this. */
constexpr float chromaFloor = 1.0e-9f;

/** The gate opens in 4 ms and closes in 35 ms; the note glides in 6 ms. */
constexpr double gateAttackSeconds = 0.004;
constexpr double gateReleaseSeconds = 0.035;
constexpr double glideSeconds = 0.006;

/** Below this gate (-60 dB) the layers count as silent: they come back from phase zero. */
constexpr float silentGate = 1.0e-3f;

/** The note of the layers after a reset: A1, 55 Hz. */
constexpr float restingNote = 33.0f;

//==============================================================================
// Harmonic synthesis

/** Harmonics 2 to this of the layer fundamental. */
constexpr int highestHarmonic = 24;
constexpr int numHarmonicSlots = highestHarmonic + 1; // indexed by harmonic number; 0 and 1 unused

/** The harmonic weights are recomputed every this many samples. */
constexpr int weightsPeriod = 32;

/** The bell of the harmonic weights over log-frequency: its standard deviation in octaves. */
constexpr float focusSpreadOctaves = 0.8f;
/** Weights summing to less than this are left all zero. */
constexpr float smallestWeightSum = 1.0e-9f;

/** No harmonic above min (maxHzRatio x sample rate, maxHz). */
constexpr float maxHzRatio = 0.42f;
constexpr float maxHz = 3800.0f;

/** The octave below drops in while it stays at or above this (Hz) and leaves below octaveLeaveHz. */
constexpr float octaveEngageHz = 24.0f;
constexpr float octaveLeaveHz = 23.0f;
/** Below this cross-fade the sub is the fundamental's sine alone. */
constexpr float octaveFadeFloor = 1.0e-4f;

//==============================================================================
// The bridge over note changes (Bridge.h): while the tracker catches up with a new note, the
// harmonic layer hands over to the same harmonics played on the low band's own phase

/** The harmonic layer gives way to the bridge in 4 ms when a note change starts, and takes over
    again in 35 ms once the new note is confirmed (the gate's own rise and fall). The way back is
    the slow one: the two sound the same note then, and a slow cross-fade keeps the change of
    their waveforms smooth. */
constexpr double bridgeOverSeconds = 0.004;
constexpr double bridgeBackSeconds = 0.035;
/** The bridge's follower aims this far beyond 0 and 1 and stops at them, so that it comes to rest
    at exactly 0 (the harmonic layer alone, as without a bridge) and at exactly 1. */
constexpr float bridgeReach = 0.05f;
/** Analyses in a row that hear sound but no pitch, through which the bridge may stand in: a
    note change takes one or two. Beyond them the bass is no note (a drum, a chord, noise), and
    the bridge leaves it alone, as the harmonic layer does. */
constexpr int bridgeUnvoicedHops = 2;

/** The low band is kept for the bridge's phase at about this rate (Hz): one host sample in
    round (rate / this). The crossover leaves nothing up there to fold over. */
constexpr double bridgeKeptRate = 6000.0;
/** The break frequencies (Hz) of the two chains of first-order all-pass sections that give the
    low band's in-phase and quadrature parts: the second lags the first by 90 degrees, within
    0.3 degree from 25 to 600 Hz at 6 kHz (within 5 degrees at any kept rate). */
constexpr double bridgeInPhaseBreaksHz[4] { 27.263, 113.734, 408.702, 2123.381 };
constexpr double bridgeQuadratureBreaksHz[4] { 8.0, 58.425, 211.761, 898.029 };
/** When the bridge starts, the chains first run over this much of the kept low band, five time
    constants of their slowest section, so that they start as if they had run all along. */
constexpr double bridgeWarmUpSeconds = 0.1;
/** The pitch of the bridge (for its harmonic weights) is taken from its phase over this time. */
constexpr double bridgePitchSeconds = 0.01;
/** The bridge's weights are computed again, every weightsPeriod samples, once its pitch has
    moved by this fraction. */
constexpr float bridgePitchMoved = 0.02f;
/** While the bridge may stand in, it asks this often (seconds) whether the low band is one voice
    (VoiceCheck.h): only then does it sound, and it steps aside within this time of a kick's sweep,
    a stab under a pad, a chord or noise. */
constexpr double bridgeCheckSeconds = 0.005;
/** Where the low band stops being one voice while the bridge stands in, it steps aside this fast
    (seconds; it comes back in bridgeOverSeconds): a kick's tail that glides, a chord. */
constexpr double bridgeAsideSeconds = 0.01;

/** The pitched layers follow the low band's envelope only up to this many times the note's own
    level (Bridge.h): a kick or a stab lifts the low band far above a held note, a new note
    played harder lifts the note's level with it. */
constexpr float heldReach = 3.5f;
/** The note's own level decays with this time constant between two moments of one voice, and
    the ceiling follows it in heldSeconds. */
constexpr double heldDecaySeconds = 1.0;
constexpr double heldSeconds = 0.003;
/** The voice check finds the layers' note where its measure reaches heldVoiceHeight at a period
    within heldPitchRange of the note's (a plucked or bowed note decays and breathes too much for
    the bridge's 0.985); control hears it at a hop of at least heardClarity on the held note. */
constexpr double heldVoiceHeight = 0.9;
constexpr double heldPitchRange = 0.03;
constexpr float heardClarity = 0.9f;
/** The voice check is asked only where the envelope has risen this far over the note's level:
    below it, what it could find would not move the ceiling much. */
constexpr float heldAskAbove = 2.0f;

/** On a held note that keeps blurring, the harmonic layer sounds only as clearly as the low band
    repeats (Bridge.h). Every clarityCheckSeconds (twice that while the low band is clear on a
    pitch that has not blurred) the voice check measures how well the low band repeats at its
    best period near the layers' note or, where it repeats at clarityLow or under there,
    anywhere: from clarityHigh on the layer sounds in full, at clarityLow or under not at all,
    in between in proportion. The gain falls in clarityFallSeconds and comes back in
    clarityRiseSeconds: kicks that blur a held note come back every beat, and the clear moments
    between them are no reason to sound it up again. */
constexpr double clarityCheckSeconds = 0.005;
constexpr double clarityLow = 0.85;
constexpr double clarityHigh = 0.97;
constexpr double clarityFallSeconds = 0.003;
constexpr double clarityRiseSeconds = 0.3;
/** The low band is clear on a new pitch where its period has moved this far (a fraction) from
    the one it was last clear at, twice in a row (a kick's tail can pull one answer aside). */
constexpr float clarityPitchRange = 0.03f;
/** A blur of one pitch: a fall under clarityLow after a clear moment, at a level no lower than
    1 / clarityGapReach of the level where it was clear (further down it is a gap before the
    next note). Once clear again, the blur counts where the note went on underneath, its
    waveform in phase (the measure at clarityContinues or more) with the low band a whole number
    of periods before the blur, looked for up to clarityLookBackSeconds back: a kick or a pad
    over a held note (within clarityPhaseDrift of a period: its pitch may bend a little under
    the kick). A note struck again starts afresh, and does not count. From clarityBlurs such
    blurs on, until the low band is clear on a new pitch or all but silent, the gain acts. */
constexpr float clarityGapReach = 2.0f;
constexpr double clarityContinues = 0.9;
constexpr double clarityPhaseDrift = 0.08;
constexpr double clarityLookBackSeconds = 0.15;
constexpr std::int32_t clarityBlurs = 1;

//==============================================================================
// Kick duck

/** A kick is present while the fast envelope is above kickFloor and above kickRatio x the slow one. */
constexpr float kickFloor = 0.03f;
constexpr float kickRatio = 2.2f;
/** An onset that finds the duck envelope at or above this sets it to 1 without a new rise. */
constexpr float kickFull = 0.999f;

/** The rise to full depth takes 2 ms (at least kickRiseMinSamples), the fall a 90 ms time
    constant, and the duck envelope is smoothed over 0.5 ms. */
constexpr double kickRiseSeconds = 0.002;
constexpr std::int32_t kickRiseMinSamples = 8;
constexpr double kickReleaseSeconds = 0.09;
constexpr double kickSmoothSeconds = 0.0005;

/** The sidechain's peak hold decays with this time constant; the sidechain counts as heard while
    the peak is above sidechainHeardLevel. */
constexpr double sidechainPeakSeconds = 1.0;
constexpr float sidechainHeardLevel = 0.001f;

} // namespace kelv::tuning
