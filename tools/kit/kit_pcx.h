// PCX pictures as the module reads them: version 5, one plane of 8 bits,
// run-length encoded, at most 640 x 480, the 256-colour palette in the last
// 768 bytes behind a 0x0C marker.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

namespace kit {

inline constexpr int PCX_MAX_WIDTH = 640;
inline constexpr int PCX_MAX_HEIGHT = 480;
inline constexpr std::size_t PCX_HEADER_SIZE = 128;
inline constexpr std::size_t PCX_PALETTE_SIZE = 768;

// False (and `out` untouched) for an empty or oversize picture or a pixel
// buffer that does not match its size. Rows are encoded exactly `width`
// pixels long with no padding, since the module ignores bytes-per-line.
bool pcx_write(const Image8 &image, const Palette &palette, Bytes &out);

// Decodes as the module does and reports every inconsistency, including ones
// the module tolerates (padding, runs crossing a row, pixel data running into
// the palette, a missing marker). True when the module would get both the
// pixels and the palette.
bool pcx_read(ByteView file, Image8 &image, Palette &palette, Report *rep);

} // namespace kit
