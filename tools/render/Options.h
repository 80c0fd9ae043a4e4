#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace render
{

/** What one run of kelvarune-render was asked to do. Paths are absolute. */
struct Options
{
    juce::File input;
    juce::File output;
    juce::File sidechain; ///< none when it equals juce::File()
    juce::File report;    ///< none when it equals juce::File()
    juce::File snapshot;  ///< none when it equals juce::File()
    juce::File plot;      ///< none when it equals juce::File()
    juce::File demoDir;   ///< --demo: none when it equals juce::File()

    juce::String preset;         ///< a factory preset name or index, empty for none
    juce::StringArray settings;  ///< "ID=VALUE", applied after the preset, in the order given
    int blockSize = 512;
    bool floatOutput = false;
    bool matchLoudness = false;
    bool help = false;

    bool hasSidechain() const { return sidechain != juce::File(); }
    bool hasReport() const { return report != juce::File(); }
    bool hasSnapshot() const { return snapshot != juce::File(); }
    bool hasPlot() const { return plot != juce::File(); }
    bool isDemo() const { return demoDir != juce::File(); }
};

/** Reads the command line (without the program name). Relative paths are taken from
    the current directory. Fails with a one-line reason on anything it does not know. */
juce::Result parseArguments (const juce::StringArray& args, Options& options);

/** The --help text. */
juce::String usage();

/** Largest block size accepted by --block. */
constexpr int maxBlockSize = 65536;

} // namespace render
