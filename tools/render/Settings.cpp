/*
 * Turns text typed by a user into parameter changes on a KelvaruneProcessor, and reads the
 * resulting values back as text. Presets and single settings are both looked up in the kelv
 * tables, and a bad name or value comes back as a failed Result that lists what would have been
 * accepted. Nothing on the processor changes until the text has passed its checks. A setting made
 * after a preset replaces the preset's value for that parameter, so the order of calls matters.
 */
#include "Settings.h"

#include "ValueText.h"
#include "dsp/Presets.h"


namespace render
{

namespace
{
    // Reduces a name to its ASCII letters and digits, so "Phone-Speaker" and "phone speaker" both
    // become "phonespeaker". Both sides of a comparison must go through it.
    juce::String squashed (const juce::String& text)
    {
        return text.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
    }

    juce::String knownIds()
    {
        juce::StringArray names;
        for (const auto& row : kelv::param::table)
            names.add (row.id);
        return names.joinIntoString (", ");
    }

    // The zeros go first and the point second: 20000 is printed as "20000.000", then "20000.",
    // then "20000". The first trim stops at the point, which keeps the zeros of the whole part.
    juce::String plain (double v)
    {
        return juce::String (v, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    // Takes the parameter's 0 to 1 scale, not its own units. The gesture calls must stay paired
    // around the change, since hosts and listeners use them to tell where an edit starts and ends.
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
    // Text made only of digits is an index and is not tried as a name. Nine digits at most keep
    // the value within an int (999999999); longer text goes to the name search and ends as an
    // unknown preset.
    if (text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 9)
        index = text.getIntValue();
    else
        for (size_t i = 0; i < list.size(); ++i)
            if (squashed (list[i].name) == squashed (text))
                index = static_cast<int> (i);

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
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    // Without an "=", the whole text becomes the identifier and this is empty, so a bare known
    // identifier fails below with "no value given".
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

    const auto* row = kelv::param::find (id.toStdString());
    auto* param = row != nullptr ? processor.apvts.getParameter (row->id) : nullptr;
    if (param == nullptr)
        return juce::Result::fail ("unknown parameter \"" + id + "\"; the parameters are " + knownIds());
    if (text.isEmpty())
        return juce::Result::fail ("no value given for " + id);

    using Kind = kelv::param::Kind;
    if (row->kind == Kind::choice)
    {
        juce::StringArray items;
        for (int i = 0; i < row->numItems; ++i)
            items.add (row->items[i]);
        // The whole item must match, in either case. Its position in the table is the parameter's
        // unnormalised value, so the table's order has to agree with the parameter's.
        const int index = items.indexOf (text, true);
        if (index < 0)
            return juce::Result::fail (id + "=" + text + " is not a choice of " + id + "; it takes " + items.joinIntoString (", "));
        setNormalised (*param, param->convertTo0to1 (static_cast<float> (index)));
        return juce::Result::ok();
    }

    if (row->kind == Kind::toggle)
    {
        const juce::StringArray on { "on", "true", "yes", "1" };
        const juce::StringArray off { "off", "false", "no", "0" };
        if (on.contains (text, true))
            setNormalised (*param, 1.0f);
        else if (off.contains (text, true))
            setNormalised (*param, 0.0f);
        else
            return juce::Result::fail (id + "=" + text + " is not a switch value; " + id + " takes on or off (1 or 0)");
        return juce::Result::ok();
    }

    const juce::String label (row->unit);
    const auto rangeText = plain (row->minimum) + " to " + plain (row->maximum) + (label.isNotEmpty() ? " " + label : juce::String());

    // Read as the editor's value boxes read typed text ("1.2k", "520 Hz", "-6dB").
    const auto parsed = valuetext::parse (text.toStdString(), label.toStdString());
    if (! parsed)
        return juce::Result::fail (id + "=" + text + " is not a number; " + id + " takes " + rangeText);

    // Checked in the parameter's own units before normalising, so that a mistyped number is
    // reported instead of ending up at one end of the range. Both limits are themselves accepted.
    const auto value = *parsed;
    if (value < row->minimum || value > row->maximum)
        return juce::Result::fail (id + "=" + text + " is out of range; " + id + " takes " + rangeText);

    setNormalised (*param, param->getNormalisableRange().convertTo0to1 (static_cast<float> (value)));
    return juce::Result::ok();
}

juce::StringPairArray parameterTexts (KelvaruneProcessor& processor)
{
    juce::StringPairArray texts;
    // Follows the table, so a row for which the processor has no parameter is left out.
    for (const auto& row : kelv::param::table)
        if (auto* param = processor.apvts.getParameter (row.id))
            texts.set (row.id, param->getCurrentValueAsText());
    return texts;
}

} // namespace render
