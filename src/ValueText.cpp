/*
 * Turns typed text into a number and a number into display text. parse moves one Reader cursor
 * left to right through sign, number, thousands letter and unit, and succeeds only if the cursor
 * ends up at the end of the text. format applies its sign rules to the rounded text, not to the
 * value, so they match what is displayed. decimalsFor derives a number of places from a step,
 * within the 0 to 6 that format clamps to.
 */
#include "ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace valuetext
{
namespace
{
    bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    char lower (char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

    bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
    {
        if (a.size() != b.size())
            return false;

        for (size_t i = 0; i < a.size(); ++i)
            if (lower (a[i]) != lower (b[i]))
                return false;

        return true;
    }

    /** Reads over the text one part at a time. */
    struct Reader
    {
        std::string_view text;
        size_t at = 0;

        bool done() const noexcept { return at >= text.size(); }
        // Past the end this gives a zero byte, which matches nothing parse looks for, so its
        // callers need no bounds check.
        char peek() const noexcept { return done() ? '\0' : text[at]; }

        void skipSpaces() noexcept
        {
            while (! done() && isSpace (text[at]))
                ++at;
        }

        // Moves on only after a full match; an empty word counts as no match.
        bool take (std::string_view word) noexcept
        {
            if (word.empty() || text.size() - at < word.size() || ! equalsIgnoringCase (text.substr (at, word.size()), word))
                return false;

            at += word.size();
            return true;
        }

        size_t digits() noexcept
        {
            const auto from = at;
            while (! done() && isDigit (text[at]))
                ++at;
            return at - from;
        }
    };

    constexpr std::string_view unicodeMinus = "\xe2\x88\x92";
} // namespace

std::optional<double> parse (std::string_view text, std::string_view unit)
{
    Reader r { text };
    r.skipSpaces();

    bool negative = false;
    if (r.peek() == '+' || r.peek() == '-')
        negative = text[r.at++] == '-';
    else if (r.take (unicodeMinus))
        negative = true;

    r.skipSpaces();

    // The number itself: digits, a fraction, an exponent; at least one digit before the exponent.
    const auto numberStart = r.at;
    auto mantissa = r.digits();
    if (r.peek() == '.')
    {
        ++r.at;
        mantissa += r.digits();
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." alone
    // fails.
    if (mantissa == 0)
        return std::nullopt;

    if (r.peek() == 'e' || r.peek() == 'E')
    {
        ++r.at;
        if (r.peek() == '+' || r.peek() == '-')
            ++r.at;
        if (r.digits() == 0)
            return std::nullopt;
    }

    const auto number = text.substr (numberStart, r.at - numberStart);
    double value = 0.0;
    // An exponent beyond the range of a double, as in "1e999", is reported as an error here and
    // gives nothing.
    if (const auto [end, error] = std::from_chars (number.data(), number.data() + number.size(), value);
        error != std::errc() || end != number.data() + number.size())
        return std::nullopt;

    r.skipSpaces();

    if (equalsIgnoringCase (unit, "Hz") && (r.peek() == 'k' || r.peek() == 'K'))
    {
        ++r.at;
        // For "1.2 kHz" the value becomes 1200 and the cursor stops at "Hz", which is taken below.
        value *= 1000.0;
        r.skipSpaces();
    }

    // The result is ignored because the unit is optional. Only one is taken, so in "400 Hz Hz" the
    // second one fails the check for the end.
    r.take (unit);
    r.skipSpaces();

    // The finite check matters after the thousands step: "1e308k" parses, then overflows to
    // infinity.
    if (! r.done() || ! std::isfinite (value))
        return std::nullopt;

    return negative ? -value : value;
}

int decimalsFor (double interval)
{
    // Written as a negation so that not-a-number also gives 0.
    if (! (interval > 0.0) || interval >= 1.0)
        return 0;

    int decimals = 0;
    // A step of 0.25 goes to 2.5 and then 25, which gives 2 places. The tolerance absorbs binary
    // rounding in the step.
    for (auto step = interval; decimals < 6 && std::abs (step - std::round (step)) > 1.0e-6 * std::max (1.0, step); step *= 10.0)
        ++decimals;

    return decimals;
}

std::string format (double value, int decimals, std::string_view unit)
{
    decimals = decimals < 0 ? 0 : decimals > 6 ? 6 : decimals;

    char digits[64];
    std::snprintf (digits, sizeof (digits), "%.*f", decimals, value);
    std::string text (digits);

    // "-0" and "-0.0" after rounding read as zero.
    if (text.front() == '-' && text.find_first_not_of ("-0.") == std::string::npos)
        text.erase (0, 1);

    const bool decibels = equalsIgnoringCase (unit, "dB");
    // Looks for a nonzero digit in the text, so 0.04 dB at one place stays "0.0 dB" without a
    // plus.
    if (decibels && text.front() != '-' && text.find_first_not_of ("0.") != std::string::npos)
        text = "+" + text;

    if (unit.empty())
        return text;

    return unit == "%" ? text + "%" : text + " " + std::string (unit);
}
} // namespace valuetext
