// Console variable records, their console commands and the archive writer.
#include "cvar.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cmd.h"
#include "console.h"

namespace {

// Holds every console variable as a heap record on one singly linked list, the state all functions
// here share. Console changes go through Cvar_Set, which may refuse or delay them, while the host
// and the module use Cvar_ForceSet; both replace text through Cvar_Assign, which keeps string and
// value in step. Delayed text waits in latched_string until Cvar_ApplyLatched moves it over.
// Records stay at their address until Cvar_Shutdown frees them.
ConsoleVar *cvar_vars = nullptr; // newest first

// Null is copied as an empty string. The copy comes from strdup and is released with free; running
// out of memory aborts, so callers need no check.
char *Cvar_CopyString(const char *text)
{
    char *copy = strdup(text ? text : "");
    if (!copy) {
        fputs("korrin: out of memory\n", stderr);
        std::abort();
    }
    return copy;
}

// Reads the leading number only: "3abc" gives 3, and text that starts with no number gives 0.
float Cvar_ParseValue(const char *text)
{
    return strtof(text, nullptr);
}

// Replaces the text when it differs; the module notices through modified.
void Cvar_Assign(ConsoleVar *var, const char *text)
{
    if (strcmp(var->string, text) == 0)
        return;
    // The old text goes before the new is copied, so text must not point into the middle of
    // var->string. Passing var->string itself returns above as equal.
    free(var->string);
    var->string = Cvar_CopyString(text);
    var->value = Cvar_ParseValue(var->string);
    var->modified = 1;
}

// Does not look for an existing record; callers search first. A duplicate would hide the older
// record, since searches start at the newest.
ConsoleVar *Cvar_Create(const char *name, const char *text, int flags)
{
    auto *var = new ConsoleVar{};
    var->name = Cvar_CopyString(name);
    var->string = Cvar_CopyString(text);
    var->latched_string = nullptr;
    var->flags = flags;
    var->modified = 1;
    var->value = Cvar_ParseValue(var->string);
    var->next = cvar_vars;
    cvar_vars = var;
    return var;
}

void Cvar_ClearLatch(ConsoleVar *var)
{
    free(var->latched_string);
    var->latched_string = nullptr;
}

// `set` and `seta`: NAME VALUE.
void Cvar_SetCommand(int extra_flags, const char *usage)
{
    if (Cmd_Argc() != 3) {
        Con_Printf("usage: %s <variable> <value>\n", usage);
        return;
    }
    const char *name = Cmd_Argv(1);
    if (!Cvar_ValidName(name)) {
        Con_Printf("invalid variable name \"%s\"\n", name);
        return;
    }
    ConsoleVar *var = Cvar_Set(name, Cmd_Argv(2));
    // A refused change returns null, so seta does not mark a write-protected variable. A latched
    // one returns its record and is marked at once, though its value still waits.
    if (var)
        var->flags |= extra_flags;
}

void Cvar_Set_f() { Cvar_SetCommand(0, "set"); }
void Cvar_SetA_f() { Cvar_SetCommand(CVAR_ARCHIVE, "seta"); }

void Cvar_List_f()
{
    std::vector<const ConsoleVar *> listed;
    for (const ConsoleVar *var = cvar_vars; var; var = var->next)
        listed.push_back(var);
    // The list holds newest first; show them in the order they were made.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        const ConsoleVar *var = *it;
        Con_Printf("%c%c%c%c%c %s \"%s\"\n",
                   var->flags & CVAR_ARCHIVE ? '*' : ' ',
                   var->flags & CVAR_USERINFO ? 'U' : ' ',
                   var->flags & CVAR_SERVERINFO ? 'S' : ' ',
                   var->flags & CVAR_NOSET ? '-' : ' ',
                   var->flags & CVAR_LATCH ? 'L' : ' ',
                   var->name, var->string);
    }
    Con_Printf("%d cvars\n", static_cast<int>(listed.size()));
}

// Config lines are re-read by the command parser, which has no escapes.
bool Cvar_ArchivableText(const char *text)
{
    // A quote would end the quoted value early, and a newline would split the line. The cast keeps
    // bytes from 128 up from looking negative and being refused.
    for (const char *c = text; *c; ++c)
        if (*c == '"' || static_cast<unsigned char>(*c) < ' ')
            return false;
    return true;
}

} // namespace

ConsoleVar *Cvar_FindVar(const char *name)
{
    if (!name)
        return nullptr;
    for (ConsoleVar *var = cvar_vars; var; var = var->next)
        if (strcasecmp(var->name, name) == 0)
            return var;
    return nullptr;
}

float Cvar_VariableValue(const char *name)
{
    const ConsoleVar *var = Cvar_FindVar(name);
    return var ? var->value : 0.0f;
}

const char *Cvar_VariableString(const char *name)
{
    const ConsoleVar *var = Cvar_FindVar(name);
    return var ? var->string : "";
}

// An empty prefix matches every variable. Names come newest first, not sorted.
std::vector<std::string> Cvar_CompleteNames(std::string_view prefix)
{
    std::vector<std::string> names;
    for (const ConsoleVar *var = cvar_vars; var; var = var->next)
        if (strlen(var->name) >= prefix.size() && strncasecmp(var->name, prefix.data(), prefix.size()) == 0)
            names.emplace_back(var->name);
    return names;
}

bool Cvar_ValidName(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *c = name; *c; ++c) {
        unsigned char ch = static_cast<unsigned char>(*c);
        // The archive writes names without quotes, so a space would cut the name in two.
        if (ch <= ' ' || ch == '"' || ch == ';' || ch == '\\' || ch >= 127)
            return false;
    }
    return true;
}

ConsoleVar *Cvar_Get(const char *name, const char *default_text, int flags)
{
    if (!name || !*name)
        return nullptr;
    if (ConsoleVar *var = Cvar_FindVar(name)) {
        // The existing value wins over the default: after "set x 5", asking for x with default "3"
        // still gives 5, and the flags are added to those it has.
        var->flags |= flags;
        return var;
    }
    if (!default_text)
        return nullptr;
    return Cvar_Create(name, default_text, flags);
}

ConsoleVar *Cvar_ForceSet(const char *name, const char *text)
{
    if (!name || !*name || !text)
        return nullptr;
    ConsoleVar *var = Cvar_FindVar(name);
    if (!var)
        return Cvar_Create(name, text, 0);
    // A value still waiting would otherwise replace the forced one at the next Cvar_ApplyLatched.
    Cvar_ClearLatch(var);
    Cvar_Assign(var, text);
    return var;
}

ConsoleVar *Cvar_Set(const char *name, const char *text)
{
    if (!name || !*name || !text)
        return nullptr;
    ConsoleVar *var = Cvar_FindVar(name);
    if (!var)
        return Cvar_Create(name, text, 0);
    if (var->flags & CVAR_NOSET) {
        Con_Printf("%s is write protected.\n", var->name);
        return nullptr;
    }
    if (var->flags & CVAR_LATCH) {
        // Asking for the current value cancels a waiting change: with "1" in place and "2"
        // latched, setting "1" drops the "2".
        if (strcmp(var->string, text) == 0) {
            Cvar_ClearLatch(var);
            return var;
        }
        // Repeating the waiting value changes nothing and prints no second notice.
        if (var->latched_string && strcmp(var->latched_string, text) == 0)
            return var;
        Cvar_ClearLatch(var);
        var->latched_string = Cvar_CopyString(text);
        Con_Printf("%s will be changed for next game.\n", var->name);
        return var;
    }
    Cvar_Assign(var, text);
    return var;
}

void Cvar_ModuleSet(const char *name, const char *text)
{
    Cvar_ForceSet(name, text);
}

void Cvar_ModuleSetValue(const char *name, float value)
{
    char text[64];
    // Whole numbers print without a fraction so that "3" stays "3".
    if (std::isfinite(value) && std::fabs(value) < 2147483648.0f && value == std::trunc(value))
        snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else
        snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    Cvar_ForceSet(name, text);
}

void Cvar_ApplyLatched()
{
    for (ConsoleVar *var = cvar_vars; var; var = var->next) {
        if (!var->latched_string)
            continue;
        char *latched = var->latched_string;
        var->latched_string = nullptr;
        // Cvar_Assign makes its own copy, so the latched text is freed only afterwards.
        Cvar_Assign(var, latched);
        free(latched);
    }
}

bool Cvar_Command()
{
    ConsoleVar *var = Cvar_FindVar(Cmd_Argv(0));
    if (!var)
        return false;
    if (Cmd_Argc() == 1) {
        Con_Printf("\"%s\" is \"%s\"\n", var->name, var->string);
        if (var->latched_string)
            Con_Printf("latched: \"%s\"\n", var->latched_string);
        return true;
    }
    // The result is true even if Cvar_Set refuses, because the name was recognised.
    Cvar_Set(var->name, Cmd_Argv(1));
    return true;
}

bool Cvar_WriteArchive(const std::string &path)
{
    // The new text goes to a neighbouring file and replaces the target by rename, so a failed
    // write leaves the previous archive in place.
    std::string temporary = path + ".tmp";
    FILE *file = fopen(temporary.c_str(), "w");
    if (!file) {
        Con_Printf("Could not write %s\n", path.c_str());
        return false;
    }
    fputs("// generated by korrin, do not modify\n", file);
    std::vector<const ConsoleVar *> archived;
    for (const ConsoleVar *var = cvar_vars; var; var = var->next)
        if (var->flags & CVAR_ARCHIVE)
            archived.push_back(var);
    for (auto it = archived.rbegin(); it != archived.rend(); ++it) {
        const ConsoleVar *var = *it;
        // A latched value is the one the user asked for next time.
        const char *text = var->latched_string ? var->latched_string : var->string;
        // Cvar_Get and Cvar_ForceSet create records without checking the name, so it is checked
        // here. A skipped variable does not make the write fail.
        if (!Cvar_ValidName(var->name) || !Cvar_ArchivableText(text)) {
            Con_Printf("%s not archived: its name or value cannot be written\n", var->name);
            continue;
        }
        fprintf(file, "seta %s \"%s\"\n", var->name, text);
    }
    bool written = fflush(file) == 0 && !ferror(file);
    // fclose stands first so that the file is closed even after an earlier error.
    written = fclose(file) == 0 && written;
    if (written && rename(temporary.c_str(), path.c_str()) != 0)
        written = false;
    if (!written) {
        remove(temporary.c_str());
        Con_Printf("Could not write %s\n", path.c_str());
    }
    return written;
}

void Cvar_Init()
{
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("seta", Cvar_SetA_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
}

void Cvar_Shutdown()
{
    while (cvar_vars) {
        ConsoleVar *var = cvar_vars;
        // The head moves on before the record is deleted, as next lives inside it.
        cvar_vars = var->next;
        free(var->name);
        free(var->string);
        free(var->latched_string);
        delete var;
    }
}
