// The space-partitioning tree of a set of box brushes. Space is split by the
// brushes' own axial planes until every region lies wholly inside or outside
// each brush; a region's contents are those of the last brush (in source
// order) that covers it, so a later brush overrides an earlier one: an
// `empty` brush carves rooms out of a solid block, a water brush fills a
// pool carved out of it.
#pragma once

#include "kit/kit_brush.h"

#include <span>
#include <vector>

namespace kit {

// Child references: >= 0 a node, < 0 the leaf -1 - ref.
constexpr int tree_leaf_ref(int leaf) { return -1 - leaf; }
constexpr int tree_ref_leaf(int ref) { return -1 - ref; }

struct TreeNode {
    int axis = 0;
    double dist = 0;
    int children[2] = {0, 0}; // front (coordinate above dist), back
    Box box;                  // the node's region
};

struct TreeLeaf {
    int contents = CONTENTS_EMPTY;
    int brush = -1;       // the brush that decides the contents, -1 for none
    int carver = -1;      // the last `empty` brush covering the leaf, -1 for none
    bool outside = false; // empty space outside the sealed map, filled as solid
    Box box;
};

struct Tree {
    std::vector<TreeNode> nodes;
    std::vector<TreeLeaf> leaves;
    int root = 0; // a child reference
    Box box;      // the region of the root
};

// Builds the tree of `brushes` inside `region`, which must hold them all.
Tree tree_build(std::span<const Brush> brushes, const Box &region);

// The leaf holding a point; a point on a plane lies behind it.
int tree_point_leaf(const Tree &tree, const Vec3 &p);

// True when the segment from a to b passes through no solid leaf.
bool tree_segment_clear(const Tree &tree, const Vec3 &a, const Vec3 &b);

} // namespace kit
