// Keyframe (alias) models: the mesh records the kit builds them from, the
// packing of frames into bytes, the strip and fan builder of the GL command
// list, the writer and the reader that `check` uses. The file's layout and
// limits are vendril/alias_file.h's. The kit writes the blocks in header
// order (skin names, texture coordinates, triangles, frames, command list);
// the end offset is the file's size. Triangles are stored clockwise seen
// from outside (the module culls GL front faces), and a vertex's normal byte
// is a row of alias_normals.inc.
#pragma once

#include "kit/kit_bytes.h"

#include <vendril/alias_file.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Keyframe models are named for their format: models/NAME/tris.krp.
inline constexpr std::string_view ALIAS_EXTENSION = ".krp";

struct Vec3f {
    float x = 0, y = 0, z = 0;
};
inline float vec_axis(const Vec3f &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
inline float &vec_axis(Vec3f &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// A texture coordinate as fractions of the skin: s to the right, t down from
// the top row.
struct AliasSt {
    float s = 0, t = 0;
};

// A triangle of the source mesh, counter-clockwise seen from outside (the
// usual modelling convention; the writer turns it round for the file).
struct AliasTriangle {
    std::array<int, 3> vertex{};
    std::array<int, 3> st{};
};

struct AliasFrame {
    std::string name;               // at most 15 characters
    std::vector<Vec3f> positions;   // one per vertex
};

struct AliasModel {
    int skin_width = 0;
    int skin_height = 0;
    std::vector<std::string> skins; // game paths, at most 63 characters each
    std::vector<AliasSt> st;
    std::vector<AliasTriangle> triangles;
    std::vector<AliasFrame> frames; // every frame has the same vertex count
};

// One frame's positions packed into bytes: position = byte x scale +
// translate, per axis. translate is the frame's lowest corner and scale
// spreads its extent over 0 ... 255, so no position is off by more than half
// a step (scale / 2) on any axis. A flat axis gets scale 0.
struct AliasPacked {
    Vec3f scale, translate;
    std::vector<std::array<std::uint8_t, 3>> bytes;
};
AliasPacked alias_pack(std::span<const Vec3f> positions);

// Smooth vertex normals of one frame: the area-weighted sum of the normals of
// the triangles around each vertex, normalised ((0, 0, 1) where that is
// zero).
std::vector<Vec3f> alias_normals(const AliasModel &model, const AliasFrame &frame);

// A strip or fan of the command list as corner numbers (a corner is one
// vertex with one texture coordinate).
struct AliasStrip {
    bool fan = false;
    std::vector<int> corners;
};

// Covers every triangle (three corners, in drawing order) exactly once with
// strips and fans, greedily: each starts at the uncovered triangle with the
// fewest uncovered neighbours, tries the strip and the fan of each of its
// three turns and keeps the longest. The triangles' winding is kept.
std::vector<AliasStrip> alias_build_strips(std::span<const std::array<int, 3>> triangles);

// The triangles a strip or fan draws, in the winding GL gives them.
void alias_strip_triangles(const AliasStrip &strip, std::vector<std::array<int, 3>> &out);

// False (with `error` saying why) for a model the module would refuse or
// could not hold: no frames, vertices, texture coordinates or triangles, too
// many vertices or skins, frames of different vertex counts, indices out of
// range, a triangle that uses one vertex twice, a skin taller than 480,
// names too long for their fields, non-finite positions, more than 2 MiB.
bool alias_write(const AliasModel &model, Bytes &out, std::string &error);

// The file as stored.
struct AliasFileVertex {
    float s = 0, t = 0;
    int index = 0;
};
struct AliasFileCommand {
    bool fan = false;
    std::vector<AliasFileVertex> vertices;
};
struct AliasFileFrame {
    float scale[3]{}, translate[3]{};
    std::string name;
    std::vector<std::array<std::uint8_t, 4>> vertices; // x, y, z, normal row
};
struct AliasFile {
    int version = 0;
    int skin_width = 0, skin_height = 0, frame_size = 0;
    int num_vertices = 0;
    std::vector<std::string> skins;
    std::vector<std::array<std::int16_t, 2>> st;
    std::vector<std::array<std::int16_t, 6>> triangles;
    std::vector<AliasFileFrame> frames;
    std::vector<AliasFileCommand> commands;
};

// Reads every block and reports every inconsistency: header limits, blocks
// outside the file or the end offset or overlapping one another, names
// without their NUL, indices out of range, normal rows past the table,
// non-finite floats, a command list that runs past its words or does not end
// with 0, and triangles the command list draws twice, never, or that are not
// in the triangle list. True when the module would load the file (its own
// header checks pass and every block lies inside the file).
bool alias_read(ByteView file, AliasFile &model, Report *rep);

// The `check` entry: alias_read, plus the skin sizes against the skins found
// in the game directory the file lies in.
void alias_check(std::string_view path, ByteView data, Report &rep);

} // namespace kit
