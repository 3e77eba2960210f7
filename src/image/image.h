// The image registry, its colour tables and the texture state that start-up
// and frame begin drive: palette, filter modes, texture palette and the
// texture environment.
#pragma once

#include <GL/gl.h>

#include <bitset>

struct Surface;

enum ImageType { IMG_SKIN = 0, IMG_SPRITE = 1, IMG_WALL = 2, IMG_PIC = 3, IMG_SKY = 4 };

// One texture of the registry.
struct Image {
    char name[64];        // game path it was loaded under (a substitute's own path)
    ImageType type;
    int width, height;    // logical size
    int upload_width, upload_height; // base level sent to GL; 0 in the scrap
    int sequence;         // registration sequence of the last request; 0 when free
    Surface *texture_chain; // world surfaces to draw with it this frame
    int texnum;           // GL texture number; 0 when the slot is free
    float s_min, t_min, s_max, t_max; // rectangle inside its texture
    int in_scrap;
    int has_alpha;
    int paletted;
};

inline constexpr int MAX_GLTEXTURES = 1024;
inline constexpr int TEXNUM_LIGHTMAPS = 1024;
inline constexpr int TEXNUM_SCRAPS = 1152;
inline constexpr int TEXNUM_IMAGES = 1153;

extern Image gltextures[MAX_GLTEXTURES];
extern int numgltextures;
extern int registration_sequence;
extern Image *r_notexture;
extern Image *r_particletexture;
extern Image *draw_chars; // the console font

extern unsigned char gammatable[256];
extern unsigned char intensitytable[256];

// Internal formats of uploads without and with alpha (chosen by the solid
// and alpha texture modes).
extern int gl_tex_solid_format;
extern int gl_tex_alpha_format;

// Results of the last upload.
extern int upload_width, upload_height;
extern int uploaded_paletted;

// The scrap atlas for small 8-bit pictures.
extern int scrap_dirty;

// True for a handle of the registry's table whose slot holds an image: a
// handle the host passes back may be stale or made up.
bool Image_IsLive(const Image *image);

// Finds or loads an image by game path; none when it cannot be loaded.
Image *GL_FindImage(const char *name, ImageType type);
// The export-table form for model skins.
Image *R_RegisterSkin(const char *name);
// Frees what the current registration pass did not ask for.
void GL_FreeUnusedImages();

// The slots of the registry in use at one moment. A load that stops
// part-way gives back the images it made since: they carry the current
// pass's number, so no end of a pass would free them, and a level that
// filled the table would leave it full for every later one.
struct ImageMark {
    std::bitset<MAX_GLTEXTURES> used;
};
ImageMark GL_MarkImages();
// Frees every image made since `mark` (a picture in the scrap excepted:
// its corner of the atlas cannot be given back).
void GL_FreeImagesSince(const ImageMark &mark);
// Creates an image from decoded pixels (bits 8: palette indices, 32: RGBA);
// none when a size is not positive or bits is neither. Pixels of an 8-bit
// skin are flood-filled in place.
Image *GL_LoadPic(const char *name, unsigned char *pixels, int width, int height, ImageType type,
                  int bits);
// Loads a wall texture; r_notexture when it is missing.
Image *GL_LoadWal(const char *name);
// Sends texels (RGBA bytes) or palette indices to the bound texture; true
// when the result has transparency. Sizes that are not positive upload
// nothing; GL_Upload8 raises "GL_Upload8: too large" above 512 x 256.
int GL_Upload32(unsigned *texels, int width, int height, int mipmap);
int GL_Upload8(unsigned char *indices, int width, int height, int mipmap, int is_sky);

// The steps of an upload. Texels are four bytes red, green, blue, alpha.
void GL_ResampleTexture(const unsigned *in, int inwidth, int inheight, unsigned *out, int outwidth,
                        int outheight);
void GL_LightScaleTexture(unsigned *texels, int width, int height, int only_gamma);
// Halves the texels in place (a side of 1 stays 1).
void GL_MipMap(unsigned char *texels, int width, int height);
void GL_BuildPalettedTexture(unsigned char *out_indices, const unsigned char *texels, int width,
                             int height);
// Gives the background of an 8-bit skin (the region of the top-left
// texel's colour) the colours found around it.
void R_FloodFillSkin(unsigned char *indices, int width, int height);

inline constexpr int SCRAP_SIZE = 256;
// The scrap atlas: 8-bit texels and the filled height of each column.
extern unsigned char scrap_texels[SCRAP_SIZE * SCRAP_SIZE];
extern int scrap_allocated[SCRAP_SIZE];
// A place for a w x h picture: block 0 with its corner in *x, *y, or -1
// when the scrap is full.
int Scrap_AllocBlock(int w, int h, int *x, int *y);
// Sends the whole atlas; the 2D code calls it while scrap_dirty is set.
void Scrap_Upload();
// Empties the atlas (its pictures are gone with the registry).
void Scrap_Clear();

// Texture units and binding; every bind goes through these.
void GL_Bind(int texnum);
void GL_MBind(GLenum unit, int texnum);
void GL_SelectTexture(GLenum unit);
void GL_EnableMultitexture(int enable);
// Forgets the cached binds, unit and environment modes: the GL context
// they describe is gone, and the next context starts from its defaults.
void GL_ResetTextureState();

// The switches drawers turn on and off (texturing of the active unit,
// blending, the alpha and depth tests, culling, the scissor; other
// capabilities go straight to GL), the blend function and depth writes;
// every change of them goes through these, which skip what GL holds.
void GL_Enable(GLenum cap);
void GL_Disable(GLenum cap);
void GL_BlendFunc(GLenum source, GLenum destination);
void GL_DepthMask(GLboolean flag);
// A new context: what the cache held was the last one's, and GL holds
// its initial state.
void GL_ResetDrawState();

// The game palette, 32-bit colours with red in the lowest byte, then green,
// blue and alpha; index 255 is transparent.
extern unsigned d_8to24table[256];

// Minification and magnification filters of mipmapped textures, chosen by
// GL_TextureMode.
extern int gl_filter_min;
extern int gl_filter_max;

// Loads the game palette into d_8to24table.
void Draw_GetPalette();

// Builds the image tables once the GL context exists.
void GL_InitImages();
// Deletes every texture; safe when nothing was created.
void GL_ShutdownImages();

// Apply a texture setting by name.
void GL_TextureMode(const char *name);
void GL_TextureAlphaMode(const char *name);
void GL_TextureSolidMode(const char *name);

// Hands a palette in the d_8to24table layout to the paletted-texture
// extension, when one is in use.
void GL_SetTexturePalette(const unsigned palette[256]);

// Sets the texture-environment mode of the active unit.
void GL_TexEnv(GLenum mode);

// Console command "imagelist".
void GL_ImageList_f();

// Loads the console font.
void Draw_InitLocal();
