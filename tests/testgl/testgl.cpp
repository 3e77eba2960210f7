// A GL driver of our own for tests: it draws nothing, but answers with the GL
// strings a test chooses, counts every call and can record calls with their
// arguments. Its GLX functions work against a real X display so that the
// module opens a real window with it.
#include "testgl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#define TESTGL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Every function the driver exports, in one list: its index is its counter.
enum FunctionId {
#define KGL_FUNC(result, name, params, args) id_gl##name,
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
#define TESTGL_EXTRA(name) id_##name,
#include "testgl_extra.def"
#undef TESTGL_EXTRA
    function_count
};

const char *const function_names[] = {
#define KGL_FUNC(result, name, params, args) "gl" #name,
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
#define TESTGL_EXTRA(name) #name,
#include "testgl_extra.def"
#undef TESTGL_EXTRA
};

uint64_t counts[function_count];
bool recording = false;
std::string recorded;

void AppendArgument(std::string &line, long long value) { line += std::to_string(value); }
void AppendArgument(std::string &line, unsigned long long value) { line += std::to_string(value); }
void AppendArgument(std::string &line, double value)
{
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    line += text;
}
void AppendArgument(std::string &line, const void *value) { line += value ? "ptr" : "null"; }

template <typename T>
void AppendTyped(std::string &line, T value)
{
    if constexpr (std::is_pointer_v<T>)
        AppendArgument(line, static_cast<const void *>(value));
    else if constexpr (std::is_floating_point_v<T>)
        AppendArgument(line, static_cast<double>(value));
    else if constexpr (std::is_signed_v<T>)
        AppendArgument(line, static_cast<long long>(value));
    else
        AppendArgument(line, static_cast<unsigned long long>(value));
}

template <typename... Args>
inline void Note(FunctionId id, Args... args)
{
    ++counts[id];
    if (!recording)
        return;
    recorded += function_names[id];
    recorded += '(';
    bool first = true;
    ((recorded += first ? "" : ", ", first = false, AppendTyped(recorded, args)), ...);
    recorded += ")\n";
}

const char *EnvString(const char *name, const char *fallback)
{
    const char *value = getenv(name);
    return value ? value : fallback;
}

GLuint next_texture_name = 1;

// The few functions with a real answer; every other one does nothing.
template <typename... Args>
void Effect(FunctionId, Args...)
{
}

void Effect(FunctionId id, GLenum pname, GLint *values)
{
    if (id != id_glGetIntegerv || !values)
        return;
    switch (pname) {
    case GL_MAX_TEXTURE_SIZE: values[0] = 2048; break;
    case GL_VIEWPORT: values[0] = values[1] = values[2] = values[3] = 0; break;
    default: values[0] = 0; break;
    }
}

void Effect(FunctionId id, GLenum pname, GLfloat *values)
{
    if (id != id_glGetFloatv || !values)
        return;
    if (pname == GL_MODELVIEW_MATRIX || pname == GL_PROJECTION_MATRIX) {
        for (int i = 0; i < 16; ++i)
            values[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    } else {
        values[0] = 0.0f;
    }
}

void Effect(FunctionId id, GLsizei n, GLuint *names)
{
    if (id != id_glGenTextures || !names)
        return;
    for (GLsizei i = 0; i < n; ++i)
        names[i] = next_texture_name++;
}

void Effect(FunctionId id, GLint, GLint, GLsizei width, GLsizei height, GLenum format, GLenum type,
            GLvoid *pixels)
{
    if (id != id_glReadPixels || !pixels || width <= 0 || height <= 0 || type != GL_UNSIGNED_BYTE)
        return;
    const size_t components = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 1;
    memset(pixels, 0, static_cast<size_t>(width) * height * components);
}

const GLubyte *StringAnswer(GLenum name)
{
    const char *text = "";
    switch (name) {
    case GL_VENDOR: text = EnvString("VENDRIL_TESTGL_VENDOR", "vendril test"); break;
    case GL_RENDERER: text = EnvString("VENDRIL_TESTGL_RENDERER", "vendril test driver"); break;
    case GL_VERSION: text = EnvString("VENDRIL_TESTGL_VERSION", "1.1 vendril test"); break;
    case GL_EXTENSIONS: text = EnvString("VENDRIL_TESTGL_EXTENSIONS", ""); break;
    }
    return reinterpret_cast<const GLubyte *>(text);
}

bool error_reported = false;

GLenum ErrorAnswer()
{
    // The environment's error is reported once, like a real sticky flag.
    if (error_reported)
        return GL_NO_ERROR;
    error_reported = true;
    return static_cast<GLenum>(strtoul(EnvString("VENDRIL_TESTGL_ERROR", "0"), nullptr, 0));
}

template <typename Result, typename... Args>
Result Answer(FunctionId id, Args... args)
{
    Note(id, args...);
    Effect(id, args...);
    if constexpr (std::is_void_v<Result>)
        return;
    else if constexpr (std::is_same_v<Result, const GLubyte *>)
        return StringAnswer(args...); // glGetString is the one function of this type
    else if constexpr (std::is_same_v<Result, GLenum>)
        return id == id_glGetError ? ErrorAnswer() : GLenum{0};
    else
        return Result{};
}

void WriteSummary()
{
    const char *path = getenv("VENDRIL_TESTGL_SUMMARY");
    if (!path)
        return;
    FILE *file = fopen(path, "w");
    if (!file)
        return;
    for (int i = 0; i < function_count; ++i)
        if (counts[i])
            fprintf(file, "%s %llu\n", function_names[i], static_cast<unsigned long long>(counts[i]));
    fclose(file);
}

__attribute__((destructor)) void AtUnload() { WriteSummary(); }

} // namespace

// The OpenGL 1.1 functions.
#define TESTGL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#define KGL_FUNC(result, name, params, args) \
    TESTGL_EXPORT result gl##name params { return Answer<result>(id_gl##name TESTGL_ARGS args); }
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

// GLX against the real display: a TrueColor visual of the screen's depth, and
// a context that is only a token.
namespace {
struct TestContext {
    int magic;
};
} // namespace

TESTGL_EXPORT XVisualInfo *glXChooseVisual(Display *display, int screen, int *attributes)
{
    Note(id_glXChooseVisual, screen, attributes);
    if (!display)
        return nullptr;
    XVisualInfo wanted{};
    if (!XMatchVisualInfo(display, screen, DefaultDepth(display, screen), TrueColor, &wanted))
        return nullptr;
    int found = 0;
    wanted.visualid = XVisualIDFromVisual(wanted.visual);
    return XGetVisualInfo(display, VisualIDMask, &wanted, &found);
}

TESTGL_EXPORT void *glXCreateContext(Display *display, XVisualInfo *visual, void *share, Bool direct)
{
    Note(id_glXCreateContext, visual, share, direct);
    if (!display || !visual)
        return nullptr;
    return new TestContext{0x7e57};
}

TESTGL_EXPORT void glXDestroyContext(Display *, void *context)
{
    Note(id_glXDestroyContext, context);
    delete static_cast<TestContext *>(context);
}

TESTGL_EXPORT Bool glXMakeCurrent(Display *display, XID drawable, void *context)
{
    Note(id_glXMakeCurrent, drawable, context);
    return display ? True : False;
}

TESTGL_EXPORT void glXCopyContext(Display *, void *source, void *destination, unsigned long mask)
{
    Note(id_glXCopyContext, source, destination, mask);
}

TESTGL_EXPORT void glXSwapBuffers(Display *display, XID drawable)
{
    Note(id_glXSwapBuffers, drawable);
    if (display)
        XFlush(display);
}

// Extension functions.
TESTGL_EXPORT void glLockArraysEXT(GLint first, GLsizei count) { Note(id_glLockArraysEXT, first, count); }
TESTGL_EXPORT void glUnlockArraysEXT() { Note(id_glUnlockArraysEXT); }
TESTGL_EXPORT void glPointParameterfEXT(GLenum pname, GLfloat value) { Note(id_glPointParameterfEXT, pname, value); }
TESTGL_EXPORT void glPointParameterfvEXT(GLenum pname, const GLfloat *values)
{
    Note(id_glPointParameterfvEXT, pname, values ? values[0] : 0.0f, values ? values[1] : 0.0f,
         values ? values[2] : 0.0f);
}
TESTGL_EXPORT void glColorTableEXT(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                                   GLenum type, const GLvoid *table)
{
    Note(id_glColorTableEXT, target, internal_format, width, format, type, table);
}
TESTGL_EXPORT void gl3DfxSetPaletteEXT(GLuint *palette)
{
    // The first and the last entry show the packing (0xAARRGGBB).
    Note(id_gl3DfxSetPaletteEXT, palette ? palette[0] : 0u, palette ? palette[255] : 0u);
}
TESTGL_EXPORT void glSelectTextureSGIS(GLenum unit) { Note(id_glSelectTextureSGIS, unit); }
TESTGL_EXPORT void glMTexCoord2fSGIS(GLenum unit, GLfloat s, GLfloat t) { Note(id_glMTexCoord2fSGIS, unit, s, t); }
TESTGL_EXPORT void glMultiTexCoord2fARB(GLenum unit, GLfloat s, GLfloat t) { Note(id_glMultiTexCoord2fARB, unit, s, t); }
TESTGL_EXPORT void glActiveTextureARB(GLenum unit) { Note(id_glActiveTextureARB, unit); }
TESTGL_EXPORT void glClientActiveTextureARB(GLenum unit) { Note(id_glClientActiveTextureARB, unit); }

// The query interface.
TESTGL_EXPORT uint64_t testgl_call_count(const char *name)
{
    for (int i = 0; i < function_count; ++i)
        if (strcmp(function_names[i], name) == 0)
            return counts[i];
    return 0;
}

TESTGL_EXPORT uint64_t testgl_total_calls()
{
    uint64_t total = 0;
    for (uint64_t count : counts)
        total += count;
    return total;
}

TESTGL_EXPORT void testgl_reset()
{
    memset(counts, 0, sizeof counts);
    recorded.clear();
    error_reported = false;
}

TESTGL_EXPORT void testgl_set_recording(int on) { recording = on != 0; }

TESTGL_EXPORT const char *testgl_recording()
{
    return recorded.c_str();
}
