// The screen's current mode line as another client of the X server sees
// it, for tests that switch video modes (needs XFree86-VidModeExtension).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

#include <utility>

// Width and height of the mode line in use, 0 x 0 when the server will not
// tell.
inline std::pair<int, int> CurrentModeLine(Display *display)
{
    int dot_clock = 0;
    XF86VidModeModeLine line{};
    if (!XF86VidModeGetModeLine(display, DefaultScreen(display), &dot_clock, &line))
        return {0, 0};
    if (line.privsize > 0 && line.c_private)
        XFree(line.c_private);
    return {line.hdisplay, line.vdisplay};
}
