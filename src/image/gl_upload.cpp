// The texture upload pipeline: creating a registry image from decoded
// pixels, the scrap atlas for small 2D pictures, and the CPU side of every
// upload (8-bit to 32-bit conversion, sizing, resampling, light scaling,
// mipmaps, paletted textures) plus the flood fill of 8-bit skins.
#include <GL/gl.h>

#include <cstdint>
#include <cstring>

#include "glbind/kgl.h"
#include "image/image.h"
#include "image/img_atlas.h"
#include "image/img_bytes.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"

int upload_width = 0;
int upload_height = 0;
int uploaded_paletted = 0;

unsigned char scrap_texels[SCRAP_SIZE * SCRAP_SIZE];
int scrap_allocated[SCRAP_SIZE];
int scrap_dirty = 0;

namespace {

constexpr GLenum kColorIndex8Ext = 0x80E5;

// Largest side of any uploaded level.
constexpr int kMaxUploadSide = 256;
// Largest 8-bit source GL_Upload8 converts (a sky face is 512 x 256).
constexpr long long kMaxUpload8Texels = 512 * 256;
// Largest picture that goes into the scrap.
constexpr int kMaxScrapSide = 63;
// The ".wal" header up to and including the pixel offset.
constexpr size_t kWalHeaderSize = 44;
// Flood-fill ring positions are 16-bit.
constexpr int kMaxFloodFillSide = 32767;

// Component counts naming the outcome of the alpha scan.
constexpr int gl_solid_format = 3;
constexpr int gl_alpha_format = 4;

// Working storage, one upload at a time.
unsigned scaled_texels[kMaxUploadSide * kMaxUploadSide];
unsigned char paletted_texels[kMaxUploadSide * kMaxUploadSide];
unsigned converted_texels[kMaxUpload8Texels];

// Smallest power of two not below value, for value ≥ 1; values beyond
// 2^30 stop there (every upload is clamped to 256 later).
int CeilPowerOfTwo(int value)
{
    int power = 1;
    while (power < value && power < (1 << 30))
        power <<= 1;
    return power;
}

int ClampSide(int side)
{
    if (side > kMaxUploadSide)
        return kMaxUploadSide;
    return side < 1 ? 1 : side;
}

// gl_picmip as a shift: negative values act as 0, and anything from 30 up
// already takes every side down to the clamp at 1.
int PicmipShift()
{
    const int picmip = gl_picmip ? K_TruncateToInt(gl_picmip->value) : 0;
    if (picmip < 0)
        return 0;
    return picmip > 30 ? 30 : picmip;
}

bool UsePalettedUpload(bool has_alpha)
{
    return kglColorTableEXT && gl_ext_palettedtexture && gl_ext_palettedtexture->value &&
           !has_alpha && gl_state.palette_16to8;
}

// One level: as colour indices through the shared palette when allowed,
// else as RGBA in the chosen internal format.
void UploadLevel(int level, const unsigned char *texels, int width, int height, bool has_alpha,
                 int internal_format)
{
    if (UsePalettedUpload(has_alpha)) {
        uploaded_paletted = 1;
        GL_BuildPalettedTexture(paletted_texels, texels, width, height);
        kglTexImage2D(GL_TEXTURE_2D, level, kColorIndex8Ext, width, height, 0, GL_COLOR_INDEX,
                      GL_UNSIGNED_BYTE, paletted_texels);
    } else {
        kglTexImage2D(GL_TEXTURE_2D, level, internal_format, width, height, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, texels);
    }
}

// Texels as bytes: callers hand in byte buffers of any alignment.
const unsigned char *Bytes(const unsigned *texels)
{
    return reinterpret_cast<const unsigned char *>(texels);
}
unsigned char *Bytes(unsigned *texels) { return reinterpret_cast<unsigned char *>(texels); }

// Clears a slot that an Error left half filled while it unwinds through
// GL_LoadPic.
struct SlotGuard {
    Image *image;
    int previous_count;
    bool done = false;
    ~SlotGuard()
    {
        if (done)
            return;
        *image = Image{};
        numgltextures = previous_count;
    }
};

// The logical size of a ".tga" or ".jpg" substitute: that of the ".wal" it
// replaces, when one exists with a usable header.
void TakeWallSize(const char *name, Image &image)
{
    const size_t length = strlen(name);
    if (length < 4)
        return;
    const char *ending = name + length - 4;
    if (strcmp(ending, ".tga") != 0 && strcmp(ending, ".jpg") != 0)
        return;
    char wal_name[sizeof image.name];
    if (length >= sizeof wal_name)
        return;
    memcpy(wal_name, name, length - 4);
    memcpy(wal_name + length - 4, ".wal", 5);

    HostFile file(wal_name);
    // Only the header must be there; the wall's pixels are not used.
    if (!file.Loaded() || file.Bytes().size() < kWalHeaderSize)
        return;
    ByteReader in(file.Bytes());
    const int32_t width = static_cast<int32_t>(in.Le32At(32));
    const int32_t height = static_cast<int32_t>(in.Le32At(36));
    // A size that no texture can have keeps the picture's own: world
    // texture coordinates divide by it.
    if (width <= 0 || height <= 0)
        return;
    image.width = width;
    image.height = height;
}

} // namespace

void Scrap_Clear()
{
    memset(scrap_texels, 0, sizeof scrap_texels);
    memset(scrap_allocated, 0, sizeof scrap_allocated);
    scrap_dirty = 0;
}

int Scrap_AllocBlock(int w, int h, int *x, int *y)
{
    // x stops at 255 - w: a picture never touches the right edge.
    return Atlas_AllocBlock(scrap_allocated, SCRAP_SIZE, w, h, x, y) ? 0 : -1;
}

void Scrap_Upload()
{
    GL_Bind(TEXNUM_SCRAPS);
    GL_Upload8(scrap_texels, SCRAP_SIZE, SCRAP_SIZE, 0, 0);
    scrap_dirty = 0;
}

void R_FloodFillSkin(unsigned char *indices, int width, int height)
{
    if (!indices || width < 1 || height < 1 || width > kMaxFloodFillSide ||
        height > kMaxFloodFillSide)
        return;

    int filled_colour = 0;
    for (int i = 0; i < 256; ++i) {
        if (d_8to24table[i] == 255) {
            filled_colour = i;
            break;
        }
    }
    const int fill_colour = indices[0];
    if (fill_colour == filled_colour || fill_colour == 255)
        return;

    constexpr int kRingSize = 4096;
    struct Position {
        int16_t x, y;
    };
    static Position ring[kRingSize];
    int in_pos = 0;
    int out_pos = 0;
    ring[in_pos++] = {0, 0};

    while (out_pos != in_pos) {
        const int x = ring[out_pos].x;
        const int y = ring[out_pos].y;
        out_pos = (out_pos + 1) % kRingSize;
        unsigned char *pos = indices + x + static_cast<size_t>(width) * y;
        int fdc = filled_colour;

        auto step = [&](unsigned char &neighbour, int nx, int ny) {
            if (neighbour == fill_colour) {
                neighbour = 255;
                ring[in_pos] = {static_cast<int16_t>(nx), static_cast<int16_t>(ny)};
                in_pos = (in_pos + 1) % kRingSize;
            } else if (neighbour != 255) {
                fdc = neighbour;
            }
        };
        if (x > 0)
            step(pos[-1], x - 1, y);
        if (x < width - 1)
            step(pos[1], x + 1, y);
        if (y > 0)
            step(pos[-width], x, y - 1);
        if (y < height - 1)
            step(pos[width], x, y + 1);
        pos[0] = static_cast<unsigned char>(fdc);
    }
}

void GL_ResampleTexture(const unsigned *in, int inwidth, int inheight, unsigned *out, int outwidth,
                        int outheight)
{
    constexpr int kMaxColumns = 1024;
    if (inwidth < 1 || inheight < 1 || outwidth < 1 || outheight < 1 || outwidth > kMaxColumns)
        return;
    const unsigned char *source = Bytes(in);
    unsigned char *dest = Bytes(out);

    // Byte offsets of the two source texels each output column averages,
    // a quarter and three quarters of the way across its span.
    static size_t p1[kMaxColumns];
    static size_t p2[kMaxColumns];
    const uint64_t fracstep = static_cast<uint64_t>(inwidth) * 65536 / static_cast<uint64_t>(outwidth);
    uint64_t frac = fracstep >> 2;
    for (int j = 0; j < outwidth; ++j) {
        p1[j] = 4 * static_cast<size_t>(frac >> 16);
        frac += fracstep;
    }
    frac = 3 * (fracstep >> 2);
    for (int j = 0; j < outwidth; ++j) {
        p2[j] = 4 * static_cast<size_t>(frac >> 16);
        frac += fracstep;
    }

    const size_t row_bytes = static_cast<size_t>(inwidth) * 4;
    auto source_row = [&](float position) {
        int row = static_cast<int>(position * static_cast<float>(inheight) / static_cast<float>(outheight));
        return row < inheight ? row : inheight - 1;
    };
    for (int i = 0; i < outheight; ++i) {
        const unsigned char *row1 = source + row_bytes * source_row(i + 0.25f);
        const unsigned char *row2 = source + row_bytes * source_row(i + 0.75f);
        unsigned char *target = dest + static_cast<size_t>(i) * outwidth * 4;
        for (int j = 0; j < outwidth; ++j) {
            const unsigned char *a = row1 + p1[j];
            const unsigned char *b = row1 + p2[j];
            const unsigned char *c = row2 + p1[j];
            const unsigned char *d = row2 + p2[j];
            for (int k = 0; k < 4; ++k)
                target[j * 4 + k] = static_cast<unsigned char>((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}

void GL_LightScaleTexture(unsigned *texels, int width, int height, int only_gamma)
{
    if (width < 1 || height < 1)
        return;
    unsigned char *p = Bytes(texels);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i, p += 4) {
        for (int k = 0; k < 3; ++k)
            p[k] = only_gamma ? gammatable[p[k]] : gammatable[intensitytable[p[k]]];
    }
}

void GL_MipMap(unsigned char *texels, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    // A side of 1 cannot be halved: its texels pair with themselves, so a
    // 1 x N level still averages the rows.
    const int out_width = width > 1 ? width / 2 : 1;
    const int out_height = height > 1 ? height / 2 : 1;
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    unsigned char *out = texels;
    for (int y = 0; y < out_height; ++y) {
        const int y0 = y * 2;
        const int y1 = height > 1 ? y0 + 1 : y0;
        for (int x = 0; x < out_width; ++x) {
            const int x0 = x * 2;
            const int x1 = width > 1 ? x0 + 1 : x0;
            const unsigned char *a = texels + row_bytes * y0 + x0 * 4;
            const unsigned char *b = texels + row_bytes * y0 + x1 * 4;
            const unsigned char *c = texels + row_bytes * y1 + x0 * 4;
            const unsigned char *d = texels + row_bytes * y1 + x1 * 4;
            // In place: each output lands at or before the first texel it
            // reads, and every later output reads further on.
            unsigned char result[4];
            for (int k = 0; k < 4; ++k)
                result[k] = static_cast<unsigned char>((a[k] + b[k] + c[k] + d[k]) >> 2);
            memcpy(out, result, 4);
            out += 4;
        }
    }
}

void GL_BuildPalettedTexture(unsigned char *out_indices, const unsigned char *texels, int width,
                             int height)
{
    if (!gl_state.palette_16to8 || width < 1 || height < 1)
        return;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i, texels += 4) {
        const unsigned index = (texels[0] >> 3) | ((texels[1] >> 2) << 5) | ((texels[2] >> 3) << 11);
        out_indices[i] = gl_state.palette_16to8[index];
    }
}

int GL_Upload32(unsigned *texels, int width, int height, int mipmap)
{
    uploaded_paletted = 0;
    if (!texels || width < 1 || height < 1) {
        upload_width = upload_height = 0;
        return 0;
    }

    int scaled_width = CeilPowerOfTwo(width);
    if (gl_round_down && gl_round_down->value && mipmap && scaled_width > width)
        scaled_width >>= 1;
    int scaled_height = CeilPowerOfTwo(height);
    if (gl_round_down && gl_round_down->value && mipmap && scaled_height > height)
        scaled_height >>= 1;
    if (mipmap) {
        const int shift = PicmipShift();
        scaled_width >>= shift;
        scaled_height >>= shift;
    }
    scaled_width = ClampSide(scaled_width);
    scaled_height = ClampSide(scaled_height);
    upload_width = scaled_width;
    upload_height = scaled_height;

    const unsigned char *source = Bytes(texels);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool has_alpha = false;
    for (size_t i = 0; i < count; ++i) {
        if (source[i * 4 + 3] != 255) {
            has_alpha = true;
            break;
        }
    }
    const int samples = has_alpha ? gl_alpha_format : gl_solid_format;
    const int internal_format = samples == gl_alpha_format ? gl_tex_alpha_format : gl_tex_solid_format;

    const bool same_size = scaled_width == width && scaled_height == height;
    if (same_size && !mipmap) {
        UploadLevel(0, source, width, height, has_alpha, internal_format);
    } else {
        if (same_size)
            memcpy(scaled_texels, source, count * 4);
        else
            GL_ResampleTexture(texels, width, height, scaled_texels, scaled_width, scaled_height);
        GL_LightScaleTexture(scaled_texels, scaled_width, scaled_height, !mipmap);
        UploadLevel(0, Bytes(scaled_texels), scaled_width, scaled_height, has_alpha, internal_format);

        if (mipmap) {
            int level = 0;
            while (scaled_width > 1 || scaled_height > 1) {
                GL_MipMap(Bytes(scaled_texels), scaled_width, scaled_height);
                scaled_width = scaled_width > 1 ? scaled_width >> 1 : 1;
                scaled_height = scaled_height > 1 ? scaled_height >> 1 : 1;
                ++level;
                UploadLevel(level, Bytes(scaled_texels), scaled_width, scaled_height, has_alpha,
                            internal_format);
            }
        }
    }

    if (mipmap) {
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(gl_filter_min));
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(gl_filter_max));
    } else {
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(gl_filter_max));
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(gl_filter_max));
    }
    return has_alpha;
}

int GL_Upload8(unsigned char *indices, int width, int height, int mipmap, int is_sky)
{
    if (!indices || width < 1 || height < 1) {
        uploaded_paletted = 0;
        upload_width = upload_height = 0;
        return 0;
    }
    const long long texel_count = static_cast<long long>(width) * height;
    if (texel_count > kMaxUpload8Texels)
        Com_Error(ERRLVL_ABORT, "GL_Upload8: too large");

    if (kglColorTableEXT && gl_ext_palettedtexture && gl_ext_palettedtexture->value && is_sky) {
        kglTexImage2D(GL_TEXTURE_2D, 0, kColorIndex8Ext, width, height, 0, GL_COLOR_INDEX,
                      GL_UNSIGNED_BYTE, indices);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(gl_filter_max));
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(gl_filter_max));
        upload_width = width;
        upload_height = height;
        uploaded_paletted = 1;
        return 1;
    }

    const int count = static_cast<int>(texel_count);
    unsigned char *out = Bytes(converted_texels);
    for (int i = 0; i < count; ++i) {
        int p = indices[i];
        memcpy(out + i * 4, &d_8to24table[p], 4);
        if (p != 255)
            continue;
        // The transparent colour still gets filtered into its neighbours, so
        // it borrows the colour of one that is not transparent.
        if (i >= width && indices[i - width] != 255)
            p = indices[i - width];
        else if (i < count - width && indices[i + width] != 255)
            p = indices[i + width];
        else if (i > 0 && indices[i - 1] != 255)
            p = indices[i - 1];
        else if (i < count - 1 && indices[i + 1] != 255)
            p = indices[i + 1];
        else
            p = 0;
        memcpy(out + i * 4, &d_8to24table[p], 3);
        out[i * 4 + 3] = 0;
    }
    return GL_Upload32(converted_texels, width, height, mipmap);
}

Image *GL_LoadPic(const char *name, unsigned char *pixels, int width, int height, ImageType type,
                  int bits)
{
    // Sizes come from picture files: one that no texture can have yields no
    // image rather than a slot.
    if (!name || !pixels || width < 1 || height < 1 || (bits != 8 && bits != 32))
        return nullptr;

    int slot = 0;
    while (slot < numgltextures && gltextures[slot].texnum != 0)
        ++slot;
    if (slot == MAX_GLTEXTURES)
        Com_Error(ERRLVL_ABORT, "MAX_GLTEXTURES");
    if (strlen(name) >= sizeof gltextures[slot].name)
        Com_Error(ERRLVL_ABORT, "Draw_LoadPic: \"%s\" is too long", name);

    SlotGuard guard{&gltextures[slot], numgltextures};
    if (slot == numgltextures)
        ++numgltextures;
    Image &image = gltextures[slot];
    image = Image{};
    strcpy(image.name, name);
    image.sequence = registration_sequence;
    image.type = type;
    image.width = width;
    image.height = height;

    if (type == IMG_SKIN && bits == 8)
        R_FloodFillSkin(pixels, width, height);

    TakeWallSize(name, image);

    if (type == IMG_PIC && bits == 8 && width <= kMaxScrapSide && height <= kMaxScrapSide) {
        int x = 0;
        int y = 0;
        const int block = Scrap_AllocBlock(width, height, &x, &y);
        if (block != -1) {
            scrap_dirty = 1;
            for (int row = 0; row < height; ++row)
                memcpy(scrap_texels + (y + row) * SCRAP_SIZE + x,
                       pixels + static_cast<size_t>(row) * width, static_cast<size_t>(width));
            image.texnum = TEXNUM_SCRAPS + block;
            image.in_scrap = 1;
            image.has_alpha = 1;
            image.s_min = (x + 0.01f) / 256.0f;
            image.s_max = (x + width - 0.01f) / 256.0f;
            image.t_min = (y + 0.01f) / 256.0f;
            image.t_max = (y + height - 0.01f) / 256.0f;
            guard.done = true;
            return &image;
        }
    }

    image.in_scrap = 0;
    image.texnum = TEXNUM_IMAGES + slot;
    GL_Bind(image.texnum);
    const bool mipmap = type != IMG_PIC && type != IMG_SKY;
    if (bits == 8)
        image.has_alpha = GL_Upload8(pixels, width, height, mipmap, type == IMG_SKY);
    else
        image.has_alpha = GL_Upload32(reinterpret_cast<unsigned *>(pixels), width, height, mipmap);
    image.upload_width = upload_width;
    image.upload_height = upload_height;
    image.paletted = uploaded_paletted;
    image.s_min = 0;
    image.t_min = 0;
    image.s_max = 1;
    image.t_max = 1;
    guard.done = true;
    return &image;
}
