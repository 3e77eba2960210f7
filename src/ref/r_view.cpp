// The frame pipeline: turns one scene into a 3D view inside its rectangle
// (eye, frustum, projection, the order of the passes, the screen tint), then
// hands the GL back in the 2D state the host's overlay expects.
#include "ref/r_local.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "entity/entity.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"
#include "world/world.h"

namespace {

// Plane::type of a plane that is not axial.
constexpr uint8_t kPlaneAnyZ = 5;
// CONTF_ bit of solid space.
constexpr int kContentsSolid = 0x1;

// The last scene's view could be drawn; the light level at an eye that is
// not a usable point is not taken.
bool r_view_drawable = true;
// The last scene's rectangle before it was cut to the window.
ViewRect r_view_whole;

// A host may turn the light level into an integer: absurd lights must not
// make it a number outside every integer's range, or none at all.
constexpr float kMaxLightLevel = 1.0e6f;

int ScaleTruncate(int value, float scale)
{
    return K_TruncateToInt(static_cast<float>(value) * scale);
}

// value * size / size in unsigned 32-bit arithmetic, as the viewport is
// computed; a window of size 0 (no mode set yet) leaves value as it is.
uint32_t ToWindow(uint32_t value, uint32_t size)
{
    return size ? value * size / size : value;
}

} // namespace

void R_RenderFrame(SceneDef *scene)
{
    R_RenderView(scene);
    R_SetLightLevel();
    R_SetGL2D();
}

void R_RenderView(SceneDef *scene)
{
    if (r_norefresh->value)
        return;

    r_newrefdef = *scene;
    const float scale = gl_scale->value;
    r_newrefdef.width = ScaleTruncate(r_newrefdef.width, scale);
    r_newrefdef.height = ScaleTruncate(r_newrefdef.height, scale);
    r_newrefdef.x = ScaleTruncate(r_newrefdef.x, scale);
    r_newrefdef.y = ScaleTruncate(r_newrefdef.y, scale);
    r_view_drawable = R_CheckScene(r_newrefdef, r_view_whole);
    if (!r_view_drawable)
        return;

    if (!r_worldmodel && !(r_newrefdef.flags & SCENEF_NO_WORLD))
        Com_Error(ERRLVL_ABORT, "R_RenderView: NULL worldmodel");

    // A frame stopped by an error in its entity pass left its translucent
    // surfaces chained; walked again, or chained again onto themselves,
    // they would be drawn in a frame that does not show them or never end.
    r_alpha_surfaces = nullptr;

    if (r_speeds->value) {
        c_brush_polys = 0;
        c_alias_polys = 0;
    }

    // Before R_SetupFrame: the lights are marked with the previous frame
    // count.
    R_PushDlights();

    if (gl_finish->value)
        kglFinish();

    R_SetupFrame();
    R_SetFrustum();
    R_SetupGL();

    R_MarkLeaves();
    R_DrawWorld();
    R_DrawEntitiesOnList();
    R_RenderDlights();
    R_DrawParticles();
    R_DrawAlphaSurfaces();
    R_Flash();

    if (r_speeds->value)
        Com_Printf("%4i wpoly %4i epoly %i tex %i lmaps\n", c_brush_polys, c_alias_polys,
                   c_visible_textures, c_visible_lightmaps);
}

void R_SetupFrame()
{
    ++r_framecount;
    VectorCopy(r_newrefdef.view_origin, r_origin);
    AngleVectors(r_newrefdef.view_angles, vpn, vright, vup);

    if (!(r_newrefdef.flags & SCENEF_NO_WORLD)) {
        r_oldviewcluster = r_viewcluster;
        r_oldviewcluster2 = r_viewcluster2;
        const WorldLeaf *leaf = Mod_PointInLeaf(r_origin, r_worldmodel);
        if (leaf) {
            r_viewcluster = r_viewcluster2 = leaf->cluster;
            // An eye just above or below a water surface sees what lies on
            // the other side too.
            vec3_t probe;
            VectorCopy(r_origin, probe);
            probe[2] += leaf->contents == 0 ? -16.0f : 16.0f;
            const WorldLeaf *other = Mod_PointInLeaf(probe, r_worldmodel);
            if (other && !(other->contents & kContentsSolid) && other->cluster != r_viewcluster2)
                r_viewcluster2 = other->cluster;
        }
    }

    for (int i = 0; i < 4; ++i)
        v_blend[i] = r_newrefdef.blend[i];
    c_brush_polys = 0;
    c_alias_polys = 0;

    // Without a world nothing covers the rectangle, so it is cleared; the
    // rest of the window keeps what was drawn before.
    if (r_newrefdef.flags & SCENEF_NO_WORLD) {
        const auto bottom = static_cast<GLint>(static_cast<int64_t>(vid.height) -
                                               r_newrefdef.height - r_newrefdef.y);
        GL_Enable(GL_SCISSOR_TEST);
        kglClearColor(0, 0, 0, 1);
        kglScissor(r_newrefdef.x, bottom, r_newrefdef.width, r_newrefdef.height);
        kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kglClearColor(0, 0, 0, 1);
        GL_Disable(GL_SCISSOR_TEST);
    }
}

void R_SetFrustum()
{
    const float half_x = r_newrefdef.fov_horizontal * 0.5f;
    const float half_y = r_newrefdef.fov_vertical * 0.5f;
    RotatePointAroundVector(frustum[0].normal, vup, vpn, half_x - 90.0f);
    RotatePointAroundVector(frustum[1].normal, vup, vpn, 90.0f - half_x);
    RotatePointAroundVector(frustum[2].normal, vright, vpn, 90.0f - half_y);
    RotatePointAroundVector(frustum[3].normal, vright, vpn, half_y - 90.0f);

    for (Plane &plane : frustum) {
        plane.type = kPlaneAnyZ;
        plane.dist = DotProduct(r_origin, plane.normal);
        plane.sign_bits = static_cast<uint8_t>(SignbitsForPlane(&plane));
    }
}

int SignbitsForPlane(const Plane *plane)
{
    int bits = 0;
    for (int i = 0; i < 3; ++i)
        if (plane->normal[i] < 0)
            bits |= 1 << i;
    return bits;
}

void R_SetupGL()
{
    // The scene's y axis points down, the window's up.
    const auto width = static_cast<uint32_t>(vid.width);
    const auto height = static_cast<uint32_t>(vid.height);
    const auto x = static_cast<uint32_t>(r_newrefdef.x);
    const auto y = static_cast<uint32_t>(r_newrefdef.y);
    const uint32_t x0 = ToWindow(x, width);
    const uint32_t x1 = ToWindow(x + static_cast<uint32_t>(r_newrefdef.width), width);
    const uint32_t y0 = height - ToWindow(y, height);
    const uint32_t y1 = height - ToWindow(y + static_cast<uint32_t>(r_newrefdef.height), height);
    kglViewport(static_cast<GLint>(x0), static_cast<GLint>(y1), static_cast<GLsizei>(x1 - x0),
                static_cast<GLsizei>(y0 - y1));

    // The projection spans the whole rectangle; when the window cut it, the
    // part left is stretched over the viewport, so that it shows what the
    // whole rectangle would have shown there.
    const ViewRect &whole = r_view_whole;
    const float aspect = static_cast<float>(whole.width) / static_cast<float>(whole.height);
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    if (whole.x != r_newrefdef.x || whole.y != r_newrefdef.y || whole.width != r_newrefdef.width ||
        whole.height != r_newrefdef.height) {
        // The part's edges in the whole's normalized coordinates, y up.
        const double left = -1.0 + 2.0 * (r_newrefdef.x - whole.x) / whole.width;
        const double right = -1.0 + 2.0 * (r_newrefdef.x + r_newrefdef.width - whole.x) / whole.width;
        const double top = 1.0 - 2.0 * (r_newrefdef.y - whole.y) / whole.height;
        const double bottom = 1.0 - 2.0 * (r_newrefdef.y + r_newrefdef.height - whole.y) / whole.height;
        kglTranslatef(static_cast<float>(-(left + right) / (right - left)),
                      static_cast<float>(-(top + bottom) / (top - bottom)), 0);
        kglScalef(static_cast<float>(2.0 / (right - left)), static_cast<float>(2.0 / (top - bottom)), 1);
    }
    MYgluPerspective(r_newrefdef.fov_vertical, aspect, 4, 8192);

    kglCullFace(GL_FRONT);

    // Turns the world's z-up, x-forward axes into the GL's, then applies the
    // eye.
    kglMatrixMode(GL_MODELVIEW);
    kglLoadIdentity();
    kglRotatef(-90, 1, 0, 0);
    kglRotatef(90, 0, 0, 1);
    kglRotatef(-r_newrefdef.view_angles[2], 1, 0, 0);
    kglRotatef(-r_newrefdef.view_angles[0], 0, 1, 0);
    kglRotatef(-r_newrefdef.view_angles[1], 0, 0, 1);
    kglTranslatef(-r_newrefdef.view_origin[0], -r_newrefdef.view_origin[1],
                  -r_newrefdef.view_origin[2]);

    kglGetFloatv(GL_MODELVIEW_MATRIX, r_world_matrix);

    if (gl_cull->value)
        GL_Enable(GL_CULL_FACE);
    else
        GL_Disable(GL_CULL_FACE);
    GL_Disable(GL_BLEND);
    GL_Disable(GL_ALPHA_TEST);
    GL_Enable(GL_DEPTH_TEST);
}

void R_Clear()
{
    // An error that ended the last frame in its translucent passes left
    // depth writes off, and the depth buffer would not be cleared.
    GL_DepthMask(GL_TRUE);
    if (gl_clear->value)
        kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    else
        kglClear(GL_DEPTH_BUFFER_BIT);
    gldepthmin = 0;
    gldepthmax = 1;
    kglDepthFunc(GL_LEQUAL);
    kglDepthRange(gldepthmin, gldepthmax);
}

void R_Flash()
{
    R_PolyBlend();
}

void R_PolyBlend()
{
    if (!gl_polyblend->value)
        return;
    if (!v_blend[3])
        return;

    GL_Disable(GL_ALPHA_TEST);
    GL_Enable(GL_BLEND);
    GL_Disable(GL_DEPTH_TEST);
    GL_Disable(GL_TEXTURE_2D);

    kglLoadIdentity();
    kglRotatef(-90, 1, 0, 0);
    kglRotatef(90, 0, 0, 1);

    // A square 10 units in front of the eye, larger than the view.
    kglColor4fv(v_blend);
    kglBegin(GL_QUADS);
    kglVertex3f(10, 100, 100);
    kglVertex3f(10, -100, 100);
    kglVertex3f(10, -100, -100);
    kglVertex3f(10, 100, -100);
    kglEnd();

    GL_Disable(GL_BLEND);
    GL_Enable(GL_TEXTURE_2D);
    GL_Enable(GL_ALPHA_TEST);
    kglColor4f(1, 1, 1, 1);
}

void R_Set2DProjection()
{
    const double inverse_scale = 1.0 / static_cast<double>(gl_scale->value);
    kglViewport(0, 0, vid.width, vid.height);
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    kglOrtho(0, vid.width * inverse_scale, vid.height * inverse_scale, 0, -99999, 99999);
    kglMatrixMode(GL_MODELVIEW);
    kglLoadIdentity();
    GL_Disable(GL_DEPTH_TEST);
    GL_Disable(GL_CULL_FACE);
    GL_Disable(GL_BLEND);
    GL_Enable(GL_ALPHA_TEST);
    kglColor4f(1, 1, 1, 1);
}

void R_SetGL2D()
{
    R_Set2DProjection();
    gl_state.view_drawn = 1;
}

void R_SetLightLevel()
{
    if ((r_newrefdef.flags & SCENEF_NO_WORLD) || !r_view_drawable)
        return;

    vec3_t shade_light = {0, 0, 0};
    R_LightPoint(r_newrefdef.view_origin, shade_light);
    // The host reads the value only; the string is left alone.
    const float level = 150.0f * std::max({shade_light[0], shade_light[1], shade_light[2]});
    r_lightlevel->value = std::isnan(level) ? 0.0f : std::clamp(level, -kMaxLightLevel, kMaxLightLevel);
}
