// The editor tests need JUCE's message manager and GUI subsystem. Most paint components into
// images and need no window; the ones that open a pop-up menu put the editor on the desktop,
// so the tests run under an X server (a virtual one will do).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>

namespace
{
// Outside a JUCE application Xlib keeps its default error handler, which ends the process on
// the first error; a bare X server with no window manager raises one as soon as a window asks
// for a window-manager atom that nobody has created. Report such errors and carry on, as a
// host application does.
int reportXError (Display*, XErrorEvent* e)
{
    std::fprintf (stderr, "X error %d (request %d.%d)\n", static_cast<int> (e->error_code),
                  static_cast<int> (e->request_code), static_cast<int> (e->minor_code));
    return 0;
}

void tolerateXErrors()
{
    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (lib, "XSetErrorHandler")))
            set (reportXError);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
