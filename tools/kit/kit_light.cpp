// Lightmap sampling, shadow rays through the world tree and the layout of
// the lighting lump.
#include "kit/kit_light.h"

#include "kit/kit_parallel.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kit {

namespace {

double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct FaceLight {
    std::vector<int> styles;        // in slot order, style 0 first
    std::vector<std::uint8_t> data; // styles.size() blocks of smax * tmax RGB samples
};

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

FaceLight light_face(const BspData &data, const BspFace &face, const Tree &world, std::span<const SourceLight> lights,
                     double ambient, int &dropped)
{
    FaceLight out;
    FaceExtents ext = bsp_face_extents(data, face);
    const BspTexinfo &tex = data.texinfo[face.texinfo];
    const BspPlane &plane = data.planes[face.plane];
    const double sign = face.side ? -1 : 1;
    const Vec3 normal{plane.normal[0] * sign, plane.normal[1] * sign, plane.normal[2] * sign};
    const double dist = plane.dist * sign;

    Box bounds{{1e30, 1e30, 1e30}, {-1e30, -1e30, -1e30}};
    for (int i = 0; i < face.num_edges; i++) {
        const auto &v = data.vertices[bsp_face_vertex(data, face, i)];
        for (int k = 0; k < 3; k++) {
            bounds.mins[k] = std::min<double>(bounds.mins[k], v[k]);
            bounds.maxs[k] = std::max<double>(bounds.maxs[k], v[k]);
        }
    }
    // Samples past the face's edges are pulled back inside it, a unit in
    // from the edge, so that none of them looks out from inside a wall.
    Box inner = bounds;
    for (int k = 0; k < 3; k++) {
        double inset = std::min(1.0, (bounds.maxs[k] - bounds.mins[k]) / 2);
        inner.mins[k] += inset;
        inner.maxs[k] -= inset;
    }

    std::vector<int> reaching;
    for (int i = 0; i < static_cast<int>(lights.size()); i++) {
        const SourceLight &l = lights[i];
        if (dot(normal, l.origin) - dist > 0 && box_distance(bounds, l.origin) < l.intensity)
            reaching.push_back(i);
    }

    const int size = ext.smax * ext.tmax;
    std::map<int, std::vector<float>> blocks;
    blocks[0].assign(static_cast<std::size_t>(size) * 3, static_cast<float>(ambient));
    for (int t = 0; t < ext.tmax; t++)
        for (int s = 0; s < ext.smax; s++) {
            Vec3 p;
            if (!texel_to_world(tex.vecs, normal, dist, ext.mins[0] + 16.0 * s, ext.mins[1] + 16.0 * t, p))
                continue;
            for (int k = 0; k < 3; k++)
                p[k] = std::clamp(p[k], inner.mins[k], inner.maxs[k]) + normal[k];
            for (int i : reaching) {
                const SourceLight &l = lights[i];
                Vec3 to{l.origin[0] - p[0], l.origin[1] - p[1], l.origin[2] - p[2]};
                double d = std::sqrt(dot(to, to));
                if (d >= l.intensity)
                    continue;
                double cosine = d > 0 ? dot(normal, to) / d : 1;
                if (cosine <= 0 || !tree_segment_clear(world, p, l.origin))
                    continue;
                double value = (l.intensity - d) * (0.25 + 0.75 * cosine);
                std::vector<float> &block = blocks[l.style];
                if (block.empty())
                    block.assign(static_cast<std::size_t>(size) * 3, 0.0f);
                float *sample = &block[static_cast<std::size_t>(t * ext.smax + s) * 3];
                for (int c = 0; c < 3; c++)
                    sample[c] += static_cast<float>(value * l.colour[c]);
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

void light_build(BspData &data, const Tree &world, std::span<const SourceLight> lights, double ambient, int threads,
                 LightStats *stats)
{
    const int count = static_cast<int>(data.faces.size());
    std::vector<FaceLight> results(count);
    std::vector<int> dropped(count, 0);
    struct NoScratch {};
    parallel_for<NoScratch>(count, threads, [&](int i, NoScratch &) {
        if (bsp_face_lit(data, data.faces[i]))
            results[i] = light_face(data, data.faces[i], world, lights, ambient, dropped[i]);
    });

    LightStats st;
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
        *stats = st;
}

} // namespace kit
