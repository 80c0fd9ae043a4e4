// The editor driven as a user drives it: the window on the (virtual) screen, mouse presses,
// drags and wheel notches through the window's peer with their buttons and modifier keys, key
// presses through the peer to whatever holds the keyboard focus, typed text with Return. Each
// test reads the result back from the parameters and, where an edit could be lost, from the
// saved state.
#include "GuiTestHelpers.h"
#include "../helpers/EngineProbe.h"

#include "PluginEditor.h"
#include "Settings.h"
#include "dsp/Presets.h"
#include "theme.h"

#if JucePlugin_Build_Standalone
 #include <juce_audio_devices/juce_audio_devices.h>
 #include <juce_audio_utils/juce_audio_utils.h>
 #include <juce_gui_extra/juce_gui_extra.h>
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace juce::detail
{
// JUCE's own step of the message loop: delivers the next pending message, if any.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using Mods = juce::ModifierKeys;
constexpr auto left = Mods::leftButtonModifier;
constexpr auto right = Mods::rightButtonModifier;

juce::Label* valueBoxOf (Knob& knob)
{
    for (auto* child : knob.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

/** The value a saved state holds for a parameter, as the host would store it. */
std::optional<float> savedValue (KelvaruneProcessor& proc, const juce::String& id)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize())))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return static_cast<float> (param->getDoubleAttribute ("value"));

    return std::nullopt;
}

int savedPreset (KelvaruneProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    return xml != nullptr ? xml->getIntAttribute ("preset", 99) : 99;
}

/** A host that offers its own menu for every parameter and notes what it was asked for. */
struct FakeHost final : juce::AudioProcessorEditorHostContext
{
    struct Menu final : juce::HostProvidedContextMenu
    {
        Menu (const FakeHost& h, const juce::AudioProcessorParameter* p) : host (h), parameter (p) {}

        juce::PopupMenu getEquivalentPopupMenu() const override
        {
            juce::PopupMenu m;
            m.addItem ("Show automation", [] {});
            return m;
        }

        void showNativeMenu (juce::Point<int> pos) const override { host.shown.push_back ({ parameter, pos }); }

        const FakeHost& host;
        const juce::AudioProcessorParameter* parameter;
    };

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
    {
        return std::make_unique<Menu> (*this, p);
    }

    mutable std::vector<std::pair<const juce::AudioProcessorParameter*, juce::Point<int>>> shown;
};

//==============================================================================
/** The editor on the screen, driven through its window's peer as the windowing system would. */
class OnScreen : public ::testing::Test
{
protected:
    OnScreen()
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->timerCallback();
        pump();
    }

    ~OnScreen() override
    {
        dismissMenus();
        Mods::currentModifiers = {};
        editor->removeFromDesktop();
    }

    //==============================================================================
    juce::RangedAudioParameter& param (const juce::String& id) { return *proc.apvts.getParameter (id); }
    float plain (const juce::String& id) { return proc.apvts.getRawParameterValue (id)->load(); }

    /** A parameter change as the host's automation makes it: no gesture on this side. */
    void setFromHost (const juce::String& id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    void tick() { editor->timerCallback(); }

    /** What the preset box shows: the selected preset, or its text for no selection. */
    juce::String presetShown() const
    {
        const auto& box = editor->presetBox;
        return box.getSelectedId() > 0 ? box.getText() : box.getTextWhenNothingSelected();
    }

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    /** Gives the window the system's focus and waits until the toolkit has heard of it: the
        focus-in event comes through the message loop, and a key pressed before it is handled
        would have its move undone when the toolkit hands the keys back to the control that had
        them last. Under load that takes longer than one pump. */
    void takeFocus()
    {
        peer().grabFocus();
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        while (! peer().isFocused() && juce::Time::getMillisecondCounter() < deadline)
            pump();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    }

    static int openMenus() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    /** The menu a click opened, taken as it opens: the message loop runs only as far as
        needed to open it (a combo box opens its list from the loop). With no window manager
        a menu that sees no focused window for 10 ms closes itself; a user's menu has it. */
    static juce::Component* openedMenu()
    {
        // Under load the message that opens it may not be queued yet: wait for it (up to 2 s),
        // dispatching whatever arrives, and stop as soon as the menu is there.
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        while (openMenus() == 0 && juce::Time::getMillisecondCounter() < deadline)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);

        return juce::ModalComponentManager::getInstance()->getModalComponent (0);
    }

    static void dismissMenus()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump();
    }

    //==============================================================================
    juce::ComponentPeer& peer() { return *editor->getPeer(); }

    juce::Point<float> centreOf (juce::Component& c)
    {
        return editor->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    /** One mouse event: where the pointer is and which buttons and keys are down. */
    void mouse (juce::Point<float> at, Mods mods)
    {
        // The system's pointer goes there too: the toolkit asks the system where it is (hover,
        // tooltips).
        juce::Desktop::setMousePosition (editor->localPointToGlobal (at).roundToInt());
        time += 20;
        Mods::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    /** Presses a button at a point, moves by the given steps (keys may change on the way),
        and lets go. Separate gestures are far apart in time, so none makes a double click. */
    struct Move
    {
        float dx, dy;
        Mods keys {};
    };

    void press (juce::Point<float> at, int button, Mods keys, std::initializer_list<Move> moves = {})
    {
        time += 1000;
        mouse (at, keys);
        mouse (at, keys.withFlags (button));

        for (const auto& m : moves)
        {
            at += juce::Point<float> { m.dx, m.dy };
            keys = m.keys;
            mouse (at, keys.withFlags (button));
        }

        mouse (at, keys);
        Mods::currentModifiers = {};
    }

    void click (juce::Component& c, int button = left, Mods keys = {}) { press (centreOf (c), button, keys); }

    /** An upward drag in steps of `step` pixels. */
    void dragUp (juce::Component& c, int steps, float step, Mods keys = {})
    {
        time += 1000;
        auto at = centreOf (c);
        mouse (at, keys);
        mouse (at, keys.withFlags (left));
        for (int i = 0; i < steps; ++i)
            mouse (at += juce::Point<float> { 0.0f, -step }, keys.withFlags (left));
        mouse (at, keys);
        Mods::currentModifiers = {};
    }

    /** Wheel notches as a wheel that clicks sends them: one event per notch. */
    void wheel (juce::Component& c, int notches, Mods keys = {})
    {
        const auto at = centreOf (c);
        mouse (at, keys);

        for (int i = 0; i < std::abs (notches); ++i)
        {
            juce::MouseWheelDetails details;
            details.deltaX = 0.0f;
            details.deltaY = (notches > 0 ? 1.0f : -1.0f) * 50.0f / 256.0f;
            details.isReversed = false;
            details.isSmooth = false;
            details.isInertial = false;
            time += 50;
            peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time, details);
        }

        Mods::currentModifiers = {};
    }

    /** Moves the pointer out of every control, so no hover look is left in a picture. */
    void pointerAway() { mouse ({ 895.0f, 595.0f }, {}); }

    bool key (const juce::KeyPress& k)
    {
        // Should another program on the same screen have taken the window system's focus, it
        // comes back as a user's click would bring it, and the toolkit gives the keys back to
        // the control that had them.
        if (! peer().isFocused())
            takeFocus();

        Mods::currentModifiers = k.getModifiers();
        const auto used = peer().handleKeyPress (k);
        Mods::currentModifiers = {};
        return used;
    }

    bool key (int code, Mods mods = {}) { return key (juce::KeyPress (code, mods, 0)); }

    void undo() { key ('z', Mods::commandModifier); }
    void redo() { key ('z', Mods (Mods::commandModifier | Mods::shiftModifier)); }

    /** Clicks a knob's value box, types the text key by key, and presses Return. */
    void typeInto (Knob& knob, const juce::String& text)
    {
        auto* box = valueBoxOf (knob);
        ASSERT_NE (box, nullptr);
        click (*box);
        ASSERT_NE (box->getCurrentTextEditor(), nullptr) << "a click opens the value box";
        ASSERT_TRUE (box->getCurrentTextEditor()->hasKeyboardFocus (false));

        for (auto c : text)
            key (juce::KeyPress (0, {}, c));

        key (juce::KeyPress::returnKey);
        pump(); // the field reports Return from the message loop
        EXPECT_EQ (box->getCurrentTextEditor(), nullptr);
    }

    juce::Image picture()
    {
        pointerAway();
        return guitest::render (*editor);
    }

    /** Gold pixels in the 3-px rim just inside a child's bounds: the focus frame. */
    int goldOnRim (const juce::Image& image, juce::Component& c)
    {
        const auto r = editor->getLocalArea (&c, c.getLocalBounds());
        int gold = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (! r.reduced (3).contains (x, y))
                    gold += guitest::channelDistance (image.getPixelAt (x, y), theme::goldC) < 40 ? 1 : 0;
        return gold;
    }

    KelvaruneProcessor proc;
    std::unique_ptr<KelvaruneEditor> editor = std::make_unique<KelvaruneEditor> (proc);
    juce::int64 time = juce::Time::currentTimeMillis();
};

auto knobs (KelvaruneEditor& e)
{
    return std::vector<Knob*> { &e.lockKnob, &e.xoverKnob, &e.subKnob, &e.harmKnob, &e.focusKnob,
                                &e.driveKnob, &e.colorKnob, &e.duckKnob, &e.mixKnob, &e.outputKnob };
}
} // namespace

//==============================================================================
// Typed values: one reader for the value boxes and the renderer's --set.

TEST_F (OnScreen, TypedValuesAreReadAlikeByTheValueBoxesAndTheRenderer)
{
    struct Case
    {
        Knob KelvaruneEditor::*knob;
        const juce::String& id;
        float before;
        const char* typed;
        std::optional<float> inBox;    // nullopt: the box keeps the value it had
        std::optional<float> viaSet;   // nullopt: --set refuses the text
    };
    const Case cases[] {
        // Words and symbols keep the old value; the renderer refuses them.
        { &KelvaruneEditor::subKnob, ids::sub, 40.0f, "abc", {}, {} },
        { &KelvaruneEditor::lockKnob, ids::lock, 100.0f, "???", {}, {} },
        { &KelvaruneEditor::outputKnob, ids::output, -6.0f, "loud", {}, {} },
        { &KelvaruneEditor::driveKnob, ids::drive, 30.0f, "12x", {}, {} },
        { &KelvaruneEditor::mixKnob, ids::mix, 100.0f, "nan", {}, {} },
        { &KelvaruneEditor::subKnob, ids::sub, 40.0f, "1k", {}, {} }, // thousands only for a frequency
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, "400 Hz Hz", {}, {} },
        // Thousands and units, in either case, with or without a space.
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, "1.2k", 1200.0f, 1200.0f },
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, "1.2 kHz", 1200.0f, 1200.0f },
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, "1.2KHZ", 1200.0f, 1200.0f },
        { &KelvaruneEditor::xoverKnob, ids::xover, 110.0f, "150hz", 150.0f, 150.0f },
        { &KelvaruneEditor::xoverKnob, ids::xover, 110.0f, "95 HZ", 95.0f, 95.0f },
        { &KelvaruneEditor::outputKnob, ids::output, 0.0f, "-6dB", -6.0f, -6.0f },
        { &KelvaruneEditor::outputKnob, ids::output, 0.0f, "-6.5 db", -6.5f, -6.5f },
        { &KelvaruneEditor::outputKnob, ids::output, 0.0f, "+3 DB", 3.0f, 3.0f },
        { &KelvaruneEditor::mixKnob, ids::mix, 100.0f, "40%", 40.0f, 40.0f },
        { &KelvaruneEditor::harmKnob, ids::harm, 50.0f, "65 %", 65.0f, 65.0f },
        // Beyond the range: the box takes the nearest end, the renderer refuses.
        { &KelvaruneEditor::xoverKnob, ids::xover, 110.0f, "1.2k", 220.0f, {} },
        { &KelvaruneEditor::outputKnob, ids::output, 0.0f, "-30 dB", -24.0f, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + " into " + c.id);
        auto& knob = (*editor).*(c.knob);
        setFromHost (c.id, c.before);

        typeInto (knob, c.typed);
        const auto expected = c.inBox.value_or (c.before);
        EXPECT_FLOAT_EQ (plain (c.id), expected);
        EXPECT_FLOAT_EQ (savedValue (proc, c.id).value_or (-999.0f), expected);
        EXPECT_EQ (valueBoxOf (knob)->getText(), knob.slider.getTextFromValue (static_cast<double> (expected)));

        KelvaruneProcessor rendered;
        const auto result = render::applySetting (rendered, c.id + "=" + c.typed);
        EXPECT_EQ (result.wasOk(), c.viaSet.has_value()) << result.getErrorMessage();
        if (c.viaSet)
            EXPECT_FLOAT_EQ (rendered.apvts.getRawParameterValue (c.id)->load(), *c.viaSet);
    }
}

TEST_F (OnScreen, ValueBoxesShowUnitsThatFit)
{
    setFromHost (ids::output, 3.2f);
    setFromHost (ids::focus, 1500.0f);
    const std::pair<Knob*, const char*> shown[] {
        { &editor->xoverKnob, "110 Hz" }, { &editor->subKnob, "40%" }, { &editor->focusKnob, "1500 Hz" },
        { &editor->outputKnob, "+3.2 dB" }, { &editor->lockKnob, "100%" },
    };

    for (auto [knob, text] : shown)
        EXPECT_EQ (valueBoxOf (*knob)->getText(), text);

    setFromHost (ids::output, -24.0f);
    EXPECT_EQ (valueBoxOf (editor->outputKnob)->getText(), "-24.0 dB");

    // The widest text of every box fits its 70 px in the box's own font.
    BrumeLookAndFeel lnf;
    for (auto* knob : knobs (*editor))
    {
        const auto& range = knob->slider.parameter.getNormalisableRange();
        for (auto v : { range.start, range.end })
        {
            const auto text = knob->slider.getTextFromValue (static_cast<double> (v));
            EXPECT_LE (juce::GlyphArrangement::getStringWidth (lnf.getLabelFont (*valueBoxOf (*knob)), text), 66.0f) << text;
        }
    }
}

//==============================================================================
// Mouse: right button, fine drags, the wheel.

TEST_F (OnScreen, ARightButtonDragNeverChangesAValue)
{
    setFromHost (ids::output, -1.1f);
    auto& slider = editor->outputKnob.slider;

    press (centreOf (slider), right, {}, { { 0, -40 }, { 30, -80 }, { 0, -120 } });
    EXPECT_FLOAT_EQ (plain (ids::output), -1.1f);
    EXPECT_FLOAT_EQ (savedValue (proc, ids::output).value_or (0.0f), -1.1f);
    dismissMenus();

    // Nor a right click on a toggle, a box, a button, or a value box.
    click (editor->octaveDownButton, right);
    dismissMenus();
    click (editor->phoneButton, right);
    dismissMenus();
    click (editor->keyBox, right);
    dismissMenus();
    click (editor->initButton, right);
    click (*valueBoxOf (editor->mixKnob), right);
    dismissMenus();

    EXPECT_EQ (plain (ids::subOct), 0.0f);
    EXPECT_EQ (plain (ids::phone), 0.0f);
    EXPECT_EQ (plain (ids::key), 0.0f);
    EXPECT_FLOAT_EQ (plain (ids::output), -1.1f);
    EXPECT_EQ (valueBoxOf (editor->mixKnob)->getCurrentTextEditor(), nullptr);
    EXPECT_FALSE (proc.history.canUndo());
}

TEST_F (OnScreen, AMenuClickAsksTheHostForItsMenuOfThatParameter)
{
    FakeHost host;
    editor->setHostContext (&host);

    struct Case
    {
        const char* what;
        juce::Component& control;
        const juce::String& id;
        int button;
        Mods keys;
    };
    const Case cases[] {
        { "right click on a knob", editor->outputKnob.slider, ids::output, right, {} },
        { "Ctrl-click on a knob", editor->subKnob.slider, ids::sub, left, Mods::ctrlModifier },
        { "right click on a value box", *valueBoxOf (editor->focusKnob), ids::focus, right, {} },
        { "right click on a toggle", editor->phoneButton, ids::phone, right, {} },
        { "Ctrl-click on a toggle", editor->octaveDownButton, ids::subOct, left, Mods::ctrlModifier },
        { "right click on a box", editor->keyBox, ids::key, right, {} },
        { "right click on a disabled box", editor->scaleBox, ids::scale, right, {} },
        { "right click on a disabled knob", editor->duckKnob.slider, ids::duck, right, {} },
    };
    ASSERT_FALSE (editor->scaleBox.isEnabled());
    ASSERT_FALSE (editor->duckKnob.isEnabled());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.shown.clear();
        const auto before = param (c.id).getValue();

        click (c.control, c.button, c.keys);
        pump();

        ASSERT_EQ (host.shown.size(), 1u);
        EXPECT_EQ (host.shown[0].first, &param (c.id));
        EXPECT_EQ (host.shown[0].second, centreOf (c.control).toInt()); // where the click was, in the window
        EXPECT_EQ (param (c.id).getValue(), before);
        EXPECT_EQ (openMenus(), 0) << "no menu or list of our own";
    }

    editor->setHostContext (nullptr);
}

TEST_F (OnScreen, WithoutAHostMenuARightClickOffersAResetToDefault)
{
    setFromHost (ids::drive, 77.0f);
    click (editor->driveKnob.slider, right);
    auto* menu = openedMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_FLOAT_EQ (plain (ids::drive), 77.0f);

    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump();

    EXPECT_FLOAT_EQ (plain (ids::drive), 30.0f);
    EXPECT_FLOAT_EQ (savedValue (proc, ids::drive).value_or (0.0f), 30.0f);
    undo();
    EXPECT_FLOAT_EQ (plain (ids::drive), 77.0f); // the reset is one undo step
}

TEST_F (OnScreen, ADoubleClickOrAnAltClickResetsAKnob)
{
    setFromHost (ids::color, 80.0f);
    const auto at = centreOf (editor->colorKnob.slider);
    time += 1000;
    for (int i = 0; i < 2; ++i) // two clicks 40 ms apart
    {
        mouse (at, {});
        mouse (at, Mods (left));
        mouse (at, {});
    }
    EXPECT_FLOAT_EQ (plain (ids::color), 30.0f);

    setFromHost (ids::color, 80.0f);
    click (editor->colorKnob.slider, left, Mods::altModifier);
    EXPECT_FLOAT_EQ (plain (ids::color), 30.0f);
    EXPECT_FLOAT_EQ (savedValue (proc, ids::color).value_or (0.0f), 30.0f);
}

TEST_F (OnScreen, ShiftDragsTenTimesFinerFromWhereTheKnobStandsWithoutAJump)
{
    // 250 px of drag cover the whole range: 50 px of SUB are 20 %, with Shift 2 %.
    struct Case
    {
        const char* what;
        Mods keys;
        float expected;
    };
    const Case cases[] {
        { "plain", {}, 60.0f },
        { "Shift", Mods::shiftModifier, 42.0f },
        { "Ctrl", Mods::ctrlModifier, 42.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setFromHost (ids::sub, 40.0f);
        dragUp (editor->subKnob.slider, 10, 5.0f, c.keys);
        EXPECT_FLOAT_EQ (plain (ids::sub), c.expected);
    }

    // Shift pressed in the middle of a drag: the value stays where it was and goes on finer.
    setFromHost (ids::sub, 40.0f);
    const auto at = centreOf (editor->subKnob.slider);
    press (at, left, {}, { { 0, -25 }, { 0, 0, Mods::shiftModifier }, { 0, -25, Mods::shiftModifier }, { 0, -25, Mods::shiftModifier } });
    EXPECT_FLOAT_EQ (plain (ids::sub), 52.0f); // 10 % plain, then 2 x 1 %

    // A slow Ctrl-drag, one pixel at a time, still moves (no velocity mode to freeze it).
    setFromHost (ids::sub, 40.0f);
    dragUp (editor->subKnob.slider, 50, 1.0f, Mods::ctrlModifier);
    EXPECT_FLOAT_EQ (plain (ids::sub), 42.0f);
    EXPECT_FLOAT_EQ (savedValue (proc, ids::sub).value_or (0.0f), 42.0f);

    // A Ctrl-click that does not drag changes nothing (it opens the menu instead).
    click (editor->subKnob.slider, left, Mods::ctrlModifier);
    dismissMenus();
    EXPECT_FLOAT_EQ (plain (ids::sub), 42.0f);
}

TEST_F (OnScreen, OneWheelNotchIsOneCleanStep)
{
    struct Case
    {
        Knob KelvaruneEditor::*knob;
        const juce::String& id;
        float from;
        int notches;
        Mods keys;
        float to;
    };
    const Case cases[] {
        { &KelvaruneEditor::subKnob, ids::sub, 40.0f, 3, {}, 43.0f },
        { &KelvaruneEditor::mixKnob, ids::mix, 100.0f, -2, {}, 98.0f },
        { &KelvaruneEditor::mixKnob, ids::mix, 100.0f, 2, {}, 100.0f }, // stops at the end
        { &KelvaruneEditor::xoverKnob, ids::xover, 110.0f, 1, {}, 111.0f },
        { &KelvaruneEditor::xoverKnob, ids::xover, 110.0f, -4, {}, 106.0f },
        // FOCUS from note to note: G#4 415, A4 440, A#4 466; down to G4 392.
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, 3, {}, 466.0f },
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, -1, {}, 392.0f },
        { &KelvaruneEditor::focusKnob, ids::focus, 440.0f, 12, {}, 880.0f },
        { &KelvaruneEditor::focusKnob, ids::focus, 400.0f, 1, Mods::shiftModifier, 401.0f },
        // OUTPUT by half decibels, onto the half-decibel grid.
        { &KelvaruneEditor::outputKnob, ids::output, 0.0f, 2, {}, 1.0f },
        { &KelvaruneEditor::outputKnob, ids::output, -1.1f, 1, {}, -1.0f },
        { &KelvaruneEditor::outputKnob, ids::output, -1.1f, -1, {}, -1.5f },
        { &KelvaruneEditor::outputKnob, ids::output, 0.0f, 1, Mods::shiftModifier, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + " from " + juce::String (c.from) + " by " + juce::String (c.notches));
        setFromHost (c.id, c.from);
        wheel (((*editor).*(c.knob)).slider, c.notches, c.keys);
        EXPECT_NEAR (plain (c.id), c.to, 1.0e-4f);
    }

    // A run of notches is one undo step.
    setFromHost (ids::harm, 50.0f);
    proc.history.clear();
    wheel (editor->harmKnob.slider, 5);
    EXPECT_FLOAT_EQ (plain (ids::harm), 55.0f);
    undo();
    EXPECT_FLOAT_EQ (plain (ids::harm), 50.0f);
}

//==============================================================================
// Keyboard focus.

TEST_F (OnScreen, KeysNeverReachAControlThatShowsNoFocus)
{
    // An edited sound; the preset list is opened with a click and closed with Escape.
    editor->presetBox.setSelectedId (1, juce::sendNotificationSync);
    dragUp (editor->driveKnob.slider, 5, 5.0f);
    const auto drive = plain (ids::drive);
    ASSERT_NE (drive, 35.0f);
    tick();

    click (editor->presetBox);
    auto* list = openedMenu();
    ASSERT_NE (list, nullptr) << "the click opens the preset list";
    list->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump();
    ASSERT_EQ (openMenus(), 0);

    for (const auto arrow : { juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::upKey, juce::KeyPress::rightKey })
        key (arrow);
    tick();

    EXPECT_EQ (proc.currentPreset.load(), -1);
    EXPECT_FLOAT_EQ (plain (ids::drive), drive);
    EXPECT_EQ (savedPreset (proc), -1);

    // Nor do the arrows move a knob that was just clicked or dragged.
    setFromHost (ids::mix, 70.0f);
    click (editor->mixKnob.slider);
    key (juce::KeyPress::upKey);
    EXPECT_FLOAT_EQ (plain (ids::mix), 70.0f);

    // Nothing is framed.
    const auto image = picture();
    for (auto* c : std::initializer_list<juce::Component*> { &editor->presetBox, &editor->mixKnob, &editor->driveKnob })
        EXPECT_EQ (goldOnRim (image, *c), 0);
}

TEST_F (OnScreen, TabShowsTheFocusAndKeysActOnlyWhereItShows)
{
    click (editor->listen); // the window takes the keys
    takeFocus();
    const auto before = picture();

    // The first Tab frames the preset box: now, and only now, the arrows pick presets.
    key (juce::KeyPress::tabKey);
    ASSERT_TRUE (editor->presetBox.hasKeyboardFocus (false));
    const auto framed = picture();
    guitest::savePng (framed, "editor-focus-preset");
    EXPECT_EQ (goldOnRim (before, editor->presetBox), 0);
    EXPECT_GT (goldOnRim (framed, editor->presetBox), 150);

    key (juce::KeyPress::downKey);
    pump(); // the box reports a change from the message loop
    EXPECT_EQ (proc.currentPreset.load(), 0);
    EXPECT_FLOAT_EQ (plain (ids::focus), 520.0f);

    // Tab on through INIT and the KEY panel to LOCK, then SUB's knobs in reading order (the
    // scale box is passed over while AUTO disables it).
    const std::vector<juce::Component*> order { &editor->initButton, &editor->keyBox, &editor->relearnButton,
                                                &editor->lockKnob.slider, &editor->xoverKnob.slider };
    for (size_t stop = 0; stop < order.size(); ++stop)
    {
        key (juce::KeyPress::tabKey);
        EXPECT_TRUE (order[stop]->hasKeyboardFocus (false)) << "stop " << stop;
    }

    // The focused knob wears the frame and takes the arrows, one clean step each.
    const auto knobFramed = picture();
    guitest::savePng (knobFramed, "editor-focus-knob");
    EXPECT_GT (goldOnRim (knobFramed, editor->xoverKnob), 300);
    EXPECT_EQ (goldOnRim (knobFramed, editor->presetBox), 0);

    key (juce::KeyPress::upKey);
    key (juce::KeyPress::upKey);
    EXPECT_FLOAT_EQ (plain (ids::xover), 112.0f);
    key (juce::KeyPress (juce::KeyPress::downKey, Mods::shiftModifier, 0));
    EXPECT_FLOAT_EQ (plain (ids::xover), 111.0f);

    // Return opens its value box for typing; Return again applies the value, and the knob
    // has the keys again.
    key (juce::KeyPress::returnKey);
    auto* field = valueBoxOf (editor->xoverKnob)->getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    for (auto c : juce::String ("95 hz"))
        key (juce::KeyPress (0, {}, c));
    key (juce::KeyPress::returnKey);
    pump();
    EXPECT_FLOAT_EQ (plain (ids::xover), 95.0f);
    key (juce::KeyPress::upKey);
    EXPECT_FLOAT_EQ (plain (ids::xover), 96.0f);
    ASSERT_TRUE (editor->xoverKnob.slider.hasKeyboardFocus (false));

    // Shift+Tab goes back; Escape hands the keys back to the window, and the frame goes.
    key (juce::KeyPress (juce::KeyPress::tabKey, Mods::shiftModifier, 0));
    EXPECT_TRUE (editor->lockKnob.slider.hasKeyboardFocus (false));
    key (juce::KeyPress::escapeKey);
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    EXPECT_EQ (goldOnRim (picture(), editor->lockKnob), 0);
    key (juce::KeyPress::upKey);
    EXPECT_FLOAT_EQ (plain (ids::lock), 100.0f);
    EXPECT_FLOAT_EQ (plain (ids::xover), 96.0f);

    // A focused toggle answers Return.
    for (int i = 0; i < 20 && ! editor->phoneButton.hasKeyboardFocus (false); ++i)
        key (juce::KeyPress::tabKey);
    ASSERT_TRUE (editor->phoneButton.hasKeyboardFocus (false));
    EXPECT_GT (goldOnRim (picture(), editor->phoneButton), 100);
    key (juce::KeyPress::returnKey);
    pump();
    EXPECT_EQ (plain (ids::phone), 1.0f);
}

//==============================================================================
// Undo and redo.

TEST_F (OnScreen, UndoAndRedoWalkTheEditorsEdits)
{
    dragUp (editor->subKnob.slider, 10, 5.0f);                // SUB 40 -> 60
    typeInto (editor->focusKnob, "1.2k");                      // FOCUS 400 -> 1200
    click (editor->octaveDownButton);                          // OCTAVE DOWN on
    editor->presetBox.setSelectedId (3, juce::sendNotificationAsync); // "Club Sub", as the list reports a pick
    pump();
    tick();
    ASSERT_EQ (proc.currentPreset.load(), 2);
    click (editor->initButton);                                // INIT
    tick();
    ASSERT_FLOAT_EQ (plain (ids::focus), 400.0f);

    struct Stage
    {
        float sub, focus, subOct;
        const char* box;
    };
    const Stage stages[] {
        { 70.0f, 250.0f, 0.0f, "Club Sub" },  // INIT undone
        { 60.0f, 1200.0f, 1.0f, "CUSTOM" },   // the preset pick undone
        { 60.0f, 1200.0f, 0.0f, "CUSTOM" },   // the toggle
        { 60.0f, 400.0f, 0.0f, "CUSTOM" },    // the typed value
        { 40.0f, 400.0f, 0.0f, "PRESETS" },   // the drag: back to the start
    };

    for (const auto& s : stages)
    {
        SCOPED_TRACE (s.box);
        undo();
        tick();
        EXPECT_FLOAT_EQ (plain (ids::sub), s.sub);
        EXPECT_FLOAT_EQ (plain (ids::focus), s.focus);
        EXPECT_EQ (plain (ids::subOct), s.subOct);
        EXPECT_EQ (presetShown(), s.box);
        EXPECT_FLOAT_EQ (savedValue (proc, ids::sub).value_or (0.0f), s.sub);
    }

    undo(); // nothing left: nothing changes
    EXPECT_FLOAT_EQ (plain (ids::sub), 40.0f);

    // Redo with Ctrl+Shift+Z and Ctrl+Y, all the way to INIT again.
    redo();
    EXPECT_FLOAT_EQ (plain (ids::sub), 60.0f);
    key ('y', Mods::commandModifier);
    EXPECT_FLOAT_EQ (plain (ids::focus), 1200.0f);
    redo();
    redo();
    tick();
    EXPECT_EQ (presetShown(), "Club Sub");
    EXPECT_EQ (savedPreset (proc), 2);
    redo();
    tick();
    EXPECT_FLOAT_EQ (plain (ids::sub), 40.0f);
    EXPECT_EQ (presetShown(), "PRESETS");
    EXPECT_FALSE (proc.history.canRedo());
}

TEST_F (OnScreen, HostAutomationIsNeitherRecordedNorUndone)
{
    dragUp (editor->subKnob.slider, 10, 5.0f); // SUB 40 -> 60
    setFromHost (ids::output, -6.0f);          // the host's automation, on this thread...
    std::thread audio ([this] { setFromHost (ids::harm, 80.0f); }); // ...and on another
    audio.join();

    undo();
    EXPECT_FLOAT_EQ (plain (ids::sub), 40.0f);
    EXPECT_FLOAT_EQ (plain (ids::output), -6.0f);
    EXPECT_FLOAT_EQ (plain (ids::harm), 80.0f);
    EXPECT_FALSE (proc.history.canUndo());

    redo();
    EXPECT_FLOAT_EQ (plain (ids::sub), 60.0f);
    EXPECT_FLOAT_EQ (plain (ids::output), -6.0f);
}

//==============================================================================
// The preset box and the state.

TEST_F (OnScreen, AnEditedPresetKeepsItsNameWithAStarWhileTheStateStaysAsItWas)
{
    editor->presetBox.setSelectedId (1, juce::sendNotificationSync); // "Phone Speaker"
    tick();
    click (editor->phoneButton); // listening through the phone check is not an edit of the sound
    tick();
    EXPECT_EQ (presetShown(), "Phone Speaker");

    wheel (editor->driveKnob.slider, 2);
    tick();
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (presetShown(), "Phone Speaker *");
    EXPECT_EQ (proc.currentPreset.load(), -1);
    EXPECT_EQ (savedPreset (proc), -1);

    // Picking the preset again restores it.
    editor->presetBox.setSelectedId (1, juce::sendNotificationSync);
    tick();
    EXPECT_EQ (presetShown(), "Phone Speaker");
    EXPECT_FLOAT_EQ (plain (ids::drive), 35.0f);

    // Undo brings the star back, and the edit.
    undo();
    tick();
    EXPECT_EQ (presetShown(), "Phone Speaker *");
    EXPECT_FLOAT_EQ (plain (ids::drive), 37.0f);

    // An edited state saved and loaded again says CUSTOM: the state holds no preset name.
    wheel (editor->driveKnob.slider, 1);
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    KelvaruneProcessor reloaded;
    reloaded.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    KelvaruneEditor other (reloaded);
    other.timerCallback();
    EXPECT_EQ (other.presetBox.getSelectedId(), 0);
    EXPECT_EQ (other.presetBox.getTextWhenNothingSelected(), "CUSTOM");

    EXPECT_EQ (KelvaruneEditor::presetPlaceholder (-2, 3), "PRESETS");
    EXPECT_EQ (KelvaruneEditor::presetPlaceholder (-1, 7), "Gentle Kelv *");
    EXPECT_EQ (KelvaruneEditor::presetPlaceholder (-1, -1), "CUSTOM");
}

//==============================================================================
// The look: hover, the disabled duck, tooltips.

TEST_F (OnScreen, KnobsAndValueBoxesAnswerTheMouseWithAGoldRim)
{
    const auto goldIn = [this] (const juce::Image& image, juce::Component& c)
    {
        const auto r = editor->getLocalArea (&c, c.getLocalBounds());
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += guitest::channelDistance (image.getPixelAt (x, y), theme::goldC) < 60 ? 1 : 0;
        return n;
    };

    auto& slider = editor->mixKnob.slider;
    auto& box = *valueBoxOf (editor->mixKnob);
    const auto still = picture();

    mouse (centreOf (slider), {});
    const auto overKnob = guitest::render (*editor);
    mouse (centreOf (box), {});
    const auto overBox = guitest::render (*editor);


    EXPECT_EQ (goldIn (still, editor->mixKnob), 0);
    EXPECT_GT (goldIn (overKnob, slider), 40);
    EXPECT_GT (goldIn (overBox, box), 40);
    EXPECT_EQ (goldIn (overBox, slider) - goldIn (overBox, box), 0); // over the box, only the box
}

TEST_F (OnScreen, ADisabledKickDuckDimsItsArcLikeItsPointer)
{
    const auto violetIn = [this] (const juce::Image& image, Knob& knob)
    {
        const auto r = editor->getLocalArea (&knob.slider, knob.slider.getLocalBounds());
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += guitest::channelDistance (image.getPixelAt (x, y), theme::accent) < 24 ? 1 : 0;
        return n;
    };

    setFromHost (ids::mix, 50.0f); // the same value as KICK DUCK: the same arc
    kelv::EngineProbe::feed (proc.engine).sidechainActive = 0;
    tick();
    const auto disabled = picture();
    kelv::EngineProbe::feed (proc.engine).sidechainActive = 1;
    tick();
    const auto enabled = picture();

    EXPECT_GT (violetIn (enabled, editor->duckKnob), 100);
    EXPECT_EQ (violetIn (disabled, editor->duckKnob), 0);
    EXPECT_EQ (violetIn (disabled, editor->mixKnob), violetIn (enabled, editor->duckKnob));
}

TEST_F (OnScreen, EveryControlHasATooltipInTheEditorsLook)
{
    std::vector<juce::Component*> controls { &editor->presetBox, &editor->initButton, &editor->keyBox, &editor->scaleBox,
                                             &editor->relearnButton, &editor->octaveDownButton, &editor->phoneButton };
    for (auto* knob : knobs (*editor))
    {
        controls.push_back (&knob->slider);
        controls.push_back (valueBoxOf (*knob));
    }

    for (auto* c : controls)
    {
        const auto tip = dynamic_cast<juce::TooltipClient&> (*c).getTooltip();
        EXPECT_TRUE (tip.endsWithChar ('.')) << "a sentence: " << tip;
        EXPECT_GT (tip.length(), 12);
    }

    // The mouse rests on the FOCUS knob: its tip shows, in ink95 with a gold rim and paper
    // text, inside the window.
    click (editor->listen); // the window in front, as a user's is
    mouse (centreOf (editor->focusKnob), {});
    for (int i = 0; i < 40 && ! editor->tooltips.isVisible(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (editor->tooltips.isVisible());
    EXPECT_EQ (editor->tooltips.getTipFor (editor->focusKnob.slider), "The frequency the harmonics gather around.");
    const auto image = guitest::render (*editor);
    guitest::savePng (image, "editor-tooltip");
    const auto tipArea = editor->getLocalArea (&editor->tooltips, editor->tooltips.getLocalBounds());
    EXPECT_TRUE (editor->getLocalBounds().contains (tipArea));
    EXPECT_EQ (image.getPixelAt (tipArea.getX() + 3, tipArea.getY() + 3), theme::ink95);
    const auto rim = image.getPixelAt (tipArea.getCentreX(), tipArea.getY());
    EXPECT_GT (rim.getRed(), rim.getBlue() + 60) << "a gold rim";
    EXPECT_LE (guitest::channelDistance (guitest::brightestIn (image, tipArea.reduced (2)), theme::paper), 40);
    editor->tooltips.hideTip();
}

//==============================================================================
// The standalone program on a machine without a sound card.

#if JucePlugin_Build_Standalone
TEST (Standalone, SaysSoWhenNoAudioDeviceIsOpen)
{
    juce::StandalonePluginHolder holder (nullptr, false);
    ASSERT_NE (holder.processor, nullptr);

    const std::unique_ptr<juce::AudioProcessorEditor> created (holder.processor->createEditor());
    auto* editor = dynamic_cast<KelvaruneEditor*> (created.get());
    ASSERT_NE (editor, nullptr);
    editor->timerCallback();

    const auto noDevice = holder.deviceManager.getCurrentAudioDevice() == nullptr;
    EXPECT_EQ (editor->audioDeviceNotice(), noDevice ? juce::String (KelvaruneEditor::noDeviceNotice) : juce::String());

    // Inside a host there is no such notice.
    KelvaruneProcessor hosted;
    KelvaruneEditor inHost (hosted);
    EXPECT_TRUE (inHost.audioDeviceNotice().isEmpty());
}
#endif
