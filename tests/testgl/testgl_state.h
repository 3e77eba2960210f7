// What the test GL driver remembers of a context's state so that it can tell
// a redundant call, one that sets what the context already holds: the
// active texture unit, the texture bound, the environment mode and
// GL_TEXTURE_2D on each unit, the other capabilities, the blend function,
// depth writes and the filters and wraps of each texture object. It starts
// as GL's initial state; each State_ function applies one call and answers
// whether that call changed nothing.
//
// What it does not follow: units past the fourth, textures of other
// targets than GL_TEXTURE_2D or named 4096 and above, glPushAttrib and
// glPopAttrib, and parameters other than the environment mode, the two
// filters and the two wraps. Calls on what it does not follow never count
// as redundant.
#pragma once

#include <GL/gl.h>

#include <array>
#include <cstddef>

namespace testgl {

// The first unit of each multitexture extension and how many units it names.
inline constexpr GLenum kTexture0Arb = 0x84C0;
inline constexpr GLenum kArbUnits = 32;
inline constexpr GLenum kTexture0Sgis = 0x835E;
inline constexpr GLenum kSgisUnits = 4;

inline constexpr int kStateUnits = 4;
inline constexpr GLuint kStateTextures = 4096;
inline constexpr size_t kStateCapabilities = 64;

struct TextureParameters {
    GLint min_filter = GL_NEAREST_MIPMAP_LINEAR;
    GLint mag_filter = GL_LINEAR;
    GLint wrap_s = GL_REPEAT;
    GLint wrap_t = GL_REPEAT;
};

struct Capability {
    GLenum cap;
    bool enabled;
};

struct StateMirror {
    int unit = 0; // -1 while a unit past kStateUnits is active
    std::array<GLuint, kStateUnits> bound{};
    std::array<GLint, kStateUnits> env_mode{GL_MODULATE, GL_MODULATE, GL_MODULATE, GL_MODULATE};
    std::array<bool, kStateUnits> texture_2d{};
    // Capabilities other than GL_TEXTURE_2D, as they are first switched;
    // the few GL starts with on are there from the start.
    std::array<Capability, kStateCapabilities> capabilities{{{GL_DITHER, true}, {0x809D /* multisample */, true}}};
    size_t capability_count = 2;
    GLenum blend_source = GL_ONE, blend_destination = GL_ZERO;
    GLboolean depth_mask = GL_TRUE;
    std::array<TextureParameters, kStateTextures> textures{};
};

// Unit selection, ARB (GL_TEXTURE0_ARB up) or SGIS (GL_TEXTURE0_SGIS up).
bool State_SelectUnit(StateMirror &state, int index);
// The unit index of an ARB or SGIS unit enum, -1 for any other value.
int State_ArbUnit(GLenum unit);
int State_SgisUnit(GLenum unit);

bool State_Bind(StateMirror &state, GLenum target, GLuint texture);
void State_Delete(StateMirror &state, GLsizei count, const GLuint *textures);
bool State_TexEnv(StateMirror &state, GLenum target, GLenum pname, GLint value);
bool State_TexParameter(StateMirror &state, GLenum target, GLenum pname, GLint value);
bool State_Capability(StateMirror &state, GLenum cap, bool enable);
bool State_BlendFunc(StateMirror &state, GLenum source, GLenum destination);
bool State_DepthMask(StateMirror &state, GLboolean flag);

} // namespace testgl
