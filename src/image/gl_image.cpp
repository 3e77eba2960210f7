// The image registry: the one table of textures, found by game path and
// freed by registration sequence; the colour tables built at start-up (the
// game palette, gamma and intensity) and the 16-bit-to-palette table; the
// wall-texture loader and the "imagelist" command.
#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/k_shared.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "image/img_bytes.h"
#include "image/img_decode.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"

Image gltextures[MAX_GLTEXTURES];
int numgltextures = 0;
int registration_sequence = 0;
Image *r_notexture = nullptr;
Image *r_particletexture = nullptr;
Image *draw_chars = nullptr;

unsigned d_8to24table[256];
unsigned char gammatable[256];
unsigned char intensitytable[256];

namespace {

constexpr const char *kPaletteFile = "pics/colormap.pcx";
constexpr const char *k16to8File = "pics/16to8.dat";
constexpr int k16to8Size = 65536;

// Room for the ".tga" and ".jpg" forms of a requested name; longer names
// get no substitute search.
constexpr size_t kSubstituteNameSize = 1024;

// name up to its first '.' followed by extension; false when that does not
// fit out.
bool MakeSubstituteName(const char *name, const char *extension, char (&out)[kSubstituteNameSize])
{
    const size_t base = strcspn(name, ".");
    if (base + strlen(extension) >= sizeof out)
        return false;
    COM_StripExtension(name, out);
    strcat(out, extension);
    return true;
}

bool FileExists(const char *name) { return ri.LoadFile(name, nullptr) != -1; }

// Creates an image from a decoded picture; none when the decoder gave no
// pixels.
Image *LoadDecoded(const char *name, ImgBuffer pixels, int width, int height, ImageType type,
                   int bits)
{
    if (!pixels)
        return nullptr;
    return GL_LoadPic(name, pixels.get(), width, height, type, bits);
}

void FreeImage(Image &image)
{
    const GLuint texnum = static_cast<GLuint>(image.texnum);
    if (texnum && kglDeleteTextures)
        kglDeleteTextures(1, &texnum);
    // A unit bound to the deleted texture is bound to none; the next image
    // made with this number must reach the GL with its own bind.
    for (int &bound : gl_state.bound_texture)
        if (bound == image.texnum)
            bound = -1;
    image = Image{};
}

void Release16to8()
{
    if (gl_state.palette_16to8 && ri.FreeFile)
        ri.FreeFile(gl_state.palette_16to8);
    gl_state.palette_16to8 = nullptr;
}

void Load16to8()
{
    Release16to8();
    void *buffer = nullptr;
    const int length = ri.LoadFile(k16to8File, &buffer);
    if (!buffer || length < k16to8Size) {
        if (buffer)
            ri.FreeFile(buffer);
        Com_Error(ERRLVL_FATAL, "Couldn't load %s", k16to8File);
    }
    // The host's buffer stays in use until shutdown.
    gl_state.palette_16to8 = static_cast<unsigned char *>(buffer);
}

void BuildGammaTable()
{
    // 3Dfx boards take their gamma from the driver (frame begin hands it
    // over), so the texels stay as they are.
    const float gamma = (gl_config.renderer & 0x3) || !vid_gamma ? 1.0f : vid_gamma->value;
    if (gamma == 1.0f) {
        for (int i = 0; i < 256; ++i)
            gammatable[i] = static_cast<unsigned char>(i);
        return;
    }
    for (int i = 0; i < 256; ++i) {
        float v = static_cast<float>(255.0 * pow((i + 0.5) / 255.5, static_cast<double>(gamma)) + 0.5);
        if (!(v >= 0.0f)) // also a gamma that is not a number
            v = 0.0f;
        if (v > 255.0f)
            v = 255.0f;
        gammatable[i] = static_cast<unsigned char>(v);
    }
}

void BuildIntensityTable(float scale)
{
    // Any scale from 256 up already saturates every non-zero component;
    // capping it keeps the products finite.
    if (scale > 256.0f)
        scale = 256.0f;
    for (int i = 0; i < 256; ++i) {
        const float v = static_cast<float>(i) * scale;
        intensitytable[i] = v > 255.0f ? 255 : static_cast<unsigned char>(v);
    }
}

} // namespace

Image *GL_LoadWal(const char *name)
{
    HostFile file(name);
    if (!file.Loaded()) {
        Com_Printf("GL_FindImage: can't load %s\n", name);
        return r_notexture;
    }
    WalHeader header;
    if (!Wal_ReadHeader(file.Bytes(), header)) {
        Com_Printf("GL_LoadWal: %s is damaged\n", name);
        return r_notexture;
    }
    // The host's file holds the pixels; an upload Error unwinding from here
    // still gives it back.
    unsigned char *pixels = static_cast<unsigned char *>(file.buffer) + header.offset;
    return GL_LoadPic(name, pixels, header.width, header.height, IMG_WALL, 8);
}

Image *GL_FindImage(const char *name, ImageType type)
{
    if (!name)
        return nullptr;
    const size_t length = strlen(name);
    if (length <= 4)
        return nullptr;

    char tga_name[kSubstituteNameSize];
    char jpg_name[kSubstituteNameSize];
    const bool substitutes =
        MakeSubstituteName(name, ".tga", tga_name) && MakeSubstituteName(name, ".jpg", jpg_name);

    for (int i = 0; i < numgltextures; ++i) {
        Image &image = gltextures[i];
        if (!image.name[0])
            continue;
        if (strcmp(image.name, name) == 0 ||
            (substitutes && (strcmp(image.name, tga_name) == 0 || strcmp(image.name, jpg_name) == 0))) {
            image.sequence = registration_sequence;
            return &image;
        }
    }

    int width = 0;
    int height = 0;
    if (substitutes && FileExists(tga_name)) {
        ImgBuffer texels;
        LoadTGA(tga_name, &texels, &width, &height);
        return LoadDecoded(tga_name, std::move(texels), width, height, type, 32);
    }
    if (substitutes && FileExists(jpg_name)) {
        ImgBuffer texels;
        LoadJPG(jpg_name, &texels, &width, &height);
        return LoadDecoded(jpg_name, std::move(texels), width, height, type, 32);
    }

    const char *ending = name + length - 4;
    if (strcmp(ending, ".pcx") == 0) {
        ImgBuffer pixels;
        LoadPCX(name, &pixels, nullptr, &width, &height);
        return LoadDecoded(name, std::move(pixels), width, height, type, 8);
    }
    if (strcmp(ending, ".wal") == 0)
        return GL_LoadWal(name);
    return nullptr;
}

bool Image_IsLive(const Image *image)
{
    // Compared as addresses: a handle from elsewhere, or one that points
    // between two records, is not one of ours and is never read.
    const auto at = reinterpret_cast<uintptr_t>(image);
    const auto first = reinterpret_cast<uintptr_t>(gltextures);
    if (at < first || at >= first + sizeof(Image) * static_cast<size_t>(numgltextures) ||
        (at - first) % sizeof(Image) != 0)
        return false;
    return image->texnum != 0;
}

Image *R_RegisterSkin(const char *name) { return GL_FindImage(name, IMG_SKIN); }

void GL_FreeUnusedImages()
{
    // The stand-in images are never freed.
    if (r_notexture)
        r_notexture->sequence = registration_sequence;
    if (r_particletexture)
        r_particletexture->sequence = registration_sequence;

    for (int i = 0; i < numgltextures; ++i) {
        Image &image = gltextures[i];
        if (image.sequence == registration_sequence || image.sequence == 0)
            continue;
        // Pictures stay for good, which also keeps the scrap valid.
        if (image.type == IMG_PIC)
            continue;
        FreeImage(image);
    }
}

ImageMark GL_MarkImages()
{
    ImageMark mark;
    for (int i = 0; i < numgltextures; ++i)
        mark.used[static_cast<size_t>(i)] = gltextures[i].texnum != 0;
    return mark;
}

void GL_FreeImagesSince(const ImageMark &mark)
{
    for (int i = 0; i < numgltextures; ++i) {
        Image &image = gltextures[i];
        if (image.texnum == 0 || mark.used[static_cast<size_t>(i)] || image.in_scrap)
            continue;
        FreeImage(image);
    }
}

void Draw_GetPalette()
{
    ImgBuffer palette;
    LoadPCX(kPaletteFile, nullptr, &palette, nullptr, nullptr);
    if (!palette)
        Com_Error(ERRLVL_FATAL, "Couldn't load pics/colormap.pcx");

    for (int i = 0; i < 256; ++i) {
        const unsigned r = palette.get()[i * 3 + 0];
        const unsigned g = palette.get()[i * 3 + 1];
        const unsigned b = palette.get()[i * 3 + 2];
        const unsigned v = (255u << 24) + r + (g << 8) + (b << 16);
        d_8to24table[i] = static_cast<unsigned>(LittleLong(static_cast<int32_t>(v)));
    }
    // Index 255 is the transparent colour; it keeps its red, green and blue.
    reinterpret_cast<unsigned char *>(&d_8to24table[255])[3] = 0;
}

void GL_InitImages()
{
    registration_sequence = 1;

    intensity = ri.GetVar("intensity", "2", 1);
    if (!intensity || !(intensity->value > 1))
        ri.SetVar("intensity", "1");
    // The host's record may not have taken the text as a number > 1.
    const float scale = intensity && intensity->value > 1 ? intensity->value : 1.0f;
    gl_state.inv_intensity = 1.0f / scale;

    Draw_GetPalette();

    if (kglColorTableEXT)
        Load16to8();
    else
        Release16to8();

    BuildGammaTable();
    BuildIntensityTable(scale);
}

void GL_ShutdownImages()
{
    for (int i = 0; i < numgltextures; ++i) {
        Image &image = gltextures[i];
        if (image.sequence == 0)
            continue;
        FreeImage(image);
    }
    r_notexture = nullptr;
    r_particletexture = nullptr;
    draw_chars = nullptr;
    // The scrap's pictures went with the registry.
    Scrap_Clear();
    Release16to8();
    GL_ResetTextureState();
}

void GL_ImageList_f()
{
    static constexpr const char *kTypeLetters[] = {"M", "S", "W", "P"};
    Com_Printf("------------------\n");
    int texels = 0;
    for (int i = 0; i < numgltextures; ++i) {
        const Image &image = gltextures[i];
        if (image.texnum <= 0)
            continue;
        texels += image.upload_width * image.upload_height;
        const int type = image.type;
        Com_Printf("%s", type >= IMG_SKIN && type <= IMG_PIC ? kTypeLetters[type] : " ");
        Com_Printf(" %3i %3i %s: %s\n", image.upload_width, image.upload_height,
                   image.paletted ? "PAL" : "RGB", image.name);
    }
    Com_Printf("Total texel count (not counting mipmaps): %i\n", texels);
}
