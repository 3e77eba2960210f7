// Faces from portals, merging, lightmap subdivision and the cutting of faces
// with too many corners.
#include "kit/kit_bsp_faces.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kit {

namespace {

// Corners closer than this are one corner when faces are joined.
constexpr double kSamePoint = 1e-3;
// Corners whose edges turn by less than this (as a sine) lie on a line.
constexpr double kStraight = 1e-6;

// The side of a brush that faces along `normal` most nearly.
int nearest_side(const Brush &b, const PlaneSet &planes, const Vec3 &normal)
{
    // The start value of -2 lies below the dot product of two unit normals, so the first side is
    // taken whatever its direction, and best stays at -1 only for a brush without sides. The
    // strict comparison below keeps the earlier of two equally near sides.
    int best = -1;
    double best_dot = -2;
    for (const BrushSide &side : b.sides) {
        const double d = vec_dot(planes[side.plane].normal, normal);
        if (d > best_dot) {
            best_dot = d;
            best = side.mapping;
        }
    }
    return best;
}

// Matches by plane index, not by geometry, so the facing counts: plane and plane ^ 1 are the same
// plane seen from its two sides and do not match each other here.
int side_on_plane(const Brush &b, int plane)
{
    for (const BrushSide &side : b.sides)
        if (side.plane == plane)
            return side.mapping;
    return -1;
}

// The mapping of a face on `plane` (facing the way the face looks), from the
// drawn leaf `m` toward the leaf `v` it is seen from.
int face_mapping(const Tree &tree, std::span<const Brush> brushes, const PlaneSet &planes, int m, int v, int plane)
{
    const int mb = tree.leaves[m].brush, carver = tree.leaves[v].carver;
    const Vec3 &normal = planes[plane].normal;
    if (!(tree.leaves[m].contents & CONTENTS_SOLID))
        return mb >= 0 ? nearest_side(brushes[mb], planes, normal) : -1;
    if (mb >= 0)
        if (int mapping = side_on_plane(brushes[mb], plane); mapping >= 0)
            return mapping;
    // The carving brush encloses the space the face looks into, so its own side looks the opposite
    // way. A face on plane 6 is therefore sought as side plane 7 of the carver.
    if (carver >= 0)
        if (int mapping = side_on_plane(brushes[carver], plane ^ 1); mapping >= 0)
            return mapping;
    return mb >= 0 ? nearest_side(brushes[mb], planes, normal) : -1;
}

// The sort and the grouping in faces_merge must use the same key, or equal pieces would not end up
// next to each other. The leaf is part of it because a joined piece still holds a single leaf
// index.
auto group_key(const FacePiece &f) { return std::make_tuple(f.node, f.plane, f.mapping, f.leaf); }

// Compares each axis on its own, so the tolerance is a small cube around the point and not a
// sphere.
bool same_point(const Vec3 &a, const Vec3 &b)
{
    return std::fabs(a[0] - b[0]) < kSamePoint && std::fabs(a[1] - b[1]) < kSamePoint &&
           std::fabs(a[2] - b[2]) < kSamePoint;
}

// Drops corners that lie on the line through their neighbours.
void drop_straight(Polygon &w, const Vec3 &normal)
{
    // After an erase the index stays put, because the next corner has moved into its place and has
    // a new neighbour behind it. The size test keeps at least three corners.
    for (std::size_t i = 0; w.size() > 3 && i < w.size();) {
        const Vec3 &prev = w[(i + w.size() - 1) % w.size()], &next = w[(i + 1) % w.size()];
        const Vec3 a = w[i] - prev, b = next - w[i];
        const double la = vec_length(a), lb = vec_length(b);
        // The cross product along the normal is la * lb times the sine of the turn, so scaling the
        // limit by both lengths tests the sine without a division. Corners that nearly coincide
        // with a neighbour go first, since their direction means little.
        if (la < kSamePoint || lb < kSamePoint || std::fabs(vec_dot(vec_cross(a, b), normal)) < kStraight * la * lb) {
            w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        i++;
    }
}

// With the normal (0, 0, 1) the corners (0,0), (0,1), (1,1) give edges (0,1) and (1,0), whose
// cross product is -1 along the normal. A proper clockwise corner is thus negative, and a positive
// value beyond the tolerance means a dent. Straight corners pass.
bool convex(const Polygon &w, const Vec3 &normal)
{
    // Clockwise seen from the front: every corner turns the same way.
    for (std::size_t i = 0; i < w.size(); i++) {
        const Vec3 &prev = w[(i + w.size() - 1) % w.size()], &next = w[(i + 1) % w.size()];
        const Vec3 a = w[i] - prev, b = next - w[i];
        if (vec_dot(vec_cross(a, b), normal) > kStraight * vec_length(a) * vec_length(b))
            return false;
    }
    return true;
}

// The convex polygon a and b make together when they share an edge.
bool try_merge(const Polygon &a, const Polygon &b, const Vec3 &normal, Polygon &out)
{
    const std::size_t na = a.size(), nb = b.size();
    for (std::size_t i = 0; i < na; i++) {
        const Vec3 &p0 = a[i], &p1 = a[(i + 1) % na];
        for (std::size_t j = 0; j < nb; j++) {
            // Both polygons run clockwise, so a shared edge is walked in opposite directions: the
            // start of the edge in b must be its end in a.
            if (!same_point(b[j], p1) || !same_point(b[(j + 1) % nb], p0))
                continue;
            Polygon merged;
            // Takes all of a from p1 round to p0, then the corners of b without the two shared
            // ones. Two squares give 4 + 4 - 2 = 6 corners, and drop_straight brings them down to
            // 4 when the squares line up.
            for (std::size_t k = 1; k <= na; k++)
                merged.push_back(a[(i + k) % na]);
            for (std::size_t k = 2; k < nb; k++)
                merged.push_back(b[(j + k) % nb]);
            // The first shared edge decides: if the outline it gives has a dent, no other pair of
            // edges is tried.
            if (!convex(merged, normal))
                return false;
            drop_straight(merged, normal);
            out = std::move(merged);
            return true;
        }
    }
    return false;
}

bool boxes_touch(const Box &a, const Box &b)
{
    for (int i = 0; i < 3; i++)
        if (a.maxs[i] < b.mins[i] - kSamePoint || b.maxs[i] < a.mins[i] - kSamePoint)
            return false;
    return true;
}

// The group must not be empty, and its pieces share one plane, so the normal of the first serves
// them all. The bounds list runs parallel to the group and has to change with it at every join.
void merge_group(std::vector<FacePiece> &group, const PlaneSet &planes)
{
    const Vec3 &normal = planes[group.front().plane].normal;
    std::vector<Box> bounds;
    for (const FacePiece &f : group)
        bounds.push_back(polygon_bounds(f.polygon));
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < group.size(); i++)
            for (std::size_t j = i + 1; j < group.size(); j++) {
                Polygon merged;
                if (!boxes_touch(bounds[i], bounds[j]) ||
                    !try_merge(group[i].polygon, group[j].polygon, normal, merged))
                    continue;
                group[i].polygon = std::move(merged);
                bounds[i] = polygon_bounds(group[i].polygon);
                group.erase(group.begin() + static_cast<std::ptrdiff_t>(j));
                bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
                // The increment brings j back to i + 1, so the grown polygon is tried again on
                // pieces it did not fit before. The outer loop then repeats until a whole pass
                // joins nothing, since a later piece may have grown to fit an earlier one.
                j = i;
            }
    }
}

// Needs max_edges of at least 3: a triangle cut this way yields a triangle again and the recursion
// would not end. With a limit of 6, a face of 10 corners becomes corners 0 to 5 and corners 5 to 9
// plus 0, six each.
void cut_corners(const FacePiece &f, int max_edges, std::vector<FacePiece> &out)
{
    const std::size_t n = f.polygon.size();
    if (n <= static_cast<std::size_t>(max_edges)) {
        out.push_back(f);
        return;
    }
    // Across the diagonal from corner 0 to corner n / 2: both halves are
    // convex and share it.
    const std::size_t half = n / 2;
    FacePiece a = f, b = f;
    a.polygon.assign(f.polygon.begin(), f.polygon.begin() + static_cast<std::ptrdiff_t>(half) + 1);
    b.polygon.assign(f.polygon.begin() + static_cast<std::ptrdiff_t>(half), f.polygon.end());
    b.polygon.push_back(f.polygon.front());
    cut_corners(a, max_edges, out);
    cut_corners(b, max_edges, out);
}

} // namespace

std::vector<FacePiece> faces_build(const Tree &tree, std::span<const Portal> portals, std::span<const Brush> brushes,
                                   PlaneSet &planes)
{
    std::vector<FacePiece> faces;
    for (const Portal &p : portals) {
        const int node_plane = tree.nodes[p.node].plane;
        for (int s = 0; s < 2; s++) {
            // s = 0: seen from the front leaf, the face looks along the
            // node's normal.
            const int v = p.leaf[s], m = p.leaf[1 - s];
            const int plane = node_plane ^ s;
            const int cm = tree.leaves[m].contents, cv = tree.leaves[v].contents;
            // Nothing is seen from within a solid, and two leaves of equal contents have no
            // visible border between them.
            if ((cv & CONTENTS_SOLID) || cm == cv)
                continue;
            if (!(cm & (CONTENTS_SOLID | CONTENTS_LIQUID | CONTENTS_WINDOW)))
                continue; // open space is drawn from its other side, if at all
            const int mapping = face_mapping(tree, brushes, planes, m, v, plane);
            if (mapping < 0)
                continue;
            // The portal's polygon is clockwise seen from the front of the node, so the view from
            // the back leaf needs the reversed order to stay clockwise.
            Polygon w = s == 0 ? p.polygon : polygon_reversed(p.polygon);
            faces.push_back(FacePiece{p.node, plane, w, mapping, v});
            // The other turn of the loop would look from the liquid at empty space and is refused
            // above, so the inside face has to be made here, with plane, winding and leaf all
            // turned round.
            if ((cm & CONTENTS_LIQUID) && !(cm & CONTENTS_SOLID) && cv == CONTENTS_EMPTY)
                faces.push_back(FacePiece{p.node, plane ^ 1, polygon_reversed(w), mapping, m});
        }
    }
    return faces;
}

void faces_merge(std::vector<FacePiece> &faces, const PlaneSet &planes)
{
    // The stable sort keeps pieces of equal key in portal order, which makes the joins repeatable.
    // With the node first in the key, the faces of one node also come out as one unbroken run.
    std::stable_sort(faces.begin(), faces.end(),
                     [](const FacePiece &a, const FacePiece &b) { return group_key(a) < group_key(b); });
    std::vector<FacePiece> out, group;
    out.reserve(faces.size());
    for (std::size_t begin = 0; begin < faces.size();) {
        std::size_t end = begin + 1;
        while (end < faces.size() && group_key(faces[end]) == group_key(faces[begin]))
            end++;
        group.assign(faces.begin() + static_cast<std::ptrdiff_t>(begin),
                     faces.begin() + static_cast<std::ptrdiff_t>(end));
        merge_group(group, planes);
        out.insert(out.end(), group.begin(), group.end());
        begin = end;
    }
    faces = std::move(out);
}

void faces_subdivide(std::vector<FacePiece> &faces, std::span<const SideTexture> mappings, const PlaneSet &planes,
                     int texels)
{
    std::vector<FacePiece> out;
    out.reserve(faces.size());
    std::vector<Polygon> pieces, next;
    for (const FacePiece &f : faces) {
        const SideTexture &side_tex = mappings[f.mapping];
        if (side_tex.flags & TEXF_UNLIT) {
            out.push_back(f);
            continue;
        }
        double vecs[2][4];
        face_texture_axes(side_tex, planes[f.plane].normal, vecs);
        pieces.assign(1, f.polygon);
        // Along s, then each strip along t, at the texture-space lines that
        // cross it.
        for (int k = 0; k < 2; k++) {
            const Vec3 axis{vecs[k][0], vecs[k][1], vecs[k][2]};
            const double len = vec_length(axis);
            next.clear();
            for (Polygon &w : pieces) {
                double lo = 1e300, hi = -1e300;
                for (const Vec3 &v : w) {
                    const double st = vec_dot(v, axis) + vecs[k][3];
                    lo = std::min(lo, st);
                    hi = std::max(hi, st);
                }
                // Starts at the first multiple of texels strictly above lo and stops before hi, so
                // a face that ends on a line is not cut there. With 240 texels and a range of -10
                // to 500 the lines are 0, 240 and 480.
                for (double line = std::floor(lo / texels + 1) * texels; line < hi; line += texels) {
                    const Plane cut{axis * (1 / len), (line - vecs[k][3]) / len};
                    Polygon front, back;
                    polygon_split(w, cut, front, back);
                    if (front.empty() || back.empty())
                        continue;
                    // The lines rise, so the part behind this one is finished, and only the front
                    // part can still meet the next line.
                    next.push_back(std::move(back));
                    w = std::move(front);
                }
                next.push_back(std::move(w));
            }
            pieces.swap(next);
        }
        for (Polygon &w : pieces) {
            FacePiece piece = f;
            piece.polygon = std::move(w);
            out.push_back(std::move(piece));
        }
    }
    faces = std::move(out);
}

// Has to come after the other two steps: faces_merge would join the halves again, and a cut in
// faces_subdivide can add a corner, as when a triangle splits into a triangle and a four-sided
// piece.
void faces_limit_edges(std::vector<FacePiece> &faces, int max_edges)
{
    std::vector<FacePiece> out;
    out.reserve(faces.size());
    for (const FacePiece &f : faces)
        cut_corners(f, max_edges, out);
    faces = std::move(out);
}

} // namespace kit
