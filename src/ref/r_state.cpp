// Storage for the state the passes share.
#include "ref/r_state.h"

// Static storage starts these plain numbers and pointers at zero, until start-up or a pass writes
// them.
GlConfig gl_config;
GlState gl_state;
VideoDef vid;
unsigned r_rawpalette[256];

// A copy: scaling and clipping leave the host's scene fields unchanged.
SceneDef r_newrefdef;
vec3_t r_origin;
vec3_t vpn;
vec3_t vright;
vec3_t vup;
Plane frustum[4];
int r_framecount;
int r_viewcluster, r_viewcluster2, r_oldviewcluster, r_oldviewcluster2;
float v_blend[4];
float r_world_matrix[16];
float gldepthmin, gldepthmax;
int c_brush_polys, c_alias_polys, c_visible_textures, c_visible_lightmaps;

SceneEntity *currententity;
vec3_t modelorg;
int r_visframecount;
Surface *r_alpha_surfaces;
vec3_t lightspot;
