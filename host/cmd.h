// Console commands and the command buffer.
//
// Text is split into commands at newlines and at ';' outside double quotes;
// "//" at the start of a word (outside quotes) comments out the rest of the
// line. A command's arguments are split at white space, a double-quoted
// argument keeps its spaces and semicolons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vendril/host_services.h>

// Limits against runaway text: commands run by one Cbuf_Execute pass and
// nested exec levels.
constexpr int kCmdMaxPerPass = 10000;
constexpr int kCmdMaxExecDepth = 16;

// Host commands. Adding a name that exists prints a message and is ignored
// (silently when it is the same handler from the same side again).
void Cmd_AddCommand(const char *name, CommandHandler handler);
void Cmd_RemoveCommand(const char *name);
bool Cmd_Exists(const char *name);
// Names of the commands that begin with prefix (compared without case).
std::vector<std::string> Cmd_CompleteNames(std::string_view prefix);

// The AddCommand and RemoveCommand services: the module's commands are
// marked as such, so that they can all be dropped before its code goes.
void Cmd_AddModuleCommand(const char *name, CommandHandler handler);
void Cmd_RemoveModuleCommand(const char *name);
void Cmd_RemoveModuleCommands();

// Arguments of the command being executed.
int Cmd_Argc();
const char *Cmd_Argv(int index); // "" past the end
std::string Cmd_Args();          // arguments 1.. joined by single spaces

// Splits one command line into arguments.
std::vector<std::string> Cmd_Tokenize(std::string_view line);
// Takes the next command off the front of text; returns how many characters
// it used (0 only when text is empty).
size_t Cmd_NextCommand(std::string_view text, std::string &command);

// Runs one command line; an ABORT error inside is reported and the command
// abandoned.
void Cmd_ExecuteString(std::string_view line);
// Runs every command of text now, in order (exec and the like).
void Cmd_ExecuteText(std::string_view text);

// Appends text as complete lines to the command buffer.
void Cbuf_AddText(std::string_view text);
// The ExecuteText service; every mode appends, so that the text runs at the
// host's next safe point and never inside the caller.
void Cbuf_ExecuteText(int mode, const char *text);
// Runs the buffer until it is empty, held or the host is quitting.
void Cbuf_Execute();
// While held, the buffer keeps its text for later: a command that goes on
// over many frames (timedemo) holds it, so that the commands after it wait
// for its end. A hold set by a command stops the pass it runs in.
void Cbuf_Hold(bool held);

// Registers exec, echo and cmdlist.
void Cmd_Init();
void Cmd_Shutdown();

// Set by the quit command; the buffer stops running when it is set.
extern bool host_quit_requested;
