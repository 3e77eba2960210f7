// The switches every drawer turns on around its work and back off after it:
// capabilities (texturing on the active unit, blending, the alpha and depth
// tests, face culling, the scissor), the blend function and depth writes.
// Like the texture state they are cached, so that a drawer may say what it
// needs and put back what it changed without a call when GL already holds
// it: frame begin, the view and the 2D set-up restate a state that is
// usually in place already.
#include <GL/gl.h>

#include "glbind/kgl.h"
#include "image/image.h"
#include "ref/r_state.h"

namespace {

// What GL holds of a switch; unknown while the module has no context.
enum class Held : signed char { Unknown = -1, Off = 0, On = 1 };

// The capabilities cached; others go straight to GL.
enum CachedCapability { kBlend, kAlphaTest, kDepthTest, kCullFace, kScissorTest, kCachedCount };

// Texturing is a switch of each unit.
Held texture_2d[2] = {Held::Unknown, Held::Unknown};
Held capabilities[kCachedCount] = {Held::Unknown, Held::Unknown, Held::Unknown, Held::Unknown, Held::Unknown};
Held depth_mask = Held::Unknown;
// The blend function last sent, when known.
GLenum blend_source = 0, blend_destination = 0;
bool blend_known = false;

Held *CachedSwitch(GLenum cap)
{
    switch (cap) {
    case GL_TEXTURE_2D: return &texture_2d[gl_state.active_unit & 1];
    case GL_BLEND: return &capabilities[kBlend];
    case GL_ALPHA_TEST: return &capabilities[kAlphaTest];
    case GL_DEPTH_TEST: return &capabilities[kDepthTest];
    case GL_CULL_FACE: return &capabilities[kCullFace];
    case GL_SCISSOR_TEST: return &capabilities[kScissorTest];
    default: return nullptr;
    }
}

// True when the switch already holds the value; records it otherwise.
bool AlreadyHeld(Held *held, Held value)
{
    if (!held)
        return false;
    if (*held == value)
        return true;
    *held = value;
    return false;
}

} // namespace

void GL_Enable(GLenum cap)
{
    if (!AlreadyHeld(CachedSwitch(cap), Held::On))
        kglEnable(cap);
}

void GL_Disable(GLenum cap)
{
    if (!AlreadyHeld(CachedSwitch(cap), Held::Off))
        kglDisable(cap);
}

void GL_BlendFunc(GLenum source, GLenum destination)
{
    if (blend_known && blend_source == source && blend_destination == destination)
        return;
    blend_known = true;
    blend_source = source;
    blend_destination = destination;
    kglBlendFunc(source, destination);
}

void GL_DepthMask(GLboolean flag)
{
    if (!AlreadyHeld(&depth_mask, flag ? Held::On : Held::Off))
        kglDepthMask(flag);
}

void GL_ResetDrawState()
{
    // GL's initial state: every one of these capabilities off, depth
    // writes on, the blend function (one, zero).
    texture_2d[0] = texture_2d[1] = Held::Off;
    for (Held &held : capabilities)
        held = Held::Off;
    depth_mask = Held::On;
    blend_known = true;
    blend_source = GL_ONE;
    blend_destination = GL_ZERO;
}
