// Texture units, binding and filter modes: every bind, unit switch and
// texture-environment change goes through here and is skipped when GL
// already holds the value; the mode tables turn the filter and format
// settings into GL values; the shared texture palette is sent from here.
#include <GL/gl.h>

#include <cstddef>

#include "game/k_shared.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"

int gl_filter_min = GL_LINEAR_MIPMAP_NEAREST;
int gl_filter_max = GL_LINEAR;
int gl_tex_solid_format = 3;
int gl_tex_alpha_format = 4;

namespace {

// Extension enums, not in every GL header.
constexpr int kGlRgb2Ext = 0x804E;
constexpr GLenum kSharedTexturePaletteExt = 0x81FB;

// The environment mode last sent on each unit; -1 until the first one, so
// that it always reaches GL.
int lastmodes[2] = {-1, -1};

struct FilterMode {
    const char *name;
    int minimize, maximize;
};

constexpr FilterMode modes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

struct FormatMode {
    const char *name;
    int format;
};

// "default" keeps the legacy component counts, which drivers treat as
// "choose for me" rather than as a sized format.
constexpr FormatMode gl_alpha_modes[] = {
    {"default", 4},         {"GL_RGBA", GL_RGBA},   {"GL_RGBA8", GL_RGBA8},
    {"GL_RGB5_A1", GL_RGB5_A1}, {"GL_RGBA4", GL_RGBA4}, {"GL_RGBA2", GL_RGBA2},
};

constexpr FormatMode gl_solid_modes[] = {
    {"default", 3},        {"GL_RGB", GL_RGB},   {"GL_RGB8", GL_RGB8},
    {"GL_RGB5", GL_RGB5},  {"GL_RGB4", GL_RGB4}, {"GL_R3_G3_B2", GL_R3_G3_B2},
    {"GL_RGB2", kGlRgb2Ext},
};

template <typename Row, size_t N>
const Row *FindMode(const Row (&table)[N], const char *name)
{
    if (!name)
        return nullptr;
    for (const Row &row : table)
        if (K_stricmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

bool HasMultitexture() { return kglSelectTextureSGIS || kglActiveTextureARB; }

} // namespace

void GL_Bind(int texnum)
{
    // Debugging aid: every surface shows the console font.
    if (gl_nobind && gl_nobind->value && draw_chars)
        texnum = draw_chars->texnum;
    int &bound = gl_state.bound_texture[gl_state.active_unit & 1];
    if (bound == texnum)
        return;
    bound = texnum;
    kglBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
}

void GL_MBind(GLenum unit, int texnum)
{
    GL_SelectTexture(unit);
    const int index = unit == KGL_TEXTURE0 ? 0 : 1;
    if (gl_state.bound_texture[index] == texnum)
        return;
    GL_Bind(texnum);
}

void GL_SelectTexture(GLenum unit)
{
    if (!HasMultitexture())
        return;
    const int index = unit == KGL_TEXTURE0 ? 0 : 1;
    if (index == gl_state.active_unit)
        return;
    gl_state.active_unit = index;
    if (kglSelectTextureSGIS) {
        kglSelectTextureSGIS(unit);
    } else {
        kglActiveTextureARB(unit);
        // Client-side texture-coordinate arrays follow the active unit.
        if (kglClientActiveTextureARB)
            kglClientActiveTextureARB(unit);
    }
}

void GL_TexEnv(GLenum mode)
{
    int &last = lastmodes[gl_state.active_unit & 1];
    if (last == static_cast<int>(mode))
        return;
    kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(mode));
    last = static_cast<int>(mode);
}

void GL_EnableMultitexture(int enable)
{
    if (!HasMultitexture())
        return;
    GL_SelectTexture(KGL_TEXTURE1);
    if (enable)
        GL_Enable(GL_TEXTURE_2D);
    else
        GL_Disable(GL_TEXTURE_2D);
    GL_TexEnv(GL_REPLACE);
    GL_SelectTexture(KGL_TEXTURE0);
    GL_TexEnv(GL_REPLACE);
}

void GL_ResetTextureState()
{
    // A new context starts with texture 0 bound on unit 0, which is active;
    // its environment mode is not what the module last set.
    gl_state.bound_texture[0] = 0;
    gl_state.bound_texture[1] = 0;
    gl_state.active_unit = 0;
    lastmodes[0] = lastmodes[1] = -1;
}

void GL_TextureMode(const char *name)
{
    const FilterMode *mode = FindMode(modes, name);
    if (!mode) {
        Com_Printf("bad filter name\n");
        return;
    }
    gl_filter_min = mode->minimize;
    gl_filter_max = mode->maximize;

    // Pictures and skies keep the filters they were uploaded with.
    for (int i = 0; i < numgltextures; ++i) {
        const Image &image = gltextures[i];
        if (image.texnum == 0 || image.type == IMG_PIC || image.type == IMG_SKY)
            continue;
        GL_Bind(image.texnum);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(gl_filter_min));
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(gl_filter_max));
    }
}

void GL_TextureAlphaMode(const char *name)
{
    const FormatMode *mode = FindMode(gl_alpha_modes, name);
    if (!mode) {
        Com_Printf("bad alpha texture mode name\n");
        return;
    }
    gl_tex_alpha_format = mode->format;
}

void GL_TextureSolidMode(const char *name)
{
    const FormatMode *mode = FindMode(gl_solid_modes, name);
    if (!mode) {
        Com_Printf("bad solid texture mode name\n");
        return;
    }
    gl_tex_solid_format = mode->format;
}

void GL_SetTexturePalette(const unsigned palette[256])
{
    if (!kglColorTableEXT || !gl_ext_palettedtexture || !gl_ext_palettedtexture->value || !palette)
        return;
    unsigned char table[768];
    for (int i = 0; i < 256; ++i) {
        table[i * 3 + 0] = static_cast<unsigned char>(palette[i] & 0xff);
        table[i * 3 + 1] = static_cast<unsigned char>((palette[i] >> 8) & 0xff);
        table[i * 3 + 2] = static_cast<unsigned char>((palette[i] >> 16) & 0xff);
    }
    kglColorTableEXT(kSharedTexturePaletteExt, GL_RGB, 256, GL_RGB, GL_UNSIGNED_BYTE, table);
}
