// The module-wide error and print calls. Messages are formatted here and
// handed to the host behind a fixed "%s", so a '%' in a message is never
// interpreted twice.
#include "ref/r_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

HostServices ri;

namespace {

constexpr int kMessageSize = 1024;

// vsnprintf cuts at 1023 characters and always terminates. Returns true
// when the text was cut.
bool FormatMessage(char (&buffer)[kMessageSize], const char *format, va_list args)
{
    return vsnprintf(buffer, sizeof buffer, format, args) >= kMessageSize;
}

// A console line cut at the buffer's end keeps a line break there, so the
// next message does not run on from it.
void FormatLine(char (&buffer)[kMessageSize], const char *format, va_list args)
{
    if (FormatMessage(buffer, format, args))
        buffer[kMessageSize - 2] = '\n';
}

[[noreturn]] void RaiseError(int level, const char *text)
{
    ri.Error(level, "%s", text);
    // Error must not return; continuing would run code that relies on it.
    std::abort();
}

} // namespace

void Sys_Error(const char *format, ...)
{
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatMessage(text, format, args);
    va_end(args);
    RaiseError(ERRLVL_FATAL, text);
}

void Com_Error(int level, const char *format, ...)
{
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatMessage(text, format, args);
    va_end(args);
    RaiseError(level, text);
}

void Com_Printf(const char *format, ...)
{
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatLine(text, format, args);
    va_end(args);
    ri.Print(PRINTLVL_NORMAL, "%s", text);
}

void Com_DPrintf(int level, const char *format, ...)
{
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatLine(text, format, args);
    va_end(args);
    ri.Print(level, "%s", text);
}
