// The window system's side of the module: the GL library handle and log
// stream, and the window, context and video-mode operations.
#pragma once

#include <cstdio>

#include <GL/gl.h>

struct GlwState {
    void *gl_library; // the loaded GL driver, none when not loaded
    FILE *log_file;   // the GL call log, none until logging is first on
};
extern GlwState glw_state;

enum SetModeResult { SETMODE_OK = 0, SETMODE_INVALID_MODE = 2 };

int GLimp_Init(void *instance, void *window_procedure);
int GLimp_SetMode(int *out_width, int *out_height, int mode, int fullscreen);
void GLimp_Shutdown();
void GLimp_BeginFrame(float stereo_separation);
void GLimp_EndFrame();
void GLimp_AppActivate(int active);

// Stands in for the colour-table entry point on 3Dfx drivers: hands the
// palette to the global-palette extension.
void Fake_glColorTableEXT(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                          GLenum type, const GLvoid *table);
