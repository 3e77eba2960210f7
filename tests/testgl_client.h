// The tests' handle on the test GL driver (tests/testgl/): opens the same
// libtestgl.so that the module loads through gl_driver and reads the
// driver's call counters and its recording of calls.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "testgl/testgl.h"

// The driver has unique symbols and is therefore never unloaded: its
// counters are the process's, whoever opened it first.
class TestGl {
public:
    TestGl() : handle_(dlopen(TestDriverPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~TestGl()
    {
        if (!handle_)
            return;
        // Recording costs time on every call; it ends with the handle.
        StopRecording();
        dlclose(handle_);
    }
    TestGl(const TestGl &) = delete;
    TestGl &operator=(const TestGl &) = delete;

    // False when the driver could not be opened (dlerror() says why).
    bool Loaded() const { return handle_ != nullptr; }
    // One of the driver's exported functions, or null.
    void *Symbol(const char *name) const { return dlsym(handle_, name); }

    // Calls of the named function since the last reset.
    uint64_t Count(const char *name) const { return Query<testgl_call_count_fn>("testgl_call_count")(name); }
    // Zeroes the counters and empties the recording.
    void Reset() const { Query<testgl_reset_fn>("testgl_reset")(); }
    // Resets, then records every call with its arguments.
    void StartRecording() const
    {
        Reset();
        Query<testgl_set_recording_fn>("testgl_set_recording")(1);
    }
    void StopRecording() const { Query<testgl_set_recording_fn>("testgl_set_recording")(0); }
    // The recorded calls, one "glName(arg, arg)" line each.
    std::string Recording() const { return Query<testgl_recording_fn>("testgl_recording")(); }
    // The recorded lines of one function, in order.
    std::vector<std::string> Calls(const std::string &function) const
    {
        std::vector<std::string> lines;
        std::istringstream in(Recording());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(function + "(", 0) == 0)
                lines.push_back(line);
        return lines;
    }

private:
    template <typename Fn>
    Fn Query(const char *name) const
    {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

    void *handle_;
};
