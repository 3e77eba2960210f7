// Builds the console font from the hand-drawn glyph table.
#include "kit/kit_font.h"

#include "kit/kit_palette.h"

namespace kit {

namespace {

// Turns glyph rows written as text into bit rows during compilation and draws them into 8-bit
// pictures. font_source_ok must hold before font_build can be relied on, as the build indexes by
// code and column without tests of its own. Drawing reads the finished bitmap through font_pixel,
// and the font picture is made by drawing each code into its grid cell.
struct GlyphSource {
    int code;
    const char *rows[FONT_CELL];
};

constexpr GlyphSource font_source[] = {
#define GLYPH(code, r0, r1, r2, r3, r4, r5, r6, r7) {code, {r0, r1, r2, r3, r4, r5, r6, r7}},
#include "font8x8.inc"
#undef GLYPH
};

constexpr bool font_source_ok()
{
    bool seen[128] = {};
    for (const GlyphSource &g : font_source) {
        // The range test comes first because it guards the index into seen.
        if (g.code < 0 || g.code > 127 || seen[g.code])
            return false;
        seen[g.code] = true;
        for (const char *row : g.rows) {
            int n = 0;
            for (; row[n]; n++)
                if (row[n] != '.' && row[n] != '#')
                    return false;
            if (n != FONT_CELL)
                return false;
        }
    }
    return true;
}
static_assert(font_source_ok(), "every glyph row is 8 of '.' and '#', every code 0-127 appears once");

constexpr FontBitmap font_build()
{
    FontBitmap bits{};
    for (const GlyphSource &g : font_source)
        for (int y = 0; y < FONT_CELL; y++) {
            std::uint8_t b = 0;
            // Each step shifts left, so column 0 ends in bit 7: "#......." gives 128 and
            // ".......#" gives 1.
            for (int x = 0; x < FONT_CELL; x++)
                b = static_cast<std::uint8_t>(b << 1 | (g.rows[y][x] == '#'));
            bits[g.code][y] = b;
        }
    return bits;
}

constexpr FontBitmap font_bits = font_build();

} // namespace

const FontBitmap &font_glyphs() { return font_bits; }

FontInk font_ink_normal() { return {pal_index(RAMP_GREY, 15), pal_index(RAMP_GREY, 0)}; }
FontInk font_ink_highlight() { return {pal_index(RAMP_YELLOW, 13), pal_index(RAMP_EARTH, 2)}; }

void font_draw_glyph(Image8 &image, int x0, int y0, int code, FontInk ink)
{
    auto put = [&](int x, int y, std::uint8_t v) {
        int px = x0 + x, py = y0 + y;
        if (px >= 0 && py >= 0 && px < image.width && py < image.height)
            image.pixels[static_cast<std::size_t>(py) * image.width + px] = v;
    };
    for (int y = 0; y < FONT_CELL; y++)
        for (int x = 0; x < FONT_CELL; x++) {
            // The body wins over the shadow. The tests on x and y keep the look-up one pixel up
            // and left inside the cell.
            if (font_pixel(font_bits, code, x, y))
                put(x, y, ink.body);
            else if (x > 0 && y > 0 && font_pixel(font_bits, code, x - 1, y - 1))
                put(x, y, ink.shadow);
        }
}

void font_draw_text(Image8 &image, int x, int y, std::string_view text, FontInk ink)
{
    for (char c : text) {
        // Without the cast, characters above 127 could arrive as negative codes.
        font_draw_glyph(image, x, y, static_cast<unsigned char>(c), ink);
        x += FONT_CELL;
    }
}

Image8 font_conchars()
{
    Image8 img = image8_make(FONT_SIZE, FONT_SIZE, PAL_TRANSPARENT);
    for (int code = 0; code < 256; code++)
        font_draw_glyph(img, (code & 15) * FONT_CELL, (code >> 4) * FONT_CELL, code,
                        code < 128 ? font_ink_normal() : font_ink_highlight());
    return img;
}

} // namespace kit
