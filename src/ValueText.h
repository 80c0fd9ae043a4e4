#pragma once

#include <optional>
#include <string>
#include <string_view>

/** Values as the user types them and as the value boxes show them. Shared by the editor's
    value boxes and the renderer's --set, so that both read the same text the same way.
    Free of JUCE; any thread. */
namespace valuetext
{
/** Reads a number typed for a parameter whose unit is `unit` ("Hz", "dB", "%", or empty).

    Accepted, with spaces allowed around every part: a sign ("+", "-" or the minus sign
    U+2212), decimal digits with an optional fraction and exponent ("12", "-6.5", ".5", "1e3"),
    then for a frequency an optional "k" for thousands, then optionally the unit itself.
    Letters match in either case: "1.2k", "1.2 kHz", "1.2KHZ", "520hz", "-6 DB", "40 %".

    Anything else gives nothing: an empty text, words ("abc", "loud"), a number with other
    text around it ("12x", "400 Hz Hz"), "k" on a unit that is not a frequency, not-a-number
    and infinities. The range is the caller's business. */
std::optional<double> parse (std::string_view text, std::string_view unit);

/** A value as a value box shows it: rounded to `decimals` places, then the unit: "110 Hz",
    "40%", "-6.0 dB". Decibels carry a plus sign above zero ("+2.5 dB"); a value that rounds to
    zero never shows a minus sign. */
std::string format (double value, int decimals, std::string_view unit);

/** The number of decimal places that shows a parameter's step: 0 for a step of 1 or more
    (or none), 1 for 0.1, 2 for 0.01 and so on (at most 6). */
int decimalsFor (double interval);
} // namespace valuetext
