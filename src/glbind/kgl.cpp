// Loading the GL driver library and resolving the OpenGL 1.1 table by name,
// and the colour-table stand-in for drivers with a global palette only.
#include "glbind/kgl.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "ref/r_host.h"
#include "ref/r_settings.h"

#define KGL_FUNC(result, name, params, args) \
    result(*kgl##name) params = nullptr;     \
    result(*dll##name) params = nullptr;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

void (*kglLockArraysEXT)(GLint, GLsizei) = nullptr;
void (*kglUnlockArraysEXT)(void) = nullptr;
void (*kglPointParameterfEXT)(GLenum, GLfloat) = nullptr;
void (*kglPointParameterfvEXT)(GLenum, const GLfloat *) = nullptr;
void (*kglColorTableEXT)(GLenum, GLenum, GLsizei, GLenum, GLenum, const GLvoid *) = nullptr;
void (*kgl3DfxSetPaletteEXT)(GLuint *) = nullptr;
void (*kglSelectTextureSGIS)(GLenum) = nullptr;
void (*kglMTexCoord2fSGIS)(GLenum, GLfloat, GLfloat) = nullptr;
void (*kglActiveTextureARB)(GLenum) = nullptr;
void (*kglClientActiveTextureARB)(GLenum) = nullptr;

GlwState glw_state{};

GLenum KGL_TEXTURE0 = 0;
GLenum KGL_TEXTURE1 = 0;

namespace {

// Same as the driver's symbol type, so the lookup result can be stored into
// any dispatch pointer.
template <typename Pointer>
void Resolve(Pointer &dispatch, Pointer &saved, void *library, const char *name)
{
    saved = reinterpret_cast<Pointer>(dlsym(library, name));
    dispatch = saved;
}

void ClearExtensionPointers()
{
    kglLockArraysEXT = nullptr;
    kglUnlockArraysEXT = nullptr;
    kglPointParameterfEXT = nullptr;
    kglPointParameterfvEXT = nullptr;
    kglColorTableEXT = nullptr;
    kgl3DfxSetPaletteEXT = nullptr;
    kglSelectTextureSGIS = nullptr;
    kglMTexCoord2fSGIS = nullptr;
    kglActiveTextureARB = nullptr;
    kglClientActiveTextureARB = nullptr;
}

} // namespace

void GL_Set3dfxGammaVariables(float gamma)
{
    // The 3Dfx driver reads its gamma from the environment when it loads.
    const float g = (0.8f - (gamma - 0.5f)) * 2.0f + 1.0f;
    char value[64];
    snprintf(value, sizeof value, "%f", g);
    setenv("SSTV2_GAMMA", value, 1);
    setenv("SST_GAMMA", value, 1);
}

int KGL_Init(const char *library_name)
{
    GL_Set3dfxGammaVariables(vid_gamma ? vid_gamma->value : 1.0f);

    if (glw_state.gl_library)
        KGL_Shutdown();

    // The library stays in the process once loaded: a GL driver loaded and
    // unloaded again at every video restart exhausts the C library's static
    // TLS after a few hundred restarts, and a later load of the same driver
    // finds it still there.
    constexpr int kLoadFlags = RTLD_LAZY | RTLD_NODELETE;
    const char *loaded_name = library_name;
    char path[128];
    glw_state.gl_library = dlopen(library_name, kLoadFlags);
    if (!glw_state.gl_library) {
        const ConsoleVar *basedir = ri.GetVar("basedir", ".", 8);
        snprintf(path, sizeof path, "%s/%s", basedir ? basedir->string : ".", library_name);
        glw_state.gl_library = dlopen(path, kLoadFlags);
        if (!glw_state.gl_library) {
            const char *reason = dlerror();
            Com_Printf("%s\n", reason ? reason : "unknown dynamic loader error");
            return 0;
        }
        loaded_name = path;
    }
    Com_Printf("Using %s for OpenGL...", loaded_name);

    // Every entry point of the table is called without a test; a library
    // that lacks one is no GL driver the module can use.
    const char *missing = nullptr;
#define KGL_FUNC(result, name, params, args)                              \
    Resolve(kgl##name, dll##name, glw_state.gl_library, "gl" #name);       \
    if (!kgl##name && !missing)                                            \
        missing = "gl" #name;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

    ClearExtensionPointers();
    if (missing) {
        Com_Printf("\n%s has no %s\n", loaded_name, missing);
        return 0;
    }
    return 1;
}

void KGL_Shutdown()
{
    if (glw_state.gl_library)
        dlclose(glw_state.gl_library);
    glw_state.gl_library = nullptr;
    ClearExtensionPointers();

#define KGL_FUNC(result, name, params, args) kgl##name = nullptr;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
}

void *kwglGetProcAddress(const char *name)
{
    if (!glw_state.gl_library)
        return nullptr;
    return dlsym(glw_state.gl_library, name);
}

void Fake_glColorTableEXT(GLenum, GLenum, GLsizei, GLenum, GLenum, const GLvoid *table)
{
    if (!table || !kgl3DfxSetPaletteEXT)
        return;
    const auto *rgb = static_cast<const unsigned char *>(table);
    GLuint palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000u | (static_cast<GLuint>(rgb[i * 3 + 0]) << 16) |
                     (static_cast<GLuint>(rgb[i * 3 + 1]) << 8) | static_cast<GLuint>(rgb[i * 3 + 2]);
    }
    kgl3DfxSetPaletteEXT(palette);
}
