// The entity pass: every opaque entity of the scene, then every translucent
// one with depth writes off, each handed to the drawer of what it is (a
// beam, the null-model marker, a brush model, a sprite or a keyframe model).
#include <GL/gl.h>

#include <cmath>
#include <cstdint>

#include "entity/entity.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

constexpr int kBeamSides = 6;
// Half the height and width of the null-model marker.
constexpr float kMarkerSize = 16.0f;

// A model handle the host passes back is one the registry handed out: a
// slot of the model table or of the world's inline models. Compared as
// addresses, so that a handle between two slots is never read as one.
bool InTable(const Model *model, const Model *table, size_t slots)
{
    const auto at = reinterpret_cast<uintptr_t>(model);
    const auto first = reinterpret_cast<uintptr_t>(table);
    return at >= first && at < first + sizeof(Model) * slots && (at - first) % sizeof(Model) == 0;
}

bool KnownModel(const Model *model)
{
    return InTable(model, mod_known, MAX_MOD_KNOWN) || InTable(model, mod_inline, WORLD_MAX_MODELS);
}

bool FiniteVector(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

void R_DrawEntity(SceneEntity *entity)
{
    // A placement that is not a point cannot be drawn anywhere.
    if (!FiniteVector(entity->origin) || !FiniteVector(entity->angles))
        return;
    if (entity->flags & ENTF_BEAM) {
        R_DrawBeam(entity);
        return;
    }
    currentmodel = entity->model;
    if (!currentmodel) {
        R_DrawNullModel();
        return;
    }
    if (!KnownModel(currentmodel))
        Com_Error(ERRLVL_ABORT, "Bad modeltype");
    switch (currentmodel->type) {
    case MODEL_BRUSH: R_DrawBrushModel(entity); break;
    case MODEL_SPRITE: R_DrawSpriteModel(entity); break;
    case MODEL_ALIAS: R_DrawAliasModel(entity); break;
    default: Com_Error(ERRLVL_ABORT, "Bad modeltype");
    }
}

} // namespace

void R_DrawEntitiesOnList()
{
    if (!r_drawentities->value)
        return;

    for (int i = 0; i < r_newrefdef.entity_count; ++i) {
        currententity = &r_newrefdef.entities[i];
        if (!(currententity->flags & ENTF_TRANSLUCENT))
            R_DrawEntity(currententity);
    }

    GL_DepthMask(GL_FALSE);
    for (int i = 0; i < r_newrefdef.entity_count; ++i) {
        currententity = &r_newrefdef.entities[i];
        if (currententity->flags & ENTF_TRANSLUCENT)
            R_DrawEntity(currententity);
    }
    GL_DepthMask(GL_TRUE);
}

void R_DrawNullModel()
{
    vec3_t shadelight;
    if (currententity->flags & ENTF_FULLBRIGHT)
        VectorSet(shadelight, 1, 1, 1);
    else
        R_LightPoint(currententity->origin, shadelight);

    kglPushMatrix();
    R_RotateForEntity(currententity);
    GL_Disable(GL_TEXTURE_2D);
    kglColor3fv(shadelight);

    constexpr float kQuarterTurn = 3.14159265358979323846f / 2;
    kglBegin(GL_TRIANGLE_FAN);
    kglVertex3f(0, 0, -kMarkerSize);
    for (int i = 0; i <= 4; ++i)
        kglVertex3f(kMarkerSize * std::cos(i * kQuarterTurn), kMarkerSize * std::sin(i * kQuarterTurn), 0);
    kglEnd();

    kglBegin(GL_TRIANGLE_FAN);
    kglVertex3f(0, 0, kMarkerSize);
    for (int i = 4; i >= 0; --i)
        kglVertex3f(kMarkerSize * std::cos(i * kQuarterTurn), kMarkerSize * std::sin(i * kQuarterTurn), 0);
    kglEnd();

    kglColor3f(1, 1, 1);
    kglPopMatrix();
    GL_Enable(GL_TEXTURE_2D);
}

void R_DrawBeam(SceneEntity *entity)
{
    vec3_t direction;
    VectorSubtract(entity->old_origin, entity->origin, direction);
    if (!FiniteVector(direction))
        return;
    vec3_t axis;
    VectorCopy(direction, axis);
    if (VectorNormalize(axis) == 0)
        return;

    vec3_t perp;
    PerpendicularVector(perp, axis);
    VectorScale(perp, static_cast<float>(entity->frame / 2), perp);

    vec3_t start[kBeamSides], end[kBeamSides];
    for (int i = 0; i < kBeamSides; ++i) {
        RotatePointAroundVector(start[i], axis, perp, (360.0f / kBeamSides) * static_cast<float>(i));
        VectorAdd(start[i], entity->origin, start[i]);
        VectorAdd(start[i], direction, end[i]);
    }

    GL_Disable(GL_TEXTURE_2D);
    GL_Enable(GL_BLEND);
    GL_DepthMask(GL_FALSE);

    const unsigned colour = d_8to24table[entity->skin_number & 0xff];
    // An alpha that is no number is no alpha: the beam is drawn opaque.
    const float alpha = std::isfinite(entity->alpha) ? entity->alpha : 1.0f;
    kglColor4f(static_cast<float>(colour & 0xff) * (1.0f / 255),
               static_cast<float>((colour >> 8) & 0xff) * (1.0f / 255),
               static_cast<float>((colour >> 16) & 0xff) * (1.0f / 255), alpha);

    kglBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < kBeamSides; ++i) {
        kglVertex3fv(start[i]);
        kglVertex3fv(end[i]);
        kglVertex3fv(start[(i + 1) % kBeamSides]);
        kglVertex3fv(end[(i + 1) % kBeamSides]);
    }
    kglEnd();

    GL_Enable(GL_TEXTURE_2D);
    GL_Disable(GL_BLEND);
    GL_DepthMask(GL_TRUE);
}
