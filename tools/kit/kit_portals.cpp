// Portal generation by filtering node polygons through the tree, and the
// flood of the space outside a sealed map with the way out of a leak.
#include "kit/kit_portals.h"

#include <deque>
#include <vector>

namespace kit {

namespace {

// Pieces smaller than this are rounding's, not openings.
constexpr double kMinPortalArea = 0.01;

// Calls `out(id, piece)` for every piece of `w` (on the plane of the node
// being filtered, whose side `in_front` the subtree lies on) that ends in
// one leaf of the subtree `ref`; id is the leaf, or with `cells` its cell
// (a detail subtree counts as one).
template <typename Out>
void filter(const Tree &tree, int ref, const Plane &base, bool in_front, Polygon w, bool cells, Out &out)
{
    while (ref >= 0) {
        const TreeNode &n = tree.nodes[ref];
        if (cells && n.cell >= 0) {
            out(n.cell, w);
            return;
        }
        switch (polygon_side(w, n.split)) {
        case PolygonSide::front: ref = n.children[0]; break;
        case PolygonSide::back: ref = n.children[1]; break;
        case PolygonSide::on: {
            // The piece lies along the region's boundary on this plane: the
            // region is on the side the base plane's subtree is.
            const bool same = vec_dot(n.split.normal, base.normal) > 0;
            ref = n.children[same == in_front ? 0 : 1];
            break;
        }
        case PolygonSide::cross: {
            Polygon front, back;
            polygon_split(w, n.split, front, back);
            if (polygon_area(front) >= kMinPortalArea)
                filter(tree, n.children[0], base, in_front, std::move(front), cells, out);
            if (polygon_area(back) < kMinPortalArea)
                return;
            w = std::move(back);
            ref = n.children[1];
            break;
        }
        }
    }
    const int leaf = tree_ref_leaf(ref);
    out(cells ? tree.leaves[leaf].cell : leaf, w);
}

template <typename Keep> std::vector<Portal> build(const Tree &tree, bool cells, const Keep &keep)
{
    std::vector<Portal> portals;
    for (int i = 0; i < static_cast<int>(tree.nodes.size()); i++) {
        const TreeNode &n = tree.nodes[i];
        if ((cells && n.cell >= 0) || polygon_area(n.polygon) < kMinPortalArea)
            continue;
        auto in_front = [&](int front_id, const Polygon &piece) {
            auto pair = [&](int back_id, const Polygon &p) {
                if (keep(front_id, back_id))
                    portals.push_back(Portal{i, n.split, p, {front_id, back_id}});
            };
            filter(tree, n.children[1], n.split, false, piece, cells, pair);
        };
        filter(tree, n.children[0], n.split, true, n.polygon, cells, in_front);
    }
    return portals;
}

bool touches_edge(const Box &b, const Box &edge)
{
    for (int i = 0; i < 3; i++)
        if (b.mins[i] <= edge.mins[i] + ON_EPSILON || b.maxs[i] >= edge.maxs[i] - ON_EPSILON)
            return true;
    return false;
}

// A point on the edge of the tree's region next to a cell that touches it.
Vec3 edge_point(const TreeCell &c, const Box &edge)
{
    Vec3 p = c.centre;
    for (int i = 0; i < 3; i++) {
        if (c.box.mins[i] <= edge.mins[i] + ON_EPSILON) {
            p[i] = edge.mins[i];
            return p;
        }
        if (c.box.maxs[i] >= edge.maxs[i] - ON_EPSILON) {
            p[i] = edge.maxs[i];
            return p;
        }
    }
    return p;
}

} // namespace

std::vector<Portal> portals_build(const Tree &tree)
{
    return build(tree, false, [&](int a, int b) {
        return !((tree.leaves[a].contents & CONTENTS_SOLID) && (tree.leaves[b].contents & CONTENTS_SOLID));
    });
}

std::vector<Portal> portals_build_cells(const Tree &tree)
{
    return build(tree, true, [&](int a, int b) { return tree.cells[a].open || tree.cells[b].open; });
}

bool portals_fill_outside(Tree &tree, std::span<const Portal> portals, std::span<const Vec3> inside, LeakPath &leak)
{
    const int cells = static_cast<int>(tree.cells.size());
    std::vector<std::vector<int>> links(cells);
    for (int i = 0; i < static_cast<int>(portals.size()); i++)
        for (int s = 0; s < 2; s++)
            links[portals[i].leaf[s]].push_back(i);

    // Breadth first, so that the way out of a leak passes as few portals as
    // there are.
    constexpr int kUnreached = -2, kSeed = -1;
    std::vector<int> parent(cells, kUnreached);
    std::deque<int> queue;
    for (int c = 0; c < cells; c++)
        if (tree.cells[c].open && touches_edge(tree.cells[c].box, tree.box)) {
            parent[c] = kSeed;
            queue.push_back(c);
        }
    while (!queue.empty()) {
        const int c = queue.front();
        queue.pop_front();
        for (int p : links[c]) {
            const int other = portals[p].leaf[0] == c ? portals[p].leaf[1] : portals[p].leaf[0];
            if (parent[other] == kUnreached && tree.cells[other].open) {
                parent[other] = p;
                queue.push_back(other);
            }
        }
    }
    for (int i = 0; i < static_cast<int>(inside.size()); i++) {
        int c = tree.leaves[tree_point_leaf(tree, inside[i])].cell;
        if (parent[c] == kUnreached)
            continue;
        leak = LeakPath{};
        leak.inside = i;
        leak.points.push_back(inside[i]);
        leak.cells.push_back(c);
        while (parent[c] != kSeed) {
            const Portal &p = portals[parent[c]];
            leak.portals.push_back(parent[c]);
            leak.points.push_back(polygon_centre(p.polygon));
            c = p.leaf[0] == c ? p.leaf[1] : p.leaf[0];
            leak.cells.push_back(c);
        }
        leak.points.push_back(edge_point(tree.cells[c], tree.box));
        return false;
    }
    for (int c = 0; c < cells; c++)
        if (parent[c] != kUnreached) {
            tree.cells[c].open = false;
            tree.cells[c].outside = true;
        }
    for (TreeLeaf &l : tree.leaves)
        if (tree.cells[l.cell].outside) {
            l.contents = CONTENTS_SOLID;
            l.outside = true;
            l.brush = -1;
        }
    return true;
}

} // namespace kit
