// Stand-ins until the image, model, world and entity code lands: each does
// nothing, so start-up, frame begin and a scene without a world run end to
// end. Whoever lands a subsystem deletes its block here.
#include <GL/gl.h>

#include "entity/entity.h"
#include "image/image.h"
#include "model/model.h"
#include "platform/screenshot.h"
#include "world/world.h"

// ---------------------------------------------------------------- images

unsigned d_8to24table[256];
int gl_filter_min = GL_LINEAR_MIPMAP_NEAREST;
int gl_filter_max = GL_LINEAR;

void Draw_GetPalette() {}
void GL_InitImages() {}
void GL_ShutdownImages() {}
void GL_TextureMode(const char *)
{
    gl_filter_min = GL_LINEAR_MIPMAP_NEAREST;
    gl_filter_max = GL_LINEAR;
}
void GL_TextureAlphaMode(const char *) {}
void GL_TextureSolidMode(const char *) {}
void GL_SetTexturePalette(const unsigned *) {}
void GL_TexEnv(GLenum) {}
void GL_ImageList_f() {}
void R_InitParticleTexture() {}
void Draw_InitLocal() {}

// ---------------------------------------------------------------- screenshots

void GL_ScreenShot_f() {}
void GL_ScreenShot_JPG() {}

// ---------------------------------------------------------------- models

Model *r_worldmodel = nullptr;

void Mod_Init() {}
void Mod_FreeAll() {}
void Mod_Modellist_f() {}
WorldLeaf *Mod_PointInLeaf(const float *, Model *) { return nullptr; }

// ---------------------------------------------------------------- world

void R_PushDlights() {}
void R_MarkLeaves() {}
void R_DrawWorld() {}
void R_RenderDlights() {}
void R_DrawAlphaSurfaces() {}
void R_LightPoint(const float *, float *colour_out)
{
    colour_out[0] = colour_out[1] = colour_out[2] = 0.0f;
}

// ---------------------------------------------------------------- entities

void R_DrawEntitiesOnList() {}
void R_DrawParticles() {}
