// Lightmap sampling, the lights' emitters, shadow rays through the world
// tree, sun rays to the sky and the layout of the lighting lump.
#include "kit/kit_light.h"

#include "kit/kit_parallel.h"
#include "kit/kit_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>

namespace kit {

namespace {

// A face that gives light is cut into squares of this side, each lighting
// like a point light in front of its centre.
constexpr double PATCH_SIZE = 32;
// A piece of this area gives the surface light's full intensity, so that
// a light's intensity means the same whatever the size of its face.
constexpr double PATCH_UNIT_AREA = 64 * 64;
// Samples and a piece's light sit this far in front of their face, inside
// the open leaf the face looks into.
constexpr double LIFT = 1;
// Spot lights fade from full to nothing over this outer part of their
// half-angle, so that their edges are not cut with a knife.
constexpr double SPOT_FADE = 0.2;
// Longer than any line inside the coordinate limit: where a sun ray ends.
constexpr double SUN_REACH = 4 * MAP_COORD_LIMIT;
// Texel squares of one luxel; a mapping whose samples lie closer than this
// many times those of scale 1 earns a warning.
constexpr double LUXEL_TEXELS = 16;
constexpr double DENSE_SAMPLES = 4;

double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3 &v)
{
    const double len = std::sqrt(dot(v, v));
    return len > 0 ? Vec3{v[0] / len, v[1] / len, v[2] / len} : v;
}

enum class EmitterKind { point, spot, patch };

// Anything that lights like a point: a light, a spot light, a piece of a
// face that gives light.
struct Emitter {
    EmitterKind kind = EmitterKind::point;
    Vec3 origin{};
    Vec3 colour{1, 1, 1};
    double intensity = 0;
    int style = 0;
    Vec3 axis{};          // a spot's direction, a piece's normal
    double half = 0;      // a spot's half-angle in radians
    double full = 0;      // the angle within which a spot gives its full light
    double weight = 1;    // a piece's share of its light, by area
};

struct FaceLight {
    std::vector<int> styles;        // in slot order, style 0 first
    std::vector<std::uint8_t> data; // styles.size() blocks of smax * tmax RGB samples
};

struct FaceGeometry {
    Vec3 normal{};
    double dist = 0;
    std::vector<Vec3> points;
    Box bounds{{1e30, 1e30, 1e30}, {-1e30, -1e30, -1e30}};
};

FaceGeometry face_geometry(const BspData &data, const BspFace &face)
{
    FaceGeometry g;
    const BspPlane &plane = data.planes[face.plane];
    const double sign = face.side ? -1 : 1;
    g.normal = {plane.normal[0] * sign, plane.normal[1] * sign, plane.normal[2] * sign};
    g.dist = plane.dist * sign;
    for (int i = 0; i < face.num_edges; i++) {
        const auto &v = data.vertices[bsp_face_vertex(data, face, i)];
        g.points.push_back({v[0], v[1], v[2]});
        for (int k = 0; k < 3; k++) {
            g.bounds.mins[k] = std::min<double>(g.bounds.mins[k], v[k]);
            g.bounds.maxs[k] = std::max<double>(g.bounds.maxs[k], v[k]);
        }
    }
    return g;
}

// Solves S · p = s - s_offset, T · p = t - t_offset, N · p = dist for p.
bool texel_to_world(const float vecs[2][4], const Vec3 &normal, double dist, double s, double t, Vec3 &out)
{
    const double m[3][3] = {
        {vecs[0][0], vecs[0][1], vecs[0][2]}, {vecs[1][0], vecs[1][1], vecs[1][2]}, {normal[0], normal[1], normal[2]}};
    const double r[3] = {s - vecs[0][3], t - vecs[1][3], dist};
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12)
        return false;
    for (int c = 0; c < 3; c++) {
        double mc[3][3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                mc[i][j] = j == c ? r[i] : m[i][j];
        out[c] = (mc[0][0] * (mc[1][1] * mc[2][2] - mc[1][2] * mc[2][1]) -
                  mc[0][1] * (mc[1][0] * mc[2][2] - mc[1][2] * mc[2][0]) +
                  mc[0][2] * (mc[1][0] * mc[2][1] - mc[1][1] * mc[2][0])) /
                 det;
    }
    return true;
}

double box_distance(const Box &b, const Vec3 &p)
{
    double d2 = 0;
    for (int i = 0; i < 3; i++) {
        double d = p[i] < b.mins[i] ? b.mins[i] - p[i] : p[i] > b.maxs[i] ? p[i] - b.maxs[i] : 0;
        d2 += d * d;
    }
    return std::sqrt(d2);
}

// The largest n · p over the box.
double box_reach(const Box &b, const Vec3 &n)
{
    double r = 0;
    for (int k = 0; k < 3; k++)
        r += n[k] * (n[k] > 0 ? b.maxs[k] : b.mins[k]);
    return r;
}

Emitter light_emitter(const SourceLight &l)
{
    Emitter e;
    e.origin = l.origin;
    e.colour = l.colour;
    e.intensity = l.intensity;
    e.style = l.style;
    if (l.cone > 0) {
        e.kind = EmitterKind::spot;
        e.axis = unit(l.direction);
        e.half = l.cone / 2 * std::numbers::pi / 180;
        e.full = e.half * (1 - SPOT_FADE);
    }
    return e;
}

struct Point2 {
    double x, y;
};

// Keeps the part of a convex polygon where along(p) >= limit.
void clip2(std::vector<Point2> &poly, bool x_axis, double limit, bool keep_above)
{
    std::vector<Point2> out;
    auto inside = [&](const Point2 &p) {
        const double v = x_axis ? p.x : p.y;
        return keep_above ? v >= limit : v <= limit;
    };
    for (std::size_t i = 0; i < poly.size(); i++) {
        const Point2 &a = poly[i], &b = poly[(i + 1) % poly.size()];
        if (inside(a))
            out.push_back(a);
        if (inside(a) != inside(b)) {
            const double va = x_axis ? a.x : a.y, vb = x_axis ? b.x : b.y;
            const double t = (limit - va) / (vb - va);
            out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    poly = std::move(out);
}

// The pieces of one face that gives light.
void add_patches(const FaceGeometry &g, const SourceSurfaceLight &sl, std::vector<Emitter> &out)
{
    if (g.points.size() < 3)
        return;
    const Vec3 u = unit(sub(g.points[1], g.points[0])), w = cross(g.normal, u);
    std::vector<Point2> flat;
    Point2 lo{1e30, 1e30}, hi{-1e30, -1e30};
    for (const Vec3 &p : g.points) {
        const Vec3 r = sub(p, g.points[0]);
        const Point2 q{dot(r, u), dot(r, w)};
        flat.push_back(q);
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
    }
    for (double x = lo.x; x < hi.x; x += PATCH_SIZE)
        for (double y = lo.y; y < hi.y; y += PATCH_SIZE) {
            std::vector<Point2> piece = flat;
            clip2(piece, true, x, true);
            clip2(piece, true, x + PATCH_SIZE, false);
            clip2(piece, false, y, true);
            clip2(piece, false, y + PATCH_SIZE, false);
            double area = 0, cx = 0, cy = 0;
            for (std::size_t i = 0; i < piece.size(); i++) {
                const Point2 &a = piece[i], &b = piece[(i + 1) % piece.size()];
                const double c = a.x * b.y - b.x * a.y;
                area += c;
                cx += (a.x + b.x) * c;
                cy += (a.y + b.y) * c;
            }
            if (std::fabs(area) < 1e-6)
                continue;
            cx /= 3 * area;
            cy /= 3 * area;
            area = std::fabs(area) / 2;
            Emitter e;
            e.kind = EmitterKind::patch;
            for (int k = 0; k < 3; k++)
                e.origin[k] = g.points[0][k] + u[k] * cx + w[k] * cy + g.normal[k] * LIFT;
            e.colour = sl.colour;
            e.intensity = sl.intensity;
            e.style = sl.style;
            e.axis = g.normal;
            e.weight = area / PATCH_UNIT_AREA;
            out.push_back(e);
        }
}

// How much of an emitter's light reaches point p on a face with normal n,
// before shadows; 0 when none can.
double emitter_light(const Emitter &e, const Vec3 &p, const Vec3 &n)
{
    const Vec3 to = sub(e.origin, p);
    const double d = std::sqrt(dot(to, to));
    if (d >= e.intensity)
        return 0;
    const double cosine = d > 0 ? dot(n, to) / d : 1;
    if (cosine <= 0)
        return 0;
    double share = 1;
    if (e.kind == EmitterKind::spot && d > 0) {
        const double angle = std::acos(std::clamp(-dot(e.axis, to) / d, -1.0, 1.0));
        if (angle >= e.half)
            return 0;
        if (angle > e.full)
            share = (e.half - angle) / (e.half - e.full);
    } else if (e.kind == EmitterKind::patch) {
        const double out = d > 0 ? -dot(e.axis, to) / d : 0;
        if (out <= 0)
            return 0;
        share = e.weight * out;
    }
    return (e.intensity - d) * (0.25 + 0.75 * cosine) * share;
}

// True when the sun, seen from p, is behind a sky face.
bool sees_sun(const BspData &data, const Vec3 &p, const Vec3 &toward)
{
    const Vec3 far{p[0] + toward[0] * SUN_REACH, p[1] + toward[1] * SUN_REACH, p[2] + toward[2] * SUN_REACH};
    const TraceHit hit = trace_segment(data, data.models[0].head_node, p, far);
    if (!hit.solid || hit.node < 0)
        return false;
    const int face = trace_face_at(data, hit.node, hit.point, toward);
    return face >= 0 && (data.texinfo[data.faces[face].texinfo].flags & TEXF_SKY);
}

struct Lighting {
    const BspData &data;
    const Tree &world;
    const LightSetup &setup;
    SunLight sun;
    std::vector<Emitter> emitters;
    std::vector<int> glow; // per face, the surface light its texture gives, -1 for none
};

FaceLight light_face(const Lighting &L, int face_index, int &dropped)
{
    const BspData &data = L.data;
    const BspFace &face = data.faces[face_index];
    FaceLight out;
    FaceExtents ext = bsp_face_extents(data, face);
    const BspTexinfo &tex = data.texinfo[face.texinfo];
    const FaceGeometry g = face_geometry(data, face);
    const Vec3 &normal = g.normal;

    // Samples past the face's edges are pulled back inside it, a unit in
    // from the edge, so that none of them looks out from inside a wall.
    Box inner = g.bounds;
    for (int k = 0; k < 3; k++) {
        double inset = std::min(1.0, (g.bounds.maxs[k] - g.bounds.mins[k]) / 2);
        inner.mins[k] += inset;
        inner.maxs[k] -= inset;
    }

    std::vector<int> reaching;
    for (int i = 0; i < static_cast<int>(L.emitters.size()); i++) {
        const Emitter &e = L.emitters[i];
        if (dot(normal, e.origin) - g.dist <= 0 || box_distance(g.bounds, e.origin) >= e.intensity)
            continue;
        if (e.kind == EmitterKind::patch && box_reach(g.bounds, e.axis) - dot(e.axis, e.origin) <= -LIFT)
            continue; // the face lies wholly behind the piece
        reaching.push_back(i);
    }

    const int size = ext.smax * ext.tmax;
    std::map<int, std::vector<float>> blocks;
    blocks[0].assign(static_cast<std::size_t>(size) * 3, static_cast<float>(L.setup.ambient));
    auto block_of = [&](int style) -> std::vector<float> & {
        std::vector<float> &block = blocks[style];
        if (block.empty())
            block.assign(static_cast<std::size_t>(size) * 3, 0.0f);
        return block;
    };
    if (const int glow = L.glow[face_index]; glow >= 0) {
        // A face that gives light shows it.
        const SourceSurfaceLight &sl = L.setup.surfaces[glow];
        std::vector<float> &block = block_of(sl.style);
        for (int i = 0; i < size; i++)
            for (int c = 0; c < 3; c++)
                block[static_cast<std::size_t>(i) * 3 + c] += static_cast<float>(sl.intensity * sl.colour[c]);
    }

    const int across = L.setup.samples == 9 ? 3 : L.setup.samples == 4 ? 2 : 1;
    const double share = 1.0 / (across * across);
    const SunLight &sun = L.sun;
    const double sun_cosine = sun.on ? dot(normal, sun.toward) : 0;
    for (int t = 0; t < ext.tmax; t++)
        for (int s = 0; s < ext.smax; s++) {
            const std::size_t at = static_cast<std::size_t>(t * ext.smax + s) * 3;
            for (int j = 0; j < across; j++)
                for (int i = 0; i < across; i++) {
                    // Points spread evenly over the luxel's square of texels.
                    const double ds = ((i + 0.5) / across - 0.5) * LUXEL_TEXELS;
                    const double dt = ((j + 0.5) / across - 0.5) * LUXEL_TEXELS;
                    Vec3 p;
                    if (!texel_to_world(tex.vecs, normal, g.dist, ext.mins[0] + LUXEL_TEXELS * s + ds,
                                        ext.mins[1] + LUXEL_TEXELS * t + dt, p))
                        continue;
                    for (int k = 0; k < 3; k++)
                        p[k] = std::clamp(p[k], inner.mins[k], inner.maxs[k]) + normal[k] * LIFT;
                    for (int e : reaching) {
                        const Emitter &em = L.emitters[e];
                        const double value = emitter_light(em, p, normal);
                        if (value <= 0 || !tree_segment_clear(L.world, p, em.origin))
                            continue;
                        float *sample = &block_of(em.style)[at];
                        for (int c = 0; c < 3; c++)
                            sample[c] += static_cast<float>(value * share * em.colour[c]);
                    }
                    if (sun_cosine > 0 && sees_sun(data, p, sun.toward)) {
                        float *sample = &blocks[0][at];
                        for (int c = 0; c < 3; c++)
                            sample[c] += static_cast<float>(sun.light * sun_cosine * share * sun.colour[c]);
                    }
                }
        }

    // Style 0 first, then the strongest of the others.
    std::vector<std::pair<double, int>> others;
    for (const auto &[style, block] : blocks)
        if (style != 0) {
            double total = 0;
            for (float v : block)
                total += v;
            if (total > 0)
                others.emplace_back(-total, style);
        }
    std::sort(others.begin(), others.end());
    out.styles.push_back(0);
    for (const auto &[total, style] : others) {
        if (static_cast<int>(out.styles.size()) == WORLD_MAX_STYLES) {
            dropped++;
            continue;
        }
        out.styles.push_back(style);
    }
    out.data.reserve(out.styles.size() * static_cast<std::size_t>(size) * 3);
    for (int style : out.styles)
        for (float v : blocks[style])
            out.data.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)));
    return out;
}

} // namespace

SunLight light_sun(const SourceEntity &world)
{
    SunLight sun;
    auto vec = [](const std::string *text, Vec3 &out) {
        return text && std::sscanf(text->c_str(), "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
    };
    Vec3 toward;
    if (!vec(world.get("sun_direction"), toward) || toward == Vec3{0, 0, 0})
        return sun;
    sun.on = true;
    sun.toward = unit(toward);
    vec(world.get("sun_color"), sun.colour);
    if (const std::string *light = world.get("sun_light"))
        sun.light = std::atof(light->c_str());
    return sun;
}

bool light_samples_ok(int samples) { return samples == 1 || samples == 4 || samples == 9; }

std::string light_scale_warning(const SideTexture &mapping)
{
    if (mapping.flags & TEXF_UNLIT)
        return {};
    const double sx = std::fabs(mapping.scale[0]), sy = std::fabs(mapping.scale[1]);
    const double times = 1 / (sx * sy);
    if (times < DENSE_SAMPLES)
        return {};
    char text[256];
    std::snprintf(text, sizeof text,
                  "texture '%s' at scale %g %g gets a light sample every %g x %g units, %g times as many as at "
                  "scale 1 (a map keeps one sample every 16 texels)",
                  mapping.name.c_str(), mapping.scale[0], mapping.scale[1], LUXEL_TEXELS * sx, LUXEL_TEXELS * sy,
                  times);
    return text;
}

void light_build(BspData &data, const Tree &world, const LightSetup &setup, LightStats *stats)
{
    const int count = static_cast<int>(data.faces.size());
    Lighting L{data, world, setup, setup.sun, {}, std::vector<int>(count, -1)};
    for (const SourceLight &l : setup.lights)
        L.emitters.push_back(light_emitter(l));
    LightStats st;
    st.surface_faces.assign(setup.surfaces.size(), 0);
    if (data.models.empty())
        L.sun.on = false; // no tree to find the sky in
    else {
        const BspModel &w = data.models[0];
        for (int f = w.first_face; f < w.first_face + w.num_faces && f < count; f++) {
            const std::string &name = data.texinfo[data.faces[f].texinfo].name;
            for (std::size_t s = 0; s < setup.surfaces.size(); s++)
                if (setup.surfaces[s].texture == name) {
                    L.glow[f] = static_cast<int>(s);
                    st.surface_faces[s]++;
                    add_patches(face_geometry(data, data.faces[f]), setup.surfaces[s], L.emitters);
                }
        }
    }

    std::vector<FaceLight> results(count);
    std::vector<int> dropped(count, 0);
    struct NoScratch {};
    if (setup.progress)
        setup.progress->begin("lighting", count);
    parallel_for<NoScratch>(count, setup.threads, [&](int i, NoScratch &) {
        if (bsp_face_lit(data, data.faces[i]))
            results[i] = light_face(L, i, dropped[i]);
        if (setup.progress)
            setup.progress->step();
    });

    data.lighting.clear();
    for (int i = 0; i < count; i++) {
        BspFace &f = data.faces[i];
        std::fill(std::begin(f.styles), std::end(f.styles), WORLD_STYLE_NONE);
        f.light_offset = -1;
        if (results[i].styles.empty())
            continue;
        f.light_offset = static_cast<std::int32_t>(data.lighting.size());
        for (std::size_t s = 0; s < results[i].styles.size(); s++)
            f.styles[s] = static_cast<std::uint8_t>(results[i].styles[s]);
        data.lighting.insert(data.lighting.end(), results[i].data.begin(), results[i].data.end());
        st.lit_faces++;
        st.samples += static_cast<long>(results[i].data.size() / 3);
        st.dropped_styles += dropped[i];
    }
    if (stats)
        *stats = std::move(st);
}

} // namespace kit
