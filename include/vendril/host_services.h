/* vendril contract: the services a host hands the module, and the console
 * variable record they share.
 *
 * Rule for hosts: Error never returns. A host leaves it by throwing a C++
 * exception of its own (or by ending the process); it must not longjmp.
 * The module is built with unwind tables and holds no state across a call
 * into the host that such an unwinding would leave half done. */
#ifndef VENDRIL_HOST_SERVICES_H
#define VENDRIL_HOST_SERVICES_H

#include "abi.h"

/* Error levels. */
enum { ERRLVL_FATAL = 0, ERRLVL_ABORT = 1 };
/* Print levels. */
enum { PRINTLVL_NORMAL = 0, PRINTLVL_DETAIL = 1 };

/* The host's console variable. The module reads string, modified and value;
 * it clears modified after applying a change. The other fields are the
 * host's. */
typedef struct ConsoleVar {
    char *name;
    char *string;
    char *latched_string;
    int flags;
    int modified;
    float value;
    struct ConsoleVar *next;
} ConsoleVar;

typedef void (*CommandHandler)(void);

typedef struct HostServices {
    void (*Error)(int level, const char *format, ...);
    void (*AddCommand)(const char *name, CommandHandler handler);
    void (*RemoveCommand)(const char *name);
    int (*Unused3)(void);
    const char *(*Unused4)(int index);
    void (*ExecuteText)(int mode, const char *text);
    void (*Print)(int level, const char *format, ...);
    int (*LoadFile)(const char *path, void **out_buffer);
    void (*FreeFile)(void *buffer);
    char *(*GameDir)(void);
    ConsoleVar *(*GetVar)(const char *name, const char *default_text, int flags);
    void (*SetVar)(const char *name, const char *text);
    void (*SetVarValue)(const char *name, float value);
    int (*GetModeInfo)(int *out_width, int *out_height, int mode);
    void (*MenuInit)(void);
    void (*NewWindow)(int width, int height);
} HostServices;

VENDRIL_CHECK_FIELD(ConsoleVar, name, 0, 0);
VENDRIL_CHECK_FIELD(ConsoleVar, string, 4, 8);
VENDRIL_CHECK_FIELD(ConsoleVar, latched_string, 8, 16);
VENDRIL_CHECK_FIELD(ConsoleVar, flags, 12, 24);
VENDRIL_CHECK_FIELD(ConsoleVar, modified, 16, 28);
VENDRIL_CHECK_FIELD(ConsoleVar, value, 20, 32);
VENDRIL_CHECK_FIELD(ConsoleVar, next, 24, 40);
VENDRIL_CHECK_SIZE(ConsoleVar, 28, 48);

VENDRIL_CHECK_FIELD(HostServices, Error, 0, 0);
VENDRIL_CHECK_FIELD(HostServices, AddCommand, 4, 8);
VENDRIL_CHECK_FIELD(HostServices, RemoveCommand, 8, 16);
VENDRIL_CHECK_FIELD(HostServices, Unused3, 12, 24);
VENDRIL_CHECK_FIELD(HostServices, Unused4, 16, 32);
VENDRIL_CHECK_FIELD(HostServices, ExecuteText, 20, 40);
VENDRIL_CHECK_FIELD(HostServices, Print, 24, 48);
VENDRIL_CHECK_FIELD(HostServices, LoadFile, 28, 56);
VENDRIL_CHECK_FIELD(HostServices, FreeFile, 32, 64);
VENDRIL_CHECK_FIELD(HostServices, GameDir, 36, 72);
VENDRIL_CHECK_FIELD(HostServices, GetVar, 40, 80);
VENDRIL_CHECK_FIELD(HostServices, SetVar, 44, 88);
VENDRIL_CHECK_FIELD(HostServices, SetVarValue, 48, 96);
VENDRIL_CHECK_FIELD(HostServices, GetModeInfo, 52, 104);
VENDRIL_CHECK_FIELD(HostServices, MenuInit, 56, 112);
VENDRIL_CHECK_FIELD(HostServices, NewWindow, 60, 120);
VENDRIL_CHECK_SIZE(HostServices, 64, 128);

#endif
