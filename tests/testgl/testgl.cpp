// A GL driver of our own for tests: it counts every call, can record calls
// with their arguments and answers with the GL strings a test chooses. By
// default it draws nothing and its GLX functions only open a real window;
// in forwarding mode it passes each call on to a real GL library and adds
// the legacy extensions that library lacks, so that those paths draw real
// pixels too.
#include "testgl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "testgl_legacy.h"
#include "testgl_real.h"
#include "testgl_state.h"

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
// Calls of each function that set what the current context already held.
uint64_t redundant[function_count];

uint64_t Sum(const uint64_t (&values)[function_count])
{
    uint64_t total = 0;
    for (uint64_t value : values)
        total += value;
    return total;
}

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

// ---------------------------------------------------------------- redundant calls

using testgl::StateMirror;

// The state of the context that is current, none while none is.
StateMirror *current_state = nullptr;

// The first value of a scalar or vector parameter, as an integer.
template <typename T>
GLint FirstValue(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return value ? static_cast<GLint>(value[0]) : 0;
    else
        return static_cast<GLint>(value);
}

// Applies the call to the current context's state and counts it when it
// set what was already set.
template <FunctionId Id, typename... Args>
void Watch(Args... args)
{
    if (!current_state)
        return;
    StateMirror &state = *current_state;
    bool same = false;
    if constexpr (Id == id_glBindTexture) {
        same = testgl::State_Bind(state, args...);
    } else if constexpr (Id == id_glDeleteTextures) {
        testgl::State_Delete(state, args...);
    } else if constexpr (Id == id_glTexEnvf || Id == id_glTexEnvi || Id == id_glTexEnvfv || Id == id_glTexEnviv) {
        same = [&](GLenum target, GLenum pname, auto value) {
            return testgl::State_TexEnv(state, target, pname, FirstValue(value));
        }(args...);
    } else if constexpr (Id == id_glTexParameterf || Id == id_glTexParameteri || Id == id_glTexParameterfv ||
                         Id == id_glTexParameteriv) {
        same = [&](GLenum target, GLenum pname, auto value) {
            return testgl::State_TexParameter(state, target, pname, FirstValue(value));
        }(args...);
    } else if constexpr (Id == id_glEnable || Id == id_glDisable) {
        same = testgl::State_Capability(state, args..., Id == id_glEnable);
    } else if constexpr (Id == id_glBlendFunc) {
        same = testgl::State_BlendFunc(state, args...);
    } else if constexpr (Id == id_glDepthMask) {
        same = testgl::State_DepthMask(state, args...);
    }
    redundant[Id] += same;
}

void WatchUnit(FunctionId id, int index)
{
    if (current_state && testgl::State_SelectUnit(*current_state, index))
        ++redundant[id];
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

// The GL strings a test may choose, and what the stand-in answers otherwise.
struct StringSetting {
    GLenum name;
    const char *variable;
    const char *stand_in;
};
constexpr StringSetting kStringSettings[] = {
    {GL_VENDOR, "VENDRIL_TESTGL_VENDOR", "vendril test"},
    {GL_RENDERER, "VENDRIL_TESTGL_RENDERER", "vendril test driver"},
    {GL_VERSION, "VENDRIL_TESTGL_VERSION", "1.1 vendril test"},
    {GL_EXTENSIONS, "VENDRIL_TESTGL_EXTENSIONS", ""},
};

const StringSetting *FindStringSetting(GLenum name)
{
    for (const StringSetting &setting : kStringSettings)
        if (setting.name == name)
            return &setting;
    return nullptr;
}

const GLubyte *StringAnswer(GLenum name)
{
    const StringSetting *setting = FindStringSetting(name);
    const char *text = setting ? EnvString(setting->variable, setting->stand_in) : "";
    return reinterpret_cast<const GLubyte *>(text);
}

bool error_reported = false;

// The environment's error, reported once after each reset like a real
// sticky flag; GL_NO_ERROR after that.
GLenum EnvironmentError()
{
    if (error_reported)
        return GL_NO_ERROR;
    error_reported = true;
    return static_cast<GLenum>(strtoul(EnvString("VENDRIL_TESTGL_ERROR", "0"), nullptr, 0));
}

template <typename Result, typename... Args>
Result StandIn(FunctionId id, Args... args)
{
    Effect(id, args...);
    if constexpr (std::is_void_v<Result>)
        return;
    else if constexpr (std::is_same_v<Result, const GLubyte *>)
        return StringAnswer(args...); // glGetString is the one function of this type
    else if constexpr (std::is_same_v<Result, GLenum>)
        return id == id_glGetError ? EnvironmentError() : GLenum{0};
    else
        return Result{};
}

// ---------------------------------------------------------------- forwarding

using testgl::RealGl;

// The real library while a context made in forwarding mode is current;
// every call goes to the stand-in otherwise.
const RealGl *forward_gl = nullptr;

const GLubyte *ForwardString(const RealGl &gl, GLenum name)
{
    if (const StringSetting *setting = FindStringSetting(name))
        if (const char *chosen = getenv(setting->variable))
            return reinterpret_cast<const GLubyte *>(chosen);
    if (name == GL_EXTENSIONS)
        return testgl::Legacy_Extensions(gl);
    return gl.GetString(name);
}

GLenum ForwardError(const RealGl &gl)
{
    if (const GLenum chosen = EnvironmentError())
        return chosen;
    if (const GLenum emulated = testgl::Legacy_TakeError())
        return emulated;
    return gl.GetError();
}

// A call in forwarding mode: the few the legacy extensions change, else
// straight through.
template <FunctionId Id, typename Result, typename Member, typename... Args>
Result Forward(const RealGl &gl, Member member, Args... args)
{
    if constexpr (Id == id_glGetString) {
        return ForwardString(gl, args...);
    } else if constexpr (Id == id_glGetError) {
        return ForwardError(gl);
    } else if constexpr (Id == id_glEnable || Id == id_glDisable) {
        if (!testgl::Legacy_SetCapability(args..., Id == id_glEnable))
            (gl.*member)(args...);
    } else if constexpr (Id == id_glIsEnabled) {
        GLboolean answer = GL_FALSE;
        return testgl::Legacy_IsEnabled(args..., answer) ? answer : (gl.*member)(args...);
    } else if constexpr (Id == id_glTexImage2D) {
        if (!testgl::Legacy_TexImage2D(gl, args...))
            (gl.*member)(args...);
    } else {
        return (gl.*member)(args...);
    }
}

template <FunctionId Id, typename Result, typename Member, typename... Args>
Result Call(Member member, Args... args)
{
    Note(Id, args...);
    Watch<Id>(args...);
    if (forward_gl)
        return Forward<Id, Result>(*forward_gl, member, args...);
    return StandIn<Result>(Id, args...);
}

// An extension call of forwarding mode that the real library has as it is.
template <typename Member, typename... Args>
void ForwardExtension(Member member, Args... args)
{
    if (forward_gl && forward_gl->*member)
        (forward_gl->*member)(args...);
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
    for (int i = 0; i < function_count; ++i)
        if (redundant[i])
            fprintf(file, "redundant %s %llu\n", function_names[i], static_cast<unsigned long long>(redundant[i]));
    fclose(file);
}

__attribute__((destructor)) void AtUnload() { WriteSummary(); }

} // namespace

// The OpenGL 1.1 functions.
#define TESTGL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#define KGL_FUNC(result, name, params, args)                              \
    TESTGL_EXPORT result gl##name params                                  \
    {                                                                     \
        return Call<id_gl##name, result>(&RealGl::name TESTGL_ARGS args); \
    }
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

// GLX against the real display. The stand-in offers a TrueColor visual of
// the screen's depth and a context that is only a token; in forwarding mode
// (chosen when the visual and the context are made) both come from the real
// library, and the token holds the real context.
namespace {
constexpr int kContextMagic = 0x7e57;
struct TestContext {
    int magic;
    void *real; // none for a stand-in context
    const RealGl *gl;
    StateMirror state{}; // GL's initial state when made
};

void *RealContext(void *context)
{
    return context ? static_cast<TestContext *>(context)->real : nullptr;
}
} // namespace

TESTGL_EXPORT XVisualInfo *glXChooseVisual(Display *display, int screen, int *attributes)
{
    Note(id_glXChooseVisual, screen, attributes);
    if (!display)
        return nullptr;
    if (testgl::ForwardingWanted()) {
        const RealGl *gl = testgl::ForwardLibrary();
        return gl ? gl->ChooseVisual(display, screen, attributes) : nullptr;
    }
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
    if (!testgl::ForwardingWanted())
        return new TestContext{kContextMagic, nullptr, nullptr, {}};
    const RealGl *gl = testgl::ForwardLibrary();
    void *real = gl ? gl->CreateContext(display, visual, RealContext(share), direct) : nullptr;
    if (!real)
        return nullptr;
    testgl::Legacy_Reset();
    return new TestContext{kContextMagic, real, gl, {}};
}

TESTGL_EXPORT void glXDestroyContext(Display *display, void *context)
{
    Note(id_glXDestroyContext, context);
    auto *test_context = static_cast<TestContext *>(context);
    if (test_context && current_state == &test_context->state)
        current_state = nullptr;
    if (test_context && test_context->real)
        test_context->gl->DestroyContext(display, test_context->real);
    delete test_context;
}

TESTGL_EXPORT Bool glXMakeCurrent(Display *display, XID drawable, void *context)
{
    Note(id_glXMakeCurrent, drawable, context);
    auto *test_context = static_cast<TestContext *>(context);
    if (test_context && test_context->real) {
        if (!test_context->gl->MakeCurrent(display, drawable, test_context->real))
            return False;
        forward_gl = test_context->gl;
        current_state = &test_context->state;
        return True;
    }
    // A stand-in context or none: a real one that was current is released.
    if (forward_gl && display)
        forward_gl->MakeCurrent(display, None, nullptr);
    forward_gl = nullptr;
    current_state = display && test_context ? &test_context->state : nullptr;
    return display ? True : False;
}

TESTGL_EXPORT void glXCopyContext(Display *display, void *source, void *destination, unsigned long mask)
{
    Note(id_glXCopyContext, source, destination, mask);
    const auto *from = static_cast<const TestContext *>(source);
    if (from && from->real && RealContext(destination))
        from->gl->CopyContext(display, from->real, RealContext(destination), mask);
}

TESTGL_EXPORT void glXSwapBuffers(Display *display, XID drawable)
{
    Note(id_glXSwapBuffers, drawable);
    if (forward_gl)
        forward_gl->SwapBuffers(display, drawable);
    else if (display)
        XFlush(display);
}

// Extension functions. In forwarding mode the ones the real library has go
// to it; the legacy ones are emulated on top of it.
TESTGL_EXPORT void glLockArraysEXT(GLint first, GLsizei count)
{
    Note(id_glLockArraysEXT, first, count);
    ForwardExtension(&RealGl::LockArraysEXT, first, count);
}
TESTGL_EXPORT void glUnlockArraysEXT()
{
    Note(id_glUnlockArraysEXT);
    ForwardExtension(&RealGl::UnlockArraysEXT);
}
TESTGL_EXPORT void glPointParameterfEXT(GLenum pname, GLfloat value)
{
    Note(id_glPointParameterfEXT, pname, value);
    ForwardExtension(&RealGl::PointParameterfEXT, pname, value);
}
TESTGL_EXPORT void glPointParameterfvEXT(GLenum pname, const GLfloat *values)
{
    Note(id_glPointParameterfvEXT, pname, values ? values[0] : 0.0f, values ? values[1] : 0.0f,
         values ? values[2] : 0.0f);
    ForwardExtension(&RealGl::PointParameterfvEXT, pname, values);
}
TESTGL_EXPORT void glColorTableEXT(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                                   GLenum type, const GLvoid *table)
{
    Note(id_glColorTableEXT, target, internal_format, width, format, type, table);
    if (forward_gl)
        testgl::Legacy_ColorTable(target, internal_format, width, format, type, table);
}
TESTGL_EXPORT void gl3DfxSetPaletteEXT(GLuint *palette)
{
    // The first and the last entry show the packing (0xAARRGGBB).
    Note(id_gl3DfxSetPaletteEXT, palette ? palette[0] : 0u, palette ? palette[255] : 0u);
    if (forward_gl)
        testgl::Legacy_SetGlobalPalette(palette);
}
TESTGL_EXPORT void glSelectTextureSGIS(GLenum unit)
{
    Note(id_glSelectTextureSGIS, unit);
    WatchUnit(id_glSelectTextureSGIS, testgl::State_SgisUnit(unit));
    if (forward_gl)
        testgl::Legacy_SelectTexture(*forward_gl, unit);
}
TESTGL_EXPORT void glMTexCoord2fSGIS(GLenum unit, GLfloat s, GLfloat t)
{
    Note(id_glMTexCoord2fSGIS, unit, s, t);
    if (forward_gl)
        testgl::Legacy_MTexCoord2f(*forward_gl, unit, s, t);
}
TESTGL_EXPORT void glMultiTexCoord2fARB(GLenum unit, GLfloat s, GLfloat t)
{
    Note(id_glMultiTexCoord2fARB, unit, s, t);
    ForwardExtension(&RealGl::MultiTexCoord2fARB, unit, s, t);
}
TESTGL_EXPORT void glActiveTextureARB(GLenum unit)
{
    Note(id_glActiveTextureARB, unit);
    WatchUnit(id_glActiveTextureARB, testgl::State_ArbUnit(unit));
    ForwardExtension(&RealGl::ActiveTextureARB, unit);
}
TESTGL_EXPORT void glClientActiveTextureARB(GLenum unit)
{
    Note(id_glClientActiveTextureARB, unit);
    ForwardExtension(&RealGl::ClientActiveTextureARB, unit);
}

// The query interface.
TESTGL_EXPORT const uint64_t *testgl_counter(const char *name)
{
    for (int i = 0; i < function_count; ++i)
        if (strcmp(function_names[i], name) == 0)
            return &counts[i];
    return nullptr;
}

TESTGL_EXPORT uint64_t testgl_call_count(const char *name)
{
    const uint64_t *counter = testgl_counter(name);
    return counter ? *counter : 0;
}

TESTGL_EXPORT uint64_t testgl_total_calls() { return Sum(counts); }

TESTGL_EXPORT const uint64_t *testgl_redundant_counter(const char *name)
{
    const uint64_t *counter = testgl_counter(name);
    return counter ? redundant + (counter - counts) : nullptr;
}

TESTGL_EXPORT uint64_t testgl_redundant_count(const char *name)
{
    const uint64_t *counter = testgl_redundant_counter(name);
    return counter ? *counter : 0;
}

TESTGL_EXPORT uint64_t testgl_redundant_calls() { return Sum(redundant); }

TESTGL_EXPORT void testgl_reset()
{
    memset(counts, 0, sizeof counts);
    memset(redundant, 0, sizeof redundant);
    recorded.clear();
    error_reported = false;
}

TESTGL_EXPORT void testgl_set_recording(int on) { recording = on != 0; }

TESTGL_EXPORT const char *testgl_recording()
{
    return recorded.c_str();
}
