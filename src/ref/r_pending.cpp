// Stand-ins until the entity code lands: each does nothing, so a scene
// with entities and particles draws its world. Whoever lands a pass
// deletes its block here.
#include <GL/gl.h>

#include "entity/entity.h"
#include "image/image.h"
#include "model/model.h"
#include "world/world.h"

// ---------------------------------------------------------------- entities

void R_DrawEntitiesOnList() {}
void R_DrawParticles() {}
