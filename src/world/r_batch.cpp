// World surfaces drawn in batches (gl_batch_world): instead of one polygon
// per surface as the walk reaches it, the walk (and a brush entity) files
// each surface by its lightmap page and texture mapping, and each page and
// texture is then drawn with one glDrawElements over vertex arrays built once
// per world. The dynamic lightmaps are composed side by side into the
// dynamic page, which is uploaded once for as many of them as it holds, as
// the one-unit blend pass does, rather than once per surface. Flowing
// surfaces all scroll by the same offset, which the texture matrix of the
// first unit adds. It needs two texture units with texture-coordinate arrays
// of their own (ARB).
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

// One vertex as GlPoly holds it: x, y, z, texture s, t, lightmap s, t.
constexpr int kVertexFloats = VERTEXSIZE;
constexpr GLsizei kStride = kVertexFloats * sizeof(float);

// Surfaces of one lightmap page and one texture mapping, drawn together.
struct Group {
    int page;
    const TexInfo *texinfo;
    bool flowing;
};

// What draws the world in batches; built as the world loads (or at the
// first batched frame, when the setting comes on later), sized so that no
// frame allocates.
struct WorldBatches {
    const Model *world = nullptr; // what they were built for
    // The vertices of every batched surface, grouped as `groups` are.
    std::vector<float> vertices;
    // Per surface of the world: its group (-1 when drawn one by one), its
    // first vertex, and the next surface filed with it this frame.
    std::vector<int> group_of, first_vertex, next;
    // Groups by page, then texture; the heads of this frame's surfaces, for
    // those drawn from their page and those composed into the dynamic page,
    // and the groups that have any, as they were first filed (so that a
    // frame or a brush entity visits only the groups it filed).
    std::vector<Group> groups;
    std::vector<int> heads, dynamic_heads;
    std::vector<int> filed, dynamic_filed;
    size_t filed_count = 0, dynamic_filed_count = 0;
    // Triangle indices of one draw, and the dynamic surfaces of one batch of
    // the dynamic page: their vertices moved to their places in it, and the
    // runs of one texture among them.
    std::vector<GLuint> indices;
    std::vector<float> dynamic_vertices;
    struct Run {
        int texnum;
        bool flowing;
        size_t first, count; // into indices
    };
    std::vector<Run> runs;
};

WorldBatches batches;

bool Batched(const Surface &s)
{
    if (s.texinfo->flags & (TEXF_SKY | TEXF_ALPHA33 | TEXF_ALPHA66))
        return false;
    return !(s.flags & SURFF_WARPED) && s.polys && !s.polys->chain && s.polys->num_verts >= 3;
}

bool Flowing(const TexInfo &texinfo) { return (texinfo.flags & TEXF_FLOWING) != 0; }

// Moves the first unit's texture coordinates by the scroll of flowing
// surfaces, or back.
void SetFlowing(bool flowing)
{
    GL_SelectTexture(KGL_TEXTURE0);
    kglMatrixMode(GL_TEXTURE);
    kglLoadIdentity();
    if (flowing)
        kglTranslatef(R_FlowScroll(), 0, 0);
    kglMatrixMode(GL_MODELVIEW);
}

// Fan triangles of a polygon of `count` vertices from `first` on.
size_t AppendFan(std::vector<GLuint> &indices, size_t at, GLuint first, int count)
{
    for (int i = 2; i < count; ++i) {
        indices[at++] = first;
        indices[at++] = first + static_cast<GLuint>(i - 1);
        indices[at++] = first + static_cast<GLuint>(i);
    }
    return at;
}

void Build(const Model &world)
{
    WorldBatches &b = batches;
    const int count = world.num_surfaces;
    b.group_of.assign(static_cast<size_t>(count), -1);
    b.first_vertex.assign(static_cast<size_t>(count), 0);
    b.next.assign(static_cast<size_t>(count), -1);

    // Surfaces ordered by page and texture, the flowing ones last, so that
    // each group's vertices lie together and a draw reads one stretch of the
    // array.
    std::vector<int> order;
    size_t vertex_count = 0, index_count = 0;
    for (int i = 0; i < count; ++i) {
        const Surface &s = world.surfaces[i];
        if (!Batched(s))
            continue;
        order.push_back(i);
        vertex_count += static_cast<size_t>(s.polys->num_verts);
        index_count += static_cast<size_t>(s.polys->num_verts - 2) * 3;
    }
    std::stable_sort(order.begin(), order.end(), [&world](int a, int b) {
        const Surface &x = world.surfaces[a], &y = world.surfaces[b];
        if (Flowing(*x.texinfo) != Flowing(*y.texinfo))
            return Flowing(*y.texinfo);
        if (x.lightmap_page != y.lightmap_page)
            return x.lightmap_page < y.lightmap_page;
        if (x.texinfo->image != y.texinfo->image)
            return x.texinfo->image->texnum < y.texinfo->image->texnum;
        return x.texinfo < y.texinfo;
    });

    b.groups.clear();
    b.vertices.resize(vertex_count * kVertexFloats);
    size_t at = 0;
    for (int i : order) {
        const Surface &s = world.surfaces[i];
        if (b.groups.empty() || b.groups.back().page != s.lightmap_page || b.groups.back().texinfo != s.texinfo)
            b.groups.push_back({s.lightmap_page, s.texinfo, Flowing(*s.texinfo)});
        b.group_of[static_cast<size_t>(i)] = static_cast<int>(b.groups.size() - 1);
        b.first_vertex[static_cast<size_t>(i)] = static_cast<int>(at);
        const int n = s.polys->num_verts;
        std::copy(&s.polys->verts[0][0], &s.polys->verts[0][0] + n * kVertexFloats,
                  b.vertices.begin() + static_cast<ptrdiff_t>(at * kVertexFloats));
        at += static_cast<size_t>(n);
    }
    b.heads.assign(b.groups.size(), -1);
    b.dynamic_heads.assign(b.groups.size(), -1);
    b.filed.resize(b.groups.size());
    b.dynamic_filed.resize(b.groups.size());
    b.filed_count = b.dynamic_filed_count = 0;
    b.indices.resize(index_count);
    b.dynamic_vertices.resize(vertex_count * kVertexFloats);
    b.runs.resize(order.size());
    b.world = &world;
}

void PointArraysAt(const float *vertices)
{
    kglVertexPointer(3, GL_FLOAT, kStride, vertices);
    GL_SelectTexture(KGL_TEXTURE0);
    kglTexCoordPointer(2, GL_FLOAT, kStride, vertices + 3);
    GL_SelectTexture(KGL_TEXTURE1);
    kglTexCoordPointer(2, GL_FLOAT, kStride, vertices + 5);
}

void DrawIndices(size_t first, size_t count)
{
    if (count)
        kglDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, batches.indices.data() + first);
}

// The surfaces drawn from their own pages: one draw for each page and
// texture, the groups emptied.
void DrawPageGroups(const Model &world)
{
    WorldBatches &b = batches;
    if (kglLockArraysEXT)
        kglLockArraysEXT(0, static_cast<GLsizei>(b.vertices.size() / kVertexFloats));
    int bound_page = -1, bound_texture = -1;
    bool flowing = false;
    size_t count = 0;
    // In the order of the groups: page by page, texture by texture.
    std::sort(b.filed.begin(), b.filed.begin() + static_cast<ptrdiff_t>(b.filed_count));
    for (size_t f = 0; f < b.filed_count; ++f) {
        const size_t g = static_cast<size_t>(b.filed[f]);
        const int texnum = R_TextureAnimation(b.groups[g].texinfo)->texnum;
        if (texnum != bound_texture || b.groups[g].page != bound_page || b.groups[g].flowing != flowing) {
            DrawIndices(0, count);
            count = 0;
            if (b.groups[g].flowing != flowing)
                SetFlowing(flowing = b.groups[g].flowing);
            bound_texture = texnum;
            bound_page = b.groups[g].page;
            GL_MBind(KGL_TEXTURE0, texnum);
            GL_MBind(KGL_TEXTURE1, gl_state.lightmap_base + bound_page);
        }
        for (int i = b.heads[g]; i >= 0; i = b.next[static_cast<size_t>(i)])
            count = AppendFan(b.indices, count, static_cast<GLuint>(b.first_vertex[static_cast<size_t>(i)]),
                              world.surfaces[i].polys->num_verts);
        b.heads[g] = -1;
    }
    b.filed_count = 0;
    DrawIndices(0, count);
    if (flowing)
        SetFlowing(false);
    if (kglUnlockArraysEXT)
        kglUnlockArraysEXT();
}

// Uploads the dynamic page as far as it is filled and draws the runs of the
// surfaces composed into it.
void DrawDynamicBatch(size_t runs)
{
    WorldBatches &b = batches;
    GL_SelectTexture(KGL_TEXTURE1);
    LM_UploadBlock(true);
    bool flowing = false;
    for (size_t r = 0; r < runs; ++r) {
        if (b.runs[r].flowing != flowing)
            SetFlowing(flowing = b.runs[r].flowing);
        GL_MBind(KGL_TEXTURE0, b.runs[r].texnum);
        DrawIndices(b.runs[r].first, b.runs[r].count);
    }
    if (flowing)
        SetFlowing(false);
}

// The surfaces whose light changes this frame: composed side by side into
// the dynamic page, their lightmap coordinates moved there, and drawn page
// by page of it.
void DrawDynamicGroups(const Model &world)
{
    WorldBatches &b = batches;
    PointArraysAt(b.dynamic_vertices.data());
    LM_InitBlock();
    size_t vertices = 0, indices = 0, runs = 0;
    // Texture by texture: the static pages do not matter here.
    const auto by_texture = [](int x, int y) {
        const Group &p = batches.groups[static_cast<size_t>(x)], &q = batches.groups[static_cast<size_t>(y)];
        if (p.flowing != q.flowing)
            return q.flowing;
        if (p.texinfo->image != q.texinfo->image)
            return p.texinfo->image->texnum < q.texinfo->image->texnum;
        return x < y;
    };
    std::sort(b.dynamic_filed.begin(), b.dynamic_filed.begin() + static_cast<ptrdiff_t>(b.dynamic_filed_count),
              by_texture);
    for (size_t f = 0; f < b.dynamic_filed_count; ++f) {
        const size_t g = static_cast<size_t>(b.dynamic_filed[f]);
        for (int i = b.dynamic_heads[g]; i >= 0; i = b.next[static_cast<size_t>(i)]) {
            Surface &s = world.surfaces[i];
            const int smax = Surface_LightmapWidth(s), tmax = Surface_LightmapHeight(s);
            if (!LM_AllocBlock(smax, tmax, &s.dynamic_s, &s.dynamic_t)) {
                DrawDynamicBatch(runs);
                vertices = indices = runs = 0;
                LM_InitBlock();
                // Every lit surface of a loaded world fitted an empty static
                // page, so it fits the empty dynamic page.
                if (!LM_AllocBlock(smax, tmax, &s.dynamic_s, &s.dynamic_t))
                    continue;
            }
            R_BuildLightMap(&s, gl_lms.buffer + (s.dynamic_t * BLOCK_WIDTH + s.dynamic_s) * LIGHTMAP_BYTES,
                            BLOCK_WIDTH * LIGHTMAP_BYTES);

            // Moved as the one-unit blend pass moves them.
            const float s_offset = static_cast<float>(s.lightmap_s - s.dynamic_s) / BLOCK_WIDTH;
            const float t_offset = static_cast<float>(s.lightmap_t - s.dynamic_t) / BLOCK_HEIGHT;
            const int n = s.polys->num_verts;
            const float *from = &b.vertices[static_cast<size_t>(b.first_vertex[static_cast<size_t>(i)]) * kVertexFloats];
            float *to = &b.dynamic_vertices[vertices * kVertexFloats];
            std::copy(from, from + n * kVertexFloats, to);
            for (int v = 0; v < n; ++v) {
                to[v * kVertexFloats + 5] -= s_offset;
                to[v * kVertexFloats + 6] -= t_offset;
            }

            const int texnum = R_TextureAnimation(s.texinfo)->texnum;
            const bool flowing = b.groups[g].flowing;
            if (runs == 0 || b.runs[runs - 1].texnum != texnum || b.runs[runs - 1].flowing != flowing)
                b.runs[runs++] = {texnum, flowing, indices, 0};
            const size_t end = AppendFan(b.indices, indices, static_cast<GLuint>(vertices), n);
            b.runs[runs - 1].count += end - indices;
            indices = end;
            vertices += static_cast<size_t>(n);
        }
        b.dynamic_heads[g] = -1;
    }
    b.dynamic_filed_count = 0;
    if (runs)
        DrawDynamicBatch(runs);
}

// Puts a surface at the head of its group's list, and the group on the
// list of those filed when it is its first surface.
void File(std::vector<int> &heads, std::vector<int> &filed, size_t &filed_count, int group, size_t surface)
{
    int &head = heads[static_cast<size_t>(group)];
    if (head < 0)
        filed[filed_count++] = group;
    batches.next[surface] = head;
    head = static_cast<int>(surface);
}

} // namespace

bool R_BeginWorldBatches()
{
    if (!gl_batch_world || !gl_batch_world->value || !r_worldmodel)
        return false;
    // Texture-coordinate arrays of the second unit need its client side.
    if (!kglActiveTextureARB || !kglClientActiveTextureARB || !kglMTexCoord2fSGIS)
        return false;
    if (batches.world != r_worldmodel)
        Build(*r_worldmodel);
    return true;
}

void R_PrepareWorldBatches(const Model *world)
{
    if (world && gl_batch_world && gl_batch_world->value)
        Build(*world);
}

bool R_BatchWorldSurface(Surface *surface)
{
    WorldBatches &b = batches;
    const size_t index = static_cast<size_t>(surface - r_worldmodel->surfaces);
    const int group = b.group_of[index];
    if (group < 0)
        return false;
    ++c_brush_polys;
    const LightmapSource source = R_CheckLightmap(*surface);
    if (source == LightmapSource::RebuiltDynamic) {
        File(b.dynamic_heads, b.dynamic_filed, b.dynamic_filed_count, group, index);
        return true;
    }
    // A lasting change goes into the page before anything of this frame is
    // drawn from it.
    if (source == LightmapSource::Rebuilt) {
        GL_MBind(KGL_TEXTURE1, gl_state.lightmap_base + surface->lightmap_page);
        R_RebuildOwnLightmap(surface);
    }
    File(b.heads, b.filed, b.filed_count, group, index);
    return true;
}

void R_DrawWorldBatches()
{
    const Model &world = *r_worldmodel;
    WorldBatches &b = batches;
    // Keyframe models leave their colour array on.
    kglDisableClientState(GL_COLOR_ARRAY);
    kglEnableClientState(GL_VERTEX_ARRAY);
    PointArraysAt(b.vertices.data());
    GL_SelectTexture(KGL_TEXTURE0);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    GL_SelectTexture(KGL_TEXTURE1);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);

    DrawPageGroups(world);
    if (b.dynamic_filed_count)
        DrawDynamicGroups(world);

    GL_SelectTexture(KGL_TEXTURE1);
    kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL_SelectTexture(KGL_TEXTURE0);
    kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    kglDisableClientState(GL_VERTEX_ARRAY);
}

void R_ForgetWorldBatches()
{
    batches = WorldBatches{};
}
