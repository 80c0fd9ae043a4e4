#pragma once

#include "Tuning.h"

namespace kelv
{

/** The engine runs each block in chunks of up to this many samples (two periods of the
    harmonic weights), each stage over a whole chunk in a tight loop before the next stage. */
constexpr int chunkLength = 2 * tuning::weightsPeriod;

/** The signals that pass from stage to stage within one chunk, sample j of each. */
struct ChunkSignals
{
    // Front end: the repaired input, its mono sum and the sidechain's.
    float dryL[chunkLength], dryR[chunkLength], mono[chunkLength], side[chunkLength];
    // The low band, its envelope, and the input low-passed for the pitch tracker.
    float low[chunkLength], body[chunkLength], aliasFree[chunkLength];
    // Kick detector: the smoothed duck envelope, and the gain it leaves at the duck depth.
    float kickLevel[chunkLength], duck[chunkLength];
    // Control: the layers' gate, fundamental (Hz) and octave cross-fade; the oscillator's phase.
    float gate[chunkLength], fundamental[chunkLength], crossFade[chunkLength];
    double phases[chunkLength];
    // The envelope the pitched layers follow: the low band's, held to where it was one voice.
    float held[chunkLength];
    // The harmonic layer's gain: how clearly the low band repeats.
    float clarity[chunkLength];
    // Tonal layers: the sub contribution, the level of the layers, the harmonic sum.
    float subPart[chunkLength], level[chunkLength], harmonics[chunkLength];
    // The bridge: its mix, the level of the harmonic layer giving way to it, its own level and
    // harmonic sum.
    float bridgeMix[chunkLength], harmonicLevel[chunkLength], bridgeLevel[chunkLength], bridgeHarmonics[chunkLength];
    // Saturation: the overtones of the driven low band.
    float overtones[chunkLength];
    // Output stage and phone check.
    float wetL[chunkLength], wetR[chunkLength], highL[chunkLength], highR[chunkLength];
};

/** The host's buffers of one block: the main input (right null for mono) and the sidechain (left
    null for none, right null for mono). */
struct BlockInputs
{
    const float *left, *right, *sideLeft, *sideRight;
};

/** The host's output buffers of one block. */
struct BlockOutputs
{
    float *left, *right;
};

} // namespace kelv
