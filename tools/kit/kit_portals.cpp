// Portal generation by filtering node rectangles through the tree, and the
// flood of the space outside a sealed map.
#include "kit/kit_portals.h"

#include <vector>

namespace kit {

namespace {

// Calls `out(leaf, piece)` for every piece of `r` (on the plane axis = dist)
// that ends in one leaf of the subtree `ref`.
template <typename Out> void filter(const Tree &tree, int ref, int axis, double dist, Rect r, Out &out)
{
    while (ref >= 0) {
        const TreeNode &n = tree.nodes[ref];
        if (n.axis == axis) {
            ref = n.children[dist > n.dist ? 0 : 1];
            continue;
        }
        int k = n.axis == plane_u(axis) ? 0 : 1;
        if (r.hi[k] <= n.dist) {
            ref = n.children[1];
        } else if (r.lo[k] >= n.dist) {
            ref = n.children[0];
        } else {
            Rect front = r, back = r;
            front.lo[k] = n.dist;
            back.hi[k] = n.dist;
            filter(tree, n.children[0], axis, dist, front, out);
            r = back;
            ref = n.children[1];
        }
    }
    out(tree_ref_leaf(ref), r);
}

} // namespace

std::vector<Portal> portals_build(const Tree &tree)
{
    std::vector<Portal> portals;
    for (int i = 0; i < static_cast<int>(tree.nodes.size()); i++) {
        const TreeNode &n = tree.nodes[i];
        const int u = plane_u(n.axis), v = plane_v(n.axis);
        Rect r{{n.box.mins[u], n.box.mins[v]}, {n.box.maxs[u], n.box.maxs[v]}};
        auto in_back = [&](int front_leaf, const Rect &piece) {
            auto pair = [&](int back_leaf, const Rect &p) {
                if ((tree.leaves[front_leaf].contents & CONTENTS_SOLID) &&
                    (tree.leaves[back_leaf].contents & CONTENTS_SOLID))
                    return;
                portals.push_back(Portal{i, n.axis, n.dist, p, {front_leaf, back_leaf}});
            };
            filter(tree, n.children[1], n.axis, n.dist, piece, pair);
        };
        filter(tree, n.children[0], n.axis, n.dist, r, in_back);
    }
    return portals;
}

bool portals_fill_outside(Tree &tree, std::span<const Portal> portals, std::span<const Vec3> inside, int &leak)
{
    const int leaves = static_cast<int>(tree.leaves.size());
    std::vector<std::vector<int>> links(leaves);
    for (int i = 0; i < static_cast<int>(portals.size()); i++)
        for (int s = 0; s < 2; s++)
            links[portals[i].leaf[s]].push_back(i);

    auto open = [&](int leaf) { return !(tree.leaves[leaf].contents & CONTENTS_SOLID); };
    std::vector<char> reached(leaves, 0);
    std::vector<int> stack;
    for (int l = 0; l < leaves; l++) {
        const Box &b = tree.leaves[l].box;
        bool edge = false;
        for (int i = 0; i < 3; i++)
            edge = edge || b.mins[i] <= tree.box.mins[i] || b.maxs[i] >= tree.box.maxs[i];
        if (edge && open(l)) {
            reached[l] = 1;
            stack.push_back(l);
        }
    }
    while (!stack.empty()) {
        int l = stack.back();
        stack.pop_back();
        for (int p : links[l]) {
            int other = portals[p].leaf[0] == l ? portals[p].leaf[1] : portals[p].leaf[0];
            if (!reached[other] && open(other)) {
                reached[other] = 1;
                stack.push_back(other);
            }
        }
    }
    for (int i = 0; i < static_cast<int>(inside.size()); i++)
        if (reached[tree_point_leaf(tree, inside[i])]) {
            leak = i;
            return false;
        }
    for (int l = 0; l < leaves; l++)
        if (reached[l]) {
            tree.leaves[l].contents = CONTENTS_SOLID;
            tree.leaves[l].outside = true;
            tree.leaves[l].brush = -1;
        }
    return true;
}

} // namespace kit
