// Kelvarune Headless's run() allocates nothing, takes no lock, waits for nothing and makes no
// system call: loaded from its bundle as an LV2 host loads it, with every layer on, a kick on the
// sidechain, controls that change between cycles and cycles of 0 to 100000 samples.

#include "RealtimeProbe.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Module
{
    void* handle = dlopen (KELV_HEADLESS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ~Module()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
};

TEST (HeadlessRealtime, RunNeitherAllocatesNorLocksNorWaits)
{
    Module module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module.handle, "lv2_descriptor"));
    ASSERT_NE (entry, nullptr);
    const LV2_Descriptor* d = entry (0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (entry (1), nullptr);
    EXPECT_EQ (std::string (d->URI), "urn:vossiant:kelvarune-headless");

    constexpr double fs = 48000.0;
    std::vector<kelvtest::BassStep> steps;
    for (const double note : { 45.0, 48.0, 52.0, 50.0, 43.0, 45.0, 40.0, 47.0, 45.0, 48.0, 52.0, 50.0 })
        steps.push_back ({ note, note, 0.25, 0.0, 0.6 });
    const auto bass = kelvtest::makeBassLine (steps, fs);
    std::vector<double> onsets;
    for (double t = 0.1; t < 3.0; t += 0.5)
        onsets.push_back (t);
    auto kicks = kelvtest::makeKicks (onsets, fs, static_cast<double> (bass.size()) / fs);
    kicks.resize (bass.size(), 0.0f);
    std::vector<float> outL (bass.size()), outR (bass.size());

    LV2_Handle h = d->instantiate (d, fs, "", nullptr);
    ASSERT_NE (h, nullptr);
    // Controls in the table's order from port 6, the latency output after them.
    std::array<float, 14> controls { 110, 100, 1, 100, 520, 80, 60, 0, 1, 100, 100, 100, 0, 1 };
    float latency = -1.0f;
    for (std::uint32_t i = 0; i < controls.size(); ++i)
        d->connect_port (h, 6 + i, &controls[i]);
    d->connect_port (h, 20, &latency);
    d->activate (h);

    kelvrt::Tally tally;
    std::thread audio ([&] {
        const std::uint32_t sizes[] = { 512, 0, 1, 37, 100000, 64, 0, 2000 };
        std::size_t start = 0;
        for (int call = 0; start < bass.size(); ++call)
        {
            const auto n = static_cast<std::uint32_t> (std::min<std::size_t> (sizes[call % 8], bass.size() - start));
            // Between cycles, as a host would: move the buffers on, now and then a control.
            d->connect_port (h, 0, const_cast<float*> (bass.data() + start));
            d->connect_port (h, 1, const_cast<float*> (bass.data() + start));
            d->connect_port (h, 2, const_cast<float*> (kicks.data() + start));
            d->connect_port (h, 3, call % 3 == 0 ? nullptr : const_cast<float*> (kicks.data() + start));
            d->connect_port (h, 4, outL.data() + start);
            d->connect_port (h, 5, outR.data() + start);
            if (call % 5 == 4)
                controls[0] = controls[0] > 150.0f ? 90.0f : 180.0f;
            kelvrt::beginCounting();
            d->run (h, n);
            tally += kelvrt::endCounting();
            start += n;
        }
    });
    audio.join();
    d->deactivate (h);
    d->cleanup (h);

    EXPECT_EQ (tally.allocations, 0);
    EXPECT_EQ (tally.deallocations, 0);
    EXPECT_EQ (tally.locks, 0);
    EXPECT_EQ (tally.waits, 0);
    EXPECT_EQ (tally.systemCalls, 0);
    EXPECT_EQ (latency, 0.0f);
    // It did run the engine: the new layers are there on top of the dry line.
    float added = 0.0f;
    for (std::size_t i = 0; i < bass.size(); ++i)
        added = std::max (added, std::abs (outL[i] - bass[i]));
    EXPECT_GT (added, 0.05f);
}
} // namespace
