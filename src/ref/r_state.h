// State every pass of the renderer shares: the detected GL implementation,
// the GL state cache, the window size, the palette of raw frames, the view
// globals the frame set-up fills for the drawing passes, and the drawing
// globals the passes hand each other (the entity and model being drawn, the
// eye in that model's coordinates, the marking stamp, translucent surfaces).
// Below every pass: it names records of the passes only by pointer.
#pragma once

#include <cstdint>

#include <vendril/scene.h>

#include "game/k_shared.h"

struct Surface;

// ---------------------------------------------------------------- GL and window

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

extern GlConfig gl_config;
extern GlState gl_state;
extern VideoDef vid;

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

// ---------------------------------------------------------------- drawing

// The entity being drawn; during the world pass a stand-in whose frame
// animates the wall textures.
extern SceneEntity *currententity;
// The eye in the coordinates of the model being drawn.
extern vec3_t modelorg;
// Stamp of the current leaf marking.
extern int r_visframecount;
// Translucent world surfaces gathered during the frame, drawn last.
extern Surface *r_alpha_surfaces;
// Where the last point-light query met the world.
extern vec3_t lightspot;
