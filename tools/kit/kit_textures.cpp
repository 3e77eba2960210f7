// Procedural wall textures. Every pattern tiles: noise is
// periodic over the texture size, and every texture is the same on every
// run.
#include "kit/kit_textures.h"

#include "kit/kit_file.h"
#include "kit/kit_palette.h"
#include "kit/kit_wal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kit {

namespace {

// Computes each wall texture texel by texel from integer coordinates and fixed seeds, keeping no
// state between texels, so the result repeats exactly. The pattern functions build on hashed noise
// and return colours on a 0 to 255 scale, as doubles that may overshoot it. A table pairs them
// with names and sizes; the writer evaluates each pattern, dithers and clamps the colour to a
// palette index, then encodes and stores one file per entry.
struct Colour {
    double r, g, b;
};

Colour operator*(Colour c, double k) { return {c.r * k, c.g * k, c.b * k}; }
Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// `t` is not clamped, so values above 1 extrapolate past `b`. The planks reach 1.4 where grain and
// knot peak together, giving red 150 * -0.4 + 110 * 1.4 = 94; quantize does the clamping later.
Colour mix(Colour a, Colour b, double t) { return a * (1 - t) + b * t; }

// Unsigned arithmetic wraps modulo 2^32, so the value is the same on every platform. The shifts
// and multiplications spread each input bit, which keeps neighbouring coordinates from giving
// similar results.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Dividing 16 bits by 65535 rather than 65536 makes both 0 and 1 reachable.
double rand01(std::uint32_t x, std::uint32_t y, std::uint32_t seed) { return (hash(x, y, seed) & 0xFFFF) / 65535.0; }

// Smooth value noise with a period of `period` cells over a picture of
// `size` texels, so that it tiles.
double noise(double x, double y, int cells, int size, std::uint32_t seed)
{
    // With 8 cells over 64 texels a cell is 8 texels wide: x = 60 gives fx = 7.5, halfway between
    // lattice points 7 and 8, and point 8 wraps to 0.
    double fx = x * cells / size, fy = y * cells / size;
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    double tx = fx - x0, ty = fy - y0;
    // Easing the fraction gives it zero slope at both ends, so no creases show along cell borders;
    // 0.25 becomes 0.15625.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int i, int j) {
        // The second modulo brings negative lattice points into range: with 8 cells, -1 becomes 7.
        return rand01(static_cast<std::uint32_t>(((i % cells) + cells) % cells),
                      static_cast<std::uint32_t>(((j % cells) + cells) % cells), seed);
    };
    return (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) +
           (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
}

double fractal(double x, double y, int size, std::uint32_t seed)
{
    // The weights add up to 1, so the sum stays within 0 to 1. Each layer has its own seed, which
    // keeps the finer ones from echoing the coarse one.
    return 0.5 * noise(x, y, 4, size, seed) + 0.3 * noise(x, y, 8, size, seed + 1) +
           0.2 * noise(x, y, 16, size, seed + 2);
}

using Pattern = std::function<Colour(int x, int y)>;

struct TextureDesign {
    std::string_view name;
    int size;
    std::string_view next; // next animation frame
    Pattern pattern;
};

Colour stone(int x, int y)
{
    // Even rows shift by 0 to 6 texels and odd rows by 12 to 18, so neighbouring rows differ by 6
    // to 18 and their upright joints do not line up.
    int row = y / 16, shift = (row % 2) * 12 + static_cast<int>(hash(row, 0, 9) % 7);
    int bx = (x + shift) % 24, by = y % 16, block = (x + shift) / 24 + row * 5;
    double n = fractal(x, y, 64, 11);
    if (bx < 2 || by < 2)
        return Colour{70, 68, 64} * (0.8 + 0.3 * n);
    double shade = 0.75 + 0.25 * rand01(block, row, 12);
    return Colour{150, 146, 138} * (shade * (0.8 + 0.35 * n));
}

Colour brick(int x, int y)
{
    int course = y / 16, shift = (course & 1) * 16;
    // For x = 20, y = 20 the course is 1 and the shift 16, so bx = 4, by = 4 and b = 1 + 3 = 4:
    // inside a brick, past the two mortar texels. `b` only picks the shade.
    int bx = (x + shift) % 32, by = y % 16, b = (x + shift) / 32 + course * 3;
    double n = fractal(x, y, 64, 21);
    if (bx < 2 || by < 2)
        return Colour{120, 116, 108} * (0.8 + 0.3 * n);
    return Colour{170, 78, 56} * ((0.75 + 0.25 * rand01(b, course, 22)) * (0.85 + 0.3 * n));
}

Colour tiles(int x, int y)
{
    int tx = x / 32, ty = y / 32, lx = x % 32, ly = y % 32;
    double n = fractal(x, y, 64, 31);
    if (lx < 1 || ly < 1)
        return Colour{60, 54, 46};
    Colour base = (tx + ty) % 2 ? Colour{200, 184, 150} : Colour{160, 140, 110};
    // Bright upper and left edges with dark lower and right ones make the tile look raised. The
    // bright test comes first and wins where both apply.
    double edge = (lx < 3 || ly < 3) ? 1.12 : (lx > 29 || ly > 29) ? 0.85 : 1.0;
    return base * (edge * (0.88 + 0.2 * n));
}

Colour planks(int x, int y)
{
    int plank = y / 16, ly = y % 16;
    // Noise bends the phase of the sine so the grain wavers, and each plank starts 7 texels
    // further along. The result is scaled to 0 to 1.
    double grain = std::sin((x + 7 * plank) * 0.35 + 3 * noise(x, y, 8, 64, 41 + plank)) * 0.5 + 0.5;
    double shade = 0.8 + 0.2 * rand01(plank, 0, 42);
    if (ly == 0)
        return Colour{50, 32, 20};
    int knot_x = static_cast<int>(hash(plank, 1, 43) % 64);
    // One knot per plank, centred on its row 8, fading smoothly to about a third at 2.4 texels.
    double knot = std::exp(-((x - knot_x) * (x - knot_x) + (ly - 8) * (ly - 8)) / 6.0);
    return mix(Colour{150, 100, 60}, Colour{110, 70, 40}, grain * 0.6 + knot * 0.8) * shade;
}

Colour metal(int x, int y)
{
    int lx = x % 32, ly = y % 32;
    double n = fractal(x, y, 64, 51);
    Colour c = Colour{120, 130, 148} * (0.85 + 0.25 * n);
    if (lx == 0 || ly == 0)
        return Colour{50, 54, 62};
    if (lx == 1 || ly == 1)
        return Colour{170, 180, 196};
    int rx = lx - 4, ry = ly - 4;
    // Single-texel rivets sit at 4 and 28 in both directions, four to each 32-texel panel.
    if ((rx == 0 || rx == 24) && (ry == 0 || ry == 24))
        return Colour{200, 206, 220};
    return c;
}

Colour ceiling(int x, int y)
{
    int lx = x % 16, ly = y % 16;
    double n = noise(x, y, 8, 64, 61);
    if (lx == 0 || ly == 0)
        return Colour{110, 110, 112};
    return Colour{190, 190, 186} * (0.9 + 0.15 * n);
}

Colour concrete(int x, int y)
{
    double n = fractal(x, y, 64, 71), speck = rand01(x, y, 72) > 0.93 ? 0.8 : 1.0;
    return Colour{140, 138, 132} * ((0.8 + 0.35 * n) * speck);
}

Colour door(int x, int y)
{
    if (y >= 52) {
        // x + y is constant along a diagonal, so dividing it by 6 and alternating gives slanted
        // hazard stripes.
        bool stripe = ((x + y) / 6) % 2 == 0;
        return stripe ? Colour{230, 190, 30} : Colour{30, 30, 30};
    }
    Colour c = metal(x, y) * 0.95;
    if (x >= 28 && x < 36 && y >= 24 && y < 34)
        return Colour{60, 200, 90}; // the lock light
    return c;
}

Colour water(int x, int y)
{
    double n = fractal(x, y, 64, 81);
    double ripple = std::sin((x + 2 * noise(x, y, 4, 64, 82) * 8) * 0.2) * std::sin((y + 3 * n * 8) * 0.2);
    // The ripple lies in -1 to 1 and n in 0 to 1, so the blend factor stays between 0.05 and 0.95.
    return mix(Colour{20, 60, 140}, Colour{70, 140, 210}, 0.35 + 0.3 * ripple + 0.3 * n);
}

Colour slime(int x, int y)
{
    double n = fractal(x, y, 64, 91);
    double bubble = 0;
    for (int i = 0; i < 6; i++) {
        // The six bubbles are derived again for every texel from the same hashes, giving fixed
        // centres and radii of 3 to 6.
        double bx = hash(i, 0, 92) % 64, by = hash(i, 1, 92) % 64, r = 3 + hash(i, 2, 92) % 4;
        // Distance is measured the shorter way round the 64-texel edge, so a ring cut by one
        // border continues at the opposite one: x = 2 and bx = 62 are 4 apart, not 60.
        double dx = std::min(std::fabs(x - bx), 64 - std::fabs(x - bx)),
               dy = std::min(std::fabs(y - by), 64 - std::fabs(y - by));
        double d = std::sqrt(dx * dx + dy * dy);
        if (std::fabs(d - r) < 1)
            bubble = 1;
    }
    return mix(mix(Colour{30, 110, 20}, Colour{120, 210, 40}, n), Colour{200, 250, 120}, bubble * 0.8);
}

Colour lava(int x, int y)
{
    double n = fractal(x, y, 64, 101);
    // Noise values close to 0.5 form thin contour lines, which become the bright cracks.
    double crack = std::fabs(noise(x, y, 6, 64, 102) - 0.5) < 0.06 ? 1 : 0;
    return mix(mix(Colour{120, 20, 0}, Colour{240, 110, 10}, n), Colour{255, 230, 80}, crack);
}

Colour glass(int x, int y)
{
    // Only remainders 15, 16 and 17 pass, giving diagonal streaks three texels wide.
    double streak = std::fabs(((x + y) % 32) - 16) < 2 ? 0.25 : 0;
    double n = noise(x, y, 4, 64, 111);
    Colour c = mix(Colour{120, 170, 200}, Colour{220, 240, 250}, 0.3 * n + streak);
    if (x < 2 || y < 2 || x > 61 || y > 61)
        return Colour{80, 90, 100};
    return c;
}

Colour sky_texture(int x, int y)
{
    double n = fractal(x, y, 64, 121);
    // Noise below 0.45 leaves plain blue; above it the cloud thickens, so n = 0.7 is an even mix.
    return mix(Colour{80, 140, 220}, Colour{230, 235, 245}, std::max(0.0, n - 0.45) * 2);
}

// Three frames of a control screen: text lines scroll and a cursor blinks.
Colour screen(int x, int y, int frame)
{
    if (x < 3 || y < 3 || x > 60 || y > 60)
        return Colour{60, 66, 76};
    int line = (y - 4) / 6, ly = (y - 4) % 6;
    Colour back{8, 24, 16};
    if (ly >= 4 || line >= 9)
        return back;
    int text_line = line + frame * 3;
    int length = 10 + static_cast<int>(hash(text_line, 0, 131) % 44);
    int cx = (x - 5) / 3;
    if (x < 5 || cx * 3 + 5 > 5 + length)
        return back;
    bool ink = (hash(cx, text_line, 132) & 3) != 0 && ly < 3;
    // In frames 0 and 2 the bottom line's text gives way to a block two characters wide; frame 1
    // shows the text instead, which makes the cursor blink.
    if (line == 8 && frame != 1)
        ink = cx < 2;
    return ink ? Colour{90, 250, 120} : back;
}

Colour conveyor(int x, int y)
{
    Colour c = Colour{70, 74, 80} * (0.85 + 0.2 * noise(x, y, 8, 64, 141));
    if (y < 4 || y > 59)
        return Colour{200, 170, 30};
    // Chevrons pointing along +s (to the right).
    int lx = 31 - x % 32, ly = std::abs(y - 32);
    // On the centre row the band covers lx 8 to 13, which is x % 32 from 18 to 23. At ly = 18 it
    // has slid to lx 17 to 22, or x % 32 from 9 to 14, so the tip points right.
    if (lx >= 8 + ly / 2 && lx < 14 + ly / 2 && ly < 20)
        return Colour{230, 200, 60};
    return c;
}

Colour light_panel(int x, int y)
{
    int lx = x % 32, ly = y % 32;
    if (lx < 2 || ly < 2)
        return Colour{90, 90, 96};
    return lx < 4 || ly < 4 ? Colour{255, 250, 225} * 0.9 : Colour{255, 250, 225};
}

const std::vector<TextureDesign> &designs()
{
    // Built on the first call and kept for the whole run. The lambdas fix the frame number because
    // a Pattern takes only x and y, and the three screens name each other in a loop.
    static const std::vector<TextureDesign> list = {
        {"stone_wall", 64, "", stone},
        {"brick_red", 64, "", brick},
        {"floor_tiles", 64, "", tiles},
        {"wood_planks", 64, "", planks},
        {"metal_panel", 64, "", metal},
        {"ceiling_panel", 64, "", ceiling},
        {"concrete", 64, "", concrete},
        {"door_metal", 64, "", door},
        {"water_blue", 64, "", water},
        {"slime_green", 64, "", slime},
        {"lava_orange", 64, "", lava},
        {"window_glass", 64, "", glass},
        {"sky_clouds", 64, "", sky_texture},
        {"screen_a", 64, "screen_b", [](int x, int y) { return screen(x, y, 0); }},
        {"screen_b", 64, "screen_c", [](int x, int y) { return screen(x, y, 1); }},
        {"screen_c", 64, "screen_a", [](int x, int y) { return screen(x, y, 2); }},
        {"conveyor", 64, "", conveyor},
        {"light_panel", 64, "", light_panel},
    };
    return list;
}

const std::vector<std::string_view> &name_list()
{
    // Static storage keeps the span returned by texture_names valid after the call; the names stay
    // in table order.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const TextureDesign &d : designs())
            n.push_back(d.name);
        return n;
    }();
    return names;
}

std::uint8_t quantize(const Bytes &to8, Colour c, int x, int y)
{
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // The matrix entries average 7.5, so the dither adds no overall brightness. It ranges from
    // -11.25 to 11.25: a channel of 100 becomes 89 at (0, 0) and 101 at (1, 0). All three channels
    // get the same offset, so it varies lightness rather than tint.
    double d = (bayer[y & 3][x & 3] - 7.5) * 1.5;
    // Clamping comes after the offset, since bright patterns plus dither can pass 255 and pal_565
    // receives the result.
    auto comp = [&](double v) { return std::clamp(static_cast<int>(std::lround(v + d)), 0, 255); };
    return to8[pal_565(comp(c.r), comp(c.g), comp(c.b))];
}

} // namespace

std::span<const std::string_view> texture_names() { return name_list(); }

bool texture_known(std::string_view name)
{
    for (std::string_view n : name_list())
        if (n == name)
            return true;
    return false;
}

bool textures_write(const std::string &outdir, std::string &error)
{
    const Palette &pal = pal_base();
    const Bytes to8 = pal_16to8(pal);
    for (const TextureDesign &d : designs()) {
        WalTexture wal;
        wal.name = std::string(d.name);
        wal.next_name = std::string(d.next);
        wal.image = image8_make(d.size, d.size);
        for (int y = 0; y < d.size; y++)
            for (int x = 0; x < d.size; x++)
                wal.image.pixels[static_cast<std::size_t>(y) * d.size + x] = quantize(to8, d.pattern(x, y), x, y);
        Bytes file;
        // The first failure ends the run, and files already written stay in place. The encoder
        // hands back no message, so one is made here, while file_write is given `error` itself.
        if (!wal_write(wal, file)) {
            error = std::string(d.name) + ": could not be encoded";
            return false;
        }
        if (!file_write(outdir + "/textures/" + std::string(d.name) + ".wal", file, error))
            return false;
    }

    return true;
}

} // namespace kit
