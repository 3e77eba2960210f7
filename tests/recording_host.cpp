// Recording host services for unit tests.
#include "recording_host.h"

#include <cstdarg>
#include <cstdio>

#include "ref/r_host.h"

RecordingHost *RecordingHost::current = nullptr;

namespace {

std::string FormatArgs(const char *format, va_list args)
{
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

void RecordError(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = FormatArgs(format, args);
    va_end(args);
    throw HostErrorRaised{level, message};
}

void RecordPrint(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = FormatArgs(format, args);
    va_end(args);
    if (RecordingHost::current) {
        RecordingHost::current->printed += message;
        RecordingHost::current->print_levels.push_back(level);
    }
}

} // namespace

RecordingHost::RecordingHost()
{
    current = this;
    ri = HostServices{};
    ri.Error = RecordError;
    ri.Print = RecordPrint;
}

RecordingHost::~RecordingHost()
{
    current = nullptr;
    ri = HostServices{};
}
