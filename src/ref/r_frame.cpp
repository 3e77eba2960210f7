// Frame begin, where console changes take effect and the 2D projection is
// set up; the GL state every drawer assumes; the palette of paletted
// textures and raw frames; the "gl_strings" command.
#include "ref/r_local.h"

#include <GL/gl.h>

#include "glbind/kgl.h"
#include "image/image.h"
#include "platform/glw.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"

namespace {

// Point-parameter and shared-palette enums.
constexpr GLenum kPointSizeMinExt = 0x8126;
constexpr GLenum kPointSizeMaxExt = 0x8127;
constexpr GLenum kDistanceAttenuationExt = 0x8129;
constexpr GLenum kSharedTexturePaletteExt = 0x81FB;

bool AnyRestartSettingChanged()
{
    return gl_mode->modified || vid_fullscreen->modified || gl_coloredlightmaps->modified;
}

// The host lays out its screen in units of gl_scale window pixels.
void AnnounceScaledWindow()
{
    // Anything below 1 (or not a number) would make the host's layout larger
    // than the window.
    if (!(gl_scale->value >= 1.0f))
        ri.SetVarValue("gl_scale", 1.0f);

    // When the host does not know the mode, the window's own size is
    // announced.
    int width = vid.width;
    int height = vid.height;
    ri.GetModeInfo(&width, &height, K_TruncateToInt(gl_mode->value));

    const float inverse = 1.0f / gl_scale->value;
    ri.NewWindow(K_TruncateToInt(static_cast<float>(width) * inverse),
                 K_TruncateToInt(static_cast<float>(height) * inverse));
    gl_scale->modified = 0;
}

} // namespace

void R_BeginFrame(float stereo_separation)
{
    gl_state.stereo_separation = stereo_separation;

    // The module never restarts itself; it asks the host to.
    if (AnyRestartSettingChanged()) {
        ConsoleVar *ref = ri.GetVar("vid_ref", "gl", 0);
        if (ref)
            ref->modified = 1;
    }

    if (gl_log->modified) {
        GLimp_EnableLogging(K_TruncateToInt(gl_log->value));
        gl_log->modified = 0;
    }

    if (gl_scale->modified)
        AnnounceScaledWindow();

    if (gl_log->value)
        GLimp_LogNewFrame();

    if (vid_gamma->modified) {
        vid_gamma->modified = 0;
        if (gl_config.renderer & GLR_VOODOO)
            GL_Set3dfxGammaVariables(vid_gamma->value);
    }

    GLimp_BeginFrame(stereo_separation);

    // The 2D projection the host's drawing expects.
    R_Set2DProjection();

    if (gl_drawbuffer->modified) {
        gl_drawbuffer->modified = 0;
        kglDrawBuffer(K_stricmp(gl_drawbuffer->string, "GL_FRONT") == 0 ? GL_FRONT : GL_BACK);
    }

    if (gl_texturemode->modified) {
        GL_TextureMode(gl_texturemode->string);
        gl_texturemode->modified = 0;
    }
    if (gl_texturealphamode->modified) {
        GL_TextureAlphaMode(gl_texturealphamode->string);
        gl_texturealphamode->modified = 0;
    }
    if (gl_texturesolidmode->modified) {
        GL_TextureSolidMode(gl_texturesolidmode->string);
        gl_texturesolidmode->modified = 0;
    }

    GL_UpdateSwapInterval();

    R_Clear();
}

void GL_SetDefaultState()
{
    // The context is new; it holds GL's initial state.
    GL_ResetDrawState();
    kglClearColor(0, 0, 0, 1);
    kglCullFace(GL_FRONT);

    GL_Enable(GL_TEXTURE_2D);
    GL_Enable(GL_ALPHA_TEST);
    kglAlphaFunc(GL_GREATER, 0.666f);

    GL_Disable(GL_DEPTH_TEST);
    GL_Disable(GL_CULL_FACE);
    GL_Disable(GL_BLEND);
    kglColor4f(1, 1, 1, 1);

    kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    kglShadeModel(GL_FLAT);
    // Colour-index uploads are rows of one byte a texel, packed: a mip level
    // narrower than four texels would be read with gaps otherwise.
    kglPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    GL_TextureMode(gl_texturemode->string);
    GL_TextureAlphaMode(gl_texturealphamode->string);
    GL_TextureSolidMode(gl_texturesolidmode->string);

    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(gl_filter_min));
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(gl_filter_max));
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);

    GL_BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    GL_TexEnv(GL_REPLACE);

    // Point sizes are read here only, so they take effect at start-up.
    if (kglPointParameterfEXT) {
        const GLfloat attenuation[3] = {gl_particle_att_a->value, gl_particle_att_b->value,
                                        gl_particle_att_c->value};
        GL_Enable(GL_POINT_SMOOTH);
        kglPointParameterfEXT(kPointSizeMinExt, gl_particle_min_size->value);
        kglPointParameterfEXT(kPointSizeMaxExt, gl_particle_max_size->value);
        if (kglPointParameterfvEXT)
            kglPointParameterfvEXT(kDistanceAttenuationExt, attenuation);
    }

    if (kglColorTableEXT && gl_ext_palettedtexture->value) {
        GL_Enable(kSharedTexturePaletteExt);
        GL_SetTexturePalette(d_8to24table);
    }

    GL_UpdateSwapInterval();
}

void GL_UpdateSwapInterval()
{
    // No swap interval is set on this platform; only the flag is consumed.
    if (gl_swapinterval->modified)
        gl_swapinterval->modified = 0;
}

void R_SetPalette(const unsigned char *palette)
{
    // Built byte by byte: red, green, blue, alpha in memory order.
    auto *raw = reinterpret_cast<unsigned char *>(r_rawpalette);
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            raw[i * 4 + 0] = palette[i * 3 + 0];
            raw[i * 4 + 1] = palette[i * 3 + 1];
            raw[i * 4 + 2] = palette[i * 3 + 2];
            raw[i * 4 + 3] = 0xff;
        }
    } else {
        const auto *game = reinterpret_cast<const unsigned char *>(d_8to24table);
        for (int i = 0; i < 256; ++i) {
            raw[i * 4 + 0] = game[i * 4 + 0];
            raw[i * 4 + 1] = game[i * 4 + 1];
            raw[i * 4 + 2] = game[i * 4 + 2];
            raw[i * 4 + 3] = 0xff;
        }
    }
    // Outside a started module there is no GL to hand the palette to; the
    // raw-frame colours are kept all the same.
    if (!kglClearColor || !kglClear)
        return;
    GL_SetTexturePalette(r_rawpalette);

    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    kglClearColor(0, 0, 0, 1);
}

void GL_Strings_f()
{
    auto printable = [](const char *text) { return text ? text : ""; };
    Com_Printf("GL_VENDOR: %s\n", printable(gl_config.gl_vendor));
    Com_Printf("GL_RENDERER: %s\n", printable(gl_config.gl_renderer));
    Com_Printf("GL_VERSION: %s\n", printable(gl_config.gl_version));
    Com_Printf("GL_EXTENSIONS: %s\n", printable(gl_config.gl_extensions));
}
