// Tree building: each region keeps the brushes that still matter in it and is
// split on the brush plane that cuts the fewest of them, balance breaking
// ties, until one brush (or none) decides the whole region.
#include "kit/kit_bsp.h"

#include <algorithm>
#include <cstdlib>

namespace kit {

namespace {

class Builder {
public:
    Builder(std::span<const Brush> brushes, Tree &tree) : brushes_(brushes), tree_(tree) {}

    int build(const Box &region, std::vector<int> list, int carver);

private:
    std::span<const Brush> brushes_;
    Tree &tree_;
    std::vector<double> mins_, maxs_, candidates_;

    int make_leaf(const Box &region, int brush, int carver)
    {
        TreeLeaf leaf;
        leaf.box = region;
        leaf.brush = brush;
        leaf.carver = carver;
        leaf.contents = brush >= 0 ? brushes_[brush].contents : CONTENTS_EMPTY;
        tree_.leaves.push_back(leaf);
        return tree_leaf_ref(static_cast<int>(tree_.leaves.size()) - 1);
    }

    bool choose(const Box &region, const std::vector<int> &list, int &axis, double &dist);
};

bool Builder::choose(const Box &region, const std::vector<int> &list, int &best_axis, double &best_dist)
{
    const long n = static_cast<long>(list.size());
    long best = -1;
    for (int a = 0; a < 3; a++) {
        const double lo = region.mins[a], hi = region.maxs[a];
        mins_.clear();
        maxs_.clear();
        candidates_.clear();
        for (int b : list) {
            double bmin = std::max(lo, brushes_[b].box.mins[a]), bmax = std::min(hi, brushes_[b].box.maxs[a]);
            mins_.push_back(bmin);
            maxs_.push_back(bmax);
            if (bmin > lo)
                candidates_.push_back(bmin);
            if (bmax < hi)
                candidates_.push_back(bmax);
        }
        std::sort(mins_.begin(), mins_.end());
        std::sort(maxs_.begin(), maxs_.end());
        std::sort(candidates_.begin(), candidates_.end());
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        for (double c : candidates_) {
            // Brushes reaching behind the plane, and those wholly behind it:
            // the rest reach in front, and those counted on both sides are cut.
            long back = std::lower_bound(mins_.begin(), mins_.end(), c) - mins_.begin();
            long wholly_back = std::upper_bound(maxs_.begin(), maxs_.end(), c) - maxs_.begin();
            long front = n - wholly_back;
            long cut = back + front - n;
            long score = cut * 8 + std::labs(front - back);
            if (best < 0 || score < best) {
                best = score;
                best_axis = a;
                best_dist = c;
            }
        }
    }
    return best >= 0;
}

int Builder::build(const Box &region, std::vector<int> list, int carver)
{
    // A brush that covers the whole region overrides every earlier one here;
    // the last carving brush that covers it is kept for the textures of the
    // walls it carved.
    int cover = -1;
    for (int b : list)
        if (box_covers(brushes_[b].box, region)) {
            cover = b;
            if (brushes_[b].contents == CONTENTS_EMPTY)
                carver = std::max(carver, b);
        }
    if (cover >= 0)
        list.erase(list.begin(), std::find(list.begin(), list.end(), cover));
    if (list.empty())
        return make_leaf(region, -1, carver);
    if (list.size() == 1 && list[0] == cover)
        return make_leaf(region, cover, carver);

    int axis = 0;
    double dist = 0;
    if (!choose(region, list, axis, dist))
        return make_leaf(region, cover, carver); // cannot happen: an uncovering brush has a plane inside

    std::vector<int> front, back;
    for (int b : list) {
        if (brushes_[b].box.maxs[axis] > dist)
            front.push_back(b);
        if (brushes_[b].box.mins[axis] < dist)
            back.push_back(b);
    }
    list.clear();
    list.shrink_to_fit();

    int index = static_cast<int>(tree_.nodes.size());
    tree_.nodes.push_back(TreeNode{axis, dist, {0, 0}, region});
    Box front_box = region, back_box = region;
    front_box.mins[axis] = dist;
    back_box.maxs[axis] = dist;
    int f = build(front_box, std::move(front), carver);
    int b = build(back_box, std::move(back), carver);
    tree_.nodes[index].children[0] = f;
    tree_.nodes[index].children[1] = b;
    return index;
}

bool segment_clear(const Tree &tree, int ref, const Vec3 &a, const Vec3 &b)
{
    while (ref >= 0) {
        const TreeNode &n = tree.nodes[ref];
        double da = a[n.axis] - n.dist, db = b[n.axis] - n.dist;
        if (da >= 0 && db >= 0) {
            ref = n.children[0];
        } else if (da < 0 && db < 0) {
            ref = n.children[1];
        } else {
            double t = da / (da - db);
            Vec3 mid;
            for (int i = 0; i < 3; i++)
                mid[i] = a[i] + (b[i] - a[i]) * t;
            mid[n.axis] = n.dist;
            int near = da >= 0 ? 0 : 1;
            return segment_clear(tree, n.children[near], a, mid) && segment_clear(tree, n.children[1 - near], mid, b);
        }
    }
    return !(tree.leaves[tree_ref_leaf(ref)].contents & CONTENTS_SOLID);
}

} // namespace

Tree tree_build(std::span<const Brush> brushes, const Box &region)
{
    Tree tree;
    tree.box = region;
    std::vector<int> list;
    for (int i = 0; i < static_cast<int>(brushes.size()); i++)
        if (box_overlaps(brushes[i].box, region))
            list.push_back(i);
    Builder builder(brushes, tree);
    tree.root = builder.build(region, std::move(list), -1);
    return tree;
}

int tree_point_leaf(const Tree &tree, const Vec3 &p)
{
    int ref = tree.root;
    while (ref >= 0) {
        const TreeNode &n = tree.nodes[ref];
        ref = n.children[p[n.axis] - n.dist > 0 ? 0 : 1];
    }
    return tree_ref_leaf(ref);
}

bool tree_segment_clear(const Tree &tree, const Vec3 &a, const Vec3 &b) { return segment_clear(tree, tree.root, a, b); }

} // namespace kit
