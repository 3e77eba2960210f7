// The legacy extensions the test driver adds in forwarding mode to a real
// GL that lacks them, so that the module's older paths draw real pixels:
//
// - GL_SGIS_multitexture: glSelectTextureSGIS selects the ARB unit (server
//   and client side) and glMTexCoord2fSGIS sets its coordinates; the SGIS
//   unit enums 0x835E to 0x8361 become 0x84C0 to 0x84C3.
// - GL_EXT_paletted_texture with GL_EXT_shared_texture_palette, and
//   3DFX_set_global_palette: one shared palette of 256 entries, set by
//   glColorTableEXT on GL_SHARED_TEXTURE_PALETTE_EXT (RGB or RGBA bytes) or
//   by gl3DfxSetPaletteEXT (0xAARRGGBB words). glTexImage2D with the
//   internal format GL_COLOR_INDEX8_EXT and GL_COLOR_INDEX bytes is expanded
//   through that palette and sent on as GL_RGBA8, honouring the unpack
//   alignment, row length and skips. Enabling and disabling the shared
//   palette is accepted and answered by glIsEnabled, never sent on.
//
// What it does not do: a texture keeps the colours of the palette at its
// upload (a real shared palette recolours every paletted texture when it
// changes); the palette applies whether the shared palette is enabled or
// not; there are no per-texture palettes, colour tables of other than 256
// entries or of other targets, formats or types (refused with
// GL_INVALID_ENUM or GL_INVALID_VALUE), no 16-bit indices, no index pixel
// transfer (shift, offset, maps) and no colour-index glTexSubImage2D (sent
// on unchanged); texture queries report the RGBA texture. glTexCoord stays
// on unit 0 whatever SGIS unit is selected. All contexts share one palette,
// which a new context clears to opaque black.
#pragma once

#include <GL/gl.h>

#include "testgl_real.h"

namespace testgl {

// The emulated extension names, as added to the real extension string.
inline constexpr const char *kLegacyExtensions =
    "GL_SGIS_multitexture GL_EXT_paletted_texture GL_EXT_shared_texture_palette "
    "3DFX_set_global_palette";

// A new context: opaque black palette, shared palette disabled, no error.
void Legacy_Reset();

void Legacy_SelectTexture(const RealGl &gl, GLenum unit);
void Legacy_MTexCoord2f(const RealGl &gl, GLenum unit, GLfloat s, GLfloat t);

void Legacy_ColorTable(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                       GLenum type, const GLvoid *table);
void Legacy_SetGlobalPalette(const GLuint *palette);

// glEnable/glDisable: true when `cap` is the shared palette, which was set.
bool Legacy_SetCapability(GLenum cap, bool enable);
// glIsEnabled: true, with the answer, when `cap` is the shared palette.
bool Legacy_IsEnabled(GLenum cap, GLboolean &answer);

// glTexImage2D: true when the call is a colour-index upload, which was
// expanded and sent on (or refused); false when it is for the real GL.
bool Legacy_TexImage2D(const RealGl &gl, GLenum target, GLint level, GLint internal_format,
                       GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type,
                       const GLvoid *pixels);

// The first error an emulated call raised since the last one taken, else
// GL_NO_ERROR.
GLenum Legacy_TakeError();

// The real extension string with kLegacyExtensions added; valid while the
// real string is the same.
const GLubyte *Legacy_Extensions(const RealGl &gl);

} // namespace testgl
