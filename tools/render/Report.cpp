/*
 * Turns the measurements of a finished render into the JSON text of its report. reportJson builds
 * a tree of JUCE dynamic objects, taking subtrees from small helpers for hops, levels, loudness
 * and display values, and serialises the tree in one go at the end. Text or figures that do not
 * exist, such as a key not yet learnt or the loudness of silence, are written as null. The
 * render's figures come from the RenderResult, so it must be complete before the call.
 */
#include "Report.h"

#include "BandMeter.h"

#include <cmath>
#include <type_traits>

namespace render
{

namespace
{
    // Scales, rounds to the nearest whole number and scales back: 1.23456 to 2 places goes through
    // 123.456 and 123 to 1.23. An infinite value stays infinite, which is why finiteOrNull tests
    // before calling this.
    double roundTo (double v, int places)
    {
        const double scale = std::pow (10.0, places);
        return std::round (v * scale) / scale;
    }

    // Makes an empty object and gives it back twice: as a var, which owns it by reference count,
    // and as a raw pointer for setting properties. The pointer is valid only while that var or a
    // copy of it lives, so callers keep both.
    juce::var object (juce::DynamicObject*& o)
    {
        o = new juce::DynamicObject();
        return juce::var (o);
    }

    juce::var hopToVar (const HopEntry& h, const RenderResult& r)
    {
        juce::DynamicObject* o = nullptr;
        auto v = object (o);
        // Five places are steps of 10 microseconds, finer than one sample at 48 kHz, which lasts
        // about 20.8.
        o->setProperty ("time", roundTo (h.time, 5));
        o->setProperty ("trackedHz", roundTo (h.trackedHz, 3));
        o->setProperty ("targetHz", roundTo (h.targetHz, 3));
        o->setProperty ("voiced", h.voiced);
        o->setProperty ("gate", roundTo (h.gate, 4));
        // The names are indexed without a check here; readFeed has already clamped the key to
        // -1..11 and the scale to 0..2. A key of -1 becomes null.
        o->setProperty ("key", h.key >= 0 ? juce::var (r.keyNames[h.key]) : juce::var());
        o->setProperty ("scale", r.scaleNames[h.scale]);
        o->setProperty ("confidence", roundTo (h.confidence, 4));
        o->setProperty ("duck", roundTo (h.duck, 4));
        return v;
    }

    juce::var levelsToVar (const BandLevels& l)
    {
        juce::DynamicObject* o = nullptr;
        auto v = object (o);
        o->setProperty ("phoneBandDb", roundTo (l.phoneBandDb, 2));
        o->setProperty ("lowBandDb", roundTo (l.lowBandDb, 2));
        return v;
    }

    // JSON has no way to write infinity or NaN, so a figure that is not finite becomes null.
    juce::var finiteOrNull (double v, int places) { return std::isfinite (v) ? juce::var (roundTo (v, places)) : juce::var(); }

    juce::var loudnessToVar (const Loudness& l)
    {
        juce::DynamicObject* o = nullptr;
        auto v = object (o);
        o->setProperty ("integratedLufs", finiteOrNull (l.integratedLufs, 2));
        o->setProperty ("rangeLu", roundTo (l.rangeLu, 2));
        o->setProperty ("truePeakDbtp", finiteOrNull (l.truePeakDbtp, 2));
        return v;
    }

    juce::var orNull (const juce::String& s) { return s.isNotEmpty() ? juce::var (s) : juce::var(); }

    /** Every value of the display feed by its name; the values of an array as a list. */
    juce::var displayToVar (const kelv::DisplayValues& feed)
    {
        juce::DynamicObject* o = nullptr;
        auto v = object (o);
        kelv::forEachDisplayValue (
            [&] (const kelv::DisplayValue& value, const auto& x)
            {
                juce::var number;
                // Decided at compile time for each value's type, so that integers appear in the
                // report without a fraction.
                if constexpr (std::is_integral_v<std::decay_t<decltype (x)>>)
                    number = static_cast<int> (x);
                else
                    number = roundTo (static_cast<double> (x), 6);
                // A negative index marks a single value; zero and up is a place in an array that
                // arrives one element per call.
                if (value.index < 0)
                {
                    o->setProperty (value.name, number);
                    return;
                }
                if (! o->hasProperty (value.name))
                    o->setProperty (value.name, juce::Array<juce::var>());
                // getArray points at the list stored in the property, not at a copy, so what is
                // added here ends up in the report.
                auto* list = o->getProperty (value.name).getArray();
                // Fills any gap with zeros, so that an element lands at its own index whatever the
                // order of arrival: if index 2 came first, the list would become 0, 0, value.
                // JUCE's set appends when the index equals the size.
                while (list->size() < value.index)
                    list->add (0.0);
                list->set (value.index, number);
            },
            feed);
        return v;
    }
} // namespace

juce::String reportJson (const Options& options, const RenderResult& r,
                         const juce::StringPairArray& parameterTexts, const juce::String& presetName)
{
    juce::DynamicObject* root = nullptr;
    auto rootVar = object (root);

    root->setProperty ("input", options.input.getFullPathName());
    root->setProperty ("inputFormat", r.inputFormat);
    root->setProperty ("sidechain", options.hasSidechain() ? juce::var (options.sidechain.getFullPathName()) : juce::var());
    root->setProperty ("output", options.output.getFullPathName());
    root->setProperty ("sampleRate", r.sampleRate);
    root->setProperty ("inputSamples", r.inputSamples);
    root->setProperty ("outputSamples", r.outputSamples);
    root->setProperty ("blockSize", options.blockSize);
    root->setProperty ("preset", orNull (presetName));

    juce::DynamicObject* params = nullptr;
    auto paramsVar = object (params);
    for (const auto& id : parameterTexts.getAllKeys())
        params->setProperty (id, parameterTexts[id]);
    root->setProperty ("parameters", paramsVar);

    // One entry per block in which the pitch tracker completed a hop, read from the display
    // feed after that block: with blocks no longer than hopSamples, one entry per hop.
    root->setProperty ("hopSamples", r.hopSamples);
    juce::Array<juce::var> hops;
    hops.ensureStorageAllocated (static_cast<int> (r.hops.size()));
    for (const auto& h : r.hops)
        hops.add (hopToVar (h, r));
    root->setProperty ("hops", hops);

    juce::DynamicObject* key = nullptr;
    auto keyVar = object (key);
    key->setProperty ("name", r.keyName());
    key->setProperty ("root", r.key >= 0 ? juce::var (r.keyNames[r.key]) : juce::var());
    key->setProperty ("scale", r.scaleNames[r.scale]);
    key->setProperty ("confidence", roundTo (r.keyConfidence, 4));
    key->setProperty ("source", r.keySetByHand ? "set by hand" : "learnt");
    root->setProperty ("key", keyVar);

    // What the LISTEN display would show after the last block.
    root->setProperty ("display", displayToVar (r.display));

    juce::DynamicObject* levels = nullptr;
    auto levelsVar = object (levels);
    levels->setProperty ("splitHz", BandMeter::splitHz);
    levels->setProperty ("input", levelsToVar (r.input));
    levels->setProperty ("output", levelsToVar (r.output));
    // Taken from the unrounded levels, so it can differ in the last digit from the printed ones:
    // -20.004 to -10.006 gives 10.00, though the levels read -20.00 and -10.01.
    levels->setProperty ("phoneBandGainDb", roundTo (r.output.phoneBandDb - r.input.phoneBandDb, 2));
    levels->setProperty ("lowBandGainDb", roundTo (r.output.lowBandDb - r.input.lowBandDb, 2));
    root->setProperty ("levels", levelsVar);

    // EBU R128 figures of the input and of the output as written (after any match).
    // Integrated loudness and true peak are null for silence. A mono input is measured as
    // it is heard, on both speakers.
    juce::DynamicObject* loudness = nullptr;
    auto loudnessVar = object (loudness);
    loudness->setProperty ("input", loudnessToVar (r.inputLoudness));
    loudness->setProperty ("output", loudnessToVar (r.outputLoudness));
    loudness->setProperty ("inputMonoOnBothSpeakers", r.inputChannels == 1);
    if (r.match.requested)
    {
        juce::DynamicObject* match = nullptr;
        auto matchVar = object (match);
        match->setProperty ("wantedGainDb", roundTo (r.match.wantedGainDb, 2));
        match->setProperty ("appliedGainDb", roundTo (r.match.appliedGainDb, 2));
        match->setProperty ("limitedByTruePeak", r.match.limitedByPeak);
        match->setProperty ("ceilingDbtp", LoudnessMatch::ceilingDbtp);
        loudness->setProperty ("match", matchVar);
    }
    else
    {
        // Written as null instead of being left out, so that a reader finds the same property in
        // every report.
        loudness->setProperty ("match", juce::var());
    }
    root->setProperty ("loudness", loudnessVar);

    // Six decimal places match the finest rounding used above, that of the display values, so the
    // writer cuts nothing off them.
    const auto format = juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::multiLine).withMaxDecimalPlaces (6);
    return juce::JSON::toString (rootVar, format) + "\n";
}

} // namespace render
