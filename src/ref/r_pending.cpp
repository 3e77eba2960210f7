// Stand-ins until the image, model, world and entity code lands: each does
// nothing, so start-up, frame begin and a scene without a world run end to
// end. Whoever lands a subsystem deletes its block here.
#include <GL/gl.h>

#include "entity/entity.h"
#include "image/image.h"
#include "model/model.h"
#include "world/world.h"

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
