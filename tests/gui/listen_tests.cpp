/*
 * Checks what the LISTEN display shows: its texts, its axis and bar geometry, its colours and its
 * painted pixels. The plain tests call the listenview functions directly. The fixture tests run no
 * audio: they write values into the engine's display feed through EngineProbe, paint the component
 * into an image and compare pixels, mostly between two images made in the same test. Feed values
 * stay as written until overwritten, so the order of the writes within a test matters, while each
 * test starts with a new processor.
 */
#include "GuiTestHelpers.h"
#include "../helpers/EngineProbe.h"

#include "Listen.h"
#include "PluginProcessor.h"
#include "theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lv = listenview;

namespace
{
// Equal temperament around A4: note 69 is 440 Hz and every 12 notes double it, so note 45 gives
// 440 * 2^-2 = 110 Hz. Fractional notes are allowed, which lets the tests place a pitch some cents
// off a note.
float hzOfNote (float note)
{
    return 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
}
} // namespace

//==============================================================================
TEST (ListenText, NoteNamesRoundHalvesToEven)
{
    // Exact halves go to the even note, so 60.5 falls to 60 (C4) while 61.5 rises to 62 (D4). The
    // 60.49 and 60.51 cases show that this applies to the exact half alone.
    const std::pair<float, const char*> cases[] {
        { 69.0f, "A4" }, { 60.0f, "C4" }, { 33.0f, "A1" },
        { 60.5f, "C4" }, { 61.5f, "D4" }, { 59.5f, "C4" }, { 60.49f, "C4" }, { 60.51f, "C#4" },
        { 11.5f, "C0" }, { 0.0f, "C-1" }, { -1.0f, "B-1" }, { 127.0f, "G9" },
    };

    for (auto [note, name] : cases)
        EXPECT_EQ (lv::noteName (note), name) << note;

    EXPECT_EQ (lv::roundHalfEven (2.5f), 2);
    EXPECT_EQ (lv::roundHalfEven (-2.5f), -2);
    EXPECT_EQ (lv::roundHalfEven (-3.5f), -4);
    // Converting NaN to an integer is undefined in C++, so the function must give a fixed result
    // for it.
    EXPECT_EQ (lv::roundHalfEven (std::nanf ("")), 0);
}

TEST (ListenText, TrackedFrequencyShowsSignedCents)
{
    EXPECT_EQ (lv::trackedDetail (55.0f), "55.0 Hz  +0c");
    // Cents count from the nearest note: 45.3 rounds to 45 and reads +30c, while 45.7 rounds to 46
    // and reads -30c.
    EXPECT_EQ (lv::trackedDetail (hzOfNote (45.3f)), juce::String (hzOfNote (45.3f), 1) + " Hz  +30c");
    EXPECT_EQ (lv::trackedDetail (hzOfNote (45.7f)), juce::String (hzOfNote (45.7f), 1) + " Hz  -30c");
    EXPECT_EQ (lv::targetDetail (110.0f), "110.0 Hz");

    EXPECT_FLOAT_EQ (lv::noteOf (440.0f), 69.0f);
    // Zero and negative frequencies have no logarithm; note 0 stands for them.
    EXPECT_FLOAT_EQ (lv::noteOf (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (lv::noteOf (-20.0f), 0.0f);

    // The threshold lies between 0.015 and 0.03 of a semitone, so a 1.5 cent difference does not
    // count as moved and a 3 cent one does.
    EXPECT_FALSE (lv::moved (33.0f, 33.015f));
    EXPECT_TRUE (lv::moved (33.0f, 33.03f));
    EXPECT_EQ (lv::pullText (true), "pulled into key");
    EXPECT_EQ (lv::pullText (false), "already in key");
}

TEST (ListenText, KeyRow)
{
    struct Case
    {
        // keyIndex runs from 0 for C, with -1 for no key yet. keyParam 0 is automatic and n picks
        // key n - 1, so 3 means D.
        int keyIndex, scaleIndex, keyParam;
        float confidence;
        const char* key;
        const char* source;
    };
    const Case cases[] {
        { -1, 1, 0, 0.0f, "KEY  learning...", "auto" },
        { 2, 2, 3, 1.0f, "KEY  D CHROMATIC", "set by hand" },
        { 2, 2, 0, 0.5f, "KEY  D MINOR", "auto  50% sure" }, // automatic mode never says chromatic
        { 9, 0, 0, 0.634f, "KEY  A MAJOR", "auto  63% sure" },
        { 11, 1, 12, 1.0f, "KEY  B MINOR", "set by hand" },
        { 0, 1, 0, 0.125f, "KEY  C MINOR", "auto  12% sure" }, // 12.5 goes to the even 12
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (lv::keyText (c.keyIndex, c.scaleIndex, c.keyParam), c.key);
        EXPECT_EQ (lv::keySource (c.keyParam, c.keyIndex, c.confidence), c.source);
    }
}

TEST (ListenGeometry, LogAxisFrom30HzTo4kHz)
{
    const auto w = 316.0f;
    // The position is ln(f / 30) / ln(4000 / 30) of the width: for 300 Hz, 2.303 / 4.893 = 0.4706.
    EXPECT_NEAR (lv::axisPos (300.0f, w), 0.4706f * w, 0.01f);
    EXPECT_NEAR (lv::axisPos (3000.0f, w), 0.9412f * w, 0.01f);
    EXPECT_FLOAT_EQ (lv::axisPos (30.0f, w), 0.0f);
    EXPECT_FLOAT_EQ (lv::axisPos (20.0f, w), 0.0f);      // a crossover below 30 Hz sits at the left edge
    EXPECT_FLOAT_EQ (lv::axisPos (4000.0f, w), w);
    EXPECT_FLOAT_EQ (lv::axisPos (9000.0f, w), w);       // harmonics above 4 kHz stay at the right edge
    EXPECT_FLOAT_EQ (lv::axisPos (std::nanf (""), w), 0.0f);

    // A full bar is 68 high in an area of 84. Level 0.5 gives 34, levels above 1 are held at 68,
    // and the last argument scales the bar down by 1 - duck, so half a duck leaves 17.
    EXPECT_FLOAT_EQ (lv::barHeight (0.5f, 84.0f, 0.0f), 34.0f);
    EXPECT_FLOAT_EQ (lv::barHeight (3.0f, 84.0f, 0.0f), 68.0f);
    EXPECT_FLOAT_EQ (lv::barHeight (3.0f, 84.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (lv::barHeight (0.5f, 84.0f, 0.5f), 17.0f);
}

TEST (ListenGeometry, CellColours)
{
    // With no key (-1) and all twelve mask bits set (4095), no cell is singled out as the root.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (lv::cellColour (i, -1, 4095), theme::goldC) << i;

    // Bit i of the mask is pitch class i. In A minor, 9 is the root, 0 (C) belongs to the scale
    // and 1 (C#) does not, which covers all three colours.
    const auto aMinor = kelv::scaleMask (9, 1);
    EXPECT_EQ (lv::cellColour (9, 9, aMinor), theme::pink);
    EXPECT_EQ (lv::cellColour (0, 9, aMinor), theme::goldC);
    EXPECT_EQ (lv::cellColour (1, 9, aMinor), theme::ink40);
}

//==============================================================================
/** A processor with a hand-set display feed and a LISTEN display of the editor's size. */
class ListenRender : public ::testing::Test
{
protected:
    void setKeyParam (int index)
    {
        // The host-facing setter takes a normalised value, so the index has to be converted first.
        auto* p = proc.apvts.getParameter (ids::key);
        p->setValueNotifyingHost (p->convertTo0to1 (static_cast<float> (index)));
    }

    // Fills the feed as for a voiced pitch in A minor. It leaves duckDepth and bridgeLevel alone
    // and overwrites pitchValid and the key fields, so a test that wants other values there must
    // set them after this call.
    void heard (float trackedHz, float targetHz)
    {
        auto& e = kelv::EngineProbe::feed (proc.engine);
        e.trackedHz = trackedHz;
        e.targetHz = targetHz;
        e.builtHz = targetHz;
        e.pitchValid = 1;
        e.keyIndex = 9;
        e.scaleIndex = 1;
        e.keyConfidence = 0.634f;
        e.bodyLevel = 0.3f;
        e.gateLevel = 1.0f;
        e.subLevel = 0.32f;

        for (int k = 2; k <= 24; ++k)
            e.harmonicLevels[k] = 0.6f / static_cast<float> (k * k);

        for (int i = 0; i < 12; ++i)
            e.chroma[i] = (kelv::scaleMask (9, 1) >> i) & 1 ? 0.3f + 0.05f * static_cast<float> (i) : 0.05f;
        // Must follow the loop, which gave the root only 0.3 + 0.05 * 9 = 0.75.
        e.chroma[9] = 1.0f;
    }

    /** Paints the display over the panel colour it sits on in the editor. */
    juce::Image renderOnPanel()
    {
        juce::Image image (juce::Image::ARGB, listen.getWidth(), listen.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (theme::ink90);
        listen.paintEntireComponent (g, true);
        return image;
    }

    juce::Image renderAndSave (const juce::String& name)
    {
        auto image = renderOnPanel();
        guitest::savePng (image, "listen-" + name);
        return image;
    }

    static juce::Image spectrumOf (const juce::Image& image)
    {
        // The spectrum area starts at y 152; the meter test derives its sample rows from the same
        // offset.
        return image.getClippedImage ({ 0, 152, 316, 84 });
    }

    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        // Pixels must match exactly. The loops run over the size of a, so both images should have
        // the same size.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    KelvaruneProcessor proc;
    // Declared after proc because it is built from it: members are destroyed in reverse order, so
    // the display goes first.
    Listen listen { proc };

    // The image takes its size from the component, so the bounds must be set before anything is
    // painted.
    void SetUp() override { listen.setBounds (0, 0, 316, 250); }
};

TEST_F (ListenRender, BeforeTheFirstHopShowsNoBars)
{
    const auto quiet = renderAndSave ("before-first-hop");
    ASSERT_EQ (quiet.getWidth(), 316);
    ASSERT_EQ (quiet.getHeight(), 250);

    // The layer bars need a target; without one the tracked values alone draw nothing in the spectrum.
    kelv::EngineProbe::feed (proc.engine).builtHz = 55.0f;
    kelv::EngineProbe::feed (proc.engine).subLevel = 0.5f;
    EXPECT_TRUE (sameImage (spectrumOf (quiet), spectrumOf (renderOnPanel())));
}

TEST_F (ListenRender, TrackedNotesAndKeys)
{
    heard (55.0f, 55.0f);
    const auto inKey = renderAndSave ("a1-in-key");

    heard (hzOfNote (45.3f), hzOfNote (45.0f));
    renderAndSave ("pulled-into-key");

    heard (hzOfNote (45.7f), hzOfNote (46.0f));
    // Comes after heard(), which marks the pitch as valid.
    kelv::EngineProbe::feed (proc.engine).pitchValid = 0;
    renderAndSave ("unvoiced-hop");

    heard (73.42f, 73.42f);
    setKeyParam (3);
    // Replaces the A minor that heard() has just written, so the feed agrees with parameter index
    // 3, which is D.
    kelv::EngineProbe::feed (proc.engine).keyIndex = 2;
    kelv::EngineProbe::feed (proc.engine).scaleIndex = 2;
    kelv::EngineProbe::feed (proc.engine).keyConfidence = 1.0f;
    renderAndSave ("d-chromatic-by-hand");

    // Compares the first picture with the last state only; the two in between are just saved.
    EXPECT_FALSE (sameImage (inKey, renderOnPanel()));
}

TEST_F (ListenRender, FullDuckFlattensEveryBar)
{
    heard (55.0f, 55.0f);
    const auto withBars = renderAndSave ("bars");

    kelv::EngineProbe::feed (proc.engine).duckDepth = 1.0f;
    const auto ducked = renderAndSave ("ducked");

    heard (55.0f, 0.0f);
    kelv::EngineProbe::feed (proc.engine).targetHz = 0.0f;
    // heard() does not reset the duck, so it would still be 1 here and flatten the bars by itself.
    // At 0, the missing target alone has to empty the spectrum.
    kelv::EngineProbe::feed (proc.engine).duckDepth = 0.0f;
    const auto noTarget = renderOnPanel();

    EXPECT_FALSE (sameImage (spectrumOf (withBars), spectrumOf (ducked)));
    EXPECT_TRUE (sameImage (spectrumOf (ducked), spectrumOf (noTarget)));
}

TEST_F (ListenRender, AKeySetByHandShowsAtOnceWithoutAudio)
{
    // Key E, scale MINOR, set by hand; no audio has run, so the engine has reported no key.
    setKeyParam (5);
    // Makes sure the key in the next picture can come only from the parameter.
    ASSERT_EQ (proc.engine.display().keyIndex.load(), -1);
    const auto atOnce = renderAndSave ("key-by-hand-no-audio");

    // What the panel shows once the engine reports the same key at its next hop.
    kelv::EngineProbe::feed (proc.engine).keyIndex = 4;
    kelv::EngineProbe::feed (proc.engine).scaleIndex = 1;
    kelv::EngineProbe::feed (proc.engine).keyConfidence = 1.0f;
    const auto reported = renderOnPanel();

    // Covers y 62 to 144, ending above the spectrum.
    const juce::Rectangle<int> keyRowAndStrip { 0, 62, 316, 82 };
    EXPECT_TRUE (sameImage (atOnce.getClippedImage (keyRowAndStrip), reported.getClippedImage (keyRowAndStrip)));

    // The reported key is -1, yet parameter 5 yields key index 4, E, with the scale taken from the
    // second argument.
    const auto shown = lv::keyShown (5, 1, -1, 0);
    EXPECT_EQ (lv::keyText (shown.keyIndex, shown.scaleIndex, 5), "KEY  E MINOR");
    EXPECT_EQ (lv::keySource (5, shown.keyIndex, 0.0f), "set by hand");

    // Back in AUTO with nothing learnt yet, it is learning again.
    setKeyParam (0);
    // The feed still holds the E reported above, which automatic mode would otherwise have to
    // show.
    kelv::EngineProbe::feed (proc.engine).keyIndex = -1;
    EXPECT_FALSE (sameImage (atOnce.getClippedImage (keyRowAndStrip), renderOnPanel().getClippedImage (keyRowAndStrip)));
    EXPECT_EQ (lv::keyShown (0, 1, -1, 0).keyIndex, -1);
}

TEST_F (ListenRender, MetersShowTheGateAndTheBridgeStandingInWhileItWaits)
{
    // At a new note the bridge sounds it while the gate still waits for its confirmation: the
    // panel shows both, each bar filled as far as the feed's value goes.
    heard (55.0f, 55.0f);
    struct Case
    {
        const char* name;
        float gate, bridge;
    };
    const Case cases[] { { "layers-shut", 0.0f, 0.0f }, { "bridge-standing-in", 0.0f, 1.0f },
                         { "bridge-handing-over", 0.5f, 0.5f }, { "gate-open", 1.0f, 0.0f } };

    // Where the bars lie: the spectrum's top left, a left and a right sample of each.
    constexpr int barLeft = 6 + 38, barWidth = 30, gateY = 152 + 4 + 5, bridgeY = gateY + 11;
    // Parts 0.1 and 0.9 sample x 47 and x 71. A half-filled bar ends near x 59, so it colours the
    // first and not the second.
    const auto filled = [] (const juce::Image& image, int y, float part, juce::Colour colour)
    { return image.getPixelAt (barLeft + static_cast<int> (part * barWidth), y) == colour; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kelv::EngineProbe::feed (proc.engine).gateLevel = c.gate;
        kelv::EngineProbe::feed (proc.engine).bridgeLevel = c.bridge;
        const auto image = renderAndSave (juce::String ("meters-") + c.name);

        // The expected fill follows from the level: 0.5 passes the 0.1 sample and fails the 0.9
        // one, while 0 fails both.
        EXPECT_EQ (filled (image, gateY, 0.1f, theme::goldC), c.gate >= 0.1f);
        EXPECT_EQ (filled (image, gateY, 0.9f, theme::goldC), c.gate >= 0.9f);
        EXPECT_EQ (filled (image, bridgeY, 0.1f, theme::pink), c.bridge >= 0.1f);
        EXPECT_EQ (filled (image, bridgeY, 0.9f, theme::pink), c.bridge >= 0.9f);
    }
}
