// The real GL library the test driver passes its calls to in forwarding
// mode: its OpenGL 1.1 functions, the GLX functions the module uses and the
// ARB and EXT functions behind the driver's own extension entry points.
// GLX contexts are opaque pointers here, as in the driver's exports.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/gl.h>

namespace testgl {

struct RealGl {
#define KGL_FUNC(result, name, params, args) result(*name) params = nullptr;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

    XVisualInfo *(*ChooseVisual)(Display *display, int screen, int *attributes) = nullptr;
    void *(*CreateContext)(Display *display, XVisualInfo *visual, void *share, Bool direct) = nullptr;
    void (*DestroyContext)(Display *display, void *context) = nullptr;
    Bool (*MakeCurrent)(Display *display, XID drawable, void *context) = nullptr;
    void (*CopyContext)(Display *display, void *source, void *destination, unsigned long mask) = nullptr;
    void (*SwapBuffers)(Display *display, XID drawable) = nullptr;

    // Extensions: null where the library has none.
    void (*ActiveTextureARB)(GLenum unit) = nullptr;
    void (*ClientActiveTextureARB)(GLenum unit) = nullptr;
    void (*MultiTexCoord2fARB)(GLenum unit, GLfloat s, GLfloat t) = nullptr;
    void (*LockArraysEXT)(GLint first, GLsizei count) = nullptr;
    void (*UnlockArraysEXT)() = nullptr;
    void (*PointParameterfEXT)(GLenum pname, GLfloat value) = nullptr;
    void (*PointParameterfvEXT)(GLenum pname, const GLfloat *values) = nullptr;
};

// Whether VENDRIL_TESTGL_FORWARD names a library (read at each call).
bool ForwardingWanted();

// The library VENDRIL_TESTGL_FORWARD names, loaded at the first call and
// kept until the driver unloads. Null, after a line on stderr saying why,
// when it cannot be loaded, lacks a GL 1.1 or GLX function, or differs from
// the one already loaded.
const RealGl *ForwardLibrary();

} // namespace testgl
