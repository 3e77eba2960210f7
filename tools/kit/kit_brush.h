// Axis-aligned brushes: boxes with a contents kind and one texture mapping
// per side. Every stage of the map compiler works on these, and because every
// plane of a box is axial, every region, portal and face the compiler makes
// from them is an axis-aligned box or rectangle with exact coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vendril/world_file.h>

namespace kit {

using Vec3 = std::array<double, 3>;

struct Box {
    Vec3 mins{};
    Vec3 maxs{};
};

// True when the two boxes share some volume (touching faces do not count).
inline bool box_overlaps(const Box &a, const Box &b)
{
    for (int i = 0; i < 3; i++)
        if (a.maxs[i] <= b.mins[i] || b.maxs[i] <= a.mins[i])
            return false;
    return true;
}

inline bool box_covers(const Box &outer, const Box &inner)
{
    for (int i = 0; i < 3; i++)
        if (inner.mins[i] < outer.mins[i] || inner.maxs[i] > outer.maxs[i])
            return false;
    return true;
}

inline bool box_contains_point(const Box &b, const Vec3 &p)
{
    for (int i = 0; i < 3; i++)
        if (p[i] < b.mins[i] || p[i] > b.maxs[i])
            return false;
    return true;
}

void box_add(Box &b, const Box &other);

// Leaf contents bits.
inline constexpr int CONTENTS_EMPTY = 0;
inline constexpr int CONTENTS_SOLID = CONTF_SOLID;
inline constexpr int CONTENTS_WINDOW = 0x2;
inline constexpr int CONTENTS_LAVA = 0x8;
inline constexpr int CONTENTS_SLIME = 0x10;
inline constexpr int CONTENTS_WATER = 0x20;
inline constexpr int CONTENTS_LIQUID = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER;

// Texture-mapping flags the module reads are the file's TEXF_ bits
// (vendril/world_file.h); mappings with any of these carry no lightmap.
inline constexpr std::uint32_t TEXF_UNLIT = TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66;

// Side s of a box lies across axis s / 2 and faces the negative direction
// when s is odd: +x, -x, +y, -y, +z, -z.
inline constexpr int BOX_SIDES = 6;
constexpr int side_axis(int side) { return side >> 1; }
constexpr int side_sign(int side) { return (side & 1) ? -1 : 1; }
constexpr int side_of(int axis, int sign) { return axis * 2 + (sign < 0 ? 1 : 0); }
constexpr int side_opposite(int side) { return side ^ 1; }

// How a texture lies on a face: name, offset and scale in texels, flags.
struct SideTexture {
    std::string name;
    double offset[2] = {0, 0};
    double scale[2] = {1, 1}; // world units per texel
    std::uint32_t flags = 0;
};

// The texture axes of a face whose normal points along `side`, chosen so
// that the texture reads the right way round seen from the front: s runs to
// the viewer's right and t downward on walls.
struct FaceAxes {
    int s_axis, s_sign;
    int t_axis, t_sign;
};
FaceAxes face_axes(int side);

// The s and t vectors (x, y, z, offset) of a face with normal `side` mapped
// by `side_tex`: texel coordinates are p · vector + offset.
void face_texture_vectors(const SideTexture &side_tex, int side, float out[2][4]);

struct Brush {
    Box box;
    int contents = CONTENTS_SOLID;
    std::array<int, BOX_SIDES> mapping{}; // indices into the compile's SideTexture table
    int line = 0;                         // source line, for messages
};

} // namespace kit
