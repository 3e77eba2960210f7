// The top-down picture: scan-filled floor polygons with bilinear lightmap
// samples, then outlines and entity markers.
#include "kit/kit_map_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kit {

namespace {

// Maps world units to pixels. Rows grow downwards while world y grows upwards, so y is measured
// from max_y. With min_x -16 and scale 4, world x 0 lands on column 64.
struct View {
    double min_x, max_y, scale;
    int width, height;
    double px(double x) const { return (x - min_x) * scale; }
    double py(double y) const { return (max_y - y) * scale; }
};

// Channels run from 0 to 255 as doubles, so that blending and interpolation round only once, when
// put stores the bytes.
struct Rgb3 {
    double r, g, b;
};

void put(ImageRgba &img, int x, int y, Rgb3 c, double alpha = 1)
{
    // Clipping happens here for each pixel, so lines, markers and the trail may run off the
    // picture without checks of their own.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height)
        return;
    std::uint8_t *t = &img.texels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    const double v[3] = {c.r, c.g, c.b};
    // Blends over what is already there: a channel of 14 under 150 at alpha 0.5 becomes 82. The
    // clamp keeps the cast to a byte in range.
    for (int k = 0; k < 3; k++)
        t[k] = static_cast<std::uint8_t>(std::clamp(t[k] * (1 - alpha) + v[k] * alpha, 0.0, 255.0));
    t[3] = 255;
}

void line(ImageRgba &img, double x0, double y0, double x1, double y1, Rgb3 c)
{
    // One more than the longer side in whole pixels, so each step moves less than a pixel and
    // leaves no gap. It is at least 1, so a line of zero length does not divide by zero below.
    int steps = static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int i = 0; i <= steps; i++) {
        double t = static_cast<double>(i) / steps;
        // Floor and not a plain cast, which would round -0.5 up to 0 and draw points just outside
        // the picture onto its first row or column.
        put(img, static_cast<int>(std::floor(x0 + (x1 - x0) * t)), static_cast<int>(std::floor(y0 + (y1 - y0) * t)), c);
    }
}

bool contains(const std::string &s, const char *word) { return s.find(word) != std::string::npos; }

// The face's light at world point p: every style block summed, bilinear
// between sample centres.
Rgb3 face_light(const BspData &d, const BspFace &f, const FaceExtents &ext, const double p[3])
{
    const BspTexinfo &tex = d.texinfo[f.texinfo];
    double st[2];
    for (int j = 0; j < 2; j++)
        st[j] = p[0] * tex.vecs[j][0] + p[1] * tex.vecs[j][1] + p[2] * tex.vecs[j][2] + tex.vecs[j][3];
    // A NaN would pass through the clamp, and casting it to int is undefined, so such a face gets
    // black here.
    if (!std::isfinite(st[0]) || !std::isfinite(st[1]))
        return {0, 0, 0};
    // Samples lie 16 texels apart, starting at the face's mins. With mins 32, s = 56 gives 1.5,
    // halfway between samples 1 and 2. The clamp holds points at the rim to the grid.
    double fs = std::clamp((st[0] - ext.mins[0]) / 16, 0.0, ext.smax - 1.0);
    double ft = std::clamp((st[1] - ext.mins[1]) / 16, 0.0, ext.tmax - 1.0);
    int s0 = static_cast<int>(fs), t0 = static_cast<int>(ft);
    // On the last column or row the neighbour is the sample itself, so the reads stay inside the
    // block.
    int s1 = std::min(s0 + 1, ext.smax - 1), t1 = std::min(t0 + 1, ext.tmax - 1);
    double a = fs - s0, b = ft - t0;
    // Bytes in one style's grid at three per sample. The grids of a face follow one another from
    // light_offset. The reads below are unchecked: map_render_top tests the whole range before it
    // calls this.
    const std::size_t block = static_cast<std::size_t>(ext.smax) * ext.tmax * 3;
    double out[3] = {0, 0, 0};
    for (int style = 0; style < bsp_face_style_count(f); style++) {
        const std::uint8_t *base = d.lighting.data() + f.light_offset + style * block;
        auto at = [&](int s, int t, int c) { return base[(static_cast<std::size_t>(t) * ext.smax + s) * 3 + c]; };
        for (int c = 0; c < 3; c++)
            out[c] += (at(s0, t0, c) * (1 - a) + at(s1, t0, c) * a) * (1 - b) +
                      (at(s0, t1, c) * (1 - a) + at(s1, t1, c) * a) * b;
    }
    return {std::min(out[0], 255.0), std::min(out[1], 255.0), std::min(out[2], 255.0)};
}

// True when the segment a-b crosses no solid leaf of the file's tree;
// false too when the walk leaves the records.
bool clear_in_file(const BspData &d, std::int32_t ref, const double a[3], const double b[3], int depth)
{
    // Bounds the recursion, so records whose children loop back to a parent end the walk.
    if (depth > WORLD_MAX_TREE_DEPTH)
        return false;
    if (ref < 0) {
        // A negative child names a leaf: -1 is leaf 0 and -5 is leaf 4.
        const std::int64_t leaf = -1 - std::int64_t{ref};
        return leaf < static_cast<std::int64_t>(d.leaves.size()) &&
               !(d.leaves[static_cast<std::size_t>(leaf)].contents & CONTF_SOLID);
    }
    if (ref >= static_cast<std::int32_t>(d.nodes.size()))
        return false;
    const BspNode &n = d.nodes[static_cast<std::size_t>(ref)];
    if (n.plane < 0 || n.plane >= static_cast<std::int32_t>(d.planes.size()))
        return false;
    const BspPlane &p = d.planes[static_cast<std::size_t>(n.plane)];
    const double da = a[0] * p.normal[0] + a[1] * p.normal[1] + a[2] * p.normal[2] - p.dist;
    const double db = b[0] * p.normal[0] + b[1] * p.normal[1] + b[2] * p.normal[2] - p.dist;
    // A point exactly on the plane counts as behind it, so a segment is split only when its ends
    // fall on different sides by this rule.
    if (da > 0 && db > 0)
        return clear_in_file(d, n.children[0], a, b, depth + 1);
    if (da <= 0 && db <= 0)
        return clear_in_file(d, n.children[1], a, b, depth + 1);
    // One distance is above zero and the other is not, so the divisor cannot be zero and t lies
    // between 0 and 1. Distances of 3 and -1 put the split at 0.75.
    const double t = da / (da - db);
    const double mid[3] = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
    const int near = da > 0 ? 0 : 1;
    return clear_in_file(d, n.children[near], a, mid, depth + 1) &&
           clear_in_file(d, n.children[1 - near], mid, b, depth + 1);
}

// True when nothing solid lies straight above the face's front, up past the
// world's bounds: the open space around a map that leaks, which a sealed
// map fills. Such faces are the outside of the map, not its rooms.
bool open_above(const BspData &d, const BspFace &f)
{
    // Without a world model there is neither a tree to walk nor a top to aim for, so the face is
    // kept in the picture.
    if (d.models.empty())
        return false;
    double c[3] = {0, 0, 0};
    for (int k = 0; k < f.num_edges; k++) {
        const auto &v = d.vertices[bsp_face_vertex(d, f, k)];
        for (int j = 0; j < 3; j++)
            c[j] += v[j] / f.num_edges;
    }
    const BspPlane &pl = d.planes[f.plane];
    // A face with side set looks against its plane's normal, so the normal is flipped to point out
    // of its front.
    const double s = f.side ? -1 : 1;
    double from[3], to[3];
    // Starts half a unit in front of the face's centre, because a start on the plane itself would
    // be taken as behind it or in front by rounding alone.
    for (int j = 0; j < 3; j++)
        from[j] = to[j] = c[j] + pl.normal[j] * s * 0.5;
    // The end lies 64 units above the world's top, or above the start if that is higher, so the
    // segment always points up.
    to[2] = std::max<double>(from[2], d.models[0].maxs[2]) + 64;
    return clear_in_file(d, d.models[0].head_node, from, to, 0);
}

// A line two pixels wide.
void thick_line(ImageRgba &img, double x0, double y0, double x1, double y1, Rgb3 c)
{
    for (int dx = 0; dx < 2; dx++)
        for (int dy = 0; dy < 2; dy++)
            line(img, x0 + dx, y0 + dy, x1 + dx, y1 + dy, c);
}

} // namespace

ImageRgba map_render_top(const BspData &d, int max_size, std::span<const Vec3> trail)
{
    // Vertices beyond the file's 16-bit bounds cannot belong to a sound map;
    // they are left out of the picture.
    auto sound = [](const std::array<float, 3> &v) {
        // A NaN coordinate fails these comparisons too, so it is left out along with the far ones.
        return std::fabs(v[0]) < 65536 && std::fabs(v[1]) < 65536 && std::fabs(v[2]) < 65536;
    };
    double min_x = 1e30, min_y = 1e30, max_x = -1e30, max_y = -1e30;
    for (const auto &v : d.vertices) {
        if (!sound(v))
            continue;
        min_x = std::min<double>(min_x, v[0]);
        max_x = std::max<double>(max_x, v[0]);
        min_y = std::min<double>(min_y, v[1]);
        max_y = std::max<double>(max_y, v[1]);
    }
    // No usable vertex leaves the bounds inverted. A unit square takes their place, so the scale
    // stays finite.
    if (min_x > max_x)
        min_x = min_y = 0, max_x = max_y = 1;
    const double margin = 16;
    min_x -= margin, min_y -= margin, max_x += margin, max_y += margin;
    // The longer side decides, with at most 4 pixels per unit. A 1024 by 512 map is 1056 by 544
    // with its margins, so a max_size of 528 gives scale 0.5 and a picture of 528 by 272.
    double scale = std::min({max_size / (max_x - min_x), max_size / (max_y - min_y), 4.0});
    View view{min_x, max_y, scale, std::max(1, static_cast<int>(std::ceil((max_x - min_x) * scale))),
              std::max(1, static_cast<int>(std::ceil((max_y - min_y) * scale)))};
    ImageRgba img = rgba_make(view.width, view.height);
    for (std::size_t i = 0; i < img.texels.size(); i += 4) {
        img.texels[i] = 14, img.texels[i + 1] = 16, img.texels[i + 2] = 24, img.texels[i + 3] = 255;
    }

    // The order matters: open_above reads the plane and the vertices without checks, so it comes
    // last, after the indices have been tested.
    auto usable = [&](const BspFace &f) {
        if (f.plane < 0 || f.plane >= static_cast<int>(d.planes.size()) || f.texinfo < 0 ||
            f.texinfo >= static_cast<int>(d.texinfo.size()) || f.num_edges < 3)
            return false;
        for (int k = 0; k < f.num_edges; k++) {
            int v = bsp_face_vertex(d, f, k);
            if (v < 0 || !sound(d.vertices[v]))
                return false;
        }
        return !open_above(d, f);
    };

    // Floors, lowest first, so that upper storeys cover lower ones.
    std::vector<std::pair<double, int>> floors;
    for (int i = 0; i < static_cast<int>(d.faces.size()); i++) {
        const BspFace &f = d.faces[i];
        if (!usable(f))
            continue;
        const BspPlane &pl = d.planes[f.plane];
        double nz = pl.normal[2] * (f.side ? -1 : 1);
        // Takes faces that look up, sloping at most 60 degrees. The negated form also rejects a
        // NaN normal, and the lower bound keeps the later division by normal[2] away from zero.
        if (!(nz >= 0.5 && nz <= 1.01) || !std::isfinite(pl.dist) || std::fabs(pl.dist) > 65536 ||
            !std::isfinite(pl.normal[0]) || !std::isfinite(pl.normal[1]))
            continue;
        double z = 0;
        for (int k = 0; k < f.num_edges; k++)
            z += d.vertices[bsp_face_vertex(d, f, k)][2];
        // Sorted by mean vertex height, then by face index, so floors of equal height are painted
        // in the same order on each run.
        floors.emplace_back(z / f.num_edges, i);
    }
    std::sort(floors.begin(), floors.end());
    for (const auto &[height, i] : floors) {
        const BspFace &f = d.faces[i];
        const BspPlane &pl = d.planes[f.plane];
        const BspTexinfo &tex = d.texinfo[f.texinfo];
        std::vector<std::array<double, 2>> poly;
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (int k = 0; k < f.num_edges; k++) {
            const auto &v = d.vertices[bsp_face_vertex(d, f, k)];
            double x = view.px(v[0]), y = view.py(v[1]);
            poly.push_back({x, y});
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        FaceExtents ext = bsp_face_extents(d, f);
        // Every style's grid must lie inside the lighting lump, since face_light does not check.
        // Two styles of 5 by 3 samples need 90 bytes from light_offset. The product is taken in 64
        // bits so that large extents cannot wrap.
        const bool samples =
            bsp_face_lit(d, f) && f.light_offset >= 0 && ext.ok && ext.smax > 0 && ext.tmax > 0 &&
            f.light_offset + static_cast<std::int64_t>(bsp_face_style_count(f)) * ext.smax * ext.tmax * 3 <=
                static_cast<std::int64_t>(d.lighting.size());
        Rgb3 flat{200, 200, 200};
        double alpha = 1;
        if (tex.flags & 0x4)
            flat = {110, 160, 230};
        else if (tex.flags & 0x8)
            flat = contains(tex.name, "lava")    ? Rgb3{230, 100, 20}
                   : contains(tex.name, "slime") ? Rgb3{90, 200, 40}
                                                 : Rgb3{40, 90, 210};
        // Comes after the other flag tests and so overrides their colour. The alpha takes effect
        // only on faces painted flat; a face with samples is drawn opaque.
        if (tex.flags & (0x10 | 0x20)) {
            flat = {150, 200, 235};
            alpha = 0.5;
        }
        // The polygon's bounding box, cut to the picture, so a large face costs no more than the
        // pixels it can reach.
        for (int py = std::max(0, static_cast<int>(y0)); py <= std::min(view.height - 1, static_cast<int>(y1)); py++)
            for (int px = std::max(0, static_cast<int>(x0)); px <= std::min(view.width - 1, static_cast<int>(x1));
                 px++) {
                double cx = px + 0.5, cy = py + 0.5;
                int sign = 0;
                bool inside = true;
                for (std::size_t k = 0; k < poly.size() && inside; k++) {
                    const auto &a = poly[k];
                    const auto &b = poly[(k + 1) % poly.size()];
                    // Tells on which side of the edge the pixel's centre lies. The centre is
                    // inside a convex face when all nonzero results share a sign, whichever way
                    // the face winds. For a square from 0 to 4, (1.5, 1.5) gives 6 and 10 on the
                    // first two edges, while (5.5, 1.5) gives 6 and -6 and is dropped.
                    double c = (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]);
                    if (c != 0) {
                        int s = c > 0 ? 1 : -1;
                        inside = sign == 0 || s == sign;
                        sign = s;
                    }
                }
                if (!inside)
                    continue;
                if (!samples) {
                    put(img, px, py, flat, alpha);
                    continue;
                }
                // Undoes View's px and py, then solves the plane for the height. With normal (0.6,
                // 0, 0.8) and dist 80, x = 40 gives z = 70.
                double wx = view.min_x + cx / view.scale, wy = view.max_y - cy / view.scale;
                double p[3] = {wx, wy, (pl.dist - pl.normal[0] * wx - pl.normal[1] * wy) / pl.normal[2]};
                put(img, px, py, face_light(d, f, ext, p));
            }
    }

    // Outlines: the world's in black, inline models' in yellow.
    for (std::size_t m = 0; m < d.models.size(); m++) {
        const BspModel &model = d.models[m];
        Rgb3 ink = m == 0 ? Rgb3{0, 0, 0} : Rgb3{240, 210, 40};
        // Counted in 64 bits so that the sum cannot overflow, and each index is tested because the
        // model's range may reach past the faces.
        for (std::int64_t i = model.first_face; i < std::int64_t{model.first_face} + model.num_faces; i++) {
            if (i < 0 || i >= static_cast<std::int64_t>(d.faces.size()) || !usable(d.faces[i]))
                continue;
            const BspFace &f = d.faces[i];
            for (int k = 0; k < f.num_edges; k++) {
                const auto &a = d.vertices[bsp_face_vertex(d, f, k)];
                // The modulo joins the last vertex to the first and closes the outline.
                const auto &b = d.vertices[bsp_face_vertex(d, f, (k + 1) % f.num_edges)];
                line(img, view.px(a[0]), view.py(a[1]), view.px(b[0]), view.py(b[1]), ink);
            }
        }
    }

    std::vector<BspEntity> ents;
    std::string error;
    // Entity text that does not parse costs only the markers; the trail is still drawn and the
    // picture returned.
    if (bsp_parse_entities(d.entities, ents, error))
        for (const BspEntity &e : ents) {
            const std::string *origin = e.get("origin");
            const std::string *cls = e.get("classname");
            double o[3];
            if (!origin || !cls || std::sscanf(origin->c_str(), "%lf %lf %lf", &o[0], &o[1], &o[2]) != 3)
                continue;
            // Any class whose name contains "player_start" is green, but only the exact name
            // "light" is yellow. Other classes that have an origin are magenta.
            Rgb3 ink = contains(*cls, "player_start") ? Rgb3{40, 240, 80}
                       : *cls == "light"              ? Rgb3{255, 230, 60}
                                                      : Rgb3{240, 60, 240};
            int x = static_cast<int>(view.px(o[0])), y = static_cast<int>(view.py(o[1]));
            // A cross seven pixels long each way, of fixed size so that it stays visible at any
            // scale.
            for (int k = -3; k <= 3; k++) {
                put(img, x + k, y, ink);
                put(img, x, y + k, ink);
            }
        }
    // Drawn last so that nothing covers it. A single point makes no line, so it is left out
    // together with its ring.
    if (trail.size() >= 2) {
        const Rgb3 red{255, 40, 40};
        for (std::size_t i = 0; i + 1 < trail.size(); i++)
            thick_line(img, view.px(trail[i][0]), view.py(trail[i][1]), view.px(trail[i + 1][0]),
                       view.py(trail[i + 1][1]), red);
        const double x = view.px(trail[0][0]), y = view.py(trail[0][1]);
        // Rings the trail's first point at a radius of 6 pixels. The circle is about 38 pixels
        // round, so 48 dots leave no gaps.
        for (int a = 0; a < 48; a++) {
            const double t = a * 2 * 3.14159265358979 / 48;
            put(img, static_cast<int>(x + 6 * std::cos(t)), static_cast<int>(y + 6 * std::sin(t)), red);
        }
    }
    return img;
}

} // namespace kit
