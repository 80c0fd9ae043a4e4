/*
 * Draws a row of cells on standard error, in a style picked once by asking whether that stream is
 * a terminal. A terminal has its line rewritten after a carriage return; a log, which cannot be
 * rewritten, has new cells appended. finish ends the line and switches the bar off, so the
 * destructor's call does nothing after an explicit one.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace render
{

ProgressBar::ProgressBar (juce::int64 totalSamples, bool shown)
    : total (std::max<juce::int64> (1, totalSamples)),
      enabled (shown),
      terminal (isatty (STDERR_FILENO) != 0)
{
    if (enabled && ! terminal)
        std::fputs ("kelvarune-render: rendering [", stderr);
    update (0);
}

ProgressBar::~ProgressBar()
{
    finish (false);
}

void ProgressBar::update (juce::int64 done)
{
    if (! enabled)
        return;

    done = std::clamp<juce::int64> (done, 0, total);
    // Multiplying first keeps the integer division exact to a cell: 500 of 2000 samples gives 40 *
    // 500 / 2000 = 10.
    const auto filled = static_cast<int> (width * done / total);

    if (terminal)
    {
        const auto percent = static_cast<int> (100 * done / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        std::fprintf (stderr, "\rkelvarune-render: rendering [%s%s] %3d%%",
                      juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", width - filled).toRawUTF8(), percent);
    }
    else
    {
        for (; drawn < filled; ++drawn)
            std::fputc ('#', stderr);
    }
    std::fflush (stderr);
}

void ProgressBar::finish (bool completed)
{
    if (! enabled)
        return;
    if (completed)
        update (total);
    std::fputs (terminal || ! completed ? "\n" : "]\n", stderr);
    enabled = false;
}

} // namespace render
