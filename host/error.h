// The host's error path. Error (the host service and the host's own calls)
// throws HostError; it unwinds through whatever module frames lie between
// and is caught by a guard around each command and around each step of the
// main loop. ABORT errors end the current operation, and what the abort
// handler ends along with it; anything else is fatal and travels up to main.
#pragma once

#include <string>

#include <vendril/host_services.h>

struct HostError {
    int level;
    std::string message;
};

// Formats the message (cut to kHostErrorSize - 1 characters) and throws.
constexpr int kHostErrorSize = 1024;
[[noreturn]] void Host_Error(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// What an ABORT error ends besides the operation it cut short. The frame
// loop, which owns the level, sets it; none until then.
using HostAbortHandler = void (*)();
void Host_SetAbortHandler(HostAbortHandler handler);

// Prints an ABORT error, then runs the abort handler.
void Host_ReportAbort(const HostError &error);

// Runs body. An ABORT error raised inside is reported and swallowed (the
// result is then false); a fatal error is passed on to the caller.
template <typename Body>
bool Host_Guard(Body &&body)
{
    try {
        body();
        return true;
    } catch (const HostError &error) {
        if (error.level != ERRLVL_ABORT)
            throw;
        Host_ReportAbort(error);
        return false;
    }
}
