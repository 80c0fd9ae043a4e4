#pragma once

#include <algorithm>
#include <cmath>

namespace render
{

/** A sample as the 24-bit integer written to a file, in the top three bytes of an int (as
    libsndfile takes them): full scale is 2^23, as readers divide; rounded to the nearest
    integer, ties to even (nearbyint in the default rounding mode); clipped beyond full scale,
    never wrapped; a non-finite sample is silence.

    The rounding adds and takes away 1.5 x 2^52, which leaves no fraction in a double: exact for
    every value once it is held near full scale, and several times faster than the library's
    call. It needs strict IEEE arithmetic (no -ffast-math), which a test holds against nearbyint. */
inline int toPcm24 (float sample)
{
    if (! std::isfinite (sample))
        return 0;
    constexpr double roundingShift = 6755399441055744.0;
    const double v = std::clamp (static_cast<double> (sample) * 8388608.0, -8388609.0, 8388609.0);
    const double rounded = (v + roundingShift) - roundingShift;
    return static_cast<int> (std::clamp (rounded, -8388608.0, 8388607.0)) * 256;
}

} // namespace render
