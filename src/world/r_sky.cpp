// The sky box: a cube of six pictures around the eye, of which only the
// rectangles the visible sky surfaces cover are drawn. The world walk hands
// each visible sky surface here; its polygons, taken relative to the eye,
// are cut along the planes between the cube's faces and each piece widens
// the covered rectangle of its face. The box is drawn first, with the depth
// test off, from what the previous frame's walk gathered.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

constexpr int kFaces = 6;
// Half the side of the drawn cube, well inside the far plane.
constexpr float kBoxDistance = 1000.0f;
constexpr float kClipEpsilon = 0.1f;
constexpr float kMinDepth = 0.001f;
constexpr int kMaxClipVerts = 62;
// An empty face: any covered point lowers the minimum and raises the
// maximum.
constexpr float kEmptyMin = 9999.0f;
constexpr float kEmptyMax = -9999.0f;

char skyname[64];
float skyrotate;
vec3_t skyaxis;
Image *sky_images[kFaces];
float sky_min = 1.0f / 512, sky_max = 511.0f / 512;

// Per face: lowest and highest s, then t, in -1 .. 1 face coordinates.
float skymins[2][kFaces];
float skymaxs[2][kFaces];

// Picture suffixes in load order.
constexpr const char *suf[kFaces] = {"rt", "bk", "lf", "ft", "up", "dn"};
// Which loaded picture each face (+x, -x, +y, -y, +z, -z) shows.
constexpr int skytexorder[kFaces] = {0, 2, 1, 3, 4, 5};

// Axis numbers 1 .. 3 (x or s, y or t, z or depth); negative negates.
constexpr int st_to_vec[kFaces][3] = {
    {3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3},
};
constexpr int vec_to_st[kFaces][3] = {
    {-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3},
};

// The planes between the face directions, one per clipping stage.
constexpr float skyclip[kFaces][3] = {
    {1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1},
};

float Component(const float *v, int axis)
{
    return axis < 0 ? -v[-axis - 1] : v[axis - 1];
}

void DrawSkyPolygon(int count, const float *vertices)
{
    vec3_t v = {0, 0, 0};
    for (int i = 0; i < count; ++i)
        VectorAdd(vertices + i * 3, v, v);
    const float ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    int face;
    if (ax > ay && ax > az)
        face = v[0] < 0 ? 1 : 0;
    else if (ay > az && ay > ax)
        face = v[1] < 0 ? 3 : 2;
    else
        face = v[2] < 0 ? 5 : 4;

    for (int i = 0; i < count; ++i) {
        const float *p = vertices + i * 3;
        const int *axes = vec_to_st[face];
        const float dv = Component(p, axes[2]);
        if (dv < kMinDepth)
            continue; // behind the eye: no projection
        const float s = Component(p, axes[0]) / dv;
        const float t = Component(p, axes[1]) / dv;
        if (s < skymins[0][face])
            skymins[0][face] = s;
        if (t < skymins[1][face])
            skymins[1][face] = t;
        if (s > skymaxs[0][face])
            skymaxs[0][face] = s;
        if (t > skymaxs[1][face])
            skymaxs[1][face] = t;
    }
}

void ClipSkyPolygon(int count, const float *vertices, int stage)
{
    // A convex polygon the loader let through never grows this large; a
    // piece of a folded one that does is left out rather than stopping
    // the frame.
    if (count > kMaxClipVerts)
        return;
    if (stage == kFaces) {
        DrawSkyPolygon(count, vertices);
        return;
    }

    enum Side { kFront, kBack, kOn };
    float dists[kMaxClipVerts + 1];
    int sides[kMaxClipVerts + 1];
    bool front = false, back = false;
    const float *normal = skyclip[stage];
    for (int i = 0; i < count; ++i) {
        const float d = DotProduct(vertices + i * 3, normal);
        dists[i] = d;
        if (d > kClipEpsilon) {
            front = true;
            sides[i] = kFront;
        } else if (d < -kClipEpsilon) {
            back = true;
            sides[i] = kBack;
        } else {
            sides[i] = kOn;
        }
    }
    if (!front || !back) {
        ClipSkyPolygon(count, vertices, stage + 1);
        return;
    }

    dists[count] = dists[0];
    sides[count] = sides[0];
    // A side takes at most every vertex and a crossing per edge.
    float pieces[2][2 * kMaxClipVerts][3];
    int counts[2] = {0, 0};
    auto add = [&](int piece, const float *p) {
        float *out = pieces[piece][counts[piece]++];
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    };
    for (int i = 0; i < count; ++i) {
        const float *v = vertices + i * 3;
        const float *next = vertices + ((i + 1) % count) * 3;
        if (sides[i] != kBack)
            add(0, v);
        if (sides[i] != kFront)
            add(1, v);
        if (sides[i] == kOn || sides[i + 1] == kOn || sides[i + 1] == sides[i])
            continue;
        const float frac = dists[i] / (dists[i] - dists[i + 1]);
        float cut[3];
        for (int k = 0; k < 3; ++k)
            cut[k] = v[k] + frac * (next[k] - v[k]);
        add(0, cut);
        add(1, cut);
    }
    ClipSkyPolygon(counts[0], &pieces[0][0][0], stage + 1);
    ClipSkyPolygon(counts[1], &pieces[1][0][0], stage + 1);
}

void MakeSkyVec(float s, float t, int face)
{
    const vec3_t b = {s * kBoxDistance, t * kBoxDistance, kBoxDistance};
    vec3_t v;
    for (int j = 0; j < 3; ++j)
        v[j] = Component(b, st_to_vec[face][j]);

    auto clamp = [](float value) { return value < sky_min ? sky_min : value > sky_max ? sky_max : value; };
    const float ts = clamp((s + 1) * 0.5f);
    const float tt = clamp((t + 1) * 0.5f);
    kglTexCoord2f(ts, 1.0f - tt);
    kglVertex3fv(v);
}

bool AnyFaceCovered()
{
    for (int f = 0; f < kFaces; ++f)
        if (skymins[0][f] < skymaxs[0][f] && skymins[1][f] < skymaxs[1][f])
            return true;
    return false;
}

} // namespace

void R_SetSky(const char *name, float rotate, float *axis)
{
    snprintf(skyname, sizeof skyname, "%s", name ? name : "");
    skyrotate = std::isfinite(rotate) ? rotate : 0.0f;
    if (axis && std::isfinite(axis[0]) && std::isfinite(axis[1]) && std::isfinite(axis[2]))
        VectorCopy(axis, skyaxis);
    else
        VectorClear(skyaxis);

    // A rotating sky shows every face whole, so its pictures load at half
    // size.
    const bool reduced = gl_skymip->value || skyrotate;
    const bool paletted = kglColorTableEXT && gl_ext_palettedtexture->value;
    for (int k = 0; k < kFaces; ++k) {
        if (reduced)
            gl_picmip->value += 1;
        char path[64];
        Com_sprintf(path, sizeof path, paletted ? "env/%s%s.pcx" : "env/%s%s.tga", skyname, suf[k]);
        sky_images[k] = GL_FindImage(path, IMG_SKY);
        if (!sky_images[k])
            sky_images[k] = r_notexture;
        if (reduced) {
            gl_picmip->value -= 1;
            sky_min = 1.0f / 256;
            sky_max = 255.0f / 256;
        } else {
            sky_min = 1.0f / 512;
            sky_max = 511.0f / 512;
        }
    }
}

void R_ForgetSky()
{
    skyname[0] = '\0';
    skyrotate = 0;
    VectorClear(skyaxis);
    for (Image *&image : sky_images)
        image = nullptr;
}

void R_ClearSkyBox()
{
    for (int f = 0; f < kFaces; ++f) {
        skymins[0][f] = skymins[1][f] = kEmptyMin;
        skymaxs[0][f] = skymaxs[1][f] = kEmptyMax;
    }
}

void R_AddSkySurface(const Surface *surface)
{
    float relative[kMaxClipVerts][3];
    for (const GlPoly *poly = surface->polys; poly; poly = poly->next) {
        // The world loader refuses sky faces with more edges.
        if (poly->num_verts > kMaxClipVerts)
            continue;
        for (int i = 0; i < poly->num_verts; ++i)
            VectorSubtract(poly->verts[i], r_origin, relative[i]);
        ClipSkyPolygon(poly->num_verts, &relative[0][0], 0);
    }
}

void R_DrawSkyBox()
{
    if (skyrotate && !AnyFaceCovered())
        return;

    GL_DepthMask(GL_FALSE);
    GL_Disable(GL_DEPTH_TEST);
    kglPushMatrix();
    kglTranslatef(r_origin[0], r_origin[1], r_origin[2]);
    kglRotatef(r_newrefdef.time * skyrotate, skyaxis[0], skyaxis[1], skyaxis[2]);

    for (int f = 0; f < kFaces; ++f) {
        if (skyrotate) {
            skymins[0][f] = skymins[1][f] = -1;
            skymaxs[0][f] = skymaxs[1][f] = 1;
        }
        if (!(skymins[0][f] < skymaxs[0][f]) || !(skymins[1][f] < skymaxs[1][f]))
            continue;
        const Image *image = sky_images[skytexorder[f]];
        if (!image)
            continue; // no sky was named yet
        GL_Bind(image->texnum);
        kglBegin(GL_QUADS);
        MakeSkyVec(skymins[0][f], skymins[1][f], f);
        MakeSkyVec(skymins[0][f], skymaxs[1][f], f);
        MakeSkyVec(skymaxs[0][f], skymaxs[1][f], f);
        MakeSkyVec(skymaxs[0][f], skymins[1][f], f);
        kglEnd();
    }

    kglPopMatrix();
    GL_DepthMask(GL_TRUE);
    GL_Enable(GL_DEPTH_TEST);
}
