// Recording host services for tests.
#include "recording_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ref/r_host.h"

// Turns what the module asks of its host into records a test can read back. The constructor fills
// the module's `ri` table with the plain functions below, and since a function pointer carries no
// object, they reach the live host through `current`. A test therefore needs one host alive before
// the module calls a service, and the destructor empties the table again. Each console variable
// sits in its own heap record beside the strings it points at, so a ConsoleVar pointer handed to
// the module stays valid as the map grows.
struct RecordingHost::VarRecord {
    ConsoleVar var{};
    std::string name;
    std::string text;
};

RecordingHost *RecordingHost::current = nullptr;

namespace {

std::string FormatArgs(const char *format, va_list args)
{
    // Text beyond 4095 characters is cut; vsnprintf still terminates it.
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

RecordingHost &Host() { return *RecordingHost::current; }

void StoreText(RecordingHost::VarRecord &record, const std::string &text)
{
    // Storing the same text again leaves the flag as it was, so a set that changes nothing does
    // not mark the variable modified.
    if (record.text != text)
        record.var.modified = 1;
    record.text = text;
    // The assignment may have moved the characters, so the pointer is taken afresh after it.
    record.var.string = record.text.data();
    record.var.value = static_cast<float>(atof(record.text.c_str()));
}

void RecordError(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = FormatArgs(format, args);
    va_end(args);
    throw HostErrorRaised{level, message};
}

void RecordPrint(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = FormatArgs(format, args);
    va_end(args);
    // A print with no live host is dropped; the other services use `current` without this test.
    if (RecordingHost::current) {
        Host().printed += message;
        Host().print_levels.push_back(level);
    }
}

void RecordAddCommand(const char *name, CommandHandler handler) { Host().commands[name] = handler; }
void RecordRemoveCommand(const char *name) { Host().commands.erase(name); }
void RecordExecuteText(int, const char *text) { Host().executed_text.push_back(text); }

int ServeFile(const char *path, void **out)
{
    // Noted before the lookup, so requests for missing files are recorded too.
    Host().loaded_paths.push_back(path);
    auto found = Host().files.find(path);
    if (found == Host().files.end()) {
        if (out)
            *out = nullptr;
        // Minus one tells a missing file from an empty one, which returns 0.
        return -1;
    }
    const std::string &data = found->second;
    if (out) {
        // An exact-size copy, so reads past the end trip AddressSanitizer.
        void *copy = malloc(data.size() ? data.size() : 1);
        memcpy(copy, data.data(), data.size());
        *out = copy;
        // Counted when a buffer is handed out; a call with a null `out` asks for the size alone
        // and leaves nothing to free.
        ++Host().open_files;
    }
    return static_cast<int>(data.size());
}

void FreeServedFile(void *buffer)
{
    if (buffer)
        --Host().open_files;
    free(buffer);
}

char *ServeGameDir() { return Host().game_dir.data(); }

ConsoleVar *RecordGetVar(const char *name, const char *default_text, int flags)
{
    Host().get_var_calls.push_back({name, default_text ? default_text : "", flags});
    // A variable that exists keeps its text whatever default is passed; the flags are added to
    // those it has.
    if (ConsoleVar *existing = Host().Var(name)) {
        existing->flags |= flags;
        return existing;
    }
    // Without a default the call is a pure query and creates nothing.
    if (!default_text)
        return nullptr;
    auto record = std::make_unique<RecordingHost::VarRecord>();
    record->name = name;
    record->var.name = record->name.data();
    record->var.flags = flags;
    StoreText(*record, default_text);
    // A new variable starts modified even with an empty default, which StoreText sees as no
    // change.
    record->var.modified = 1;
    ConsoleVar *var = &record->var;
    Host().vars[name] = std::move(record);
    return var;
}

void RecordSetVar(const char *name, const char *text)
{
    if (!Host().Var(name))
        RecordGetVar(name, text, 0);
    else
        StoreText(*Host().vars[name], text);
}

void RecordSetVarValue(const char *name, float value)
{
    char text[64];
    // Whole numbers are written without a fraction: 3 becomes "3", while 0.5 becomes "0.500000".
    if (value == static_cast<float>(static_cast<int>(value)))
        snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else
        snprintf(text, sizeof text, "%f", value);
    RecordSetVar(name, text);
}

int AnswerModeInfo(int *width, int *height, int mode)
{
    static constexpr int sizes[][2] = {{320, 240},  {400, 300},   {512, 384},  {640, 480},
                                       {800, 600},  {960, 720},   {1024, 768}, {1152, 864},
                                       {1280, 1024}, {1600, 1200}, {2048, 1536}};
    // Modes 0 to 10 exist; for others the outputs stay untouched.
    if (mode < 0 || mode >= static_cast<int>(std::size(sizes)))
        return 0;
    *width = sizes[mode][0];
    *height = sizes[mode][1];
    return 1;
}

void RecordMenuInit() { ++Host().menu_init_calls; }
void RecordNewWindow(int width, int height) { Host().new_window_calls.emplace_back(width, height); }

} // namespace

RecordingHost::RecordingHost()
{
    current = this;
    ri = HostServices{};
    ri.Error = RecordError;
    ri.AddCommand = RecordAddCommand;
    ri.RemoveCommand = RecordRemoveCommand;
    ri.ExecuteText = RecordExecuteText;
    ri.Print = RecordPrint;
    ri.LoadFile = ServeFile;
    ri.FreeFile = FreeServedFile;
    ri.GameDir = ServeGameDir;
    ri.GetVar = RecordGetVar;
    ri.SetVar = RecordSetVar;
    ri.SetVarValue = RecordSetVarValue;
    ri.GetModeInfo = AnswerModeInfo;
    ri.MenuInit = RecordMenuInit;
    ri.NewWindow = RecordNewWindow;
}

RecordingHost::~RecordingHost()
{
    current = nullptr;
    ri = HostServices{};
}

ConsoleVar *RecordingHost::Var(const std::string &name)
{
    auto found = vars.find(name);
    return found == vars.end() ? nullptr : &found->second->var;
}

void RecordingHost::Set(const std::string &name, const std::string &text)
{
    RecordSetVar(name.c_str(), text.c_str());
}

bool RecordingHost::Run(const std::string &command)
{
    auto found = commands.find(command);
    if (found == commands.end())
        return false;
    found->second();
    return true;
}
