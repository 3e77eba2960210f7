// Drawing world and brush-model surfaces once the walk has chosen them.
// With two texture units a surface is drawn in one pass, wall texture on
// unit 0 and its lightmap page on unit 1; with one unit the wall texture is
// drawn first and the surface filed under its page, and the pages are
// blended over the walls afterwards. Lightmaps whose light changed are
// composed again before they are drawn (with one unit, as their page comes
// up in the blend): into the surface's own page when the change lasts
// (style 0 and styles 32 up), into the shared dynamic page when it changes
// every frame. Translucent surfaces are drawn last, without lightmaps.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

// Lightmap texels of one surface: the composer takes at most this many.
uint8_t r_lightmap_scratch[MAX_BLOCKLIGHT_SAMPLES * LIGHTMAP_BYTES];

// Styles 1 to 31 are the ones a host animates every frame; caching them in
// the static page would cost an upload per frame anyway.
constexpr int kFirstCachedStyle = 32;

} // namespace

LightmapSource R_CheckLightmap(const Surface &surface)
{
    int m = 0;
    bool changed = false;
    const int styles = Surface_StyleCount(surface);
    for (; m < styles; ++m)
        if (r_newrefdef.light_styles[surface.styles[m]].brightness != surface.built_style_light[m]) {
            changed = true;
            break;
        }
    const bool lit_now = surface.dlight_frame == r_framecount;
    if (!changed && !lit_now)
        return LightmapSource::Page;
    if (!gl_dynamic->value ||
        (surface.texinfo->flags & (TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66)))
        return LightmapSource::Page;
    if (lit_now || (changed && surface.styles[m] >= 1 && surface.styles[m] < kFirstCachedStyle))
        return LightmapSource::RebuiltDynamic;
    return LightmapSource::Rebuilt;
}

namespace {

// Sends the composed scratch texels to the bound page at the surface's own
// place in it.
void UploadSurfaceLightmap(const Surface &surface)
{
    kglTexSubImage2D(GL_TEXTURE_2D, 0, surface.lightmap_s, surface.lightmap_t,
                     Surface_LightmapWidth(surface), Surface_LightmapHeight(surface), GL_RGBA,
                     GL_UNSIGNED_BYTE, r_lightmap_scratch);
}

bool ComposeIntoScratch(Surface &surface)
{
    return R_BuildLightMap(&surface, r_lightmap_scratch, Surface_LightmapWidth(surface) * LIGHTMAP_BYTES);
}

void FileUnderPage(Surface *surface, int page)
{
    surface->lightmap_chain = gl_lms.page_surfaces[page];
    gl_lms.page_surfaces[page] = surface;
}

// Both factors of the lightmap blend, chosen by the lightmap format.
void R_SetLightmapBlend()
{
    const char mode = R_MonoLightmapChar(0);
    if (gl_saturatelighting->value)
        GL_BlendFunc(GL_ONE, GL_ONE);
    else if (mode == '0' || mode == 'I' || mode == 'L')
        GL_BlendFunc(GL_ZERO, GL_SRC_COLOR);
    else
        GL_BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Draws the surfaces from first up to (not including) last with lightmap
// coordinates moved from their static places to their dynamic ones.
void DrawDynamicBatch(const Surface *first, const Surface *last)
{
    for (const Surface *s = first; s != last; s = s->lightmap_chain) {
        if (!s->polys)
            continue;
        DrawGLPolyChain(s->polys,
                        static_cast<float>(s->lightmap_s - s->dynamic_s) / BLOCK_WIDTH,
                        static_cast<float>(s->lightmap_t - s->dynamic_t) / BLOCK_HEIGHT);
    }
}

void R_BlendDynamicLightmaps(bool count)
{
    if (count)
        ++c_visible_lightmaps;
    Surface *batch_start = gl_lms.page_surfaces[0];
    if (!batch_start)
        return;
    LM_InitBlock();
    GL_Bind(gl_state.lightmap_base + 0);

    for (Surface *s = batch_start; s; s = s->lightmap_chain) {
        const int smax = Surface_LightmapWidth(*s);
        const int tmax = Surface_LightmapHeight(*s);
        if (!LM_AllocBlock(smax, tmax, &s->dynamic_s, &s->dynamic_t)) {
            LM_UploadBlock(true);
            DrawDynamicBatch(batch_start, s);
            batch_start = s;
            LM_InitBlock();
            // Every lit surface of a loaded world fitted an empty static
            // page, so it fits the empty dynamic page.
            if (!LM_AllocBlock(smax, tmax, &s->dynamic_s, &s->dynamic_t))
                continue;
        }
        uint8_t *at = gl_lms.buffer + (s->dynamic_t * BLOCK_WIDTH + s->dynamic_s) * LIGHTMAP_BYTES;
        R_BuildLightMap(s, at, BLOCK_WIDTH * LIGHTMAP_BYTES);
    }
    if (batch_start) {
        LM_UploadBlock(true);
        DrawDynamicBatch(batch_start, nullptr);
    }
}

} // namespace

bool R_RebuildOwnLightmap(Surface *surface)
{
    if (!ComposeIntoScratch(*surface))
        return false;
    R_SetCacheState(surface);
    UploadSurfaceLightmap(*surface);
    return true;
}

float R_FlowScroll()
{
    const float q = r_newrefdef.time / 40.0f;
    float scroll = -64.0f * (q - std::trunc(q));
    if (scroll == 0.0f)
        scroll = -64.0f;
    return scroll;
}

void DrawGLPoly(const GlPoly *poly)
{
    kglBegin(GL_POLYGON);
    for (int i = 0; i < poly->num_verts; ++i) {
        const float *v = poly->verts[i];
        kglTexCoord2f(v[3], v[4]);
        kglVertex3fv(v);
    }
    kglEnd();
}

void DrawGLFlowingPoly(const Surface *surface)
{
    const GlPoly *poly = surface->polys;
    if (!poly)
        return;
    const float scroll = R_FlowScroll();
    kglBegin(GL_POLYGON);
    for (int i = 0; i < poly->num_verts; ++i) {
        const float *v = poly->verts[i];
        kglTexCoord2f(v[3] + scroll, v[4]);
        kglVertex3fv(v);
    }
    kglEnd();
}

void DrawGLPolyChain(const GlPoly *poly, float s_offset, float t_offset)
{
    for (; poly; poly = poly->chain) {
        kglBegin(GL_POLYGON);
        for (int i = 0; i < poly->num_verts; ++i) {
            const float *v = poly->verts[i];
            kglTexCoord2f(v[5] - s_offset, v[6] - t_offset);
            kglVertex3fv(v);
        }
        kglEnd();
    }
}

void R_RenderBrushPoly(Surface *surface)
{
    ++c_brush_polys;
    const Image *image = R_TextureAnimation(surface->texinfo);

    if (surface->flags & SURFF_WARPED) {
        GL_Bind(image->texnum);
        GL_TexEnv(GL_MODULATE);
        const float dim = gl_state.inv_intensity;
        kglColor4f(dim, dim, dim, 1);
        EmitWaterPolys(surface);
        GL_TexEnv(GL_REPLACE);
        return;
    }

    GL_Bind(image->texnum);
    GL_TexEnv(GL_REPLACE);
    if (surface->texinfo->flags & TEXF_FLOWING)
        DrawGLFlowingPoly(surface);
    else if (surface->polys)
        DrawGLPoly(surface->polys);

    // Composed with the other dynamic lightmaps by the blend pass; one
    // rebuilt into its own page is composed there too, where its page is
    // bound anyway: binding the page here would make the next surface bind
    // its wall texture again.
    const bool dynamic = R_CheckLightmap(*surface) == LightmapSource::RebuiltDynamic;
    FileUnderPage(surface, dynamic ? 0 : surface->lightmap_page);
}

void GL_RenderLightmappedPoly(Surface *surface)
{
    const Image *image = R_TextureAnimation(surface->texinfo);
    int page = surface->lightmap_page;

    const LightmapSource source = R_CheckLightmap(*surface);
    if (source != LightmapSource::Page && ComposeIntoScratch(*surface)) {
        if (source == LightmapSource::RebuiltDynamic) {
            // The surface's own place in the dynamic page, so its lightmap
            // coordinates hold; the next dynamic surface overwrites it once
            // this one is drawn.
            page = 0;
        } else {
            R_SetCacheState(surface);
        }
        GL_MBind(KGL_TEXTURE1, gl_state.lightmap_base + page);
        UploadSurfaceLightmap(*surface);
    }

    ++c_brush_polys;
    GL_MBind(KGL_TEXTURE0, image->texnum);
    GL_MBind(KGL_TEXTURE1, gl_state.lightmap_base + page);

    const float scroll = (surface->texinfo->flags & TEXF_FLOWING) ? R_FlowScroll() : 0.0f;
    const GlPoly *first = surface->polys;
    for (const GlPoly *poly = first; poly; poly = poly->chain) {
        kglBegin(GL_POLYGON);
        for (int i = 0; i < first->num_verts; ++i) {
            const float *v = poly->verts[i];
            kglMTexCoord2fSGIS(KGL_TEXTURE0, v[3] + scroll, v[4]);
            kglMTexCoord2fSGIS(KGL_TEXTURE1, v[5], v[6]);
            kglVertex3fv(v);
        }
        kglEnd();
    }
}

void R_BlendLightmaps()
{
    if (r_fullbright->value || !r_worldmodel || !r_worldmodel->light_data)
        return;

    const bool world = currentmodel == r_worldmodel;
    if (world)
        c_visible_lightmaps = 0;
    // With two units the walls were drawn lit and nothing was filed: there
    // is no pass to set the state for. The dynamic page counts all the same
    // (with nothing filed it counts and draws nothing).
    if (std::none_of(std::begin(gl_lms.page_surfaces), std::end(gl_lms.page_surfaces),
                     [](const Surface *list) { return list != nullptr; })) {
        if (gl_dynamic->value)
            R_BlendDynamicLightmaps(world);
        return;
    }

    // The walls already wrote depth.
    GL_DepthMask(GL_FALSE);
    // With gl_lightmap the pass overwrites the walls: lightmaps alone.
    if (!gl_lightmap->value) {
        GL_Enable(GL_BLEND);
        R_SetLightmapBlend();
    }

    for (int page = 1; page < MAX_LIGHTMAPS; ++page) {
        Surface *list = gl_lms.page_surfaces[page];
        if (!list)
            continue;
        if (world)
            ++c_visible_lightmaps;
        GL_Bind(gl_state.lightmap_base + page);
        for (Surface *s = list; s; s = s->lightmap_chain) {
            // The wall pass left the lasting changes of light to this pass.
            if (R_CheckLightmap(*s) == LightmapSource::Rebuilt)
                R_RebuildOwnLightmap(s);
            if (s->polys)
                DrawGLPolyChain(s->polys, 0, 0);
        }
    }

    if (gl_dynamic->value)
        R_BlendDynamicLightmaps(world);

    GL_Disable(GL_BLEND);
    GL_BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_DepthMask(GL_TRUE);
}

void R_ChainTranslucent(Surface *surface)
{
    // A brush model drawn twice in a frame, or a face a damaged map gives to
    // the world and an inline model both, would chain the surface onto
    // itself and the pass would never end; it is drawn at its place in the
    // world either way.
    if (surface->translucent_frame == r_framecount)
        return;
    surface->translucent_frame = r_framecount;
    surface->texture_chain = r_alpha_surfaces;
    r_alpha_surfaces = surface;
}

void R_DrawAlphaSurfaces()
{
    // Entities changed the matrix since the world was drawn.
    kglLoadMatrixf(r_world_matrix);
    GL_Enable(GL_BLEND);
    GL_TexEnv(GL_MODULATE);

    const float dim = gl_state.inv_intensity;
    for (Surface *s = r_alpha_surfaces; s; s = s->texture_chain) {
        // Translucent surfaces do not animate.
        GL_Bind(s->texinfo->image->texnum);
        ++c_brush_polys;
        const int flags = s->texinfo->flags;
        const float alpha = (flags & TEXF_ALPHA33) ? 0.33f : (flags & TEXF_ALPHA66) ? 0.66f : 1.0f;
        kglColor4f(dim, dim, dim, alpha);
        if (s->flags & SURFF_WARPED)
            EmitWaterPolys(s);
        else if (flags & TEXF_FLOWING)
            DrawGLFlowingPoly(s);
        else if (s->polys)
            DrawGLPoly(s->polys);
    }

    GL_TexEnv(GL_REPLACE);
    kglColor4f(1, 1, 1, 1);
    GL_Disable(GL_BLEND);
    r_alpha_surfaces = nullptr;
}

void R_DrawTriangleOutlines()
{
    if (!gl_showtris->value)
        return;
    GL_Disable(GL_TEXTURE_2D);
    GL_Disable(GL_DEPTH_TEST);
    kglColor4f(1, 1, 1, 1);
    for (const Surface *list : gl_lms.page_surfaces)
        for (const Surface *s = list; s; s = s->lightmap_chain)
            for (const GlPoly *poly = s->polys; poly; poly = poly->chain)
                for (int j = 2; j < poly->num_verts; ++j) {
                    kglBegin(GL_LINE_STRIP);
                    kglVertex3fv(poly->verts[0]);
                    kglVertex3fv(poly->verts[j - 1]);
                    kglVertex3fv(poly->verts[j]);
                    kglVertex3fv(poly->verts[0]);
                    kglEnd();
                }
    GL_Enable(GL_DEPTH_TEST);
    GL_Enable(GL_TEXTURE_2D);
}
