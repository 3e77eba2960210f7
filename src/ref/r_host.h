// The module's link to its host: the copied service table and the two
// module-wide calls for fatal errors and console output.
#pragma once

#include <vendril/host_services.h>

#define VENDRIL_EXPORT extern "C" __attribute__((visibility("default")))
#define VENDRIL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Copied from the host by GetRefAPI; every call into the host goes through it.
extern HostServices ri;

// Fatal error through the host's Error at ERRLVL_FATAL. Never returns.
[[noreturn]] void Sys_Error(const char *format, ...) VENDRIL_PRINTF(1, 2);

// Error at any level through the host. Never returns: code after a call may
// rely on that, so a host that breaks the rule ends the process instead.
[[noreturn]] void Com_Error(int level, const char *format, ...) VENDRIL_PRINTF(2, 3);

// A console line through the host's Print at PRINTLVL_NORMAL.
void Com_Printf(const char *format, ...) VENDRIL_PRINTF(1, 2);

// Like Com_Printf at a chosen print level.
void Com_DPrintf(int level, const char *format, ...) VENDRIL_PRINTF(2, 3);
