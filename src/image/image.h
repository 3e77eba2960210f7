// The image registry, its colour tables and the texture state that start-up
// and frame begin drive: palette, filter modes, texture palette and the
// texture environment.
#pragma once

#include <GL/gl.h>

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

// Creates the particle and no-texture images.
void R_InitParticleTexture();

// Loads the console font.
void Draw_InitLocal();
