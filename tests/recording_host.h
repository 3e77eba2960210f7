// A host for tests that drive module code in-process: installs HostServices
// into the module's `ri` that record what the module asks for, keep console
// variables and commands, serve files from memory and turn Error into a C++
// exception, the way a real host leaves Error.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vendril/host_services.h>

struct HostErrorRaised {
    int level;
    std::string message;
};

struct RecordedGetVar {
    std::string name;
    std::string default_text;
    int flags;
};

struct RecordingHost {
    std::string printed;          // every Print, concatenated
    std::vector<int> print_levels;
    std::vector<RecordedGetVar> get_var_calls;
    std::map<std::string, CommandHandler> commands;
    std::vector<std::string> executed_text; // ExecuteText calls
    std::map<std::string, std::string> files; // served by LoadFile
    std::vector<std::string> loaded_paths;    // every LoadFile request
    int open_files = 0;                       // LoadFile buffers not yet freed
    std::string game_dir = "/tmp";
    int menu_init_calls = 0;
    std::vector<std::pair<int, int>> new_window_calls;

    // Installs this host's services into `ri`; the destructor clears them.
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    // The host's record of a variable, or none.
    ConsoleVar *Var(const std::string &name);
    // Sets a variable as typing it at the console would (marks it modified).
    void Set(const std::string &name, const std::string &text);
    // Runs a registered command; false when there is none.
    bool Run(const std::string &command);

    static RecordingHost *current;

    struct VarRecord;
    std::map<std::string, std::unique_ptr<VarRecord>> vars;
};

// Runs `body`, expecting the module to raise Error; returns what it raised.
template <typename Body>
HostErrorRaised ExpectHostError(Body body)
{
    try {
        body();
    } catch (const HostErrorRaised &raised) {
        return raised;
    }
    return HostErrorRaised{-1, "<Error was not raised>"};
}
