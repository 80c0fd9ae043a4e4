// Host tests: the first argument that is not a GoogleTest flag names the VST3 bundle.
#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Then, when given, the folder of the factory presets' .vstpreset files and the values that
    // applyPreset gives.
    if (argc > 1)
        kelvhost::bundlePath() = juce::String::fromUTF8 (argv[1]);
    if (argc > 3)
    {
        kelvhost::presetFolder() = juce::String::fromUTF8 (argv[2]);
        kelvhost::presetValues() = juce::String::fromUTF8 (argv[3]);
    }

    // Listing the tests needs no bundle; running them does.
    if (kelvhost::bundlePath().isEmpty() && ! ::testing::GTEST_FLAG (list_tests))
    {
        std::cerr << "usage: kelv_host_tests [gtest flags] <path to Kelvarune.vst3> [<preset folder> <preset values>]\n";
        return 2;
    }

    kelvhost::tolerateX11Errors();
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
