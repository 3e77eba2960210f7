// The GL entry-point table: every GL call of the module goes through a
// dispatch pointer kglName, resolved by name from the driver library loaded
// at start-up. dllName keeps the driver's own function so the call log can
// swap the dispatch pointers between the driver and its wrappers.
#pragma once

#include <GL/gl.h>

#include <cstdio>

// The loaded GL driver and the call log's stream.
struct GlwState {
    void *gl_library; // the loaded GL driver, none when not loaded
    FILE *log_file;   // the GL call log, none until logging is first on
};
extern GlwState glw_state;

#define KGL_FUNC(result, name, params, args) \
    extern result(*kgl##name) params;        \
    extern result(*dll##name) params;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

// Extension entry points: unset unless the extension is in use.
extern void (*kglLockArraysEXT)(GLint first, GLsizei count);
extern void (*kglUnlockArraysEXT)(void);
extern void (*kglPointParameterfEXT)(GLenum pname, GLfloat value);
extern void (*kglPointParameterfvEXT)(GLenum pname, const GLfloat *values);
extern void (*kglColorTableEXT)(GLenum target, GLenum internal_format, GLsizei width,
                                GLenum format, GLenum type, const GLvoid *table);
extern void (*kgl3DfxSetPaletteEXT)(GLuint *palette);
extern void (*kglSelectTextureSGIS)(GLenum unit);
extern void (*kglMTexCoord2fSGIS)(GLenum unit, GLfloat s, GLfloat t); // SGIS or ARB form
extern void (*kglActiveTextureARB)(GLenum unit);
extern void (*kglClientActiveTextureARB)(GLenum unit);

// Stands in for the colour-table entry point on 3Dfx drivers: hands the
// palette to the global-palette extension.
void Fake_glColorTableEXT(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                          GLenum type, const GLvoid *table);

// The enum values naming texture units 0 and 1 for the chosen multitexture
// extension.
extern GLenum KGL_TEXTURE0;
extern GLenum KGL_TEXTURE1;

// Number of OpenGL 1.1 functions in the table.
inline constexpr int kKglFunctionCount = 336;

// Loads the driver library and fills the table: 1 on success, 0 otherwise.
int KGL_Init(const char *library_name);
// Unloads the library and clears the dispatch pointers.
void KGL_Shutdown();
// The named symbol of the loaded library, or none.
void *kwglGetProcAddress(const char *name);

// Sets the two environment variables through which 3Dfx drivers take their
// gamma, from the vid_gamma value.
void GL_Set3dfxGammaVariables(float gamma);

// The GL call log: points every dispatch pointer at its logging wrapper
// (enable non-zero) or back at the driver.
void GLimp_EnableLogging(int enable);
// Writes the frame marker while a log file is open, and the lines before it.
void GLimp_LogNewFrame();
// Writes out the lines not yet in the file, with write(2) alone: safe in a
// signal handler.
void GLimp_LogFlushFromSignal();
