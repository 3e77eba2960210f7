// Console variables. Records are allocated once and never move: the module
// keeps pointers to them for its whole life. Names compare without case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vendril/host_services.h>

enum {
    CVAR_ARCHIVE = 1,    // written to config.cfg on quit
    CVAR_USERINFO = 2,
    CVAR_SERVERINFO = 4,
    CVAR_NOSET = 8,      // write protected from the console
    CVAR_LATCH = 16      // a console change waits in latched_string
};

ConsoleVar *Cvar_FindVar(const char *name);
float Cvar_VariableValue(const char *name);   // 0 when missing
const char *Cvar_VariableString(const char *name); // "" when missing
// Names of the variables that begin with prefix (compared without case).
std::vector<std::string> Cvar_CompleteNames(std::string_view prefix);

// The GetVar service: an existing record gains the flags and is returned
// unchanged; a missing one is created from default_text (none without it).
ConsoleVar *Cvar_Get(const char *name, const char *default_text, int flags);

// Sets a variable the way the console does: refuses NOSET records and holds
// LATCH changes back. Creates missing records. Returns the record, or none
// when the change was refused.
ConsoleVar *Cvar_Set(const char *name, const char *text);
// Sets the value whatever the flags (the command line, the host itself and
// the module's SetVar), creating the record when missing.
ConsoleVar *Cvar_ForceSet(const char *name, const char *text);

// The SetVar and SetVarValue services.
void Cvar_ModuleSet(const char *name, const char *text);
void Cvar_ModuleSetValue(const char *name, float value);

// Moves every latched value into place (when the level they wait for starts).
void Cvar_ApplyLatched();

// A command line whose first word names a variable: prints or sets it.
// Returns false when no such variable exists.
bool Cvar_Command();

// Names that survive a round trip through config.cfg.
bool Cvar_ValidName(const char *name);

// Writes `seta name "value"` for every archived variable. False on failure.
bool Cvar_WriteArchive(const std::string &path);

// Registers set, seta and cvarlist.
void Cvar_Init();
// Frees every record; nothing may hold one any more.
void Cvar_Shutdown();
