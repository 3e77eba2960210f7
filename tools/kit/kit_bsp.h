// The space-partitioning tree of a set of convex brushes. Space is split by
// the brushes' own planes until every region lies wholly inside or outside
// each brush; a region's contents are those of the last brush (in source
// order) that covers it, so a later brush overrides an earlier one: an
// `empty` brush carves rooms out of a solid block, a water brush fills a
// pool carved out of it.
//
// The structural brushes are split on first. Each region they leave is a
// cell, the unit of visibility and of the outside fill; detail brushes then
// split the open cells further, and change only the space the structural
// brushes leave open, so that crates and trim add leaves and faces but no
// clusters.
#pragma once

#include "kit/kit_brush.h"

#include <span>
#include <vector>

namespace kit {

// Child references: >= 0 a node, < 0 the leaf -1 - ref.
constexpr int tree_leaf_ref(int leaf) { return -1 - leaf; }
constexpr int tree_ref_leaf(int ref) { return -1 - ref; }

struct TreeNode {
    int plane = 0;            // into the compile's PlaneSet, an even index
    Plane split;              // that plane: children[0] lies in front of it
    int children[2] = {0, 0}; // front, back
    Box box;                  // bounds of the node's region
    Polygon polygon;          // the plane inside the region, clockwise seen from the front
    int cell = -1;            // -1 for a node of the structural tree, else the cell it splits
};

struct TreeLeaf {
    int contents = CONTENTS_EMPTY;
    int brush = -1;       // the brush that decides the contents, -1 for none
    int carver = -1;      // the last `empty` brush covering the leaf, -1 for none
    bool outside = false; // empty space outside the sealed map, filled as solid
    Box box;              // bounds of the leaf's region
    Vec3 centre{};        // a point inside it: the mean of its corners
    int cell = 0;
};

// A region the structural brushes leave: a leaf of the structural tree.
struct TreeCell {
    bool open = false; // not solid by the structural brushes
    bool outside = false;
    Box box;
    Vec3 centre{};
};

struct Tree {
    std::vector<TreeNode> nodes;
    std::vector<TreeLeaf> leaves;
    std::vector<TreeCell> cells;
    int root = 0; // a child reference
    Box box;      // the region of the root
    bool has_detail = false; // some cell is split by detail brushes
};

// Builds the tree of `brushes` inside `region`, which must hold them all.
// Split planes are added to `planes`.
Tree tree_build(std::span<const Brush> brushes, const Box &region, PlaneSet &planes);

// The leaf holding a point; a point on a plane lies behind it.
int tree_point_leaf(const Tree &tree, const Vec3 &p);

// True when the segment from a to b passes through no solid leaf.
bool tree_segment_clear(const Tree &tree, const Vec3 &a, const Vec3 &b);

// True when the segment passes through no cell the structural brushes fill.
bool tree_segment_open(const Tree &tree, const Vec3 &a, const Vec3 &b);

} // namespace kit
