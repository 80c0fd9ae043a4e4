#pragma once

#include <juce_core/juce_core.h>

#include <fftw3.h>

#include <vector>

namespace render
{

/** The long-term average spectrum of up to two channels: Hann-windowed frames of
    `size` samples, power averaged over frames and channels. Frames overlap by half; in a
    long signal they are spread out so that there are at most maxFrames of them, which
    keeps the cost bounded and the average the same. */
class SpectrumMeter final
{
public:
    SpectrumMeter() = default;
    ~SpectrumMeter();
    SpectrumMeter (const SpectrumMeter&) = delete;
    SpectrumMeter& operator= (const SpectrumMeter&) = delete;

    static constexpr int size = 8192;
    static constexpr juce::int64 maxFrames = 600;

    /** totalSamples: the length of the signal to come, which sets the spacing of frames. */
    void prepare (double sampleRate, juce::int64 totalSamples);

    /** Adds n samples of each channel; non-finite samples count as silence. */
    void add (const float* const* data, int numChannels, int n);

    /** Mean power of each bin from 0 to size / 2, relative to a full-scale sine
        (0 dB), in dB and floored at -150. Frames not yet complete are left out; a signal
        shorter than one frame is measured as one zero-padded frame. Call once, at the end. */
    std::vector<float> powerDb();

    double binHz() const { return rate / size; }

private:
    void frame (int channel);

    double rate = 44100.0;
    std::vector<float> window;
    std::vector<float> pending[2];
    std::vector<double> power;
    double* samples = nullptr;       // one windowed frame, FFTW's input
    fftw_complex* spectrum = nullptr; // its bins
    fftw_plan plan = nullptr;
    juce::int64 frames = 0;
    juce::int64 hop = size / 2;
    juce::int64 skip[2] {};
    int channelsSeen = 0;
};

} // namespace render
