/*
 * Exercises the plug-in processor without running audio: its identity, parameter table, bus
 * layouts, the record read for the engine, preset bookkeeping and saved state. Small helpers write
 * and read parameters in plain units, save and load state blocks, and build blocks from XML text.
 * Each test makes its own processors, so no state passes between tests. Many of them turn on
 * currentPreset, which is -2 on a fresh instance, 0 to 7 while a factory preset is in effect and
 * -1 after an edit. Writing a parameter can therefore change it, and the order of preset, edit and
 * save matters throughout.
 */
#include "PluginProcessor.h"
#include "dsp/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

namespace
{
// Throws on an unknown identifier, so callers can use the reference without a null check.
// GoogleTest reports the escaped exception as a failure of the running test.
juce::RangedAudioParameter& param (KelvaruneProcessor& p, const juce::String& id)
{
    auto* r = p.apvts.getParameter (id);
    if (r == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *r;
}

// Takes the value in the parameter's own units (Hz, %, dB, choice index, 0 or 1) and writes it the
// way a host or editor would, listeners included. The preset tests rely on that: it is how an edit
// comes to mark the state as custom.
void setPlain (KelvaruneProcessor& p, const juce::String& id, float plain)
{
    auto& r = param (p, id);
    r.setValueNotifyingHost (r.convertTo0to1 (plain));
}

// Reads the value the parameter tree holds, already in plain units, so a choice comes back as its
// index and a switch as 0 or 1. The identifier must exist, because the pointer is used unchecked.
float plain (KelvaruneProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Tests compare two of these blocks byte for byte, so equality covers the preset attribute as well
// as the parameter values.
juce::MemoryBlock save (KelvaruneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (KelvaruneProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// A state block around XML text exactly as given: no parsing, no terminating zero.
juce::MemoryBlock rawState (std::string_view text)
{
    const auto length = static_cast<juce::uint32> (text.size());
    // Both words are stored little-endian on every platform, so the magic number lies in memory as
    // the bytes "VC2!". The length counts the text alone, not the header.
    const juce::uint32 header[] = { juce::ByteOrder::swapIfBigEndian (0x21324356u), juce::ByteOrder::swapIfBigEndian (length) };
    juce::MemoryBlock block (header, sizeof (header));
    block.append (text.data(), text.size());
    return block;
}

// Goes through the XML parser and JUCE's own writer, so the text must be well formed: a failed
// parse gives a null pointer, which is dereferenced here. Text that must reach the processor
// damaged or unaltered needs rawState instead.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
} // namespace

//==============================================================================
TEST (Identity, ReportsNameTailMidiAndOneNamedProgram)
{
    KelvaruneProcessor p;
    EXPECT_EQ (p.getName(), "Kelvarune");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.4);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");

    // Factory presets are not host programs: after one is applied, and after the host tries to
    // rename the program, there is still one program called "Default".
    p.applyPreset (3);
    p.setCurrentProgram (0);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getNumPrograms(), 1);
}

TEST (Parameters, FloatTableMatchesTheDesign)
{
    struct Row
    {
        const char* id;
        const char* name;
        // The default is in plain units, not normalised.
        float min, max, interval, skew, def;
        const char* label;
    };
    // A skew below 1 gives the low end of a range more of the control's travel. The crossover
    // default of 110 Hz lies at (110 - 60) / 160 = 0.3125 of its range, and 0.3125 to the power
    // 0.6 is about 0.498, so it sits almost at the middle.
    const Row rows[] = {
        { "xover", "Crossover", 60, 220, 1, 0.6f, 110, "Hz" },
        { "sub", "Sub", 0, 100, 1, 1, 40, "%" },
        { "harm", "Harmonics", 0, 100, 1, 1, 50, "%" },
        { "focus", "Focus", 150, 1500, 1, 0.5f, 400, "Hz" },
        { "drive", "Drive", 0, 100, 1, 1, 30, "%" },
        { "color", "Color", 0, 100, 1, 1, 30, "%" },
        { "lock", "Lock", 0, 100, 1, 1, 100, "%" },
        { "duck", "Kick Duck", 0, 100, 1, 1, 50, "%" },
        { "mix", "Mix", 0, 100, 1, 1, 100, "%" },
        { "output", "Output", -24, 12, 0.1f, 1, 0, "dB" },
    };

    KelvaruneProcessor p;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        // The cast checks the kind of parameter as well as its presence: a choice or a switch
        // under this identifier would also give null.
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (p.apvts.getParameter (row.id));
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (f->getName (100), row.name);
        EXPECT_EQ (f->getLabel(), row.label);
        EXPECT_EQ (f->getVersionHint(), 1);
        const auto& range = f->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (f->get(), row.def);
        // The value a host resets to is kept normalised, apart from the current value, so it is
        // converted back through the skewed range and compared too. The cast to the base class is
        // needed because AudioParameterFloat makes its getDefaultValue private.
        EXPECT_FLOAT_EQ (f->convertFrom0to1 (static_cast<juce::RangedAudioParameter*> (f)->getDefaultValue()), row.def);
    }
}

TEST (Parameters, ChoicesSwitchesAndOrder)
{
    KelvaruneProcessor p;

    auto* key = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("key"));
    ASSERT_NE (key, nullptr);
    EXPECT_EQ (key->getName (100), "Key");
    // The order is part of the contract, since the index is what gets stored and what the engine
    // receives: 0 is AUTO, 5 is E and 12 is B. A name inserted in the middle would shift the
    // meaning of saved states.
    EXPECT_EQ (key->choices, (juce::StringArray { "AUTO", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (key->getCurrentChoiceName(), "AUTO");

    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("scale"));
    ASSERT_NE (scale, nullptr);
    EXPECT_EQ (scale->getName (100), "Scale");
    EXPECT_EQ (scale->choices, (juce::StringArray { "MAJOR", "MINOR", "CHROMATIC" }));
    EXPECT_EQ (scale->getCurrentChoiceName(), "MINOR");

    for (auto [id, name] : { std::pair { "subOct", "Sub Octave Down" }, std::pair { "phone", "Phone Check" } })
    {
        auto* b = dynamic_cast<juce::AudioParameterBool*> (p.apvts.getParameter (id));
        ASSERT_NE (b, nullptr) << id;
        EXPECT_EQ (b->getName (100), name);
        EXPECT_FALSE (b->get());
    }

    // Host order is the fixed identifier order.
    const auto& params = p.getParameters();
    // Ten floats, two choices and two switches. Stopping here on a mismatch keeps the loop below
    // from indexing past the end.
    ASSERT_EQ (params.size(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID(), *ids::all[(size_t) i]);
}

//==============================================================================
TEST (Buses, LayoutRules)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, side, out;
        bool ok;
    };
    // The main input must be mono or stereo, the sidechain disabled, mono or stereo, and the
    // output stereo. Each rejected row breaks just one of these, so a failure points at its rule.
    const Case cases[] = {
        { Set::stereo(), Set::disabled(), Set::stereo(), true },
        { Set::mono(), Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::disabled(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::createLCR(), Set::stereo(), false },
    };

    KelvaruneProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The order of the input buses carries their meaning: index 0 is the main input and index
        // 1 the sidechain.
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.side);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " / " << c.side.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout without the sidechain bus counts it as disabled.
    juce::AudioProcessor::BusesLayout noSide;
    noSide.inputBuses.add (Set::mono());
    noSide.outputBuses.add (Set::stereo());
    // Asks the processor's rule directly, because checkBusesLayoutSupported first compares the
    // number of buses and would refuse a layout with only one input bus.
    EXPECT_TRUE (p.isBusesLayoutSupported (noSide));

    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

//==============================================================================
TEST (ReadParams, ConvertsToEngineUnits)
{
    KelvaruneProcessor p;
    // Percentages become fractions of 1, frequencies stay in Hz, choices become indices, and the
    // output level turns from decibels into a linear gain, so 0 dB reads as 1.
    auto q = p.readParams();
    EXPECT_FLOAT_EQ (q.xover, 110.0f);
    EXPECT_FLOAT_EQ (q.sub, 40.0f * 0.01f);
    EXPECT_FALSE (q.subOct);
    EXPECT_FLOAT_EQ (q.harm, 0.5f);
    EXPECT_FLOAT_EQ (q.focus, 400.0f);
    EXPECT_EQ (q.key, 0);
    EXPECT_EQ (q.scale, 1);
    EXPECT_FLOAT_EQ (q.lock, 1.0f);
    EXPECT_FLOAT_EQ (q.outputGain, 1.0f);
    EXPECT_FALSE (q.phone);

    setPlain (p, ids::output, -24.0f);
    // Gain is 10 to the power dB / 20: -24 dB gives 10^-1.2, about 0.063, and +12 dB below gives
    // 10^0.6, about 3.98. The larger gain gets the wider tolerance because float steps grow with
    // the value.
    EXPECT_NEAR (p.readParams().outputGain, std::pow (10.0, -1.2), 1e-6);
    setPlain (p, ids::output, 12.0f);
    EXPECT_NEAR (p.readParams().outputGain, std::pow (10.0, 0.6), 1e-5);

    setPlain (p, ids::key, 12.0f);
    setPlain (p, ids::scale, 2.0f);
    setPlain (p, ids::subOct, 1.0f);
    setPlain (p, ids::phone, 1.0f);
    setPlain (p, ids::drive, 45.0f);
    q = p.readParams();
    EXPECT_EQ (q.key, 12);
    EXPECT_EQ (q.scale, 2);
    EXPECT_TRUE (q.subOct);
    EXPECT_TRUE (q.phone);
    // Compared exactly on purpose: EXPECT_FLOAT_EQ accepts a difference of a few last-place steps,
    // which is all that separates the two ways of scaling.
    EXPECT_EQ (q.drive, 45.0f * 0.01f); // a multiplication by 0.01f, not a division
}

//==============================================================================
TEST (PresetState, EditsMarkCustomExceptPhone)
{
    KelvaruneProcessor p;
    EXPECT_EQ (p.currentPreset.load(), -2);

    setPlain (p, ids::phone, 1.0f);
    EXPECT_EQ (p.currentPreset.load(), -2);
    setPlain (p, ids::drive, 70.0f);
    EXPECT_EQ (p.currentPreset.load(), -1);

    // A preset does not write key, scale or output, yet editing one of them still ends the preset,
    // just as editing the octave switch does.
    for (auto* id : { &ids::key, &ids::scale, &ids::output, &ids::subOct })
    {
        p.applyPreset (2);
        ASSERT_EQ (p.currentPreset.load(), 2);
        // Toggles rather than sets, so that every pass is a real change of the phone switch.
        setPlain (p, ids::phone, plain (p, ids::phone) > 0.5f ? 0.0f : 1.0f);
        EXPECT_EQ (p.currentPreset.load(), 2) << "phone must keep the preset";
        auto& r = param (p, *id);
        // Jumps to the far end of the range, so the value surely changes. Output at 0 dB is
        // normalised to 24 / 36 = 0.67 and goes to 0; key at AUTO is 0 and goes to 1, which is B.
        r.setValueNotifyingHost (r.getValue() > 0.5f ? 0.0f : 1.0f);
        EXPECT_EQ (p.currentPreset.load(), -1) << id->toStdString();
    }
}

// The four parameters a preset leaves alone are key, scale, output and phone; three of them are
// moved off their defaults first, so that a reset would show.
TEST (Presets, ApplyWritesTenParametersAndKeepsTheRest)
{
    KelvaruneProcessor p;
    setPlain (p, ids::key, 5.0f); // E
    setPlain (p, ids::output, -6.0f);
    setPlain (p, ids::phone, 1.0f);
    setPlain (p, ids::sub, 50.0f); // already equal to the preset's value

    p.applyPreset (3); // 808 Glue
    EXPECT_EQ (p.currentPreset.load(), 3);
    EXPECT_FLOAT_EQ (plain (p, ids::sub), 50.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::drive), 45.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::color), 60.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::duck), 60.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::xover), 110.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::focus), 350.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::key), 5.0f);
    EXPECT_NEAR (plain (p, ids::output), -6.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (p, ids::phone), 1.0f);

    // The presets follow one another on the same instance, so the octave switch must also be
    // turned off again after "Octave Down". The index must survive too, although the parameter
    // writes of applyPreset would count as edits if made by the user.
    for (int i = 0; i < 8; ++i)
    {
        p.applyPreset (i);
        EXPECT_EQ (plain (p, ids::subOct) > 0.5f, kelv::presets()[(size_t) i].name == std::string ("Octave Down")) << i;
        EXPECT_EQ (p.currentPreset.load(), i);
    }
}

TEST (PresetState, TheLastPresetIsKeptForTheEditorButNeverSaved)
{
    KelvaruneProcessor edited;
    edited.applyPreset (5);
    EXPECT_EQ (edited.lastPreset.load(), 5);
    setPlain (edited, ids::drive, 12.0f);
    EXPECT_EQ (edited.currentPreset.load(), -1);
    EXPECT_EQ (edited.lastPreset.load(), 5);

    // The saved state is the same as that of the same sound reached without a preset.
    KelvaruneProcessor same;
    // The edited state carries -1 as its preset, so the receiving instance learns nothing of
    // preset 5, and both instances save identical bytes.
    load (same, save (edited));
    EXPECT_EQ (same.lastPreset.load(), -1);
    EXPECT_EQ (save (same), save (edited));

    // A loaded state names its preset when it has one, and starts a new undo history.
    edited.applyPreset (3);
    auto& drive = param (edited, ids::drive);
    drive.beginChangeGesture();
    drive.setValueNotifyingHost (drive.convertTo0to1 (70.0f));
    drive.endChangeGesture();
    // Guards the last check of this test: without an undo step to begin with, an empty history
    // after loading would prove nothing.
    ASSERT_TRUE (edited.history.canUndo());

    KelvaruneProcessor withPreset;
    withPreset.applyPreset (3);
    load (edited, save (withPreset));
    EXPECT_EQ (edited.currentPreset.load(), 3);
    EXPECT_EQ (edited.lastPreset.load(), 3);
    EXPECT_FALSE (edited.history.canUndo());
}

TEST (Presets, OutOfRangeIndexChangesNothing)
{
    KelvaruneProcessor p;
    p.applyPreset (4);
    setPlain (p, ids::drive, 12.0f);
    const auto before = save (p);
    // 8 is one past the last preset. -1 and -2 are the codes for custom and fresh, so passing them
    // as an index must not store them either; after -2 the state still reads -1.
    for (int bad : { -1, 8, 1000, -2 })
    {
        p.applyPreset (bad);
        EXPECT_EQ (p.currentPreset.load(), -1);
        EXPECT_EQ (save (p), before);
    }
}

//==============================================================================
TEST (State, BlockLayoutIsMagicLengthXmlAndZero)
{
    KelvaruneProcessor p;
    p.applyPreset (5);
    const auto block = save (p);
    // Eight header bytes and the final zero make nine, so anything larger holds some XML.
    ASSERT_GT (block.getSize(), 9u);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The stored length leaves out the terminating zero, so 600 bytes of XML would make a block of
    // 609. The check must stop the test on failure, since the next line reads at that offset.
    ASSERT_EQ (block.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[8 + length], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), length);
    EXPECT_FALSE (text.containsChar ('\n'));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KELVARUNE"));
    // The fallback of 99 is no valid preset code, so a missing attribute cannot pass for a stored
    // one.
    EXPECT_EQ (xml->getIntAttribute ("preset", 99), 5);
    int count = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
        ++count;
    }
    EXPECT_EQ (count, 14);
}

TEST (State, RoundTripsEveryParameterAndThePresetBetweenInstances)
{
    KelvaruneProcessor a;
    a.applyPreset (5);
    // These are the parameters a preset leaves alone, set away from their defaults so that the
    // round trip has something to carry for them.
    const std::pair<const juce::String*, float> values[] = {
        { &ids::key, 7 }, { &ids::scale, 2 }, { &ids::output, -3.5f }, { &ids::phone, 1 },
    };
    for (auto [id, v] : values)
        setPlain (a, *id, v);
    a.currentPreset.store (5); // those were edits; pretend the preset is still in effect

    KelvaruneProcessor b;
    // Starts the receiver from a different preset, so that matching values must come from the
    // loaded block.
    b.applyPreset (1);
    load (b, save (a));

    EXPECT_EQ (b.currentPreset.load(), 5);
    for (auto* id : ids::all)
        EXPECT_FLOAT_EQ (plain (b, *id), plain (a, *id)) << id->toStdString();
}

TEST (State, PresetAttributeRules)
{
    struct Case
    {
        const char* attribute;
        int expected;
    };
    // Only -2 to 7 are kept; any other number, a missing attribute or text that is no number
    // becomes -1. The "abc" and empty cases matter because JUCE's integer conversion turns such
    // text into 0, which would wrongly name the first preset.
    const Case cases[] = {
        { "preset=\"-1\"", -1 }, { "preset=\"-2\"", -2 }, { "preset=\"7\"", 7 }, { "preset=\"0\"", 0 },
        { "preset=\"8\"", -1 }, { "preset=\"12\"", -1 }, { "preset=\"-7\"", -1 }, { "", -1 },
        { "preset=\"abc\"", -1 }, { "preset=\"\"", -1 },
    };
    for (const auto& c : cases)
    {
        KelvaruneProcessor p;
        // No case expects 2, so an index left over from before the load would be noticed.
        p.applyPreset (2);
        load (p, wrap (juce::String ("<KELVARUNE ") + c.attribute + "><PARAM id=\"drive\" value=\"77\"/></KELVARUNE>"));
        EXPECT_EQ (p.currentPreset.load(), c.expected) << c.attribute;
        // A bad preset attribute costs only the preset name; the parameters beside it are loaded
        // all the same.
        EXPECT_FLOAT_EQ (plain (p, ids::drive), 77.0f);
    }
}

TEST (State, MissingParameterReturnsToDefaultAndLoadingNeverMarksCustom)
{
    KelvaruneProcessor a;
    a.applyPreset (6);
    auto xml = a.apvts.copyState().createXml();
    // Sets the attribute by hand, because this XML comes straight from the parameter tree and not
    // from getStateInformation.
    xml->setAttribute ("preset", 6);
    xml->removeChildElement (xml->getChildByAttribute ("id", "color"), true);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    KelvaruneProcessor b;
    // Moves color off its default of 30 first, to tell a return to the default from a value merely
    // left untouched.
    setPlain (b, ids::color, 90.0f);
    load (b, block);
    // Loading writes parameters much as an edit does, but the stored index must win over the
    // custom mark.
    EXPECT_EQ (b.currentPreset.load(), 6);
    EXPECT_FLOAT_EQ (plain (b, ids::color), 30.0f);
    EXPECT_FLOAT_EQ (plain (b, ids::drive), 85.0f);
}

TEST (State, ForeignDamagedOrEmptyBlocksChangeNothing)
{
    KelvaruneProcessor p;
    p.applyPreset (7);
    setPlain (p, ids::key, 3.0f);
    // The key edit has just set this to -1. Putting 7 back gives the test a preset that a wrongly
    // accepted block could overwrite.
    p.currentPreset.store (7);
    const auto before = save (p);

    auto good = save (p);
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] ^= 0x55;
    // Six bytes end in the middle of the length word, short of the eight-byte header.
    auto truncatedHeader = juce::MemoryBlock (good.getData(), 6);
    auto zeroLength = good;
    // The second 32-bit word of the header is the text length; the XML behind it stays intact but
    // is declared empty.
    static_cast<uint32_t*> (zeroLength.getData())[1] = 0;
    juce::MemoryBlock notXml;
    {
        // The magic number and the length of 5 are both right, so the header passes and the text
        // itself has to be refused as XML.
        const char junk[] = "VC2!\x05\0\0\0<<<<<\0";
        notXml.append (junk, sizeof (junk));
    }

    // No terminating zero: the malformed byte is the last one.
    const auto badUtf8 = rawState ("<KELVARUNE preset=\"1\"><PARAM id=\"drive\" value=\"5\"/>\xC3</KELVARUNE>");

    // The last block is sound XML in a sound container and differs only in its root tag, which
    // must be enough to refuse it.
    const juce::MemoryBlock blocks[] = {
        {}, badMagic, truncatedHeader, zeroLength, notXml, badUtf8,
        wrap ("<OTHERPLUGIN preset=\"1\"><PARAM id=\"drive\" value=\"1\"/></OTHERPLUGIN>"),
    };
    for (const auto& b : blocks)
    {
        load (p, b);
        EXPECT_EQ (p.currentPreset.load(), 7);
        EXPECT_EQ (save (p), before);
    }
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (save (p), before);
}

TEST (State, DamagedEntriesAreSavedAgainAsTheParametersHoldThem)
{
    // Each case: the stored PARAM entries, the parameter they concern, the value it must take
    // and the value the next save must write for it.
    struct Case
    {
        const char* entries;
        const juce::String* id;
        float plain;
        const char* saved;
    };
    // The saved text shows which entries were rewritten. A value put right is written from the
    // number and gains a decimal, as 100 becomes "150.0", while a surviving entry that already
    // agrees with its parameter keeps its text, hence "20" and not "20.0".
    const Case cases[] = {
        { "<PARAM id=\"focus\" value=\"100\"/>", &ids::focus, 150.0f, "150.0" },               // below its range
        { "<PARAM id=\"xover\" value=\"1e9\"/>", &ids::xover, 220.0f, "220.0" },               // above it
        { "<PARAM id=\"drive\" value=\"10\"/><PARAM id=\"drive\" value=\"20\"/>", &ids::drive, 20.0f, "20" }, // last wins
        { "<PARAM id=\"drive\" value=\"20\"/><PARAM id=\"drive\"/>", &ids::drive, 30.0f, "30.0" },  // no value: default
        { "<PARAM id=\"color\" value=\"40x\"/>", &ids::color, 40.0f, "40.0" },                 // text after the number
        { "<PARAM id=\"scale\" value=\"1.4\"/>", &ids::scale, 1.0f, "1.0" },                   // between two choices
        { "<PARAM id=\"output\" value=\"-3.5\"/>", &ids::output, -3.5f, "-3.5" },              // a clean value stays as written
    };
    for (const auto& c : cases)
    {
        KelvaruneProcessor p;
        load (p, wrap (juce::String ("<KELVARUNE preset=\"-1\">") + c.entries + "<PARAM id=\"bogus\" value=\"1\"/></KELVARUNE>"));
        EXPECT_FLOAT_EQ (plain (p, *c.id), c.plain) << c.entries;

        const auto saved = save (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (xml, nullptr);
        // One entry per parameter, however many were loaded: duplicates and the unknown "bogus"
        // are gone, and the parameters absent from the block are filled in.
        EXPECT_EQ (xml->getNumChildElements(), 14) << c.entries;
        EXPECT_EQ (xml->getChildByAttribute ("id", "bogus"), nullptr);
        ASSERT_NE (xml->getChildByAttribute ("id", *c.id), nullptr);
        EXPECT_EQ (xml->getChildByAttribute ("id", *c.id)->getStringAttribute ("value"), c.saved) << c.entries;

        load (p, saved);
        // One save is enough to settle the state: loading the repaired block and saving again
        // gives the same bytes.
        EXPECT_EQ (save (p), saved) << c.entries;
    }
}

TEST (State, ProcessingInstructionsInsideTheStateAreSkipped)
{
    // Such a block once hung the XML reader for good; now the instruction is skipped like a
    // comment and the rest of the state loads. An unterminated one damages the block.
    KelvaruneProcessor p;
    // Built with rawState so that the instruction reaches the processor's own reader exactly as
    // written, instead of being parsed and written anew by wrap.
    load (p, rawState ("<KELVARUNE preset=\"1\"><?pi x?> text<PARAM id=\"drive\" value=\"5\"/></KELVARUNE>"));
    EXPECT_EQ (p.currentPreset.load(), 1);
    EXPECT_FLOAT_EQ (plain (p, ids::drive), 5.0f);

    const auto before = save (p);
    load (p, rawState ("<KELVARUNE preset=\"2\"><PARAM id=\"drive\" value=\"9\"/> <?pi x</KELVARUNE>"));
    // The block is refused as a whole: neither its preset 2 nor the drive of 9, which stands
    // before the damage, takes effect.
    EXPECT_EQ (save (p), before);
}

TEST (State, NonFiniteStoredValuesReturnToTheirDefaults)
{
    KelvaruneProcessor p;
    // Both values start away from their defaults, so the 30 and 400 expected below cannot be
    // leftovers.
    setPlain (p, ids::drive, 80.0f);
    setPlain (p, ids::focus, 900.0f);
    // Clamping alone would not do here, as NaN compares false with both limits and slips through.
    // Infinity is treated as damage as well and gives the default of 400, not the top of the
    // range, whereas a finite excess such as 1e9 is clamped.
    load (p, wrap ("<KELVARUNE preset=\"2\"><PARAM id=\"drive\" value=\"nan\"/>"
                   "<PARAM id=\"focus\" value=\"inf\"/><PARAM id=\"sub\" value=\"64\"/></KELVARUNE>"));
    EXPECT_FLOAT_EQ (plain (p, ids::drive), 30.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::focus), 400.0f);
    EXPECT_FLOAT_EQ (plain (p, ids::sub), 64.0f);
    // Replacing damaged values with defaults does not count as an edit, so the stored preset index
    // stays.
    EXPECT_EQ (p.currentPreset.load(), 2);

    // And the state saves cleanly afterwards.
    auto xml = juce::AudioProcessor::getXmlFromBinary (save (p).getData(), (int) save (p).getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "drive")->getDoubleAttribute ("value"), 30.0);
}
