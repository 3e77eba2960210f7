// The module's settings: pointers to the host's console-variable records,
// each named like its setting, asked for again at every start-up.
#pragma once

#include <vendril/host_services.h>

#define R_SETTING(global, name, default_text, flags) extern ConsoleVar *global;
#include "ref/r_settings.def"
#undef R_SETTING

// Registered elsewhere: images, registration, the window and input.
extern ConsoleVar *intensity;
extern ConsoleVar *flushmap;
extern ConsoleVar *r_fakeFullscreen;
extern ConsoleVar *m_filter;
extern ConsoleVar *in_mouse;
extern ConsoleVar *in_dgamouse;
extern ConsoleVar *freelook;
extern ConsoleVar *lookstrafe;
extern ConsoleVar *sensitivity;
extern ConsoleVar *m_pitch;
extern ConsoleVar *m_yaw;
extern ConsoleVar *m_forward;
extern ConsoleVar *m_side;
