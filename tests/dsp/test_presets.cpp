/*
 * Pins the built-in preset list to a second copy of its values written out by hand, so a changed,
 * added or reordered preset fails until the table here changes too. The first test walks list and
 * table by the same index. The second feeds the presets' own parameters through the engine's
 * sanitising step and expects them back unchanged.
 */
#include "dsp/Engine.h"
#include "dsp/Presets.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Rows are filled by position, so the member order must match the columns: "Phone Speaker" reads
// as xover 110, sub 0.2, subOct false, harm 0.75, focus 520.
struct Row
{
    const char* name;
    float xover, sub;
    bool subOct;
    float harm, focus, drive, color, lock, duck, mix;
};

// The factory table, in preset-box order.
const Row table[] {
    { "Phone Speaker", 110.0f, 0.2f, false, 0.75f, 520.0f, 0.35f, 0.4f, 1.0f, 0.5f, 1.0f },
    { "Laptop Rescue", 120.0f, 0.0f, false, 0.9f, 800.0f, 0.4f, 0.3f, 1.0f, 0.5f, 1.0f },
    { "Club Sub", 100.0f, 0.7f, false, 0.2f, 250.0f, 0.1f, 0.2f, 1.0f, 0.4f, 1.0f },
    { "808 Glue", 110.0f, 0.5f, false, 0.45f, 350.0f, 0.45f, 0.6f, 1.0f, 0.6f, 1.0f },
    { "Clean Sub Only", 100.0f, 0.6f, false, 0.0f, 400.0f, 0.0f, 0.0f, 1.0f, 0.4f, 1.0f },
    { "Octave Down", 120.0f, 0.6f, true, 0.3f, 300.0f, 0.15f, 0.3f, 1.0f, 0.5f, 1.0f },
    { "Grit", 110.0f, 0.2f, false, 0.3f, 700.0f, 0.85f, 0.7f, 1.0f, 0.5f, 1.0f },
    { "Gentle Kelv", 110.0f, 0.15f, false, 0.3f, 400.0f, 0.15f, 0.3f, 0.6f, 0.4f, 0.6f },
};

TEST (Presets, HoldTheEightFactorySoundsInOrder)
{
    const auto& list = kelv::presets();
    // Must stop the test, not just report: the loop runs to the list's size, and a ninth preset
    // would index past the table's eight rows.
    ASSERT_EQ (list.size(), 8u);

    for (size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE (table[i].name);
        const auto& p = list[i].params;
        // The std::string makes this compare characters; two const char pointers would compare
        // addresses.
        EXPECT_EQ (std::string (list[i].name), table[i].name);
        // Exact float comparison, with no tolerance for rounding.
        EXPECT_EQ (p.xover, table[i].xover);
        EXPECT_EQ (p.sub, table[i].sub);
        EXPECT_EQ (p.subOct, table[i].subOct);
        EXPECT_EQ (p.harm, table[i].harm);
        EXPECT_EQ (p.focus, table[i].focus);
        EXPECT_EQ (p.drive, table[i].drive);
        EXPECT_EQ (p.color, table[i].color);
        EXPECT_EQ (p.lock, table[i].lock);
        EXPECT_EQ (p.duck, table[i].duck);
        EXPECT_EQ (p.mix, table[i].mix);

        // The fields a preset never applies hold their neutral values.
        EXPECT_EQ (p.key, 0);
        EXPECT_EQ (p.scale, 1);
        EXPECT_EQ (p.outputGain, 1.0f);
        EXPECT_FALSE (p.phone);
    }
}

TEST (Presets, AreBuiltOnceAndNeedNoRepair)
{
    // Equal addresses show that both calls return the same list object.
    EXPECT_EQ (&kelv::presets(), &kelv::presets());

    for (const auto& preset : kelv::presets())
    {
        SCOPED_TRACE (preset.name);
        const auto s = kelv::Engine::sanitise (preset.params);
        // A value that sanitising clamps or replaces differs from the preset's own and fails here.
        EXPECT_EQ (s.xover, preset.params.xover);
        EXPECT_EQ (s.sub, preset.params.sub);
        EXPECT_EQ (s.harm, preset.params.harm);
        EXPECT_EQ (s.focus, preset.params.focus);
        EXPECT_EQ (s.drive, preset.params.drive);
        EXPECT_EQ (s.color, preset.params.color);
        EXPECT_EQ (s.lock, preset.params.lock);
        EXPECT_EQ (s.duck, preset.params.duck);
        EXPECT_EQ (s.mix, preset.params.mix);
    }
}

} // namespace
