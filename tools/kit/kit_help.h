// vendril-kit's help: one entry a command, with its arguments, what it does,
// its options and the files it reads and writes, printed by `vendril-kit
// --help`, `vendril-kit COMMAND --help` and after a command line the tool
// cannot use.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

namespace kit {

struct CommandHelp {
    const char *name;
    const char *args;    // what follows the name, e.g. "SOURCE.map OUT.bsp [OPTIONS]"
    const char *summary; // one line for the list of commands
    const char *text;    // options, then the files read and written
};

std::span<const CommandHelp> help_commands();

// The command named `name`, or null.
const CommandHelp *help_find(std::string_view name);

// The tool's usage: every command with its arguments and summary.
void help_print_usage(std::FILE *out);

// One command's usage line, summary and text.
void help_print_command(const CommandHelp &command, std::FILE *out);

// A command line the tool cannot use: `vendril-kit[ COMMAND]: PROBLEM` on
// one line, then the command's usage (the tool's without a command), on
// standard error. Returns the exit status for it, 2.
int help_refuse(const CommandHelp *command, const char *problem);

} // namespace kit
