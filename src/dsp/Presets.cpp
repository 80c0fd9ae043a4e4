/*
 * Builds the table of factory presets. Each entry starts from the default user values, has ten of
 * them overwritten, and is then converted field by field into the engine's record, so both forms
 * derive from the same numbers. The list is a function-local static, so concurrent first callers
 * wait for a single construction and later calls return the same vector.
 */
#include "Presets.h"

namespace kelv
{

namespace
{
    // The ten values a preset sets, in user units; the other four hold their defaults.
    Preset makePreset (const char* name, float xover, float sub, bool subOct, float harm, float focus,
                       float drive, float color, float lock, float duck, float mix)
    {
        UserValues v = userDefaults();
        v[param::xover] = xover;
        v[param::sub] = sub;
        v[param::subOct] = subOct ? 1.0f : 0.0f;
        v[param::harm] = harm;
        v[param::focus] = focus;
        v[param::drive] = drive;
        v[param::color] = color;
        v[param::lock] = lock;
        v[param::duck] = duck;
        v[param::mix] = mix;

        Params p;
        std::size_t i = 0;
        // The nth field visited takes v[n], so the visiting order must match the param indices;
        // out of step, a value would land in another parameter's field without an error.
        forEachField (p, [&] (const param::Row& s, auto& field) {
            using Field = std::remove_reference_t<decltype (field)>;
            // Fields need not be float, so the converted value is cast to each one's own type.
            field = static_cast<Field> (param::nearestEngine (s, v[i++]));
        });
        return { name, v, p };
    }
} // namespace

const std::vector<Preset>& presets()
{
    //                                   xover Hz  sub %  subOct harm % focus Hz drive % color % lock % duck % mix %
    static const std::vector<Preset> list {
        makePreset ("Phone Speaker",    110.0f,   20.0f, false, 75.0f, 520.0f,  35.0f,  40.0f,  100.0f, 50.0f, 100.0f),
        makePreset ("Laptop Rescue",    120.0f,   0.0f,  false, 90.0f, 800.0f,  40.0f,  30.0f,  100.0f, 50.0f, 100.0f),
        makePreset ("Club Sub",         100.0f,   70.0f, false, 20.0f, 250.0f,  10.0f,  20.0f,  100.0f, 40.0f, 100.0f),
        makePreset ("808 Glue",         110.0f,   50.0f, false, 45.0f, 350.0f,  45.0f,  60.0f,  100.0f, 60.0f, 100.0f),
        makePreset ("Clean Sub Only",   100.0f,   60.0f, false, 0.0f,  400.0f,  0.0f,   0.0f,   100.0f, 40.0f, 100.0f),
        makePreset ("Octave Down",      120.0f,   60.0f, true,  30.0f, 300.0f,  15.0f,  30.0f,  100.0f, 50.0f, 100.0f),
        makePreset ("Grit",             110.0f,   20.0f, false, 30.0f, 700.0f,  85.0f,  70.0f,  100.0f, 50.0f, 100.0f),
        makePreset ("Gentle Kelv",      110.0f,   15.0f, false, 30.0f, 400.0f,  15.0f,  30.0f,  60.0f,  40.0f, 60.0f),
    };
    return list;
}

} // namespace kelv
