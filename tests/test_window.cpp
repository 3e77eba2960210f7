// The X11 window and GLX context on a private Xvfb with Mesa's GL: what the
// window looks like to another client, buffer swaps, the failure paths, the
// 3Dfx palette packing and that repeated mode sets leave nothing behind.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "glbind/kgl.h"
#include "platform/glw.h"
#include "platform/x11_state.h"
#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_host.h"
#include "stderr_capture.h"
#include "testgl_client.h"
#include "window_fixture.h"
#include "xserver.h"

namespace {

// Counts the entries of /proc/self/fd. The total includes "." and ".." and the descriptor opendir
// itself holds, so it is a few too high by the same amount on each call. Compare two results with
// each other, and don't read one as an exact number.
int OpenFileDescriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// Counts the direct children of the root window, whichever client made them. Xlib allocates the
// list, so it has to be freed here, and it stays null when the root has no children.
int RootChildren(Display *display)
{
    Window root_return, parent;
    Window *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    if (children)
        XFree(children);
    return static_cast<int>(count);
}

// The pixels of a 32 x 32 icon pixmap, one value each.
std::vector<unsigned long> PixmapPixels(Display *display, Pixmap pixmap)
{
    std::vector<unsigned long> pixels;
    // A failed read gives an empty vector, which callers tell from a real picture by its size.
    XImage *image = XGetImage(display, pixmap, 0, 0, 32, 32, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

// Either vector is empty when the window has no such hint, so check the sizes before indexing.
struct Icon {
    std::vector<unsigned long> picture;
    std::vector<unsigned long> mask;
};

Icon WindowIcon(Display *display, Window window)
{
    Icon icon;
    XWMHints *hints = XGetWMHints(display, window);
    if (!hints)
        return icon;
    // The flags say which fields of the hints were set; a pixmap field without its flag means
    // nothing.
    if ((hints->flags & IconPixmapHint) && hints->icon_pixmap)
        icon.picture = PixmapPixels(display, hints->icon_pixmap);
    if ((hints->flags & IconMaskHint) && hints->icon_mask)
        icon.mask = PixmapPixels(display, hints->icon_mask);
    XFree(hints);
    return icon;
}

// The suite's set-up runs once, while host, width and height are new for each test. The host
// member outlives TearDown, because gtest destroys the fixture after it, so the shutdown there
// still has its host.
class Window_ : public WindowOnX {
protected:
    static void SetUpTestSuite()
    {
        if (!StartSuite(XServer::Xvfb, "libGL.so.1"))
            return;
        KeepMesaLoaded();
        // A first window, so that a GL that cannot make one fails every test.
        RecordingHost settings;
        // Locals are needed because a static function has no fixture object, and so no width,
        // height or host members to use.
        int width = 0;
        int height = 0;
        if (GLimp_SetMode(&width, &height, 3, 0) != SETMODE_OK)
            setup_error = "no window with Mesa's GL";
        // Runs whether or not the mode set worked, so the first test starts without a window.
        GLimp_Shutdown();
    }

    void TearDown() override
    {
        // Also closes the window when a failed ASSERT left the test early.
        GLimp_Shutdown();
        // Put back what a test replaced.
        GLimp_Init(nullptr, nullptr);
    }

    RecordingHost host;
    int width = 0;
    int height = 0;
};

TEST_F(Window_, WindowedModeOpensAFixedSizeWindowTheWindowManagerCanClose)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 0), SETMODE_OK);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(host.printed, "Initializing OpenGL display\n...setting mode 3: 640 480\n");
    EXPECT_EQ(host.new_window_calls, (std::vector<std::pair<int, int>>{{640, 480}}));
    ASSERT_NE(win, 0u);
    // The requests that made the window may still wait in dpy's buffer. The observer is a separate
    // connection, so without this round trip it could ask about the window before the server has
    // handled them.
    XSync(dpy, False);

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(observer, win, &attributes));
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_FALSE(attributes.override_redirect);
    // This mask is the union over every client of the server, so the comparison holds only while
    // the observer selects no events on the window itself.
    EXPECT_EQ(attributes.all_event_masks,
              KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                  ButtonMotionMask | VisibilityChangeMask | StructureNotifyMask);

    char *title = nullptr;
    ASSERT_TRUE(XFetchName(observer, win, &title));
    EXPECT_STREQ(title, "Korrin");
    XFree(title);

    Atom *protocols = nullptr;
    int protocol_count = 0;
    ASSERT_TRUE(XGetWMProtocols(observer, win, &protocols, &protocol_count));
    ASSERT_EQ(protocol_count, 1);
    // Atoms belong to the server, not to a connection, so interning the name through the observer
    // gives the number the window's owner used.
    EXPECT_EQ(protocols[0], XInternAtom(observer, "WM_DELETE_WINDOW", False));
    XFree(protocols);

    XSizeHints size{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(observer, win, &size, &supplied));
    // The flags must be there for the sizes to count. Equal minimum and maximum sizes are what
    // tell a window manager that the window can't be resized.
    EXPECT_EQ(size.flags & (PMinSize | PMaxSize | PBaseSize), PMinSize | PMaxSize | PBaseSize);
    EXPECT_EQ(size.min_width, 640);
    EXPECT_EQ(size.min_height, 480);
    EXPECT_EQ(size.max_width, 640);
    EXPECT_EQ(size.max_height, 480);
    EXPECT_EQ(size.base_width, 640);
    EXPECT_EQ(size.base_height, 480);
}

TEST_F(Window_, IconIsAPictureWithItsInverseAsMaskTheSameOnEverySet)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 1), SETMODE_OK);
    XSync(dpy, False);
    const Icon first = WindowIcon(observer, win);
    // Stops here if a hint was missing; the loop below indexes picture and mask together.
    ASSERT_EQ(first.picture.size(), 32u * 32u);
    ASSERT_EQ(first.mask.size(), 32u * 32u);
    const unsigned long black = BlackPixel(observer, DefaultScreen(observer));
    const unsigned long white = WhitePixel(observer, DefaultScreen(observer));
    // The number of black pixels. Of the 1024 in the icon, 101 to 923 may be black.
    int set = 0;
    for (size_t i = 0; i < first.picture.size(); ++i) {
        ASSERT_TRUE(first.picture[i] == black || first.picture[i] == white) << "pixel " << i;
        EXPECT_NE(first.picture[i], first.mask[i]) << "pixel " << i;
        set += first.picture[i] == black;
    }
    // A picture, not a blank or a filled square.
    EXPECT_GT(set, 100);
    EXPECT_LT(set, 32 * 32 - 100);

    // No GLimp_Shutdown comes between the two sets, so this one starts with a window still open.
    // The icon is read through win again, since the set may have changed it.
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 1), SETMODE_OK);
    XSync(dpy, False);
    const Icon second = WindowIcon(observer, win);
    EXPECT_EQ(second.picture, first.picture);
    EXPECT_EQ(second.mask, first.mask);
}

TEST_F(Window_, EndFrameShowsWhatWasDrawn)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 0), SETMODE_OK);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(observer, win, &attributes));
    struct Colour {
        float r, g, b;
    };
    // Consecutive frames differ in colour, so a swap that left the previous picture on screen
    // fails. Each channel is also seen both full and empty.
    for (const Colour &colour : {Colour{1, 0, 0}, Colour{0, 0, 1}, Colour{0, 1, 0}}) {
        kglClearColor(colour.r, colour.g, colour.b, 1);
        kglClear(GL_COLOR_BUFFER_BIT);
        GLimp_EndFrame();
        XSync(dpy, False);
        XImage *image = XGetImage(observer, win, 320, 240, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        const Visual *visual = attributes.visual;
        // A full channel equals its whole mask, whatever the visual's bit layout. With a red mask
        // of 0xff0000, the red frame reads 0xff0000: all of the red mask and nothing under the
        // green and blue ones.
        EXPECT_EQ(pixel & visual->red_mask, colour.r ? visual->red_mask : 0) << std::hex << pixel;
        EXPECT_EQ(pixel & visual->green_mask, colour.g ? visual->green_mask : 0) << std::hex << pixel;
        EXPECT_EQ(pixel & visual->blue_mask, colour.b ? visual->blue_mask : 0) << std::hex << pixel;
    }
}

TEST_F(Window_, UnknownModeIsRefusedAndKeepsTheWindow)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 0), SETMODE_OK);
    const Window before = win;
    host.printed.clear();
    // No real mode has this width, so finding it unchanged shows that the refused call didn't
    // write it.
    width = height = -1;
    EXPECT_EQ(GLimp_SetMode(&width, &height, 99, 0), SETMODE_INVALID_MODE);
    EXPECT_EQ(host.printed, "Initializing OpenGL display\n...setting mode 99: invalid mode\n");
    EXPECT_EQ(width, -1);
    // The one call is from the first, successful set; the refused one must not announce a size.
    EXPECT_EQ(host.new_window_calls.size(), 1u);
    EXPECT_EQ(win, before);
    EXPECT_NE(dpy, nullptr);
}

// A failure after the display opened must not leave the connection, a window
// or a context behind.
XVisualInfo *NoVisual(Display *, int, int *) { return nullptr; }
// Null is how glXCreateContext reports failure. The signature has to match the pointer this is
// assigned to.
GLXContext NoContext(Display *, XVisualInfo *, GLXContext, Bool) { return nullptr; }

TEST_F(Window_, FailuresReportOnStandardErrorAndLeaveNothingOpen)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below can't capture anything and act on global
        // state.
        void (*arrange)();
        const char *message;
    };
    const Case cases[] = {
        {"no display", [] { unsetenv("DISPLAY"); }, "Error couldn't open the X display\n"},
        {"no visual", [] { kglXChooseVisual = NoVisual; },
         "Error couldn't get an RGB, Double-buffered, Depth visual\n"},
        {"no context", [] { kglXCreateContext = NoContext; }, "Error couldn't create a GLX context\n"},
    };
    // Warm up Mesa's per-process state so that it does not count below.
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 0), SETMODE_OK);
    GLimp_Shutdown();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken afresh for each case and before arrange, so a leak in one case isn't blamed on the
        // next.
        const int descriptors = OpenFileDescriptors();
        const int windows = RootChildren(observer);
        host.new_window_calls.clear();
        c.arrange();
        StderrCapture capture;
        // Kept for later, so that the display variable and the GLX pointers are put back before
        // the state is checked and the next case begins.
        const int result = GLimp_SetMode(&width, &height, 3, 0);
        EXPECT_EQ(capture.Finish(), c.message);
        setenv("DISPLAY", server->display.c_str(), 1);
        GLimp_Init(nullptr, nullptr);

        EXPECT_EQ(result, SETMODE_INVALID_MODE);
        EXPECT_EQ(dpy, nullptr);
        EXPECT_EQ(win, 0u);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_TRUE(host.new_window_calls.empty());
        EXPECT_EQ(OpenFileDescriptors(), descriptors);
        // The failed set must have left dpy null, so the observer's connection is the one to sync
        // on.
        XSync(observer, False);
        EXPECT_EQ(RootChildren(observer), windows);
    }
}

TEST_F(Window_, FullScreenWithoutVideoModesOpensAnOrdinaryWindow)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, 4, 1), SETMODE_OK);
    EXPECT_EQ(host.printed, "Initializing OpenGL display\n...setting fullscreen mode 4: 800 600\n");
    ASSERT_FALSE(host.get_var_calls.empty());
    // This has to be the first variable the mode set looks up.
    EXPECT_EQ(host.get_var_calls.front().name, "r_fakeFullscreen");
    EXPECT_EQ(host.get_var_calls.front().default_text, "0");
    EXPECT_EQ(host.get_var_calls.front().flags, 1);
    EXPECT_EQ(vidmode_ext, 0);
    EXPECT_EQ(vidmode_active, 0);
    XSync(dpy, False);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(observer, win, &attributes));
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);
    EXPECT_FALSE(attributes.override_redirect);
}

TEST_F(Window_, RepeatedModeSetsLeaveNothingBehind)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, 3, 0), SETMODE_OK);
    GLimp_Shutdown();
    const int descriptors = OpenFileDescriptors();
    const int windows = RootChildren(observer);
    // Even passes leave their window open, so the odd pass after them replaces it; odd passes shut
    // down, so the next starts from nothing. Over six passes both modes come up both windowed and
    // full screen.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(GLimp_SetMode(&width, &height, i % 2 ? 3 : 0, i % 3 == 0), SETMODE_OK) << i;
        if (i % 2)
            GLimp_Shutdown();
    }
    // The last pass, 99, is odd and has already shut down, so this call must cope with nothing
    // being open.
    GLimp_Shutdown();
    EXPECT_EQ(OpenFileDescriptors(), descriptors);
    XSync(observer, False);
    EXPECT_EQ(RootChildren(observer), windows);
    // One announcement from the set before the loop and one from each of the 100 passes.
    EXPECT_EQ(host.new_window_calls.size(), 101u);
}

TEST(FakeColorTable, PacksTheTableAsOpaqueRgbWordsForThe3DfxPalette)
{
    TestGl driver;
    ASSERT_TRUE(driver.Loaded()) << dlerror();
    kgl3DfxSetPaletteEXT = reinterpret_cast<void (*)(GLuint *)>(driver.Symbol("gl3DfxSetPaletteEXT"));
    ASSERT_NE(kgl3DfxSetPaletteEXT, nullptr);
    driver.StartRecording();

    // Exactly the 768 bytes of the table, so a read past them is caught.
    auto table = std::make_unique<unsigned char[]>(768);
    // The product wraps at 256, which fills the table with varied bytes before the first and last
    // entries are overwritten.
    for (int i = 0; i < 768; ++i)
        table[i] = static_cast<unsigned char>(i * 7);
    table[0] = 0x12, table[1] = 0x34, table[2] = 0x56;
    // Entry 255, the last, starts at byte 255 * 3 = 765.
    table[765] = 0xab, table[766] = 0xcd, table[767] = 0xef;
    Fake_glColorTableEXT(GL_TEXTURE_2D, GL_RGB, 256, GL_RGB, GL_UNSIGNED_BYTE, table.get());
    Fake_glColorTableEXT(GL_TEXTURE_2D, GL_RGB, 256, GL_RGB, GL_UNSIGNED_BYTE, nullptr);

    // The recording shows the first and last words. Bytes 0x12, 0x34, 0x56 become 0xff123456:
    // alpha 0xff on top, then red, green and blue. A single line is expected from two calls, so
    // the one with a null table must not reach the driver.
    EXPECT_EQ(driver.Recording(), "gl3DfxSetPaletteEXT(" + std::to_string(0xff123456u) + ", " +
                                      std::to_string(0xffabcdefu) + ")\n");
    // The function came from driver, which ends with this test, so later code must not find the
    // pointer still set.
    kgl3DfxSetPaletteEXT = nullptr;
}

} // namespace
