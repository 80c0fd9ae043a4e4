// kelvarune-snapshot: writes editor.png (the window after twelve seconds of an A-minor
// bass line with a kick on the sidechain), editor-tooltip.png (the same with a knob's
// tooltip showing), editor-focus.png (with the keyboard focus on a knob; this one needs a
// display, a virtual one will do) and theme-sheet.png (every drawing primitive and the four
// fonts) into the folder given on the command line.
#include "Sheet.h"

#include "Listen.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double beat = 0.5;         // 120 BPM
constexpr double listenSeconds = 11.75; // ends a quarter of a beat after the last kick

// One bar of quarter notes in A minor, looped: A1 A1 C2 E2 G1 D2 A1 G2.
constexpr float phrase[] { 33.0f, 33.0f, 36.0f, 40.0f, 31.0f, 38.0f, 33.0f, 43.0f };

/** A round bass tone: four harmonics under a short attack and release. */
float bassSample (double t)
{
    const auto index = static_cast<int> (t / beat);
    const auto local = t - index * beat;
    const auto length = 0.45;

    if (local >= length)
        return 0.0f;

    const auto note = phrase[index % 8];
    const auto hz = 440.0 * std::exp2 ((note - 69.0) / 12.0);
    const auto phase = juce::MathConstants<double>::twoPi * hz * local;
    const auto env = std::min ({ 1.0, local / 0.005, (length - local) / 0.03 });
    const auto tone = std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.33 * std::sin (3.0 * phase) + 0.25 * std::sin (4.0 * phase);
    return static_cast<float> (0.3 * env * tone);
}

/** A kick on every beat: a sine falling from 120 to 45 Hz under a fast decay. */
float kickSample (double t)
{
    const auto local = std::fmod (t, beat);
    // The phase of a frequency of 45 + 75 e^(-t / 30 ms) Hz.
    const auto phase = juce::MathConstants<double>::twoPi * (45.0 * local + 75.0 * 0.03 * (1.0 - std::exp (-local / 0.03)));
    return static_cast<float> (0.8 * std::exp (-local / 0.12) * std::sin (phase));
}

// On a bare X server (xvfb-run, no window manager) a window asking for a window manager's atom
// raises an X error, and Xlib's default handler ends the process: report and carry on instead.
int reportXError (Display*, XErrorEvent* e)
{
    std::cerr << "X error " << static_cast<int> (e->error_code) << " (request " << static_cast<int> (e->request_code) << ")\n";
    return 0;
}

void tolerateXErrors()
{
    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (lib, "XSetErrorHandler")))
            set (reportXError);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Plays the bass line and the kick through the processor, as a host with a sidechain would. */
void listen (KelvaruneProcessor& proc)
{
    auto layout = proc.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    proc.setBusesLayout (layout);
    proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
    proc.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    const auto total = static_cast<int> (listenSeconds * sampleRate);

    for (int start = 0; start < total; start += blockSize)
    {
        const auto n = std::min (blockSize, total - start);
        buffer.setSize (4, n, false, false, true);

        for (int i = 0; i < n; ++i)
        {
            const auto t = (start + i) / sampleRate;
            const auto bass = bassSample (t);
            const auto kick = kickSample (t);
            buffer.setSample (0, i, bass);
            buffer.setSample (1, i, bass);
            buffer.setSample (2, i, kick);
            buffer.setSample (3, i, kick);
        }

        proc.processBlock (buffer, midi);
    }

    proc.releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc != 2)
    {
        std::cerr << "usage: kelvarune-snapshot <output folder>\n"
                     "writes editor.png, editor-tooltip.png, editor-focus.png and theme-sheet.png into the folder\n";
        return 2;
    }

    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    KelvaruneProcessor proc;
    proc.applyPreset (0);
    listen (proc);

    const auto& e = proc.engine.display();
    std::cout << "heard " << listenview::noteName (listenview::noteOf (e.trackedHz.load()))
              << " (" << e.trackedHz.load() << " Hz), built " << listenview::noteName (listenview::noteOf (e.targetHz.load()))
              << ", " << listenview::keyText (e.keyIndex.load(), e.scaleIndex.load(), 0)
              << ", " << listenview::keySource (0, e.keyIndex.load(), e.keyConfidence.load())
              << ", sidechain " << e.sidechainActive.load() << ", duck " << e.duckDepth.load() << "\n";

    bool ok = true;
    const auto write = [&ok, &dir] (KelvaruneEditor& editor, const char* name)
    {
        const auto file = dir.getChildFile (name);
        ok = writePng (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), file) && ok;
        std::cout << "wrote " << file.getFullPathName() << "\n";
    };

    {
        KelvaruneEditor editor (proc);
        editor.timerCallback();
        write (editor, "editor.png");

        // The tip of the FOCUS knob, as it shows when the mouse rests on the knob.
        auto& knob = editor.focusKnob;
        editor.tooltips.displayTip (editor.getLocalPoint (&knob, knob.getLocalBounds().getCentre()),
                                    knob.slider.getTooltip());
        write (editor, "editor-tooltip.png");
    }

    // Keyboard focus needs a window on a screen.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        std::cout << "no display: editor-focus.png not written (run it under xvfb-run)\n";
    }
    else
    {
        KelvaruneEditor editor (proc);
        editor.addToDesktop (0);
        editor.setVisible (true);
        editor.timerCallback();
        // The window system maps the window and hands it the focus in its own time.
        for (int i = 0; i < 50 && ! editor.outputKnob.slider.hasKeyboardFocus (false); ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            editor.outputKnob.slider.grabKeyboardFocus();
        }

        if (editor.outputKnob.slider.hasKeyboardFocus (false))
        {
            write (editor, "editor-focus.png");
        }
        else
        {
            std::cerr << "the window did not get the keyboard focus\n";
            ok = false;
        }

        editor.removeFromDesktop();
    }

    const auto sheetFile = dir.getChildFile ("theme-sheet.png");
    ok = writePng (snapshot::makeThemeSheet(), sheetFile) && ok;
    std::cout << "wrote " << sheetFile.getFullPathName() << "\n";

    return ok ? 0 : 1;
}
