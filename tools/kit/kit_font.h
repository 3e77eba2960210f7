// The console font pics/conchars.pcx: a 128 x 128 picture, a 16 x 16 grid of
// 8 x 8 glyphs, code c in column c & 15 and row c >> 4. Codes 0-127 are drawn
// in white with a black drop shadow, 128-255 repeat them in warm gold as the
// console's highlighted text. Every pixel that is not glyph or shadow is the
// transparent index 255.
#pragma once

#include "kit/kit_image.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kit {

inline constexpr int FONT_CELL = 8;
inline constexpr int FONT_SIZE = 16 * FONT_CELL;

// Eight rows per code 0-127, bit 7 of a row byte is column 0.
using FontBitmap = std::array<std::array<std::uint8_t, FONT_CELL>, 128>;
const FontBitmap &font_glyphs();

inline bool font_pixel(const FontBitmap &font, int code, int x, int y)
{
    return (font[code & 127][y] >> (7 - x)) & 1;
}

struct FontInk {
    std::uint8_t body;
    std::uint8_t shadow;
};
FontInk font_ink_normal();
FontInk font_ink_highlight();

// Draws one glyph with its top left at (x, y), shadow one pixel down and to
// the right, clipped to its own cell and to the picture.
void font_draw_glyph(Image8 &image, int x, int y, int code, FontInk ink);
// Draws text left to right, 8 pixels per character.
void font_draw_text(Image8 &image, int x, int y, std::string_view text, FontInk ink);

// The whole font picture.
Image8 font_conchars();

} // namespace kit
