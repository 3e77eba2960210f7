// The host tests' own X client on the server korrin draws on: it finds
// korrin's window, reads its pixels back and acts as the user would, with
// keys sent to the window or typed through XTEST, the pointer and focus,
// and the window manager's close button.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host_process.h"

// korrin's window in the module's default mode.
constexpr int kKorrinWidth = 640;
constexpr int kKorrinHeight = 480;

struct Rgb {
    int r, g, b;
};

// A picture of korrin's window as another client sees it.
class Snapshot {
public:
    Snapshot() = default;
    Snapshot(int width, int height, std::vector<Rgb> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels))
    {
    }
    bool empty() const { return pixels_.empty(); }
    // (x, y) must lie inside the picture.
    Rgb at(int x, int y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
    // Pixels of the rectangle [x0, x1) x [y0, y1) that pass the test.
    int CountIn(int x0, int y0, int x1, int y1, const std::function<bool(const Rgb &)> &test) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<Rgb> pixels_;
};

class HostObserver {
public:
    // Connects to display; dpy() is none when that failed.
    explicit HostObserver(const std::string &display);
    HostObserver(const HostObserver &) = delete;
    HostObserver &operator=(const HostObserver &) = delete;
    ~HostObserver();
    Display *dpy() const { return dpy_; }

    // The viewable top-level window titled "Korrin", or 0.
    Window FindKorrin();
    // Waits for korrin's window to be on the screen; 0 (a test failure)
    // when korrin ends or the deadline passes first.
    Window WaitForWindow(KorrinProcess &korrin);
    // The window's pixels from its top left corner; empty when they cannot
    // be read.
    Snapshot Grab(Window win, int width = kKorrinWidth, int height = kKorrinHeight);

    // The window manager's close button: the WM_DELETE_WINDOW message.
    void Close(Window win);
    // A key event sent straight to the window, as from another client.
    void SendKey(Window win, KeySym symbol, bool down);
    void Tap(Window win, KeySym symbol);

    // Puts the pointer and the keyboard focus on the window, as a user
    // clicking into it would; XTEST keys then reach it without a grab.
    void Focus(Window win);
    // A key pressed and released through XTEST, with Shift held where the
    // keysym needs it.
    void Press(KeySym symbol);
    // Printable ASCII through XTEST.
    void Type(const std::string &text);
    // A key held down or let go through XTEST.
    void Hold(KeySym symbol, bool down);
    // The pointer moved by (dx, dy) pixels through XTEST, as a mouse would.
    void MovePointer(int dx, int dy);
    // Whether another client (korrin) holds the pointer and the keyboard: a
    // grab of our own then fails. Ours is let go at once.
    bool GrabbedElsewhere();

private:
    Display *dpy_;
};

// Starts korrin with words as its command line and waits for its window; a
// fatal test failure when either fails.
void StartWithWindow(KorrinProcess &korrin, HostObserver &observer, const std::vector<std::string> &words,
                     Window &win);
