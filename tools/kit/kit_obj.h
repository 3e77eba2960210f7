// Wavefront OBJ meshes, the part of the format a keyframe model is made
// from: positions (v x y z), texture coordinates (vt u v) and polygon faces
// (f) whose corners name a position and a texture coordinate (v/vt or
// v/vt/vn; indices from 1, or negative to count back from the last one
// read). A face of more than three corners becomes a fan around its first.
// Normals (vn) are read over, since a model's normals come from its shape,
// and so are object, group, smoothing-group and material statements.
#pragma once

#include "kit/kit_alias.h"

#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct ObjMesh {
    std::vector<Vec3f> positions;
    std::vector<AliasSt> st;              // t runs down: t = 1 - v
    std::vector<AliasTriangle> triangles; // counter-clockwise, as OBJ faces are
};

// Limits on what one file may hold, far above any keyframe model; a file past
// them is refused rather than read into memory without end.
inline constexpr std::size_t OBJ_MAX_ELEMENTS = 1 << 20;

// False with `error` set ("line N: ...") for a statement that is not
// understood, a number that does not parse or is not finite, a face of fewer
// than three corners, a corner without a texture coordinate, an index of 0
// or outside the positions or texture coordinates of the file, a triangle
// that uses one position twice, or a file with no faces.
bool obj_parse(std::string_view text, ObjMesh &mesh, std::string &error);

} // namespace kit
