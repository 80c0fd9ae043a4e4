#pragma once

#include "Tuning.h"

#include <atomic>
#include <cfloat>
#include <cstdint>

namespace kelv
{

/** What the engine shows the editor: what it hears (the tracked pitch, the key and how sure it
    is, the twelve pitch-class weights) and what it builds (the note of the new layers, the
    layers' gate and the bridge's mix, and the level of each layer).

    One list of values in two forms: DisplayFeed, the engine's atomics, which the audio thread
    alone writes (the hop step at each pitch analysis, the engine at the end of each block) and
    the editor reads at any time, each value on its own (there is no consistency across values);
    and DisplayValues, plain values for a copy. forEachDisplayValue visits every value of either
    form by name.
*/
template <template <typename> class Cell>
struct DisplayFeedOf
{
    Cell<float> trackedHz {};              ///< pitch the tracker reported at the last voiced hop, Hz
    Cell<float> targetHz {};               ///< the layers' target note at the last voiced hop, Hz
    Cell<float> pitchClarity {};           ///< the tracker's clarity at the last hop, 0..1
    Cell<float> bodyLevel {};              ///< envelope of the low band after the last block
    Cell<float> gateLevel {};              ///< the layers' gate after the last block, 0..1
    /** The bridge's mix after the last block, 0..1: how far it stands in for the harmonic layer
        over a note change, on the bass's own phase, while the gate waits for the new note. */
    Cell<float> bridgeLevel {};
    Cell<float> duckDepth {};              ///< how deep the kick ducks the layers, 0..1 (0 with no sidechain heard)
    Cell<float> keyConfidence {};          ///< 1 for a key set by hand, else how sure the key tracker is, 0..1
    Cell<float> builtHz {};                ///< the lowest new layer: the layer fundamental, halved while the sub sounds an octave down
    Cell<std::int32_t> pitchValid {};      ///< 1 if the last hop was voiced, else 0
    Cell<std::int32_t> keyIndex { -1 };    ///< pitch class of the key in use, 0 = C; -1 while AUTO has learnt none
    Cell<std::int32_t> scaleIndex {};      ///< scale in use: 0 major, 1 minor, 2 chromatic
    Cell<std::int32_t> sidechainActive {}; ///< 1 while a sidechain is given and heard, else 0
    Cell<float> chroma[12] {};             ///< the key tracker's pitch-class weights (0 = C), the largest as 1
    Cell<float> subLevel {};               ///< level of the sub layer: the block's sub x 0.8
    /** Level of harmonic k of the layer fundamental, k = 2..24: its weight x the block's harm x 1.2.
        Entries 0 and 1 are not harmonics of the layer and stay 0. */
    Cell<float> harmonicLevels[tuning::numHarmonicSlots] {};
};

template <typename T>
using PlainValue = T;

using DisplayFeed = DisplayFeedOf<std::atomic>;
using DisplayValues = DisplayFeedOf<PlainValue>;

/** A display value's name and where it may lie. index is -1 for a single value, else the
    value's place in its array. */
struct DisplayValue
{
    const char* name;
    int index;
    float lowest, highest;
};

/** Calls visit (value, member...) for every value of the display feed, where member is that
    value in each of the feeds given (DisplayFeed or DisplayValues, in any mix), always in the
    same order. The layer levels come last, in order of frequency as multiples of the layer
    fundamental: slot 0 (harmonicLevels[0]), slot 1 (the sub, subLevel), then harmonics 2..24. */
template <typename Visit, typename... Feeds>
void forEachDisplayValue (Visit&& visit, Feeds&... feeds)
{
    constexpr float any = FLT_MAX;
    visit (DisplayValue { "trackedHz", -1, 0.0f, any }, feeds.trackedHz...);
    visit (DisplayValue { "targetHz", -1, 0.0f, any }, feeds.targetHz...);
    visit (DisplayValue { "pitchClarity", -1, 0.0f, 1.0f }, feeds.pitchClarity...);
    visit (DisplayValue { "bodyLevel", -1, 0.0f, any }, feeds.bodyLevel...);
    visit (DisplayValue { "gateLevel", -1, 0.0f, 1.0f }, feeds.gateLevel...);
    visit (DisplayValue { "bridgeLevel", -1, 0.0f, 1.0f }, feeds.bridgeLevel...);
    visit (DisplayValue { "duckDepth", -1, 0.0f, 1.0f }, feeds.duckDepth...);
    visit (DisplayValue { "keyConfidence", -1, 0.0f, 1.0f }, feeds.keyConfidence...);
    visit (DisplayValue { "builtHz", -1, 0.0f, any }, feeds.builtHz...);
    visit (DisplayValue { "pitchValid", -1, 0.0f, 1.0f }, feeds.pitchValid...);
    visit (DisplayValue { "keyIndex", -1, -1.0f, 11.0f }, feeds.keyIndex...);
    visit (DisplayValue { "scaleIndex", -1, 0.0f, 2.0f }, feeds.scaleIndex...);
    visit (DisplayValue { "sidechainActive", -1, 0.0f, 1.0f }, feeds.sidechainActive...);
    for (int i = 0; i < 12; ++i)
        visit (DisplayValue { "chroma", i, 0.0f, 1.0f }, feeds.chroma[i]...);

    visit (DisplayValue { "harmonicLevels", 0, 0.0f, any }, feeds.harmonicLevels[0]...);
    visit (DisplayValue { "subLevel", -1, 0.0f, any }, feeds.subLevel...);
    for (int k = 2; k <= tuning::highestHarmonic; ++k)
        visit (DisplayValue { "harmonicLevels", k, 0.0f, any }, feeds.harmonicLevels[k]...);
}

/** A display value as it stands, from either form. */
template <typename T>
T valueOf (const std::atomic<T>& value) noexcept
{
    return value.load();
}

template <typename T>
T valueOf (const T& value) noexcept
{
    return value;
}

/** A plain copy of the feed as it stands (each value read on its own). */
inline DisplayValues snapshotOf (const DisplayFeed& feed) noexcept
{
    DisplayValues copy;
    forEachDisplayValue ([] (const DisplayValue&, auto& to, const auto& from) { to = from.load(); }, copy, feed);
    return copy;
}

} // namespace kelv
