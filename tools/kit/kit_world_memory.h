// The module's world memory, worked out from a map's records. The module
// loads a world into one hunk of WORLD_HUNK_SIZE bytes and carves it in the
// order its loader reads the lumps: every array of records, the lighting
// and visibility lumps as they are, and the drawing polygons of the faces,
// liquids cut along the 64-unit grid. This model makes the same pieces in
// the same order, with the hunk's rounding and alignment and the loader's
// own checks of the room left, so that `check` and the compiler refuse
// exactly the maps whose load would run out of memory, in the loader's words.
#pragma once

#include "kit/kit_bsp_file.h"

#include <string>
#include <utility>
#include <vector>

namespace kit {

// The sizes of the loader's records in a 64-bit module (tests compare them
// with the module's own).
namespace world_record {
inline constexpr long long VERTEX = 12;
inline constexpr long long EDGE = 4;
inline constexpr long long SURFEDGE = 4;
inline constexpr long long PLANE = 20;
inline constexpr long long TEXINFO = 56;
inline constexpr long long SURFACE = 128;
inline constexpr long long LEAF_FACE = 8; // a pointer
inline constexpr long long LEAF = 64;
inline constexpr long long NODE = 72;
inline constexpr long long SUBMODEL = 40;
// A drawing polygon: a header, then 7 floats a vertex.
inline constexpr long long POLY_HEADER = 24;
inline constexpr long long POLY_VERTEX = 28;
// The hunk: a 4-byte header at a page boundary, pieces rounded to 32
// bytes, records placed on 16-byte boundaries.
inline constexpr long long HUNK_HEADER = 4;
inline constexpr long long PIECE_ALIGN = 32;
inline constexpr long long RECORD_ALIGN = 16;
} // namespace world_record

struct WorldMemory {
    bool fits = true;
    long long used = 0;  // bytes the load takes from the hunk (its size when it fits)
    std::string refusal; // when it does not fit: the loader's message, "too large for its memory (nodes)"
    long long short_by = 0; // how much more the piece it stops at needs than is left
    std::vector<std::pair<std::string, long long>> parts; // bytes taken by each kind of record
};

// The load of a map whose records passed every other check of the loader.
WorldMemory world_memory(const BspData &data);

} // namespace kit
