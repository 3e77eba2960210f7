// The renderer's top layer: start-up and shutdown, frame begin with the GL
// state every drawer assumes, the palette, and the frame pipeline that runs
// the passes in order. Only the module entry and ref/ use it; the passes
// share state through ref/r_state.h.
#pragma once

#include "ref/r_state.h"

// Start-up, shutdown and video mode.
int R_Init(void *instance, void *window_procedure);
void R_Shutdown();
int R_SetMode();
void R_Register();

// Frame begin, default GL state and palette.
void R_BeginFrame(float stereo_separation);
void GL_SetDefaultState();
void GL_UpdateSwapInterval();
void R_SetPalette(const unsigned char *palette);
void GL_Strings_f();

// The frame pipeline.
void R_RenderFrame(SceneDef *scene);
// A view rectangle in window pixels (scaled by gl_scale), whole: before
// the window cut it.
struct ViewRect {
    double x, y, width, height;
};
// Makes the copied scene sound to draw (counts, arrays, light numbers,
// styles, time and tint) and cuts its rectangle to the window, leaving the
// rectangle it had in whole; false when its view cannot be drawn at all (an
// eye, angles or field of view that are not usable numbers, or a rectangle
// outside the window).
bool R_CheckScene(SceneDef &scene, ViewRect &whole);
void R_RenderView(SceneDef *scene);
void R_SetupFrame();
void R_SetFrustum();
int SignbitsForPlane(const Plane *plane);
void R_SetupGL();
void R_Clear();
void R_Flash();
void R_PolyBlend();
// Viewport, orthographic projection and state of the 2D overlay, in host
// pixels of gl_scale window pixels each.
void R_Set2DProjection();
void R_SetGL2D();
void R_SetLightLevel();
