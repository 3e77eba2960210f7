// The palette design (see kit_palette.h) and the 16-bit-to-palette table.
#include "kit/kit_palette.h"

#include <cmath>

namespace kit {

namespace {

struct RampDesign {
    Rgb bright; // shade 15 before the highlight
    double sheen; // how far shade 15 moves toward white
};

// Indexed by PalRamp; the grey ramp is exact and not built from this.
constexpr RampDesign pal_ramps[PAL_RAMPS] = {
    {{255, 255, 255}, 0.0},  // greys
    {{176, 120, 72}, 0.10},  // earth
    {{232, 204, 152}, 0.15}, // sand
    {{236, 44, 36}, 0.10},   // red
    {{252, 140, 32}, 0.12},  // orange
    {{252, 228, 64}, 0.20},  // yellow
    {{168, 176, 80}, 0.10},  // olive
    {{72, 208, 64}, 0.12},   // green
    {{40, 200, 184}, 0.12},  // teal
    {{96, 176, 252}, 0.15},  // sky
    {{48, 72, 232}, 0.12},   // deep blue
    {{168, 80, 220}, 0.12},  // purple
    {{248, 196, 160}, 0.15}, // skin
    {{176, 188, 208}, 0.20}, // metal
    {{188, 92, 64}, 0.08},   // brick
};

constexpr Rgb pal_bright[PAL_TRANSPARENT - PAL_FULLBRIGHT_FIRST] = {
    {255, 252, 236}, // white hot
    {255, 244, 160}, // pale yellow
    {255, 232, 0},   // yellow
    {255, 176, 0},   // amber
    {255, 120, 0},   // flame
    {255, 72, 16},   // red-orange
    {255, 16, 16},   // red
    {255, 96, 176},  // pink
    {160, 255, 64},  // lime
    {0, 255, 96},    // green
    {0, 240, 255},   // cyan
    {64, 128, 255},  // blue
    {176, 96, 255},  // violet
    {200, 240, 255}, // ice
    {255, 224, 192}, // lamp
};

std::uint8_t pal_component(double base, double sheen, int shade)
{
    double t = (shade + 1) / static_cast<double>(PAL_SHADES);
    double h = shade >= 12 ? (shade - 11) / 4.0 : 0.0;
    double v = base * t + (255.0 - base) * sheen * h * h;
    long r = std::lround(v);
    return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

Palette pal_build()
{
    Palette p{};
    for (int s = 0; s < PAL_SHADES; s++) {
        auto g = static_cast<std::uint8_t>(s * 17);
        p[pal_index(RAMP_GREY, s)] = Rgb{g, g, g};
    }
    for (int r = RAMP_GREY + 1; r < PAL_RAMPS; r++) {
        const RampDesign &d = pal_ramps[r];
        for (int s = 0; s < PAL_SHADES; s++)
            p[pal_index(r, s)] = Rgb{pal_component(d.bright.r, d.sheen, s), pal_component(d.bright.g, d.sheen, s),
                                     pal_component(d.bright.b, d.sheen, s)};
    }
    for (int i = PAL_FULLBRIGHT_FIRST; i < PAL_TRANSPARENT; i++)
        p[i] = pal_bright[i - PAL_FULLBRIGHT_FIRST];
    p[PAL_TRANSPARENT] = PAL_TRANSPARENT_COLOUR;
    return p;
}

} // namespace

const Palette &pal_base()
{
    static const Palette palette = pal_build();
    return palette;
}

std::uint8_t pal_nearest(const Palette &palette, Rgb colour)
{
    int best = 0, best_d = pal_distance2(palette[0], colour);
    for (int i = 1; i < PAL_TRANSPARENT && best_d > 0; i++) {
        int d = pal_distance2(palette[i], colour);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

Bytes pal_16to8(const Palette &palette)
{
    Bytes table(65536);
    for (int cell = 0; cell < 65536; cell++)
        table[cell] = pal_nearest(palette, pal_565_centre(cell));
    return table;
}

} // namespace kit
