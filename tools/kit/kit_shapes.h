// Procedural keyframe meshes for test and demo models. Each is built once per
// frame from the frame's place in its animation (the topology is the same in
// every frame, only positions move). Sizes are in world units; every shape
// stands on the origin with z up and faces +x (the tool is held there).
//
//   box       a box of size x, y, z centred over the origin, spinning one
//             turn about z over its frames and bobbing; its skin is a grid of
//             3 x 2 cells, one face each (+x, -x, +y on the top row, -y, +z,
//             -z below)
//   pillar    a capsule: a cylinder of `radius` with rounded ends, `height`
//             tall overall, `sides` around, `rings` rings in each rounded
//             end; over its frames it swells and twists and back. The skin
//             wraps once around it, the top pole at the top edge
//   creature  a four-legged beast `size` long: an egg-shaped body, a head and
//             four legs in a walk cycle over its frames
//   tool      a hand-held tool `size` long, held at the origin and pointing
//             along +x: a body, a barrel with a muzzle ring, a grip raked
//             backward below and a power cell on top; over its frames it
//             sways and the cell pulses. Its skin has four regions, painted
//             by the `tool` pattern: the body's 3 x 2 cells in the top left
//             three quarters, the barrel top right, the grip's cells bottom
//             left, the cell bottom right
#pragma once

#include "kit/kit_alias.h"

#include <span>
#include <string>
#include <string_view>

namespace kit {

struct ShapeSpec {
    std::string kind;
    int frames = 1;
    float size[3] = {32, 32, 32}; // box: extents; creature: size[0] is its length
    float radius = 12;            // pillar
    float height = 64;            // pillar
    int sides = 12;               // pillar
    int rings = 3;                // pillar
};

std::span<const std::string_view> shape_kinds();

// Fills the model's texture coordinates, triangles and frames (not its skins
// or skin size). False with `error` set for an unknown kind or parameters
// out of range (frames 1 ... 256; sizes above 0 and at most 4096; a pillar
// needs 3 ... 64 sides, 1 ... 16 rings and a height of at least twice its
// radius).
bool shape_build(const ShapeSpec &shape, AliasModel &model, std::string &error);

} // namespace kit
