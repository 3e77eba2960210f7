// Fatal signals at any moment of a full-screen frame loop: korrin draws
// frames on Xorg with the dummy video driver and Mesa, switched to a mode
// line of its own with the pointer and keyboard grabbed, and the test sends
// it each fatal signal at random moments of its frames, inside Xlib and the
// GLX swap among them. Each must end the process within two seconds with status
// 128 + signal, the desktop's mode line back and nothing grabbed, and the GL
// call log, when on, must end with a whole line.
//
// VENDRIL_SIGNAL_ROUNDS sets how often each signal is sent (default 4); a
// long run sets it to a hundred or more.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "host_observer.h"
#include "host_process.h"
#include "mode_line.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,
                                 SIGABRT, SIGBUS, SIGFPE,  SIGSEGV, SIGTERM};
const std::pair<int, int> kDesktop{1024, 768};
const std::pair<int, int> kGameMode{640, 480};
// The longest a signal may take to end the process.
constexpr auto kExitDeadline = 2s;
// The latest moment after the switch to full screen a signal is sent at.
constexpr int kLatestSignalMs = 300;

// Puts the desktop's mode line back after a run that left it switched.
void RestoreDesktop(Display *display)
{
    int count = 0;
    XF86VidModeModeInfo **lines = nullptr;
    if (XF86VidModeGetAllModeLines(display, DefaultScreen(display), &count, &lines)) {
        XF86VidModeSwitchToMode(display, DefaultScreen(display), lines[0]);
        XFree(lines);
    }
    XSync(display, False);
}

// Whether another client holds the pointer and the keyboard: a grab of our
// own fails then. Ours is let go at once.
struct Grabs {
    bool pointer, keyboard;
};
Grabs HeldElsewhere(Display *display)
{
    const Window root = DefaultRootWindow(display);
    const int pointer =
        XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    const int keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return {pointer != GrabSuccess, keyboard != GrabSuccess};
}

int Rounds()
{
    const char *text = getenv("VENDRIL_SIGNAL_ROUNDS");
    const int rounds = text ? atoi(text) : 4;
    return rounds > 0 ? rounds : 4;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FatalSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new XServer;
        if (!server->Start(XServer::XorgDummy))
            setup_error = server->error + " (these tests need Xorg with the dummy video driver: packages "
                                          "xserver-xorg-core and xserver-xorg-video-dummy, run as root)";
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(setup_error, "");
        std::string pattern = (fs::temp_directory_path() / "korrin-signals-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        fs::create_directories(work_ / "base/pics");
        std::ofstream(work_ / "base/pics/colormap.pcx", std::ios::binary) << PalettePcx();
    }

    void TearDown() override { fs::remove_all(work_); }

    static inline XServer *server = nullptr;
    static inline std::string setup_error;
    fs::path work_;
};

TEST_F(FatalSignals, EachEndsAFullScreenFrameLoopAtAnyMoment)
{
    HostObserver observer(server->display);
    Display *watcher = observer.dpy();
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(CurrentModeLine(watcher), kDesktop);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment_ms(0, kLatestSignalMs);

    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        for (int number : kFatalSignals) {
            // Every other round logs GL calls; every other pair of rounds
            // waits between frames instead of drawing as fast as it can.
            const bool logging = round % 2 == 1;
            const bool limited = round / 2 % 2 == 1;
            SCOPED_TRACE(std::string(strsignal(number)) + ", round " + std::to_string(round) +
                         (logging ? ", GL call log on" : "") + (limited ? ", 60 frames a second" : ""));
            fs::remove(work_ / "base/gl.log");

            KorrinProcess korrin;
            ASSERT_TRUE(korrin.Start(KorrinCommand(
                work_.string(), {"+set", "gl_driver", "libGL.so.1", "+set", "vid_fullscreen", "1", "+set", "gl_mode",
                                 "3", "+set", "gl_log", logging ? "1" : "0", "+set", "host_maxfps",
                                 limited ? "60" : "0"})));
            ASSERT_TRUE(korrin.WaitUntil([&] { return CurrentModeLine(watcher) == kGameMode; }))
                << "never switched to full screen:\n" << korrin.out();
            // The log opens at the first frame.
            if (logging) {
                ASSERT_TRUE(korrin.WaitUntil([&] { return fs::exists(work_ / "base/gl.log"); }))
                    << korrin.out();
            }
            // No grab is tried before the signal: one of ours at the moment
            // korrin grabs would make its grab fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
            ASSERT_TRUE(korrin.Signal(number)) << "ended before the signal:\n" << korrin.out();
            const int status = korrin.WaitForExit(kExitDeadline);
            EXPECT_EQ(status, 128 + number) << (status == -1 ? "still running after 2 s\n" : "") << korrin.out();
            korrin.Stop();
            EXPECT_NE(korrin.out().find("Received signal " + std::to_string(number) + ", exiting...\n"),
                      std::string::npos)
                << korrin.out();

            XSync(watcher, False);
            EXPECT_EQ(CurrentModeLine(watcher), kDesktop) << korrin.out();
            const Grabs held = HeldElsewhere(watcher);
            EXPECT_FALSE(held.pointer);
            EXPECT_FALSE(held.keyboard);
            if (logging) {
                const std::string log = ReadFile(work_ / "base/gl.log");
                EXPECT_TRUE(!log.empty() && log.back() == '\n')
                    << "the log ends mid-line: ..." << log.substr(log.size() > 200 ? log.size() - 200 : 0);
            }
            // Leave the server as the next run expects it, whatever failed.
            if (CurrentModeLine(watcher) != kDesktop)
                RestoreDesktop(watcher);
        }
    }
}

} // namespace
