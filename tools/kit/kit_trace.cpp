// The recursive segment walk and the face lookup at its end.
#include "kit/kit_trace.h"

#include <cmath>

namespace kit {

namespace {

double plane_distance(const BspPlane &pl, const Vec3 &p)
{
    return p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist;
}

class Walk {
public:
    explicit Walk(const BspData &data) : d_(data) {}

    // `entry` is the node whose plane `a` lies on, where the walk came in.
    bool run(int ref, const Vec3 &a, const Vec3 &b, int entry, int depth, TraceHit &hit) const
    {
        if (ref < 0) {
            const int leaf = -1 - ref;
            if (leaf < static_cast<int>(d_.leaves.size()) && !(d_.leaves[leaf].contents & CONTENTS_SOLID))
                return false;
            hit = TraceHit{true, a, entry};
            return true;
        }
        // A tree can be no deeper than it has nodes; a reference past the
        // arrays or a loop ends the walk as solid.
        if (ref >= static_cast<int>(d_.nodes.size()) || depth > static_cast<int>(d_.nodes.size()) ||
            d_.nodes[ref].plane < 0 || d_.nodes[ref].plane >= static_cast<int>(d_.planes.size())) {
            hit = TraceHit{true, a, entry};
            return true;
        }
        const BspNode &n = d_.nodes[ref];
        const BspPlane &pl = d_.planes[n.plane];
        const double da = plane_distance(pl, a), db = plane_distance(pl, b);
        if (da > 0 && db > 0)
            return run(n.children[0], a, b, entry, depth + 1, hit);
        if (da <= 0 && db <= 0)
            return run(n.children[1], a, b, entry, depth + 1, hit);
        const double t = da / (da - db);
        const Vec3 mid{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
        const int near = da > 0 ? 0 : 1;
        return run(n.children[near], a, mid, entry, depth + 1, hit) ||
               run(n.children[1 - near], mid, b, ref, depth + 1, hit);
    }

private:
    const BspData &d_;
};

} // namespace

TraceHit trace_segment(const BspData &data, int head_node, const Vec3 &a, const Vec3 &b)
{
    TraceHit hit;
    Walk(data).run(head_node, a, b, -1, 0, hit);
    return hit;
}

int trace_face_at(const BspData &data, int node, const Vec3 &point, const Vec3 &along)
{
    // Within this distance of a face's edges a point counts as on it: the
    // walk's crossing point carries the rounding of single-precision planes.
    constexpr double ON_EDGE = 0.01;
    if (node < 0 || node >= static_cast<int>(data.nodes.size()))
        return -1;
    const BspNode &n = data.nodes[node];
    for (int f = n.first_face; f < n.first_face + n.num_faces && f < static_cast<int>(data.faces.size()); f++) {
        const BspFace &face = data.faces[f];
        if (face.plane != n.plane || face.num_edges < 3)
            continue;
        const BspPlane &pl = data.planes[face.plane];
        const double sign = face.side ? -1 : 1;
        const Vec3 normal{pl.normal[0] * sign, pl.normal[1] * sign, pl.normal[2] * sign};
        if (normal[0] * along[0] + normal[1] * along[1] + normal[2] * along[2] >= 0)
            continue;
        bool inside = true;
        for (int e = 0; e < face.num_edges && inside; e++) {
            const int i0 = bsp_face_vertex(data, face, e), i1 = bsp_face_vertex(data, face, (e + 1) % face.num_edges);
            if (i0 < 0 || i1 < 0) {
                inside = false;
                break;
            }
            const auto &v0 = data.vertices[i0];
            const auto &v1 = data.vertices[i1];
            const Vec3 edge{v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
            const Vec3 to{point[0] - v0[0], point[1] - v0[1], point[2] - v0[2]};
            // The side of the edge the point lies on, against the normal:
            // faces wind clockwise seen from the front.
            const Vec3 c{edge[1] * to[2] - edge[2] * to[1], edge[2] * to[0] - edge[0] * to[2],
                         edge[0] * to[1] - edge[1] * to[0]};
            const double length = std::sqrt(edge[0] * edge[0] + edge[1] * edge[1] + edge[2] * edge[2]);
            const double side = (c[0] * normal[0] + c[1] * normal[1] + c[2] * normal[2]) / (length > 0 ? length : 1);
            inside = side <= ON_EDGE;
        }
        if (inside)
            return f;
    }
    return -1;
}

} // namespace kit
