// Truevision TGA pictures of the kinds the module reads: colour-mapped (types
// 1 and 9), true-colour (2 and 10) and greyscale (3 and 11), raw or
// run-length encoded, rows stored bottom first or top first.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

#include <span>

namespace kit {

inline constexpr std::size_t TGA_HEADER_SIZE = 18;
// The module's colour-map table: first index + length + 1 must stay within it.
inline constexpr int TGA_MAX_MAP = 16383;

struct TgaFormat {
    int type = 2;           // 1, 2, 3, 9, 10 or 11
    int pixel_bits = 32;    // 15, 16, 24, 32 for true colour; 8 for grey and mapped
    int map_bits = 24;      // colour-map entry size of types 1 and 9: 8, 16, 24, 32
    bool top_first = false; // attribute bit 5
};

// True-colour and greyscale pictures (types 2, 3, 10, 11). Grey is written as
// the luminance of each texel. False for another type or a pixel size the
// type does not take.
bool tga_write(const ImageRgba &image, const TgaFormat &format, Bytes &out);

// Colour-mapped pictures (types 1 and 9), 8-bit indices into `map` (at most
// 256 entries; every index must be inside it).
bool tga_write_mapped(const Image8 &image, std::span<const Rgba> map, const TgaFormat &format, Bytes &out);

// Decodes as the module does, including two- and four-way interleaved rows,
// and reports every inconsistency. True when the module would produce a
// picture from the file.
bool tga_read(ByteView file, ImageRgba &image, Report *rep);

} // namespace kit
