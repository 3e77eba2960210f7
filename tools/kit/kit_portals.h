// Portals: the rectangles where two leaves of a tree touch. Every node's
// plane, cut to the node's region, is filtered down both of its subtrees;
// each piece that ends in one leaf on each side is a portal. The faces, the
// outside fill and the visibility are all made from them.
#pragma once

#include "kit/kit_bsp.h"

#include <span>
#include <string>
#include <vector>

namespace kit {

// A rectangle on an axial plane, in the plane's two other axes taken in the
// order (axis + 1) % 3, (axis + 2) % 3.
struct Rect {
    double lo[2], hi[2];
};

constexpr int plane_u(int axis) { return (axis + 1) % 3; }
constexpr int plane_v(int axis) { return (axis + 2) % 3; }

struct Portal {
    int node; // the node whose plane holds it
    int axis;
    double dist;
    Rect rect;
    int leaf[2]; // the leaf in front (coordinates above dist) and behind
};

// The portals of a tree that have at least one non-solid leaf.
std::vector<Portal> portals_build(const Tree &tree);

// Floods the empty space reachable from the edge of the tree's region; when
// none of `inside` (entities and lights) lies in it, every reached leaf is
// filled as solid and marked `outside`. Otherwise the map leaks: nothing is
// changed, `leak` names the first point reached and the result is false.
bool portals_fill_outside(Tree &tree, std::span<const Portal> portals, std::span<const Vec3> inside, int &leak);

} // namespace kit
