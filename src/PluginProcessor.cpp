#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "dsp/Presets.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

// One parameter of the layout from its row of the table.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const kelv::param::Row& s)
{
    using Kind = kelv::param::Kind;
    switch (s.kind)
    {
        case Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (pid (s.id), s.name, s.defaultValue > 0.5f);
        case Kind::choice:
        {
            juce::StringArray items;
            for (int i = 0; i < s.numItems; ++i)
                items.add (s.items[i]);
            return std::make_unique<juce::AudioParameterChoice> (pid (s.id), s.name, items, static_cast<int> (s.defaultValue));
        }
        case Kind::number: break;
    }
    return std::make_unique<juce::AudioParameterFloat> (pid (s.id), s.name,
                                                        juce::NormalisableRange<float> { s.minimum, s.maximum, s.interval, s.skew, false },
                                                        s.defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (s.unit));
}

int presetCount() noexcept { return static_cast<int> (kelv::presets().size()); }

// The saved "preset" attribute as an integer; -1 (custom) when it is absent or not a
// whole number, so a damaged attribute never selects a factory preset by accident.
int storedPreset (const juce::ValueTree& tree)
{
    const auto text = tree.getProperty ("preset").toString().trim();
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 9)
        return -1;
    return text.getIntValue();
}

// True for a whole text that reads as one decimal number ("12", "-3.5", "1e3"); false for
// a number with anything around it ("400x", " 5"), which the framework would read by its
// leading digits.
bool isPlainNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto digits = [&p]
    {
        int n = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            ++n;
        return n;
    };
    if (*p == '-' || *p == '+')
        ++p;
    int mantissa = digits();
    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (digits() == 0)
            return false;
    }
    return *p == 0;
}

// The stored tree as the parameter tree itself would have written it: one PARAM per parameter
// (in the tree's own order) holding a value the parameter can take. Without this, a damaged
// or hand-edited state would be kept as it came (values out of range, duplicates, entries
// without a value) and saved again in place of what the parameters actually hold.
//  - An identifier stored more than once takes its last entry, as the parameter tree does.
//  - A missing entry, one without a value and a value that is not a finite number give the
//    default, like a parameter that was never saved.
//  - A value out of range, between the steps of a choice or with text around the number is
//    stored as the value the parameter settles on; a plain number the parameter holds
//    (to within float rounding) is kept as it was written.
//  - Entries for identifiers this version does not know are not kept.
juce::ValueTree tidiedState (juce::AudioProcessorValueTreeState& apvts, const juce::ValueTree& stored)
{
    static const juce::Identifier paramType ("PARAM"), idProp ("id"), valueProp ("value");

    juce::ValueTree tree (stored.getType());
    tree.copyPropertiesFrom (stored, nullptr);
    for (const auto& current : apvts.state)
    {
        const auto id = current.getProperty (idProp).toString();
        auto* param = apvts.getParameter (id);
        if (param == nullptr)
            continue;

        juce::var value = param->convertFrom0to1 (param->getDefaultValue());
        for (int i = stored.getNumChildren(); --i >= 0;)
        {
            const auto child = stored.getChild (i);
            if (! child.hasType (paramType) || child.getProperty (idProp).toString() != id)
                continue;
            if (const auto* v = child.getPropertyPointer (valueProp); v != nullptr && std::isfinite (static_cast<double> (*v)))
            {
                const auto asFloat = static_cast<float> (static_cast<double> (*v));
                const auto settled = param->convertFrom0to1 (param->convertTo0to1 (asFloat));
                value = juce::approximatelyEqual (settled, asFloat) && isPlainNumber (v->toString()) ? *v : juce::var (settled);
            }
            break;
        }
        tree.appendChild (juce::ValueTree (paramType, { { idProp, id }, { valueProp, value } }), nullptr);
    }
    return tree;
}
} // namespace

//==============================================================================
KelvaruneProcessor::KelvaruneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "KELVARUNE", createLayout())
{
    for (size_t i = 0; i < ids::all.size(); ++i)
        rawParams[i] = apvts.getRawParameterValue (*ids::all[i]);

    for (auto* id : ids::all)
        apvts.addParameterListener (*id, this);
}

KelvaruneProcessor::~KelvaruneProcessor()
{
    for (auto* id : ids::all)
        apvts.removeParameterListener (*id, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout KelvaruneProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : kelv::param::table)
        layout.add (makeParameter (row));
    return layout;
}

//==============================================================================
const juce::String KelvaruneProcessor::getName() const { return "Kelvarune"; }
// After the input stops the layers ring down to -90 dBFS within 0.34 s at the most (every layer
// full at +12 dB), 0.23 to 0.29 s with the factory presets; declared with a little room.
double KelvaruneProcessor::getTailLengthSeconds() const { return 0.4; }
bool KelvaruneProcessor::acceptsMidi() const { return false; }
bool KelvaruneProcessor::producesMidi() const { return false; }
bool KelvaruneProcessor::isMidiEffect() const { return false; }
bool KelvaruneProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* KelvaruneProcessor::createEditor() { return new KelvaruneEditor (*this); }

//==============================================================================
// One host program. It is named so that hosts and validators do not show a blank
// entry; the factory presets live in the editor's preset box, not here.
int KelvaruneProcessor::getNumPrograms() { return 1; }
int KelvaruneProcessor::getCurrentProgram() { return 0; }
void KelvaruneProcessor::setCurrentProgram (int) {}
const juce::String KelvaruneProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void KelvaruneProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void KelvaruneProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (applyingState.load())
        return;

    // Monitoring through the phone check is not part of the sound, so it keeps the preset.
    if (parameterID != ids::phone)
        currentPreset.store (-1);
}

bool KelvaruneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto main = layouts.getMainInputChannelSet();
    if (main != juce::AudioChannelSet::stereo() && main != juce::AudioChannelSet::mono())
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& side = layouts.inputBuses.getReference (1);
        if (! side.isDisabled() && side != juce::AudioChannelSet::mono() && side != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

//==============================================================================
kelv::Params KelvaruneProcessor::readParams() const noexcept
{
    // Each value on its parameter's grid. The framework keeps a parameter at its default off the
    // grid until it is moved (DRIVE's 30 % as 30.000002), so without this the same setting could
    // reach the engine as two floats, depending on the knob's history; the headless LV2 reads
    // its control ports the same way, and both sound the same. runEngine hands the engine this
    // record too, made again only where a value changes (kelv::HostRecord).
    return kelv::fromHost ([this] (size_t i) { return rawParams[i]->load(); });
}

void KelvaruneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    // At the rate the engine runs at (it takes one it cannot run at as 44.1 kHz).
    fadeLength = std::max (1, static_cast<int> (std::lround (bypassFadeSeconds * engine.rate())));
    fadePosition = fadeLength;
    fadeScratch.setSize (2, fadeLength);
    wasBypassed = false;
    processedSincePrepare = false;
}

void KelvaruneProcessor::releaseResources() {}

KelvaruneProcessor::Channels KelvaruneProcessor::channelsOf (juce::AudioBuffer<float>& buffer)
{
    // Views onto the host buffer: the main output shares its channels with the inputs,
    // which the engine allows (it reads sample i before it writes sample i).
    auto in = getBusBuffer (buffer, true, 0);
    auto out = getBusBuffer (buffer, false, 0);
    if (out.getNumChannels() < 2 || in.getNumChannels() < 1)
        return {};

    Channels io;
    io.inL = in.getReadPointer (0);
    io.inR = in.getNumChannels() > 1 ? in.getReadPointer (1) : io.inL;
    if (getBusCount (true) > 1 && getChannelCountOfBus (true, 1) > 0)
    {
        auto side = getBusBuffer (buffer, true, 1);
        io.scL = side.getReadPointer (0);
        io.scR = side.getNumChannels() > 1 ? side.getReadPointer (1) : nullptr;
    }
    io.outL = out.getWritePointer (0);
    io.outR = out.getWritePointer (1);
    return io;
}

void KelvaruneProcessor::runEngine (const Channels& io, float* outL, float* outR, int numSamples) noexcept
{
    const auto& params = engineRecord.from ([this] (size_t i) { return rawParams[i]->load(); });
    engine.process (io.inL, io.inR == io.inL ? nullptr : io.inR, io.scL, io.scR, outL, outR, numSamples, params);
}

void KelvaruneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n == 0)
        return;
    const auto io = channelsOf (buffer);
    if (io.outL == nullptr)
        return;

    if (wasBypassed)
    {
        engine.resetState();
        fadePosition = 0;
    }
    wasBypassed = false;
    processedSincePrepare = true;

    // Released from a bypass: the processed sound fades in over the dry input, which the
    // engine overwrites, so the stretch of it the fade needs is kept first.
    const int fading = std::min (n, fadeLength - fadePosition);
    auto* dryL = fadeScratch.getWritePointer (0);
    auto* dryR = fadeScratch.getWritePointer (1);
    if (fading > 0)
    {
        std::copy_n (io.inL, fading, dryL);
        std::copy_n (io.inR, fading, dryR);
    }

    runEngine (io, io.outL, io.outR, n);

    const auto scale = 1.0f / static_cast<float> (fadeLength);
    for (int i = 0; i < fading; ++i)
    {
        const auto share = static_cast<float> (++fadePosition) * scale;
        io.outL[i] = dryL[i] + (io.outL[i] - dryL[i]) * share;
        io.outR[i] = dryR[i] + (io.outR[i] - dryR[i]) * share;
    }
}

void KelvaruneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const auto io = channelsOf (buffer);
    if (n == 0 || io.outL == nullptr)
        return;

    // Just engaged: the processed sound fades out over the dry input, the engine running on
    // until it is gone. A bypass released halfway fades back in from where this one got to.
    // Bypassed from the start (or since the host prepared the plug-in anew), the input passes
    // at once: nothing processed has been heard that could fade.
    if (! processedSincePrepare)
        fadePosition = 0;
    const int fading = std::min (n, fadePosition);
    auto* wetL = fadeScratch.getWritePointer (0);
    auto* wetR = fadeScratch.getWritePointer (1);
    if (fading > 0)
        runEngine (io, wetL, wetR, fading);

    const auto scale = 1.0f / static_cast<float> (fadeLength);
    for (int i = 0; i < fading; ++i)
    {
        // Both sides are read first: a mono input's one channel is also the left output.
        const auto share = static_cast<float> (--fadePosition) * scale;
        const auto dryL = io.inL[i], dryR = io.inR[i];
        io.outL[i] = dryL + (wetL[i] - dryL) * share;
        io.outR[i] = dryR + (wetR[i] - dryR) * share;
    }

    // The dry input as it came; a mono input is heard on both sides.
    if (io.inR != io.outR)
        std::copy (io.inR + fading, io.inR + n, io.outR + fading);
    wasBypassed = fadePosition == 0;
}

//==============================================================================
void KelvaruneProcessor::applyPreset (int index)
{
    const auto& list = kelv::presets();
    if (index < 0 || index >= static_cast<int> (list.size()))
        return;

    const auto& values = list[static_cast<size_t> (index)].values;

    applyingState.store (true);
    for (size_t i = 0; i < kelv::param::count; ++i)
    {
        if (! kelv::param::table[i].setByPresets)
            continue;
        if (auto* param = apvts.getParameter (*ids::all[i]))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (param->convertTo0to1 (values[i]));
            param->endChangeGesture();
        }
    }
    currentPreset.store (index);
    lastPreset.store (index);
    applyingState.store (false);
}

//==============================================================================
// The framework's XML reader steps through the stored text by the lengths its lead bytes
// announce, so a truncated or malformed sequence walks it past the end of the text. Such a
// block is refused before it is parsed: strict UTF-8 with no zero byte inside the text.
bool KelvaruneProcessor::holdsWellFormedText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes < 9)
        return true; // too short to hold any text: the reader refuses it by itself

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return true;

    const auto stored = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto length = juce::jmin (stored, static_cast<juce::int64> (sizeInBytes - 8));
    const auto* text = bytes + 8;

    for (juce::int64 i = 0; i < length;)
    {
        const auto lead = text[i];
        const int extra = lead < 0x80 ? 0 : (lead >= 0xC2 && lead <= 0xDF) ? 1 : (lead >= 0xE0 && lead <= 0xEF) ? 2 : (lead >= 0xF0 && lead <= 0xF4) ? 3 : -1;
        if (lead == 0 || extra < 0 || i + extra >= length + (extra == 0 ? 1 : 0))
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

void KelvaruneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("preset", currentPreset.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KelvaruneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! holdsWellFormedText (data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    const auto read = juce::ValueTree::fromXml (*xml);
    if (! read.isValid())
        return;
    const auto tree = tidiedState (apvts, read);

    applyingState.store (true);
    apvts.replaceState (tree);

    const int stored = storedPreset (tree);
    currentPreset.store ((stored >= 0 && stored < presetCount()) || stored == -2 ? stored : -1);
    lastPreset.store (stored >= 0 && stored < presetCount() ? stored : -1);
    applyingState.store (false);

    // A loaded state starts a new history: undoing past it would mix two projects' settings.
    if (juce::MessageManager::existsAndIsCurrentThread())
        history.clear();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvaruneProcessor();
}
