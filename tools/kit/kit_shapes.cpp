// The procedural keyframe meshes. Triangles are wound counter-clockwise seen
// from outside, as AliasModel takes them.
#include "kit/kit_shapes.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace kit {

namespace {

constexpr double PI = std::numbers::pi;

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Rotations about z (yaw, +x toward +y) and about y (+x toward -z: a
// positive angle tips the front down).
V3 rot_z(V3 p, double a)
{
    double c = std::cos(a), s = std::sin(a);
    return {p.x * c - p.y * s, p.x * s + p.y * c, p.z};
}
V3 rot_y(V3 p, double a)
{
    double c = std::cos(a), s = std::sin(a);
    return {p.x * c + p.z * s, p.y, -p.x * s + p.z * c};
}

struct Rect {
    double u0, v0, u1, v1;
};

struct Mesh {
    std::vector<Vec3f> pos;
    std::vector<AliasSt> st;
    std::vector<AliasTriangle> tris;

    int vertex(V3 p)
    {
        pos.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
        return static_cast<int>(pos.size()) - 1;
    }
    int coord(double s, double t)
    {
        st.push_back({static_cast<float>(s), static_cast<float>(t)});
        return static_cast<int>(st.size()) - 1;
    }
    void tri(int a, int b, int c, int sa, int sb, int sc) { tris.push_back({{a, b, c}, {sa, sb, sc}}); }
};

// A box from eight corners: corner(sx, sy, sz) with each sign -1 or +1 gives
// the corner's place. Its six faces take the cells of a 3 x 2 grid inside
// `r`, in the order +x, -x, +y, -y, +z, -z.
template <class Corner> void add_box(Mesh &m, Corner corner, Rect r)
{
    int base = static_cast<int>(m.pos.size());
    for (int i = 0; i < 8; i++)
        m.vertex(corner(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
    static constexpr V3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; f++) {
        V3 n = normals[f];
        V3 up = f < 4 ? V3{0, 0, 1} : V3{1, 0, 0};
        V3 right = cross(n * -1, up);
        // Corners counter-clockwise seen from outside: lower left, lower
        // right, upper right, upper left.
        int idx[4];
        const int su[4] = {-1, -1, 1, 1}, sr[4] = {-1, 1, 1, -1};
        for (int k = 0; k < 4; k++) {
            V3 p = n + right * sr[k] + up * su[k];
            idx[k] = base + (p.x > 0 ? 1 : 0) + (p.y > 0 ? 2 : 0) + (p.z > 0 ? 4 : 0);
        }
        double cw = (r.u1 - r.u0) / 3, ch = (r.v1 - r.v0) / 2;
        double u0 = r.u0 + (f % 3) * cw, v0 = r.v0 + (f / 3) * ch;
        double in_u = cw * 0.02, in_v = ch * 0.02;
        int s[4] = {m.coord(u0 + in_u, v0 + ch - in_v), m.coord(u0 + cw - in_u, v0 + ch - in_v),
                    m.coord(u0 + cw - in_u, v0 + in_v), m.coord(u0 + in_u, v0 + in_v)};
        m.tri(idx[0], idx[1], idx[2], s[0], s[1], s[2]);
        m.tri(idx[0], idx[2], idx[3], s[0], s[2], s[3]);
    }
}

// A surface of revolution about the local z axis from a profile of rows,
// bottom to top: each row a radius, a height and a texture row. A row of
// radius 0 at either end is a pole: one vertex, one texture coordinate, the
// triangles round it a fan. `place` maps a local point to the frame.
struct Row {
    double radius, z, t;
};

template <class Place> void add_lathe(Mesh &m, const std::vector<Row> &rows, int sides, Rect r, Place place)
{
    const std::size_t n = rows.size();
    std::vector<int> first_vertex(n), first_st(n);
    for (std::size_t i = 0; i < n; i++) {
        double t = r.v0 + (r.v1 - r.v0) * rows[i].t;
        bool pole = rows[i].radius == 0;
        first_vertex[i] = static_cast<int>(m.pos.size());
        first_st[i] = static_cast<int>(m.st.size());
        if (pole) {
            m.vertex(place(V3{0, 0, rows[i].z}));
            m.coord((r.u0 + r.u1) / 2, t);
            continue;
        }
        for (int j = 0; j < sides; j++) {
            double a = 2 * PI * j / sides;
            m.vertex(place(V3{rows[i].radius * std::cos(a), rows[i].radius * std::sin(a), rows[i].z}));
        }
        for (int j = 0; j <= sides; j++)
            m.coord(r.u0 + (r.u1 - r.u0) * j / sides, t);
    }
    for (std::size_t i = 0; i + 1 < n; i++) {
        bool lo_pole = rows[i].radius == 0, hi_pole = rows[i + 1].radius == 0;
        for (int j = 0; j < sides; j++) {
            int j1 = (j + 1) % sides;
            int lo = first_vertex[i], hi = first_vertex[i + 1];
            int slo = first_st[i], shi = first_st[i + 1];
            if (lo_pole && hi_pole)
                break;
            if (lo_pole) {
                m.tri(lo, hi + j1, hi + j, slo, shi + j + 1, shi + j);
            } else if (hi_pole) {
                m.tri(lo + j, lo + j1, hi, slo + j, slo + j + 1, shi);
            } else {
                m.tri(lo + j, lo + j1, hi + j1, slo + j, slo + j + 1, shi + j + 1);
                m.tri(lo + j, hi + j1, hi + j, slo + j, shi + j + 1, shi + j);
            }
        }
    }
}

// An ellipsoid's profile: poles and rings - 1 rings between, evenly spaced
// in latitude.
std::vector<Row> ellipsoid_rows(double radius, double half_height, int rings)
{
    std::vector<Row> rows;
    for (int i = rings; i >= 0; i--) {
        double theta = PI * i / rings; // from the top pole
        double rad = i == 0 || i == rings ? 0 : radius * std::sin(theta);
        rows.push_back({rad, half_height * std::cos(theta), static_cast<double>(i) / rings});
    }
    return rows;
}

void build_box(const ShapeSpec &s, double phase, Mesh &m)
{
    double hx = s.size[0] / 2, hy = s.size[1] / 2, hz = s.size[2] / 2;
    double yaw = 2 * PI * phase, bob = 0.08 * s.size[2] * std::sin(2 * PI * phase);
    add_box(
        m,
        [&](int sx, int sy, int sz) { return rot_z(V3{sx * hx, sy * hy, sz * hz}, yaw) + V3{0, 0, hz + bob}; },
        Rect{0, 0, 1, 1});
}

void build_pillar(const ShapeSpec &s, double phase, Mesh &m)
{
    const double R = s.radius, H = s.height, L = H - 2 * R;
    const int caps = s.rings, shaft = 4;
    std::vector<Row> rows;
    rows.push_back({0, 0, 0});
    for (int j = 1; j <= caps; j++) {
        double th = PI / 2 * j / caps;
        rows.push_back({R * std::sin(th), R - R * std::cos(th), 0});
    }
    for (int i = 1; i <= shaft; i++)
        rows.push_back({R, R + L * i / shaft, 0});
    for (int j = caps - 1; j >= 0; j--) {
        double th = PI / 2 * j / caps;
        rows.push_back({j == 0 ? 0 : R * std::sin(th), R + L + R * std::cos(th), 0});
    }
    // Texture rows by length along the profile, 0 at the top pole.
    double total = 0;
    std::vector<double> along(rows.size(), 0);
    for (std::size_t i = 1; i < rows.size(); i++) {
        total += std::hypot(rows[i].radius - rows[i - 1].radius, rows[i].z - rows[i - 1].z);
        along[i] = total;
    }
    for (std::size_t i = 0; i < rows.size(); i++)
        rows[i].t = 1 - along[i] / total;

    double swell = 1 + 0.06 * std::sin(2 * PI * phase), twist = 0.35 * std::sin(2 * PI * phase);
    add_lathe(m, rows, s.sides, Rect{0, 0, 1, 1}, [&](V3 p) {
        return rot_z(V3{p.x * swell, p.y * swell, p.z}, twist * p.z / H);
    });
}

void build_creature(const ShapeSpec &s, double phase, Mesh &m)
{
    const double L = s.size[0], leg = 0.32 * L, w = 2 * PI * phase;
    const double body_z = leg + 0.2 * L + 0.03 * L * std::cos(2 * w);
    const V3 body{0, 0, body_z};

    // Body: an egg lying along x.
    std::vector<Row> body_rows = ellipsoid_rows(1, 1, 5);
    add_lathe(m, body_rows, 8, Rect{0, 0, 1, 0.5}, [&](V3 p) {
        // The lathe's axis is z; lay it along x.
        V3 q{p.z * 0.5 * L, p.x * 0.28 * L, p.y * 0.22 * L};
        return q + body;
    });

    // Head, nodding a little.
    const V3 neck{0.45 * L, 0, body_z + 0.1 * L};
    const double nod = 0.15 * std::sin(w);
    add_lathe(m, ellipsoid_rows(1, 1, 4), 8, Rect{0, 0.5, 0.5, 0.75}, [&](V3 p) {
        V3 q{p.z * 0.2 * L + 0.1 * L, p.x * 0.15 * L, p.y * 0.14 * L};
        return rot_y(q, nod) + neck;
    });

    // Tail, wagging.
    const V3 root{-0.48 * L, 0, body_z + 0.05 * L};
    const double wag = 0.5 * std::sin(w);
    add_box(
        m,
        [&](int sx, int sy, int sz) {
            double x = sx < 0 ? -0.3 * L : 0;
            double k = sx < 0 ? 0.4 : 1;
            return rot_z(V3{x, sy * 0.04 * L * k, sz * 0.04 * L * k}, wag) + root;
        },
        Rect{0, 0.75, 0.5, 1});

    // Legs: diagonal pairs swing together.
    const double hip_x[4] = {0.28, 0.28, -0.28, -0.28}, hip_y[4] = {0.16, -0.16, 0.16, -0.16};
    const double offset[4] = {0, PI, PI, 0};
    for (int i = 0; i < 4; i++) {
        V3 hip{hip_x[i] * L, hip_y[i] * L, leg + 0.02 * L};
        double swing = 0.45 * std::sin(w + offset[i]);
        Rect r{0.5 + 0.25 * (i % 2), 0.5 + 0.25 * (i / 2), 0.75 + 0.25 * (i % 2), 0.75 + 0.25 * (i / 2)};
        add_box(
            m,
            [&](int sx, int sy, int sz) {
                double k = sz < 0 ? 0.75 : 1; // tapering to the foot
                V3 p{sx * 0.06 * L * k, sy * 0.06 * L * k, sz < 0 ? -leg : 0.02 * L};
                return rot_y(p, swing) + hip;
            },
            r);
    }
}

// The parts of the tool and where each lies on the skin (the `tool`
// pattern paints the same regions).
constexpr Rect kToolBody{0, 0, 0.75, 0.5}, kToolBarrel{0.75, 0, 1, 0.5}, kToolGrip{0, 0.5, 0.5, 1},
    kToolCell{0.5, 0.5, 1, 1};

void build_tool(const ShapeSpec &s, double phase, Mesh &m)
{
    const double L = s.size[0], w = 2 * PI * phase;
    // The idle sway: a slow bob and a nod of the muzzle, the whole tool
    // turning about its grip.
    const V3 bob{0, 0, 0.02 * L * std::sin(w)};
    const double nod = 0.03 * std::sin(w + PI / 3);
    auto place = [&](V3 p) { return rot_y(p, nod) + bob; };

    // Body: a block, narrower toward the front.
    add_box(
        m,
        [&](int sx, int sy, int sz) {
            double k = sx > 0 ? 0.8 : 1;
            return place(V3{sx > 0 ? 0.15 * L : -0.35 * L, sy * 0.09 * L * k, sz > 0 ? 0.12 * L : -0.05 * L});
        },
        kToolBody);

    // Barrel along +x from inside the body, with a wider muzzle ring. The
    // lathe's axis is z; the cyclic swap (x, y, z) -> (z, x, y) lays it
    // along x and keeps the winding.
    const double r = 0.045 * L, muzzle = 0.065 * L, length = 0.5 * L, x0 = 0.1 * L, zc = 0.05 * L;
    const std::vector<Row> barrel = {{0, 0, 0},
                                     {r, 0, 0.05},
                                     {r, length * 0.8, 0.75},
                                     {muzzle, length * 0.8, 0.8},
                                     {muzzle, length, 0.95},
                                     {0, length, 1}};
    add_lathe(m, barrel, 8, kToolBarrel, [&](V3 p) { return place(V3{p.z + x0, p.x, p.y + zc}); });

    // Grip under the back of the body, raked backward.
    add_box(
        m,
        [&](int sx, int sy, int sz) {
            double x = sx > 0 ? -0.15 * L : -0.3 * L;
            return place(V3{sz > 0 ? x : x - 0.08 * L, sy * 0.065 * L, sz > 0 ? -0.04 * L : -0.4 * L});
        },
        kToolGrip);

    // Power cell on top, pulsing.
    const double pulse = 1 + 0.15 * std::sin(w);
    add_lathe(m, ellipsoid_rows(1, 1, 4), 8, kToolCell, [&](V3 p) {
        V3 q{p.z * 0.11 * L * pulse, p.x * 0.05 * L * pulse, p.y * 0.05 * L * pulse};
        return place(q + V3{-0.12 * L, 0, 0.15 * L});
    });
}

struct Kind {
    std::string_view name;
    void (*build)(const ShapeSpec &, double, Mesh &);
};

constexpr Kind kinds[] = {
    {"box", build_box}, {"pillar", build_pillar}, {"creature", build_creature}, {"tool", build_tool}};
constexpr std::string_view kind_names[] = {"box", "pillar", "creature", "tool"};
static_assert(std::size(kind_names) == std::size(kinds));

} // namespace

std::span<const std::string_view> shape_kinds() { return kind_names; }

bool shape_build(const ShapeSpec &s, AliasModel &model, std::string &error)
{
    const Kind *kind = nullptr;
    for (const Kind &k : kinds)
        if (k.name == s.kind)
            kind = &k;
    if (!kind) {
        error = "unknown shape \"" + s.kind + "\"";
        return false;
    }
    auto size_ok = [](double v) { return v > 0 && v <= 4096; };
    if (s.frames < 1 || s.frames > 256) {
        error = "shape frames must be 1 ... 256";
        return false;
    }
    if (!size_ok(s.size[0]) || !size_ok(s.size[1]) || !size_ok(s.size[2]) || !size_ok(s.radius) ||
        !size_ok(s.height)) {
        error = "shape sizes must be above 0 and at most 4096";
        return false;
    }
    if (s.kind == "pillar" && (s.sides < 3 || s.sides > 64 || s.rings < 1 || s.rings > 16 || s.height < 2 * s.radius)) {
        error = "a pillar needs 3 ... 64 sides, 1 ... 16 rings and a height of at least twice its radius";
        return false;
    }
    model.st.clear();
    model.triangles.clear();
    model.frames.clear();
    for (int f = 0; f < s.frames; f++) {
        Mesh m;
        kind->build(s, static_cast<double>(f) / s.frames, m);
        if (f == 0) {
            model.st = std::move(m.st);
            model.triangles = std::move(m.tris);
        }
        char name[32];
        std::snprintf(name, sizeof name, "%.8s%d", s.kind.c_str(), f % 1000);
        model.frames.push_back({name, std::move(m.pos)});
    }
    return true;
}

} // namespace kit
