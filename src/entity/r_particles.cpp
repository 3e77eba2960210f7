// Particles: one batch a frame, as points the driver sizes by distance when
// the point-parameter extension is there and allowed, otherwise as small
// triangles facing the viewer whose corner shows the soft particle dot.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "entity/entity.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"

namespace {

// Corner offsets of a triangle along the view's up and right vectors.
constexpr float kParticleCorner = 1.5f;
// Closer than this a particle keeps its size; further, it grows with depth
// so that it stays visible.
constexpr float kNearDepth = 20.0f;
constexpr float kDepthGrowth = 0.004f;
// The 8 x 8 dot sits in one corner of a triangle twice its size.
constexpr float kTexNear = 0.0625f;
constexpr float kTexFar = 1.0625f;

// The particle's colour: its palette entry with alpha as the fourth byte.
// Indices are taken modulo the palette; alpha is held to 0 .. 1.
void ParticleColour(const SceneParticle &p, const unsigned *palette, GLubyte out[4])
{
    const unsigned colour = palette[static_cast<unsigned>(p.color_index) & 0xff];
    const float alpha = std::isfinite(p.alpha) ? std::clamp(p.alpha, 0.0f, 1.0f) : 0.0f;
    out[0] = static_cast<GLubyte>(colour & 0xff);
    out[1] = static_cast<GLubyte>((colour >> 8) & 0xff);
    out[2] = static_cast<GLubyte>((colour >> 16) & 0xff);
    out[3] = static_cast<GLubyte>(alpha * 255);
}

bool Drawable(const SceneParticle &p)
{
    return std::isfinite(p.origin[0]) && std::isfinite(p.origin[1]) && std::isfinite(p.origin[2]);
}

} // namespace

void GL_DrawParticles(int count, const SceneParticle *particles, const unsigned *palette)
{
    GL_Bind(r_particletexture->texnum);
    GL_DepthMask(GL_FALSE);
    GL_Enable(GL_BLEND);
    GL_TexEnv(GL_MODULATE);
    kglBegin(GL_TRIANGLES);

    vec3_t up, right;
    VectorScale(vup, kParticleCorner, up);
    VectorScale(vright, kParticleCorner, right);

    for (int i = 0; i < count; ++i) {
        const SceneParticle &p = particles[i];
        if (!Drawable(p))
            continue;
        vec3_t offset;
        VectorSubtract(p.origin, r_origin, offset);
        const float depth = DotProduct(offset, vpn);
        const float scale = depth < kNearDepth ? 1.0f : 1.0f + depth * kDepthGrowth;

        GLubyte colour[4];
        ParticleColour(p, palette, colour);
        kglColor4ubv(colour);

        kglTexCoord2f(kTexNear, kTexNear);
        kglVertex3fv(p.origin);
        kglTexCoord2f(kTexFar, kTexNear);
        kglVertex3f(p.origin[0] + up[0] * scale, p.origin[1] + up[1] * scale, p.origin[2] + up[2] * scale);
        kglTexCoord2f(kTexNear, kTexFar);
        kglVertex3f(p.origin[0] + right[0] * scale, p.origin[1] + right[1] * scale,
                    p.origin[2] + right[2] * scale);
    }

    kglEnd();
    GL_Disable(GL_BLEND);
    kglColor4f(1, 1, 1, 1);
    GL_DepthMask(GL_TRUE);
    GL_TexEnv(GL_REPLACE);
}

void R_DrawParticles()
{
    if (!(gl_ext_pointparameters->value && kglPointParameterfEXT)) {
        GL_DrawParticles(r_newrefdef.particle_count, r_newrefdef.particles, d_8to24table);
        return;
    }

    GL_DepthMask(GL_FALSE);
    GL_Enable(GL_BLEND);
    GL_Disable(GL_TEXTURE_2D);
    kglPointSize(gl_particle_size->value);

    kglBegin(GL_POINTS);
    for (int i = 0; i < r_newrefdef.particle_count; ++i) {
        const SceneParticle &p = r_newrefdef.particles[i];
        if (!Drawable(p))
            continue;
        GLubyte colour[4];
        ParticleColour(p, d_8to24table, colour);
        kglColor4ubv(colour);
        kglVertex3fv(p.origin);
    }
    kglEnd();

    GL_Disable(GL_BLEND);
    kglColor4f(1, 1, 1, 1);
    GL_DepthMask(GL_TRUE);
    GL_Enable(GL_TEXTURE_2D);
}
