// The X11 window and GLX context: opening the display, choosing a visual,
// switching the screen to a fitting video mode for full screen, creating the
// window with its title, icon and close protocol, swapping buffers, and
// giving the desktop its mode back on shutdown or on a fatal signal.
#include <X11/Xutil.h>
#include <X11/extensions/xf86dga1.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "glbind/kgl.h"
#include "platform/glw.h"
#include "platform/x11_state.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"

// Null whenever no display is open: GLimp_Shutdown clears it, and GLimp_EndFrame and a repeated
// shutdown test it before touching the server.
Display *dpy = nullptr;
int scrnum = 0;
Window win = 0;
GLXContext ctx = nullptr;

int vidmode_ext = 0;
// Nonzero only from a switch the server accepted until RestoreDesktopMode. It decides both whether
// the new window bypasses the window manager and whether shutdown has a mode to give back.
int vidmode_active = 0;
// Allocated by the extension library and released by FreeModeLines. The server lists its current
// mode first, so the list must be fetched before any switch: entry 0 is then the desktop's mode,
// used for the way back here and in the signal path.
XF86VidModeModeInfo **vidmodes = nullptr;
int num_vidmodes = 0;

Atom wmDeleteWindow = None;

// Filled by GLimp_Init and null until then, so callers test each pointer before using it.
XVisualInfo *(*kglXChooseVisual)(Display *, int, int *) = nullptr;
GLXContext (*kglXCreateContext)(Display *, XVisualInfo *, GLXContext, Bool) = nullptr;
void (*kglXDestroyContext)(Display *, GLXContext) = nullptr;
Bool (*kglXMakeCurrent)(Display *, GLXDrawable, GLXContext) = nullptr;
void (*kglXCopyContext)(Display *, GLXContext, GLXContext, unsigned long) = nullptr;
void (*kglXSwapBuffers)(Display *, GLXDrawable) = nullptr;

namespace {

// The window icon, a framed "K", one character per pixel ('#' set).
constexpr int kIconSize = 32;
constexpr const char *kIconPicture[kIconSize] = {
    "................................",
    ".##############################.",
    ".#............................#.",
    ".#............................#.",
    ".#...#####..........#######...#.",
    ".#....###............####.....#.",
    ".#....###...........####......#.",
    ".#....###..........####.......#.",
    ".#....###.........####........#.",
    ".#....###........####.........#.",
    ".#....###.......####..........#.",
    ".#....###......####...........#.",
    ".#....###.....####............#.",
    ".#....###....####.............#.",
    ".#....###...####..............#.",
    ".#....###..####...............#.",
    ".#....#########...............#.",
    ".#....###..####...............#.",
    ".#....###...####..............#.",
    ".#....###....####.............#.",
    ".#....###.....####............#.",
    ".#....###......####...........#.",
    ".#....###.......####..........#.",
    ".#....###........####.........#.",
    ".#....###.........####........#.",
    ".#....###..........####.......#.",
    ".#...#####.........#######....#.",
    ".#............................#.",
    ".#............................#.",
    ".##############################.",
    "................................",
    "................................",
};

// Runs at compile time. PackIcon indexes 32 columns in every row, so a short row would be read
// past its end. A missing row would be a null pointer here, which also stops the build, as reading
// through it is no constant expression.
constexpr bool IconPictureIsWellFormed()
{
    for (const char *row : kIconPicture) {
        int length = 0;
        for (; row[length]; ++length)
            if (row[length] != '.' && row[length] != '#')
                return false;
        if (length != kIconSize)
            return false;
    }
    return true;
}
static_assert(IconPictureIsWellFormed(), "the icon picture must be 32 rows of 32 '.' or '#'");

using IconBits = std::array<unsigned char, kIconSize * kIconSize / 8>;

// X bitmap data: rows top to bottom, the leftmost pixel in the lowest bit.
constexpr IconBits PackIcon(bool inverse)
{
    IconBits bits{};
    // Each row takes 4 bytes. Pixel x = 10 of row 1 lands in byte 1 * 4 + 10 / 8 = 5, bit 10 % 8 =
    // 2. Row 1 has '#' in columns 1 to 30, so without inversion its bytes are FE FF FF 7F in
    // hexadecimal.
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x)
            if ((kIconPicture[y][x] == '#') != inverse)
                bits[y * (kIconSize / 8) + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
    return bits;
}

constexpr IconBits kIconBits = PackIcon(false);
constexpr IconBits kIconMaskBits = PackIcon(true);

// GLX_RGBA and GLX_DOUBLEBUFFER stand alone; the other attributes are followed by a minimum size,
// and None ends the list. The array is not const because glXChooseVisual takes a plain int
// pointer.
int visual_attributes[] = {GLX_RGBA,        GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                           GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};

constexpr long kWindowEvents = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | ButtonMotionMask | VisibilityChangeMask |
                               StructureNotifyMask;

// The error trap: errors seen while it is set are counted, not fatal.
int trapped_errors = 0;
// There is one slot for the saved handler, so traps must not nest: a second begin would save
// CountXError itself and lose the real handler.
XErrorHandler handler_before_trap = nullptr;

// Replaces Xlib's default handler, which would end the process. Xlib ignores the return value.
int CountXError(Display *, XErrorEvent *)
{
    ++trapped_errors;
    return 0;
}

// Chooses the smallest mode line at least as large as the request, by the
// squared distance of the sizes; -1 when none is large enough.
int BestModeLine(int width, int height)
{
    int best = -1;
    long best_distance = 9999999;
    for (int i = 0; i < num_vidmodes; ++i) {
        const XF86VidModeModeInfo &line = *vidmodes[i];
        if (width > line.hdisplay || height > line.vdisplay)
            continue;
        // For a request of 800x600, a 1024x768 line gives 224² + 168² = 78400 and a 1280x1024 line
        // gives 480² + 424² = 410176, so the first is taken. Lines smaller in either direction
        // have been skipped already.
        const long dx = width - line.hdisplay;
        const long dy = height - line.vdisplay;
        const long distance = dx * dx + dy * dy;
        // Strictly less, so of two lines with equal distance the earlier in the list wins.
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

// Must come after RestoreDesktopMode, which still reads entry 0. It needs no open display, since
// XFree only releases client memory, and a null list makes it a no-op.
void FreeModeLines()
{
    if (!vidmodes)
        return;
    // Private data of a line is allocated apart from the list.
    for (int i = 0; i < num_vidmodes; ++i)
        if (vidmodes[i] && vidmodes[i]->privsize > 0 && vidmodes[i]->c_private)
            XFree(vidmodes[i]->c_private);
    XFree(vidmodes);
    vidmodes = nullptr;
    num_vidmodes = 0;
}

// Needs the display still open and the mode list not yet freed. Without an active switch it only
// disarms the signal path. The trap keeps a refused switch from ending the process in the middle
// of a shutdown.
void RestoreDesktopMode()
{
    GLimp_DisarmModeRestore();
    if (dpy && vidmode_active && vidmodes && num_vidmodes > 0) {
        X11_BeginErrorTrap();
        XF86VidModeSwitchToMode(dpy, scrnum, vidmodes[0]);
        X11_EndErrorTrap();
    }
    vidmode_active = 0;
}

// The trap's result is dropped on purpose of the call: a server that refuses the viewport leaves
// the mode switch standing.
void SetViewPortToOrigin()
{
    X11_BeginErrorTrap();
    XF86VidModeSetViewPort(dpy, scrnum, 0, 0);
    X11_EndErrorTrap();
}

// Sets the icon, the fixed size and the close protocol on the new window.
void SetWindowManagerProperties(int width, int height, int depth)
{
    if (XSizeHints *size = XAllocSizeHints()) {
        // Equal minimum and maximum sizes tell the window manager that the window cannot be
        // resized. If the hints cannot be allocated, the window simply goes without them.
        size->flags = PMinSize | PMaxSize | PBaseSize;
        size->min_width = size->max_width = size->base_width = width;
        size->min_height = size->max_height = size->base_height = height;
        XSetWMNormalHints(dpy, win, size);
        XFree(size);
    }

    if (XWMHints *hints = XAllocWMHints()) {
        // The bitmap data is only read by these calls.
        char *icon = reinterpret_cast<char *>(const_cast<unsigned char *>(kIconBits.data()));
        char *mask = reinterpret_cast<char *>(const_cast<unsigned char *>(kIconMaskBits.data()));
        hints->flags = IconPixmapHint | IconMaskHint;
        hints->icon_pixmap = XCreatePixmapFromBitmapData(
            dpy, win, icon, kIconSize, kIconSize, BlackPixel(dpy, scrnum), WhitePixel(dpy, scrnum),
            static_cast<unsigned>(depth));
        hints->icon_mask = XCreatePixmapFromBitmapData(
            dpy, win, mask, kIconSize, kIconSize, BlackPixel(dpy, scrnum), WhitePixel(dpy, scrnum),
            static_cast<unsigned>(depth));
        // The hints are copied into a window property, so the structure can be freed at once. The
        // pixmaps are named there by id and must live on; the server frees them when the
        // connection closes.
        XSetWMHints(dpy, win, hints);
        XFree(hints);
    }

    XStoreName(dpy, win, "Korrin");
    wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    // With this protocol set, the window manager asks for a close by a client message carrying the
    // atom instead of cutting the connection.
    XSetWMProtocols(dpy, win, &wmDeleteWindow, 1);
}

} // namespace

// Needs an open display, and each call must be paired with X11_EndErrorTrap before the next one.
void X11_BeginErrorTrap()
{
    // Errors of earlier requests must not be charged to the trapped ones.
    XSync(dpy, False);
    trapped_errors = 0;
    handler_before_trap = XSetErrorHandler(CountXError);
}

bool X11_EndErrorTrap()
{
    // X errors arrive asynchronously. This round trip brings in those of the trapped requests
    // while CountXError is still installed; without it they would reach the previous handler later
    // and the result would be too good.
    XSync(dpy, False);
    XSetErrorHandler(handler_before_trap);
    handler_before_trap = nullptr;
    return trapped_errors == 0;
}

// Expects the GL library to be loaded already and returns 0 if it is not; the signal handlers stay
// installed even then. A result of 1 does not promise that every entry point was found.
int GLimp_Init(void *, void *)
{
    GLimp_InstallSignalHandlers();

    // Cleared before the library check, so a failed start leaves no pointers into a library loaded
    // earlier.
    kglXChooseVisual = nullptr;
    kglXCreateContext = nullptr;
    kglXDestroyContext = nullptr;
    kglXMakeCurrent = nullptr;
    kglXCopyContext = nullptr;
    kglXSwapBuffers = nullptr;
    if (!glw_state.gl_library)
        return 0;

    kglXChooseVisual = reinterpret_cast<decltype(kglXChooseVisual)>(kwglGetProcAddress("glXChooseVisual"));
    kglXCreateContext = reinterpret_cast<decltype(kglXCreateContext)>(kwglGetProcAddress("glXCreateContext"));
    kglXDestroyContext = reinterpret_cast<decltype(kglXDestroyContext)>(kwglGetProcAddress("glXDestroyContext"));
    kglXMakeCurrent = reinterpret_cast<decltype(kglXMakeCurrent)>(kwglGetProcAddress("glXMakeCurrent"));
    kglXCopyContext = reinterpret_cast<decltype(kglXCopyContext)>(kwglGetProcAddress("glXCopyContext"));
    kglXSwapBuffers = reinterpret_cast<decltype(kglXSwapBuffers)>(kwglGetProcAddress("glXSwapBuffers"));
    return 1;
}

// Builds everything anew: display, visual, video mode, window, context. The output sizes are
// written only on success, and a failure once the display is open goes through GLimp_Shutdown,
// which also undoes a mode switch.
int GLimp_SetMode(int *out_width, int *out_height, int mode, int fullscreen)
{
    r_fakeFullscreen = ri.GetVar("r_fakeFullscreen", "0", 1);

    Com_Printf("Initializing OpenGL display\n");
    if (fullscreen)
        Com_Printf("...setting fullscreen mode %d:", mode);
    else
        Com_Printf("...setting mode %d:", mode);

    int width = 0;
    int height = 0;
    // A size the server would refuse counts as no mode.
    if (!ri.GetModeInfo(&width, &height, mode) || width <= 0 || height <= 0) {
        Com_Printf(" invalid mode\n");
        return SETMODE_INVALID_MODE;
    }
    Com_Printf(" %d %d\n", width, height);

    // Comes after the mode check, so an invalid mode leaves the present window running. It also
    // returns the screen to the desktop's mode before the list is read again, which keeps entry 0
    // the desktop's.
    GLimp_Shutdown();

    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "Error couldn't open the X display\n");
        return SETMODE_INVALID_MODE;
    }
    scrnum = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, scrnum);

    // Asking for the version of a missing extension makes Xlib complain on
    // standard error; asking whether it is there first does not.
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    vidmode_ext = 0;
    if (XF86VidModeQueryExtension(dpy, &event_base, &error_base) &&
        XF86VidModeQueryVersion(dpy, &major, &minor)) {
        Com_Printf("Using XFree86-VidModeExtension Version %d.%d\n", major, minor);
        vidmode_ext = 1;
    }

    // Chosen before the mode switch, so a display without a fitting visual fails with the
    // desktop's mode untouched.
    XVisualInfo *visinfo = kglXChooseVisual ? kglXChooseVisual(dpy, scrnum, visual_attributes) : nullptr;
    if (!visinfo) {
        fprintf(stderr, "Error couldn't get an RGB, Double-buffered, Depth visual\n");
        GLimp_Shutdown();
        return SETMODE_INVALID_MODE;
    }

    if (vidmode_ext) {
        if (!XF86VidModeGetAllModeLines(dpy, scrnum, &num_vidmodes, &vidmodes)) {
            vidmodes = nullptr;
            num_vidmodes = 0;
        }
        if (fullscreen && (!r_fakeFullscreen || r_fakeFullscreen->value == 0)) {
            // With no line large enough, or a switch that is refused, the function still goes on
            // and opens an ordinary managed window of the requested size.
            const int best = BestModeLine(width, height);
            if (best >= 0) {
                // Armed first: a signal right after the switch must find the
                // way back ready.
                GLimp_ArmModeRestore(dpy, scrnum, *vidmodes[0]);
                X11_BeginErrorTrap();
                XF86VidModeSwitchToMode(dpy, scrnum, vidmodes[best]);
                // Ending the trap waits for the server, so the answer is known before the window's
                // style is chosen below.
                const bool switched = X11_EndErrorTrap();
                if (switched) {
                    vidmode_active = 1;
                    SetViewPortToOrigin();
                } else {
                    GLimp_DisarmModeRestore();
                }
            }
        }
    }

    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    // Always given: a visual of another depth than the root's needs it, or
    // the server refuses the window.
    attributes.border_pixel = 0;
    // A window whose visual differs from its parent's cannot inherit the parent's colormap, so it
    // gets one made for the visual.
    attributes.colormap = XCreateColormap(dpy, root, visinfo->visual, AllocNone);
    attributes.event_mask = kWindowEvents;
    unsigned long attribute_mask = 0;
    if (vidmode_active) {
        // The window manager neither places nor decorates such a window, so the code below moves
        // and raises it itself.
        attributes.override_redirect = True;
        attributes.backing_store = NotUseful;
        attributes.save_under = False;
        attribute_mask = CWBackPixel | CWBorderPixel | CWBackingStore | CWOverrideRedirect | CWSaveUnder |
                         CWEventMask | CWColormap;
    } else {
        attribute_mask = CWBackPixel | CWBorderPixel | CWEventMask | CWColormap;
    }

    // The window takes the requested size, not the mode line's: 800x600 shown on a 1024x768 line
    // covers only the top left part.
    win = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                        visinfo->depth, InputOutput, visinfo->visual, attribute_mask, &attributes);
    SetWindowManagerProperties(width, height, visinfo->depth);

    XMapWindow(dpy, win);
    if (vidmode_active) {
        XMoveWindow(dpy, win, 0, 0);
        XRaiseWindow(dpy, win);
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, 0, 0);
        XFlush(dpy);
        SetViewPortToOrigin();
    }

    XFlush(dpy);
    ctx = kglXCreateContext ? kglXCreateContext(dpy, visinfo, nullptr, True) : nullptr;
    // Freed on both paths, as the context was its last user.
    XFree(visinfo);
    if (!ctx) {
        fprintf(stderr, "Error couldn't create a GLX context\n");
        GLimp_Shutdown();
        return SETMODE_INVALID_MODE;
    }
    if (kglXMakeCurrent)
        kglXMakeCurrent(dpy, win, ctx);

    *out_width = width;
    *out_height = height;
    if (ri.NewWindow)
        ri.NewWindow(width, height);
    // The host may have touched GL state of its own in NewWindow.
    if (kglXMakeCurrent)
        kglXMakeCurrent(dpy, win, ctx);
    return SETMODE_OK;
}

// Each step tests its own handle, so this works before the first window, after a half-finished
// GLimp_SetMode and when called twice. The signal handlers are left in place;
// GLimp_RestoreSignalHandlers is a separate call.
void GLimp_Shutdown()
{
    if (dpy && win) {
        if (dgamouse) {
            X11_BeginErrorTrap();
            XF86DGADirectVideo(dpy, scrnum, 0);
            X11_EndErrorTrap();
        }
        XUngrabPointer(dpy, CurrentTime);
        XUngrabKeyboard(dpy, CurrentTime);
        XUndefineCursor(dpy, win);
    }
    mouse_active = 0;
    dgamouse = 0;

    if (dpy) {
        if (ctx) {
            // A context still current would keep pointing at this display
            // after it is closed.
            if (kglXMakeCurrent)
                kglXMakeCurrent(dpy, None, nullptr);
            if (kglXDestroyContext)
                kglXDestroyContext(dpy, ctx);
        }
        if (win)
            XDestroyWindow(dpy, win);
        // Must precede XCloseDisplay and FreeModeLines, because it sends entry 0 of the list over
        // this connection.
        RestoreDesktopMode();
        XUngrabKeyboard(dpy, CurrentTime);
        XCloseDisplay(dpy);
    }
    FreeModeLines();
    vidmode_active = 0;
    dpy = nullptr;
    win = 0;
    ctx = nullptr;
}

void GLimp_BeginFrame(float) {}

// Does nothing without a window, so a frame ended after shutdown or a failed mode change does not
// reach GLX with a null display.
void GLimp_EndFrame()
{
    if (kglFlush)
        kglFlush();
    if (dpy && win && kglXSwapBuffers)
        kglXSwapBuffers(dpy, win);
}

void GLimp_AppActivate(int) {}
