// The problem list shared by the kit's readers and checkers.
#include "kit/kit_bytes.h"

#include <cstdarg>
#include <cstdio>

namespace kit {

void report(Report *rep, const char *fmt, ...)
{
    if (!rep)
        return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    rep->problems.emplace_back(text);
}

} // namespace kit
