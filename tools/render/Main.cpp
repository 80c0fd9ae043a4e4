// kelvarune-render: runs audio files through the plug-in's own processor, block by
// block as a host does, and can write a report of what it heard and a picture of the editor.
#include "Demo.h"
#include "Options.h"
#include "Renderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
int fail (const juce::String& message, int code)
{
    std::fprintf (stderr, "kelvarune-render: error: %s\n", message.toRawUTF8());
    return code;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    render::Options options;
    if (auto r = render::parseArguments (args, options); r.failed())
        return fail (r.getErrorMessage(), 2);

    if (options.help)
    {
        std::fputs (render::usage().toRawUTF8(), stdout);
        return 0;
    }

    // The processor's parameter tree and the editor need the message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;
    render::installInterruptHandler();

    juce::Result outcome = juce::Result::ok();
    if (options.isDemo())
    {
        outcome = render::runDemo (options);
    }
    else
    {
        render::RenderResult result;
        outcome = render::renderFile (options, result);
    }

    return outcome.wasOk() ? 0 : fail (outcome.getErrorMessage(), 1);
}
