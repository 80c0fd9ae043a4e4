// LV2 plug-ins side by side in one lilv host: the headless Kelvarune, the editor's LV2, and the
// two bass enhancers Linux users run today, bankstown (Asahi Linux's) and Calf's. Each runs a
// stereo bass line with a kick at 48 kHz in blocks of 32, 64 and 512 samples, all at their
// default settings, and the plug-ins take turns round after round (in a new random order each
// round), so a machine whose speed drifts slows them all alike. Prints the median time per
// sample, the speed against bankstown and Calf, and each one's cost on digital silence (after
// ten seconds of it, so that every tail has died) against its cost on the music.
//
//   kelv_lv2_bench [--rounds N] [--seconds S]
//
// The bundles are found where the build put them (bankstown where scripts/fetch-sources.sh
// unpacked it, Calf in /usr/lib/lv2); a plug-in that is missing is reported and left out.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr uint32_t maxBlock = 512;
constexpr uint32_t blockSizes[] = { 32, 64, 512 };
constexpr uint32_t atomCapacity = 65536;

struct Candidate
{
    const char* label;
    const char* uri;
    std::string bundle; // the bundle's folder; empty: found in the system's LV2 folders
};

//----------------------------------------------------------------------------------------------
// urid:map and unmap for the plug-ins' set-up (never called while timing).
struct Urids
{
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Urids*> (handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);
        self.uris.emplace_back (uri);
        return static_cast<LV2_URID> (self.uris.size());
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<Urids*> (handle);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }
};

//----------------------------------------------------------------------------------------------
// The signal: a bass line (a low-passed saw, E1 to D2) with a kick every half second, the kick
// also on the sidechain of the plug-ins that have one. Made once, played in a loop.
struct Signal
{
    std::vector<float> left, right, kick;

    explicit Signal (double seconds)
    {
        const auto n = static_cast<size_t> (seconds * rate);
        left.resize (n);
        right.resize (n);
        kick.resize (n);
        const int notes[] = { 28, 31, 33, 35, 38, 35, 33, 31 };
        double phase = 0.0, lowPassed = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            const auto step = static_cast<size_t> (t / 0.25);
            const double hz = 440.0 * std::pow (2.0, (notes[step % 8] - 69) / 12.0);
            phase += hz / rate;
            phase -= std::floor (phase);
            lowPassed += 0.05 * ((2.0 * phase - 1.0) - lowPassed);
            const double beat = std::fmod (t, 0.5);
            const double k = std::exp (-beat * 30.0) * std::sin (2.0 * std::numbers::pi * 55.0 * beat * (1.0 - beat));
            left[i] = static_cast<float> (0.4 * lowPassed + 0.3 * k);
            right[i] = static_cast<float> (0.38 * lowPassed + 0.3 * k);
            kick[i] = static_cast<float> (0.6 * k);
        }
    }
};

//----------------------------------------------------------------------------------------------
// One instance with its buffers: main inputs (the first two audio inputs), further audio inputs
// (a sidechain: the kick, or silence), audio outputs, controls at their defaults, and atom ports
// with empty sequences.
class Instance
{
public:
    Instance (LilvWorld* world, const LilvPlugin* plugin, const LV2_Feature* const* features, bool& ok)
    {
        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* optional = lilv_new_uri (world, LV2_CORE__connectionOptional);
        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        ports.resize (count);
        std::vector<float> defaults (count, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        ok = true;
        for (uint32_t p = 0; p < count; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            Port& slot = ports[p];
            const bool isInput = lilv_port_is_a (plugin, port, input);
            if (lilv_port_is_a (plugin, port, audio))
            {
                slot.audio.assign (maxBlock, 0.0f);
                slot.kind = isInput ? (audioInputs++ < 2 ? Kind::main : Kind::side) : Kind::out;
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                slot.kind = Kind::control;
                slot.control = std::isfinite (defaults[p]) ? defaults[p] : 0.0f;
            }
            else if (lilv_port_is_a (plugin, port, atom))
            {
                slot.kind = isInput ? Kind::atomIn : Kind::atomOut;
                slot.atom.assign (atomCapacity / sizeof (uint64_t), 0);
            }
            else if (! lilv_port_has_property (plugin, port, optional))
            {
                std::fprintf (stderr, "  port %s is of a type this host does not serve\n",
                              lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
                ok = false;
            }
        }
        for (auto* node : { audio, control, atom, input, optional })
            lilv_node_free (node);
        if (! ok)
            return;

        handle = lilv_plugin_instantiate (plugin, rate, features);
        if (handle == nullptr)
        {
            ok = false;
            return;
        }
        for (uint32_t p = 0; p < count; ++p)
        {
            Port& slot = ports[p];
            void* data = nullptr;
            if (! slot.audio.empty())
                data = slot.audio.data();
            else if (! slot.atom.empty())
                data = slot.atom.data();
            else if (slot.kind == Kind::control)
                data = &slot.control;
            lilv_instance_connect_port (handle, p, data);
        }
        lilv_instance_activate (handle);
    }

    ~Instance()
    {
        if (handle != nullptr)
        {
            lilv_instance_deactivate (handle);
            lilv_instance_free (handle);
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    /** Runs n samples from the signal's position pos (silence when signal is null). */
    void run (const Signal* signal, size_t pos, uint32_t n, LV2_URID sequenceType, LV2_URID chunkType)
    {
        uint32_t mainIndex = 0;
        for (Port& slot : ports)
        {
            switch (slot.kind)
            {
                case Kind::main:
                    if (signal != nullptr)
                        std::memcpy (slot.audio.data(), (mainIndex == 0 ? signal->left : signal->right).data() + pos,
                                     n * sizeof (float));
                    ++mainIndex;
                    break;
                case Kind::side:
                    if (signal != nullptr)
                        std::memcpy (slot.audio.data(), signal->kick.data() + pos, n * sizeof (float));
                    break;
                case Kind::atomIn:
                {
                    auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (slot.atom.data());
                    seq->atom.type = sequenceType;
                    seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
                    seq->body.unit = 0;
                    seq->body.pad = 0;
                    break;
                }
                case Kind::atomOut:
                {
                    auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (slot.atom.data());
                    seq->atom.type = chunkType;
                    seq->atom.size = atomCapacity - sizeof (LV2_Atom);
                    break;
                }
                case Kind::out:
                case Kind::control:
                case Kind::none:
                    break;
            }
        }
        lilv_instance_run (handle, n);
    }

    /** A sum over the outputs, so that no compiler or plug-in can skip the work unseen. */
    double outputSum() const
    {
        double sum = 0.0;
        for (const Port& slot : ports)
            if (slot.kind == Kind::out)
                sum += std::abs (static_cast<double> (slot.audio[0]));
        return sum;
    }

private:
    enum class Kind { none, main, side, out, control, atomIn, atomOut };
    struct Port
    {
        Kind kind = Kind::none;
        std::vector<float> audio;
        float control = 0.0f;
        std::vector<uint64_t> atom;
    };
    std::vector<Port> ports;
    uint32_t audioInputs = 0;
    LilvInstance* handle = nullptr;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string cacheDir()
{
    if (const char* c = std::getenv ("KELV_CACHE"); c != nullptr && *c != '\0')
        return c;
    if (const char* x = std::getenv ("XDG_CACHE_HOME"); x != nullptr && *x != '\0')
        return std::string (x) + "/kelvarune";
    const char* home = std::getenv ("HOME");
    return std::string (home != nullptr ? home : "") + "/.cache/kelvarune";
}
} // namespace

int main (int argc, char** argv)
{
    int rounds = 15;
    double seconds = 1.0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max (3, std::atoi (argv[++i]));
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max (0.1, std::atof (argv[++i]));
        else
        {
            std::fprintf (stderr, "usage: kelv_lv2_bench [--rounds N] [--seconds S]\n");
            return 2;
        }
    }

    const std::string bankstownDir = std::string (KELV_BANKSTOWN_LV2).empty() ? cacheDir() + "/bankstown/usr/lib/lv2"
                                                                                : std::string (KELV_BANKSTOWN_LV2);
    const std::vector<Candidate> candidates {
        { "Kelvarune Headless", "urn:vossiant:kelvarune-headless", KELV_HEADLESS_LV2 },
        { "Kelvarune (JUCE LV2)", "urn:vossiant:kelvarune", KELV_JUCE_LV2 },
        { "bankstown", "https://chadmed.au/bankstown", bankstownDir + "/bankstown.lv2" },
        { "Calf Bass Enhancer", "http://calf.sourceforge.net/plugins/BassEnhancer", "" },
    };
    setenv ("DISPLAY", "", 1); // a plug-in's toolkit must not reach for a display

    // The built bundles and bankstown's first, then the system's folder (Calf), so that no
    // installed copy of ours (~/.lv2, /usr/local) stands in for the one just built.
    LilvWorld* world = lilv_world_new();
    for (const auto& c : candidates)
    {
        if (c.bundle.empty())
            continue;
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, (c.bundle + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    }
    const std::string path = "/usr/lib/lv2";
    setenv ("LV2_PATH", path.c_str(), 1);
    lilv_world_load_all (world);

    Urids urids;
    LV2_URID_Map map { &urids, Urids::map };
    LV2_URID_Unmap unmap { &urids, Urids::unmap };
    const LV2_URID atomInt = Urids::map (&urids, LV2_ATOM__Int);
    const LV2_URID atomFloat = Urids::map (&urids, LV2_ATOM__Float);
    const LV2_URID sequenceType = Urids::map (&urids, LV2_ATOM__Sequence);
    const LV2_URID chunkType = Urids::map (&urids, LV2_ATOM__Chunk);
    const int32_t maxLength = maxBlock, minLength = 1;
    const float sampleRate = static_cast<float> (rate);
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, Urids::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof maxLength, atomInt, &maxLength },
        { LV2_OPTIONS_INSTANCE, 0, Urids::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof minLength, atomInt, &minLength },
        { LV2_OPTIONS_INSTANCE, 0, Urids::map (&urids, LV2_PARAMETERS__sampleRate), sizeof sampleRate, atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* const features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // Two instances of each plug-in: one plays the music, the other has only ever heard silence.
    struct Entry
    {
        const Candidate* candidate;
        std::unique_ptr<Instance> music, silence;
    };
    std::vector<Entry> entries;
    for (const auto& c : candidates)
    {
        LilvNode* uri = lilv_new_uri (world, c.uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
        {
            std::printf ("%-22s not found in %s: left out\n", c.label, c.bundle.empty() ? path.c_str() : c.bundle.c_str());
            continue;
        }
        bool okMusic = false, okSilence = false;
        Entry e { &c, std::make_unique<Instance> (world, plugin, features, okMusic),
                  std::make_unique<Instance> (world, plugin, features, okSilence) };
        if (! okMusic || ! okSilence)
        {
            std::printf ("%-22s cannot be hosted here: left out\n", c.label);
            continue;
        }
        entries.push_back (std::move (e));
    }
    if (entries.empty())
        return 1;

    const Signal signal (8.0);
    const auto length = signal.left.size();
    const auto samplesPerRun = static_cast<size_t> (seconds * rate);
    double sink = 0.0;

    // Ten seconds of silence first for the silent instances, two of music for the others.
    for (auto& e : entries)
    {
        for (size_t done = 0; done < static_cast<size_t> (10.0 * rate); done += maxBlock)
            e.silence->run (nullptr, 0, maxBlock, sequenceType, chunkType);
        for (size_t done = 0; done + maxBlock <= static_cast<size_t> (2.0 * rate); done += maxBlock)
            e.music->run (&signal, done % (length - maxBlock), maxBlock, sequenceType, chunkType);
    }

    std::mt19937 shuffle (20260104);
    // times[block][entry][0 music, 1 silence]: nanoseconds per sample, one per round.
    std::vector<std::vector<std::vector<double>>> times[2];
    for (auto& t : times)
        t.assign (std::size (blockSizes), std::vector<std::vector<double>> (entries.size()));
    std::vector<size_t> positions (entries.size(), 0);
    for (int round = 0; round < rounds; ++round)
    {
        for (size_t b = 0; b < std::size (blockSizes); ++b)
        {
            std::vector<size_t> order (entries.size() * 2);
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::shuffle (order.begin(), order.end(), shuffle);
            const uint32_t n = blockSizes[b];
            for (const size_t job : order)
            {
                auto& e = entries[job / 2];
                const bool silent = job % 2 == 1;
                Instance& inst = silent ? *e.silence : *e.music;
                size_t& pos = positions[job / 2];
                const auto start = std::chrono::steady_clock::now();
                for (size_t done = 0; done < samplesPerRun; done += n)
                {
                    if (silent)
                        inst.run (nullptr, 0, n, sequenceType, chunkType);
                    else
                    {
                        if (pos + n > length)
                            pos = 0;
                        inst.run (&signal, pos, n, sequenceType, chunkType);
                        pos += n;
                    }
                }
                const auto stop = std::chrono::steady_clock::now();
                sink += inst.outputSum();
                times[silent ? 1 : 0][b][job / 2].push_back (
                    std::chrono::duration<double, std::nano> (stop - start).count() / static_cast<double> (samplesPerRun));
            }
        }
    }

    auto find = [&] (const char* label) -> int {
        for (size_t i = 0; i < entries.size(); ++i)
            if (std::strcmp (entries[i].candidate->label, label) == 0)
                return static_cast<int> (i);
        return -1;
    };
    const int bankstown = find ("bankstown"), calf = find ("Calf Bass Enhancer");

    std::printf ("\n48 kHz stereo, default settings, median of %d interleaved rounds of %.1f s each\n", rounds, seconds);
    std::printf ("%-22s %7s %12s %14s %14s %16s\n", "plug-in", "block", "ns/sample", "x bankstown", "x Calf",
                 "silence/music");
    for (size_t b = 0; b < std::size (blockSizes); ++b)
    {
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const double t = median (times[0][b][i]);
            const double quiet = median (times[1][b][i]);
            char vsBankstown[32] = "-", vsCalf[32] = "-";
            if (bankstown >= 0)
                std::snprintf (vsBankstown, sizeof vsBankstown, "%.2f", median (times[0][b][(size_t) bankstown]) / t);
            if (calf >= 0)
                std::snprintf (vsCalf, sizeof vsCalf, "%.2f", median (times[0][b][(size_t) calf]) / t);
            std::printf ("%-22s %7u %12.1f %14s %14s %15.1f%%\n", entries[i].candidate->label, blockSizes[b], t, vsBankstown,
                         vsCalf, 100.0 * quiet / t);
        }
    }
    std::printf ("(x bankstown, x Calf: how many times faster than each; silence/music: the cost on digital silence\n"
                 " against the cost on the music, after ten seconds of silence)\n");
    if (! std::isfinite (sink))
        std::printf ("a plug-in produced non-finite output\n");

    entries.clear();
    lilv_world_free (world);
    return 0;
}
