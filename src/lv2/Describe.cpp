// Writes what the parameter table and the factory presets say, as text for others to read:
//   kelv_describe ttl <bundle folder> <binary file name> <version>
//       the headless LV2's manifest.ttl, kelvarune-headless.ttl and presets.ttl
//   kelv_describe readme
//       the README's table of parameters (Markdown)
//   kelv_describe check-readme <README.md>
//       fails, printing the table as it should be, when the README's copy differs
// Run at build time, so that none of it is ever typed twice.
#include "Ports.h"

#include "dsp/ParamTable.h"
#include "dsp/Presets.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace
{
using namespace kelv;

/** The shortest text that reads back as the same float. */
std::string number (float v)
{
    // Room to spare: the shortest form of a float takes far fewer than 32 characters, so the "0"
    // below is only a fallback. to_chars writes no terminating null, which is why the string is
    // built from the two pointers. It also ignores the locale, so the point never turns into a
    // comma.
    char buffer[32];
    const auto [end, error] = std::to_chars (buffer, buffer + sizeof buffer, v);
    return error == std::errc() ? std::string (buffer, end) : std::string ("0");
}

/** A float as a Turtle decimal (always with a point, so it is not read as an integer). */
std::string decimal (float v)
{
    auto text = number (v);
    // 5 becomes 5.0 while 0.5 stays as it is. A form with an exponent, such as 1e-05, is left
    // alone too, since ".0" after the exponent would no longer be a number.
    if (text.find_first_of (".e") == std::string::npos)
        text += ".0";
    return text;
}

// Rounds to the nearest whole number instead of truncating, so a value stored as 1.9999999 still
// names choice 2.
std::string integer (float v) { return std::to_string (std::lround (v)); }

// A Turtle string literal. Only quotes and backslashes are escaped, so the text has to stay on one
// line: a raw line break is not allowed between single quote marks.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string uri() { return std::string ("<") + headless::uri + ">"; }
std::string fragment (const std::string& name) { return std::string ("<") + headless::uri + "#" + name + ">"; }
// The preset's position in presets() is its identity: index 3 gives a URI ending in #preset-3.
// manifest() and presetFile() both build it here, so they agree. Reordering the list makes an
// existing URI name another preset.
std::string presetUri (std::size_t index) { return fragment ("preset-" + std::to_string (index)); }

// Null means that no unit is written: controlPort() then leaves out units:unit. A new unit in the
// table needs a line here to reach hosts.
const char* lv2Unit (const std::string& unit)
{
    if (unit == "Hz")
        return "units:hz";
    if (unit == "%")
        return "units:pc";
    if (unit == "dB")
        return "units:db";
    return nullptr;
}

/** A value as an LV2 port value of the row: whole numbers for switches and choices. */
std::string portValue (const param::Row& s, float v)
{
    return s.kind == param::Kind::number ? decimal (v) : integer (v);
}

// Turtle prefixes hold only within one document, so each of the three files starts with this
// block.
const char* const prefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// The binary and the .ttl names are relative URIs, which resolve against the manifest's own
// folder, the bundle. The two .ttl names must match the ones main() writes. Presets get only their
// type and a pointer here; their labels and values are in presets.ttl.
std::string manifest (const std::string& binary)
{
    std::ostringstream t;
    t << prefixes;
    t << uri() << "\n    a lv2:Plugin ;\n    lv2:binary <" << binary << "> ;\n    rdfs:seeAlso <kelvarune-headless.ttl> .\n";
    for (std::size_t i = 0; i < presets().size(); ++i)
        t << "\n" << presetUri (i) << "\n    a pset:Preset ;\n    lv2:appliesTo " << uri()
          << " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    return t.str();
}

// Writes one port as a blank node ending in "] ;", which leaves the plug-in's statement open.
// Something must therefore follow it; in plugin() that is in the end the latency port, which
// closes with a full stop.
void audioPort (std::ostringstream& t, headless::Port index, const char* symbol, const char* name, bool input,
                const char* group, const char* channel, bool sidechain)
{
    t << "    lv2:port [\n        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "        lv2:index " << static_cast<std::uint32_t> (index) << " ;\n"
      << "        lv2:symbol " << quoted (symbol) << " ;\n"
      << "        lv2:name " << quoted (name) << " ;\n";
    // connectionOptional lets a host leave the port unconnected; the plug-in's run() then hands
    // the engine null for that sidechain channel.
    if (sidechain)
        t << "        lv2:portProperty lv2:connectionOptional , lv2:isSideChain ;\n";
    t << "        pg:group " << fragment (group) << " ;\n"
      << "        lv2:designation pg:" << channel << "\n    ] ;\n";
}

// One input port from one table row. The row's id becomes the symbol, and presetFile() refers to
// ports by that same symbol, so changing an id changes both files together.
void controlPort (std::ostringstream& t, std::uint32_t index, const param::Row& s)
{
    t << "    lv2:port [\n        a lv2:ControlPort , lv2:InputPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted (s.id) << " ;\n"
      << "        lv2:name " << quoted (s.name) << " ;\n"
      << "        lv2:default " << portValue (s, s.defaultValue) << " ;\n"
      << "        lv2:minimum " << portValue (s, s.minimum) << " ;\n"
      << "        lv2:maximum " << portValue (s, s.maximum);
    // The text so far stops after the maximum without a separator. Each case therefore starts with
    // " ;" before adding its own properties, and a number without a known unit still gives valid
    // Turtle.
    switch (s.kind)
    {
        case param::Kind::toggle:
            t << " ;\n        lv2:portProperty lv2:toggled , lv2:integer";
            break;
        case param::Kind::choice:
            t << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
            // The first item opens the lv2:scalePoint list and later ones join it with commas. The
            // value is the item's position, so with three items the port takes 0, 1 and 2.
            for (int i = 0; i < s.numItems; ++i)
                t << (i == 0 ? " ;\n        lv2:scalePoint " : " ,\n            ") << "[ rdfs:label " << quoted (s.items[i])
                  << " ; rdf:value " << i << " ]";
            break;
        case param::Kind::number:
            if (const char* unit = lv2Unit (s.unit))
                t << " ;\n        units:unit " << unit;
            // Counts the positions, both ends included: 0 to 100 in steps of 1 gives 101. Rounding
            // absorbs a float quotient that lands just beside a whole number. The row's interval
            // must be above zero.
            t << " ;\n        pprops:rangeSteps " << std::lround ((s.maximum - s.minimum) / s.interval) + 1;
            break;
    }
    t << "\n    ] ;\n";
}

std::string plugin (const std::string& version)
{
    int minor = 0, micro = 0;
    // The first number is read and dropped: "1.4.2" gives minor 4 and micro 2. Parts that are
    // missing or unreadable keep their 0, so "1.4" gives 4 and 0.
    std::sscanf (version.c_str(), "%*d.%d.%d", &minor, &micro);

    std::ostringstream t;
    t << prefixes;
    // The groups are subjects of their own, each closed with a full stop before the plug-in's
    // statement starts. Their names must match the group argument of the audioPort() calls below,
    // which builds the same fragment.
    t << fragment ("main_in") << "\n    a pg:InputGroup , pg:StereoGroup ;\n    lv2:symbol \"main_in\" ;\n    rdfs:label \"Input\" .\n\n"
      << fragment ("main_out") << "\n    a pg:OutputGroup , pg:StereoGroup ;\n    lv2:symbol \"main_out\" ;\n    rdfs:label \"Output\" .\n\n"
      << fragment ("sidechain") << "\n    a pg:InputGroup , pg:StereoGroup ;\n    lv2:symbol \"sidechain\" ;\n"
      << "    rdfs:label \"Sidechain\" ;\n    pg:sideChainOf " << fragment ("main_in") << " .\n\n";

    // From here to the end of the latency port everything is one statement about the plug-in, so
    // each piece in between has to end with a semicolon.
    t << uri() << "\n    a lv2:Plugin , lv2:DynamicsPlugin ;\n"
      << "    doap:name " << quoted (headless::name) << " ;\n"
      << "    doap:license <http://opensource.org/licenses/AGPL-3.0> ;\n"
      << "    doap:maintainer [ foaf:name \"Vossiant\" ; foaf:mbox <mailto:support@vossiant.com> ] ;\n"
      << "    rdfs:comment \"Bass harmonics for any speaker: tracks the bass, learns the key and adds a sub, "
         "harmonics and a saturated low band on top of the untouched dry signal. The sidechain takes a kick that "
         "ducks them. Plain LV2 without a user interface, for hosts with or without a display.\" ;\n"
      << "    lv2:minorVersion " << minor << " ;\n    lv2:microVersion " << micro << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
      << "    pg:mainInput " << fragment ("main_in") << " ;\n"
      << "    pg:mainOutput " << fragment ("main_out") << " ;\n";

    using headless::Port;
    audioPort (t, Port::inL, "in_l", "In Left", true, "main_in", "left", false);
    audioPort (t, Port::inR, "in_r", "In Right", true, "main_in", "right", false);
    audioPort (t, Port::sidechainL, "sidechain_l", "Sidechain Left", true, "sidechain", "left", true);
    audioPort (t, Port::sidechainR, "sidechain_r", "Sidechain Right", true, "sidechain", "right", true);
    audioPort (t, Port::outL, "out_l", "Out Left", false, "main_out", "left", false);
    audioPort (t, Port::outR, "out_r", "Out Right", false, "main_out", "right", false);
    // Row i becomes port firstControl + i: with six audio ports before it, row 0 is port 6 and row
    // 3 is port 9. connectPort() subtracts the same base to find the row again.
    for (std::size_t i = 0; i < param::count; ++i)
        controlPort (t, static_cast<std::uint32_t> (Port::firstControl) + static_cast<std::uint32_t> (i), param::table[i]);

    // Closes the plug-in's statement, so it has to come last. Minimum and maximum are both 0
    // because run() reports no delay; an engine that adds latency needs a new range here as well.
    t << "    lv2:port [\n        a lv2:ControlPort , lv2:OutputPort ;\n"
      << "        lv2:index " << static_cast<std::uint32_t> (Port::latency) << " ;\n"
      << "        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
      << "        lv2:minimum 0 ;\n        lv2:maximum 0 ;\n        units:unit units:frame\n    ] .\n";
    return t.str();
}

std::string presetFile()
{
    std::ostringstream t;
    t << prefixes;
    const auto& list = presets();
    for (std::size_t p = 0; p < list.size(); ++p)
    {
        // Ends without a separator, as each port below brings its own " ;". A preset that sets
        // nothing would still be closed properly by the full stop after the loop.
        t << presetUri (p) << "\n    a pset:Preset ;\n    lv2:appliesTo " << uri() << " ;\n"
          << "    rdfs:label " << quoted (list[p].name);
        // Only what the preset sets: key, scale, output level and the phone check stay as they
        // are. Every value a float, the type every host takes for a control port.
        for (std::size_t i = 0; i < param::count; ++i)
        {
            const auto& s = param::table[i];
            // A preset's values are read by table position, so they must follow the order of the
            // rows, including those skipped here.
            if (s.setByPresets)
                t << " ;\n    lv2:port [ lv2:symbol " << quoted (s.id) << " ; pset:value "
                  << decimal (param::legalValue (s, list[p].values[i])) << " ]";
        }
        t << " .\n\n";
    }
    return t.str();
}

/** What Python's pedalboard calls a parameter: its name in lower case, words joined by "_",
    with the unit after it when the unit is a word (Hz, dB). */
std::string pythonName (const param::Row& s)
{
    std::string out;
    for (const char* c = s.name; *c != 0; ++c)
        out += *c == ' ' ? '_' : static_cast<char> (std::tolower (static_cast<unsigned char> (*c)));
    const std::string unit (s.unit);
    // A row named "Low Cut" in Hz would give low_cut_hz, while one in % gets no suffix. The casts
    // to unsigned char are needed because the character functions are undefined for negative
    // values.
    if (! unit.empty() && std::isalpha (static_cast<unsigned char> (unit[0])))
    {
        out += '_';
        for (const char c : unit)
            out += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    }
    return out;
}

std::string readmeTable()
{
    std::ostringstream t;
    t << "| ID (`--set`, LV2 port) | name hosts show | in pedalboard | range | default |\n|---|---|---|---|---|\n";
    for (const auto& s : param::table)
    {
        std::string range, def;
        switch (s.kind)
        {
            case param::Kind::toggle:
                range = "off / on";
                def = s.defaultValue > 0.5f ? "on" : "off";
                break;
            case param::Kind::choice:
                for (int i = 0; i < s.numItems; ++i)
                    range += (i == 0 ? "" : ", ") + std::string (s.items[i]);
                // The cast truncates, so a choice's default has to be a whole number from 0 to
                // numItems - 1.
                def = s.items[static_cast<int> (s.defaultValue)];
                break;
            case param::Kind::number:
            {
                const std::string unit = std::string (s.unit) == "%" ? "%" : " " + std::string (s.unit);
                range = number (s.minimum) + " to " + number (s.maximum) + unit;
                // Steps of 1 go unmentioned; any other interval is spelled out after the range.
                if (s.interval != 1.0f)
                    range += ", steps of " + number (s.interval);
                def = number (s.defaultValue) + unit;
                break;
            }
        }
        t << "| `" << s.id << "` | " << s.name << " | `" << pythonName (s) << "` | " << range << " | " << def << " |\n";
    }
    return t.str();
}

// The line break belongs to the marker, so the table starts right behind it. A README with CRLF
// line ends does not contain this text and is reported as having no table.
const char* const readmeStart = "<!-- The table below is written by `kelv_describe readme` from the parameter table; a test holds it to it. -->\n";
const char* const readmeEnd = "<!-- end of the parameter table -->";

int checkReadme (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const auto readme = text.str();
    const auto start = readme.find (readmeStart);
    const auto end = readme.find (readmeEnd);
    // The order is checked as well, because end - begin is unsigned and would wrap round to a huge
    // length if the end marker came first.
    if (! file || start == std::string::npos || end == std::string::npos || end < start)
    {
        std::cerr << "kelv_describe: " << path << " holds no parameter table between its markers\n";
        return 1;
    }
    const auto begin = start + std::string (readmeStart).size();
    // Compared byte for byte: even an extra blank line between the table and the end marker counts
    // as stale.
    if (readme.substr (begin, end - begin) == readmeTable())
        return 0;
    std::cerr << "kelv_describe: the parameter table in " << path << " is stale; it should read:\n" << readmeTable();
    return 1;
}

bool write (const std::string& path, const std::string& text)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the check, since buffered text may reach the disk only now; a full disk would
    // otherwise go unnoticed. The folder must already exist, as opening a file does not create it.
    file.close();
    if (! file)
    {
        std::cerr << "kelv_describe: cannot write " << path << "\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "readme" && argc == 2)
    {
        std::cout << readmeTable();
        return std::cout ? 0 : 1;
    }
    if (mode == "check-readme" && argc == 3)
        return checkReadme (argv[2]);
    if (mode == "ttl" && argc == 5)
    {
        const std::string dir = argv[2];
        // Stops at the first file that fails, leaving those already written in place.
        return write (dir + "/manifest.ttl", manifest (argv[3])) && write (dir + "/kelvarune-headless.ttl", plugin (argv[4]))
                       && write (dir + "/presets.ttl", presetFile())
                   ? 0
                   : 1;
    }
    std::cerr << "usage: kelv_describe ttl <bundle folder> <binary file name> <version>\n"
                 "       kelv_describe readme\n"
                 "       kelv_describe check-readme <README.md>\n";
    // 2 marks a wrong call, apart from the 1 that means a failed write or a stale README.
    return 2;
}
