// Keyframe models and sprites made byte by byte in memory for the entity
// drawing tests, so that a test chooses every position, normal row, skin
// coordinate and primitive the module will draw: faces and boxes whose
// vertices carry one normal each, packed into frames whose box is their
// exact bounds, and the PCX pictures their frames and skins may use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vendril/alias_file.h>
#include <vendril/sprite_file.h>

namespace entitytest {

using Vec3 = std::array<float, 3>;

// The row of the format's normal table nearest a direction.
int NormalRow(const Vec3 &direction);
// A row of the format's normal table.
Vec3 NormalOf(int row);

// One vertex of a frame: its place in model space and its normal row.
struct AliasVertex {
    Vec3 position;
    int normal = 0;
};

// A strip or fan of the command list over model vertices, each with its
// skin coordinates (fractions of the skin, t down from the top).
struct AliasPrimitive {
    bool fan = false;
    std::vector<int> vertices;
    std::vector<std::array<float, 2>> st;
};

struct AliasSource {
    std::vector<std::string> skins;
    // Every frame has the same vertices, moved.
    std::vector<std::vector<AliasVertex>> frames;
    std::vector<AliasPrimitive> primitives;
};

// The file: each frame's translate is its lowest corner and its scale
// spreads its extent over the 255 steps of a byte, so the frame's box (the
// culling box) is exactly its bounds and every corner of it is exact.
std::string AliasFile(const AliasSource &source);

// Triangles the command list draws: a strip or fan of n vertices draws
// n - 2.
int AliasTriangles(const AliasSource &source);

// A rectangle facing along `normal`, with `right` and `up` its half sides
// as seen from in front of it. Its four vertices are added to every frame
// of `source` (the same place in each; a test moves them afterwards), all
// with the normal row `normal_row` (the face's own when -1), and it is drawn
// clockwise as seen from in front, the way the module draws front faces,
// as a fan or a strip. The whole skin covers it, upright.
void AddFace(AliasSource &source, const Vec3 &centre, const Vec3 &normal, const Vec3 &right, const Vec3 &up,
             bool fan = true, int normal_row = -1);
// A box of half sizes `half` around `centre`, six faces with the normals of
// their sides, fans and strips alternating.
void AddBox(AliasSource &source, const Vec3 &centre, const Vec3 &half);

struct SpriteFrameSource {
    int width, height, origin_x, origin_y;
    std::string picture;
};
std::string SpriteFile(const std::vector<SpriteFrameSource> &frames);

// An 8-bit PCX picture from palette indices, rows from the top, with the
// grey-ramp palette after it (8-bit pictures are drawn through the game's
// palette, not their own).
std::string Pcx(int width, int height, const std::vector<uint8_t> &indices);

} // namespace entitytest
