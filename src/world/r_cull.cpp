// The frustum test for axis-aligned boxes, shared by the world walk, brush
// entities and models.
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
