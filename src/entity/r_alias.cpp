// Keyframe-model drawing: the entity's old and current frames blended by its
// back-lerp into one static vertex buffer, lit by one colour per model that
// a table scales per vertex by the vertex's normal and the model's yaw, and
// drawn with the model's strips and fans, vertex by vertex or through
// vertex arrays. Shells, full-bright and minimum light, the glow pulse, red
// marking, depth squeeze, the mirrored hand model, translucency and the
// cel-shading outline are chosen here. The loader checked every offset,
// count and index of the model, so the walk over its commands trusts them.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include <vendril/alias_file.h>

#include "entity/entity.h"
#include "entity/r_alias.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

// Holds only the model blended last. The outline and the shadow read it back, so both must be
// drawn before another model is blended.
float s_lerped[ALIAS_MAX_VERTICES][4];
vec3_t shadelight;
const float *shadedots = r_avertexnormal_dots[0];
vec3_t shadevector;

namespace {

// How far a shell stands out from the model along the vertex normals.
constexpr float kShellInflation = 4.0f;
// Radians per second of scene time, so one pulse takes about 0.9 seconds.
constexpr float kPulseRate = 7.0f;
constexpr float kPulseDepth = 0.1f;
// A pulsing channel keeps at least this share of its unpulsed value.
constexpr float kPulseFloor = 0.8f;
constexpr float kLightFloor = 0.1f;
// The share of the depth range a squeezed model keeps, nearest first.
constexpr float kDepthSqueeze = 0.3f;
// The hand model's own far plane.
constexpr double kHandFarPlane = 4096.0;
// Outlines fade out over this distance from the eye.
constexpr float kOutlineRange = 700.0f;

// Per-vertex colours of the vertex-array path.
float r_alias_colours[ALIAS_MAX_VERTICES][3];

bool AnyShell(const SceneEntity &e) { return (e.flags & ENTF_SHELL_MASK) != 0; }

// Picks the base colour from shell bits, full brightness or the sampled light, in that order of
// precedence, then applies the floor, the pulse and the red mark. The order matters: each later
// step works on or replaces the result of the earlier ones.
void R_ChooseShadeLight(SceneEntity &e)
{
    if (AnyShell(e)) {
        VectorClear(shadelight);
        // Pale comes first because it sets all three channels; the later tests overwrite single
        // channels. Red with blue gives (1, 0, 1), and pale with gold gives (0.9, 0.7, 0.45).
        if (e.flags & ENTF_SHELL_PALE)
            VectorSet(shadelight, 0.56f, 0.59f, 0.45f);
        if (e.flags & ENTF_SHELL_GOLD) {
            shadelight[0] = 0.9f;
            shadelight[1] = 0.7f;
        }
        if (e.flags & ENTF_SHELL_RED)
            shadelight[0] = 1.0f;
        if (e.flags & ENTF_SHELL_GREEN)
            shadelight[1] = 1.0f;
        if (e.flags & ENTF_SHELL_BLUE)
            shadelight[2] = 1.0f;
    } else if (e.flags & ENTF_FULLBRIGHT) {
        VectorSet(shadelight, 1, 1, 1);
    } else {
        R_LightPoint(e.origin, shadelight);
        const float brightest = std::max({shadelight[0], shadelight[1], shadelight[2]});
        // Published before the floor and the pulse, so it reports the sampled light alone: a
        // brightest channel of 0.5 gives 75.
        if (e.flags & ENTF_HAND_MODEL)
            r_lightlevel->value = 150.0f * brightest;
        // Grey at the strength of the brightest channel: (0.2, 0.5, 0.3) becomes (0.5, 0.5, 0.5).
        if (R_MonoLightmapChar(0) != '0')
            VectorSet(shadelight, brightest, brightest, brightest);
    }

    // Acts only when no channel exceeds the floor, so (0.05, 0.05, 0.2) stays as it is. The
    // negated test also catches channels that are not numbers.
    if (e.flags & ENTF_LIGHT_FLOOR) {
        // Compared in double precision, as the constant is written.
        if (!(shadelight[0] > 0.1 || shadelight[1] > 0.1 || shadelight[2] > 0.1))
            VectorSet(shadelight, kLightFloor, kLightFloor, kLightFloor);
    }

    if (e.flags & ENTF_PULSE) {
        const float scale = kPulseDepth * std::sin(kPulseRate * r_newrefdef.time);
        for (float &channel : shadelight) {
            // The same offset is added to every channel, so dark ones need the limit: at the
            // lowest point 0.2 would drop to 0.1 but is held at 0.16. A channel of 0 cannot go
            // negative.
            const float low = kPulseFloor * channel;
            channel += scale;
            if (channel < low)
                channel = low;
        }
    }

    // Comes last so that the mark replaces any shell colour, floor or pulse.
    if ((r_newrefdef.flags & SCENEF_RED_MARK) && (e.flags & ENTF_RED_MARKED))
        VectorSet(shadelight, 1, 0, 0);
}

// Tries the entity's own live image, then the numbered skin, then skin 0, then the no-texture
// image. A skin number out of range or naming an empty slot falls back to skin 0, so the caller
// always has an image to bind.
Image *R_AliasSkin(const SceneEntity &e)
{
    if (e.skin && Image_IsLive(e.skin))
        return e.skin;
    const Model *model = currentmodel;
    Image *skin = model->skins[0];
    if (e.skin_number >= 0 && e.skin_number < MAX_MODEL_SKINS && model->skins[e.skin_number])
        skin = model->skins[e.skin_number];
    return skin ? skin : r_notexture;
}

void GL_DrawAliasArrays(const AliasFileHeader &header, const SceneEntity &e,
                        const AliasFilePackedVertex *verts, float alpha)
{
    kglEnableClientState(GL_VERTEX_ARRAY);
    kglVertexPointer(3, GL_FLOAT, sizeof s_lerped[0], s_lerped);

    const bool shell = AnyShell(e);
    if (shell) {
        kglColor4f(shadelight[0], shadelight[1], shadelight[2], alpha);
    } else {
        kglEnableClientState(GL_COLOR_ARRAY);
        kglColorPointer(3, GL_FLOAT, 0, r_alias_colours);
        for (int i = 0; i < header.num_vertices; ++i) {
            // Normals come from the current frame alone; they are not blended with the old
            // frame's.
            const float l = shadedots[verts[i].normal];
            for (int c = 0; c < 3; ++c)
                r_alias_colours[i][c] = l * shadelight[c];
        }
    }

    // The lock is an optional extension. It must follow the filling of the arrays, whose contents
    // may not change until the unlock.
    if (kglLockArraysEXT)
        kglLockArraysEXT(0, header.num_vertices);
    if (shell)
        AliasWalkCommands(header, [](int index, float, float) { kglVertex3fv(s_lerped[index]); });
    else
        AliasWalkCommands(header, [](int index, float s, float t) {
            // The texture coordinate has to precede the array element, which emits the vertex with
            // the coordinate current at that moment.
            kglTexCoord2f(s, t);
            kglArrayElement(index);
        });
    if (kglUnlockArraysEXT)
        kglUnlockArraysEXT();
}

void GL_DrawAliasImmediate(const AliasFileHeader &header, const SceneEntity &e,
                           const AliasFilePackedVertex *verts, float alpha)
{
    // Gold and pale shells alone are shaded like the model.
    if (e.flags & (ENTF_SHELL_RED | ENTF_SHELL_GREEN | ENTF_SHELL_BLUE)) {
        AliasWalkCommands(header, [alpha](int index, float, float) {
            kglColor4f(shadelight[0], shadelight[1], shadelight[2], alpha);
            kglVertex3fv(s_lerped[index]);
        });
        return;
    }
    AliasWalkCommands(header, [verts, alpha](int index, float s, float t) {
        const float l = shadedots[verts[index].normal];
        kglTexCoord2f(s, t);
        kglColor4f(l * shadelight[0], l * shadelight[1], l * shadelight[2], alpha);
        kglVertex3fv(s_lerped[index]);
    });
}

} // namespace

// Each output axis is move + old * backv + new * frontv, with the blend fractions already folded
// into the scales by the caller. The fourth float of an output vertex is left untouched. Shell
// inflation is decided by currententity, not by an argument, so that global must name the entity
// being blended.
void GL_LerpVerts(int count, const AliasFilePackedVertex *verts, const AliasFilePackedVertex *oldverts,
                  const AliasFilePackedVertex *normalverts, float (*out)[4], const float move[3],
                  const float frontv[3], const float backv[3])
{
    const bool shell = AnyShell(*currententity);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k)
            out[i][k] = move[k] + oldverts[i].position[k] * backv[k] + verts[i].position[k] * frontv[k];
        if (shell)
            for (int k = 0; k < 3; ++k)
                out[i][k] += kShellInflation * r_avertexnormals[normalverts[i].normal][k];
    }
}

// Redraws the blended vertices as black lines with the opposite culling, so the lines come from
// faces turned away from the viewer and show around the silhouette.
void GL_DrawOutLine(const AliasFileHeader &header)
{
    if (currententity->flags & ENTF_TRANSLUCENT)
        return;
    vec3_t to_eye;
    VectorSubtract(r_newrefdef.view_origin, currententity->origin, to_eye);
    const float a = std::clamp((kOutlineRange - VectorLength(to_eye)) * (1.0f / kOutlineRange), 0.0f, 1.0f);
    if (!(a > 0))
        return;

    kglPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    kglCullFace(GL_BACK);
    GL_Enable(GL_BLEND);
    kglColor4f(0, 0, 0, a);
    kglLineWidth(4 * a);
    AliasWalkCommands(header, [](int index, float, float) { kglVertex3fv(s_lerped[index]); });
    GL_Disable(GL_BLEND);
    kglColor4f(0, 0, 0, 1);
    kglLineWidth(1);
    kglCullFace(GL_FRONT);
    kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Blends the two frames into s_lerped, then draws the model and its outline from there. Both frame
// numbers must already be in range, since they are used here to compute addresses.
void GL_DrawAliasFrameLerp(const AliasFileHeader &header, float backlerp)
{
    SceneEntity &e = *currententity;
    const AliasFileFrameHeader *frame = AliasFrame(header, e.frame);
    const AliasFileFrameHeader *oldframe = AliasFrame(header, e.old_frame);
    const AliasFilePackedVertex *verts = AliasFrameVertices(frame);
    const AliasFilePackedVertex *oldverts = AliasFrameVertices(oldframe);

    // An alpha that is no number is no alpha: the model is drawn opaque.
    const float alpha = (e.flags & ENTF_TRANSLUCENT) && std::isfinite(e.alpha) ? e.alpha : 1.0f;
    const bool shell = AnyShell(e);
    if (shell)
        GL_Disable(GL_TEXTURE_2D);

    const float frontlerp = 1.0f - backlerp;
    vec3_t delta, forward, right, up;
    VectorSubtract(e.old_origin, e.origin, delta);
    // An old origin that is no point moves nothing.
    if (!(std::isfinite(delta[0]) && std::isfinite(delta[1]) && std::isfinite(delta[2])))
        VectorClear(delta);
    AngleVectors(e.angles, forward, right, up);
    // The entity's matrix places everything at the new origin, so the old frame's displacement is
    // expressed along the model's own axes. The second is negated because model y points left
    // while the vector points right.
    vec3_t move = {DotProduct(delta, forward), -DotProduct(delta, right), DotProduct(delta, up)};
    vec3_t frontv, backv;
    for (int k = 0; k < 3; ++k) {
        move[k] += oldframe->translate[k];
        // With yaw 0, an old origin 8 units back along x, both translates -20 and backlerp 0.25,
        // this gives 0.25 * -28 + 0.75 * -20 = -22: the model trails by 2 units.
        move[k] = backlerp * move[k] + frontlerp * frame->translate[k];
        frontv[k] = frontlerp * frame->scale[k];
        backv[k] = backlerp * oldframe->scale[k];
    }
    GL_LerpVerts(header.num_vertices, verts, oldverts, verts, s_lerped, move, frontv, backv);

    if (gl_vertex_arrays->value)
        GL_DrawAliasArrays(header, e, verts, alpha);
    else
        GL_DrawAliasImmediate(header, e, verts, alpha);

    if (gl_celshading->value && alpha == 1.0f)
        GL_DrawOutLine(header);
    if (shell)
        GL_Enable(GL_TEXTURE_2D);
}

// Culls, lights, sets up the GL state, draws, undoes that state and adds the shadow. The helpers
// read currentmodel and currententity, so both must describe this entity before the call.
void R_DrawAliasModel(SceneEntity *entity)
{
    SceneEntity &e = *entity;
    const auto &header = *static_cast<const AliasFileHeader *>(currentmodel->file_copy);
    const bool hand = (e.flags & ENTF_HAND_MODEL) != 0;

    // Hand models skip the frustum test; a left-hand setting of 2 hides them altogether, and 1
    // mirrors them below.
    if (!hand) {
        vec3_t corners[8];
        if (R_CullAliasModel(corners, entity))
            return;
    } else if (r_lefthand->value == 2) {
        return;
    }

    R_ChooseShadeLight(e);

    const float yaw = e.angles[1];
    // The mask wraps negative yaws: 90 degrees selects row 4, and -90 gives -4, which becomes row
    // 12, the same as 270.
    shadedots = r_avertexnormal_dots[K_TruncateToInt(yaw * (16.0f / 360.0f)) & 15];
    const float an = yaw * (1.0f / 180.0f) * 3.14159265358979323846f;
    // Uses the negated yaw because the shadow is drawn inside the entity's rotation, which turns
    // the slant back to a fixed world direction.
    VectorSet(shadevector, std::cos(-an), std::sin(-an), 1);
    VectorNormalize(shadevector);

    c_alias_polys += header.num_triangles;

    const bool squeeze = (e.flags & ENTF_DEPTH_SQUEEZE) != 0;
    if (squeeze)
        kglDepthRange(gldepthmin, gldepthmin + kDepthSqueeze * (gldepthmax - gldepthmin));

    const bool mirrored = hand && r_lefthand->value == 1;
    if (mirrored) {
        kglMatrixMode(GL_PROJECTION);
        kglPushMatrix();
        kglLoadIdentity();
        // Mirroring the projection reverses the winding of every triangle, which is why the culled
        // side is swapped as well.
        kglScalef(-1, 1, 1);
        MYgluPerspective(r_newrefdef.fov_vertical,
                         static_cast<double>(r_newrefdef.width) / r_newrefdef.height, 4, kHandFarPlane);
        kglMatrixMode(GL_MODELVIEW);
        kglCullFace(GL_BACK);
    }

    kglPushMatrix();
    // The pitch is flipped only for the matrix. It must be restored at once, as the record is the
    // host's and the blend reads these angles again.
    e.angles[0] = -e.angles[0];
    R_RotateForEntity(entity);
    e.angles[0] = -e.angles[0];

    GL_Bind(R_AliasSkin(e)->texnum);
    kglShadeModel(GL_SMOOTH);
    GL_TexEnv(GL_MODULATE);
    if (e.flags & ENTF_TRANSLUCENT)
        GL_Enable(GL_BLEND);

    // Culling has already replaced bad frame numbers of other entities, so this matters for hand
    // models. Either bad number resets both, which avoids blending a valid frame with an unrelated
    // frame 0.
    if (e.frame < 0 || e.frame >= header.num_frames) {
        ri.Print(PRINTLVL_NORMAL, "R_DrawAliasModel %s: no such frame %d\n", currentmodel->name, e.frame);
        e.frame = 0;
        e.old_frame = 0;
    }
    if (e.old_frame < 0 || e.old_frame >= header.num_frames) {
        ri.Print(PRINTLVL_NORMAL, "R_DrawAliasModel %s: no such oldframe %d\n", currentmodel->name,
                 e.old_frame);
        e.frame = 0;
        e.old_frame = 0;
    }
    if (!r_lerpmodels->value)
        e.back_lerp = 0;
    // A fraction that is no number blends nothing in.
    const float backlerp = std::isfinite(e.back_lerp) ? e.back_lerp : 0.0f;

    GL_DrawAliasFrameLerp(header, backlerp);

    GL_TexEnv(GL_REPLACE);
    kglShadeModel(GL_FLAT);
    kglPopMatrix();

    if (mirrored) {
        kglMatrixMode(GL_PROJECTION);
        kglPopMatrix();
        kglMatrixMode(GL_MODELVIEW);
        kglCullFace(GL_FRONT);
    }
    if (e.flags & ENTF_TRANSLUCENT)
        GL_Disable(GL_BLEND);
    if (squeeze)
        kglDepthRange(gldepthmin, gldepthmax);

    // Reuses the vertices in s_lerped, so it must follow the draw. It also comes after the depth
    // range is restored and needs its own matrix, the model's having been popped.
    if (gl_shadows->value && !(e.flags & (ENTF_TRANSLUCENT | ENTF_HAND_MODEL))) {
        kglPushMatrix();
        R_RotateForEntity(entity);
        GL_Disable(GL_TEXTURE_2D);
        GL_Enable(GL_BLEND);
        kglColor4f(0, 0, 0, 0.5f);
        GL_DrawAliasShadow(header, e.frame);
        GL_Enable(GL_TEXTURE_2D);
        GL_Disable(GL_BLEND);
        kglPopMatrix();
    }
    // The outline and the shadow leave black as the current colour, which later drawing would
    // otherwise inherit.
    kglColor4f(1, 1, 1, 1);
}
