// The GL call log: one wrapper per GL function writes a line to gl.log and
// calls the driver's function through its saved pointer.
#include <ctime>

#include "glbind/kgl.h"
#include "ref/r_host.h"

namespace {

#define KGL_FUNC(result, name, params, args)          \
    result log##name params                           \
    {                                                 \
        if (glw_state.log_file)                       \
            fputs("gl" #name "\n", glw_state.log_file); \
        return dll##name args;                        \
    }
#define KGL_FUNC_LOGGED(result, name, params, args, format, ...) \
    result log##name params                                      \
    {                                                            \
        if (glw_state.log_file)                                  \
            fprintf(glw_state.log_file, format, __VA_ARGS__);    \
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
    fprintf(glw_state.log_file, "%s\n", asctime_r(&local, stamp));
}

// The log stays open while the module is loaded; close it when the module
// is unloaded so the stream is neither lost nor left unflushed.
__attribute__((destructor)) void CloseLogFileAtUnload()
{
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
    }
}

void GLimp_LogNewFrame()
{
    if (glw_state.log_file)
        fputs("*** R_BeginFrame ***\n", glw_state.log_file);
}
