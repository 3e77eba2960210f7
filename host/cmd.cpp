// Command table, parser, command buffer and the generic commands.
#include "cmd.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "console.h"
#include "cvar.h"
#include "error.h"
#include "files.h"

// Checked before each command by Cmd_ExecuteText and Cbuf_Execute: the running command finishes,
// nothing after it starts, and Cbuf_Execute then empties the buffer.
bool host_quit_requested = false;

namespace {

// from_module records who added the command; the module's removal calls go by it and leave the
// host's own commands alone.
struct Command {
    std::string name;
    CommandHandler handler;
    bool from_module;
};

std::vector<Command> cmd_functions;
std::vector<std::string> cmd_argv; // of the command being executed
std::string cmd_text;              // the command buffer

bool cmd_held = false;    // the buffer waits (Cbuf_Hold)
int cmd_pass_count = 0;   // commands run in the current pass
// Once set, scripts still running stop at their next command too, until Cbuf_Execute starts a new
// pass.
bool cmd_pass_stopped = false;
int cmd_exec_depth = 0;

// Ignores case. The pointer goes into cmd_functions, so adding or removing a command can
// invalidate it.
Command *Cmd_Find(const char *name)
{
    for (Command &command : cmd_functions)
        if (strcasecmp(command.name.c_str(), name) == 0)
            return &command;
    return nullptr;
}

// Commands and variables share one set of names, and the first to take a name keeps it: a second
// registration never replaces the handler.
void Cmd_Add(const char *name, CommandHandler handler, bool from_module)
{
    if (!name || !*name)
        return;
    if (Cvar_FindVar(name)) {
        Con_Printf("Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    if (const Command *existing = Cmd_Find(name)) {
        // A module restarted in place registers the same handlers again;
        // only a different command under a taken name is a conflict.
        if (existing->handler != handler || existing->from_module != from_module)
            Con_Printf("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    if (!handler) {
        Con_Printf("Cmd_AddCommand: %s has no handler\n", name);
        return;
    }
    cmd_functions.push_back(Command{name, handler, from_module});
}

void Cmd_Remove(const char *name, bool only_module)
{
    if (!name)
        return;
    auto found = std::find_if(cmd_functions.begin(), cmd_functions.end(), [&](const Command &command) {
        return strcasecmp(command.name.c_str(), name) == 0;
    });
    if (found == cmd_functions.end() || (only_module && !found->from_module))
        return;
    cmd_functions.erase(found);
}

// Control characters count as space too. Without the cast, bytes from 0x80 up would be negative
// where char is signed and would split words.
bool Cmd_IsSpace(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// Counts a command against the pass limit; false once it is used up.
bool Cmd_TakePassSlot()
{
    if (cmd_pass_stopped)
        return false;
    // The slot is taken before the text is looked at, so blank lines and comments count as well.
    // The command that goes over the limit is not run.
    if (++cmd_pass_count > kCmdMaxPerPass) {
        Con_Printf("More than %d commands in one pass: the rest of the command buffer is dropped\n",
                   kCmdMaxPerPass);
        cmd_pass_stopped = true;
        cmd_text.clear();
        return false;
    }
    return true;
}

// Runs the script at once instead of adding it to the buffer, so its commands come before whatever
// follows the exec.
void Cmd_Exec_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("exec <filename> : execute a script file\n");
        return;
    }
    std::string name = Cmd_Argv(1);
    // Stops a script that execs itself, directly or through another, before it uses up the stack.
    if (cmd_exec_depth >= kCmdMaxExecDepth) {
        Con_Printf("exec: more than %d nested scripts, %s skipped\n", kCmdMaxExecDepth, name.c_str());
        return;
    }
    void *buffer = nullptr;
    int length = FS_LoadFile(name.c_str(), &buffer);
    if (length < 0 || !buffer) {
        Con_Printf("couldn't exec %s\n", name.c_str());
        return;
    }
    // Keep our own copy so that the file buffer is released even when a
    // command of the script raises a fatal error.
    std::string script(static_cast<const char *>(buffer), static_cast<size_t>(length));
    FS_FreeFile(buffer);
    Con_Printf("execing %s\n", name.c_str());

    ++cmd_exec_depth;
    try {
        Cmd_ExecuteText(script);
    } catch (...) {
        // Without this, each error thrown out of a script would leave the depth one too high,
        // until exec refused every script.
        --cmd_exec_depth;
        throw;
    }
    --cmd_exec_depth;
}

void Cmd_Echo_f()
{
    Con_Printf("%s\n", Cmd_Args().c_str());
}

void Cmd_List_f()
{
    // Sorts pointers, so the table itself keeps its order of registration.
    std::vector<const Command *> listed;
    for (const Command &command : cmd_functions)
        listed.push_back(&command);
    std::sort(listed.begin(), listed.end(), [](const Command *a, const Command *b) {
        return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    for (const Command *command : listed)
        Con_Printf("%s\n", command->name.c_str());
    Con_Printf("%d commands\n", static_cast<int>(listed.size()));
}

} // namespace

void Cmd_AddCommand(const char *name, CommandHandler handler) { Cmd_Add(name, handler, false); }
void Cmd_RemoveCommand(const char *name) { Cmd_Remove(name, false); }
bool Cmd_Exists(const char *name) { return name && Cmd_Find(name); }

// Ignores case, and an empty prefix matches every command. The names come in table order, not
// sorted.
std::vector<std::string> Cmd_CompleteNames(std::string_view prefix)
{
    std::vector<std::string> names;
    for (const Command &command : cmd_functions)
        if (command.name.size() >= prefix.size() &&
            strncasecmp(command.name.c_str(), prefix.data(), prefix.size()) == 0)
            names.push_back(command.name);
    return names;
}

void Cmd_AddModuleCommand(const char *name, CommandHandler handler) { Cmd_Add(name, handler, true); }
// The module may only take back what it added.
void Cmd_RemoveModuleCommand(const char *name) { Cmd_Remove(name, true); }

void Cmd_RemoveModuleCommands()
{
    std::erase_if(cmd_functions, [](const Command &command) { return command.from_module; });
}

int Cmd_Argc()
{
    return static_cast<int>(cmd_argv.size());
}

// An index out of range gives an empty string, so handlers can read optional arguments without
// checking Cmd_Argc. The pointer holds only while cmd_argv is unchanged.
const char *Cmd_Argv(int index)
{
    if (index < 0 || index >= Cmd_Argc())
        return "";
    return cmd_argv[static_cast<size_t>(index)].c_str();
}

// Rebuilt from the words, not the typed line: quotes are gone and the gaps between words become
// one space, so echo "a  b"   c gives a  b c.
std::string Cmd_Args()
{
    std::string joined;
    for (size_t i = 1; i < cmd_argv.size(); ++i) {
        if (i > 1)
            joined += ' ';
        joined += cmd_argv[i];
    }
    return joined;
}

// A quote opens a quoted word only where a word starts: a"b c" gives the words a"b and c". A pair
// of quotes with nothing between them gives an empty word.
std::vector<std::string> Cmd_Tokenize(std::string_view line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (true) {
        while (at < line.size() && Cmd_IsSpace(line[at]))
            ++at;
        if (at >= line.size())
            break;
        if (line[at] == '"') {
            size_t close = line.find('"', at + 1);
            // An unclosed quote takes the rest of the line.
            size_t end = close == std::string_view::npos ? line.size() : close;
            words.emplace_back(line.substr(at + 1, end - at - 1));
            at = close == std::string_view::npos ? line.size() : close + 1;
        } else {
            size_t start = at;
            while (at < line.size() && !Cmd_IsSpace(line[at]))
                ++at;
            words.emplace_back(line.substr(start, at - start));
        }
    }
    return words;
}

// Returns how many characters were used, separator included, while command gets the text without
// it. For "echo hi; quit" the command is "echo hi" and the result is 8, leaving " quit" for the
// next call.
size_t Cmd_NextCommand(std::string_view text, std::string &command)
{
    command.clear();
    bool quoted = false;
    size_t at = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        // Tested before the quotes, so an unclosed quote ends with its line and cannot swallow the
        // commands below it.
        if (c == '\n')
            return at + 1;
        if (c == '"')
            quoted = !quoted;
        if (!quoted) {
            if (c == ';')
                return at + 1;
            // Two slashes start a comment only at the start of a word, so a//b stays whole. Text
            // ahead of the comment is still returned as the command.
            bool word_start = at == 0 || Cmd_IsSpace(text[at - 1]) || text[at - 1] == ';';
            if (c == '/' && word_start && at + 1 < text.size() && text[at + 1] == '/') {
                size_t line_end = text.find('\n', at);
                return line_end == std::string_view::npos ? text.size() : line_end + 1;
            }
        }
        command += c;
    }
    return at;
}

void Cmd_ExecuteString(std::string_view line)
{
    std::vector<std::string> words = Cmd_Tokenize(line);
    if (words.empty())
        return;

    // A command may run further commands (exec); each sees its own
    // arguments and the caller's come back afterwards.
    struct ArgvScope {
        std::vector<std::string> saved;
        explicit ArgvScope(std::vector<std::string> &&words) : saved(std::exchange(cmd_argv, std::move(words))) {}
        // A destructor, so the caller's arguments come back even when an exception leaves the
        // handler.
        ~ArgvScope() { cmd_argv = std::move(saved); }
    } scope(std::move(words));

    Host_Guard([] {
        // Commands are looked up first; Cvar_Command gets the line only when no command has that
        // name.
        if (Command *command = Cmd_Find(Cmd_Argv(0))) {
            // Copied: the handler may remove its own command.
            CommandHandler handler = command->handler;
            handler();
            return;
        }
        if (Cvar_Command())
            return;
        Con_Printf("Unknown command \"%s\"\n", Cmd_Argv(0));
    });
}

// The text must not be a view into cmd_text, because the commands run here can change or clear the
// buffer.
void Cmd_ExecuteText(std::string_view text)
{
    std::string command;
    while (!text.empty() && !host_quit_requested) {
        text.remove_prefix(Cmd_NextCommand(text, command));
        if (!Cmd_TakePassSlot())
            return;
        Cmd_ExecuteString(command);
        // What follows a command that holds the buffer waits in it, ahead
        // of what was there.
        if (cmd_held && !text.empty()) {
            std::string rest(text);
            // Without the newline the last command of the rest would run together with the first
            // one already in the buffer.
            if (rest.back() != '\n')
                rest += '\n';
            cmd_text.insert(0, rest);
            return;
        }
    }
}

// Ends each addition with a newline, so that two texts added in turn cannot join into one command.
void Cbuf_AddText(std::string_view text)
{
    cmd_text.append(text);
    if (!text.empty() && text.back() != '\n')
        cmd_text += '\n';
}

// The first argument is ignored: the text goes to the end of the buffer whatever its value.
void Cbuf_ExecuteText(int, const char *text)
{
    if (text)
        Cbuf_AddText(text);
}

// Runs one pass. Text that commands add is run in the same pass, so the pass limit is what ends a
// command that keeps adding itself. When the buffer is held, the rest stays for a later call.
void Cbuf_Execute()
{
    cmd_pass_count = 0;
    cmd_pass_stopped = false;
    std::string command;
    while (!cmd_text.empty() && !host_quit_requested && !cmd_held) {
        // Take the command off the buffer before running it: it may add text.
        size_t used = Cmd_NextCommand(cmd_text, command);
        cmd_text.erase(0, used);
        if (!Cmd_TakePassSlot())
            break;
        Cmd_ExecuteString(command);
    }
    if (host_quit_requested)
        cmd_text.clear();
}

// Holding takes effect once the current command returns. Releasing runs nothing by itself; the
// waiting text goes on at the next Cbuf_Execute.
void Cbuf_Hold(bool held)
{
    cmd_held = held;
}

void Cmd_Init()
{
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("cmdlist", Cmd_List_f);
}

void Cmd_Shutdown()
{
    cmd_functions.clear();
    cmd_functions.shrink_to_fit();
    cmd_argv.clear();
    cmd_argv.shrink_to_fit();
    cmd_text.clear();
    cmd_text.shrink_to_fit();
    // A hold left set would keep the buffer from running after a new Cmd_Init, which does not
    // reset it.
    cmd_held = false;
}
