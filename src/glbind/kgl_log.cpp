// The GL call log: one wrapper per GL function writes a line to gl.log and
// calls the driver's function through its saved pointer. Lines collect in a
// buffer of the log's own, written out at every frame marker, when logging
// stops and when the buffer fills; the fatal-signal path writes out what is
// left with write(2) alone, so the calls just before a crash reach the file.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "glbind/kgl.h"
#include "ref/r_host.h"

namespace {

// Lines waiting for the file. Appended and written out by the main thread;
// the signal path only reads it.
char log_buffer[1 << 16];
volatile size_t log_pending = 0;

// Writes out the pending lines with no C library call but write(2).
void FlushPending()
{
    if (!glw_state.log_file)
        return;
    const int fd = fileno(glw_state.log_file);
    size_t done = 0;
    const size_t pending = log_pending;
    while (done < pending) {
        const ssize_t written = write(fd, log_buffer + done, pending - done);
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    log_pending = 0;
}

void Append(const char *text, size_t length)
{
    if (length > sizeof log_buffer - log_pending)
        FlushPending();
    if (length > sizeof log_buffer)
        length = sizeof log_buffer;
    memcpy(log_buffer + log_pending, text, length);
    log_pending = log_pending + length;
}

__attribute__((format(printf, 1, 2))) void LogLine(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0)
        Append(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
}

#define KGL_FUNC(result, name, params, args)      \
    result log##name params                       \
    {                                             \
        if (glw_state.log_file)                   \
            Append("gl" #name "\n", sizeof("gl" #name "\n") - 1); \
        return dll##name args;                    \
    }
#define KGL_FUNC_LOGGED(result, name, params, args, format, ...) \
    result log##name params                                      \
    {                                                            \
        if (glw_state.log_file)                                  \
            LogLine(format, __VA_ARGS__);                        \
        return dll##name args;                                   \
    }
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED

void OpenLogFile()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char path[1024];
    snprintf(path, sizeof path, "%s/gl.log", ri.GameDir());
    glw_state.log_file = fopen(path, "wt");
    if (!glw_state.log_file) {
        Com_Printf("GLimp_EnableLogging: could not open %s\n", path);
        return;
    }
    char stamp[64];
    LogLine("%s\n", asctime_r(&local, stamp));
}

// The log stays open while the module is loaded; close it when the module
// is unloaded so the stream is neither lost nor left unflushed.
__attribute__((destructor)) void CloseLogFileAtUnload()
{
    FlushPending();
    if (glw_state.log_file)
        fclose(glw_state.log_file);
    glw_state.log_file = nullptr;
}

} // namespace

void GLimp_EnableLogging(int enable)
{
    if (enable) {
        if (!glw_state.log_file)
            OpenLogFile();
#define KGL_FUNC(result, name, params, args) kgl##name = log##name;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
    } else {
#define KGL_FUNC(result, name, params, args) kgl##name = dll##name;
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
        FlushPending();
    }
}

void GLimp_LogNewFrame()
{
    if (!glw_state.log_file)
        return;
    static constexpr char kMarker[] = "*** R_BeginFrame ***\n";
    Append(kMarker, sizeof kMarker - 1);
    FlushPending();
}

void GLimp_LogFlushFromSignal()
{
    FlushPending();
}
