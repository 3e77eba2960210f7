// Key names, the binding table, the key event callback and the binding
// commands.
#include "keys.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include <vendril/host_services.h>
#include <vendril/input.h>

#include "cmd.h"
#include "console.h"
#include "console_edit.h"
#include "console_view.h"
#include "input.h"

namespace {

struct KeyName {
    const char *name;
    int key;
};

// Keys without a printable character of their own. ';' and '"' have a
// character, but the command parser would take it for a separator or a
// quote.
constexpr KeyName key_names[] = {
    {"TAB", KEY_TAB},
    {"ENTER", KEY_ENTER},
    {"ESCAPE", KEY_ESCAPE},
    {"SPACE", KEY_SPACE},
    {"BACKSPACE", KEY_BACKSPACE},
    {"UPARROW", KEY_UPARROW},
    {"DOWNARROW", KEY_DOWNARROW},
    {"LEFTARROW", KEY_LEFTARROW},
    {"RIGHTARROW", KEY_RIGHTARROW},
    {"ALT", KEY_ALT},
    {"CTRL", KEY_CTRL},
    {"SHIFT", KEY_SHIFT},
    {"F1", KEY_F1},
    {"F2", KEY_F2},
    {"F3", KEY_F3},
    {"F4", KEY_F4},
    {"F5", KEY_F5},
    {"F6", KEY_F6},
    {"F7", KEY_F7},
    {"F8", KEY_F8},
    {"F9", KEY_F9},
    {"F10", KEY_F10},
    {"F11", KEY_F11},
    {"F12", KEY_F12},
    {"INS", KEY_INS},
    {"DEL", KEY_DEL},
    {"PGDN", KEY_PGDN},
    {"PGUP", KEY_PGUP},
    {"HOME", KEY_HOME},
    {"END", KEY_END},
    {"KP_HOME", KEY_KP_HOME},
    {"KP_UPARROW", KEY_KP_UPARROW},
    {"KP_PGUP", KEY_KP_PGUP},
    {"KP_LEFTARROW", KEY_KP_LEFTARROW},
    {"KP_5", KEY_KP_5},
    {"KP_RIGHTARROW", KEY_KP_RIGHTARROW},
    {"KP_END", KEY_KP_END},
    {"KP_DOWNARROW", KEY_KP_DOWNARROW},
    {"KP_PGDN", KEY_KP_PGDN},
    {"KP_ENTER", KEY_KP_ENTER},
    {"KP_INS", KEY_KP_INS},
    {"KP_DEL", KEY_KP_DEL},
    {"KP_SLASH", KEY_KP_SLASH},
    {"KP_MINUS", KEY_KP_MINUS},
    {"KP_PLUS", KEY_KP_PLUS},
    {"MOUSE1", KEY_MOUSE1},
    {"MOUSE2", KEY_MOUSE2},
    {"MOUSE3", KEY_MOUSE3},
    {"MWHEELUP", KEY_MWHEELUP},
    {"MWHEELDOWN", KEY_MWHEELDOWN},
    {"PAUSE", KEY_PAUSE},
    {"SEMICOLON", ';'},
    {"QUOTE", '"'},
};

struct DefaultBinding {
    int key;
    const char *command;
};

constexpr DefaultBinding key_defaults[] = {
    {KEY_F12, "screenshot"},
    {'w', "+forward"},
    {KEY_UPARROW, "+forward"},
    {'s', "+back"},
    {KEY_DOWNARROW, "+back"},
    {'a', "+moveleft"},
    {KEY_LEFTARROW, "+moveleft"},
    {'d', "+moveright"},
    {KEY_RIGHTARROW, "+moveright"},
    {KEY_SPACE, "+moveup"},
    {'c', "+movedown"},
    {KEY_CTRL, "+movedown"},
    {KEY_SHIFT, "+speed"},
};

std::array<std::string, kKeyCount> key_bindings;
std::array<bool, kKeyCount> key_down{};
// The "-command" owed by the release of a key whose press ran a
// "+command" binding.
std::array<std::string, kKeyCount> key_release_commands;

bool Key_InRange(int key)
{
    return key > 0 && key < kKeyCount;
}

// A character stands for itself when it is printable and not one of the
// characters that need a name.
bool Key_HasOwnCharacter(int key)
{
    return key > ' ' && key < 127 && key != ';' && key != '"' && !isupper(key);
}

void Key_Bind_f()
{
    const int argc = Cmd_Argc();
    if (argc < 2) {
        Con_Printf("bind <key> [command] : attach a command to a key\n");
        return;
    }
    const int key = Key_StringToKeynum(Cmd_Argv(1));
    if (key < 0) {
        Con_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (argc == 2) {
        if (key_bindings[static_cast<size_t>(key)].empty())
            Con_Printf("\"%s\" is not bound\n", Cmd_Argv(1));
        else
            Con_Printf("\"%s\" = \"%s\"\n", Cmd_Argv(1), Key_Binding(key));
        return;
    }
    // Quotes are gone by now; the words are joined back with single spaces.
    std::string command;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            command += ' ';
        command += Cmd_Argv(i);
    }
    Key_SetBinding(key, command.c_str());
}

void Key_Unbind_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("unbind <key> : remove commands from a key\n");
        return;
    }
    const int key = Key_StringToKeynum(Cmd_Argv(1));
    if (key < 0) {
        Con_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    Key_SetBinding(key, "");
}

void Key_Unbindall_f()
{
    for (std::string &binding : key_bindings)
        binding.clear();
}

void Key_Bindlist_f()
{
    for (int key = 1; key < kKeyCount; ++key)
        if (!key_bindings[static_cast<size_t>(key)].empty())
            Con_Printf("%s \"%s\"\n", Key_KeynumToString(key), Key_Binding(key));
}

} // namespace

int Key_StringToKeynum(const char *name)
{
    if (!name || !*name)
        return -1;
    if (name[1] == '\0') {
        const int key = tolower(static_cast<unsigned char>(name[0]));
        return Key_HasOwnCharacter(key) ? key : -1;
    }
    for (const KeyName &known : key_names)
        if (strcasecmp(known.name, name) == 0)
            return known.key;
    return -1;
}

const char *Key_KeynumToString(int key)
{
    for (const KeyName &known : key_names)
        if (known.key == key)
            return known.name;
    if (Key_HasOwnCharacter(key)) {
        static std::array<std::array<char, 2>, kKeyCount> characters;
        auto &text = characters[static_cast<size_t>(key)];
        text = {static_cast<char>(key), '\0'};
        return text.data();
    }
    static char unnamed[32];
    snprintf(unnamed, sizeof unnamed, "<KEY %d>", key);
    return unnamed;
}

const char *Key_Binding(int key)
{
    return Key_InRange(key) ? key_bindings[static_cast<size_t>(key)].c_str() : "";
}

void Key_SetBinding(int key, const char *command)
{
    if (Key_InRange(key))
        key_bindings[static_cast<size_t>(key)] = command ? command : "";
}

bool Key_IsDown(int key)
{
    return Key_InRange(key) && key_down[static_cast<size_t>(key)];
}

void Key_Event(int key, int down)
{
    // The module sends 0 for keys it cannot name.
    if (!Key_InRange(key))
        return;
    Con_HostPrint(PRINTLVL_DETAIL, "key %s %s\n", Key_KeynumToString(key), down ? "down" : "up");

    const size_t slot = static_cast<size_t>(key);
    key_down[slot] = down != 0;
    if (!down) {
        // Ends what the press started, even when the console opened in
        // between or the binding changed. A release without the press (the
        // key was held when the window appeared) has nothing to end.
        std::string &release = key_release_commands[slot];
        if (!release.empty()) {
            Cbuf_AddText(release);
            release.clear();
        }
        return;
    }
    if (Con_IsToggleKey(key)) {
        Con_SetOpen(!Con_IsOpen());
        return;
    }
    if (Con_IsOpen() && Con_TakesKey(key)) {
        Con_KeyDown(key);
        return;
    }
    const std::string &binding = key_bindings[slot];
    if (binding.empty())
        return;
    if (binding[0] != '+') {
        Cbuf_AddText(binding);
        return;
    }
    // "+command" holds something while the key is down; its release runs
    // "-command". Both name the key, so that a button held by two keys is
    // let go when both are. Auto-repeat presses owe no more than one.
    const std::string key_number = " " + std::to_string(key);
    Cbuf_AddText(binding + key_number);
    key_release_commands[slot] = "-" + binding.substr(1) + key_number;
}

void Key_ClearStates()
{
    for (int key = 1; key < kKeyCount; ++key)
        if (key_down[static_cast<size_t>(key)])
            Key_Event(key, 0);
}

void Key_Init()
{
    IN_SetKeyHandlers(Key_Event, Key_ClearStates);
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
    for (const DefaultBinding &binding : key_defaults)
        Key_SetBinding(binding.key, binding.command);
}

void Key_Shutdown()
{
    for (std::string &binding : key_bindings) {
        binding.clear();
        binding.shrink_to_fit();
    }
    for (std::string &release : key_release_commands) {
        release.clear();
        release.shrink_to_fit();
    }
    key_down.fill(false);
}
