// libFuzzer target: KelvaruneProcessor::setStateInformation with any block of bytes.
//
// Checked for every input:
//  - no crash and no leak (AddressSanitizer and LeakSanitizer);
//  - a block that does not parse as a KELVARUNE state changes nothing: the saved state before
//    and after the call is the same, byte for byte;
//  - after a block that does parse, every parameter is finite and within its range, the preset
//    state is one of -2, -1 or 0..7, and saving then restoring that state changes nothing.
//
// The first input byte chooses how the rest is used: odd, as XML text that the target wraps in
// the binary header (magic number, length, text, zero byte) so that mutations reach the XML
// reader and the parameter tree; even, as the block itself.
//
// With -kelv_seeds=DIR the program writes its seed corpus into DIR and exits: states saved by
// the processor itself (defaults, each factory preset, edited values) and damaged variants.

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
KelvaruneProcessor* processor = nullptr;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzz: %s\n", what);
    std::abort();
}

juce::MemoryBlock saveState (KelvaruneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void checkRestoredState (KelvaruneProcessor& p)
{
    for (auto* id : ids::all)
    {
        auto* param = p.apvts.getParameter (*id);
        const float normalised = param->getValue();
        const float plain = p.apvts.getRawParameterValue (*id)->load();
        const auto& range = param->getNormalisableRange();
        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fail (("normalised value out of range: " + *id).toRawUTF8());
        if (! std::isfinite (plain) || plain < range.start || plain > range.end)
            fail (("plain value out of range: " + *id).toRawUTF8());
    }
    const int preset = p.currentPreset.load();
    if (preset < -2 || preset > 7)
        fail ("preset state out of range");

    const auto saved = saveState (p);
    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    if (const auto again = saveState (p); again != saved)
    {
        const auto text = [] (const juce::MemoryBlock& b)
        { return juce::AudioProcessor::getXmlFromBinary (b.getData(), static_cast<int> (b.getSize()))->toString(); };
        std::fprintf (stderr, "saved:\n%s\nafter restoring it:\n%s\n", text (saved).toRawUTF8(), text (again).toRawUTF8());
        fail ("saving and restoring a state changed it");
    }
}

juce::MemoryBlock wrapXml (const void* text, std::size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (size));
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

//==============================================================================
void writeSeed (const juce::File& dir, const juce::String& name, std::uint8_t mode, const juce::MemoryBlock& body)
{
    juce::MemoryBlock seed (&mode, 1);
    seed.append (body.getData(), body.getSize());
    dir.getChildFile (name).replaceWithData (seed.getData(), seed.getSize());
}

juce::MemoryBlock textBlock (const juce::String& s)
{
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

void writeSeeds (const juce::File& dir)
{
    dir.createDirectory();
    KelvaruneProcessor p;
    writeSeed (dir, "default", 0, saveState (p));
    for (int i = 0; i < 8; ++i)
    {
        p.applyPreset (i);
        writeSeed (dir, "preset-" + juce::String (i), 0, saveState (p));
    }
    p.apvts.getParameter (ids::output)->setValueNotifyingHost (0.9f);
    p.apvts.getParameter (ids::key)->setValueNotifyingHost (0.5f);
    const auto edited = saveState (p);
    writeSeed (dir, "edited", 0, edited);

    // The same as text, and damaged in the ways a host or a disk might damage it.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (edited.getData(), static_cast<int> (edited.getSize()));
    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    writeSeed (dir, "edited-text", 1, textBlock (text));
    writeSeed (dir, "foreign-tag", 1, textBlock (text.replace ("KELVARUNE", "OTHERPLUG")));
    writeSeed (dir, "preset-attr", 1, textBlock (text.replace ("preset=\"-1\"", "preset=\"12\"")));
    writeSeed (dir, "missing-param", 1, textBlock (text.replace ("<PARAM id=\"xover\"", "<PARAX id=\"xover\"")));
    writeSeed (dir, "bad-values", 1, textBlock (text.replace ("value=\"", "value=\"nan").replace ("preset=\"", "preset=\"x")));
    writeSeed (dir, "truncated", 0, juce::MemoryBlock (edited.getData(), edited.getSize() / 2));
    auto badMagic = edited;
    static_cast<char*> (badMagic.getData())[0] ^= 0x55;
    writeSeed (dir, "bad-magic", 0, badMagic);
    writeSeed (dir, "empty", 0, {});
}
} // namespace

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    const juce::String flag = "-kelv_seeds=";
    for (int i = 1; i < *argc; ++i)
        if (juce::String ((*argv)[i]).startsWith (flag))
        {
            {
                juce::ScopedJuceInitialiser_GUI juceInit;
                writeSeeds (juce::File (juce::String ((*argv)[i]).substring (flag.length())));
            }
            std::exit (0);
        }

    // JUCE and one instance for the whole run, as one plug-in in a host receives many states.
    // Neither is shut down: libFuzzer ends the process with exit(), after which no JUCE
    // object may still be destroyed.
    juce::initialiseJuce_GUI();
    processor = new KelvaruneProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool wrap = (data[0] & 1) != 0;
    const auto block = wrap ? wrapXml (data + 1, size - 1) : juce::MemoryBlock (data + 1, size - 1);
    const int blockSize = static_cast<int> (block.getSize());

    auto& p = *processor;
    const auto before = saveState (p);
    p.setStateInformation (block.getData(), blockSize);
    const auto after = saveState (p);

    // Only text the processor would parse is parsed here: JUCE's reader steps past malformed UTF-8.
    const auto xml = KelvaruneProcessor::holdsWellFormedText (block.getData(), blockSize)
                         ? juce::AudioProcessor::getXmlFromBinary (block.getData(), blockSize)
                         : nullptr;
    const bool isState = xml != nullptr && xml->hasTagName ("KELVARUNE");
    if (! isState && after != before)
        fail ("a block that is not a saved state changed the state");
    if (isState)
        checkRestoredState (p);
    return 0;
}
