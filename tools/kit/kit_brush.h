// Brushes: convex solids bounded by planes, each side with its own texture
// mapping, a contents kind, and whether the brush is detail (which does not
// split visibility). Every stage of the map compiler works on these. A box
// is the common case: six axial sides, whose regions, portals and faces all
// keep exact coordinates.
#pragma once

#include "kit/kit_geometry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vendril/world_file.h>

namespace kit {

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
inline constexpr const char *BOX_SIDE_NAMES[BOX_SIDES] = {"+x", "-x", "+y", "-y", "+z", "-z"};

// The plane of box side `side`, facing out of the box.
Plane box_side_plane(const Box &box, int side);

// How a texture lies on a face: name, offset and scale in texels, a turn,
// the axes it is laid along, flags.
struct SideTexture {
    std::string name;
    double offset[2] = {0, 0};
    double scale[2] = {1, 1}; // world units per texel
    double rotate = 0;        // degrees, counter-clockwise seen from the front
    bool side_space = false;  // axes laid on the side's own plane instead of projected from the world's
    std::uint32_t flags = 0;
};

// The texture axes of a face whose normal points along box side `side`,
// chosen so that the texture reads the right way round seen from the front:
// s runs to the viewer's right and t downward on walls.
struct FaceAxes {
    int s_axis, s_sign;
    int t_axis, t_sign;
};
FaceAxes face_axes(int side);

// The s and t vectors (x, y, z, offset) of a face with this normal mapped by
// `side_tex`: texel coordinates are p · vector + offset. In world space a
// face takes the axes of the box side its normal leans toward most; in side
// space those axes are laid onto the face's plane, so a slope shows its
// texture unstretched.
void face_texture_vectors(const SideTexture &side_tex, const Vec3 &normal, float out[2][4]);
// The same in double precision, for cutting faces along texture lines.
void face_texture_axes(const SideTexture &side_tex, const Vec3 &normal, double out[2][4]);

// The faces of the convex solid the planes bound, each clipped by every
// other plane (a side that the others cut off entirely gets an empty
// polygon). False with `problem` set when the planes bound no solid or one
// open to some side; `problem` then reads as the rest of a sentence that
// starts "the brush".
bool brush_solid(const std::vector<Plane> &planes, std::vector<Polygon> &polygons, std::string &problem);

struct BrushSide {
    int plane = 0;   // into the compile's PlaneSet, facing out of the brush
    int mapping = 0; // into the compile's SideTexture table
    Polygon polygon; // the side's face of the solid, clockwise seen from outside
    int source = 0;  // the side's place in its source brush
};

struct Brush {
    std::vector<BrushSide> sides;
    Box bounds;
    std::vector<Vec3> corners; // every corner of the solid
    int contents = CONTENTS_SOLID;
    bool detail = false;
    // A door's brush in the world's tree: it splits space along its sides
    // and never fills any, so that the leaves on either side of a closed
    // door are leaves of their own.
    bool splitter = false;
    int line = 0; // source line, for messages
};

} // namespace kit
