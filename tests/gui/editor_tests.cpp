#include "GuiTestHelpers.h"
#include "../helpers/EngineProbe.h"

#include "BrumeLookAndFeel.h"
#include "PluginEditor.h"
#include "dsp/Presets.h"
#include "theme.h"

#include <gtest/gtest.h>

#include <memory>

namespace juce::detail
{
// JUCE's own step of the message loop: delivers the next pending message, if any.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
/** The label a knob's slider shows its value in. */
juce::Label* valueBoxOf (Knob& knob)
{
    for (auto* child : knob.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

/** A value box drawn from scratch as the look describes it: the small mono face, paper text
    centred on ink95 inside an ink70 outline, 70 x 16. */
juce::Image referenceValueBox (const juce::String& text)
{
    BrumeLookAndFeel lnf;
    juce::Label label;
    label.setLookAndFeel (&lnf);
    label.setFont (theme::mono (10.5f));
    label.setColour (juce::Label::textColourId, theme::paper);
    label.setColour (juce::Label::backgroundColourId, theme::ink95);
    label.setColour (juce::Label::outlineColourId, theme::ink70);
    label.setJustificationType (juce::Justification::centred);
    label.setText (text, juce::dontSendNotification);
    label.setSize (70, 16);
    auto image = guitest::render (label);
    label.setLookAndFeel (nullptr);
    return image;
}

/** A processor with its window open. The timer never fires here (no message loop
    runs), so tests call timerCallback() to stand for one tick. */
class EditorTest : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& param (const juce::String& id) { return *proc.apvts.getParameter (id); }

    float plain (const juce::String& id) { return proc.apvts.getRawParameterValue (id)->load(); }

    /** A parameter change as the host's automation makes it. */
    void setPlain (const juce::String& id, float value)
    {
        auto& p = param (id);
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        p.endChangeGesture();
    }

    void tick() { editor->timerCallback(); }

    void pickPreset (int itemId) { editor->presetBox.setSelectedId (itemId, juce::sendNotificationSync); }

    /** A pick from the preset pop-up: the menu selects the item and the box reports the
        change later, from the message loop. */
    void pickFromPopUp (int itemId) { editor->presetBox.setSelectedId (itemId, juce::sendNotificationAsync); }

    /** Lets the message loop deliver what is pending (asynchronous notifications, and any
        timer callbacks that fall due meanwhile). */
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }

    /** Delivers the pending messages one step at a time, with a timer tick after each step. */
    void pumpWithTicks()
    {
        for (int i = 0; i < 100 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
            tick();
    }

    KelvaruneProcessor proc;
    std::unique_ptr<KelvaruneEditor> editor = std::make_unique<KelvaruneEditor> (proc);
};
} // namespace

//==============================================================================
TEST_F (EditorTest, EveryKnobIsBoundToItsParameterBothWays)
{
    struct Case
    {
        Knob KelvaruneEditor::*knob;
        const juce::String& id;
        const char* caption;
        float fromHost, fromUser;
    };
    const Case cases[] {
        { &KelvaruneEditor::xoverKnob, ids::xover, "CROSSOVER", 150.0f, 75.0f },
        { &KelvaruneEditor::subKnob, ids::sub, "SUB", 12.0f, 88.0f },
        { &KelvaruneEditor::harmKnob, ids::harm, "HARMONICS", 7.0f, 93.0f },
        { &KelvaruneEditor::focusKnob, ids::focus, "FOCUS", 900.0f, 180.0f },
        { &KelvaruneEditor::driveKnob, ids::drive, "DRIVE", 64.0f, 3.0f },
        { &KelvaruneEditor::colorKnob, ids::color, "COLOR", 81.0f, 19.0f },
        { &KelvaruneEditor::lockKnob, ids::lock, "LOCK", 25.0f, 60.0f },
        { &KelvaruneEditor::duckKnob, ids::duck, "KICK DUCK", 90.0f, 10.0f },
        { &KelvaruneEditor::mixKnob, ids::mix, "MIX", 45.0f, 70.0f },
        { &KelvaruneEditor::outputKnob, ids::output, "OUTPUT", -6.5f, 3.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption);
        auto& knob = (*editor).*(c.knob);
        EXPECT_EQ (knob.caption, c.caption);

        setPlain (c.id, c.fromHost);
        EXPECT_NEAR (knob.slider.getValue(), c.fromHost, 1.0e-3);

        knob.slider.setValue (c.fromUser, juce::sendNotificationSync);
        EXPECT_NEAR (plain (c.id), c.fromUser, 1.0e-3);
    }
}

TEST_F (EditorTest, BoxesAndTogglesAreBoundToTheirParametersBothWays)
{
    auto& e = *editor;
    ASSERT_EQ (e.keyBox.getNumItems(), 13);
    EXPECT_EQ (e.keyBox.getItemText (0), "AUTO");
    EXPECT_EQ (e.keyBox.getItemText (12), "B");
    EXPECT_EQ (e.keyBox.getText(), "AUTO");
    ASSERT_EQ (e.scaleBox.getNumItems(), 3);
    EXPECT_EQ (e.scaleBox.getText(), "MINOR");

    setPlain (ids::key, 5.0f);
    EXPECT_EQ (e.keyBox.getText(), "E");
    e.keyBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (plain (ids::key), 1.0f);

    setPlain (ids::scale, 2.0f);
    EXPECT_EQ (e.scaleBox.getText(), "CHROMATIC");
    e.scaleBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (plain (ids::scale), 0.0f);

    for (auto [button, id] : { std::pair { &e.octaveDownButton, &ids::subOct }, std::pair { &e.phoneButton, &ids::phone } })
    {
        SCOPED_TRACE (id->toStdString());
        setPlain (*id, 1.0f);
        EXPECT_TRUE (button->getToggleState());
        button->setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (plain (*id), 0.0f);
    }
}

//==============================================================================
TEST_F (EditorTest, PresetBoxListsTheFactoryPresets)
{
    const auto& presets = kelv::presets();
    ASSERT_EQ (editor->presetBox.getNumItems(), static_cast<int> (presets.size()));

    for (int i = 0; i < editor->presetBox.getNumItems(); ++i)
    {
        EXPECT_EQ (editor->presetBox.getItemId (i), i + 1);
        EXPECT_EQ (editor->presetBox.getItemText (i), presets[static_cast<size_t> (i)].name);
    }

    EXPECT_EQ (editor->presetBox.getItemText (6), "Grit");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "PRESETS");
}

TEST_F (EditorTest, ChoosingAPresetAppliesItAndAnEditStarsItsName)
{
    auto& box = editor->presetBox;

    pickPreset (7);
    EXPECT_EQ (proc.currentPreset.load(), 6);
    EXPECT_FLOAT_EQ (plain (ids::drive), 85.0f);
    EXPECT_FLOAT_EQ (plain (ids::focus), 700.0f);
    tick();
    EXPECT_EQ (box.getSelectedId(), 7);
    EXPECT_EQ (box.getText(), "Grit");

    // The phone check is a listening aid, not an edit of the sound.
    editor->phoneButton.setToggleState (true, juce::sendNotificationSync);
    tick();
    EXPECT_EQ (box.getText(), "Grit");

    editor->driveKnob.slider.setValue (40.0, juce::sendNotificationSync);
    tick();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "Grit *");
    EXPECT_EQ (proc.currentPreset.load(), -1);

    pickPreset (7);
    EXPECT_FLOAT_EQ (plain (ids::drive), 85.0f);
    tick();
    EXPECT_EQ (box.getText(), "Grit");
}

TEST_F (EditorTest, APickFromThePopUpAppliesThePickedPresetWhateverTheTimerDoesMeanwhile)
{
    auto& box = editor->presetBox;

    // Each pick lands between two timer ticks, before the box reports it.
    struct Pick
    {
        int item;
        const char* name;
        float focus;
    };
    const Pick picks[] { { 7, "Grit", 700.0f }, { 4, "808 Glue", 350.0f }, { 7, "Grit", 700.0f } };

    for (const auto& pick : picks)
    {
        SCOPED_TRACE (pick.name);
        pickFromPopUp (pick.item);
        tick();
        pump();
        tick();
        pump();

        EXPECT_EQ (proc.currentPreset.load(), pick.item - 1);
        EXPECT_FLOAT_EQ (plain (ids::focus), pick.focus);
        EXPECT_EQ (box.getText().toStdString(), pick.name);
    }

    // From CUSTOM too, after an edit.
    editor->driveKnob.slider.setValue (40.0, juce::sendNotificationSync);
    tick();
    ASSERT_EQ (box.getSelectedId(), 0);
    pickFromPopUp (3);
    tick();
    pump();
    tick();
    EXPECT_EQ (proc.currentPreset.load(), 2);
    EXPECT_EQ (box.getText().toStdString(), "Club Sub");

    // The box still follows a preset set elsewhere (a restored state, the host's program).
    proc.applyPreset (1);
    tick();
    pump();
    EXPECT_EQ (box.getText().toStdString(), "Laptop Rescue");
    EXPECT_EQ (proc.currentPreset.load(), 1);
}

TEST_F (EditorTest, APickMadeInTheOpenedPopUpMenuIsApplied)
{
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& box = editor->presetBox;

    struct Pick
    {
        int item;
        const char* name;
        float focus;
    };

    for (const auto& pick : { Pick { 7, "Grit", 700.0f }, Pick { 4, "808 Glue", 350.0f } })
    {
        SCOPED_TRACE (pick.name);
        // The menu opens at once. The message loop is not run while it is open: without a window
        // manager the test's window may not hold the focus, and a menu that sees no focused
        // window for 10 ms closes itself (a real user's menu has the focus). The editor's timer
        // still ticks meanwhile.
        box.showPopup();
        auto* menu = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        ASSERT_NE (menu, nullptr);
        tick();
        tick();

        // Arrow keys from the ticked item (or from the top when none is) to the pick, then return.
        const auto from = box.getSelectedId();
        for (int i = from; i < pick.item; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        for (int i = pick.item; i < from; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        tick();
        pumpWithTicks();

        EXPECT_EQ (proc.currentPreset.load(), pick.item - 1);
        EXPECT_FLOAT_EQ (plain (ids::focus), pick.focus);
        EXPECT_EQ (box.getText().toStdString(), pick.name);
    }

    editor->removeFromDesktop();
}

TEST_F (EditorTest, TheBoxFollowsThePresetStateWithoutApplyingAgain)
{
    auto& box = editor->presetBox;

    // A restored state names preset 3 while the parameters hold other values.
    proc.currentPreset.store (3);
    tick();
    EXPECT_EQ (box.getSelectedId(), 4);
    EXPECT_EQ (box.getText(), "808 Glue");
    EXPECT_FLOAT_EQ (plain (ids::drive), 30.0f);
    EXPECT_EQ (proc.currentPreset.load(), 3);

    // Host automation of a choice moves the box and ends the preset.
    setPlain (ids::key, 4.0f);
    EXPECT_EQ (editor->keyBox.getText(), "D#");
    tick();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "CUSTOM");

    proc.currentPreset.store (-2);
    tick();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "PRESETS");
}

//==============================================================================
TEST_F (EditorTest, InitRestoresEveryDefaultClearsThePresetAndRestartsLearning)
{
    pickPreset (3);
    setPlain (ids::key, 5.0f);
    setPlain (ids::scale, 2.0f);
    setPlain (ids::output, -6.0f);
    setPlain (ids::phone, 1.0f);
    setPlain (ids::subOct, 1.0f);
    proc.currentPreset.store (2);
    tick();
    ASSERT_EQ (editor->presetBox.getSelectedId(), 3);

    editor->initButton.onClick();

    int checked = 0;
    for (auto* id : ids::all)
    {
        auto& p = param (*id);
        EXPECT_EQ (p.getValue(), p.getDefaultValue()) << id->toStdString();
        ++checked;
    }
    EXPECT_EQ (checked, 14);
    EXPECT_EQ (plain (ids::scale), 1.0f);
    EXPECT_FLOAT_EQ (plain (ids::xover), 110.0f);

    EXPECT_EQ (proc.currentPreset.load(), -2);
    EXPECT_TRUE (proc.engine.relearnPending());
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->keyBox.getText(), "AUTO");

    tick();
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "PRESETS");
}

TEST_F (EditorTest, RelearnOnlyRequestsARelearn)
{
    setPlain (ids::drive, 70.0f);
    proc.currentPreset.store (-1);

    editor->relearnButton.onClick();

    EXPECT_TRUE (proc.engine.relearnPending());
    EXPECT_EQ (proc.currentPreset.load(), -1);
    EXPECT_FLOAT_EQ (plain (ids::drive), 70.0f);
}

//==============================================================================
TEST_F (EditorTest, AFixedKeyEnablesTheScaleAndDisablesRelearn)
{
    auto& e = *editor;
    EXPECT_TRUE (e.scaleBox.isEnabled()); // nothing is disabled before the first tick
    EXPECT_TRUE (e.relearnButton.isEnabled());

    tick();
    EXPECT_FALSE (e.scaleBox.isEnabled());
    EXPECT_TRUE (e.relearnButton.isEnabled());

    e.keyBox.setSelectedId (6, juce::sendNotificationSync); // "E"
    tick();
    EXPECT_TRUE (e.scaleBox.isEnabled());
    EXPECT_FALSE (e.relearnButton.isEnabled());

    setPlain (ids::key, 0.0f);
    tick();
    EXPECT_FALSE (e.scaleBox.isEnabled());
    EXPECT_TRUE (e.relearnButton.isEnabled());
}

TEST_F (EditorTest, KickDuckIsEnabledOnlyWhileTheSidechainCarriesSignal)
{
    auto& duck = editor->duckKnob;
    setPlain (ids::duck, 65.0f);

    kelv::EngineProbe::feed (proc.engine).sidechainActive = 0;
    tick();
    EXPECT_FALSE (duck.isEnabled());
    EXPECT_FALSE (duck.slider.isEnabled());
    EXPECT_FLOAT_EQ (plain (ids::duck), 65.0f);
    EXPECT_NEAR (duck.slider.getValue(), 65.0, 1.0e-6);

    kelv::EngineProbe::feed (proc.engine).sidechainActive = 1;
    tick();
    EXPECT_TRUE (duck.isEnabled());

    kelv::EngineProbe::feed (proc.engine).sidechainActive = 0;
    tick();
    EXPECT_FALSE (duck.isEnabled());
}

TEST (EditorStatus, SidechainStatusLine)
{
    const auto off = KelvaruneEditor::sidechainStatus (false);
    EXPECT_EQ (off.text, "KICK DUCK needs the kick on the sidechain input");
    EXPECT_EQ (off.colour, theme::ink40);

    const auto on = KelvaruneEditor::sidechainStatus (true);
    EXPECT_EQ (on.text, "sidechain connected: the kick ducks the new layers");
    EXPECT_EQ (on.colour, theme::pink);
}

//==============================================================================
TEST_F (EditorTest, ChildrenSitInsideTheWindowWithoutOverlapping)
{
    ASSERT_EQ (editor->getWidth(), 900);
    ASSERT_EQ (editor->getHeight(), 600);
    EXPECT_FALSE (editor->isResizable());

    // The tooltip window is a child too, hidden until a tip shows.
    auto children = editor->getChildren();
    children.removeFirstMatchingValue (&editor->tooltips);
    EXPECT_FALSE (editor->tooltips.isVisible());
    EXPECT_EQ (children.size(), 18);

    for (int i = 0; i < children.size(); ++i)
    {
        EXPECT_TRUE (editor->getLocalBounds().contains (children[i]->getBounds()));
        EXPECT_TRUE (children[i]->isVisible());

        for (int j = i + 1; j < children.size(); ++j)
            EXPECT_FALSE (children[i]->getBounds().intersects (children[j]->getBounds())) << i << " and " << j;
    }

    EXPECT_EQ (editor->listen.getBounds(), juce::Rectangle<int> (32, 106, 316, 250));
    EXPECT_EQ (editor->phoneButton.getBounds(), juce::Rectangle<int> (755, 470, 120, 24));
}

TEST_F (EditorTest, RendersHeadlessInBothSidechainStates)
{
    tick();
    const auto image = guitest::render (*editor);
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 600);
    EXPECT_TRUE (guitest::savePng (image, "editor").existsAsFile());

    // Dark window: the corner away from every panel shows the window colour.
    EXPECT_EQ (image.getPixelAt (895, 595), theme::window);

    kelv::EngineProbe::feed (proc.engine).sidechainActive = 1;
    tick();
    const auto connected = guitest::render (*editor);
    guitest::savePng (connected, "editor-sidechain");
    EXPECT_NE (connected.getPixelAt (0, 0), juce::Colour());
}

TEST_F (EditorTest, EveryValueBoxShowsPaperTextOnInkInsideAnInkOutline)
{
    kelv::EngineProbe::feed (proc.engine).sidechainActive = 1; // KICK DUCK enabled too: a disabled box dims
    tick();
    const auto image = guitest::render (*editor);

    for (auto* knob : { &editor->lockKnob, &editor->xoverKnob, &editor->subKnob, &editor->harmKnob, &editor->focusKnob,
                        &editor->driveKnob, &editor->colorKnob, &editor->duckKnob, &editor->mixKnob, &editor->outputKnob })
    {
        SCOPED_TRACE (knob->caption);
        auto* box = valueBoxOf (*knob);
        ASSERT_NE (box, nullptr);
        const auto r = editor->getLocalArea (box, box->getLocalBounds());
        ASSERT_EQ (r.getWidth(), 70);
        ASSERT_EQ (r.getHeight(), 16);

        EXPECT_EQ (image.getPixelAt (r.getX(), r.getCentreY()), theme::ink70);
        EXPECT_EQ (image.getPixelAt (r.getRight() - 1, r.getCentreY()), theme::ink70);
        EXPECT_EQ (image.getPixelAt (r.getCentreX(), r.getY()), theme::ink70);
        EXPECT_EQ (image.getPixelAt (r.getX() + 2, r.getY() + 2), theme::ink95);

        // The text too: the same as a box drawn from scratch in the small mono face.
        const auto reference = referenceValueBox (box->getText());
        int differing = 0;
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x)
                differing += guitest::channelDistance (image.getPixelAt (r.getX() + x, r.getY() + y), reference.getPixelAt (x, y)) > 2 ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_LE (guitest::channelDistance (guitest::brightestIn (image, r.reduced (1)), theme::paper), 48);
    }
}

TEST_F (EditorTest, AValueBoxBeingTypedIntoKeepsTheLookAndAppliesTheValue)
{
    auto& slider = editor->xoverKnob.slider;
    slider.showTextBox(); // what a click on the box does
    auto* box = valueBoxOf (editor->xoverKnob);
    ASSERT_NE (box, nullptr);
    auto* field = box->getCurrentTextEditor();
    ASSERT_NE (field, nullptr);

    const auto image = guitest::render (*editor);
    guitest::savePng (image, "editor-typing");
    const auto r = editor->getLocalArea (field, field->getLocalBounds());

    // No keyboard focus without a screen, so the outline is the plain one.
    EXPECT_EQ (image.getPixelAt (r.getX(), r.getCentreY()), theme::ink70);
    EXPECT_EQ (image.getPixelAt (r.getRight() - 2, r.getCentreY()), theme::ink95);

    // The whole value is selected: a pink wash on ink95 behind paper text, and nothing of a
    // blue-green selection anywhere.
    int selected = 0, foreign = 0;
    for (int y = r.getY() + 1; y < r.getBottom() - 1; ++y)
        for (int x = r.getX() + 1; x < r.getRight() - 1; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            selected += guitest::channelDistance (c, theme::ink95) > 24 && guitest::blendError (c, theme::ink95, theme::pink) <= 2 ? 1 : 0;
            foreign += c.getGreen() > c.getRed() + 8 ? 1 : 0;
        }
    EXPECT_GT (selected, 30);
    EXPECT_EQ (foreign, 0);
    EXPECT_LE (guitest::channelDistance (guitest::brightestIn (image, r.reduced (1)), theme::paper), 48);

    field->setText ("150");
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump(); // the field reports the return key from the message loop
    EXPECT_EQ (box->getCurrentTextEditor(), nullptr);
    EXPECT_FLOAT_EQ (plain (ids::xover), 150.0f);
    EXPECT_EQ (box->getText(), "150 Hz");
}

TEST_F (EditorTest, TheKickDuckCaptionChangesColourOnTheTickThatFlipsTheSidechain)
{
    // The window as a screen holds it: pixels stay as they are until something repaints them.
    juce::Component screen;
    screen.setSize (900, 600);
    screen.addAndMakeVisible (*editor);
    editor->setBufferedToImage (true);

    auto& duck = editor->duckKnob;
    const auto caption = editor->getLocalArea (&duck, duck.getLocalBounds().withHeight (13));
    guitest::render (screen);

    // Caption text is ink20 when enabled and ink40 when not, drawn onto the panel's ink90.
    for (const auto active : { 0, 1, 0 })
    {
        SCOPED_TRACE (active);
        kelv::EngineProbe::feed (proc.engine).sidechainActive = active;
        tick();
        const auto brightest = guitest::brightestIn (guitest::render (screen), caption);

        if (active != 0)
            EXPECT_GT (brightest.getRed(), theme::ink40.getRed() + 10);
        else
            EXPECT_LE (brightest.getRed(), theme::ink40.getRed() + 1);
    }

    screen.removeChildComponent (editor.get());
}

TEST_F (EditorTest, TheDripsHangFromTheRuleInFullView)
{
    tick();
    const auto window = guitest::render (*editor);

    struct Drip
    {
        float x, length;
    };

    for (const auto drip : { Drip { 88.0f, 24.0f }, Drip { 143.0f, 40.0f } })
    {
        SCOPED_TRACE (drip.x);

        // The drip alone on a clear image: wherever it is solid, the window must show it as drawn.
        juce::Image alone (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        {
            juce::Graphics g (alone);
            theme::drawDrip (g, drip.x, 58.0f, drip.length, theme::pink);
        }

        int solid = 0, hidden = 0, lowest = 0;
        for (int y = 0; y < alone.getHeight(); ++y)
            for (int x = 0; x < alone.getWidth(); ++x)
                if (const auto c = alone.getPixelAt (x, y); c.getAlpha() == 255)
                {
                    ++solid;
                    lowest = y;
                    hidden += guitest::channelDistance (window.getPixelAt (x, y), c) > 2 ? 1 : 0;
                }

        EXPECT_GT (solid, 100);
        EXPECT_GT (lowest, 72 + 8); // the bulb hangs well into the LISTEN panel
        EXPECT_EQ (hidden, 0);
    }
}

TEST_F (EditorTest, ReopeningShowsTheSameSettings)
{
    setPlain (ids::key, 10.0f);
    pickPreset (5);
    editor.reset();

    editor = std::make_unique<KelvaruneEditor> (proc);
    tick();
    EXPECT_EQ (editor->keyBox.getText(), "A");
    EXPECT_EQ (editor->presetBox.getText(), "Clean Sub Only");
}

//==============================================================================
TEST (KnobLayout, CaptionStripAboveTheSlider)
{
    KelvaruneProcessor proc;
    Knob knob (proc.apvts, ids::mix, "MIX");

    knob.setSize (120, 128);
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 14, 120, 114));
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);

    knob.setSize (120, 10);
    EXPECT_EQ (knob.slider.getHeight(), 0);
}

TEST (LookAndFeel, LabelFontsUseTheThemeFaces)
{
    BrumeLookAndFeel lnf;
    juce::Label plainLabel, italicLabel;
    plainLabel.setFont (juce::Font (juce::FontOptions (16.0f)));
    italicLabel.setFont (theme::serifItalic (16.0f));

    const auto a = lnf.getLabelFont (plainLabel);
    EXPECT_FLOAT_EQ (a.getHeight(), 13.0f);
    EXPECT_EQ (a.getTypefacePtr().get(), theme::tfMonoSemi().get());

    const auto b = lnf.getLabelFont (italicLabel);
    EXPECT_FLOAT_EQ (b.getHeight(), 16.0f);
    EXPECT_EQ (b.getTypefacePtr().get(), theme::tfSerifItalic().get());

    juce::TextButton button ("init");
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 24).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 20).getHeight(), 9.2f);
}
