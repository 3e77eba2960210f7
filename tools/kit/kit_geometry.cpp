// Box helpers, planes from points, the plane table and polygon clipping.
#include "kit/kit_geometry.h"

#include <algorithm>

namespace kit {

namespace {

// Exact or within rounding of a whole number, for normals and distances
// made from the whole coordinates designers write.
constexpr double kSnapNormal = 1e-12;
constexpr double kSnapDistance = 1e-9;

// The plane table joins planes whose normals agree to a millionth and
// whose distances agree to a thousandth of a unit.
constexpr double kNormalGrid = 1e6;
constexpr double kDistanceGrid = 1e3;

enum PointSide { kFront, kBack, kOn };

// Distances of exactly plus or minus ON_EPSILON still count as on the plane.
int side_of(double d) { return d > ON_EPSILON ? kFront : d < -ON_EPSILON ? kBack : kOn; }

// The point where the segment a-b crosses the plane, with the plane's own
// coordinate when it is axial.
Vec3 crossing(const Vec3 &a, const Vec3 &b, double da, double db, const Plane &p)
{
    // Needs da and db on opposite sides, which keeps the divisor away from 0 and t between 0 and
    // 1. With da = 3 and db = -1, t is 0.75.
    const double t = da / (da - db);
    Vec3 mid;
    for (int k = 0; k < 3; k++) {
        // Taking the coordinate from an axial plane puts the new point on it exactly, with no
        // rounding from the interpolation.
        if (p.normal[k] == 1)
            mid[k] = p.dist;
        else if (p.normal[k] == -1)
            mid[k] = -p.dist;
        else
            mid[k] = a[k] == b[k] ? a[k] : a[k] + (b[k] - a[k]) * t;
    }
    return mid;
}

} // namespace

void box_add(Box &b, const Box &other)
{
    for (int i = 0; i < 3; i++) {
        b.mins[i] = std::min(b.mins[i], other.mins[i]);
        b.maxs[i] = std::max(b.maxs[i], other.maxs[i]);
    }
}

void box_add_point(Box &b, const Vec3 &p)
{
    for (int i = 0; i < 3; i++) {
        b.mins[i] = std::min(b.mins[i], p[i]);
        b.maxs[i] = std::max(b.maxs[i], p[i]);
    }
}

Vec3 box_centre(const Box &b)
{
    return {(b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2, (b.mins[2] + b.maxs[2]) / 2};
}

// The exact comparison with 1 works for normals from plane_from_points, which sets axial ones to
// exactly 1 or -1.
int plane_axis(const Plane &p)
{
    for (int k = 0; k < 3; k++)
        if (std::fabs(p.normal[k]) == 1)
            return k;
    return -1;
}

// Ties go to z, then to x. PlaneSet::add relies on a plane and its flipped twin giving the same
// axis, which holds because only absolute values are compared.
int plane_dominant_axis(const Plane &p)
{
    const double x = std::fabs(p.normal[0]), y = std::fabs(p.normal[1]), z = std::fabs(p.normal[2]);
    if (z >= x && z >= y)
        return 2;
    return x >= y ? 0 : 1;
}

// The points run clockwise seen from the front: (0,0,0), (0,1,0), (1,0,0) give u = (1,0,0), v =
// (0,1,0) and the normal (0,0,1).
bool plane_from_points(const Vec3 &a, const Vec3 &b, const Vec3 &c, Plane &out)
{
    const Vec3 u = c - a, v = b - a;
    Vec3 n = vec_cross(u, v);
    const double len = vec_length(n);
    // Refuses points that coincide or lie on one line. The first test is absolute and, written
    // with !, also catches NaN; the second scales with the edge lengths, so long edges at a tiny
    // angle are refused too.
    if (!(len > 1e-6) || len <= 1e-9 * vec_length(u) * vec_length(v))
        return false;
    for (double &k : n) {
        k /= len;
        if (std::fabs(k) < kSnapNormal)
            k = 0;
    }
    int zeros = 0;
    for (double k : n)
        zeros += k == 0;
    // With two components at 0 the third can still be a rounding error away from 1, which would
    // hide the plane from plane_axis and crossing.
    if (zeros == 2)
        for (double &k : n)
            k = k > 0 ? 1 : k < 0 ? -1 : 0;
    double dist = vec_dot(n, a);
    if (std::fabs(dist - std::round(dist)) < kSnapDistance)
        dist = std::round(dist);
    if (dist == 0)
        dist = 0; // no negative zero, so that equal planes look equal
    out = Plane{n, dist};
    return true;
}

// Planes are stored in pairs, the one whose dominant component is positive at an even index and
// its flipped twin right after it, so index ^ 1 is the opposite side. In an empty set, normal
// (0,0,-1) with distance -64 is stored as (0,0,1), 64 at 0 and its twin at 1, and the call returns
// 1. Adding (0,0,1), 64 later returns 0.
int PlaneSet::add(const Plane &p)
{
    Plane canonical = p;
    const bool flipped = canonical.normal[plane_dominant_axis(canonical)] < 0;
    if (flipped)
        canonical = plane_flipped(canonical);
    // Not a no-op: -0.0 also compares equal to 0 and is replaced by plain 0 here, as is the
    // distance below.
    for (double &k : canonical.normal)
        if (k == 0)
            k = 0;
    if (canonical.dist == 0)
        canonical.dist = 0;
    auto key = std::make_tuple(std::llround(canonical.normal[0] * kNormalGrid),
                               std::llround(canonical.normal[1] * kNormalGrid),
                               std::llround(canonical.normal[2] * kNormalGrid), std::llround(canonical.dist * kDistanceGrid));
    // emplace leaves an existing entry alone, so the first plane of a grid cell stands for all
    // later ones: distances 64 and 64.0001 both round to 64000 and share an index. The size is
    // taken before the two pushes and so names the first of the pair.
    auto [it, added] = index_.emplace(key, static_cast<int>(planes_.size()));
    if (added) {
        planes_.push_back(canonical);
        planes_.push_back(plane_flipped(canonical));
    }
    return it->second ^ (flipped ? 1 : 0);
}

// Builds a large square on the plane, to be cut down by later splits. The starting direction is an
// axis other than the dominant one, so it is never parallel to the normal and keeps a usable
// length once its part along the normal is removed.
Polygon polygon_for_plane(const Plane &p)
{
    Vec3 up = plane_dominant_axis(p) == 2 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    up = up - p.normal * vec_dot(up, p.normal);
    up = up * (1 / vec_length(up));
    for (double &k : up)
        if (std::fabs(k) < kSnapNormal)
            k = 0;
    const Vec3 right = vec_cross(up, p.normal);
    const Vec3 centre = p.normal * p.dist;
    const Vec3 r = right * POLYGON_EXTENT, u = up * POLYGON_EXTENT;
    // (right + up), (right - up), ... runs clockwise seen from the front:
    // right x up is the normal.
    return {centre + r + u, centre + r - u, centre - r - u, centre - r + u};
}

PolygonSide polygon_side(const Polygon &w, const Plane &p)
{
    bool front = false, back = false;
    for (const Vec3 &v : w) {
        const int s = side_of(plane_distance(p, v));
        front = front || s == kFront;
        back = back || s == kBack;
    }
    if (front && back)
        return PolygonSide::cross;
    return front ? PolygonSide::front : back ? PolygonSide::back : PolygonSide::on;
}

// Meant for convex polygons. Both outputs are cleared before w is read, so neither may be the same
// object as w. A 64-unit square from x = 0 to 64 cut at x = 32 gives two four-point halves that
// share both crossing points.
void polygon_split(const Polygon &w, const Plane &p, Polygon &front, Polygon &back)
{
    front.clear();
    back.clear();
    const std::size_t n = w.size();
    std::vector<double> d(n);
    std::vector<int> s(n);
    bool any_front = false, any_back = false;
    for (std::size_t i = 0; i < n; i++) {
        d[i] = plane_distance(p, w[i]);
        s[i] = side_of(d[i]);
        any_front = any_front || s[i] == kFront;
        any_back = any_back || s[i] == kBack;
    }
    if (!any_back) {
        if (any_front)
            front = w;
        // A polygon that lies wholly on the plane leaves both outputs empty; polygon_front depends
        // on that to recognise it.
        return;
    }
    if (!any_front) {
        back = w;
        return;
    }
    for (std::size_t i = 0; i < n; i++) {
        const std::size_t j = (i + 1) % n;
        if (s[i] == kOn) {
            front.push_back(w[i]);
            back.push_back(w[i]);
            continue;
        }
        (s[i] == kFront ? front : back).push_back(w[i]);
        // A crossing is added only between a front and a back point. If the next point is on the
        // plane, its own turn adds it to both sides, and a crossing here would double it.
        if (s[j] == kOn || s[j] == s[i])
            continue;
        const Vec3 mid = crossing(w[i], w[j], d[i], d[j], p);
        front.push_back(mid);
        back.push_back(mid);
    }
    if (front.size() < 3)
        front.clear();
    if (back.size() < 3)
        back.clear();
}

Polygon polygon_front(const Polygon &w, const Plane &p)
{
    Polygon front, back;
    polygon_split(w, p, front, back);
    if (front.empty() && back.empty())
        return w; // every point lies on the plane
    return front;
}

// Sums the cross products of a triangle fan from the first point; their combined length is twice
// the area. Fewer than three points give 0.
double polygon_area(const Polygon &w)
{
    Vec3 total{0, 0, 0};
    for (std::size_t i = 2; i < w.size(); i++)
        total = total + vec_cross(w[i - 1] - w[0], w[i] - w[0]);
    return vec_length(total) / 2;
}

// The mean of the corners, not the centre of area, so closely spaced corners pull it towards them.
Vec3 polygon_centre(const Polygon &w)
{
    Vec3 c{0, 0, 0};
    for (const Vec3 &v : w)
        c = c + v;
    return w.empty() ? c : c * (1.0 / static_cast<double>(w.size()));
}

Box polygon_bounds(const Polygon &w)
{
    Box b = box_empty();
    for (const Vec3 &v : w)
        box_add_point(b, v);
    return b;
}

Polygon polygon_reversed(const Polygon &w) { return Polygon(w.rbegin(), w.rend()); }

// Distance from a point to a convex polygon, measured to the plane when the point projects inside
// and to the nearest edge otherwise. An empty polygon gives 1e300, so it loses any search for the
// nearest.
double polygon_distance(const Polygon &w, const Vec3 &p)
{
    if (w.empty())
        return 1e300;
    if (w.size() >= 3) {
        Vec3 n{0, 0, 0};
        for (std::size_t i = 2; i < w.size(); i++)
            n = n + vec_cross(w[i - 1] - w[0], w[i] - w[0]);
        const double len = vec_length(n);
        // Polygons with no area have no usable normal and fall through to the edge distances.
        if (len > 0) {
            n = n * (1 / len);
            // Inside every edge: the distance is the distance to the plane.
            bool inside = true;
            for (std::size_t i = 0; i < w.size() && inside; i++) {
                const Vec3 &a = w[i], &b = w[(i + 1) % w.size()];
                inside = vec_dot(vec_cross(b - a, p - a), n) >= 0;
            }
            if (!inside) {
                inside = true;
                for (std::size_t i = 0; i < w.size() && inside; i++) {
                    const Vec3 &a = w[i], &b = w[(i + 1) % w.size()];
                    inside = vec_dot(vec_cross(b - a, p - a), n) <= 0;
                }
            }
            if (inside)
                return std::fabs(vec_dot(p - w[0], n));
        }
    }
    double best = 1e300;
    for (std::size_t i = 0; i < w.size(); i++) {
        const Vec3 &a = w[i], &b = w[(i + 1) % w.size()];
        const Vec3 ab = b - a;
        const double len2 = vec_dot(ab, ab);
        // The clamp keeps the nearest point on the edge itself instead of on its endless line.
        // Repeated corners give a zero length, where t = 0 avoids dividing by 0 and measures to
        // the corner.
        const double t = len2 > 0 ? std::clamp(vec_dot(p - a, ab) / len2, 0.0, 1.0) : 0;
        best = std::min(best, vec_length(p - (a + ab * t)));
    }
    return best;
}

} // namespace kit
