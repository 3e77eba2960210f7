// Key bindings: the table of commands run when a key or mouse button goes
// down (and, for "+command" bindings, the matching "-command" when it comes
// back up; both get the key's number as their last argument). Keys are the host key numbers of <vendril/input.h>, named in
// commands as "ESCAPE", "F12", "MOUSE1" or the character itself ("a").
#pragma once

constexpr int kKeyCount = 256;

// The key event callback handed to the module: key is a host key number,
// down 1 on press and 0 on release.
void Key_Event(int key, int down);
// Whether a key is held now.
bool Key_IsDown(int key);

// Releases every key that is held, running the "-command" of held
// "+command" bindings, so that nothing stays pressed when the window goes.
void Key_ClearStates();

// The key number of a name, or -1 when the name means no key.
int Key_StringToKeynum(const char *name);
// The name of a key number as bind takes it; "<KEY n>" for unnamed ones.
const char *Key_KeynumToString(int key);

// The binding of a key, "" when unbound or out of range.
const char *Key_Binding(int key);
// Binds a key; an empty command unbinds it.
void Key_SetBinding(int key, const char *command);

// Takes the module's key events from the input code, registers bind,
// unbind, unbindall and bindlist, and makes the default bindings (F12 takes
// a screenshot; W, A, S, D and the arrows walk and strafe, Space jumps, C
// and Ctrl crouch, Shift runs); configuration runs later and wins.
void Key_Init();
// Drops every binding.
void Key_Shutdown();
