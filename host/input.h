// The host's side of input: the view angles and strafe button the module's
// mouse code changes, the InputState record handed to it, and the per-frame
// event and movement calls.
#pragma once

#include <vendril/input.h>

// Pitch, yaw, roll in degrees; the module turns them with the mouse.
extern float in_view_angles[3];
// Bit 0 set while the strafe button ("+strafe") is held.
extern int in_strafe_state;
// The movement command of the last frame; the player moves by it.
extern MoveCommand in_last_command;

// Registers +strafe, -strafe, centerview, the movement buttons (+forward,
// +back, +moveleft, +moveright, +moveup, +movedown and +speed, each with its
// "-" command), the speeds cl_forwardspeed, cl_sidespeed and cl_upspeed
// (units per second), cl_run (1 runs unless +speed is held) and freelook
// on by default.
void IN_Init();
// Lets go of every movement button (a new level starts still).
void IN_ReleaseButtons();

// Where the module's key events go, and what lets go of every held key
// when the module's input stops. The key table hands these over: it sits
// above this code. Until then key events are dropped.
void IN_SetKeyHandlers(Key_Event_fn key_event, void (*release_keys)());

// Hands the module its input: RW_IN_Init, KBD_Init, then activation (and
// the grab, unless it is released). Called once the module has opened its
// window.
void IN_StartModule();
// Whether the module should hold the mouse and keyboard; released while the
// drawn console is open. Kept across module restarts.
void IN_SetGrab(bool grab);
// Deactivates and shuts the module's input down (RW_IN_Shutdown), releasing
// held keys first. Does nothing when input was not started.
void IN_StopModule();
bool IN_Started();

// One frame of input: drains the window's events (key events arrive in
// Key_Event), fills a movement command covering msec milliseconds from the
// held buttons, then lets the module add the mouse to it and to the view
// angles.
void IN_Frame(int msec);
