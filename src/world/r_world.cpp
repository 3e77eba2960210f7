// The world pass: marks the leaves visible from the view's clusters (again
// only when the view moves into another cluster), walks the marked tree
// front to back inside the frustum and the visible areas, and sends each
// surface facing the eye where it is drawn: to the sky box, to the list of
// translucent surfaces, straight to the two-unit drawer, or onto its
// texture's chain, drawn texture by texture afterwards.
#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

// The entity the world is drawn as: its frame steps animated wall textures.
SceneEntity r_world_entity;

// Two texture units are in use (either extension).
bool MultitextureActive() { return kglMTexCoord2fSGIS != nullptr; }

// This frame's surfaces go to the batches rather than straight to GL.
bool r_world_batched;

// Stamps the leaf and its ancestors up to the first one already stamped.
void MarkUpward(WorldNode *node)
{
    while (node && node->visible_frame != r_visframecount) {
        node->visible_frame = r_visframecount;
        node = node->parent;
    }
}

void MarkEverything(Model *world)
{
    for (int i = 0; i < world->num_leafs; ++i)
        world->leafs[i].visible_frame = r_visframecount;
    for (int i = 0; i < world->num_nodes; ++i)
        world->nodes[i].visible_frame = r_visframecount;
}

void R_AddWorldSurface(Surface *surface)
{
    const int flags = surface->texinfo->flags;
    if (flags & TEXF_SKY) {
        R_AddSkySurface(surface);
    } else if (flags & (TEXF_ALPHA33 | TEXF_ALPHA66)) {
        R_ChainTranslucent(surface);
    } else if (MultitextureActive() && !(surface->flags & SURFF_WARPED)) {
        if (!r_world_batched || !R_BatchWorldSurface(surface))
            GL_RenderLightmappedPoly(surface);
    } else {
        Image *image = R_TextureAnimation(surface->texinfo);
        surface->texture_chain = image->texture_chain;
        image->texture_chain = surface;
    }
}

// Draws the chained surfaces of every image for which draw says yes,
// counting the images with a chain when count is set.
template <typename Choose>
void DrawChains(Choose draw, bool count, bool empty)
{
    for (int i = 0; i < numgltextures; ++i) {
        Image &image = gltextures[i];
        if (!image.sequence || !image.texture_chain)
            continue;
        if (count)
            ++c_visible_textures;
        for (Surface *s = image.texture_chain; s; s = s->texture_chain)
            if (draw(*s))
                R_RenderBrushPoly(s);
        if (empty)
            image.texture_chain = nullptr;
    }
}

} // namespace

void R_MarkLeaves()
{
    Model *world = r_worldmodel;
    if (!world)
        return;
    if (r_oldviewcluster == r_viewcluster && r_oldviewcluster2 == r_viewcluster2 &&
        !r_novis->value && r_viewcluster != -1)
        return;
    // A tool for looking at the edges of the visible set.
    if (gl_lockpvs->value)
        return;

    ++r_visframecount;
    r_oldviewcluster = r_viewcluster;
    r_oldviewcluster2 = r_viewcluster2;

    if (r_novis->value || r_viewcluster == -1 || !world->visibility) {
        MarkEverything(world);
        return;
    }

    // Both lengths follow the leaf count, which the loader keeps within
    // the row buffer.
    static uint8_t both[WORLD_MAX_VIS_ROW];
    const uint8_t *vis = Mod_ClusterPVS(r_viewcluster, world);
    if (r_viewcluster2 != r_viewcluster) {
        const size_t bytes = std::min<size_t>((world->num_leafs + 7) / 8, sizeof both);
        memcpy(both, vis, bytes);
        const uint8_t *second = Mod_ClusterPVS(r_viewcluster2, world);
        const size_t words = std::min<size_t>((world->num_leafs + 31) / 32, sizeof both / 4);
        for (size_t i = 0; i < words * 4; ++i)
            both[i] |= second[i];
        vis = both;
    }

    for (int i = 0; i < world->num_leafs; ++i) {
        WorldLeaf &leaf = world->leafs[i];
        const int cluster = leaf.cluster;
        if (cluster == -1 || !(vis[cluster >> 3] & (1 << (cluster & 7))))
            continue;
        MarkUpward(reinterpret_cast<WorldNode *>(&leaf));
    }
}

void R_DrawWorld()
{
    if (!r_drawworld->value || (r_newrefdef.flags & SCENEF_NO_WORLD) || !r_worldmodel)
        return;

    currentmodel = r_worldmodel;
    VectorCopy(r_newrefdef.view_origin, modelorg);

    // World textures animate at two frames a second.
    r_world_entity = SceneEntity{};
    r_world_entity.frame = K_TruncateToInt(r_newrefdef.time * 2.0f);
    currententity = &r_world_entity;

    // The bind caches hold what GL holds (every bind and deletion keeps
    // them so), so they are kept: forgetting them here would send binds of
    // textures that are bound already.
    kglColor3f(1, 1, 1);
    std::fill(std::begin(gl_lms.page_surfaces), std::end(gl_lms.page_surfaces), nullptr);

    // The box covers what the previous frame's walk gathered; this frame's
    // walk gathers afresh.
    R_DrawSkyBox();
    R_ClearSkyBox();

    if (MultitextureActive()) {
        GL_EnableMultitexture(true);
        GL_SelectTexture(KGL_TEXTURE0);
        GL_TexEnv(GL_REPLACE);
        GL_SelectTexture(KGL_TEXTURE1);
        GL_TexEnv(gl_lightmap->value ? GL_REPLACE : GL_MODULATE);
        // Full bright: the walls as the one-unit path leaves them when it
        // skips its lightmap pass.
        if (r_fullbright->value)
            GL_Disable(GL_TEXTURE_2D);
        r_world_batched = R_BeginWorldBatches();
        R_RecursiveWorldNode(r_worldmodel->nodes);
        if (r_world_batched)
            R_DrawWorldBatches();
        r_world_batched = false;
        GL_EnableMultitexture(false);
    } else {
        R_RecursiveWorldNode(r_worldmodel->nodes);
    }

    DrawTextureChains();
    R_BlendLightmaps();
    R_DrawTriangleOutlines();
}

void R_RecursiveWorldNode(WorldNode *node)
{
    // The near side is a call, the far side a loop.
    while (node) {
        if (node->contents == CONTF_SOLID || node->visible_frame != r_visframecount)
            return;
        if (R_CullBox(node->mins, node->maxs))
            return;

        if (node->contents != -1) {
            const WorldLeaf *leaf = reinterpret_cast<const WorldLeaf *>(node);
            const uint8_t *areas = r_newrefdef.area_bits;
            if (areas && !(areas[leaf->area >> 3] & (1 << (leaf->area & 7))))
                return;
            for (int i = 0; i < leaf->num_leaf_surfaces; ++i)
                leaf->first_leaf_surface[i]->visible_frame = r_framecount;
            return;
        }

        const Plane *plane = node->plane;
        const float d = plane->type < 3 ? modelorg[plane->type] - plane->dist
                                        : DotProduct(modelorg, plane->normal) - plane->dist;
        const int side = d >= 0 ? 0 : 1;
        const int sidebit = d >= 0 ? 0 : SURFF_BACKSIDE;

        R_RecursiveWorldNode(node->children[side]);

        // A surface is drawn only from the side it faces.
        Surface *surface = r_worldmodel->surfaces + node->first_surface;
        for (int i = 0; i < node->num_surfaces; ++i, ++surface) {
            if (surface->visible_frame != r_framecount || (surface->flags & SURFF_BACKSIDE) != sidebit)
                continue;
            R_AddWorldSurface(surface);
        }

        node = node->children[1 - side];
    }
}

Image *R_TextureAnimation(const TexInfo *texinfo)
{
    if (!texinfo->next_frame || texinfo->num_frames < 1)
        return texinfo->image;
    // A negative frame counts back through the cycle.
    int steps = currententity->frame % texinfo->num_frames;
    if (steps < 0)
        steps += texinfo->num_frames;
    while (steps-- > 0 && texinfo->next_frame)
        texinfo = texinfo->next_frame;
    return texinfo->image;
}

void DrawTextureChains()
{
    c_visible_textures = 0;
    if (!kglSelectTextureSGIS && !kglActiveTextureARB) {
        DrawChains([](const Surface &) { return true; }, true, true);
    } else {
        // Only warped surfaces are chained here; the rest were drawn with
        // their lightmaps during the walk.
        DrawChains([](const Surface &s) { return !(s.flags & SURFF_WARPED); }, true, false);
        GL_EnableMultitexture(false);
        DrawChains([](const Surface &s) { return (s.flags & SURFF_WARPED) != 0; }, false, true);
    }
    GL_TexEnv(GL_REPLACE);
}
