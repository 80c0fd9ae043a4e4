/*
 * Turns text settings into parameter changes on a KelvaruneProcessor and reads the parameters back
 * as text. applyPreset and applySetting judge their whole input before they change anything, so a
 * failed Result means no parameter was set here. Failures over an unknown name or an unfit value
 * say what would have been accepted. Single parameters go through one helper that takes a
 * normalised value, so text in real units is converted first.
 */
#include "Settings.h"

#include "ValueText.h"
#include "dsp/Presets.h"


namespace render
{

namespace
{
    juce::String squashed (const juce::String& text)
    {
        return text.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
    }

    juce::String knownIds()
    {
        juce::StringArray names;
        for (auto* id : ids::all)
            names.add (*id);
        return names.joinIntoString (", ");
    }

    // Gives 20.0 as "20" and 0.5 as "0.5". Zeros are trimmed before the point, so for 100 the text
    // goes from "100.000" to "100." to "100"; the point keeps the zeros of the whole number out of
    // reach.
    juce::String plain (double v)
    {
        return juce::String (v, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    // Expects a value from 0 to 1, not one in the parameter's own units. The gesture calls must
    // stay paired around the change, so that a listener sees one complete edit.
    void setNormalised (juce::RangedAudioParameter& param, float normalised)
    {
        param.beginChangeGesture();
        param.setValueNotifyingHost (normalised);
        param.endChangeGesture();
    }
} // namespace

juce::Result applyPreset (KelvaruneProcessor& processor, const juce::String& nameOrIndex)
{
    const auto& list = kelv::presets();
    const auto text = nameOrIndex.trim();

    int index = -1;
    // Nine digits at most keep the number within an int. Anything with a letter in it, such as
    // "808glue", or a longer run of digits is compared as a name instead.
    if (text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 9)
        index = text.getIntValue();
    else
        for (size_t i = 0; i < list.size(); ++i)
            if (squashed (list[i].name) == squashed (text))
                index = static_cast<int> (i);

    // Catches both a name that matched nothing, which leaves -1, and an index past the end of the
    // list.
    if (index < 0 || index >= static_cast<int> (list.size()))
    {
        juce::StringArray names;
        for (const auto& p : list)
            names.add (juce::String ("\"") + p.name + "\"");
        return juce::Result::fail ("unknown preset \"" + text + "\"; the presets are " + names.joinIntoString (", ")
                                   + " (or their index, 0 to " + juce::String (list.size() - 1) + ")");
    }

    processor.applyPreset (index);
    return juce::Result::ok();
}

juce::Result applySetting (KelvaruneProcessor& processor, const juce::String& assignment)
{
    // Only the first "=" splits the text. Without one, the whole text becomes the identifier and
    // the value is empty, so a known parameter then fails with "no value given".
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

    auto* param = processor.apvts.getParameter (id);
    if (param == nullptr)
        return juce::Result::fail ("unknown parameter \"" + id + "\"; the parameters are " + knownIds());
    if (text.isEmpty())
        return juce::Result::fail ("no value given for " + id);

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        for (const auto& item : choice->choices)
        {
            if (item.equalsIgnoreCase (text))
            {
                // The parameter's own conversion, with its own spelling of the item.
                setNormalised (*param, param->getValueForText (item));
                return juce::Result::ok();
            }
        }
        return juce::Result::fail (id + "=" + text + " is not a choice of " + id + "; it takes "
                                   + choice->choices.joinIntoString (", "));
    }

    if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        // The parameter's own conversion reads any unknown word as "off", so check the word first.
        const juce::StringArray on { "on", "true", "yes", "1" };
        const juce::StringArray off { "off", "false", "no", "0" };
        if (on.contains (text, true))
            setNormalised (*param, param->getValueForText ("on"));
        else if (off.contains (text, true))
            setNormalised (*param, param->getValueForText ("off"));
        else
            return juce::Result::fail (id + "=" + text + " is not a switch value; " + id + " takes on or off (1 or 0)");
        return juce::Result::ok();
    }

    const auto& range = param->getNormalisableRange();
    const auto label = param->getLabel();
    const auto rangeText = plain (range.start) + " to " + plain (range.end) + (label.isNotEmpty() ? " " + label : juce::String());

    // Read as the editor's value boxes read typed text ("1.2k", "520 Hz", "-6dB").
    const auto parsed = valuetext::parse (text.toStdString(), label.toStdString());
    if (! parsed)
        return juce::Result::fail (id + "=" + text + " is not a number; " + id + " takes " + rangeText);

    const auto value = *parsed;
    // Checked in the parameter's own units before the conversion below, so a value outside the
    // range is reported instead of ending up at the nearest limit.
    if (value < range.start || value > range.end)
        return juce::Result::fail (id + "=" + text + " is out of range; " + id + " takes " + rangeText);

    setNormalised (*param, range.convertTo0to1 (static_cast<float> (value)));
    return juce::Result::ok();
}

// An identifier in ids::all for which the processor has no parameter is left out of the result.
juce::StringPairArray parameterTexts (KelvaruneProcessor& processor)
{
    juce::StringPairArray texts;
    for (auto* id : ids::all)
        if (auto* param = processor.apvts.getParameter (*id))
            texts.set (*id, param->getCurrentValueAsText());
    return texts;
}

} // namespace render
