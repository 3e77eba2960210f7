// The test GL driver's query interface. The driver is a shared library that
// exports the OpenGL 1.1 functions, the GLX functions the module resolves and
// the extension functions it asks for; the module loads it through gl_driver.
// Tests that drive the module in-process dlopen the same library and read
// its counters through these functions.
//
// Its GL strings come from the environment: VENDRIL_TESTGL_VENDOR,
// VENDRIL_TESTGL_RENDERER, VENDRIL_TESTGL_VERSION, VENDRIL_TESTGL_EXTENSIONS
// (read at every glGetString). VENDRIL_TESTGL_ERROR sets what glGetError
// returns once after each reset. With VENDRIL_TESTGL_SUMMARY=PATH the driver writes every
// non-zero call count as "name count" lines to PATH when it is unloaded, then
// every non-zero redundant-call count as "redundant name count" lines.
//
// With VENDRIL_TESTGL_FORWARD=LIBRARY (for example libGL.so.1) when the
// module makes its visual and context, the driver loads that real GL and
// passes every call on to it after counting and recording it, so that the
// module draws real pixels. The GL strings chosen by the variables above
// still win; unchosen ones are the real library's, and the extension string
// is the real one followed by the legacy extensions the driver emulates on
// top of it (GL_SGIS_multitexture, GL_EXT_paletted_texture,
// GL_EXT_shared_texture_palette, 3DFX_set_global_palette: see
// testgl_legacy.h). The module prefers ARB multitexture and the 3Dfx
// palette when offered, so a test of the SGIS path or of the shared
// palette sets VENDRIL_TESTGL_EXTENSIONS to those names alone.
// VENDRIL_TESTGL_ERROR is answered first, then the emulation's errors, then
// the real library's.
#pragma once

#include <cstdint>

extern "C" {
// Calls of the named GL/GLX/extension function ("glBegin") since the last reset.
uint64_t testgl_call_count(const char *name);
// Calls of all functions since the last reset.
uint64_t testgl_total_calls();
// The live call counter of the named function, or null when there is none:
// a reader that samples counts every frame looks each name up once.
const uint64_t *testgl_counter(const char *name);
// Calls of the named function since the last reset that set what the
// current context already held: a bind of the texture bound on the active
// unit, an environment mode, texture filter or wrap, capability (texturing
// on the active unit), blend function, depth mask or unit selection that is
// already in place (see testgl_state.h for what is followed).
uint64_t testgl_redundant_count(const char *name);
// The live redundant-call counter of the named function, or null.
const uint64_t *testgl_redundant_counter(const char *name);
// Redundant calls of all functions since the last reset.
uint64_t testgl_redundant_calls();
// Zeroes the counters and empties the recording.
void testgl_reset();
// Recording of calls with their arguments, one "glName(arg, arg)" line each;
// off by default because it costs time.
void testgl_set_recording(int on);
// The recorded lines since the last reset, NUL-terminated; valid until the
// next call into the driver.
const char *testgl_recording();
}

using testgl_call_count_fn = uint64_t (*)(const char *);
using testgl_total_calls_fn = uint64_t (*)();
using testgl_counter_fn = const uint64_t *(*)(const char *);
using testgl_redundant_count_fn = uint64_t (*)(const char *);
using testgl_redundant_counter_fn = const uint64_t *(*)(const char *);
using testgl_redundant_calls_fn = uint64_t (*)();
using testgl_reset_fn = void (*)();
using testgl_set_recording_fn = void (*)(int);
using testgl_recording_fn = const char *(*)();
