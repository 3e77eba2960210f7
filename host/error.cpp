// Error raising and ABORT reporting.
#include "error.h"

#include <cstdarg>
#include <cstdio>

#include "console.h"

namespace {

HostAbortHandler host_abort_handler = nullptr;

} // namespace

void Host_SetAbortHandler(HostAbortHandler handler)
{
    host_abort_handler = handler;
}

void Host_Error(int level, const char *format, ...)
{
    char text[kHostErrorSize];
    va_list args;
    va_start(args, format);
    // A null format yields an empty message instead of reaching vsnprintf.
    vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    // The message is copied into a std::string, so it outlives this stack buffer while the
    // exception unwinds.
    throw HostError{level, text};
}

void Host_ReportAbort(const HostError &error)
{
    Con_Printf("ERROR: %s\n", error.message.c_str());
    // An ABORT raised before a handler is set is only printed.
    if (host_abort_handler)
        host_abort_handler();
}
