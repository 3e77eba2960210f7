// The host tests' X client. X errors are ignored: korrin's window may go
// away between two requests, and that must not end the test process.
// GoogleTest before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include "host_observer.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Acts as a second X client, finding and reading korrin's window and feeding it input over the
// single connection in dpy_. Input takes two routes: Close, SendKey and Tap send events to a given
// window, while Press, Type, Hold and MovePointer go through XTEST and land wherever the server's
// focus and pointer are, so Focus comes first. Requests are flushed or synced before those methods
// return, as Xlib would otherwise keep them in its buffer. StartWithWindow ties process and
// observer together.
int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// A channel of a TrueColor pixel, scaled to 0 .. 255.
int Channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no lowest set bit, and __builtin_ctzl is undefined for it.
    if (!mask)
        return 0;
    const int shift = __builtin_ctzl(mask);
    // Dividing by the channel's own maximum makes any depth comparable: with mask 0xf800 the shift
    // is 11 and the maximum 31, so 31 gives 255 and 16 gives 131.
    return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

} // namespace

// The rectangle is not clipped to the picture, so the caller keeps it inside; an empty or reversed
// one counts 0.
int Snapshot::CountIn(int x0, int y0, int x1, int y1, const std::function<bool(const Rgb &)> &test) const
{
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            count += test(at(x, y)) ? 1 : 0;
    return count;
}

// The error handler belongs to the whole process, not to this connection, and is installed even
// when opening the display failed.
HostObserver::HostObserver(const std::string &display) : dpy_(XOpenDisplay(display.c_str()))
{
    XSetErrorHandler(IgnoreXError);
}

HostObserver::~HostObserver()
{
    if (dpy_)
        XCloseDisplay(dpy_);
}

// Looks only at direct children of the root, so a window placed inside a window manager's frame
// would not be found.
Window HostObserver::FindKorrin()
{
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        XWindowAttributes attributes;
        // The order matters: a window that has gone yields no name, and map_state is read only
        // once the attributes were fetched.
        if (XFetchName(dpy_, children[i], &name) && name && std::string(name) == "Korrin" &&
            XGetWindowAttributes(dpy_, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        // XFetchName allocates the string, so it is freed for every child, matching or not.
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

Window HostObserver::WaitForWindow(KorrinProcess &korrin)
{
    Window win = 0;
    // The condition stores what it finds in win as it is polled, so win still holds 0 if waiting
    // ends without a window.
    korrin.WaitUntil([&] { return (win = FindKorrin()) != 0; });
    EXPECT_NE(win, 0u) << korrin.out();
    return win;
}

Snapshot HostObserver::Grab(Window win, int width, int height)
{
    XImage *image = XGetImage(dpy_, win, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // XGetImage fails, for example, when the window is gone or the requested area is not wholly on
    // the screen.
    if (!image)
        return {};
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<size_t>(width * height));
    // Row by row from the top, the order in which Snapshot::at computes its index.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            pixels.push_back({Channel(pixel, image->red_mask), Channel(pixel, image->green_mask),
                              Channel(pixel, image->blue_mask)});
        }
    XDestroyImage(image);
    return {width, height, std::move(pixels)};
}

void HostObserver::Close(Window win)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = win;
    event.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    XSendEvent(dpy_, win, False, NoEventMask, &event);
    XFlush(dpy_);
}

// The zeroed event carries no modifier state, so a keysym that needs Shift arrives as its key
// unshifted. Delivery does not depend on the focus.
void HostObserver::SendKey(Window win, KeySym symbol, bool down)
{
    XEvent event{};
    event.xkey.type = down ? KeyPress : KeyRelease;
    event.xkey.display = dpy_;
    event.xkey.window = win;
    event.xkey.root = DefaultRootWindow(dpy_);
    event.xkey.time = CurrentTime;
    event.xkey.x = event.xkey.y = 1;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(dpy_, symbol);
    XSendEvent(dpy_, win, False, down ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(dpy_);
}

void HostObserver::Tap(Window win, KeySym symbol)
{
    SendKey(win, symbol, true);
    SendKey(win, symbol, false);
}

void HostObserver::Focus(Window win)
{
    // The target is relative to the window: its centre, (320, 240).
    XWarpPointer(dpy_, None, win, 0, 0, 0, 0, kKorrinWidth / 2, kKorrinHeight / 2);
    XSetInputFocus(dpy_, win, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
}

// A keysym without a key is a fatal failure that leaves only this method; the caller runs on.
void HostObserver::Press(KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(dpy_, symbol);
    ASSERT_NE(code, 0) << "no key for keysym " << symbol;
    // Compares with what the key gives unshifted: for A that is a, so Shift is pressed around the
    // key and released after it.
    const bool shifted = XkbKeycodeToKeysym(dpy_, code, 0, 0) != symbol;
    const KeyCode shift = XKeysymToKeycode(dpy_, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
    XSync(dpy_, False);
}

// The cast through unsigned char keeps a negative char from becoming a huge keysym.
void HostObserver::Type(const std::string &text)
{
    // The keysyms of Latin-1 are the character codes.
    for (char c : text)
        Press(static_cast<KeySym>(static_cast<unsigned char>(c)));
}

// The server keeps the key down until a matching call with down false. Shift is not added here.
void HostObserver::Hold(KeySym symbol, bool down)
{
    const KeyCode code = XKeysymToKeycode(dpy_, symbol);
    ASSERT_NE(code, 0) << "no key for keysym " << symbol;
    XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
    XSync(dpy_, False);
}

void HostObserver::MovePointer(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(dpy_, dx, dy, CurrentTime);
    XSync(dpy_, False);
}

bool HostObserver::GrabbedElsewhere()
{
    const Window root = DefaultRootWindow(dpy_);
    // A trial grab succeeds only if no other client holds the pointer, and must be undone at once
    // or it would take input from korrin.
    const int pointer =
        XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(dpy_, CurrentTime);
    const int keyboard = XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess)
        XUngrabKeyboard(dpy_, CurrentTime);
    XSync(dpy_, False);
    EXPECT_EQ(pointer == GrabSuccess, keyboard == GrabSuccess) << "only one of pointer and keyboard held";
    // Only AlreadyGrabbed counts as held; a grab failing for another reason returns false.
    return pointer == AlreadyGrabbed;
}

// The assertions return from this function alone, so a caller must check for fatal failure before
// using win, as with ASSERT_NO_FATAL_FAILURE.
void StartWithWindow(KorrinProcess &korrin, HostObserver &observer, const std::vector<std::string> &words,
                     Window &win)
{
    ASSERT_NE(observer.dpy(), nullptr);
    ASSERT_TRUE(korrin.Start(words)) << "could not start " << words.at(0);
    win = observer.WaitForWindow(korrin);
    ASSERT_NE(win, 0u);
}
