// Full-screen video modes and the direct mouse on Xorg with the dummy video
// driver (tests/xorg-dummy.conf: 1024x768 desktop, 800x600 and 640x480
// among its mode lines): choosing and switching a mode line, restoring the
// desktop on shutdown and on fatal signals, and the grabs of a full screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "build_paths.h"
#include "glbind/kgl.h"
#include "mode_line.h"
#include "platform/glw.h"
#include "platform/x11_state.h"
#include "recording_host.h"
#include "ref/r_host.h"
#include "window_fixture.h"
#include "xserver.h"

namespace {

// Host modes of these tests: sizes that match a mode line, fall between
// lines, or exceed them all.
int TestModeInfo(int *width, int *height, int mode)
{
    // The row order must match the enum below, whose values index this table.
    static constexpr int sizes[][2] = {{640, 480}, {700, 500}, {2048, 1536}};
    // A mode outside the table returns 0 and leaves width and height untouched.
    if (mode < 0 || mode >= static_cast<int>(std::size(sizes)))
        return 0;
    *width = sizes[mode][0];
    *height = sizes[mode][1];
    return 1;
}
enum { MODE_640x480, MODE_700x500, MODE_2048x1536 };

const std::pair<int, int> kDesktop{1024, 768};

// Fixture with two views of the server: the module under test works over dpy, while observer is a
// separate connection that reads back what the server really shows. Each test starts and ends on
// the desktop's mode line.
class VidMode : public WindowOnX {
protected:
    static void SetUpTestSuite()
    {
        if (!StartSuite(XServer::XorgDummy, TestDriverPath()))
            setup_error += " (these tests need Xorg with the dummy video driver: packages "
                           "xserver-xorg-core and xserver-xorg-video-dummy, run as root)";
    }

    void SetUp() override
    {
        WindowOnX::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the display is used.
        if (HasFatalFailure())
            return;
        ri.GetModeInfo = TestModeInfo;
        ASSERT_EQ(CurrentModeLine(observer), kDesktop);
    }

    void TearDown() override
    {
        // With a setup error there is no working server, and so nothing to shut down or restore.
        if (!setup_error.empty())
            return;
        RW_IN_Activate(0);
        RW_IN_Shutdown();
        GLimp_Shutdown();
        // Leave the desktop as the next test expects it, whatever failed.
        if (CurrentModeLine(observer) != kDesktop) {
            int count = 0;
            XF86VidModeModeInfo **lines = nullptr;
            if (XF86VidModeGetAllModeLines(observer, DefaultScreen(observer), &count, &lines)) {
                XF86VidModeSwitchToMode(observer, DefaultScreen(observer), lines[0]);
                XFree(lines);
            }
            // Waits until the server has handled the switch, so the next test does not read the
            // old mode line.
            XSync(observer, False);
        }
    }

    XWindowAttributes WindowAttributes()
    {
        // Requests on two connections have no order between them. Syncing dpy first makes sure the
        // server has handled the module's window changes before observer asks about them.
        XSync(dpy, False);
        XWindowAttributes attributes{};
        XGetWindowAttributes(observer, win, &attributes);
        return attributes;
    }

    RecordingHost host;
    int width = 0;
    int height = 0;
};

TEST_F(VidMode, FullScreenSwitchesToTheClosestModeLineThatIsLargeEnough)
{
    struct Case {
        int mode;
        std::pair<int, int> size;
        std::pair<int, int> mode_line;
    };
    // 640x480 has a line of its own. For 700x500 the 640x480 line is too small and 1024x768 is
    // larger than needed, so 800x600 is chosen, while the window and the reported size stay
    // 700x500.
    for (const Case &c : {Case{MODE_640x480, {640, 480}, {640, 480}},
                         Case{MODE_700x500, {700, 500}, {800, 600}}}) {
        SCOPED_TRACE(c.size.first);
        // Clears the output, so each round has to print the extension's message itself.
        host.printed.clear();
        ASSERT_EQ(GLimp_SetMode(&width, &height, c.mode, 1), SETMODE_OK);
        EXPECT_NE(host.printed.find("Using XFree86-VidModeExtension Version 2.2\n"), std::string::npos);
        EXPECT_EQ(vidmode_active, 1);
        EXPECT_EQ(CurrentModeLine(observer), c.mode_line);
        EXPECT_EQ(std::make_pair(width, height), c.size);

        const XWindowAttributes attributes = WindowAttributes();
        // Override-redirect keeps a window manager from moving or decorating the window, which has
        // to sit at 0, 0.
        EXPECT_TRUE(attributes.override_redirect);
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_EQ(attributes.x, 0);
        EXPECT_EQ(attributes.y, 0);
        EXPECT_EQ(std::make_pair(attributes.width, attributes.height), c.size);

        GLimp_Shutdown();
        EXPECT_EQ(CurrentModeLine(observer), kDesktop);
        EXPECT_EQ(vidmode_active, 0);
        EXPECT_EQ(vidmodes, nullptr);
    }
}

TEST_F(VidMode, NoSwitchWhenWindowedFakedOrTooLarge)
{
    struct Case {
        const char *name;
        int mode;
        int fullscreen;
        const char *fake;
    };
    for (const Case &c : {Case{"windowed", MODE_640x480, 0, "0"}, Case{"faked", MODE_640x480, 1, "1"},
                         Case{"larger than every line", MODE_2048x1536, 1, "0"}}) {
        SCOPED_TRACE(c.name);
        host.Set("r_fakeFullscreen", c.fake);
        ASSERT_EQ(GLimp_SetMode(&width, &height, c.mode, c.fullscreen), SETMODE_OK);
        // The extension was found and its lines were listed, so the missing switch is a decision
        // about the mode and not a lack of support.
        EXPECT_EQ(vidmode_ext, 1);
        EXPECT_EQ(vidmode_active, 0);
        EXPECT_GT(num_vidmodes, 2);
        EXPECT_EQ(CurrentModeLine(observer), kDesktop);
        const XWindowAttributes attributes = WindowAttributes();
        EXPECT_FALSE(attributes.override_redirect);
        EXPECT_EQ(attributes.width, width);
        GLimp_Shutdown();
        EXPECT_EQ(vidmodes, nullptr);
    }
}

TEST_F(VidMode, ASecondModeSetFromFullScreenRestoresTheDesktopFirst)
{
    ASSERT_EQ(GLimp_SetMode(&width, &height, MODE_640x480, 1), SETMODE_OK);
    ASSERT_EQ(CurrentModeLine(observer), std::make_pair(640, 480));
    // No shutdown comes between the two calls: the second GLimp_SetMode must itself give the
    // desktop back.
    ASSERT_EQ(GLimp_SetMode(&width, &height, MODE_640x480, 0), SETMODE_OK);
    EXPECT_EQ(CurrentModeLine(observer), kDesktop);
    EXPECT_EQ(vidmode_active, 0);
}

TEST_F(VidMode, FullScreenKeepsTheGrabsWhenDeactivated)
{
    InputState state{};
    RW_IN_Init(&state);
    host.Set("in_dgamouse", "0");
    ASSERT_EQ(GLimp_SetMode(&width, &height, MODE_640x480, 1), SETMODE_OK);
    // The test never calls RW_IN_Activate(1), and this call asks for deactivation, yet in full
    // screen the mouse must come out active.
    RW_IN_Activate(0);
    EXPECT_EQ(mouse_active, 1);
    XSync(dpy, False);
    // A second client's attempt to grab is the probe: the server answers AlreadyGrabbed only while
    // another client holds the pointer. The sync above makes sure the module's own grab got there
    // first.
    EXPECT_EQ(XGrabPointer(observer, DefaultRootWindow(observer), False, 0, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              AlreadyGrabbed);
    EXPECT_EQ(XGrabKeyboard(observer, DefaultRootWindow(observer), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              AlreadyGrabbed);
}

TEST_F(VidMode, DirectMouseIsUsedWhenTheServerOffersIt)
{
    InputState state{};
    RW_IN_Init(&state);
    // Windowed, because full screen would keep the grabs and the release checked below could not
    // happen.
    ASSERT_EQ(GLimp_SetMode(&width, &height, MODE_640x480, 0), SETMODE_OK);
    RW_IN_Activate(1);
    EXPECT_EQ(mouse_active, 1);
    EXPECT_EQ(dgamouse, 1);
    EXPECT_EQ(host.printed.find("Failed to detect XF86DGA Mouse"), std::string::npos);
    EXPECT_STREQ(host.Var("in_dgamouse")->string, "1");

    RW_IN_Activate(0);
    EXPECT_EQ(mouse_active, 0);
    EXPECT_EQ(dgamouse, 0);
    XSync(dpy, False);
    // The same probe the other way round: success means that the module has let go of the pointer.
    EXPECT_EQ(XGrabPointer(observer, DefaultRootWindow(observer), False, 0, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    // The probe's own grab succeeded, so it must be given up, or it would block later grabs by the
    // module.
    XUngrabPointer(observer, CurrentTime);
    XSync(observer, False);
}

// A crash inside the GL driver while the desktop is being given back.
void CrashingDestroyContext(Display *, GLXContext) { raise(SIGSEGV); }

// Runs in a child process: switches to full screen, then dies of `number`.
// Standard output goes to standard error, where the death test looks.
[[noreturn]] void SwitchThenDie(int number, bool crash_during_restore)
{
    dup2(2, 1);
    int width = 0;
    int height = 0;
    // Reads the mode line over dpy, the connection opened in this process. The observer connection
    // was inherited from the parent, and using it from both would mix up their requests.
    if (GLimp_SetMode(&width, &height, MODE_640x480, 1) != SETMODE_OK ||
        CurrentModeLine(dpy) != std::make_pair(640, 480)) {
        fprintf(stderr, "full screen was not set up\n");
        _exit(1);
    }
    // Replaces the pointer in the child only, so the parent's GL dispatch is unaffected.
    if (crash_during_restore)
        kglXDestroyContext = CrashingDestroyContext;
    raise(number);
    // Reached only if the signal handler returns. Status 2 matches no expected code, so that fails
    // the test.
    _exit(2);
}

TEST_F(VidMode, FatalSignalsRestoreTheDesktopAndEndWith128PlusTheSignal)
{
    struct Case {
        int number;
        bool crash_during_restore;
    };
    // The expected statuses are 139 for SIGSEGV (128 + 11) and 143 for SIGTERM (128 + 15). In the
    // last case a SIGSEGV strikes during the restore, and the status must still be that of the
    // first signal.
    for (const Case &c : {Case{SIGSEGV, false}, Case{SIGTERM, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(c.number);
        SCOPED_TRACE(c.crash_during_restore);
        // Anchored at both ends, so the child may print this message once and nothing else, even
        // when a second signal arrives.
        const std::string message = "^Received signal " + std::to_string(c.number) + ", exiting\\.\\.\\.\n$";
        EXPECT_EXIT(SwitchThenDie(c.number, c.crash_during_restore), testing::ExitedWithCode(128 + c.number),
                    message);
        XSync(observer, False);
        // The child is gone by now, so the mode line seen here is the one it restored before it
        // ended.
        EXPECT_EQ(CurrentModeLine(observer), kDesktop);
    }
}

} // namespace
