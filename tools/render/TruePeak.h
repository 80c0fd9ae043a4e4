#pragma once

#include <array>
#include <vector>

namespace render
{

/** The highest peak of up to two channels, between the samples as well as at them
    (ITU-R BS.1770 true peak). Measured as libebur128 measures it: oversampled 4x below
    96 kHz, 2x below 192 kHz and not at all above, through the same 49-tap Hann-windowed
    sinc, each interpolated sample summed in the same order in double and rounded to float
    as there, so the figures are the library's own to the last bit. The difference is the
    order of the work: each branch of the filter runs over a whole block at once, several
    output samples to a register (four with AVX2), where the library loops over taps for
    every sample. */
class TruePeakMeter final
{
public:
    /** wideLanes: four sums to a register where the processor has AVX2, else two (the
        figures are the same either way). */
    void prepare (int numChannels, double sampleRate, bool wideLanes = true);

    /** Adds n samples of each channel; non-finite samples count as silence. */
    void add (const float* const* data, int n);

    /** The highest peak over all channels as a linear amplitude; 0 for silence. */
    double peak() const;

private:
    /** One branch of the polyphase filter: the interpolated samples at one offset between
        two input samples. delays[t] is how many input samples back coefficient t reads. */
    struct Branch
    {
        std::vector<double> coefficients;
        std::vector<int> delays;
    };

    void addChannel (int channel, const float* data, int n);

    int channels = 0;
    bool wide = false;
    int history = 0; ///< input samples each branch reaches back, kept from block to block
    std::vector<Branch> branches; ///< empty when the rate is too high to oversample
    std::array<std::vector<double>, 2> line; ///< history, then the block, per channel
    std::array<double, 2> truePeak {}, samplePeak {};
};

} // namespace render
