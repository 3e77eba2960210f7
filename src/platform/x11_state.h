// State the X11 window layer (glimp_x11.cpp) and the input layer
// (in_linux.cpp) share: the display connection, the window, the video-mode
// bookkeeping and the grab state that shutting the window down must undo.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>
#include <GL/glx.h>

#include <vendril/input.h>

#include "ref/r_host.h"

// The window and its context; none while no mode is set.
extern Display *dpy;
extern int scrnum;
extern Window win;
extern GLXContext ctx;

// Video modes: vidmode_ext is 1 when the video-mode extension answered,
// vidmode_active 1 while the screen is switched to a mode chosen here.
// vidmodes[0] is the mode the desktop was in.
extern int vidmode_ext;
extern int vidmode_active;
extern XF86VidModeModeInfo **vidmodes;
extern int num_vidmodes;

// The window manager's close request.
extern Atom wmDeleteWindow;

// GLX, resolved by name from the loaded GL library by GLimp_Init.
extern XVisualInfo *(*kglXChooseVisual)(Display *display, int screen, int *attributes);
extern GLXContext (*kglXCreateContext)(Display *display, XVisualInfo *visual, GLXContext share,
                                       Bool direct);
extern void (*kglXDestroyContext)(Display *display, GLXContext context);
extern Bool (*kglXMakeCurrent)(Display *display, GLXDrawable drawable, GLXContext context);
extern void (*kglXCopyContext)(Display *display, GLXContext source, GLXContext destination,
                               unsigned long mask);
extern void (*kglXSwapBuffers)(Display *display, GLXDrawable drawable);

// Readies the fatal-signal path to give the desktop mode back through a
// connection of its own, opened here; false when none could be opened.
bool GLimp_ArmModeRestore(Display *display, int screen, const XF86VidModeModeInfo &desktop);
// Closes that connection: the desktop mode is back, or no longer switched.
void GLimp_DisarmModeRestore();

// Input state.
extern InputState *in_state;
extern int mx, my;                     // motion since the last move
extern int old_mouse_x, old_mouse_y;   // the previous move's motion, for filtering
extern int win_x, win_y;               // the window's last reported position
extern int mlooking;                   // 1 while +mlook is held
extern int mouse_avail;                // 1 between RW_IN_Init and RW_IN_Shutdown
extern int mouse_active;               // 1 while pointer and keyboard are grabbed
extern int dgamouse;                   // 1 while the direct mouse is on
extern Time myxtime;                   // time of the last key or button press

// The input entry points the host finds by name.
VENDRIL_EXPORT void RW_IN_Init(InputState *input_state);
VENDRIL_EXPORT void RW_IN_Shutdown();
VENDRIL_EXPORT void RW_IN_Commands();
VENDRIL_EXPORT void RW_IN_Move(MoveCommand *command);
VENDRIL_EXPORT void RW_IN_Frame();
VENDRIL_EXPORT void RW_IN_Activate(int active);
VENDRIL_EXPORT void KBD_Init(Key_Event_fn key_event);
VENDRIL_EXPORT void KBD_Update();
VENDRIL_EXPORT void KBD_Close();
VENDRIL_EXPORT char *RW_Sys_GetClipboardData(); // malloc'd; the caller frees it
VENDRIL_EXPORT Key_Event_fn Key_Event_fp;

// Translates a key event into the host's key number (0 when it has none).
int XLateKey(XKeyEvent *event);
// Drains the window's event queue into the host.
void HandleEvents();

// Xlib's default error handler ends the process. Requests that the server
// may refuse (extension requests above all) run between these two calls,
// which catch their errors instead; X11_EndErrorTrap waits for the server's
// answer and returns false when it refused any of them.
void X11_BeginErrorTrap();
bool X11_EndErrorTrap();
