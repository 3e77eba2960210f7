// A GL that does nothing, for fuzz targets that run the module's drawing
// and upload code: every dispatch pointer of the table goes to a function
// that returns zero, except the queries whose answers the module reads,
// which answer as an empty driver would. The module reaches GL only through
// these pointers, so no library and no window are needed.
#pragma once

#include <GL/gl.h>

#include <cstring>
#include <type_traits>

#include "glbind/kgl.h"

namespace fuzz_gl {

template <typename Result>
Result Zero()
{
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KGL_FUNC(result, name, params, args) \
    result Null##name params { return Zero<result>(); }
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
#pragma GCC diagnostic pop

// Queries fill what they are asked for: the module reads the results.
inline void GetIntegerv(GLenum, GLint *values) { values[0] = 0; }
inline void GetFloatv(GLenum pname, GLfloat *values)
{
    const bool matrix = pname == GL_MODELVIEW_MATRIX || pname == GL_PROJECTION_MATRIX;
    for (int i = 0; i < (matrix ? 16 : 1); ++i)
        values[i] = matrix && i % 5 == 0 ? 1.0f : 0.0f;
}
inline const GLubyte *GetString(GLenum) { return reinterpret_cast<const GLubyte *>(""); }
inline void ReadPixels(GLint, GLint, GLsizei width, GLsizei height, GLenum, GLenum, GLvoid *pixels)
{
    if (width > 0 && height > 0)
        std::memset(pixels, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
}

inline void NullExtension() {}
inline void NullUnit(GLenum) {}
inline void NullTexCoord(GLenum, GLfloat, GLfloat) {}
inline void NullLock(GLint, GLsizei) {}
inline void NullPointParameter(GLenum, GLfloat) {}
inline void NullPointParameters(GLenum, const GLfloat *) {}
inline void NullColorTable(GLenum, GLenum, GLsizei, GLenum, GLenum, const GLvoid *) {}

} // namespace fuzz_gl

// Which optional extensions the null GL offers, as start-up would have
// chosen them.
struct FuzzGlExtensions {
    bool multitexture = true; // the ARB form
    bool compiled_arrays = true;
    bool point_parameters = true;
    bool shared_palette = false;
};

// Points the whole table, and the chosen extensions, at the null GL.
inline void FuzzNullGl_Install(const FuzzGlExtensions &extensions = {})
{
#define KGL_FUNC(result, name, params, args) kgl##name = dll##name = fuzz_gl::Null##name;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
    kglGetIntegerv = dllGetIntegerv = fuzz_gl::GetIntegerv;
    kglGetFloatv = dllGetFloatv = fuzz_gl::GetFloatv;
    kglGetString = dllGetString = fuzz_gl::GetString;
    kglReadPixels = dllReadPixels = fuzz_gl::ReadPixels;

    constexpr GLenum kTexture0Arb = 0x84C0;
    kglActiveTextureARB = extensions.multitexture ? fuzz_gl::NullUnit : nullptr;
    kglClientActiveTextureARB = extensions.multitexture ? fuzz_gl::NullUnit : nullptr;
    kglMTexCoord2fSGIS = extensions.multitexture ? fuzz_gl::NullTexCoord : nullptr;
    kglSelectTextureSGIS = nullptr;
    KGL_TEXTURE0 = extensions.multitexture ? kTexture0Arb : 0;
    KGL_TEXTURE1 = extensions.multitexture ? kTexture0Arb + 1 : 0;
    kglLockArraysEXT = extensions.compiled_arrays ? fuzz_gl::NullLock : nullptr;
    kglUnlockArraysEXT = extensions.compiled_arrays ? fuzz_gl::NullExtension : nullptr;
    kglPointParameterfEXT = extensions.point_parameters ? fuzz_gl::NullPointParameter : nullptr;
    kglPointParameterfvEXT = extensions.point_parameters ? fuzz_gl::NullPointParameters : nullptr;
    kglColorTableEXT = extensions.shared_palette ? fuzz_gl::NullColorTable : nullptr;
    kgl3DfxSetPaletteEXT = nullptr;
}
