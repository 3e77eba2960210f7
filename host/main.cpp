// korrin, the reference host: reads the command line, sets up variables,
// files and the console, loads the rendering module, runs the configuration,
// starts the module and then runs frames until "quit".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cmd.h"
#include "console.h"
#include "console_view.h"
#include "cvar.h"
#include "demo.h"
#include "error.h"
#include "files.h"
#include "frame.h"
#include "heap_count.h"
#include "input.h"
#include "keys.h"
#include "map.h"
#include "play.h"
#include "refload.h"
#include "scene.h"
#include "screen.h"

namespace {

constexpr const char *kHostVersion = "korrin 0.1.0";
constexpr const char *kUsage =
    "usage: korrin [--help] [--version] [-renderer PATH] [-basedir DIR] [-userdir DIR] [-game NAME] [+set NAME VALUE] [+CMD ARGS ...]\n";

constexpr const char *kHelp =
    "korrin, the reference host of the vendril rendering module: loads the module, walks a level.\n"
    "\n"
    "Options (before the first +command):\n"
    "  --help, -h        this text\n"
    "  --version         the host's version\n"
    "  -renderer PATH    the module to load (default: vendril.so beside korrin, or the installed one)\n"
    "  -basedir DIR      where the game directories are (default: beside korrin, or the installed content)\n"
    "  -userdir DIR      where the game directory is written (default: the base directory; for an\n"
    "                    installed korrin $XDG_DATA_HOME/korrin, else ~/.local/share/korrin)\n"
    "  -game NAME        the game directory (default base), searched before base\n"
    "  +set NAME VALUE   sets a console variable before anything else runs\n"
    "  +COMMAND ARGS     runs a console command after the configuration (e.g. +map demo)\n"
    "\n"
    "Console commands (type them in the console, ~ or `, or on standard input):\n"
    "  map NAME          loads maps/NAME.bsp and walks it\n"
    "  noclip            flies through walls, or walks again\n"
    "  viewpos           prints the eye's position and angles\n"
    "  record NAME, stoprecord   saves the camera path to paths/NAME.path\n"
    "  timedemo NAME     replays paths/NAME.path as fast as it draws and prints frames, seconds,\n"
    "                    frames per second, median and 99th-percentile frame times; a terminal\n"
    "                    shows its progress\n"
    "  timedemo_screenshot N [N ...]   saves the views of these frames of the next replay\n"
    "  timedemo_times 1  a replay also writes its frame times (ms, one a line) to paths/NAME.times\n"
    "  screenshot, screenshotjpeg   writes screenshots/NNN.tga or .jpg (F12)\n"
    "  bind KEY COMMAND, unbind, unbindall, bindlist   key bindings\n"
    "  set NAME VALUE, seta, cvarlist, cmdlist, exec FILE, echo, clear\n"
    "  vid_restart       restarts the module (after gl_mode, vid_fullscreen, ...)\n"
    "  quit              saves archived settings to config.cfg and ends\n"
    "  The module adds imagelist, modellist, gl_strings and its settings (r_speeds, gl_mode, hand, ...).\n"
    "\n"
    "Keys: W A S D or the arrows move, the mouse looks, Space jumps (up in noclip), C or Ctrl crouches\n"
    "(down in noclip), Shift runs, F12 takes a screenshot, ~ opens the console, the close button quits.\n"
    "\n"
    "Files: reads GAME/config.cfg and GAME/autoexec.cfg at start, then maps, models, sprites, pictures and\n"
    "paths from the game directory and from base; writes GAME/config.cfg at quit, GAME/console.log,\n"
    "GAME/screenshots/, GAME/paths/ (record) and GAME/gl.log (gl_log 1).\n";

struct CommandLine {
    bool show_help = false;
    bool show_version = false;
    std::optional<std::string> renderer;
    std::optional<std::string> basedir;
    std::optional<std::string> userdir;
    std::optional<std::string> game;
    std::vector<std::pair<std::string, std::string>> early_sets; // +set NAME VALUE
    std::vector<std::string> commands;                           // the other +CMD, as command lines
};

// Arguments are quoted so that spaces and ';' reach the command as typed;
// the parser has no escapes, so quotes and line breaks cannot.
std::string Host_QuoteArgument(const std::string &word)
{
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"')
            continue;
        quoted += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return quoted + '"';
}

std::optional<CommandLine> Host_ParseCommandLine(int argc, char **argv)
{
    CommandLine line;
    int at = 1;
    // Options come before the first +command.
    while (at < argc && argv[at][0] != '+') {
        std::string option = argv[at++];
        if (option == "--version") {
            line.show_version = true;
            continue;
        }
        if (option == "--help" || option == "-h") {
            line.show_help = true;
            continue;
        }
        std::optional<std::string> *target = option == "-renderer" ? &line.renderer
                                              : option == "-basedir" ? &line.basedir
                                              : option == "-userdir" ? &line.userdir
                                              : option == "-game"    ? &line.game
                                                                     : nullptr;
        if (!target) {
            fprintf(stderr, "korrin: unknown option %s\n", option.c_str());
            return std::nullopt;
        }
        if (at >= argc) {
            fprintf(stderr, "korrin: %s needs a value\n", option.c_str());
            return std::nullopt;
        }
        *target = argv[at++];
    }
    // Each +word starts a command; the words up to the next one are its
    // arguments.
    while (at < argc) {
        std::vector<std::string> words{argv[at++] + 1};
        while (at < argc && argv[at][0] != '+')
            words.emplace_back(argv[at++]);
        if (words[0].empty())
            continue;
        if (words[0] == "set" && words.size() == 3) {
            line.early_sets.emplace_back(words[1], words[2]);
            continue;
        }
        std::string command = words[0];
        for (size_t i = 1; i < words.size(); ++i)
            command += ' ' + Host_QuoteArgument(words[i]);
        line.commands.push_back(command);
    }
    return line;
}

std::string Host_ExecutableDir()
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string exe(path, static_cast<size_t>(length));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

bool Host_Exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Where the module and the base content are when korrin was not given them.
// In a build tree they lie beside the executable; an installed korrin finds
// them where the installation put them, relative to its own directory, so
// that the installed tree may be moved as a whole.
std::string Host_DefaultModule()
{
    const std::string beside = Host_ExecutableDir() + "/vendril.so";
    if (Host_Exists(beside))
        return beside;
    return Host_ExecutableDir() + "/" KORRIN_MODULE_FROM_BIN "/vendril.so";
}

bool Host_Installed()
{
    return !Host_Exists(Host_ExecutableDir() + "/base");
}

std::string Host_DefaultBaseDir()
{
    if (!Host_Installed())
        return Host_ExecutableDir();
    return Host_ExecutableDir() + "/" KORRIN_DATA_FROM_BIN;
}

// Where the game directory is written: beside the base content in a build
// tree, the user's own data directory for an installed korrin, whose base
// content may not be written.
std::string Host_DefaultUserDir(const std::string &basedir)
{
    if (!Host_Installed())
        return basedir;
    const char *data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/')
        return std::string(data_home) + "/korrin";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/korrin";
    return basedir;
}

// dlopen searches the system library path for a bare name; a name given on
// the command line means a file here.
std::string Host_ModulePath(const CommandLine &line)
{
    if (!line.renderer)
        return Host_DefaultModule();
    if (line.renderer->find('/') == std::string::npos)
        return "./" + *line.renderer;
    return *line.renderer;
}

void Host_Quit_f()
{
    host_quit_requested = true;
}

void Host_RegisterVariables(const CommandLine &line)
{
    const std::string basedir = line.basedir ? *line.basedir : Host_DefaultBaseDir();
    Cvar_Get("basedir", basedir.c_str(), CVAR_NOSET);
    Cvar_Get("userdir", line.userdir ? line.userdir->c_str() : Host_DefaultUserDir(basedir).c_str(),
             CVAR_NOSET);
    Cvar_Get("game", line.game ? line.game->c_str() : "base", CVAR_LATCH | CVAR_SERVERINFO);
    Cvar_Get("vid_ref", "gl", CVAR_ARCHIVE);
    Cvar_Get("scr_drawall", "0", 0);
    Cvar_Get("developer", "0", 0);
}

void Host_ExecIfPresent(const char *config)
{
    if (FS_LoadFile(config, nullptr) >= 0)
        Cbuf_AddText(std::string("exec ") + config);
}

void Host_ApplyEarlySets(const CommandLine &line, bool report)
{
    for (const auto &[name, value] : line.early_sets) {
        if (Cvar_ValidName(name.c_str()))
            Cvar_ForceSet(name.c_str(), value.c_str());
        else if (report)
            Con_Printf("invalid variable name \"%s\"\n", name.c_str());
    }
}

// Start-up up to the main loop. False when the module could not be loaded.
bool Host_Init(const CommandLine &line)
{
    Cvar_Init();
    Cmd_Init();
    Cmd_AddCommand("quit", Host_Quit_f);
    Host_RegisterVariables(line);
    Host_FrameInit();
    IN_Init();
    Key_Init();
    Scene_Init();
    Map_Init();
    Play_Init();
    Demo_Init();
    Heap_Init();
    SCR_Init();

    // The command line may set anything, write-protected variables too, and
    // does so before the directories are chosen.
    Host_ApplyEarlySets(line, true);

    FS_Init();
    Con_OpenLog(FS_GameDirPath() + "/console.log");
    Con_Printf("%s\n", kHostVersion);
    Con_Printf("korrin: base directory %s, game directory %s\n", Cvar_VariableString("basedir"),
               FS_GameDirPath().c_str());

    if (!Ref_Load(Host_ModulePath(line)))
        return false;

    // Saved and personal settings come before the module starts, so that it
    // finds them when it asks for its variables.
    Host_ExecIfPresent("config.cfg");
    Host_ExecIfPresent("autoexec.cfg");
    Cbuf_Execute();
    // What the command line says wins over the saved settings.
    Host_ApplyEarlySets(line, false);

    // With nothing else to show, the screen starts with the console down,
    // so the start-up messages can be read; it is decided before the
    // window exists so that the input is never grabbed just to be let go.
    Con_SetOpen(!Scene_ViewWanted());
    Host_Guard(Ref_Init);
    Host_StartFrames();
    // Start-up lines are in the console; they need not flash at the top.
    Con_ClearNotify();

    for (const std::string &command : line.commands)
        Cbuf_AddText(command);
    return true;
}

// Stops the module and frees everything. Returns the exit status.
int Host_Shutdown(int status, bool save_settings)
{
    Demo_Drop();
    if (save_settings && !FS_GameDirPath().empty())
        Cvar_WriteArchive(FS_GameDirPath() + "/config.cfg");
    try {
        Ref_Shutdown();
    } catch (const HostError &error) {
        if (error.level == ERRLVL_ABORT) {
            Con_Printf("ERROR: %s\n", error.message.c_str());
        } else {
            Con_Printf("FATAL: %s\n", error.message.c_str());
            status = 1;
        }
    }
    Ref_Unload();
    Key_Shutdown();
    Cmd_Shutdown();
    FS_Shutdown();
    Con_CloseLog();
    Cvar_Shutdown();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<CommandLine> line = Host_ParseCommandLine(argc, argv);
    if (!line) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (line->show_help) {
        fputs(kUsage, stdout);
        fputs("\n", stdout);
        fputs(kHelp, stdout);
        return 0;
    }
    if (line->show_version) {
        printf("%s\n", kHostVersion);
        return 0;
    }

    std::optional<HostError> fatal;
    bool loaded = false;
    try {
        loaded = Host_Init(*line);
        while (loaded && !host_quit_requested)
            Host_Frame();
    } catch (const HostError &error) {
        fatal = error;
    }

    if (fatal) {
        Con_Printf("FATAL: %s\n", fatal->message.c_str());
        return Host_Shutdown(1, false);
    }
    return Host_Shutdown(loaded ? 0 : 1, loaded);
}
