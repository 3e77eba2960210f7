// The faces of a tree. A face is made wherever a portal separates a leaf one
// can stand in from something drawn: a solid leaf, or a liquid or window
// leaf seen from outside it. Liquids are also drawn from inside, when they
// meet open air. Faces into solid or between two solids are never made, so
// no hidden face reaches the file. A solid face takes its texture from the
// brush that makes the solid when that brush has a side on the portal's
// plane, otherwise from the `empty` brush that carved the space it faces,
// otherwise from the side of its own brush that faces the same way most
// nearly; a liquid or window face from its own brush.
#pragma once

#include "kit/kit_portals.h"

#include <span>
#include <vector>

namespace kit {

struct FacePiece {
    int node;        // the tree node whose plane holds it
    int plane;       // into the PlaneSet: the face's plane, facing the way the face looks
    Polygon polygon; // clockwise seen from the front
    int mapping;     // SideTexture index
    int leaf;        // the leaf it faces into, from which it can be seen
};

std::vector<FacePiece> faces_build(const Tree &tree, std::span<const Portal> portals, std::span<const Brush> brushes,
                                   PlaneSet &planes);

// Joins pieces of one node, plane, mapping and leaf that share an edge and
// make a convex polygon together, so that a wall cut up by the tree becomes
// one face again where it can.
void faces_merge(std::vector<FacePiece> &faces, const PlaneSet &planes);

// Cuts lit faces along texture-space lines every `texels` texels (a
// multiple of 16), so that no lightmap grows past texels / 16 + 1 samples a
// side.
void faces_subdivide(std::vector<FacePiece> &faces, std::span<const SideTexture> mappings, const PlaneSet &planes,
                     int texels);

// Cuts faces with more corners than `max_edges` into pieces that have no
// more.
void faces_limit_edges(std::vector<FacePiece> &faces, int max_edges);

} // namespace kit
