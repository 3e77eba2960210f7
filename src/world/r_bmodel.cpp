// Brush entities: inline models of the world (a door, a platform) placed by
// the host with their own position and rotation. The eye is moved into the
// model's frame so that the stored planes decide which surfaces face it;
// the model's surfaces are lit by the frame's dynamic lights and drawn by
// the world's surface drawers.
#include <GL/gl.h>

#include <algorithm>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

// Surfaces whose plane passes this close to the eye are edge-on.
constexpr float kBackfaceEpsilon = 0.01f;
// The opacity of a translucent brush entity.
constexpr float kTranslucentAlpha = 0.25f;

bool MultitextureActive() { return kglMTexCoord2fSGIS != nullptr; }

void R_DrawInlineBModel()
{
    Model *model = currentmodel;
    if (!gl_flashblend->value) {
        // The lights are compared with the stored planes, without the
        // entity's placement.
        for (int k = 0; k < r_newrefdef.light_count; ++k)
            R_MarkLights(&r_newrefdef.lights[k], static_cast<int>(1u << (k & 31)),
                         model->nodes + model->first_node);
    }

    const bool translucent = (currententity->flags & ENTF_TRANSLUCENT) != 0;
    if (translucent) {
        GL_Enable(GL_BLEND);
        kglColor4f(1, 1, 1, kTranslucentAlpha);
        GL_TexEnv(GL_MODULATE);
    }

    // Batches are drawn in the entity's place, once its surfaces are filed.
    // A translucent entity's surfaces blend in the order they come.
    const bool batched = !translucent && MultitextureActive() && R_BeginWorldBatches();
    Surface *surface = model->surfaces + model->first_model_surface;
    for (int i = 0; i < model->num_model_surfaces; ++i, ++surface) {
        const Plane *plane = surface->plane;
        const float d = DotProduct(modelorg, plane->normal) - plane->dist;
        const bool back = (surface->flags & SURFF_BACKSIDE) != 0;
        if (!((back && d < -kBackfaceEpsilon) || (!back && d > kBackfaceEpsilon)))
            continue;
        if (surface->texinfo->flags & (TEXF_ALPHA33 | TEXF_ALPHA66)) {
            R_ChainTranslucent(surface);
        } else if (MultitextureActive() && !(surface->flags & SURFF_WARPED)) {
            if (!batched || !R_BatchWorldSurface(surface))
                GL_RenderLightmappedPoly(surface);
        } else {
            GL_EnableMultitexture(false);
            R_RenderBrushPoly(surface);
            GL_EnableMultitexture(true);
            if (r_fullbright->value) {
                GL_SelectTexture(KGL_TEXTURE1);
                GL_Disable(GL_TEXTURE_2D);
            }
        }
    }

    if (batched)
        R_DrawWorldBatches();
    if (!translucent) {
        if (!MultitextureActive())
            R_BlendLightmaps();
    } else {
        GL_Disable(GL_BLEND);
        kglColor4f(1, 1, 1, 1);
        GL_TexEnv(GL_REPLACE);
    }
}

} // namespace

void R_DrawBrushModel(SceneEntity *entity)
{
    Model *model = currentmodel;
    if (model->num_model_surfaces == 0)
        return;

    currententity = entity;

    const bool rotated = entity->angles[0] || entity->angles[1] || entity->angles[2];
    vec3_t mins, maxs;
    for (int i = 0; i < 3; ++i) {
        mins[i] = entity->origin[i] + (rotated ? -model->radius : model->mins[i]);
        maxs[i] = entity->origin[i] + (rotated ? model->radius : model->maxs[i]);
    }
    if (R_CullBox(mins, maxs))
        return;

    kglColor3f(1, 1, 1);
    std::fill(std::begin(gl_lms.page_surfaces), std::end(gl_lms.page_surfaces), nullptr);

    VectorSubtract(r_newrefdef.view_origin, entity->origin, modelorg);
    if (rotated) {
        const vec3_t d = {modelorg[0], modelorg[1], modelorg[2]};
        vec3_t forward, right, up;
        AngleVectors(entity->angles, forward, right, up);
        modelorg[0] = DotProduct(d, forward);
        modelorg[1] = -DotProduct(d, right);
        modelorg[2] = DotProduct(d, up);
    }

    kglPushMatrix();
    // Brush models turn by +pitch and +roll.
    entity->angles[0] = -entity->angles[0];
    entity->angles[2] = -entity->angles[2];
    R_RotateForEntity(entity);
    entity->angles[0] = -entity->angles[0];
    entity->angles[2] = -entity->angles[2];

    GL_EnableMultitexture(true);
    GL_SelectTexture(KGL_TEXTURE0);
    GL_TexEnv(GL_REPLACE);
    GL_SelectTexture(KGL_TEXTURE1);
    GL_TexEnv(GL_MODULATE);
    // Full bright as the world is: no lightmap on either path.
    if (r_fullbright->value)
        GL_Disable(GL_TEXTURE_2D);

    R_DrawInlineBModel();

    GL_EnableMultitexture(false);
    kglPopMatrix();
}
