// Host tests: the first argument that is not a GoogleTest flag names the VST3 bundle.
#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i < argc; ++i)
        kelvhost::bundlePath() = juce::String::fromUTF8 (argv[i]);

    // Listing the tests needs no bundle; running them does.
    if (kelvhost::bundlePath().isEmpty() && ! ::testing::GTEST_FLAG (list_tests))
    {
        std::cerr << "usage: kelv_host_tests [gtest flags] <path to Kelvarune.vst3>\n";
        return 2;
    }

    kelvhost::tolerateX11Errors();
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
