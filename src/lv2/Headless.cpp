// Kelvarune Headless: the engine as a plain LV2 plug-in, for hosts without a display (PipeWire's
// filter-chain, servers). No JUCE, no threads, no display, no allocation after activate. The
// ports and presets are described in the TTL that kelv_describe writes from the same parameter
// table.
#include "Ports.h"

#include "dsp/Engine.h"
#include "dsp/Params.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace
{
using kelv::headless::Port;

struct Headless
{
    double sampleRate = 44100.0;
    kelv::Engine engine;

    const float* in[2] {};
    const float* side[2] {};
    float* out[2] {};
    std::array<const float*, kelv::param::count> controls {};
    float* latency = nullptr;

    kelv::HostRecord record;

    /** The record for this cycle from the control ports, read as the plug-in's own parameters
        would hold the same values; a port left unconnected counts as its default. */
    const kelv::Params& readControls() noexcept
    {
        return record.from ([this] (std::size_t i) { return controls[i] != nullptr ? *controls[i] : kelv::param::table[i].defaultValue; });
    }

    void run (std::uint32_t sampleCount) noexcept
    {
        if (latency != nullptr)
            *latency = 0.0f; // the engine adds no delay
        if (sampleCount == 0 || out[0] == nullptr || out[1] == nullptr)
            return;

        if (in[0] == nullptr && in[1] == nullptr)
        {
            std::fill_n (out[0], sampleCount, 0.0f);
            std::fill_n (out[1], sampleCount, 0.0f);
            return;
        }
        // A single connected input is a mono one; a single sidechain channel a mono sidechain.
        const float* inL = in[0] != nullptr ? in[0] : in[1];
        const float* inR = in[0] != nullptr ? in[1] : nullptr;
        const float* scL = side[0] != nullptr ? side[0] : side[1];
        const float* scR = side[0] != nullptr ? side[1] : nullptr;

        const auto& params = readControls();
        // The engine takes any block length; only its int count bounds one call.
        constexpr std::uint32_t longest = 1u << 30;
        for (std::uint32_t done = 0; done < sampleCount;)
        {
            const std::uint32_t n = std::min (longest, sampleCount - done);
            engine.process (inL + done, inR != nullptr ? inR + done : nullptr, scL != nullptr ? scL + done : nullptr,
                            scR != nullptr ? scR + done : nullptr, out[0] + done, out[1] + done, static_cast<int> (n), params);
            done += n;
        }
    }
};

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*)
{
    // The engine would take any other rate as 44.1 kHz and design every filter for that: the
    // host hears of it here instead of playing a wrong sound.
    if (! kelv::Engine::supportsSampleRate (rate))
        return nullptr;
    auto* plugin = new (std::nothrow) Headless;
    if (plugin == nullptr)
        return nullptr;
    plugin->sampleRate = rate;
    return plugin;
}

void connectPort (LV2_Handle handle, std::uint32_t port, void* data)
{
    auto& p = *static_cast<Headless*> (handle);
    switch (static_cast<Port> (port))
    {
        case Port::inL: p.in[0] = static_cast<const float*> (data); return;
        case Port::inR: p.in[1] = static_cast<const float*> (data); return;
        case Port::sidechainL: p.side[0] = static_cast<const float*> (data); return;
        case Port::sidechainR: p.side[1] = static_cast<const float*> (data); return;
        case Port::outL: p.out[0] = static_cast<float*> (data); return;
        case Port::outR: p.out[1] = static_cast<float*> (data); return;
        case Port::latency: p.latency = static_cast<float*> (data); return;
        default: break;
    }
    const auto control = port - static_cast<std::uint32_t> (Port::firstControl);
    if (port >= static_cast<std::uint32_t> (Port::firstControl) && control < kelv::param::count)
        p.controls[control] = static_cast<const float*> (data);
}

// A fresh start, as a host's prepareToPlay gives the plug-in: every state cleared, the key
// learnt again. The engine sizes its buffers here, outside the audio thread.
void activate (LV2_Handle handle)
{
    auto& p = *static_cast<Headless*> (handle);
    p.engine.prepare (p.sampleRate, 0);
}

void run (LV2_Handle handle, std::uint32_t sampleCount) { static_cast<Headless*> (handle)->run (sampleCount); }

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle) { delete static_cast<Headless*> (handle); }

const void* extensionData (const char*) { return nullptr; }

const LV2_Descriptor descriptor {
    kelv::headless::uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
