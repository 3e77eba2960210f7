// Generates the base content: palette picture, 16-bit-to-palette table,
// console font, console background and a few test pictures.
#include "kit/kit_base.h"

#include "kit/kit_file.h"
#include "kit/kit_font.h"
#include "kit/kit_jpeg.h"
#include "kit/kit_palette.h"
#include "kit/kit_pcx.h"
#include "kit/kit_tga.h"
#include "kit/kit_wal.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

constexpr std::string_view base_list[] = {
    "pics/colormap.pcx",     "pics/16to8.dat",      "pics/conchars.pcx",     "pics/conback.pcx",
    "pics/test_checker.pcx", "pics/test_rgba.tga",  "pics/test_gradient.jpg", "pics/test_wall.wal",
};

// A small integer hash for the procedural patterns: the same picture on
// every run and every machine.
std::uint32_t base_hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// The palette picture shows each ramp as a row of sixteen 16 x 4 swatches;
// the module uses only its palette.
Image8 base_colormap()
{
    Image8 img = image8_make(256, 64);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            img.pixels[static_cast<std::size_t>(y) * img.width + x] = static_cast<std::uint8_t>((y / 4) * 16 + x / 16);
    return img;
}

struct Colour {
    double r, g, b;
};

Colour mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Ordered 4 x 4 dither before taking the nearest palette colour, so the
// dark gradient does not band.
std::uint8_t base_quantize(const Bytes &to8, Colour c, int x, int y)
{
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    double d = (bayer[y & 3][x & 3] - 7.5) * 0.9;
    auto comp = [&](double v) { return std::clamp(static_cast<int>(std::lround(v + d)), 0, 255); };
    return to8[pal_565(comp(c.r), comp(c.g), comp(c.b))];
}

// Console background: a dark blue-black gradient carrying faint circuit
// traces on a 16-pixel grid, a teal rim along the bottom edge and the
// module's name in the bottom right corner. Opaque: the table never yields
// the transparent index.
Image8 base_conback(const Bytes &to8)
{
    constexpr int W = 320, H = 240, GRID = 16;
    const Colour top{5, 7, 12}, bottom{16, 24, 40}, trace{34, 62, 78}, pad{52, 104, 116}, rim{44, 150, 156};
    std::vector<Colour> rgb(W * H);
    auto at = [&](int x, int y) -> Colour & { return rgb[static_cast<std::size_t>(y) * W + x]; };

    for (int y = 0; y < H; y++) {
        double t = y / double(H - 1);
        for (int x = 0; x < W; x++) {
            Colour c = mix(top, bottom, t * t);
            double n = (base_hash(x, y, 1) & 7) - 3.5;
            at(x, y) = {c.r + n * 0.5, c.g + n * 0.5, c.b + n * 0.8};
        }
    }

    // Traces run along grid lines from node to node; the bottom shows more
    // of them than the top.
    auto blend = [&](int x, int y, Colour c, double a) {
        if (x >= 0 && y >= 0 && x < W && y < H - 4)
            at(x, y) = mix(at(x, y), c, a);
    };
    for (int j = 0; j <= H / GRID; j++)
        for (int i = 0; i <= W / GRID; i++) {
            std::uint32_t h = base_hash(i, j, 7);
            int x = i * GRID + 8, y = j * GRID + 8;
            double a = 0.25 + 0.6 * (y / double(H));
            bool right = (h & 3) == 0, down = (h >> 2 & 3) == 0;
            if (right)
                for (int k = 0; k <= GRID; k++)
                    blend(x + k, y, trace, a);
            if (down)
                for (int k = 0; k <= GRID; k++)
                    blend(x, y + k, trace, a);
            if (right || down || (h >> 4 & 7) == 0)
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        blend(x + dx, y + dy, pad, (dx || dy) ? a * 0.8 : a * 0.4);
        }

    for (int x = 0; x < W; x++) {
        at(x, H - 4) = mix(at(x, H - 5), rim, 0.35);
        at(x, H - 3) = rim;
        at(x, H - 2) = mix(rim, bottom, 0.5);
        at(x, H - 1) = bottom;
    }

    Image8 img = image8_make(W, H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            img.pixels[static_cast<std::size_t>(y) * W + x] = base_quantize(to8, at(x, y), x, y);

    constexpr std::string_view name = "vendril";
    font_draw_text(img, W - 8 - static_cast<int>(name.size()) * FONT_CELL, H - 16, name,
                   FontInk{pal_index(RAMP_TEAL, 12), pal_index(RAMP_GREY, 0)});
    return img;
}

// 64 x 64, 8-pixel squares of light grey and sky blue.
Image8 base_checker()
{
    Image8 img = image8_make(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            img.pixels[y * 64 + x] = ((x / 8 + y / 8) & 1) ? pal_index(RAMP_SKY, 9) : pal_index(RAMP_GREY, 13);
    return img;
}

// 64 x 64: red grows to the right, green downward, alpha falls from the
// centre to fully transparent corners.
ImageRgba base_rgba()
{
    ImageRgba img = rgba_make(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            std::uint8_t *t = &img.texels[(y * 64 + x) * 4];
            double d = std::hypot(x - 31.5, y - 31.5) / 32.0;
            t[0] = static_cast<std::uint8_t>(x * 4);
            t[1] = static_cast<std::uint8_t>(y * 4);
            t[2] = 160;
            t[3] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(255 * (1.0 - d))), 0, 255));
        }
    return img;
}

ImageRgba base_gradient()
{
    ImageRgba img = rgba_make(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            std::uint8_t *t = &img.texels[(y * 64 + x) * 4];
            t[0] = static_cast<std::uint8_t>(255 - y * 4);
            t[1] = static_cast<std::uint8_t>(x * 2 + y * 2);
            t[2] = static_cast<std::uint8_t>(x * 4);
            t[3] = 255;
        }
    return img;
}

// 64 x 64 brick wall: courses of 16 pixels, bricks of 32 offset by half a
// brick every other course, grey mortar, each brick its own shade.
WalTexture base_wall()
{
    WalTexture wal;
    wal.name = "test_wall";
    wal.image = image8_make(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int course = y / 16, shift = (course & 1) * 16;
            int bx = (x + shift) % 32, by = y % 16, brick = (x + shift) / 32 + course * 3;
            std::uint8_t v;
            if (bx < 2 || by < 2)
                v = pal_index(RAMP_GREY, 5 + (base_hash(x, y, 3) & 1));
            else
                v = pal_index(RAMP_BRICK, 8 + (base_hash(brick, 0, 5) & 3) - (base_hash(x, y, 4) % 5 == 0));
            wal.image.pixels[y * 64 + x] = v;
        }
    return wal;
}

} // namespace

std::span<const std::string_view> base_paths() { return base_list; }

bool base_write(const std::string &outdir, std::string &error)
{
    const Palette &pal = pal_base();
    const Bytes to8 = pal_16to8(pal);

    struct Output {
        std::string_view path;
        Bytes data;
        bool made;
    };
    Output out[std::size(base_list)];
    int n = 0;
    auto add = [&](std::string_view path, Bytes data, bool made) { out[n++] = Output{path, std::move(data), made}; };
    Bytes b;
    bool ok;

    ok = pcx_write(base_colormap(), pal, b);
    add(base_list[0], std::move(b), ok);
    add(base_list[1], to8, true);
    ok = pcx_write(font_conchars(), pal, b);
    add(base_list[2], std::move(b), ok);
    ok = pcx_write(base_conback(to8), pal, b);
    add(base_list[3], std::move(b), ok);
    ok = pcx_write(base_checker(), pal, b);
    add(base_list[4], std::move(b), ok);
    ok = tga_write(base_rgba(), TgaFormat{2, 32, 0, false}, b);
    add(base_list[5], std::move(b), ok);
    ok = jpeg_write(base_gradient(), 90, b);
    add(base_list[6], std::move(b), ok);
    ok = wal_write(base_wall(), b);
    add(base_list[7], std::move(b), ok);

    for (const Output &o : out) {
        if (!o.made) {
            error = std::string(o.path) + ": could not be encoded";
            return false;
        }
        if (!file_write(outdir + "/" + std::string(o.path), o.data, error))
            return false;
    }
    return true;
}

} // namespace kit
