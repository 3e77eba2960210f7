// The window system's side of the module: the window, context and
// video-mode operations.
#pragma once

enum SetModeResult { SETMODE_OK = 0, SETMODE_INVALID_MODE = 2 };

int GLimp_Init(void *instance, void *window_procedure);
int GLimp_SetMode(int *out_width, int *out_height, int mode, int fullscreen);
void GLimp_Shutdown();
void GLimp_BeginFrame(float stereo_separation);
void GLimp_EndFrame();
void GLimp_AppActivate(int active);

// The fatal-signal path. Installing keeps the handlers the process had, and
// restoring puts them back; both may be called more than once.
void GLimp_InstallSignalHandlers();
void GLimp_RestoreSignalHandlers();
