/*
 * Feeds planar audio to two meters, libebur128 for integrated loudness and range and a
 * TruePeakMeter for the peak, and gathers their figures into one Loudness. prepare() must succeed
 * first: with no library state, add() drops its samples and result() returns the defaults.
 * Repeated add() calls build up one measurement, which result() reads without ending it.
 */
#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace render
{

namespace
{
    ebur128_state* st (void* s) { return static_cast<ebur128_state*> (s); }
} // namespace

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
    {
        auto* s = st (state);
        ebur128_destroy (&s);
    }
}

juce::Result LoudnessMeter::prepare (int numChannels, double sampleRate)
{
    channels = numChannels;
    state = ebur128_init (static_cast<unsigned int> (numChannels), static_cast<unsigned long> (sampleRate),
                          EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (state == nullptr)
        return juce::Result::fail ("the loudness meter cannot measure " + juce::String (numChannels) + " channels at "
                                   + juce::String (sampleRate) + " Hz");
    if (numChannels == 1)
        ebur128_set_channel (st (state), 0, EBUR128_DUAL_MONO);
    truePeak.prepare (numChannels, sampleRate);
    return juce::Result::ok();
}

void LoudnessMeter::add (const float* const* data, int n)
{
    if (state == nullptr || n <= 0)
        return;
    const int need = n * channels;
    if (need > capacity)
    {
        interleaved.realloc (static_cast<size_t> (need));
        capacity = need;
    }
    auto* dst = interleaved.get();
    // The library takes frames with the channels side by side: in stereo, sample 3 of channel 1
    // lands at index 7.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            dst[i * channels + c] = std::isfinite (data[c][i]) ? data[c][i] : 0.0f;
    ebur128_add_frames_float (st (state), dst, static_cast<size_t> (n));
    truePeak.add (data, n);
}

Loudness LoudnessMeter::result() const
{
    Loudness l;
    if (state == nullptr)
        return l;

    double v = 0.0;
    // Silence yields -inf with a success code, so the finite check is what leaves the default in
    // place.
    if (ebur128_loudness_global (st (state), &v) == EBUR128_SUCCESS && std::isfinite (v))
        l.integratedLufs = v;
    if (ebur128_loudness_range (st (state), &v) == EBUR128_SUCCESS && std::isfinite (v))
        l.rangeLu = v;

    // log10 has no finite value at zero; a peak of 0.5 gives about -6.0 dBTP.
    if (const double peak = truePeak.peak(); peak > 0.0)
        l.truePeakDbtp = 20.0 * std::log10 (peak);
    return l;
}

juce::String lufsText (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silent");
}

} // namespace render
