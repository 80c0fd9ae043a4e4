#pragma once

// The real-music test set: excerpts of produced game soundtracks that Debian packages
// (scripts/fetch-music.sh brings and unpacks them into the cache), read with libsndfile, mixed to
// mono and brought to 44.1 kHz, the rate a user's session most often runs at.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvtest::music
{

/** What an excerpt is chosen for. */
enum class Kind
{
    clearBass, ///< bass notes that the low band carries alone, clear most of the time
    attacks    ///< dense with kicks and stabs, where the low band often holds no single pitch
};

struct Excerpt
{
    const char* name;
    const char* file;       ///< under the music folder
    double fromSeconds, seconds;
    Kind kind;
    const char* why;
};

/** The excerpts, six to seven seconds each. */
inline const std::vector<Excerpt>& excerpts()
{
    static const std::vector<Excerpt> list {
        { "frontiers", "asc-music/usr/share/games/asc/music/frontiers.mp3", 131.0, 7.0, Kind::clearBass,
          "a bass on Ab1, E1 and G1 under held string chords" },
        { "strike", "asc-music/usr/share/games/asc/music/time_to_strike.mp3", 1.0, 6.0, Kind::clearBass,
          "a held E1 with a kick pattern over it" },
        { "bsu loop", "chromium-bsu-data/usr/share/games/chromium-bsu/wav/music_game.wav", 0.0, 6.5, Kind::attacks,
          "a kick sweeping down on every beat under a moving bass line" },
        { "machine stabs", "asc-music/usr/share/games/asc/music/machine_wars.mp3", 41.0, 6.0, Kind::attacks,
          "synth stabs with their octaves and kicks under a pad" },
        { "machine drive", "asc-music/usr/share/games/asc/music/machine_wars.mp3", 184.0, 6.0, Kind::attacks,
          "stabs that sweep in pitch, chords and kicks" },
    };
    return list;
}

/** The folder that fetch-music.sh unpacks into: $KELV_MUSIC_DIR, or the project's cache. */
inline std::string musicFolder()
{
    if (const char* dir = std::getenv ("KELV_MUSIC_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    if (const char* cache = std::getenv ("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
        return std::string (cache) + "/kelvarune/music";
    const char* home = std::getenv ("HOME");
    return std::string (home != nullptr ? home : ".") + "/.cache/kelvarune/music";
}

constexpr double rate = 44100.0;

/** Twice the rate: the samples kept, and between them a windowed-sinc interpolation over 32
    neighbours on either side (a Blackman window), flat to within 0.1 dB up to 9 kHz. */
inline std::vector<float> doubledRate (const std::vector<float>& x)
{
    constexpr int half = 32;
    constexpr double pi = 3.14159265358979323846;
    double taps[2 * half];
    for (int k = 0; k < 2 * half; ++k)
    {
        const double t = (k - half) + 0.5; // how far the new sample lies after x[i + half - k]
        const double w = 0.42 + 0.5 * std::cos (pi * t / half) + 0.08 * std::cos (2.0 * pi * t / half);
        taps[k] = std::sin (pi * t) / (pi * t) * w;
    }

    const auto n = static_cast<long> (x.size());
    std::vector<float> y (x.size() * 2);
    for (long i = 0; i < n; ++i)
    {
        y[static_cast<std::size_t> (2 * i)] = x[static_cast<std::size_t> (i)];
        double sum = 0.0;
        for (int k = 0; k < 2 * half; ++k)
        {
            const long j = i + half - k;
            if (j >= 0 && j < n)
                sum += taps[k] * static_cast<double> (x[static_cast<std::size_t> (j)]);
        }
        y[static_cast<std::size_t> (2 * i + 1)] = static_cast<float> (sum);
    }
    return y;
}

/** An excerpt, mono at 44.1 kHz, scaled to a peak of peakLevel (a track brought into a session
    with headroom for what the plug-in adds). Throws with a clear message where the music is
    missing or unreadable. */
inline std::vector<float> load (const Excerpt& e, float peakLevel = 0.5f)
{
    const std::string path = musicFolder() + "/" + e.file;
    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        throw std::runtime_error ("cannot read " + path + " (" + sf_strerror (nullptr) + "); run scripts/fetch-music.sh");

    const auto from = static_cast<sf_count_t> (std::lround (e.fromSeconds * info.samplerate));
    const auto frames = static_cast<sf_count_t> (std::lround (e.seconds * info.samplerate));
    std::vector<float> interleaved (static_cast<std::size_t> (info.channels) * 4096);
    std::vector<float> mono;
    sf_count_t at = 0;
    while (static_cast<sf_count_t> (mono.size()) < frames)
    {
        const sf_count_t got = sf_readf_float (f, interleaved.data(), 4096);
        if (got <= 0)
            break;
        for (sf_count_t i = 0; i < got; ++i, ++at)
        {
            if (at < from || static_cast<sf_count_t> (mono.size()) >= frames)
                continue;
            double sum = 0.0;
            for (int c = 0; c < info.channels; ++c)
                sum += static_cast<double> (interleaved[static_cast<std::size_t> (i * info.channels + c)]);
            mono.push_back (static_cast<float> (sum / info.channels));
        }
    }
    sf_close (f);
    if (static_cast<sf_count_t> (mono.size()) < frames)
        throw std::runtime_error (path + " is shorter than the excerpt " + e.name);

    if (info.samplerate * 2 == static_cast<int> (rate))
        mono = doubledRate (mono);
    else if (info.samplerate != static_cast<int> (rate))
        throw std::runtime_error (path + ": no conversion from " + std::to_string (info.samplerate) + " Hz here");

    float peak = 0.0f;
    for (const float v : mono)
        peak = std::max (peak, std::abs (v));
    if (! (peak > 0.0f))
        throw std::runtime_error ("the excerpt " + std::string (e.name) + " is silent");
    for (auto& v : mono)
        v *= peakLevel / peak;
    return mono;
}

/** Writes a mono signal as a 32-bit float WAV file (for looking at and listening to). */
inline void writeWav (const std::string& path, const std::vector<float>& x)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        throw std::runtime_error ("cannot write " + path);
    sf_writef_float (f, x.data(), static_cast<sf_count_t> (x.size()));
    sf_close (f);
}

} // namespace kelvtest::music
