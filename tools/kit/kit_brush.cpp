// Box side planes, brush solids from their planes and the texture axes of
// faces.
#include "kit/kit_brush.h"

#include <algorithm>
#include <numbers>

namespace kit {

namespace {

// A solid whose face reaches this far was not closed by its planes: it ran
// on to the starting square.
constexpr double kOpenReach = POLYGON_EXTENT / 2;

// A texture turned by a multiple of 90 degrees keeps exact axes.
double snapped(double v) { return std::fabs(v) < 1e-12 ? 0 : v; }

Vec3 unit_axis(int axis, int sign)
{
    Vec3 v{0, 0, 0};
    v[axis] = sign;
    return v;
}

} // namespace

Plane box_side_plane(const Box &box, int side)
{
    const int axis = side_axis(side);
    Plane p;
    p.normal[axis] = side_sign(side);
    p.dist = side_sign(side) > 0 ? box.maxs[axis] : -box.mins[axis];
    if (p.dist == 0)
        p.dist = 0;
    return p;
}

FaceAxes face_axes(int side)
{
    // Walls take t down the z axis; s is the viewer's right when facing the
    // wall. Floors run s along x and t down y as seen from above; ceilings
    // keep s along x so that a floor and its ceiling line up.
    static constexpr FaceAxes table[BOX_SIDES] = {
        {1, +1, 2, -1}, // +x: right is +y
        {1, -1, 2, -1}, // -x: right is -y
        {0, -1, 2, -1}, // +y: right is -x
        {0, +1, 2, -1}, // -y: right is +x
        {0, +1, 1, -1}, // +z (floor)
        {0, +1, 1, +1}, // -z (ceiling)
    };
    return table[side];
}

void face_texture_axes(const SideTexture &side_tex, const Vec3 &normal, double out[2][4])
{
    const Plane plane{normal, 0};
    const int axis = plane_dominant_axis(plane);
    const FaceAxes ax = face_axes(side_of(axis, normal[axis] < 0 ? -1 : 1));
    Vec3 s = unit_axis(ax.s_axis, ax.s_sign), t = unit_axis(ax.t_axis, ax.t_sign);
    if (side_tex.side_space && plane_axis(plane) < 0) {
        // s keeps its direction as seen along the projection axis, now in
        // the face's plane; t stands at right angles to it, on t's side.
        Vec3 along = s;
        along[axis] = -(vec_dot(s, normal) - s[axis] * normal[axis]) / normal[axis];
        s = along * (1 / vec_length(along));
        Vec3 across = vec_cross(normal, s);
        across = across * (1 / vec_length(across));
        t = vec_dot(across, t) < 0 ? across * -1.0 : across;
    }
    if (side_tex.rotate != 0) {
        const double a = side_tex.rotate * std::numbers::pi / 180;
        const double c = snapped(std::cos(a)), sn = snapped(std::sin(a));
        const Vec3 rs = s * c - t * sn, rt = s * sn + t * c;
        s = rs;
        t = rt;
    }
    const Vec3 dirs[2] = {s, t};
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < 3; i++)
            out[k][i] = snapped(dirs[k][i]) / side_tex.scale[k];
        out[k][3] = side_tex.offset[k];
    }
}

void face_texture_vectors(const SideTexture &side_tex, const Vec3 &normal, float out[2][4])
{
    double axes[2][4];
    face_texture_axes(side_tex, normal, axes);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 4; i++)
            out[k][i] = static_cast<float>(axes[k][i]);
}

bool brush_solid(const std::vector<Plane> &planes, std::vector<Polygon> &polygons, std::string &problem)
{
    const std::size_t n = planes.size();
    polygons.assign(n, {});
    int faces = 0;
    for (std::size_t i = 0; i < n; i++) {
        Polygon w = polygon_for_plane(planes[i]);
        for (std::size_t j = 0; j < n && !w.empty(); j++)
            if (j != i)
                w = polygon_front(w, plane_flipped(planes[j]));
        if (w.size() >= 3 && polygon_area(w) > ON_EPSILON) {
            polygons[i] = std::move(w);
            faces++;
        }
    }
    if (faces < 4) {
        problem = "has no volume: its sides enclose nothing (do the three points of each side run clockwise seen "
                  "from outside?)";
        return false;
    }
    for (const Polygon &w : polygons)
        for (const Vec3 &v : w)
            for (int k = 0; k < 3; k++)
                if (std::fabs(v[k]) > kOpenReach) {
                    problem = std::string("is not closed: its sides leave it open toward ") + (v[k] > 0 ? "+" : "-") +
                              "xyz"[k];
                    return false;
                }
    return true;
}

} // namespace kit
