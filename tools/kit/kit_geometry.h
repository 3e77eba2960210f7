// Planes, boxes and convex polygons (polygons) in double precision: the
// geometry every stage of the map compiler is made of. A polygon runs
// clockwise seen from the front of its plane, the order the module draws;
// points within ON_EPSILON of a plane count as lying on it, and new points on
// an axial plane take its coordinate exactly, so that maps built from boxes
// keep exact coordinates however often they are cut.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace kit {

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3 &a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double vec_dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 vec_cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double vec_length(const Vec3 &a) { return std::sqrt(vec_dot(a, a)); }

struct Box {
    Vec3 mins{};
    Vec3 maxs{};
};

// A box holding nothing, which box_add_point grows.
inline Box box_empty() { return Box{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}}; }

// True when the two boxes share some volume (touching faces do not count).
inline bool box_overlaps(const Box &a, const Box &b)
{
    for (int i = 0; i < 3; i++)
        if (a.maxs[i] <= b.mins[i] || b.maxs[i] <= a.mins[i])
            return false;
    return true;
}

inline bool box_covers(const Box &outer, const Box &inner)
{
    for (int i = 0; i < 3; i++)
        if (inner.mins[i] < outer.mins[i] || inner.maxs[i] > outer.maxs[i])
            return false;
    return true;
}

inline bool box_contains_point(const Box &b, const Vec3 &p)
{
    for (int i = 0; i < 3; i++)
        if (p[i] < b.mins[i] || p[i] > b.maxs[i])
            return false;
    return true;
}

void box_add(Box &b, const Box &other);
void box_add_point(Box &b, const Vec3 &p);
Vec3 box_centre(const Box &b);

// Points nearer a plane than this lie on it. Map coordinates are whole or
// simple fractions of units; a hundredth keeps apart anything a designer
// means to keep apart and joins what rounding alone separates.
inline constexpr double ON_EPSILON = 0.01;

// p is in front when normal . p - dist > 0.
struct Plane {
    Vec3 normal{};
    double dist = 0;
};

inline double plane_distance(const Plane &p, const Vec3 &v) { return vec_dot(p.normal, v) - p.dist; }
inline Plane plane_flipped(const Plane &p) { return Plane{p.normal * -1.0, -p.dist}; }
// 0, 1 or 2 when the normal lies along x, y or z (either way), else -1.
int plane_axis(const Plane &p);
// The axis the normal leans along most; ties go to z, then x.
int plane_dominant_axis(const Plane &p);

// The plane through three points that run clockwise seen from its front;
// false when they lie on one line. Normals within rounding of an axis are
// made exactly axial, with a whole distance when it is one within rounding.
bool plane_from_points(const Vec3 &a, const Vec3 &b, const Vec3 &c, Plane &out);

// The planes of a compile, each stored twice: index i ^ 1 is plane i facing
// the other way, and an even index faces along the positive direction of its
// dominant axis (the orientation the tree's nodes use). Planes that differ by
// less than rounding are one plane.
class PlaneSet {
public:
    int add(const Plane &p);
    const Plane &operator[](int i) const { return planes_[static_cast<std::size_t>(i)]; }
    int size() const { return static_cast<int>(planes_.size()); }

private:
    std::vector<Plane> planes_;
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>, int> index_;
};

using Polygon = std::vector<Vec3>;

// Coordinates reach at most this far: polygons start as squares this large.
inline constexpr double POLYGON_EXTENT = 262144;

// A square on the plane reaching POLYGON_EXTENT from its nearest point to the
// origin.
Polygon polygon_for_plane(const Plane &p);

// The part of w in front of the plane (points on it kept); empty when none is.
Polygon polygon_front(const Polygon &w, const Plane &p);

enum class PolygonSide { front, back, on, cross };

// Which side of the plane w lies on, on meaning every point is on the plane.
PolygonSide polygon_side(const Polygon &w, const Plane &p);

// Cuts w in two; both are empty or hold at least three points.
void polygon_split(const Polygon &w, const Plane &p, Polygon &front, Polygon &back);

double polygon_area(const Polygon &w);
Vec3 polygon_centre(const Polygon &w);
Box polygon_bounds(const Polygon &w);
Polygon polygon_reversed(const Polygon &w);

// The distance from p to the nearest point of a convex polygon.
double polygon_distance(const Polygon &w, const Vec3 &p);

} // namespace kit
