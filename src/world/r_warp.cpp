// Warped liquid surfaces: cut into pieces along a 64-unit grid when the
// world loads, so that a ripple computed per vertex looks smooth, each piece
// a fan around an added centre vertex; drawn with texture coordinates that
// a sine table displaces over time.
#include <GL/gl.h>

#include <cmath>
#include <limits>

#include "glbind/kgl.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "world/world.h"

Surface *warpface;

namespace {

constexpr float kSubdivideSize = 64.0f;
// A cut is made only when both sides keep at least this much.
constexpr float kMinCutSide = 8.0f;
// Turns a texture distance plus time into a table index: 256 entries per
// turn of the sine.
constexpr double kTurbScale = 256.0 / (2.0 * 3.14159265358979323846);

// A cut side: at most MAX_SUBDIVIDE_WORK_VERTS positions.
struct WorkPoly {
    int count = 0;
    float verts[MAX_SUBDIVIDE_WORK_VERTS][3];
};

// A convex polygon of at most 60 vertices gains at most two by a cut, so a
// side never runs out of room. A side of any other polygon that would is
// refused as its cut would be: it has more vertices than the cutter takes.
void Push(WorkPoly &side, const float p[3], int total_hint)
{
    if (side.count == MAX_SUBDIVIDE_WORK_VERTS)
        Com_Error(ERRLVL_ABORT, "numverts = %i", total_hint);
    float *out = side.verts[side.count++];
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
}

// Files the uncut polygon on warpface as a fan: centre, the vertices, the
// first vertex again.
void EmitPiece(int count, const float *vertices)
{
    // A cut of a polygon that folds over itself can leave a side without
    // area; it has nothing to draw.
    if (count < 3)
        return;

    const int num_verts = count + 2;
    auto *poly = static_cast<GlPoly *>(
        Mod_HunkAlloc(static_cast<int>(GlPoly_Size(num_verts))));
    poly->next = warpface->polys;
    warpface->polys = poly;
    poly->num_verts = num_verts;
    poly->flags = warpface->flags;

    const TexInfo *tex = warpface->texinfo;
    float total[3] = {0.0f, 0.0f, 0.0f};
    float total_s = 0.0f, total_t = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float *p = vertices + i * 3;
        float *v = poly->verts[i + 1];
        v[0] = p[0];
        v[1] = p[1];
        v[2] = p[2];
        // The rippled coordinates are in texels; the offset does not matter
        // for a texture that repeats.
        const float s = DotProduct(p, tex->axis_s);
        const float t = DotProduct(p, tex->axis_t);
        v[3] = s;
        v[4] = t;
        total_s += s;
        total_t += t;
        total[0] += p[0];
        total[1] += p[1];
        total[2] += p[2];
    }

    const float inv = 1.0f / static_cast<float>(count);
    float *centre = poly->verts[0];
    centre[0] = total[0] * inv;
    centre[1] = total[1] * inv;
    centre[2] = total[2] * inv;
    centre[3] = total_s * inv;
    centre[4] = total_t * inv;

    float *closing = poly->verts[count + 1];
    for (int k = 0; k < VERTEXSIZE; ++k)
        closing[k] = poly->verts[1][k];
}

// The table index of a ripple input, wrapped into 0..255 the way the AND of
// a truncated integer wraps it, for any value.
int TurbIndex(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double wrapped = std::fmod(std::trunc(value), 256.0);
    return static_cast<int>(wrapped) & 255;
}

} // namespace

void BoundPoly(int count, const float *vertices, float mins[3], float maxs[3])
{
    // Starting from the widest values rather than a fixed world size: a
    // piece lying wholly beyond a fixed start would keep that start as a
    // bound, and its cut would leave one side the whole piece again.
    constexpr float kFar = std::numeric_limits<float>::infinity();
    mins[0] = mins[1] = mins[2] = kFar;
    maxs[0] = maxs[1] = maxs[2] = -kFar;
    for (int i = 0; i < count; ++i) {
        const float *v = vertices + i * 3;
        for (int a = 0; a < 3; ++a) {
            if (v[a] < mins[a])
                mins[a] = v[a];
            if (v[a] > maxs[a])
                maxs[a] = v[a];
        }
    }
}

void SubdividePolygon(int count, const float *vertices)
{
    if (count > MAX_SUBDIVIDE_VERTS)
        Com_Error(ERRLVL_ABORT, "numverts = %i", count);

    float mins[3], maxs[3];
    BoundPoly(count, vertices, mins, maxs);

    for (int a = 0; a < 3; ++a) {
        // The grid line nearest the centre.
        const float mid = (mins[a] + maxs[a]) * 0.5f;
        const float m = kSubdivideSize * std::floor(mid * (1.0f / kSubdivideSize) + 0.5f);
        // Written so that bounds that are no numbers (a piece without
        // vertices, coordinates at infinity) never make a cut.
        if (!(maxs[a] - m >= kMinCutSide && m - mins[a] >= kMinCutSide))
            continue;

        float dist[MAX_SUBDIVIDE_VERTS + 1];
        for (int j = 0; j < count; ++j)
            dist[j] = vertices[j * 3 + a] - m;
        dist[count] = dist[0];

        WorkPoly front, back;
        for (int j = 0; j < count; ++j) {
            const float *v = vertices + j * 3;
            const float *next = vertices + ((j + 1) % count) * 3;
            if (dist[j] >= 0.0f)
                Push(front, v, front.count + 1);
            if (dist[j] <= 0.0f)
                Push(back, v, back.count + 1);
            if (dist[j] == 0.0f || dist[j + 1] == 0.0f)
                continue;
            if ((dist[j] > 0.0f) != (dist[j + 1] > 0.0f)) {
                const float frac = dist[j] / (dist[j] - dist[j + 1]);
                float cut[3];
                for (int k = 0; k < 3; ++k)
                    cut[k] = v[k] + frac * (next[k] - v[k]);
                Push(front, cut, front.count + 1);
                Push(back, cut, back.count + 1);
            }
        }

        SubdividePolygon(front.count, &front.verts[0][0]);
        SubdividePolygon(back.count, &back.verts[0][0]);
        return;
    }

    EmitPiece(count, vertices);
}

void GL_SubdivideSurface(Surface *surface)
{
    warpface = surface;

    // The count is refused before the vertices are gathered: the working
    // list holds no more.
    const int count = surface->num_edges;
    if (count > MAX_SUBDIVIDE_VERTS)
        Com_Error(ERRLVL_ABORT, "numverts = %i", count);
    if (count < 1)
        return;

    const Model *world = loadmodel;
    float positions[MAX_SUBDIVIDE_VERTS][3];
    for (int i = 0; i < count; ++i) {
        const float *p = Mod_SurfaceVertex(*world, *surface, i);
        positions[i][0] = p[0];
        positions[i][1] = p[1];
        positions[i][2] = p[2];
    }

    SubdividePolygon(count, &positions[0][0]);
}

void EmitWaterPolys(Surface *surface)
{
    const double time = r_newrefdef.time;
    double scroll = 0.0;
    if (surface->texinfo->flags & TEXF_FLOWING) {
        // One texture width (64 texels) every two seconds, towards -s.
        const double half = time * 0.5;
        scroll = (half - std::trunc(half)) * -64.0;
    }

    for (const GlPoly *poly = surface->polys; poly; poly = poly->next) {
        kglBegin(GL_TRIANGLE_FAN);
        for (int i = 0; i < poly->num_verts; ++i) {
            const float *v = poly->verts[i];
            const double os = v[3];
            const double ot = v[4];

            double s = os + r_turbsin[TurbIndex((ot * 0.125 + time) * kTurbScale)] + scroll;
            s *= 1.0 / 64.0;
            double t = ot + r_turbsin[TurbIndex((os * 0.125 + time) * kTurbScale)];
            t *= 1.0 / 64.0;

            kglTexCoord2f(static_cast<float>(s), static_cast<float>(t));
            kglVertex3fv(v);
        }
        kglEnd();
    }
}
