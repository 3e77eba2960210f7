// What the view set-up, the world walk, brush entities and the entity pass
// share about where things are: the perspective projection, the frustum
// test for axis-aligned boxes, and the placement of an entity in the world.
#include <cmath>
#include <numbers>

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

void MYgluPerspective(double fovy, double aspect, double z_near, double z_far)
{
    const double ymax = z_near * std::tan(fovy * std::numbers::pi / 360.0);
    const double ymin = -ymax;
    const double xmin = ymin * aspect;
    const double xmax = ymax * aspect;
    // Each eye of a stereo pair looks through a frustum shifted sideways.
    const double shift = -2.0 * gl_state.stereo_separation / z_near;
    kglFrustum(xmin + shift, xmax + shift, ymin, ymax, z_near, z_far);
}
