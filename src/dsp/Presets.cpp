/*
 * Builds the factory presets as complete parameter records and hands out one shared, read-only
 * list. Each table row goes through makePreset, which takes the ten values that vary between
 * presets and gives the remaining four fields the same setting in all of them.
 */
#include "Presets.h"

namespace kelv
{

namespace
{
    // The arguments are positional and mostly floats, so two swapped values still compile; keep
    // rows in step with the column heading above the table.
    Preset makePreset (const char* name, float xover, float sub, bool subOct, float harm, float focus,
                       float drive, float color, float lock, float duck, float mix)
    {
        Params p;
        p.xover = xover;
        p.sub = sub;
        p.subOct = subOct;
        p.harm = harm;
        p.focus = focus;
        p.drive = drive;
        p.color = color;
        p.key = 0;
        p.scale = 1;
        p.lock = lock;
        p.duck = duck;
        p.mix = mix;
        p.outputGain = 1.0f;
        p.phone = false;
        return { name, p };
    }
} // namespace

// The first call allocates and fills the list; later calls return the same object. Inserting or
// reordering rows changes which preset a saved number selects.
const std::vector<Preset>& presets()
{
    //                                   xover   sub   subOct  harm  focus  drive color  lock  duck  mix
    static const std::vector<Preset> list {
        makePreset ("Phone Speaker",    110.0f, 0.2f,  false, 0.75f, 520.0f, 0.35f, 0.4f, 1.0f, 0.5f, 1.0f),
        makePreset ("Laptop Rescue",    120.0f, 0.0f,  false, 0.9f,  800.0f, 0.4f,  0.3f, 1.0f, 0.5f, 1.0f),
        makePreset ("Club Sub",         100.0f, 0.7f,  false, 0.2f,  250.0f, 0.1f,  0.2f, 1.0f, 0.4f, 1.0f),
        makePreset ("808 Glue",         110.0f, 0.5f,  false, 0.45f, 350.0f, 0.45f, 0.6f, 1.0f, 0.6f, 1.0f),
        makePreset ("Clean Sub Only",   100.0f, 0.6f,  false, 0.0f,  400.0f, 0.0f,  0.0f, 1.0f, 0.4f, 1.0f),
        makePreset ("Octave Down",      120.0f, 0.6f,  true,  0.3f,  300.0f, 0.15f, 0.3f, 1.0f, 0.5f, 1.0f),
        makePreset ("Grit",             110.0f, 0.2f,  false, 0.3f,  700.0f, 0.85f, 0.7f, 1.0f, 0.5f, 1.0f),
        makePreset ("Gentle Kelv",      110.0f, 0.15f, false, 0.3f,  400.0f, 0.15f, 0.3f, 0.6f, 0.4f, 0.6f),
    };
    return list;
}

} // namespace kelv
