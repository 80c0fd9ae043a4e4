/*
 * Turns the command line into an Options value in one pass from left to right, then checks the
 * combination. Flags set a field at once, options with a value consume the next argument, and what
 * is left is collected as positional paths. Whether the run is help, a demo or a file render is
 * settled only after the loop, so that choice does not depend on the order of the arguments. The
 * first error ends parsing, and options may then be partly filled in.
 */
#include "Options.h"

namespace render
{

namespace
{
    // getChildFile() returns an absolute path unchanged, so both kinds of path come out absolute.
    juce::File pathArgument (const juce::String& text)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }

    // Digits only, so signs, spaces and decimals fail. The limit of nine digits keeps the largest
    // value, 999999999, within an int, so getIntValue() cannot overflow.
    bool isWholeNumber (const juce::String& text)
    {
        return text.isNotEmpty() && text.length() <= 9 && text.containsOnly ("0123456789");
    }
} // namespace

juce::String usage()
{
    // The block size limit and default are spelled out in the text, so a change to maxBlockSize or
    // Options::blockSize has to be made here too.
    return "usage: kelvarune-render IN OUT [options]\n"
           "       kelvarune-render --demo DIR [--preset NAME|INDEX] [--set ID=VALUE ...]\n"
           "\n"
           "Runs Kelvarune over an audio file exactly as a host would, block by block.\n"
           "IN is a mono or stereo WAV, AIFF, FLAC, Ogg (Vorbis or Opus) or MP3 file at 8 to\n"
           "768 kHz; OUT (.wav, .aif, .aiff or .flac) is stereo at the same rate, as long\n"
           "as IN plus the plug-in's tail, 24-bit unless --float.\n"
           "\n"
           "options:\n"
           "  --sidechain KICK    kick signal for the duck (mono or stereo, IN's sample rate;\n"
           "                      a shorter file is padded with silence, a longer one is cut)\n"
           "  --preset P          factory preset by name (\"Phone Speaker\", phone-speaker) or index 0..7\n"
           "  --set ID=VALUE      set a parameter as a host shows it, after the preset; repeatable.\n"
           "                      IDs: xover sub subOct harm focus drive color key scale lock duck mix\n"
           "                      output phone, e.g. sub=60 focus=1.2kHz output=-6dB key=E phone=on\n"
           "  --block N           block size in samples (default 512, at most 65536)\n"
           "  --float             write 32-bit float WAV instead of 24-bit\n"
           "  --match-loudness    gain the output so that its integrated loudness (EBU R128)\n"
           "                      equals the input's, for a fair A/B by ear; the gain stops\n"
           "                      short of -1 dBTP true peak, and the tool says where it did\n"
           "  --report FILE       JSON report: the display feed at every pitch hop, the key, the\n"
           "                      levels above and below 300 Hz and the loudness (integrated\n"
           "                      LUFS, range LU, true peak dBTP) of input and output\n"
           "  --snapshot FILE     PNG of the editor as it looks at the end of the render\n"
           "  --plot FILE.png     picture of what the plug-in did: spectra of input and output,\n"
           "                      and over time the tracked and built notes, gate, duck and key\n"
           "  --demo DIR          render the built-in demonstration into DIR (with plot.png)\n"
           "  --help              print this text\n"
           "\n"
           "Outputs are written under a temporary name and moved into place at the end, so\n"
           "a failed run leaves no partial file; no output may be one of the inputs.\n"
           "A mono file's loudness is measured as it is heard, on both speakers.\n";
}

juce::Result parseArguments (const juce::StringArray& args, Options& options)
{
    // Input and output, told apart by their order alone.
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
            continue;
        }
        if (arg == "--float")
        {
            options.floatOutput = true;
            continue;
        }
        if (arg == "--match-loudness")
        {
            options.matchLoudness = true;
            continue;
        }

        // A lone "-" falls through and counts as a path.
        if (arg.startsWith ("-") && arg.length() > 1)
        {
            // A name listed here also needs a branch in the chain below; without one its value
            // would be consumed and ignored.
            const juce::StringArray withValue { "--sidechain", "--preset", "--set", "--block", "--report", "--snapshot", "--plot", "--demo" };
            if (! withValue.contains (arg))
                return juce::Result::fail ("unknown option " + arg + " (see --help)");
            if (i + 1 >= args.size())
                return juce::Result::fail (arg + " needs a value");

            // Steps past the value so that the loop does not read it as an argument of its own. It
            // is taken as it stands, even when it begins with a dash: "--report --float" names a
            // report file called --float.
            const auto value = args[++i];
            if (value.isEmpty())
                return juce::Result::fail (arg + " needs a value");

            if (arg == "--sidechain")
                options.sidechain = pathArgument (value);
            else if (arg == "--report")
                options.report = pathArgument (value);
            else if (arg == "--snapshot")
                options.snapshot = pathArgument (value);
            else if (arg == "--plot")
            {
                if (! value.endsWithIgnoreCase (".png"))
                    return juce::Result::fail ("--plot writes a PNG image: name the file .png, got \"" + value + "\"");
                options.plot = pathArgument (value);
            }
            else if (arg == "--demo")
                options.demoDir = pathArgument (value);
            else if (arg == "--preset")
            {
                // Only --preset refuses a second use; --set collects its values, and for the other
                // options the last one given wins.
                if (options.preset.isNotEmpty())
                    return juce::Result::fail ("--preset given twice");
                options.preset = value;
            }
            else if (arg == "--set")
            {
                if (! value.containsChar ('='))
                    return juce::Result::fail ("--set wants ID=VALUE, got \"" + value + "\"");
                // Only the presence of '=' is checked here; the ID and the value are kept as text.
                options.settings.add (value);
            }
            else if (arg == "--block")
            {
                // The digits are checked first, so that "12x" is refused rather than read as 12.
                if (! isWholeNumber (value) || value.getIntValue() < 1 || value.getIntValue() > maxBlockSize)
                    return juce::Result::fail ("--block wants a whole number of samples from 1 to " + juce::String (maxBlockSize) + ", got \"" + value + "\"");
                options.blockSize = value.getIntValue();
            }
            continue;
        }

        positional.add (arg);
    }

    // Help is settled before any file is asked for, so --help alone succeeds. An option error
    // anywhere on the line has already failed by now.
    if (options.help)
        return juce::Result::ok();

    if (options.isDemo())
    {
        if (! positional.isEmpty() || options.hasSidechain() || options.hasReport() || options.hasSnapshot() || options.hasPlot())
            return juce::Result::fail ("--demo makes its own files: give it only a directory (and --preset, --set, --block, --float, --match-loudness)");
        // A demo run returns with input and output unset.
        return juce::Result::ok();
    }

    if (positional.size() < 2)
        return juce::Result::fail ("an input and an output file are needed (see --help)");
    if (positional.size() > 2)
        return juce::Result::fail ("unexpected argument \"" + positional[2] + "\" (see --help)");

    options.input = pathArgument (positional[0]);
    options.output = pathArgument (positional[1]);
    return juce::Result::ok();
}

} // namespace render
