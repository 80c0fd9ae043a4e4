#pragma once

// Runs a kelv::Engine over whole signals in fixed blocks, for the engine tests and benchmarks.

#include "dsp/Engine.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kelvtest
{

struct Rendered
{
    std::vector<float> left, right;
};

/** Processes a mono input (and an optional mono sidechain of the same length) block by block.
    afterBlock (engine, endSample) runs after every block. */
template <typename AfterBlock>
Rendered renderEngine (kelv::Engine& engine, const std::vector<float>& input, const std::vector<float>* sidechain,
                       const kelv::Params& params, int blockSize, AfterBlock&& afterBlock)
{
    Rendered out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (blockSize))
    {
        const auto n = std::min (static_cast<std::size_t> (blockSize), input.size() - start);
        engine.process (input.data() + start, nullptr,
                        sidechain != nullptr ? sidechain->data() + start : nullptr, nullptr,
                        out.left.data() + start, out.right.data() + start, static_cast<int> (n), params);
        afterBlock (engine, start + n);
    }
    return out;
}

inline Rendered renderEngine (kelv::Engine& engine, const std::vector<float>& input, const std::vector<float>* sidechain,
                              const kelv::Params& params, int blockSize = 256)
{
    return renderEngine (engine, input, sidechain, params, blockSize, [] (kelv::Engine&, std::size_t) {});
}

/** Parameters with every new layer silenced: the output is the dry signal, gained and clipped. */
inline kelv::Params dryOnly()
{
    kelv::Params p;
    p.mix = 0.0f;
    return p;
}

} // namespace kelvtest
