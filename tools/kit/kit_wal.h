// Wall textures (.wal): 8-bit palette pictures with their smaller mip levels.
//
// Layout written by the kit, little-endian:
//   0   32 bytes  texture name, NUL-terminated
//   32  u32       width in texels
//   36  u32       height in texels
//   40  4 x u32   file offsets of mip levels 0 ... 3 (level k is
//                 max(1, width >> k) x max(1, height >> k))
//   56  32 bytes  name of the next frame of an animated texture, or empty
//   88  u32       surface flags, 92 u32 contents, 96 u32 value
//   100           the four levels' pixels, rows from the top
// The module reads only the width, the height and the level-0 offset.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

#include <string>

namespace kit {

inline constexpr std::size_t WAL_HEADER_SIZE = 100;
inline constexpr int WAL_MIP_LEVELS = 4;
inline constexpr std::size_t WAL_NAME_SIZE = 32;

struct WalTexture {
    std::string name;      // at most 31 characters
    std::string next_name; // at most 31 characters
    std::uint32_t flags = 0;
    std::uint32_t contents = 0;
    std::uint32_t value = 0;
    Image8 image;          // level 0; the smaller levels are made by the writer
};

// False for an empty picture, a pixel buffer that does not match the size or
// a name too long for its field.
bool wal_write(const WalTexture &texture, Bytes &out);

// Reads the header and level 0 and reports every inconsistency: a short
// header, non-positive sizes, level offsets inside the header or past the end
// of the file, unterminated names. True when the module would get the
// level-0 pixels.
bool wal_read(ByteView file, WalTexture &texture, Report *rep);

} // namespace kit
