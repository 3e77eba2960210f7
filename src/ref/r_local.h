// Module-wide state of the renderer: the detected GL implementation, the GL
// state cache, the window size, the view globals every drawing pass reads,
// and the start-up, frame-begin and frame-pipeline operations.
#pragma once

#include <cstdint>

#include <vendril/scene.h>

#include "game/k_shared.h"

// The detected GL implementation (GlConfig::renderer).
enum : uint32_t {
    GLR_VOODOO = 0x1,
    GLR_VOODOO_RUSH = 0x4,
    GLR_PCX2 = 0x20,
    GLR_PERMEDIA = 0x100,
    GLR_GLINT = 0x200,
    GLR_GLZICD = 0x1000,
    GLR_VERITE = 0x1c0000,
    GLR_SGI = 0xf00000,
    GLR_GDI = 0x1000000,
    GLR_OTHER = 0x80000000u,
};

struct GlConfig {
    uint32_t renderer;
    const char *gl_renderer; // as the GL returned them, not copied
    const char *gl_vendor;
    const char *gl_version;
    const char *gl_extensions;
};

struct GlState {
    float inv_intensity;
    int last_good_mode;
    unsigned char *palette_16to8;
    int lightmap_base;
    int bound_texture[2];
    int active_unit;
    float stereo_separation;
    int view_drawn;
};

struct VideoDef {
    int width;
    int height;
};

// A setting's value truncated toward zero the way the module turns floats
// into integers; values a console can type but an int cannot hold (out of
// range, not a number) give the nearest int, or 0.
inline int R_TruncateToInt(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int>(value);
}

extern GlConfig gl_config;
extern GlState gl_state;
extern VideoDef vid;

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

// Colours for raw 8-bit frames in the d_8to24table layout (red in the
// lowest byte), set by R_SetPalette.
extern unsigned r_rawpalette[256];

// ---------------------------------------------------------------- view

// The current scene, its view rectangle already scaled by gl_scale.
extern SceneDef r_newrefdef;
extern vec3_t r_origin;
extern vec3_t vpn;    // forward
extern vec3_t vright;
extern vec3_t vup;
// Planes 0 and 1 bound the horizontal field of view, 2 and 3 the vertical
// one; the normals point into the view volume.
extern Plane frustum[4];
extern int r_framecount; // incremented once per view
extern int r_viewcluster, r_viewcluster2, r_oldviewcluster, r_oldviewcluster2;
extern float v_blend[4];
// The model-view matrix right after the view transform.
extern float r_world_matrix[16];
extern float gldepthmin, gldepthmax;
// Per-view counters reported by r_speeds.
extern int c_brush_polys, c_alias_polys, c_visible_textures, c_visible_lightmaps;

// The frame pipeline.
void R_RenderFrame(SceneDef *scene);
void R_RenderView(SceneDef *scene);
void R_SetupFrame();
void R_SetFrustum();
int SignbitsForPlane(const Plane *plane);
void R_SetupGL();
void MYgluPerspective(double fovy, double aspect, double z_near, double z_far);
void R_Clear();
void R_Flash();
void R_PolyBlend();
// Viewport, orthographic projection and state of the 2D overlay, in host
// pixels of gl_scale window pixels each.
void R_Set2DProjection();
void R_SetGL2D();
void R_SetLightLevel();
