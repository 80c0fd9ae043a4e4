#include "PitchTracker.h"
#include "Tuning.h" // KELV_WIDE_LANES

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if KELV_WIDE_LANES
 #include <immintrin.h>
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
 #include <arm_neon.h>
#endif

namespace kelv
{

namespace
{
    constexpr double targetDecimatedRate = 6000.0;
    constexpr double lowestHz = 24.0;
    constexpr double highestHz = 420.0;
    constexpr double hopTime = 0.03;
    constexpr double antiAliasHz = 500.0;
    constexpr double silenceMeanSquare = 1.0e-8;
    constexpr float peakRatio = 0.86f;   // first peak within this fraction of the tallest wins
    constexpr float clarityGate = 0.78f; // weaker periodicity counts as unvoiced
    constexpr int maxCandidates = 64;

    int roundHalfAway (double x) noexcept { return static_cast<int> (std::lround (x)); }
} // namespace

void PitchTracker::prepare (double newSampleRate)
{
    if (! (newSampleRate >= lowestSampleRate && newSampleRate <= highestSampleRate))
        newSampleRate = 44100.0; // NaN too

    sampleRate = newSampleRate;
    decimation = std::max (1, roundHalfAway (sampleRate / targetDecimatedRate));
    decimatedRate = sampleRate / decimation;
    minLag = std::max (2, static_cast<int> (std::floor (decimatedRate / highestHz)));
    maxLag = static_cast<int> (std::ceil (decimatedRate / lowestHz));
    window = 2 * maxLag;
    hop = std::max (32, roundHalfAway (hopTime * decimatedRate));
    hopSeconds = hop / decimatedRate;

    int ringSize = 1024;
    while (ringSize < 4 * maxLag)
        ringSize *= 2;

    ring.assign (static_cast<size_t> (ringSize), 0.0f);
    ringMask = ringSize - 1;
    frame.assign (static_cast<size_t> (window), 0.0f);
    wide.assign (static_cast<size_t> (window + framePadding), 0.0); // the padding stays zero
    headSquares.assign (static_cast<size_t> (window + 1), 0.0);
    tailSquares.assign (static_cast<size_t> (window + 1), 0.0);
    nsdf.assign (static_cast<size_t> (maxLag + 1), 0.0f);

#if KELV_WIDE_LANES
    fourWide = __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#endif

    designAntiAlias (sampleRate, antiAlias1, antiAlias2);
    analyses = 0;
    reset();
}

void PitchTracker::designAntiAlias (double sampleRate, Biquad& first, Biquad& second) noexcept
{
    // Two sections with these Qs make a fourth-order Butterworth low-pass.
    first.lowpass (sampleRate, antiAliasHz, 0.54);
    second.lowpass (sampleRate, antiAliasHz, 1.31);
}

void PitchTracker::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    antiAlias1.reset();
    antiAlias2.reset();
    writePos = 0;
    decimationCount = 0;
    hopCount = 0;
    sinceHop = 0;
    waitingForSound = true;
    frequency = 0.0f;
    clarity = 0.0f;
    valid = false;
}

bool PitchTracker::push (float x) noexcept
{
    const bool hopped = keep (antiAlias2.process (antiAlias1.process (x)));
    sinceHop = hopped ? 0 : sinceHop + 1;
    return hopped;
}

void PitchTracker::analyse() noexcept
{
    double energy = 0.0;
    bool silent = true;

    for (int k = 0; k < window; ++k)
    {
        const float s = ring[static_cast<size_t> ((writePos - window + k) & ringMask)];
        frame[static_cast<size_t> (k)] = s;
        energy += static_cast<double> (s * s);
        silent = silent && std::fpclassify (s) == FP_ZERO;
    }

    waitingForSound = silent;

    if (energy / window < silenceMeanSquare)
    {
        valid = false;
        clarity = 0.0f;
        return;
    }

    differenceFunction();
    choosePeak();
}

namespace
{
    // Doubles side by side; the arithmetic is per lane, so each lane rounds as a lone double would.
    using Double2 = double __attribute__ ((vector_size (16)));
    using Double4 = double __attribute__ ((vector_size (32)));

    template <typename Vector>
    constexpr int widthOf = static_cast<int> (sizeof (Vector) / sizeof (double));

    /*  r += a * b, lane by lane. The core is built so that no multiply and add are fused behind
        its back; here the products of two floats are exact in double, so a fused multiply-add
        gives the very sum that a multiply and an add give, in one instruction instead of two.
        Fused where the processor has it: always on arm64, and on x86 in the AVX2 kernel (chosen
        only with FMA); the x86 baseline has none. (By reference, so that calls from code built
        for the baseline pass no 256-bit vectors by value.) */
    inline void addProduct (Double2& r, const Double2& a, const Double2& b) noexcept
    {
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
        r = std::bit_cast<Double2> (vfmaq_f64 (std::bit_cast<float64x2_t> (r), std::bit_cast<float64x2_t> (a),
                                               std::bit_cast<float64x2_t> (b)));
#else
        r += a * b;
#endif
    }

#if KELV_WIDE_LANES
    __attribute__ ((target ("avx2,fma"))) inline void addProduct (Double4& r, const Double4& a, const Double4& b) noexcept
    {
        r = _mm256_fmadd_pd (a, b, r);
    }
#endif

    template <typename Vector>
    constexpr int groupOf = 8 * widthOf<Vector>;

    /** The difference function for one group of lags from first (groupOf<Vector> lags, up to
        maxLag) from the widened frame x and the running sums of its squares, eight vectors of
        lags side by side (see PitchTracker::differenceFunction). x is followed by at least as
        many zeros as a group has lags. */
    template <typename Vector>
    [[gnu::always_inline]] inline void sumLags (const double* x, const double* head, const double* tail, int window,
                                                int first, int maxLag, float* nsdf) noexcept
    {
        constexpr int vectors = 8;
        constexpr int width = widthOf<Vector>;
        constexpr int lanes = groupOf<Vector>;
        static_assert (lanes <= PitchTracker::framePadding);

        // Every lag of the group runs over the terms of the shortest lag, first; for a longer
        // lag the terms past its own end multiply a zero after the frame, and adding a zero
        // leaves its sum as it was (a sum of exact products starting from +0 is never -0).
        const int terms = window - first;
        const double* const y = x + first;

        Vector r[vectors] {};

        for (int k = 0; k < terms; ++k)
        {
            Vector a;
            for (int lane = 0; lane < width; ++lane)
                a[lane] = x[k];

            for (int v = 0; v < vectors; ++v)
            {
                Vector b;
                std::memcpy (&b, y + k + width * v, sizeof (b));
                addProduct (r[v], a, b);
            }
        }

        double rs[static_cast<size_t> (lanes)];
        std::memcpy (rs, r, sizeof (rs));

        for (int lane = 0; lane < lanes && first + lane <= maxLag; ++lane)
        {
            const int tau = first + lane;
            const double m = head[window - tau] + tail[tau];
            nsdf[tau] = m > 0.0 ? static_cast<float> (2.0 * rs[lane] / m) : 0.0f;
        }
    }

    constexpr int twoWideGroup = groupOf<Double2>;

    void sumLagsTwoWide (const double* x, const double* head, const double* tail, int window, int first, int maxLag,
                         float* nsdf) noexcept
    {
        sumLags<Double2> (x, head, tail, window, first, maxLag, nsdf);
    }

#if KELV_WIDE_LANES
    constexpr int fourWideGroup = groupOf<Double4>;

    // The same arithmetic four lanes wide, for processors with AVX2 and fused multiply-adds.
    __attribute__ ((target ("avx2,fma"))) void sumLagsFourWide (const double* x, const double* head, const double* tail,
                                                                int window, int first, int maxLag, float* nsdf) noexcept
    {
        sumLags<Double4> (x, head, tail, window, first, maxLag, nsdf);
    }
#endif
} // namespace

/*  Normalised square difference function for every lag: r = sum frame[k] frame[k + tau] over
    the window - tau terms of lag tau, summed directly in double in order of k (about window x
    maxLag terms per hop), and m = sum (frame[k]^2 + frame[k + tau]^2) over the same k, which is
    the sum of the squares of the first window - tau samples plus that of the last window - tau:
    both come from running sums of the squares, in double, so m costs nothing per term. (Added
    in another order than term by term, m can differ from that sum in the last bits of a double,
    some 1e-13 of it; the float nsdf very rarely notices.)

    One lag alone is a single chain of dependent additions, so lags run sixteen (or, with AVX2,
    thirty-two) at a time: for each k, the group's terms go into independent sums, two (or
    four) lags per vector. Each lag's r still takes the same terms in the same order (a product
    of two floats is exact in double), so every value comes out as from the plain loop,
    whichever width runs.

    The groups run from the shortest lags up, and stop as soon as the lags so far decide the
    peak that choosePeak will choose (decidedBy): on a clear note, at the end of the positive
    run around its period. The lags after that run are left at 0, which leaves the choice, the
    clarity and the frequency as the whole function gives them. Every lag that is computed comes
    out the same at either width, and so does the place where they stop.
*/
void PitchTracker::differenceFunction() noexcept
{
    double* const x = wide.data();
    double* const head = headSquares.data(); // head[n]: the squares of samples 0 .. n - 1
    double* const tail = tailSquares.data(); // tail[n]: the squares of samples n .. window - 1

    for (int k = 0; k < window; ++k)
        x[k] = static_cast<double> (frame[static_cast<size_t> (k)]);

    // Both running sums in one loop: two independent chains of additions side by side, each in a
    // register (through the arrays, every step would wait for the store of the one before).
    double fromStart = 0.0, fromEnd = 0.0;
    head[0] = 0.0;
    tail[window] = 0.0;
    for (int k = 0; k < window; ++k)
    {
        const int back = window - 1 - k;
        fromStart += x[k] * x[k];
        fromEnd += x[back] * x[back];
        head[k + 1] = fromStart;
        tail[back] = fromEnd;
    }

    int group = twoWideGroup;
#if KELV_WIDE_LANES
    if (fourWide)
        group = fourWideGroup;
#endif

    for (int first = 0; first <= maxLag; first += group)
    {
#if KELV_WIDE_LANES
        if (fourWide)
            sumLagsFourWide (x, head, tail, window, first, maxLag, nsdf.data());
        else
#endif
            sumLagsTwoWide (x, head, tail, window, first, maxLag, nsdf.data());

        const int known = first + group - 1;
        if (known >= maxLag)
            break;
        if (const int runEnd = decidedBy (known); runEnd >= 0)
        {
            std::fill (nsdf.begin() + runEnd + 1, nsdf.end(), 0.0f);
            break;
        }
    }
}

int PitchTracker::keyMaxima (int known, int* lags, float* heights, int* runEnds) const noexcept
{
    const auto at = [this] (int lag) { return nsdf[static_cast<size_t> (lag)]; };

    int pos = 1;
    while (pos <= known && at (pos) > 0.0f)
        ++pos;

    if (pos > known)
        return -1;

    int count = 0;
    while (pos <= known && count < maxCandidates)
    {
        while (pos <= known && at (pos) <= 0.0f)
            ++pos;

        if (pos > known)
            break;

        int topLag = pos;
        float topHeight = at (pos);

        for (; pos <= known && at (pos) > 0.0f; ++pos)
        {
            if (at (pos) > topHeight)
            {
                topLag = pos;
                topHeight = at (pos);
            }
        }

        if (pos > known && known < maxLag)
            break; // this run may go on past the lags known

        if (topLag >= minLag && topLag < maxLag)
        {
            lags[count] = topLag;
            heights[count] = topHeight;
            runEnds[count] = pos;
            ++count;
        }
    }
    return count;
}

/*  choosePeak takes the first key maximum at least peakRatio x the highest of them all. No
    value of the nsdf exceeds 1 (2 |r| <= m term by term; the sums' rounding, some 1e-13, stays
    far below half a unit of a float at 1), so the highest is at most 1 and the threshold at most
    peakRatio. A key maximum of peakRatio or more is therefore chosen whatever follows, if every
    one before it stands below peakRatio x the highest known so far (the threshold can only
    rise). Its run is known to its end, which holds the lag after it for the interpolation. */
int PitchTracker::decidedBy (int known) const noexcept
{
    int lags[maxCandidates], runEnds[maxCandidates];
    float heights[maxCandidates];
    const int count = keyMaxima (known, lags, heights, runEnds);

    float earlier = 0.0f; // the highest before candidate i
    for (int i = 0; i < count; ++i)
    {
        const float highest = std::max (earlier, heights[i]);
        if (heights[i] >= peakRatio && earlier < peakRatio * highest)
            return runEnds[i];
        earlier = highest;
    }
    return -1;
}

void PitchTracker::choosePeak() noexcept
{
    const auto at = [this] (int lag) { return nsdf[static_cast<size_t> (lag)]; };

    int candidateLag[maxCandidates], runEnds[maxCandidates];
    float candidateHeight[maxCandidates];
    const int numCandidates = keyMaxima (maxLag, candidateLag, candidateHeight, runEnds);

    if (numCandidates <= 0)
    {
        valid = false;
        clarity = 0.0f;
        return;
    }

    float highest = 0.0f;
    for (int i = 0; i < numCandidates; ++i)
        highest = std::max (highest, candidateHeight[i]);

    // The earliest strong peak is the period; later ones are its multiples.
    const float threshold = peakRatio * highest;
    int chosen = 0;
    while (chosen < numCandidates - 1 && candidateHeight[chosen] < threshold)
        ++chosen;

    const int lag = candidateLag[chosen];
    clarity = candidateHeight[chosen];

    if (clarity < clarityGate)
    {
        valid = false;
        return;
    }

    const float a = at (lag - 1);
    const float b = at (lag);
    const float c = at (lag + 1);
    const float d = a - 2.0f * b + c;
    float delta = std::abs (d) > 1.0e-9f ? 0.5f * (a - c) / d : 0.0f;
    delta = std::clamp (delta, -0.5f, 0.5f);

    const float period = static_cast<float> (lag) + delta;
    frequency = static_cast<float> (decimatedRate / static_cast<double> (period));
    valid = true;
}

} // namespace kelv
