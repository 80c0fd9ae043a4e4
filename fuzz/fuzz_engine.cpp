// libFuzzer target: kelv::Engine driven by arbitrary parameter records, sample rates, block
// sizes, channel arrangements and samples (NaN, infinities and huge values included).
//
// Checked after every block:
//  - every output sample is finite;
//  - with the phone check off for the whole run, every sample lies within -1..1 (the soft clip);
//  - otherwise too, but for the rounding of the phone check's cross-fade (outputBound());
//  - every display value is finite and within the range the feed gives for it.
//
// Input layout (a missing byte reads as 0):
//   u8 flags           bit 0: phone may be on (else forced off); bit 1: raw parameter floats
//   u8 rate            index into a table of rates, or a raw float that follows
//   blocks until the input runs out, each:
//     u8 kind          bits 0-1 signal (raw, tone, tone + kicks, hostile values)
//                      bit 2 mono input, bit 3 no sidechain, bit 4 mono sidechain,
//                      bit 5 process in place, bit 6 resetState first, bit 7 reset + relearn
//     u16 size         block size modulo 4097; 4096 + 1 is read as a negative size
//     parameters       14 fields, as raw floats or as 16-bit positions within their ranges
//     signal bytes     raw: 4 bytes per sample; tone: u16 pitch, u8 level
//     u8 overrides     that many (u16 position, raw float) pairs written into the input
//
// With -kelv_seeds=DIR the program writes its seed corpus into DIR and exits.

#include "dsp/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{
class Reader
{
public:
    Reader (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool empty() const { return pos >= size; }
    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t> (u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t> (u16()) | (static_cast<std::uint32_t> (u16()) << 16); }
    float rawFloat()
    {
        const auto bits = u32();
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }
    float within (float lo, float hi) { return lo + (hi - lo) * static_cast<float> (u16()) / 65535.0f; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

constexpr double rates[] = { 44100.0, 48000.0, 8000.0, 22050.0, 96000.0, 192000.0, 384000.0, 11025.0,
                             0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             // Beyond the supported 8 kHz to 768 kHz: taken as 44100.
                             768000.0, 1.0, 7999.0, 768001.0, 1.0e13, 1.0e300, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min() };
constexpr std::size_t numTableRates = std::size (rates);
constexpr int maxBlockSize = 4096;
constexpr std::size_t maxSamplesPerInput = 1 << 14;
constexpr int maxBlocksPerInput = 48;

double readRate (Reader& r)
{
    const auto index = r.u8();
    if (index < numTableRates)
        return rates[index];
    // Any other rate a host could plausibly ask for, 1 kHz to 800 kHz.
    return 1000.0 + 799000.0 * static_cast<double> (r.u16()) / 65535.0;
}

kelv::Params readParams (Reader& r, bool raw, bool phoneAllowed)
{
    kelv::Params p;
    auto field = [&] (float lo, float hi) { return raw ? r.rawFloat() : r.within (lo, hi); };
    auto integer = [&] (int lo, int hi) {
        return raw ? static_cast<std::int32_t> (r.u32()) : lo + static_cast<std::int32_t> (r.u8() % (hi - lo + 1));
    };
    p.xover = field (30.0f, 400.0f);
    p.sub = field (0.0f, 1.0f);
    p.subOct = (r.u8() & 1) != 0;
    p.harm = field (0.0f, 1.0f);
    p.focus = field (100.0f, 2000.0f);
    p.drive = field (0.0f, 1.0f);
    p.color = field (0.0f, 1.0f);
    p.key = integer (0, 12);
    p.scale = integer (0, 2);
    p.lock = field (0.0f, 1.0f);
    p.duck = field (0.0f, 1.0f);
    p.mix = field (0.0f, 1.0f);
    p.outputGain = field (0.0f, 8.0f);
    p.phone = phoneAllowed && (r.u8() & 1) != 0;
    return p;
}

const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                          1.0e30f, -20000.0f, 10000.0f, 0.0f, -0.0f, 1.0f };

/** Fills the main input and the sidechain for one block. */
void readSignal (Reader& r, int kind, std::vector<float>& main, std::vector<float>& side, double fs, double& phase)
{
    const auto n = main.size();
    switch (kind & 3)
    {
        case 0:
            for (std::size_t i = 0; i < n; ++i)
                main[i] = r.rawFloat();
            std::fill (side.begin(), side.end(), 0.0f);
            break;

        case 1:
        case 2:
        {
            // A bass tone, 20 Hz to about 700 Hz, so the tracker finds a pitch.
            const double hz = 20.0 * std::exp2 (5.0 * static_cast<double> (r.u16()) / 65535.0);
            const float level = static_cast<float> (r.u8()) / 64.0f;
            const double step = 6.283185307179586 * hz / (std::isfinite (fs) && fs > 0.0 ? fs : 44100.0);
            for (std::size_t i = 0; i < n; ++i)
            {
                main[i] = level * static_cast<float> (std::sin (phase) + 0.3 * std::sin (2.0 * phase));
                phase = std::fmod (phase + step, 6.283185307179586 * 64.0);
                side[i] = (kind & 3) == 2 && i % 4096 < 400 ? 0.9f * static_cast<float> (std::sin (0.01 * static_cast<double> (i))) : 0.0f;
            }
            break;
        }

        default:
            for (std::size_t i = 0; i < n; ++i)
            {
                main[i] = hostile[r.u8() % std::size (hostile)];
                side[i] = hostile[(i * 7) % std::size (hostile)];
            }
            break;
    }

    const auto overrides = r.u8() % 16;
    for (int k = 0; k < overrides && n > 0; ++k)
    {
        const auto at = r.u16() % n;
        const float value = r.rawFloat();
        ((k & 1) != 0 ? side : main)[at] = value;
    }
}

/** How far past full scale the output may lie: the soft clip bounds the output to -1..1, and the
    phone check clips again after its high-pass, so that its cross-fade (1 - s) y + s clip (hp (y))
    is within -1..1 too, but for the rounding of the cross-fade (an ulp or two). */
double outputBound (bool phoneAllowed)
{
    return phoneAllowed ? 1.0 + 1.0e-6 : 1.0;
}

[[noreturn]] void fail (const char* what, int block, std::size_t sample, float value)
{
    std::fprintf (stderr, "engine fuzz: %s at block %d, sample %zu: %.9g\n", what, block, sample, static_cast<double> (value));
    std::abort();
}

void checkDisplay (const kelv::Engine& e, int block)
{
    kelv::forEachDisplayValue (
        [&] (const kelv::DisplayValue& v, const auto& value)
        {
            const auto x = static_cast<float> (value.load());
            if (! (x >= v.lowest && x <= v.highest)) // NaN too
            {
                std::string what = "display value ";
                what.append (v.name);
                if (v.index >= 0)
                    what.append ("[").append (std::to_string (v.index)).append ("]");
                what.append (" outside its range");
                fail (what.c_str(), block, 0, x);
            }
        },
        e.display());
}

//==============================================================================
void writeSeed (const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream (dir / name, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

/** A few inputs that reach the voiced, sidechain and hostile paths at once. */
void writeSeeds (const std::filesystem::path& dir)
{
    std::filesystem::create_directories (dir);
    auto put16 = [] (std::vector<std::uint8_t>& v, int x) { v.push_back (static_cast<std::uint8_t> (x & 255)); v.push_back (static_cast<std::uint8_t> (x >> 8)); };

    for (int rateIndex : { 0, 1, 2, 6, 8, 16, 200 }) // 16: 1e13 Hz, outside the supported range
        for (int flags : { 0, 1, 3 })
        {
            std::vector<std::uint8_t> v { static_cast<std::uint8_t> (flags), static_cast<std::uint8_t> (rateIndex) };
            if (rateIndex >= static_cast<int> (numTableRates))
                put16 (v, 30000);
            for (int block = 0; block < 12; ++block)
            {
                const int kind = block == 7 ? 3 : (block % 3 == 0 ? 2 : 1) | (block == 5 ? 0x40 : 0) | (block == 9 ? 0x24 : 0);
                v.push_back (static_cast<std::uint8_t> (kind));
                put16 (v, block == 4 ? 1 : 2048 + 300 * block);
                for (int f = 0; f < 14; ++f)
                    if ((flags & 2) != 0)
                        for (int b = 0; b < 4; ++b)
                            v.push_back (static_cast<std::uint8_t> (0x3f + ((f * 13 + b * 7 + block) % 5)));
                    else if (f == 2 || f == 13)
                        v.push_back (static_cast<std::uint8_t> (block & 1));
                    else if (f == 7 || f == 8)
                        v.push_back (static_cast<std::uint8_t> (f == 7 ? 0 : 1));
                    else
                        put16 (v, 20000 + 4000 * ((f + block) % 10));
                if ((kind & 3) != 3)
                {
                    put16 (v, 9000 + 1500 * (block % 4)); // about 40 to 60 Hz
                    v.push_back (40);
                }
                v.push_back (block == 6 ? 2 : 0);
                if (block == 6)
                    for (int k = 0; k < 2; ++k)
                    {
                        put16 (v, 100 + k);
                        for (std::uint8_t b : { 0x00, 0x00, 0xc0, 0x7f })
                            v.push_back (b);
                    }
            }
            writeSeed (dir, "seed-" + std::to_string (rateIndex) + "-" + std::to_string (flags), v);
        }
}
} // namespace

//==============================================================================
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    const std::string flag = "-kelv_seeds=";
    for (int i = 1; i < *argc; ++i)
        if (std::string ((*argv)[i]).rfind (flag, 0) == 0)
        {
            writeSeeds ((*argv)[i] + flag.size());
            std::exit (0);
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Reader r (data, size);
    const auto flags = r.u8();
    const bool phoneAllowed = (flags & 1) != 0;
    const bool rawParams = (flags & 2) != 0;
    double fs = readRate (r);

    kelv::Engine engine;
    engine.prepare (fs, maxBlockSize);
    const double bound = outputBound (phoneAllowed);

    std::vector<float> inL, inR, scL, scR, outL, outR;
    double phase = 0.0;
    std::size_t samples = 0;

    for (int block = 0; block < maxBlocksPerInput && ! r.empty() && samples < maxSamplesPerInput; ++block)
    {
        const auto kind = r.u8();
        const int code = r.u16() % (maxBlockSize + 2);
        const int n = code == maxBlockSize + 1 ? -1 : code;
        const auto params = readParams (r, rawParams, phoneAllowed);

        const auto len = static_cast<std::size_t> (std::max (n, 0));
        for (auto* v : { &inL, &inR, &scL, &scR, &outL, &outR })
            v->assign (len, 0.0f);
        readSignal (r, kind, inL, scL, fs, phase);
        for (std::size_t i = 0; i < len; ++i)
        {
            inR[i] = inL[i] * 0.5f;
            scR[i] = -scL[i];
        }

        if ((kind & 0x80) != 0)
        {
            engine.reset();
            engine.requestRelearn();
        }
        else if ((kind & 0x40) != 0)
        {
            engine.resetState();
        }

        const bool monoIn = (kind & 0x04) != 0;
        const bool noSide = (kind & 0x08) != 0;
        const bool monoSide = (kind & 0x10) != 0;
        const bool inPlace = (kind & 0x20) != 0;
        float* left = inPlace ? inL.data() : outL.data();
        float* right = inPlace && ! monoIn ? inR.data() : outR.data();

        engine.process (inL.data(), monoIn ? nullptr : inR.data(), noSide ? nullptr : scL.data(),
                        noSide || monoSide ? nullptr : scR.data(), left, right, n, params);

        for (std::size_t i = 0; i < len; ++i)
            for (const float y : { left[i], right[i] })
            {
                if (! std::isfinite (y))
                    fail ("output not finite", block, i, y);
                if (std::abs (static_cast<double> (y)) > bound)
                    fail ("output beyond full scale", block, i, y);
            }
        checkDisplay (engine, block);
        samples += len;

        // Now and then the host changes the rate.
        if ((kind & 0xc0) == 0xc0)
        {
            fs = readRate (r);
            engine.prepare (fs, maxBlockSize);
        }
    }
    return 0;
}
