// The lightmap atlas: packs the lightmaps of a world's lit surfaces into
// 128 x 128 pages while the world loads, composes each one straight into
// the staging image of the page being filled and uploads every page once,
// when it is full. The same packer and staging image batch the dynamic
// lightmaps of a frame into page 0.
#include <GL/gl.h>

#include <algorithm>
#include <cctype>

#include "glbind/kgl.h"
#include "image/image.h"
#include "image/img_atlas.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"
#include "world/world.h"

LightmapState gl_lms;
LightStyle lightstyles[MAX_LIGHTSTYLES];
int lm_page_textures;

namespace {

// Pages start at the texture number just below the scrap and the images.
constexpr int kLightmapTexnumBase = TEXNUM_LIGHTMAPS;

// True between GL_BeginBuildingLightmaps and GL_EndBuildingLightmaps, and
// the world being built.
bool lm_building;
const Model *lm_world;

// Binds a page that is about to be made afresh and gives it its filters,
// which nothing changes afterwards: updates of a page only bind it.
void LM_BindNewPage(int page)
{
    GL_Bind(gl_state.lightmap_base + page);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    lm_page_textures = std::max(lm_page_textures, page + 1);
}

int LM_InternalFormat()
{
    switch (R_MonoLightmapChar(0)) {
    case 'A':
    case 'C': return gl_tex_alpha_format;
    case 'I': return GL_INTENSITY8;
    case 'L': return GL_LUMINANCE8;
    default: return gl_tex_solid_format;
    }
}

} // namespace

char R_MonoLightmapChar(int index)
{
    const char *mode = gl_monolightmap && gl_monolightmap->string ? gl_monolightmap->string : "";
    // An empty value has no terminator past its first byte to read.
    for (int i = 0; i < index; ++i)
        if (!mode[i])
            return '\0';
    return static_cast<char>(std::toupper(static_cast<unsigned char>(mode[index])));
}

void LM_InitBlock()
{
    std::fill(std::begin(gl_lms.allocated), std::end(gl_lms.allocated), 0);
}

bool LM_AllocBlock(int w, int h, int *x, int *y)
{
    return Atlas_AllocBlock(gl_lms.allocated, BLOCK_HEIGHT, w, h, x, y);
}

void LM_UploadBlock(bool dynamic)
{
    if (dynamic) {
        // The dynamic page exists since the world was built.
        GL_Bind(gl_state.lightmap_base + 0);
        const int height = *std::max_element(std::begin(gl_lms.allocated), std::end(gl_lms.allocated));
        kglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, BLOCK_WIDTH, height, GL_RGBA, GL_UNSIGNED_BYTE,
                         gl_lms.buffer);
        return;
    }

    LM_BindNewPage(gl_lms.current_page);
    kglTexImage2D(GL_TEXTURE_2D, 0, gl_lms.internal_format, BLOCK_WIDTH, BLOCK_HEIGHT, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, gl_lms.buffer);
    if (++gl_lms.current_page == MAX_LIGHTMAPS)
        Com_Error(ERRLVL_ABORT, "LM_UploadBlock() - MAX_LIGHTMAPS exceeded\n");
}

void GL_BeginBuildingLightmaps(Model *world)
{
    lm_world = world;
    // The batches of the last world are of no use to this one.
    R_ForgetWorldBatches();
    LM_InitBlock();
    std::fill(std::begin(gl_lms.page_surfaces), std::end(gl_lms.page_surfaces), nullptr);
    lm_building = true;

    // No surface is lit by dynamic lights while it is composed: their stamps
    // are all 0.
    r_framecount = 1;

    GL_EnableMultitexture(true);
    GL_SelectTexture(KGL_TEXTURE1);

    // Neutral styles: every lightmap is built at brightness 3, so the first
    // frame rebuilds only the styles whose value differs.
    for (LightStyle &style : lightstyles) {
        style.rgb[0] = style.rgb[1] = style.rgb[2] = 1.0f;
        style.brightness = 3.0f;
    }
    r_newrefdef.light_styles = lightstyles;

    if (!gl_state.lightmap_base)
        gl_state.lightmap_base = kLightmapTexnumBase;
    gl_lms.current_page = 1;
    gl_lms.internal_format = LM_InternalFormat();

    // The dynamic page: every frame writes the texels it draws before it
    // draws them, so whatever the staging image holds will do.
    LM_BindNewPage(0);
    kglTexImage2D(GL_TEXTURE_2D, 0, gl_lms.internal_format, BLOCK_WIDTH, BLOCK_HEIGHT, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, gl_lms.buffer);
}

void GL_CreateSurfaceLightmap(Surface *surface)
{
    if (surface->flags & (SURFF_SKY | SURFF_WARPED))
        return;
    if (const char *refusal = R_LightmapRefusal(*surface))
        Com_Error(ERRLVL_ABORT, "%s", refusal);

    const int smax = Surface_LightmapWidth(*surface);
    const int tmax = Surface_LightmapHeight(*surface);

    if (!LM_AllocBlock(smax, tmax, &surface->lightmap_s, &surface->lightmap_t)) {
        LM_UploadBlock(false);
        LM_InitBlock();
        if (!LM_AllocBlock(smax, tmax, &surface->lightmap_s, &surface->lightmap_t))
            Com_Error(ERRLVL_FATAL, "Consecutive calls to LM_AllocBlock(%d,%d) failed\n", smax,
                      tmax);
    }

    surface->lightmap_page = gl_lms.current_page;

    R_SetCacheState(surface);
    uint8_t *base = gl_lms.buffer +
                    (surface->lightmap_t * BLOCK_WIDTH + surface->lightmap_s) * LIGHTMAP_BYTES;
    R_BuildLightMap(surface, base, BLOCK_WIDTH * LIGHTMAP_BYTES);
}

void GL_EndBuildingLightmaps()
{
    // The last page may raise the page limit, which abandons the load; the
    // build is over only once it is up.
    LM_UploadBlock(false);
    lm_building = false;
    GL_EnableMultitexture(false);
    R_PrepareWorldBatches(lm_world);
}

void GL_AbortBuildingLightmaps()
{
    if (!lm_building)
        return;
    lm_building = false;

    // No world is left to use any page: the world slot is being cleared, so
    // the pages of earlier worlds go too.
    if (lm_page_textures > 0 && kglDeleteTextures) {
        GLuint names[MAX_LIGHTMAPS];
        const int count = std::min(lm_page_textures, MAX_LIGHTMAPS);
        for (int i = 0; i < count; ++i)
            names[i] = static_cast<GLuint>(gl_state.lightmap_base + i);
        kglDeleteTextures(count, names);
        // A deleted texture that was bound leaves its unit bound to none.
        for (int &bound : gl_state.bound_texture)
            if (bound >= gl_state.lightmap_base && bound < gl_state.lightmap_base + count)
                bound = -1;
    }
    lm_page_textures = 0;

    LM_InitBlock();
    std::fill(std::begin(gl_lms.page_surfaces), std::end(gl_lms.page_surfaces), nullptr);
    gl_lms.current_page = 1;
    GL_EnableMultitexture(false);
}
