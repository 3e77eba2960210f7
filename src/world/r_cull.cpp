// What the world walk, brush entities and the entity pass share about
// where things are: the frustum test for axis-aligned boxes, and the
// placement of an entity in the world.
#include "glbind/kgl.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

bool R_CullBox(const float mins[3], const float maxs[3])
{
    if (r_nocull->value)
        return false;
    for (const Plane &plane : frustum) {
        if (plane.type < 3) {
            if (plane.dist > mins[plane.type] && plane.dist >= maxs[plane.type])
                return true;
        } else if (BoxOnPlaneSide(mins, maxs, &plane) == 2) {
            return true;
        }
    }
    return false;
}

void R_RotateForEntity(const SceneEntity *entity)
{
    kglTranslatef(entity->origin[0], entity->origin[1], entity->origin[2]);
    kglRotatef(entity->angles[1], 0, 0, 1);
    kglRotatef(-entity->angles[0], 0, 1, 0);
    kglRotatef(-entity->angles[2], 1, 0, 0);
}
