#pragma once

#include <juce_core/juce_core.h>

namespace render
{

/** A progress bar on standard error: redrawn in place with a percentage on a terminal,
    drawn once from left to right into a log or pipe. */
class ProgressBar final
{
public:
    /** shown false makes every call do nothing. */
    ProgressBar (juce::int64 totalSamples, bool shown);
    ~ProgressBar();

    void update (juce::int64 done);

    /** Ends the bar's line; completed fills it first. Also done by the destructor. */
    void finish (bool completed);

private:
    static constexpr int width = 40;
    juce::int64 total;
    bool enabled, terminal;
    int lastPercent = -1, drawn = 0;
};

} // namespace render
