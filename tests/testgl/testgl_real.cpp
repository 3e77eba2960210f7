// Loading the real GL library of forwarding mode and resolving its
// functions: every OpenGL 1.1 and GLX function must be there, the extension
// functions are looked up through the library's own glXGetProcAddressARB.
#include "testgl_real.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testgl {
namespace {

// ForwardLibrary opens the library, has ResolveAll fill a local table, and copies handle, name and
// table into the file-wide LoadedLibrary only once the required symbols are all found. Later calls
// are answered from that object, whose non-null handle marks a finished load. A failed attempt
// leaves it untouched, so the next call tries again.
constexpr const char *kForwardVariable = "VENDRIL_TESTGL_FORWARD";

struct LoadedLibrary {
    void *handle = nullptr;
    std::string name;
    RealGl gl;
    // Runs with the static destructors; the pointer ForwardLibrary handed out and the functions in
    // its table must not be used after that.
    ~LoadedLibrary()
    {
        if (handle)
            dlclose(handle);
    }
};
LoadedLibrary loaded;

template <typename Pointer>
bool ResolveRequired(Pointer &entry, void *handle, const char *library, const char *symbol)
{
    // The pointer type is deduced from the table member, so the signature used later is the one
    // declared there; dlsym cannot check it.
    entry = reinterpret_cast<Pointer>(dlsym(handle, symbol));
    if (!entry)
        fprintf(stderr, "testgl: %s has no %s\n", library, symbol);
    return entry != nullptr;
}

using ProcAddress = void *(*)(const GLubyte *name);

template <typename Pointer>
void ResolveExtension(Pointer &entry, void *handle, ProcAddress proc_address, const char *symbol)
{
    // glXGetProcAddressARB may return a non-null stub for a function the library does not support,
    // so a filled entry alone does not prove that the extension exists.
    void *found = proc_address ? proc_address(reinterpret_cast<const GLubyte *>(symbol)) : nullptr;
    if (!found)
        found = dlsym(handle, symbol);
    entry = reinterpret_cast<Pointer>(found);
}

bool ResolveAll(RealGl &gl, void *handle, const char *library)
{
    bool complete = true;
// The &= does not short-circuit, so one run prints each missing symbol instead of stopping at the
// first. An entry named TexImage2D is looked up as glTexImage2D.
#define KGL_FUNC(result, name, params, args) \
    complete &= ResolveRequired(gl.name, handle, library, "gl" #name);
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
    complete &= ResolveRequired(gl.ChooseVisual, handle, library, "glXChooseVisual");
    complete &= ResolveRequired(gl.CreateContext, handle, library, "glXCreateContext");
    complete &= ResolveRequired(gl.DestroyContext, handle, library, "glXDestroyContext");
    complete &= ResolveRequired(gl.MakeCurrent, handle, library, "glXMakeCurrent");
    complete &= ResolveRequired(gl.CopyContext, handle, library, "glXCopyContext");
    complete &= ResolveRequired(gl.SwapBuffers, handle, library, "glXSwapBuffers");

    // May be null without failing the load: the extensions are then looked up with dlsym alone,
    // and their misses leave complete unchanged.
    const auto proc_address = reinterpret_cast<ProcAddress>(dlsym(handle, "glXGetProcAddressARB"));
    ResolveExtension(gl.ActiveTextureARB, handle, proc_address, "glActiveTextureARB");
    ResolveExtension(gl.ClientActiveTextureARB, handle, proc_address, "glClientActiveTextureARB");
    ResolveExtension(gl.MultiTexCoord2fARB, handle, proc_address, "glMultiTexCoord2fARB");
    ResolveExtension(gl.LockArraysEXT, handle, proc_address, "glLockArraysEXT");
    ResolveExtension(gl.UnlockArraysEXT, handle, proc_address, "glUnlockArraysEXT");
    ResolveExtension(gl.PointParameterfEXT, handle, proc_address, "glPointParameterfEXT");
    ResolveExtension(gl.PointParameterfvEXT, handle, proc_address, "glPointParameterfvEXT");
    return complete;
}

} // namespace

bool ForwardingWanted()
{
    const char *name = getenv(kForwardVariable);
    return name && *name;
}

const RealGl *ForwardLibrary()
{
    const char *name = getenv(kForwardVariable);
    if (!name || !*name)
        return nullptr;
    if (loaded.handle) {
        // Names are compared as written, so a second spelling of the same path counts as a
        // different library.
        if (loaded.name == name)
            return &loaded.gl;
        // Contexts of the first library may still exist; one library serves
        // for the life of the driver.
        fprintf(stderr, "testgl: already forwarding to %s, not to %s\n", loaded.name.c_str(), name);
        return nullptr;
    }

    // RTLD_NOW makes unresolved symbols fail here, not at a later GL call. RTLD_LOCAL keeps the
    // library's gl names out of the global scope, where they could mix with the driver's own
    // exports.
    void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror also clears it, so the text is fetched once and kept for both the test
        // and the print.
        const char *reason = dlerror();
        fprintf(stderr, "testgl: cannot load %s: %s\n", name, reason ? reason : "unknown reason");
        return nullptr;
    }
    RealGl gl;
    if (!ResolveAll(gl, handle, name)) {
        dlclose(handle);
        return nullptr;
    }
    loaded.handle = handle;
    loaded.name = name;
    loaded.gl = gl;
    return &loaded.gl;
}

} // namespace testgl
