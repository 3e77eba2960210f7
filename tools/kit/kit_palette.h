// The project's 256-colour palette and the 16-bit-to-palette table.
//
// Design: fifteen ramps of sixteen shades, then fifteen full-bright colours
// and the transparent marker.
//   ramp  indices   colours
//    0    0-15      neutral greys, 0 = black ... 15 = white
//    1    16-31     earth browns
//    2    32-47     sand and tan
//    3    48-63     reds
//    4    64-79     oranges
//    5    80-95     yellows and gold
//    6    96-111    olive and moss
//    7    112-127   greens
//    8    128-143   teals
//    9    144-159   sky blues
//   10    160-175   deep blues
//   11    176-191   purples
//   12    192-207   skin tones
//   13    208-223   metal, a cool blue-grey
//   14    224-239   brick and rust
//   240-254         full-bright colours for lamps, fire, glows and screens
//   255             the transparent marker, a loud magenta so that a picture
//                   drawn without its transparency shows at once
// Shade s of a ramp is its bright colour scaled by (s + 1) / 16, so a texel
// lit at half strength looks like the ramp's shade of half the number; the
// top four shades add a touch of white for highlights. The greys run from
// exact black to exact white in steps of 17.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

namespace kit {

enum PalRamp {
    RAMP_GREY, RAMP_EARTH, RAMP_SAND, RAMP_RED, RAMP_ORANGE, RAMP_YELLOW, RAMP_OLIVE, RAMP_GREEN,
    RAMP_TEAL, RAMP_SKY, RAMP_BLUE, RAMP_PURPLE, RAMP_SKIN, RAMP_METAL, RAMP_BRICK,
    PAL_RAMPS
};

inline constexpr int PAL_SHADES = 16;
inline constexpr int PAL_FULLBRIGHT_FIRST = PAL_RAMPS * PAL_SHADES; // 240
inline constexpr int PAL_TRANSPARENT = 255;
inline constexpr Rgb PAL_TRANSPARENT_COLOUR{255, 0, 255};

// Named full-bright colours, 240 ... 254.
enum PalBright {
    BRIGHT_WHITE_HOT = 240, BRIGHT_PALE_YELLOW, BRIGHT_YELLOW, BRIGHT_AMBER, BRIGHT_FLAME, BRIGHT_RED_ORANGE,
    BRIGHT_RED, BRIGHT_PINK, BRIGHT_LIME, BRIGHT_GREEN, BRIGHT_CYAN, BRIGHT_BLUE, BRIGHT_VIOLET,
    BRIGHT_ICE, BRIGHT_LAMP
};

constexpr int pal_index(int ramp, int shade) { return ramp * PAL_SHADES + shade; }

// The palette, built once.
const Palette &pal_base();

// The 5-6-5 cell of a colour: (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11.
constexpr int pal_565(int r, int g, int b) { return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11; }
// The centre of a 5-6-5 cell in 8-bit components.
constexpr Rgb pal_565_centre(int cell)
{
    return Rgb{static_cast<std::uint8_t>((cell & 31) * 8 + 4), static_cast<std::uint8_t>((cell >> 5 & 63) * 4 + 2),
               static_cast<std::uint8_t>((cell >> 11 & 31) * 8 + 4)};
}

constexpr int pal_distance2(Rgb a, Rgb b)
{
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The nearest index to a colour among 0 ... 254 (never the transparent
// marker); the lowest index wins a tie.
std::uint8_t pal_nearest(const Palette &palette, Rgb colour);

// pics/16to8.dat: 65536 bytes, the nearest index to each cell's centre.
Bytes pal_16to8(const Palette &palette);

} // namespace kit
