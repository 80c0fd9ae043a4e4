// JUCE installs its X error handler only inside a JUCE application. A plain host program such
// as this one would otherwise get Xlib's default handler, which ends the process on the first
// error; under a bare X server with no window manager that happens as soon as a window asks
// for a window-manager atom that nobody has created. A host application keeps running after
// an X error, and so do we: each error is reported on stderr and counted.

#include "HostedPlugin.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<int> errors { 0 };

int report (Display*, XErrorEvent* e)
{
    ++errors;
    std::fprintf (stderr, "X error %d (request %d.%d, resource 0x%lx)\n", static_cast<int> (e->error_code),
                  static_cast<int> (e->request_code), static_cast<int> (e->minor_code), e->resourceid);
    return 0;
}
} // namespace

namespace kelvhost
{
void tolerateX11Errors()
{
    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (lib, "XSetErrorHandler")))
            set (report);
}

int x11ErrorCount() { return errors.load(); }
} // namespace kelvhost
