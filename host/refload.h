// Loading and driving the rendering module: the services table handed to
// it, its export table and its input entry points.
#pragma once

#include <string>

#include <vendril/vendril.h>

// The module's default GL driver, and the name the host gives it instead
// where that one cannot be loaded (and the user chose none).
constexpr const char *kModuleGlDriver = "libGL.so";
constexpr const char *kFallbackGlDriver = "libGL.so.1";

// The input entry points the module exports by name; none when missing.
struct RefInput {
    RW_IN_Init_fn RW_IN_Init = nullptr;
    RW_IN_Shutdown_fn RW_IN_Shutdown = nullptr;
    RW_IN_Commands_fn RW_IN_Commands = nullptr;
    RW_IN_Move_fn RW_IN_Move = nullptr;
    RW_IN_Frame_fn RW_IN_Frame = nullptr;
    RW_IN_Activate_fn RW_IN_Activate = nullptr;
    KBD_Init_fn KBD_Init = nullptr;
    KBD_Update_fn KBD_Update = nullptr;
    KBD_Close_fn KBD_Close = nullptr;
    RW_Sys_GetClipboardData_fn RW_Sys_GetClipboardData = nullptr;
    Key_Event_fn *Key_Event_fp = nullptr; // the module's variable
};

struct RefModule {
    void *handle = nullptr;
    std::string path;
    RendererExports re{};
    RefInput input;
    bool init_called = false;   // R_Init was entered, so R_Shutdown is owed
    bool shutting_down = false; // inside R_Shutdown
    bool has_window = false;    // R_Init succeeded and told the host its screen size
};

extern RefModule ref;
// The module's latest per-frame counter line (printed while r_speeds is
// set), without its newline; it goes on the screen, not into the console.
extern char ref_speeds_text[128];
// Counts the module's windows: what the host learned about the module's
// pictures holds only while this stays the same.
extern unsigned ref_window_generation;

// The Print service: the host's console printing, less the counter lines.
void Ref_Print(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The table given to GetRefAPI.
HostServices Ref_HostServices();

// Loads the module, exchanges the tables and prints the start-up checks.
// On failure prints why, leaves nothing loaded and returns false.
bool Ref_Load(const std::string &path);
// Calls R_Init when the module has one, after choosing the GL driver, and
// hands the module its input once it has a window. Errors raised inside
// propagate. Returns whether the module has a window.
bool Ref_Init();
// Shuts the module's input down, then calls R_Shutdown once if R_Init was
// called. Errors raised inside propagate; R_Shutdown is not called a second
// time.
void Ref_Shutdown();
// Ref_Shutdown and Ref_Init in turn, each guarded: an ABORT error leaves
// the module stopped (or without a window) and the host running.
void Ref_Restart();
// Drops the module's commands and unloads it.
void Ref_Unload();
