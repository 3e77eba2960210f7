// The host's 2D overlay: console characters, named pictures (at their own
// size or stretched), background tiles, solid fills, the darkening fade and
// raw 8-bit frames, all as immediate-mode quads in the 2D projection.
#include "image/draw.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstring>

#include "game/k_shared.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"

namespace {

// Raw frames are resampled into one texture of this size.
constexpr int kRawSize = 256;
// Texture number of the raw frame: the GL's default texture object.
constexpr int kRawTexnum = 0;
// Tiles repeat every this many host pixels.
constexpr float kTileSize = 64.0f;
// One glyph cell of the 16 × 16 font grid in texture coordinates.
constexpr float kGlyphCell = 1.0f / 16.0f;

// Scratch of Draw_StretchRaw, reused every frame. Rows a frame does not
// fill keep what an earlier frame left.
unsigned char raw_indices[kRawSize * kRawSize];
unsigned raw_texels[kRawSize * kRawSize];

// Some renderers mishandle the alpha test on opaque textures; they draw
// those with the test off.
bool AlphaTestTroubled()
{
    return gl_config.renderer == GLR_GDI || (gl_config.renderer & GLR_VERITE) != 0;
}

// Switches the alpha test off for an opaque picture on those renderers;
// true when it has to be switched back on.
bool Draw_AlphaTestOff(const Image *image)
{
    if (image->has_alpha || !AlphaTestTroubled())
        return false;
    GL_Disable(GL_ALPHA_TEST);
    return true;
}

// One quad from (x0, y0) to (x1, y1), texture (s0, t0) to (s1, t1), corners
// top left, top right, bottom right, bottom left. Host coordinates are
// widened to float before any sum, so no integer can overflow.
void Draw_Quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    kglBegin(GL_QUADS);
    kglTexCoord2f(s0, t0);
    kglVertex2f(x0, y0);
    kglTexCoord2f(s1, t0);
    kglVertex2f(x1, y0);
    kglTexCoord2f(s1, t1);
    kglVertex2f(x1, y1);
    kglTexCoord2f(s0, t1);
    kglVertex2f(x0, y1);
    kglEnd();
}

void Draw_UntexturedQuad(float x0, float y0, float x1, float y1)
{
    kglBegin(GL_QUADS);
    kglVertex2f(x0, y0);
    kglVertex2f(x1, y0);
    kglVertex2f(x1, y1);
    kglVertex2f(x0, y1);
    kglEnd();
}

Image *Draw_FindPicOrSay(const char *name)
{
    Image *image = Draw_FindPic(name);
    if (!image)
        Com_Printf("Can't find pic: %s\n", name ? name : "");
    return image;
}

// Draw_Pic and Draw_StretchPic; console marks the console background, the
// first of which after a 3D view is drawn translucent over that view.
void Draw_PicQuad(Image *image, float x, float y, float w, float h, bool console)
{
    if (scrap_dirty)
        Scrap_Upload();

    const bool alpha_test_off = Draw_AlphaTestOff(image);

    const bool translucent = console && gl_state.view_drawn == 1;
    if (translucent) {
        // Lowered to half the screen the console is at gl_contrans; the
        // further down it reaches, the more opaque it gets.
        int half_height = vid.height / 2;
        if (half_height < 1)
            half_height = 1;
        const float alpha = gl_contrans->value * (y + static_cast<float>(vid.height)) /
                            static_cast<float>(half_height);
        GL_Enable(GL_BLEND);
        GL_Disable(GL_ALPHA_TEST);
        kglColor4f(1, 1, 1, alpha);
    }

    GL_Bind(image->texnum);
    Draw_Quad(x, y, x + w, y + h, image->s_min, image->t_min, image->s_max, image->t_max);

    if (alpha_test_off)
        GL_Enable(GL_ALPHA_TEST);

    if (translucent) {
        GL_Disable(GL_BLEND);
        GL_Enable(GL_ALPHA_TEST);
        kglColor4f(1, 1, 1, 1);
        gl_state.view_drawn = 0;
    }
}

float AsFloat(int value) { return static_cast<float>(value); }

} // namespace

void Draw_InitLocal()
{
    draw_chars = GL_FindImage("pics/conchars.pcx", IMG_PIC);
    // Without the font the console simply shows no text.
    if (!draw_chars)
        return;
    // Texture-mode changes never touch pictures, so the font stays sharp.
    GL_Bind(draw_chars->texnum);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void Draw_Char(int x, int y, int character)
{
    const int c = character & 255;
    // The space, in both halves of the font, and glyphs wholly above the
    // screen draw nothing.
    if ((c & 127) == 32 || y <= -8 || !draw_chars)
        return;

    const float s = AsFloat(c & 15) * kGlyphCell;
    const float t = AsFloat((c >> 4) & 15) * kGlyphCell;
    GL_Bind(draw_chars->texnum);
    Draw_Quad(AsFloat(x), AsFloat(y), AsFloat(x) + 8, AsFloat(y) + 8, s, t, s + kGlyphCell,
              t + kGlyphCell);
}

Image *Draw_FindPic(const char *name)
{
    if (!name)
        return nullptr;
    if (name[0] == '/' || name[0] == '\\')
        return GL_FindImage(name + 1, IMG_PIC);
    char full_name[64];
    Com_sprintf(full_name, sizeof full_name, "pics/%s.pcx", name);
    return GL_FindImage(full_name, IMG_PIC);
}

void Draw_GetPicSize(int *out_width, int *out_height, const char *name)
{
    const Image *image = Draw_FindPic(name);
    *out_width = image ? image->width : -1;
    *out_height = image ? image->height : -1;
}

void Draw_Pic(int x, int y, const char *name)
{
    Image *image = Draw_FindPicOrSay(name);
    if (!image)
        return;
    Draw_PicQuad(image, AsFloat(x), AsFloat(y), AsFloat(image->width), AsFloat(image->height),
                 false);
}

void Draw_StretchPic(int x, int y, int w, int h, const char *name)
{
    Image *image = Draw_FindPicOrSay(name);
    if (!image)
        return;
    Draw_PicQuad(image, AsFloat(x), AsFloat(y), AsFloat(w), AsFloat(h),
                 strcmp(name, "conback") == 0);
}

void Draw_TileClear(int x, int y, int w, int h, const char *name)
{
    Image *image = Draw_FindPicOrSay(name);
    if (!image)
        return;
    const bool alpha_test_off = Draw_AlphaTestOff(image);

    // Texture coordinates follow the screen, so neighbouring tiles line up
    // wherever a rectangle starts; the texture repeats.
    const float x0 = AsFloat(x);
    const float y0 = AsFloat(y);
    const float x1 = x0 + AsFloat(w);
    const float y1 = y0 + AsFloat(h);
    GL_Bind(image->texnum);
    Draw_Quad(x0, y0, x1, y1, x0 / kTileSize, y0 / kTileSize, x1 / kTileSize, y1 / kTileSize);

    if (alpha_test_off)
        GL_Enable(GL_ALPHA_TEST);
}

void Draw_Fill(int x, int y, int w, int h, int colour_index)
{
    // A negative index is as bad as one above 255.
    if (static_cast<unsigned>(colour_index) > 255)
        Sys_Error("Draw_Fill: bad color");

    // The entry's alpha is ignored: index 255 fills with its opaque colour.
    const auto *rgba = reinterpret_cast<const unsigned char *>(&d_8to24table[colour_index]);
    GL_Disable(GL_TEXTURE_2D);
    kglColor3f(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f);
    const float x0 = AsFloat(x);
    const float y0 = AsFloat(y);
    Draw_UntexturedQuad(x0, y0, x0 + AsFloat(w), y0 + AsFloat(h));
    kglColor4f(1, 1, 1, 1);
    GL_Enable(GL_TEXTURE_2D);
}

void Draw_FadeScreen()
{
    GL_Enable(GL_BLEND);
    GL_Disable(GL_TEXTURE_2D);
    kglColor4f(0, 0, 0, 0.8f);
    Draw_UntexturedQuad(0, 0, AsFloat(vid.width), AsFloat(vid.height));
    kglColor4f(1, 1, 1, 1);
    GL_Enable(GL_TEXTURE_2D);
    GL_Disable(GL_BLEND);
}

void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, unsigned char *pixels)
{
    if (cols <= 0 || rows <= 0 || !pixels)
        return;

    // Frames up to 256 rows keep their rows; taller ones are sampled down
    // to 256 and then fill the whole texture.
    const int trows = rows <= kRawSize ? rows : kRawSize;
    const float t = AsFloat(trows) / AsFloat(kRawSize);

    // Columns are sampled at the centres of 256 equal steps in 16.16 fixed
    // point; 64-bit sums keep frames of any width in range.
    const int64_t step = static_cast<int64_t>(cols) * 65536 / kRawSize;
    int source_column[kRawSize];
    for (int j = 0; j < kRawSize; ++j)
        source_column[j] = static_cast<int>((step / 2 + j * step) >> 16);

    const bool paletted = kglColorTableEXT != nullptr;
    for (int i = 0; i < trows; ++i) {
        // trunc(i × rows / 256) < rows: never past the last row.
        const int64_t row = rows <= kRawSize ? i : static_cast<int64_t>(i) * rows / kRawSize;
        const unsigned char *source = pixels + row * static_cast<int64_t>(cols);
        if (paletted) {
            unsigned char *out = raw_indices + i * kRawSize;
            for (int j = 0; j < kRawSize; ++j)
                out[j] = source[source_column[j]];
        } else {
            unsigned *out = raw_texels + i * kRawSize;
            for (int j = 0; j < kRawSize; ++j)
                out[j] = r_rawpalette[source[source_column[j]]];
        }
    }

    GL_Bind(kRawTexnum);
    if (paletted)
        kglTexImage2D(GL_TEXTURE_2D, 0, GL_COLOR_INDEX8_EXT, kRawSize, kRawSize, 0, GL_COLOR_INDEX,
                      GL_UNSIGNED_BYTE, raw_indices);
    else
        kglTexImage2D(GL_TEXTURE_2D, 0, gl_tex_solid_format, kRawSize, kRawSize, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, raw_texels);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // Every raw frame is opaque.
    const bool alpha_test_off = AlphaTestTroubled();
    if (alpha_test_off)
        GL_Disable(GL_ALPHA_TEST);
    const float x0 = AsFloat(x);
    const float y0 = AsFloat(y);
    Draw_Quad(x0, y0, x0 + AsFloat(w), y0 + AsFloat(h), 0, 0, 1, t);
    if (alpha_test_off)
        GL_Enable(GL_ALPHA_TEST);
}
