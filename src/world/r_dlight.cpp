// Dynamic lights of the scene. Without flash-blending each light marks the
// world surfaces it can reach, one bit per light, with a walk of the tree
// pruned at every plane the light cannot cross; the lightmap composer adds
// the marked lights in. With flash-blending nothing is marked and each light
// is drawn as an additive glow facing the viewer.
#include <GL/gl.h>

#include <cmath>
#include <numbers>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

int r_dlightframecount;

namespace {

// A light reaches a plane only when its intensity exceeds its distance to
// the plane by this much; the composer uses the same cut-off.
constexpr float kDlightCutoff = 64.0f;
// A glow's radius as a share of the light's intensity.
constexpr float kGlowRadius = 0.35f;
constexpr float kGlowCentreColour = 0.2f;
constexpr int kGlowSegments = 16;

void R_RenderDlight(const DynamicLight &light)
{
    const float rad = light.intensity * kGlowRadius;
    kglBegin(GL_TRIANGLE_FAN);
    kglColor3f(light.color[0] * kGlowCentreColour, light.color[1] * kGlowCentreColour,
               light.color[2] * kGlowCentreColour);
    vec3_t v;
    for (int j = 0; j < 3; ++j)
        v[j] = light.origin[j] - vpn[j] * rad;
    kglVertex3fv(v);
    kglColor3f(0, 0, 0);
    for (int i = kGlowSegments; i >= 0; --i) {
        const float angle = static_cast<float>(i) / kGlowSegments * 2.0f * std::numbers::pi_v<float>;
        for (int j = 0; j < 3; ++j)
            v[j] = light.origin[j] + vright[j] * std::cos(angle) * rad + vup[j] * std::sin(angle) * rad;
        kglVertex3fv(v);
    }
    kglEnd();
}

} // namespace

void R_MarkLights(const DynamicLight *light, int bit, WorldNode *node)
{
    while (node && node->contents == -1) {
        const Plane *plane = node->plane;
        const float dist = DotProduct(light->origin, plane->normal) - plane->dist;
        if (dist > light->intensity - kDlightCutoff) {
            node = node->children[0];
            continue;
        }
        if (dist < -light->intensity + kDlightCutoff) {
            node = node->children[1];
            continue;
        }
        Surface *surface = r_worldmodel->surfaces + node->first_surface;
        for (int i = 0; i < node->num_surfaces; ++i, ++surface) {
            if (surface->dlight_frame != r_dlightframecount) {
                surface->dlight_bits = 0;
                surface->dlight_frame = r_dlightframecount;
            }
            surface->dlight_bits |= bit;
        }
        R_MarkLights(light, bit, node->children[0]);
        node = node->children[1];
    }
}

void R_PushDlights()
{
    if (gl_flashblend->value || !r_worldmodel || (r_newrefdef.flags & SCENEF_NO_WORLD))
        return;
    // The frame set-up that follows advances the counter to this.
    r_dlightframecount = r_framecount + 1;
    for (int i = 0; i < r_newrefdef.light_count; ++i)
        R_MarkLights(&r_newrefdef.lights[i], static_cast<int>(1u << (i & 31)), r_worldmodel->nodes);
}

void R_RenderDlights()
{
    if (!gl_flashblend->value)
        return;
    GL_DepthMask(GL_FALSE);
    GL_Disable(GL_TEXTURE_2D);
    kglShadeModel(GL_SMOOTH);
    GL_Enable(GL_BLEND);
    GL_BlendFunc(GL_ONE, GL_ONE);

    for (int i = 0; i < r_newrefdef.light_count; ++i)
        R_RenderDlight(r_newrefdef.lights[i]);

    kglColor3f(1, 1, 1);
    GL_Disable(GL_BLEND);
    GL_Enable(GL_TEXTURE_2D);
    GL_BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_DepthMask(GL_TRUE);
}
