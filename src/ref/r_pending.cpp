// Stand-ins until the sprite and keyframe-model loaders land: they draw
// nothing, so a scene with such entities draws everything else. Whoever
// lands a drawer deletes it here.
#include <GL/gl.h>

#include "entity/entity.h"
#include "image/image.h"
#include "model/model.h"
#include "world/world.h"

// ---------------------------------------------------------------- entities

void R_DrawSpriteModel(SceneEntity *) {}
void R_DrawAliasModel(SceneEntity *) {}
