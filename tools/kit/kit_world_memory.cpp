// The loader's allocations, step by step, and the liquid cutter's pieces,
// computed in single precision as the module cuts them.
#include "kit/kit_world_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kit {

namespace {

using namespace world_record;

// The liquid cutter: 64-unit cells; a cut is made only when both sides keep
// at least 8 units; a piece holds at most 64 vertices while it is cut.
constexpr float kWarpCell = 64.0f;
constexpr float kMinCutSide = 8.0f;
constexpr int kWarpWorkVerts = 64;

// One polygon's bytes before padding and rounding: four vertices take 24 + 28 * 4 = 136.
long long poly_size(long long verts) { return POLY_HEADER + POLY_VERTEX * verts; }

// Follows the hunk by byte counts alone. used grows only by whole rounded pieces, so it stays a
// multiple of 32. The first refusal is final: failed stays set and alloc then changes nothing, so
// the caller can go on asking without checking each answer.
class Hunk {
public:
    long long used = 0;
    long long short_by = 0;
    bool failed = false;
    std::string refusal;
    std::vector<std::pair<std::string, long long>> parts;

    // Rounds up by clearing the low bits, which works because PIECE_ALIGN is a power of two: 33
    // becomes 64, while 32 and 0 stay as they are.
    static long long piece(long long size) { return (size + PIECE_ALIGN - 1) & ~(PIECE_ALIGN - 1); }
    long long room() const { return WORLD_HUNK_SIZE - used; }

    // A piece for records: the loader's Mod_Alloc.
    bool alloc(long long bytes, const std::string &what)
    {
        if (failed)
            return false;
        // The pad is counted from the hunk's start, header included. With used a multiple of 32
        // the header leaves 4 over, so the pad is 12: 100 bytes take piece(112) = 128, and a
        // request for 0 bytes still takes 32.
        const long long pad = (RECORD_ALIGN - (HUNK_HEADER + used) % RECORD_ALIGN) % RECORD_ALIGN;
        if (bytes < 0 || piece(pad + bytes) > room()) {
            short_by = piece(pad + bytes) - room();
            return refuse(what);
        }
        used += piece(pad + bytes);
        // One entry for each kind, in order of first use; polygons come one by one and add up
        // under one name. Padding and rounding are counted in, so the parts sum to used.
        auto it = std::find_if(parts.begin(), parts.end(), [&](const auto &p) { return p.first == what; });
        if (it == parts.end())
            parts.emplace_back(what, piece(pad + bytes));
        else
            it->second += piece(pad + bytes);
        return true;
    }

    bool refuse(const std::string &what)
    {
        failed = true;
        refusal = "too large for its memory (" + what + ")";
        return false;
    }
};

// A vertex of a face as the polygon builders read it: reference 0 walks
// edge 0 backward.
const std::array<float, 3> &poly_vertex(const BspData &d, const BspFace &f, int i)
{
    const std::int32_t e = d.surfedges[static_cast<std::size_t>(f.first_edge + i)];
    if (e > 0)
        return d.vertices[d.edges[static_cast<std::size_t>(e)].v[0]];
    // Widened before the sign is turned, since the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    return d.vertices[d.edges[static_cast<std::size_t>(-static_cast<std::int64_t>(e))].v[1]];
}

// SubdividePolygon: the pieces of a liquid face and their sizes.
void warp_cut(int count, const float *verts, Hunk &hunk)
{
    if (hunk.failed)
        return;
    float mins[3], maxs[3];
    for (int a = 0; a < 3; a++) {
        mins[a] = INFINITY;
        maxs[a] = -INFINITY;
    }
    for (int i = 0; i < count; i++)
        for (int a = 0; a < 3; a++) {
            if (verts[i * 3 + a] < mins[a])
                mins[a] = verts[i * 3 + a];
            if (verts[i * 3 + a] > maxs[a])
                maxs[a] = verts[i * 3 + a];
        }
    for (int a = 0; a < 3; a++) {
        const float mid = (mins[a] + maxs[a]) * 0.5f;
        const float m = kWarpCell * std::floor(mid * (1.0f / kWarpCell) + 0.5f);
        if (!(maxs[a] - m >= kMinCutSide && m - mins[a] >= kMinCutSide))
            continue;
        float dist[kWarpWorkVerts + 1];
        for (int j = 0; j < count; j++)
            dist[j] = verts[j * 3 + a] - m;
        // Repeating the first distance closes the loop, so the last edge can read dist[j + 1] like
        // the others.
        dist[count] = dist[0];
        float front[kWarpWorkVerts][3], back[kWarpWorkVerts][3];
        int nf = 0, nb = 0;
        auto push = [&](float (*side)[3], int &n, const float *p) {
            if (n == kWarpWorkVerts) {
                hunk.failed = true;
                hunk.refusal = "numverts = " + std::to_string(n + 1);
                return;
            }
            side[n][0] = p[0];
            side[n][1] = p[1];
            side[n][2] = p[2];
            n++;
        };
        for (int j = 0; j < count && !hunk.failed; j++) {
            const float *v = verts + j * 3;
            const float *next = verts + ((j + 1) % count) * 3;
            if (dist[j] >= 0.0f)
                push(front, nf, v);
            if (dist[j] <= 0.0f)
                push(back, nb, v);
            // A vertex on the line went to both sides above, so an edge that ends on it needs no
            // new vertex.
            if (dist[j] == 0.0f || dist[j + 1] == 0.0f)
                continue;
            if ((dist[j] > 0.0f) != (dist[j + 1] > 0.0f)) {
                // The share of the edge before the line: distances 36 and -64 give 36 / 100 =
                // 0.36, and from x = 100 towards x = 0 the new vertex lands at 64. Both sides get
                // the same computed point.
                const float frac = dist[j] / (dist[j] - dist[j + 1]);
                float cut[3];
                for (int k = 0; k < 3; k++)
                    cut[k] = v[k] + frac * (next[k] - v[k]);
                push(front, nf, cut);
                push(back, nb, cut);
            }
        }
        if (hunk.failed)
            return;
        // Each half starts again from the first axis, so a wide face is cut repeatedly along one
        // axis before it is stored.
        warp_cut(nf, &front[0][0], hunk);
        warp_cut(nb, &back[0][0], hunk);
        return;
    }
    // Only a piece that no axis cuts is stored, with room for two vertices more than it has: a
    // square takes poly_size(6) = 192 bytes.
    if (count >= 3)
        hunk.alloc(poly_size(count + 2), "polygons");
}

// Mod_WarpBudget: the loader's upper bound of a liquid face's pieces.
long long warp_budget(int edges, const float mins[3], const float maxs[3])
{
    double lines[3];
    for (int a = 0; a < 3; a++)
        lines[a] = std::floor((maxs[a] - mins[a]) / kWarpCell) + 1;
    const double pieces =
        1 + lines[0] + lines[1] + lines[2] + lines[0] * lines[1] + lines[1] * lines[2] + lines[0] * lines[2];
    const int verts = std::min(edges + 6, kWarpWorkVerts) + 2;
    const double total = pieces * static_cast<double>(Hunk::piece(RECORD_ALIGN + poly_size(verts)));
    // Capped before the conversion, because a double beyond the range of long long has no defined
    // result.
    return total > 1e15 ? static_cast<long long>(1) << 50 : static_cast<long long>(total);
}

void face_polygons(const BspData &d, int index, Hunk &hunk)
{
    const BspFace &f = d.faces[static_cast<std::size_t>(index)];
    const int flags = d.texinfo[static_cast<std::size_t>(f.texinfo)].flags;
    const int n = f.num_edges;
    if (!(flags & TEXF_WARP)) {
        // Refused while an error can still stop the load.
        if (Hunk::piece(poly_size(n) + RECORD_ALIGN) > hunk.room()) {
            hunk.short_by = Hunk::piece(poly_size(n) + RECORD_ALIGN) - hunk.room();
            hunk.refuse("polygon of face " + std::to_string(index));
            return;
        }
        // The check above adds 16 bytes where alloc pads by 12, so it can refuse slightly sooner:
        // nine vertices, 276 bytes, are checked as 320 but take 288. Once it passes, this cannot
        // fail.
        hunk.alloc(poly_size(n), "polygons");
        return;
    }
    // The face's box, from its vertices as the extents step reads them.
    float mins[3] = {999999, 999999, 999999}, maxs[3] = {-999999, -999999, -999999};
    for (int i = 0; i < n; i++) {
        const auto &v = d.vertices[static_cast<std::size_t>(bsp_face_vertex(d, f, i))];
        for (int a = 0; a < 3; a++) {
            mins[a] = std::fmin(mins[a], v[a]);
            maxs[a] = std::fmax(maxs[a], v[a]);
        }
    }
    // The whole bound must fit before the first cut, even if the real pieces would take less.
    // Faces with too many edges skip this test and get the numverts refusal below, which also
    // keeps them out of the fixed array.
    if (n <= WORLD_WARP_MAX_EDGES && warp_budget(n, mins, maxs) > hunk.room()) {
        hunk.short_by = warp_budget(n, mins, maxs) - hunk.room();
        hunk.refuse("liquid face " + std::to_string(index));
        return;
    }
    if (n > WORLD_WARP_MAX_EDGES) {
        hunk.failed = true;
        hunk.refusal = "numverts = " + std::to_string(n);
        return;
    }
    float verts[WORLD_WARP_MAX_EDGES][3];
    for (int i = 0; i < n; i++) {
        const auto &v = poly_vertex(d, f, i);
        verts[i][0] = v[0];
        verts[i][1] = v[1];
        verts[i][2] = v[2];
    }
    warp_cut(n, &verts[0][0], hunk);
}

} // namespace

WorldMemory world_memory(const BspData &d)
{
    Hunk hunk;
    auto records = [&](std::size_t count, long long size, const char *what) {
        hunk.alloc(static_cast<long long>(count) * size, what);
    };
    records(d.vertices.size(), VERTEX, "vertices");
    records(d.edges.size(), EDGE, "edges");
    records(d.surfedges.size(), SURFEDGE, "surface edges");
    // An empty lump makes no piece at all here, whereas an empty array of records still takes 32
    // bytes through alloc.
    if (!d.lighting.empty())
        records(d.lighting.size(), 1, "lighting");
    records(d.planes.size(), PLANE, "planes");
    records(d.texinfo.size(), TEXINFO, "texture mappings");
    records(d.faces.size(), SURFACE, "faces");
    // Polygons come between the faces and the leaf faces; moving them would change which piece is
    // named when the room runs out.
    for (int i = 0; i < static_cast<int>(d.faces.size()) && !hunk.failed; i++)
        face_polygons(d, i, hunk);
    records(d.leaf_faces.size(), LEAF_FACE, "leaf faces");
    if (!d.visibility.empty())
        records(d.visibility.size(), 1, "visibility");
    records(d.leaves.size(), LEAF, "leaves");
    records(d.nodes.size(), NODE, "nodes");
    records(d.models.size(), SUBMODEL, "models");

    WorldMemory out;
    out.fits = !hunk.failed;
    out.used = hunk.used;
    out.refusal = hunk.refusal;
    out.short_by = hunk.short_by;
    out.parts = std::move(hunk.parts);
    return out;
}

} // namespace kit
