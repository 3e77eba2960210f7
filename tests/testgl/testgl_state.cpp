// The test GL driver's mirror of a context's state (see testgl_state.h): each
// call is applied as GL applies it, and a call that finds its value already
// in place is redundant.
#include "testgl_state.h"

namespace testgl {
namespace {

int UnitIndex(GLenum unit, GLenum first, GLenum count)
{
    return unit >= first && unit < first + count ? static_cast<int>(unit - first) : -1;
}

// Sets a remembered value; true when it already had it.
template <typename T>
bool Set(T &held, T value)
{
    if (held == value)
        return true;
    held = value;
    return false;
}

TextureParameters *BoundParameters(StateMirror &state, GLenum target)
{
    if (target != GL_TEXTURE_2D || state.unit < 0)
        return nullptr;
    const GLuint texture = state.bound[static_cast<size_t>(state.unit)];
    return texture < kStateTextures ? &state.textures[texture] : nullptr;
}

} // namespace

int State_ArbUnit(GLenum unit) { return UnitIndex(unit, kTexture0Arb, kArbUnits); }
int State_SgisUnit(GLenum unit) { return UnitIndex(unit, kTexture0Sgis, kSgisUnits); }

bool State_SelectUnit(StateMirror &state, int index)
{
    // A unit the mirror does not follow: nothing known until the next
    // selection of one it does.
    if (index < 0 || index >= kStateUnits) {
        state.unit = -1;
        return false;
    }
    return Set(state.unit, index);
}

bool State_Bind(StateMirror &state, GLenum target, GLuint texture)
{
    if (target != GL_TEXTURE_2D || state.unit < 0)
        return false;
    return Set(state.bound[static_cast<size_t>(state.unit)], texture);
}

void State_Delete(StateMirror &state, GLsizei count, const GLuint *textures)
{
    if (!textures)
        return;
    for (GLsizei i = 0; i < count; ++i) {
        const GLuint texture = textures[i];
        // Texture 0 cannot be deleted; a deleted texture that was bound
        // leaves its unit with texture 0.
        if (texture == 0)
            continue;
        for (GLuint &bound : state.bound)
            if (bound == texture)
                bound = 0;
        if (texture < kStateTextures)
            state.textures[texture] = TextureParameters{};
    }
}

bool State_TexEnv(StateMirror &state, GLenum target, GLenum pname, GLint value)
{
    if (target != GL_TEXTURE_ENV || pname != GL_TEXTURE_ENV_MODE || state.unit < 0)
        return false;
    return Set(state.env_mode[static_cast<size_t>(state.unit)], value);
}

bool State_TexParameter(StateMirror &state, GLenum target, GLenum pname, GLint value)
{
    TextureParameters *parameters = BoundParameters(state, target);
    if (!parameters)
        return false;
    switch (pname) {
    case GL_TEXTURE_MIN_FILTER: return Set(parameters->min_filter, value);
    case GL_TEXTURE_MAG_FILTER: return Set(parameters->mag_filter, value);
    case GL_TEXTURE_WRAP_S: return Set(parameters->wrap_s, value);
    case GL_TEXTURE_WRAP_T: return Set(parameters->wrap_t, value);
    default: return false;
    }
}

bool State_Capability(StateMirror &state, GLenum cap, bool enable)
{
    // Texturing is switched on the active unit.
    if (cap == GL_TEXTURE_2D) {
        if (state.unit < 0)
            return false;
        return Set(state.texture_2d[static_cast<size_t>(state.unit)], enable);
    }
    for (size_t i = 0; i < state.capability_count; ++i)
        if (state.capabilities[i].cap == cap)
            return Set(state.capabilities[i].enabled, enable);
    if (state.capability_count == state.capabilities.size())
        return false;
    // Off until first switched.
    state.capabilities[state.capability_count++] = {cap, enable};
    return !enable;
}

bool State_BlendFunc(StateMirror &state, GLenum source, GLenum destination)
{
    const bool same = state.blend_source == source && state.blend_destination == destination;
    state.blend_source = source;
    state.blend_destination = destination;
    return same;
}

bool State_DepthMask(StateMirror &state, GLboolean flag)
{
    return Set(state.depth_mask, flag ? GLboolean{GL_TRUE} : GLboolean{GL_FALSE});
}

} // namespace testgl
