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
// non-zero call count as "name count" lines to PATH when it is unloaded.
#pragma once

#include <cstdint>

extern "C" {
// Calls of the named GL/GLX/extension function ("glBegin") since the last reset.
uint64_t testgl_call_count(const char *name);
// Calls of all functions since the last reset.
uint64_t testgl_total_calls();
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
using testgl_reset_fn = void (*)();
using testgl_set_recording_fn = void (*)(int);
using testgl_recording_fn = const char *(*)();
