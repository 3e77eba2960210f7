// Tree building: each region is a convex solid of its own that keeps the
// brushes still mattering in it, and is split on the brush plane that cuts
// the fewest of them, balance breaking ties, until one brush (or none)
// decides the whole region. Axial planes are scored from the brushes'
// bounds, which is exact for them; other planes from the brushes' corners.
#include "kit/kit_bsp.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kit {

namespace {

struct RegionFace {
    Plane plane; // facing out of the region
    Polygon polygon;
};
using Region = std::vector<RegionFace>;

Region box_region(const Box &box)
{
    std::vector<Plane> planes;
    for (int s = 0; s < BOX_SIDES; s++)
        planes.push_back(box_side_plane(box, s));
    std::vector<Polygon> polygons;
    std::string problem;
    brush_solid(planes, polygons, problem);
    Region r;
    for (int s = 0; s < BOX_SIDES; s++)
        r.push_back(RegionFace{planes[s], std::move(polygons[s])});
    return r;
}

std::vector<Vec3> region_corners(const Region &r)
{
    std::vector<Vec3> out;
    for (const RegionFace &f : r)
        out.insert(out.end(), f.polygon.begin(), f.polygon.end());
    return out;
}

// Cuts a region by a plane that crosses it; `cap` is the plane inside the
// region, clockwise seen from the plane's front.
void region_split(const Region &r, const Plane &p, Region &front, Region &back, Polygon &cap)
{
    // The cap starts as a polygon on p and loses whatever lies outside a face. Faces point
    // outward, so the inside is the front of the flipped plane.
    cap = polygon_for_plane(p);
    for (const RegionFace &f : r)
        if (!cap.empty())
            cap = polygon_front(cap, plane_flipped(f.plane));
    for (const RegionFace &f : r) {
        Polygon fw, bw;
        polygon_split(f.polygon, p, fw, bw);
        if (!fw.empty())
            front.push_back(RegionFace{f.plane, std::move(fw)});
        if (!bw.empty())
            back.push_back(RegionFace{f.plane, std::move(bw)});
    }
    if (cap.size() >= 3) {
        // Both halves need the cut as a face to stay closed. Outward from the front half is
        // against p, hence the flipped plane and the reversed polygon; the back half takes both as
        // they are.
        front.push_back(RegionFace{plane_flipped(p), polygon_reversed(cap)});
        back.push_back(RegionFace{p, cap});
    }
}

bool boxes_overlap(const Box &a, const Box &b)
{
    for (int i = 0; i < 3; i++)
        if (a.maxs[i] <= b.mins[i] + ON_EPSILON || b.maxs[i] <= a.mins[i] + ON_EPSILON)
            return false;
    return true;
}

// Said of the region, not the brush: inside means that the brush covers the whole region.
enum class Overlap { outside, inside, crossing };

class Builder {
public:
    Builder(std::span<const Brush> brushes, Tree &tree, PlaneSet &planes)
        : brushes_(brushes), tree_(tree), planes_(planes)
    {
    }

    int build(Region region, std::vector<int> list, std::vector<int> detail, int carver, int cell);

private:
    std::span<const Brush> brushes_;
    Tree &tree_;
    PlaneSet &planes_;
    std::vector<double> mins_, maxs_, candidates_;

    Overlap classify(const Brush &b, const std::vector<Vec3> &corners, const Box &bounds) const;
    bool choose(const std::vector<Vec3> &corners, const Box &bounds, const std::vector<int> &list, int &plane);
    void split_list(const std::vector<int> &list, const Plane &p, std::vector<int> &front, std::vector<int> &back) const;

    int make_leaf(const std::vector<Vec3> &corners, int brush, int carver, int cell)
    {
        TreeLeaf leaf;
        leaf.box = polygon_bounds(corners);
        leaf.centre = polygon_centre(corners);
        leaf.brush = brush;
        leaf.carver = carver;
        leaf.cell = cell;
        leaf.contents = brush >= 0 ? brushes_[brush].contents : CONTENTS_EMPTY;
        tree_.leaves.push_back(leaf);
        return tree_leaf_ref(static_cast<int>(tree_.leaves.size()) - 1);
    }
};

Overlap Builder::classify(const Brush &b, const std::vector<Vec3> &corners, const Box &bounds) const
{
    if (!boxes_overlap(b.bounds, bounds))
        return Overlap::outside;
    bool inside = true;
    for (const BrushSide &side : b.sides) {
        const Plane &p = planes_[side.plane];
        double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
        for (const Vec3 &v : corners) {
            const double d = plane_distance(p, v);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        // Sides face out of the brush, so a side with all of the region's corners in front of it
        // or on it parts the two. A corner in front of a side rules out cover but not overlap, so
        // crossing is what is left when neither is proved.
        if (lo > -ON_EPSILON)
            return Overlap::outside;
        if (hi > ON_EPSILON)
            inside = false;
    }
    return inside ? Overlap::inside : Overlap::crossing;
}

// A plane costs 8 for each brush it cuts plus the difference between the counts in front and
// behind, and the lowest cost wins. Equal scores keep the first one found, so axial planes go
// before sloped ones. False means that no brush plane crosses the region.
bool Builder::choose(const std::vector<Vec3> &corners, const Box &region, const std::vector<int> &list,
                     int &best_plane)
{
    const long n = static_cast<long>(list.size());
    long best = -1;
    for (int a = 0; a < 3; a++) {
        const double lo = region.mins[a], hi = region.maxs[a];
        mins_.clear();
        maxs_.clear();
        candidates_.clear();
        for (int b : list) {
            const Brush &brush = brushes_[b];
            mins_.push_back(std::max(lo, brush.bounds.mins[a]));
            maxs_.push_back(std::min(hi, brush.bounds.maxs[a]));
            for (const BrushSide &side : brush.sides) {
                const Plane &p = planes_[side.plane];
                if (plane_axis(p) != a)
                    continue;
                // A side facing down the axis stores the negated coordinate: the -x side at x = 32
                // has dist -32 and gives 32 here.
                const double at = p.normal[a] > 0 ? p.dist : -p.dist;
                // A plane on the region's own boundary would leave one half without volume, and
                // the split would make no progress.
                if (at > lo + ON_EPSILON && at < hi - ON_EPSILON)
                    candidates_.push_back(at);
            }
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
            // For spans 0 to 64, 32 to 96 and 64 to 128 with c = 64, two reach behind and one is
            // wholly behind. So front is 3 - 1 = 2, cut is 2 + 2 - 3 = 1 and the score is 8.
            long cut = back + front - n;
            long score = cut * 8 + std::labs(front - back);
            if (best < 0 || score < best) {
                best = score;
                Plane p;
                p.normal[a] = 1;
                p.dist = c;
                best_plane = planes_.add(p) & ~1;
            }
        }
    }
    // Sloped planes: those that cross the region, scored by corners.
    std::vector<int> sloped;
    for (int b : list)
        for (const BrushSide &side : brushes_[b].sides) {
            const Plane &p = planes_[side.plane];
            if (plane_axis(p) >= 0)
                continue;
            double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
            for (const Vec3 &v : corners) {
                const double d = plane_distance(p, v);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            if (lo < -ON_EPSILON && hi > ON_EPSILON)
                sloped.push_back(side.plane & ~1);
        }
    std::sort(sloped.begin(), sloped.end());
    sloped.erase(std::unique(sloped.begin(), sloped.end()), sloped.end());
    for (int index : sloped) {
        const Plane &p = planes_[index];
        long front = 0, back = 0, cut = 0;
        // Whole brushes are measured, with their parts outside the region, so a cut that falls
        // outside it counts too.
        for (int b : list) {
            double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
            for (const Vec3 &v : brushes_[b].corners) {
                const double d = plane_distance(p, v);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            const bool f = hi > ON_EPSILON, k = lo < -ON_EPSILON;
            front += f;
            back += k;
            cut += f && k;
        }
        long score = cut * 8 + std::labs(front - back);
        if (best < 0 || score < best) {
            best = score;
            best_plane = index;
        }
    }
    return best >= 0;
}

// A brush reaching both sides goes into both lists; one that ends on the plane goes to its own
// side alone: from 0 to 64, cut at 64, hi is 0 and it goes only to the back. The order is kept,
// which build relies on.
void Builder::split_list(const std::vector<int> &list, const Plane &p, std::vector<int> &front,
                         std::vector<int> &back) const
{
    const int axis = plane_axis(p);
    for (int b : list) {
        const Brush &brush = brushes_[b];
        double lo, hi;
        if (axis >= 0) {
            // This is the distance only for a plane facing up the axis, the way choose sets up its
            // axial planes.
            lo = brush.bounds.mins[axis] - p.dist;
            hi = brush.bounds.maxs[axis] - p.dist;
        } else {
            lo = std::numeric_limits<double>::max();
            hi = std::numeric_limits<double>::lowest();
            for (const Vec3 &v : brush.corners) {
                const double d = plane_distance(p, v);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        }
        if (hi > ON_EPSILON)
            front.push_back(b);
        if (lo < -ON_EPSILON)
            back.push_back(b);
    }
}

// Lists hold brush indices in ascending order, and a later brush overrides an earlier one. The
// first pass splits by structural brushes with `cell` at -1, and each region they finish becomes a
// cell. The second pass splits an open cell by its detail brushes with `cell` set. Returns a node
// index or a leaf reference.
int Builder::build(Region region, std::vector<int> list, std::vector<int> detail, int carver, int cell)
{
    const std::vector<Vec3> corners = region_corners(region);
    const Box bounds = polygon_bounds(corners);

    // A brush that covers the whole region overrides every earlier one here;
    // the last carving brush that covers it is kept for the textures of the
    // walls it carved.
    int cover = -1;
    std::size_t kept = 0;
    for (int b : list) {
        const Overlap o = classify(brushes_[b], corners, bounds);
        if (o == Overlap::outside)
            continue;
        if (o == Overlap::inside) {
            // A splitter never becomes the cover, so a region inside a door gets its contents from
            // the other brushes.
            if (brushes_[b].splitter)
                continue; // done splitting here
            cover = b;
            // The maximum keeps a later carver found higher up in the tree when this list holds a
            // lower index.
            if (brushes_[b].contents == CONTENTS_EMPTY)
                carver = std::max(carver, b);
        }
        list[kept++] = b;
    }
    list.resize(kept);
    // With 2, 5, 9 in the list and 5 covering, 2 goes and 5 stays first. The brushes after the
    // cover all cross the region, so splitting goes on while there are any.
    if (cover >= 0)
        list.erase(list.begin(), std::find(list.begin(), list.end(), cover));
    kept = 0;
    for (int b : detail)
        if (classify(brushes_[b], corners, bounds) != Overlap::outside)
            detail[kept++] = b;
    detail.resize(kept);

    if (list.empty() || (list.size() == 1 && list[0] == cover)) {
        if (cell >= 0)
            return make_leaf(corners, cover, carver, cell);
        // The structural brushes are done with this region: it is a cell,
        // which the detail brushes split further where it is open.
        TreeCell c;
        c.open = cover < 0 || !(brushes_[cover].contents & CONTENTS_SOLID);
        c.box = bounds;
        c.centre = polygon_centre(corners);
        const int id = static_cast<int>(tree_.cells.size());
        tree_.cells.push_back(c);
        // Detail brushes in a solid cell are dropped here, whatever their place in the brush
        // order.
        if (!c.open || detail.empty())
            return make_leaf(corners, cover, carver, id);
        tree_.has_detail = true;
        if (cover >= 0)
            detail.push_back(cover);
        // The cover competes again by its index: cover 4 with detail 2 and 7 gives 2, 4, 7, so 4
        // overrides 2 and 7 overrides 4. Unsorted, the cover would stand last and override all the
        // detail.
        std::sort(detail.begin(), detail.end());
        return build(std::move(region), std::move(detail), {}, carver, id);
    }

    int plane = 0;
    if (!choose(corners, bounds, list, plane))
        return make_leaf(corners, cover, carver, cell); // cannot happen: a crossing brush has a crossing side
    const Plane split = planes_[plane];

    std::vector<int> front, back, detail_front, detail_back;
    split_list(list, split, front, back);
    split_list(detail, split, detail_front, detail_back);
    list = {};
    detail = {};

    Region front_region, back_region;
    Polygon cap;
    region_split(region, split, front_region, back_region, cap);
    region = {};

    // The node goes in before its children and gets their references by index afterwards: the
    // recursion appends to tree_.nodes, which may move the elements, so a reference held across it
    // could dangle.
    const int index = static_cast<int>(tree_.nodes.size());
    tree_.nodes.push_back(TreeNode{plane, split, {0, 0}, bounds, std::move(cap), cell});
    const int f = build(std::move(front_region), std::move(front), std::move(detail_front), carver, cell);
    const int b = build(std::move(back_region), std::move(back), std::move(detail_back), carver, cell);
    tree_.nodes[index].children[0] = f;
    tree_.nodes[index].children[1] = b;
    return index;
}

// Walks the segment through the tree; `open` says whether a leaf lets it pass.
template <typename Open> bool segment_walk(const Tree &tree, int ref, const Vec3 &a, const Vec3 &b, const Open &open)
{
    // The loop descends while both ends lie on one side and recurses only where the segment
    // crosses a split. An end on the plane counts as in front.
    while (ref >= 0) {
        const TreeNode &n = tree.nodes[ref];
        const double da = plane_distance(n.split, a), db = plane_distance(n.split, b);
        if (da >= 0 && db >= 0) {
            ref = n.children[0];
        } else if (da < 0 && db < 0) {
            ref = n.children[1];
        } else {
            // One distance is negative and the other is not, so the divisor cannot be 0. With da =
            // 16 and db = -48, t is 0.25.
            const double t = da / (da - db);
            Vec3 mid = a + (b - a) * t;
            const int axis = plane_axis(n.split);
            // Rounding could leave mid slightly off an axial plane, so its coordinate on that axis
            // is set from the plane itself.
            if (axis >= 0)
                mid[axis] = n.split.normal[axis] > 0 ? n.split.dist : -n.split.dist;
            const int near = da >= 0 ? 0 : 1;
            return segment_walk(tree, n.children[near], a, mid, open) &&
                   segment_walk(tree, n.children[1 - near], mid, b, open);
        }
    }
    return open(tree.leaves[tree_ref_leaf(ref)]);
}

} // namespace

// Indices are gathered in ascending order, as build needs, and `planes` may grow by the splits
// chosen. The two -1 arguments say that there is no carver and no cell yet.
Tree tree_build(std::span<const Brush> brushes, const Box &region, PlaneSet &planes)
{
    Tree tree;
    tree.box = region;
    std::vector<int> structural, detail;
    for (int i = 0; i < static_cast<int>(brushes.size()); i++)
        if (box_overlaps(brushes[i].bounds, region))
            (brushes[i].detail ? detail : structural).push_back(i);
    Builder builder(brushes, tree, planes);
    tree.root = builder.build(box_region(region), std::move(structural), std::move(detail), -1, -1);
    return tree;
}

// A point exactly on a split goes to the back child. If the root is itself a leaf reference, the
// loop does not run.
int tree_point_leaf(const Tree &tree, const Vec3 &p)
{
    int ref = tree.root;
    while (ref >= 0) {
        const TreeNode &n = tree.nodes[ref];
        ref = n.children[plane_distance(n.split, p) > 0 ? 0 : 1];
    }
    return tree_ref_leaf(ref);
}

bool tree_segment_clear(const Tree &tree, const Vec3 &a, const Vec3 &b)
{
    return segment_walk(tree, tree.root, a, b, [](const TreeLeaf &l) { return !(l.contents & CONTENTS_SOLID); });
}

// This asks the cell instead of the leaf. A cell's `open` is settled before detail brushes split
// it, so solid detail does not block the segment here, while it does in tree_segment_clear.
bool tree_segment_open(const Tree &tree, const Vec3 &a, const Vec3 &b)
{
    return segment_walk(tree, tree.root, a, b, [&](const TreeLeaf &l) { return tree.cells[l.cell].open; });
}

} // namespace kit
