// The built VST3 bundle as a host sees it: identity, parameters, buses, processing at every
// common rate and block size, the host's bypass, saved state and the editor window.

#include "HostedPlugin.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kelvhost;

namespace
{
// File-scope names for the channel sets that the layout tests combine. A disabled set has no
// channels, so in a layout it keeps the sidechain's place in the bus list while switching that bus
// off.
const auto mono = juce::AudioChannelSet::mono();
const auto stereo = juce::AudioChannelSet::stereo();
const auto disabled = juce::AudioChannelSet::disabled();

// Goes through findParameter, so a parameter is addressed by the name the host sees and not by its
// index. The value is the normalised 0 to 1 position, not Hz, dB or percent.
void setNormalised (juce::AudioPluginInstance& instance, const juce::String& name, float value)
{
    auto* p = findParameter (instance, name);
    // A fatal assertion in a void helper leaves only the helper. The calling test goes on with
    // this parameter unset, and the streamed name tells which one was missing.
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost (value);
}

/** Every layer on and pushed hard: octave-down sub, harmonics, full drive, output +12 dB. */
void driveHard (juce::AudioPluginInstance& instance)
{
    // Raising every stage at once puts the most stress on the output limit that the processing
    // test checks. Parameters not listed here keep whatever value the instance already has.
    setNormalised (instance, "Sub", 1.0f);
    setNormalised (instance, "Sub Octave Down", 1.0f);
    setNormalised (instance, "Harmonics", 1.0f);
    setNormalised (instance, "Drive", 1.0f);
    setNormalised (instance, "Color", 1.0f);
    setNormalised (instance, "Kick Duck", 1.0f);
    setNormalised (instance, "Output", 1.0f);
}

/** A loud bass line in A minor on the main input and kicks on the sidechain, both long enough
    for the tracker to lock on; a few samples carry what a broken host might send. */
struct TestSignal
{
    std::vector<float> bass, kicks;

    explicit TestSignal (double sampleRate, double seconds = 0.6)
    {
        using kelvtest::BassStep;
        // The three durations are fractions of the total (0.4 + 0.3 + 0.3), so the line scales
        // with the requested length. The 0.6 s default gives notes of 0.24, 0.18 and 0.18 s.
        bass = kelvtest::makeBassLine ({ { 45, 45, seconds * 0.4, 0.0, 0.95 },
                                         { 48, 48, seconds * 0.3, 0.0, 0.95 },
                                         { 40, 43, seconds * 0.3, 0.05, 0.95 } },
                                       sampleRate);
        kicks = kelvtest::makeKicks ({ 0.0, seconds * 0.5 }, sampleRate, static_cast<double> (bass.size()) / sampleRate);
        // run() indexes both vectors with the same position, so the kicks must be exactly as long
        // as the bass. A shorter kick track is filled up with zeros here.
        kicks.resize (bass.size());

        // The bad values go in after synthesis, at places that depend on the length. With n =
        // 28800 the NaN sits at 9600, the infinity at 14400 with the 1000.0 right behind it, and
        // the sidechain's negative infinity at 7200, so they arrive at different times.
        const auto n = bass.size();
        bass[n / 3] = std::numeric_limits<float>::quiet_NaN();
        bass[n / 2] = std::numeric_limits<float>::infinity();
        bass[n / 2 + 1] = 1000.0f;
        kicks[n / 4] = -std::numeric_limits<float>::infinity();
    }
};

// Running totals over both output channels. They are kept as raw sums so that the caller can
// derive a mean square from sumOfSquares / samples whatever the block sizes were.
struct RunResult
{
    bool allFinite = true;
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    std::size_t samples = 0;
};

/** Feeds the signal through the instance in blocks whose sizes come from nextBlockSize(). */
template <typename NextBlockSize>
RunResult run (juce::AudioPluginInstance& instance, const TestSignal& signal, NextBlockSize&& nextBlockSize)
{
    RunResult result;
    juce::MidiBuffer midi;
    // Counts the channels of all input buses together. The buffer holds the main bus first and the
    // sidechain after it, so mainChannels is the index at which the source switches from bass to
    // kicks.
    const int inputs = instance.getTotalNumInputChannels();
    const int mainChannels = instance.getChannelCountOfBus (true, 0);

    for (std::size_t start = 0; start < signal.bass.size();)
    {
        // The last block is cut to what is left of the signal. A size of 0 is passed on as an
        // empty block and does not advance start, so nextBlockSize() must return something
        // positive sooner or later or the loop does not end.
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (nextBlockSize()), signal.bass.size() - start);
        auto buffer = hostBuffer (instance, static_cast<int> (n));
        for (int ch = 0; ch < inputs; ++ch)
        {
            // With stereo plus stereo, channels 0 and 1 carry bass and 2 and 3 carry kicks. With
            // mono plus mono, channel 0 is bass and channel 1 is kicks, which then gets the 0.8
            // gain.
            const auto& source = ch < mainChannels ? signal.bass : signal.kicks;
            // The right channel runs a little quieter so the two sides differ.
            const float gain = ch % 2 == 0 ? 1.0f : 0.8f;
            for (std::size_t i = 0; i < n; ++i)
                buffer.setSample (ch, static_cast<int> (i), source[start + i] * gain);
        }

        // Processing is in place: the inputs written above are replaced by the output. Channels 0
        // and 1 can be read below even for a mono input, because hostBuffer() sizes the buffer for
        // the wider side and the output is stereo.
        instance.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < static_cast<int> (n); ++i)
            {
                const float y = buffer.getSample (ch, i);
                // Finiteness needs its own flag because the peak cannot show a NaN: std::max keeps
                // its first argument when the comparison with NaN is false, so the peak would stay
                // at its last ordinary value.
                result.allFinite = result.allFinite && std::isfinite (y);
                result.peak = std::max (result.peak, std::abs (y));
                result.sumOfSquares += static_cast<double> (y) * static_cast<double> (y);
            }
        result.samples += 2 * n;
        start += n;
    }
    return result;
}

// Feeds the same mono signal to both main channels and returns the left output, as long as the
// input. It neither prepares nor resets the instance, so successive calls act as one continuous
// stream; the bypass test depends on that.
std::vector<float> renderLeft (juce::AudioPluginInstance& instance, const std::vector<float>& input, int blockSize)
{
    std::vector<float> out (input.size());
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (blockSize))
    {
        // The final block may be shorter than blockSize. For example, 1000 samples in blocks of
        // 256 give three full blocks and one of 232.
        const auto n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (blockSize), input.size() - start));
        auto buffer = hostBuffer (instance, n);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);
        instance.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, out.begin() + static_cast<std::ptrdiff_t> (start));
    }
    return out;
}
} // namespace

//==============================================================================
TEST (Vst3Identity, DescribesAnFxDynamicsEffectFromVossiantWithoutMidi)
{
    // describeBundle() returns an empty description unless the bundle holds exactly one class. The
    // name is therefore asserted first, with the path in the message, before anything else is
    // compared.
    const auto d = describeBundle();
    ASSERT_EQ (d.name, "Kelvarune") << "bundle: " << bundlePath();
    EXPECT_EQ (d.manufacturerName, "Vossiant");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    // The category can join several terms in one string, so each term is searched for instead of
    // comparing the whole text.
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_TRUE (d.category.contains ("Dynamics")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Kelvarune");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_NEAR (instance->getTailLengthSeconds(), 0.4, 1.0e-9);
    // A single program: hosts are shown no program list.
    EXPECT_LE (instance->getNumPrograms(), 1);
}

// The table is matched by position, so it fixes the parameters' order as well as their texts.
// Inserting or moving a parameter shifts every later row.
TEST (Vst3Parameters, FourteenParametersWithTheirNamesDefaultsAndLabelsPlusTheHostBypass)
{
    struct Expected
    {
        const char* name;
        const char* defaultText;
        const char* label;
    };
    const Expected expected[] = {
        { "Crossover", "110", "Hz" }, { "Sub", "40", "%" },        { "Sub Octave Down", "Off", "" },
        { "Harmonics", "50", "%" },   { "Focus", "400", "Hz" },    { "Drive", "30", "%" },
        { "Color", "30", "%" },       { "Key", "AUTO", "" },       { "Scale", "MINOR", "" },
        { "Lock", "100", "%" },       { "Kick Duck", "50", "%" },  { "Mix", "100", "%" },
        { "Output", "0.0", "dB" },    { "Phone Check", "Off", "" },
    };

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the host needs a bypass parameter";

    // The bypass is recognised by pointer, so it may sit anywhere in the host's list. The
    // remaining parameters keep their relative order, which the indexed comparison below needs.
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : instance->getParameters())
        if (p != bypass)
            own.add (p);
    // This must be fatal: the loop and the checks after it dereference own[0] to own[13].
    ASSERT_EQ (own.size(), 14);

    for (int i = 0; i < 14; ++i)
    {
        const auto& e = expected[i];
        auto* p = own[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getName (64), e.name);
        // The first text check shows that a new instance starts at its defaults; the next one
        // shows that the declared default value formats to the same text. Either could break
        // without the other.
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), e.defaultText);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_TRUE (p->isAutomatable());
    }
    // Rows 7 and 8 are Key and Scale. Key's 13 steps are AUTO plus twelve notes ending at B, so
    // note k sits at k / 12. Scale's three steps run from MAJOR at 0 to CHROMATIC at 1, with the
    // default MINOR between them.
    EXPECT_EQ (own[7]->getNumSteps(), 13);
    EXPECT_EQ (own[8]->getNumSteps(), 3);
    EXPECT_EQ (own[8]->getText (0.0f, 64), "MAJOR");
    EXPECT_EQ (own[8]->getText (1.0f, 64), "CHROMATIC");
    EXPECT_EQ (own[7]->getText (1.0f, 64), "B");
}

//==============================================================================
TEST (Vst3Layouts, TakesMonoOrStereoInputWithAnOptionalMonoOrStereoSidechain)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // One instance walks through all six combinations without being recreated, so each layout is
    // also tested as a change from the one before it.
    for (const auto& main : { mono, stereo })
        for (const auto& side : { disabled, mono, stereo })
        {
            SCOPED_TRACE (main.getDescription() + " + " + side.getDescription());
            const auto layout = layoutOf (main, side);
            EXPECT_TRUE (instance->checkBusesLayoutSupported (layout));
            ASSERT_TRUE (instance->setBusesLayout (layout));
            EXPECT_EQ (instance->getChannelCountOfBus (true, 0), main.size());
            // The sidechain is bus 1 on the input side. For the disabled set the expected size is
            // 0, so the bus still has to be there but without channels.
            EXPECT_EQ (instance->getChannelCountOfBus (true, 1), side.size());
            EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
        }
}

// Each case departs from an accepted layout in one bus only: the main input in the first two, the
// sidechain in the third and the output in the last two. A refusal can thus be traced to that bus.
TEST (Vst3Layouts, RefusesSurroundAndAnythingButAStereoOutput)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const struct
    {
        juce::AudioChannelSet main, side, out;
    } refused[] = {
        { juce::AudioChannelSet::create5point1(), disabled, stereo },
        { juce::AudioChannelSet::createLCR(), disabled, stereo },
        { stereo, juce::AudioChannelSet::create5point1(), stereo },
        { stereo, disabled, juce::AudioChannelSet::create5point1() },
        { stereo, disabled, mono },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.main.getDescription() + " + " + r.side.getDescription() + " -> " + r.out.getDescription());
        EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (r.main, r.side, r.out)));
    }
    // The loop only asks about layouts and applies none, so the live output must still be stereo
    // afterwards.
    EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
}

//==============================================================================
class Vst3Processing : public ::testing::TestWithParam<double>
{
};

// Runs once per sample rate. A single instance serves all six block-size runs, and the parameters
// are set just once, so the hard settings also have to survive each new layout and preparation.
TEST_P (Vst3Processing, OutputIsFiniteAndWithinUnitForEveryBlockSize)
{
    const double rate = GetParam();
    const TestSignal signal (rate);
    constexpr int maxBlock = 4096;

    auto instance = createInstance (rate, maxBlock);
    ASSERT_NE (instance, nullptr);
    driveHard (*instance);

    // Fixed sizes, then one that changes every call (now and then an empty block).
    const int sizes[] = { 1, 7, 64, 512, 4096, 0 };
    for (std::size_t k = 0; k < std::size (sizes); ++k)
    {
        // The 0 in the table is a marker for varying sizes and not a block length. By index
        // parity, sizes 1, 64 and 4096 run in stereo, while 7, 512 and the varying run are mono.
        const int size = sizes[k];
        // Both layouts see every rate: stereo with a stereo sidechain, mono with a mono one.
        const bool stereoRun = k % 2 == 0;
        SCOPED_TRACE ("block size " + (size > 0 ? juce::String (size) : juce::String ("varying"))
                      + (stereoRun ? ", stereo" : ", mono"));

        // The order matters: resources are released before the buses change, and the instance is
        // prepared again afterwards so that it sets itself up for the new channel counts.
        instance->releaseResources();
        ASSERT_TRUE (instance->setBusesLayout (stereoRun ? layoutOf (stereo, stereo) : layoutOf (mono, mono)));
        instance->prepareToPlay (rate, maxBlock);

        // A fixed seed makes the varying sizes the same on every run, so a failure can be
        // reproduced.
        std::uint32_t seed = 12345;
        int call = 0;
        const auto result = run (*instance, signal, [&] {
            if (size > 0)
                return size;
            // A linear congruential step whose low bits repeat quickly, hence the shift before the
            // modulo. From 12345 the first seed is 87628868; shifted by 8 it is 342300, modulo
            // 4096 it is 2332, and the block gets 2333 samples. Sizes range from 1 to 4096, and
            // every 17th call gives 0.
            seed = seed * 1664525u + 1013904223u;
            return ++call % 17 == 0 ? 0 : 1 + static_cast<int> ((seed >> 8) % maxBlock);
        });

        EXPECT_TRUE (result.allFinite);
        EXPECT_LE (result.peak, 1.0f);
        // A mean square of 0.001 is about -30 dBFS. Without this floor, an engine that muted
        // itself after the bad samples would pass the two checks above. A NaN sum fails here too.
        EXPECT_GT (result.sumOfSquares / static_cast<double> (result.samples), 1.0e-3) << "the output went silent";
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so the rate is cast to
// an integer first: 44100.0 becomes "44100Hz".
INSTANTIATE_TEST_SUITE_P (Rates, Vst3Processing, ::testing::Values (8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param)) + "Hz"; });

//==============================================================================
// The bypass crosses between the processed sound and the dry input over 5 ms.
constexpr int bypassFade = 240; // at 48 kHz

// One instance plays three stretches in a row: processed, bypassed and processed again. The last
// is compared with a second instance that heard nothing else, so any state carried across the
// bypass shows up as a difference.
TEST (Vst3Bypass, PassesTheInputUnchangedThenResumesFromAFreshEngine)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    // A key set by hand, so that nothing learnt before the bypass can colour what follows.
    const auto setUp = [] (juce::AudioPluginInstance& instance) {
        // Step 1 of Key's twelve intervals is the first entry after AUTO. Both instances get the
        // same settings from this lambda, since the final comparison is only meaningful between
        // equal settings.
        setNormalised (instance, "Key", 1.0f / 12.0f);
        setNormalised (instance, "Sub", 0.8f);
    };

    auto instance = createInstance (rate, block);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setBusesLayout (layoutOf (stereo, disabled)));
    instance->prepareToPlay (rate, block);
    setUp (*instance);

    const auto before = kelvtest::makeBassLine ({ { 45, 45, 0.5, 0.0, 0.5 } }, rate);
    const auto processed = renderLeft (*instance, before, block);
    EXPECT_GT (kelvtest::rms (kelvtest::difference (processed, before), 0, before.size()), 1.0e-3)
        << "the layers should be heard before the bypass";

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    const auto whileBypassed = kelvtest::makeBassLine ({ { 52, 52, 0.3, 0.0, 0.4 } }, rate);
    const auto passed = renderLeft (*instance, whileBypassed, block);
    // The comparison is exact, with no tolerance, so even a gain of almost 1 would fail. The first
    // 240 samples are left out because they still mix in the processed sound.
    EXPECT_TRUE (std::equal (passed.begin() + bypassFade, passed.end(), whileBypassed.begin() + bypassFade))
        << "once the fade is over, the input passes unchanged";

    bypass->setValueNotifyingHost (0.0f);
    const auto after = kelvtest::makeBassLine ({ { 40, 40, 0.5, 0.0, 0.6 } }, rate);
    const auto resumed = renderLeft (*instance, after, block);

    // A new instance fed only the last stretch: the first block after the bypass starts from
    // a reset engine, so the two outputs agree once the processed sound has faded in.
    auto fresh = createInstance (rate, block);
    ASSERT_NE (fresh, nullptr);
    ASSERT_TRUE (fresh->setBusesLayout (layoutOf (stereo, disabled)));
    fresh->prepareToPlay (rate, block);
    setUp (*fresh);
    const auto reference = renderLeft (*fresh, after, block);

    ASSERT_EQ (resumed.size(), reference.size());
    float largest = 0.0f;
    // The resumed instance fades in from the dry input while the fresh one does not, so they may
    // differ during the first 240 samples.
    for (std::size_t i = bypassFade; i < resumed.size(); ++i)
        largest = std::max (largest, std::abs (resumed[i] - reference[i]));
    EXPECT_LT (largest, 1.0e-6f);
    // Agreement with the reference alone would also hold if both instances merely passed their
    // input through, so the output must differ from the input as well.
    EXPECT_GT (kelvtest::rms (kelvtest::difference (resumed, after), 0, after.size()), 1.0e-3) << "processing did not resume";
}

TEST (Vst3Bypass, EngagedAndReleasedMidNoteStepsNoMoreThanTheMusicItself)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    auto instance = createInstance (rate, block);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setBusesLayout (layoutOf (stereo, disabled)));
    instance->prepareToPlay (rate, block);
    setNormalised (*instance, "Key", 8.0f / 12.0f); // G
    setNormalised (*instance, "Sub", 1.0f);
    setNormalised (*instance, "Harmonics", 1.0f);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // One held G, the bypass engaged at 1.0 s and released at 1.5 s, both inside blocks' starts
    // the host chooses (here every 128 samples).
    const auto note = kelvtest::makeBassLine ({ { 43, 43, 2.2, 0.0, 0.5 } }, rate);
    // Both positions are block starts: 48000 is 375 × 128 and 72064 is 563 × 128. Exactly 1.5 s
    // would be sample 72000, in the middle of a block, so the next start is used.
    const std::size_t engage = 48000, release = 72064;
    std::vector<float> out (note.size());
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < note.size(); start += block)
    {
        // Set before each block, so the change takes effect from that block's first sample. Blocks
        // 375 to 562 are bypassed.
        bypass->setValueNotifyingHost (start >= engage && start < release ? 1.0f : 0.0f);
        const auto n = static_cast<int> (std::min<std::size_t> (block, note.size() - start));
        auto buffer = hostBuffer (*instance, n);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, note.data() + start, n);
        instance->processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, out.begin() + static_cast<std::ptrdiff_t> (start));
    }

    const auto added = kelvtest::difference (out, note);
    // Looks at the last 4800 samples (0.1 s) before the switch. If the layers were silent there,
    // crossing to the dry signal would be trivially smooth and the step checks would prove
    // nothing.
    ASSERT_GT (kelvtest::rms (added, engage - 4800, engage), 0.02) << "the layers should be sounding when the bypass is engaged";
    EXPECT_TRUE (std::equal (out.begin() + static_cast<std::ptrdiff_t> (engage + bypassFade),
                             out.begin() + static_cast<std::ptrdiff_t> (release),
                             note.begin() + static_cast<std::ptrdiff_t> (engage + bypassFade)));

    // The music's own steepest step: the processed note before the bypass.
    const auto own = kelvtest::maxStep (out, 24000, engage);
    // The window opens one sample early so that it includes the step across the switch itself,
    // from sample 47999 to 48000, and it covers the whole fade.
    const auto atEngage = kelvtest::maxStep (out, engage - 1, engage + bypassFade + 1);
    const auto atRelease = kelvtest::maxStep (out, release - 1, release + bypassFade + 1);
    EXPECT_LE (atEngage, own) << "engaged: " << juce::Decibels::gainToDecibels (atEngage) << " dBFS against "
                              << juce::Decibels::gainToDecibels (own) << " dBFS";
    EXPECT_LE (atRelease, own) << "released: " << juce::Decibels::gainToDecibels (atRelease) << " dBFS against "
                               << juce::Decibels::gainToDecibels (own) << " dBFS";
}

//==============================================================================
TEST (Vst3State, ANewInstanceRestoresEveryParameter)
{
    auto source = createInstance();
    ASSERT_NE (source, nullptr);

    juce::StringArray defaults;
    for (auto* p : source->getParameters())
    {
        // The bypass is recorded too, although it is not changed, so that defaults[i] lines up
        // with parameter i in the comparison loop.
        defaults.add (p->getCurrentValueAsText());
        // Picks a value at least 0.3 away from the default: a default of 0.1 goes to 0.8, one of
        // 0.5 goes to 0.2.
        if (p != source->getBypassParameter())
            p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.8f : 0.2f);
    }

    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    const auto& a = source->getParameters();
    const auto& b = restored->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        if (a[i] == source->getBypassParameter())
            continue;
        SCOPED_TRACE (a[i]->getName (64));
        EXPECT_EQ (b[i]->getCurrentValueAsText(), a[i]->getCurrentValueAsText());
        // Equal texts alone would also be seen if neither instance had taken the new values;
        // differing from the default shows that the state was really carried over.
        EXPECT_NE (b[i]->getCurrentValueAsText(), defaults[i]);
        // The host keeps what it sent; the plug-in snaps switches and choices to their steps.
        if (! a[i]->isDiscrete() && ! a[i]->isBoolean())
            EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 0.01f);
    }
}

//==============================================================================
TEST (Vst3Editor, OpensPaintsAndClosesTwentyTimes)
{
    // Prepared for 2048 samples because the runs below use blocks of both 512 and 2048, and no
    // block may exceed the prepared size.
    constexpr int maxBlock = 2048;
    auto instance = createInstance (48000.0, maxBlock);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setBusesLayout (layoutOf (stereo, stereo)));
    instance->prepareToPlay (48000.0, maxBlock);

    // Some audio first, so the display has something to show.
    const TestSignal signal (48000.0, 0.3);
    run (*instance, signal, [] { return 512; });

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE ("opening " + juce::String (i + 1));
        // The caller owns the returned editor. While an editor is still registered with the
        // processor, this call returns that same one, so each round must destroy its editor to get
        // a new one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 900);
        EXPECT_EQ (editor->getHeight(), 600);

        editor->addToDesktop (0);
        editor->setVisible (true);
        // The window and the plug-in's timers advance only while messages are pumped. The first
        // opening is given more time than the later ones.
        pumpMessages (i == 0 ? 300 : 60);
        // Audio keeps running while the window is open, as in a host.
        run (*instance, signal, [] { return maxBlock; });
        // repaint() only marks the area as dirty; the drawing happens in the message loop that
        // runs next.
        editor->repaint();
        pumpMessages (40);

        editor->setVisible (false);
        // Deleting the editor unregisters it from the processor, which the null check below
        // confirms. The short pump lets pending window events finish before the next opening.
        editor.reset();
        pumpMessages (10);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }
}
