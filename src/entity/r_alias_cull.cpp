// The two companions of the keyframe-model drawer: the frustum test of the
// box that holds both blended frames, turned with the entity, made before
// any vertex is blended; and the flat shadow of the blended model on the
// floor the light trace found below it.
#include <GL/gl.h>

#include <algorithm>

#include "entity/r_alias.h"
#include "glbind/kgl.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_state.h"

namespace {

// The frame's box: the translate, and 255 steps of the scale further.
void FrameBounds(const AliasFileFrameHeader &frame, float mins[3], float maxs[3])
{
    for (int k = 0; k < 3; ++k) {
        mins[k] = frame.translate[k];
        maxs[k] = mins[k] + frame.scale[k] * 255;
    }
}

} // namespace

bool R_CullAliasModel(float corners[8][3], SceneEntity *entity)
{
    const auto &header = *static_cast<const AliasFileHeader *>(currentmodel->file_copy);
    if (entity->frame < 0 || entity->frame >= header.num_frames) {
        ri.Print(PRINTLVL_NORMAL, "R_CullAliasModel %s: no such frame %d\n", currentmodel->name,
                 entity->frame);
        entity->frame = 0;
    }
    if (entity->old_frame < 0 || entity->old_frame >= header.num_frames) {
        ri.Print(PRINTLVL_NORMAL, "R_CullAliasModel %s: no such oldframe %d\n", currentmodel->name,
                 entity->old_frame);
        entity->old_frame = 0;
    }

    vec3_t mins, maxs;
    FrameBounds(*AliasFrame(header, entity->frame), mins, maxs);
    if (entity->old_frame != entity->frame) {
        vec3_t old_mins, old_maxs;
        FrameBounds(*AliasFrame(header, entity->old_frame), old_mins, old_maxs);
        for (int k = 0; k < 3; ++k) {
            mins[k] = std::min(mins[k], old_mins[k]);
            maxs[k] = std::max(maxs[k], old_maxs[k]);
        }
    }

    // The box turns as the model is drawn: by +pitch as well as by yaw.
    // Turned by -pitch alone, a model pitched into the view was culled and
    // one pitched out of it kept.
    const vec3_t angles = {-entity->angles[0], -entity->angles[1], entity->angles[2]};
    vec3_t forward, right, up;
    AngleVectors(angles, forward, right, up);

    int behind_all = ~0;
    for (int i = 0; i < 8; ++i) {
        const vec3_t p = {(i & 1) ? mins[0] : maxs[0], (i & 2) ? mins[1] : maxs[1],
                          (i & 4) ? mins[2] : maxs[2]};
        corners[i][0] = DotProduct(p, forward) + entity->origin[0];
        corners[i][1] = -DotProduct(p, right) + entity->origin[1];
        corners[i][2] = DotProduct(p, up) + entity->origin[2];

        int behind = 0;
        for (int k = 0; k < 4; ++k)
            if (DotProduct(frustum[k].normal, corners[i]) - frustum[k].dist < 0)
                behind |= 1 << k;
        behind_all &= behind;
    }
    return behind_all != 0;
}

void GL_DrawAliasShadow(const AliasFileHeader &header, int)
{
    const float lheight = currententity->origin[2] - lightspot[2];
    const float height = 1 - lheight;
    AliasWalkCommands(header, [lheight, height](int index, float, float) {
        const float *p = s_lerped[index];
        kglVertex3f(p[0] - shadevector[0] * (p[2] + lheight), p[1] - shadevector[1] * (p[2] + lheight),
                    height);
    });
}
