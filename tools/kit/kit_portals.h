// Portals: the convex polygons where two leaves of a tree touch. Every
// node's plane, cut to the node's region, is filtered down both of its
// subtrees; each piece that ends in one leaf on each side is a portal. The
// faces and the areas' links are made from the portals between leaves;
// visibility and the outside fill from the portals between cells, which
// pass through detail brushes as if they were not there.
#pragma once

#include "kit/kit_bsp.h"

#include <span>
#include <string>
#include <vector>

namespace kit {

struct Portal {
    int node;        // the node whose plane holds it
    Plane plane;     // that plane: leaf[0] lies in front of it
    Polygon polygon; // clockwise seen from the front
    int leaf[2];     // the leaf (or cell) in front and behind
};

// The portals between leaves of a tree that have at least one non-solid leaf.
std::vector<Portal> portals_build(const Tree &tree);

// The portals between cells of a tree that have at least one open cell;
// leaf[] are cell numbers.
std::vector<Portal> portals_build_cells(const Tree &tree);

// The way from the first point of `inside` that the space outside the map
// reaches, out to the edge of the tree's region: the point itself, the
// middle of every portal it passes, and a point on the edge.
struct LeakPath {
    int inside = -1; // index into the points given
    std::vector<Vec3> points;
    std::vector<int> portals; // the cell portals passed, from the point outward
    std::vector<int> cells;   // the cells passed through, one more than the portals
};

// Floods the open cells reachable from the edge of the tree's region; when
// none of `inside` (entities and lights) lies in them, every leaf of every
// reached cell is filled as solid and marked `outside`. Otherwise the map
// leaks: nothing is changed, `leak` gets the way out from the first point
// reached and the result is false.
bool portals_fill_outside(Tree &tree, std::span<const Portal> cell_portals, std::span<const Vec3> inside,
                          LeakPath &leak);

} // namespace kit
