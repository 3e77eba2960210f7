// korrin running frames on a private X server: the preview scene seen from
// another X client, the window's close button, key bindings fed through the
// window and held keys let go, module restarts, the frame limit and the
// choice of GL driver.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_observer.h"
#include "host_process.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

class HostFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start()) << server_.error;
        work_ = MakeTempDir("korrin-frames");
        ASSERT_FALSE(work_.empty());
        base_ = work_ + "/root";
        fs::create_directories(base_ + "/base/pics");
        std::ofstream(base_ + "/base/pics/colormap.pcx", std::ios::binary) << PalettePcx();
    }

    void TearDown() override { fs::remove_all(work_); }

    // korrin on the real module with this test's base directory.
    std::vector<std::string> Command(const std::vector<std::string> &args) { return KorrinCommand(base_, args); }

    // Runs korrin to its end and returns the exit status.
    int Run(const std::vector<std::string> &args, std::string &out)
    {
        KorrinRun run = RunKorrin(Command(args));
        out = run.out;
        return run.status;
    }

    XServer server_;
    std::string work_;
    std::string base_;
};

TEST_F(HostFrames, PreviewSceneFillsItsRectangleAndTheCloseButtonQuits)
{
    struct Point {
        int x, y;
    };
    struct Case {
        std::string rect;
        std::vector<Point> inside;
        std::vector<Point> outside;
    } cases[] = {
        {"80 60 320 240", {{80, 60}, {399, 299}, {240, 180}}, {{79, 60}, {80, 59}, {400, 299}, {399, 300}, {600, 400}}},
        // Nothing given: the whole screen.
        {"", {{0, 0}, {639, 479}, {320, 240}}, {}},
        // Held inside the screen.
        {"600 440 100 100", {{600, 440}, {639, 479}}, {{599, 440}, {600, 439}, {10, 10}}},
        {"-20 -30 60 50", {{0, 0}, {39, 19}}, {{40, 0}, {0, 20}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("scene_rect \"" + c.rect + "\"");
        KorrinProcess korrin;
        HostObserver observer(server_.display);
        Window win = 0;
        // The colour buffer is cleared at each frame begin, so that what
        // lies outside the view is black by definition.
        ASSERT_NO_FATAL_FAILURE(StartWithWindow(korrin, observer,
                                                Command({"+set", "scene_view", "1", "+set", "scene_rect", c.rect,
                                                         "+set", "scene_blend", "1 0 0 0.5", "+set", "gl_clear",
                                                         "1"}),
                                                win));

        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(observer.dpy(), win, &attributes));
        EXPECT_EQ(attributes.width, kKorrinWidth);
        EXPECT_EQ(attributes.height, kKorrinHeight);
        EXPECT_EQ(attributes.x, 0);
        EXPECT_EQ(attributes.y, 0);

        // Half red over black, once frames arrive.
        auto tinted = [](const Rgb &p) { return p.r >= 125 && p.r <= 131 && p.g <= 3 && p.b <= 3; };
        auto black = [](const Rgb &p) { return p.r <= 3 && p.g <= 3 && p.b <= 3; };
        const Point probe = c.inside.back();
        Snapshot screen;
        ASSERT_TRUE(korrin.WaitUntil([&] {
            screen = observer.Grab(win);
            return !screen.empty() && tinted(screen.at(probe.x, probe.y));
        })) << korrin.out();
        auto at = [&](Point p) { return screen.at(p.x, p.y); };
        for (Point p : c.inside) {
            Rgb seen = at(p);
            EXPECT_TRUE(tinted(seen)) << "inside at " << p.x << "," << p.y << ": " << seen.r << " " << seen.g << " "
                                      << seen.b;
        }
        for (Point p : c.outside) {
            Rgb seen = at(p);
            EXPECT_TRUE(black(seen)) << "outside at " << p.x << "," << p.y << ": " << seen.r << " " << seen.g
                                     << " " << seen.b;
        }

        observer.Close(win);
        EXPECT_EQ(korrin.WaitForExit(), 0) << korrin.out();
        // Only a normal quit saves the settings.
        EXPECT_TRUE(fs::exists(base_ + "/base/config.cfg"));
        fs::remove(base_ + "/base/config.cfg");
        EXPECT_EQ(korrin.out().find("ERROR"), std::string::npos) << korrin.out();
    }
}

TEST_F(HostFrames, BadSceneVariablesAreReportedAndReplaced)
{
    // Each falls back to something drawable and the frames go on.
    std::string out;
    ASSERT_EQ(Run({"+set", "scene_view", "1", "+set", "scene_rect", "1 2 three", "+set", "scene_blend", "red",
                   "+set", "scene_fov", "500", "+set", "host_frames", "3"},
                  out),
              0)
        << out;
    EXPECT_NE(out.find("scene_rect should be \"x y width height\"; the view covers the whole screen\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("scene_blend should be \"red green blue alpha\"; no tint\n"), std::string::npos) << out;
    EXPECT_NE(out.find("scene_fov must lie between 1 and 179; using 179\n"), std::string::npos) << out;
    EXPECT_NE(out.find("korrin: 3 frames in"), std::string::npos) << out;
}

TEST_F(HostFrames, FrameCountAndModuleRestarts)
{
    const std::string banner = "vendril version: GL 0.01\n";
    struct Case {
        std::vector<std::string> commands;
        std::vector<std::string> in_order;
    } cases[] = {
        {{}, {banner, "...setting mode 3: 640 480\n", "korrin: 5 frames in"}},
        {{"+vid_restart"},
         {banner, "korrin: restarting the module\n", banner, "...setting mode 3: 640 480\n", "korrin: 5 frames in"}},
        // The module asks for the restart itself when the mode changes.
        {{"+gl_mode", "4"},
         {banner, "...setting mode 3: 640 480\n", "korrin: restarting the module\n", banner,
          "...setting mode 4: 800 600\n", "korrin: 5 frames in"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commands.empty() ? "no commands" : c.commands.back());
        std::vector<std::string> args = {"+set", "host_frames", "5"};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        std::string out;
        EXPECT_EQ(Run(args, out), 0) << out;
        ExpectInOrder(out, c.in_order);
        const bool restarts = std::count(c.in_order.begin(), c.in_order.end(), banner) == 2;
        EXPECT_EQ(Count(out, banner), restarts ? 2u : 1u) << out;
        // The module registers the same commands again on its restart.
        EXPECT_EQ(out.find("already defined"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
}

// host_maxfps holds the frames apart: each frame but the last waits until
// 1 / host_maxfps seconds after its start, so N frames take at least
// (N - 1) / host_maxfps seconds, by the host's clock and by the test's. A
// slow machine only makes them take longer, so there is no upper bound.
TEST_F(HostFrames, FrameLimitHoldsFramesApart)
{
    struct Case {
        int frames;
        int maxfps;
    } cases[] = {{6, 10}, {3, 4}};
    for (const Case &c : cases) {
        const std::string frames = std::to_string(c.frames), maxfps = std::to_string(c.maxfps);
        SCOPED_TRACE(frames + " frames at " + maxfps);
        const double least = (c.frames - 1) / static_cast<double>(c.maxfps);
        const auto started = std::chrono::steady_clock::now();
        std::string out;
        ASSERT_EQ(Run({"+set", "host_frames", frames, "+set", "host_maxfps", maxfps}, out), 0) << out;
        const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - started;
        EXPECT_GE(lasted.count(), least);

        const std::string report = "korrin: " + frames + " frames in ";
        const size_t at = out.find(report);
        ASSERT_NE(at, std::string::npos) << out;
        // The report gives hundredths, rounded.
        EXPECT_GE(std::strtod(out.c_str() + at + report.size(), nullptr), least - 0.005) << out;
    }
}

TEST_F(HostFrames, GlDriverIsChosenOnlyWhenTheUserDidNot)
{
    void *dev_name = dlopen("libGL.so", RTLD_LAZY | RTLD_LOCAL);
    if (dev_name)
        dlclose(dev_name);
    struct Case {
        std::vector<std::string> sets;
        std::string driver;
        std::string started; // printed when R_Init got that far
    } cases[] = {
        {{}, dev_name ? "libGL.so" : "libGL.so.1", "GL_VENDOR: "},
        {{"+set", "gl_driver", "libGL.so.1"}, "libGL.so.1", "GL_VENDOR: "},
        {{"+set", "gl_driver", work_ + "/no-such-libGL.so"}, work_ + "/no-such-libGL.so",
         "vendril::R_Init() - could not load \"" + work_ + "/no-such-libGL.so\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver);
        std::vector<std::string> args = c.sets;
        args.insert(args.end(), {"+set", "host_frames", "1", "+gl_driver"});
        // Each case starts from no saved settings.
        fs::remove(base_ + "/base/config.cfg");
        std::string out;
        // Without a window the host ends with its input.
        EXPECT_EQ(Run(args, out), 0) << out;
        EXPECT_NE(out.find(c.started), std::string::npos) << out;
        EXPECT_NE(out.find("\"gl_driver\" is \"" + c.driver + "\"\n"), std::string::npos) << out;
    }
}

TEST_F(HostFrames, KeysRunTheirBindings)
{
    KorrinProcess korrin;
    HostObserver observer(server_.display);
    Window win = 0;
    // With a view shown the console starts closed, so keys reach their bindings.
    ASSERT_NO_FATAL_FAILURE(StartWithWindow(korrin, observer,
                                            Command({"+set", "scene_view", "1", "+set", "developer", "1", "+bind",
                                                     "A", "echo bound key ran", "+bind", "F12", "quit"}),
                                            win));

    observer.Tap(win, XK_a);
    ASSERT_TRUE(korrin.WaitForOutput("bound key ran\n")) << korrin.out();
    // Escape is not bound: the host goes on and still takes the next key.
    observer.Tap(win, XK_Escape);
    ASSERT_TRUE(korrin.WaitForOutput("key ESCAPE up\n")) << korrin.out();
    observer.Tap(win, XK_F12);
    EXPECT_EQ(korrin.WaitForExit(), 0) << korrin.out();
    ExpectInOrder(korrin.out(), {"key a down\n", "key a up\n", "bound key ran\n", "key ESCAPE down\n",
                                 "key ESCAPE up\n", "key F12 down\n"});
}

// A key held down when the module's input stops, here for a restart, is let
// go: the "-command" of its "+command" binding runs.
TEST_F(HostFrames, HeldKeysAreLetGoWhenTheModuleRestarts)
{
    std::ofstream(base_ + "/base/binds.cfg") << "bind h +held\n"
                                                "bind r vid_restart\n";
    KorrinProcess korrin;
    HostObserver observer(server_.display);
    Window win = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithWindow(
        korrin, observer, Command({"+set", "scene_view", "1", "+set", "developer", "1", "+exec", "binds.cfg"}), win));

    observer.SendKey(win, XK_h, true);
    ASSERT_TRUE(korrin.WaitForOutput("key h down\n")) << korrin.out();
    observer.Tap(win, XK_r);
    ASSERT_TRUE(korrin.WaitForOutput("Unknown command \"-held\"\n")) << korrin.out();
    ExpectInOrder(korrin.out(), {"Unknown command \"+held\"\n", "korrin: restarting the module\n", "key h up\n",
                                 "Unknown command \"-held\"\n"});

    // The restart made a new window.
    win = observer.WaitForWindow(korrin);
    ASSERT_NE(win, 0u);
    observer.Close(win);
    EXPECT_EQ(korrin.WaitForExit(), 0) << korrin.out();
}

TEST_F(HostFrames, BindingCommands)
{
    std::ofstream(base_ + "/base/binds.cfg") << "bind f12 echo \"two words\"\n"
                                                "bind MOUSE1 +attack\n"
                                                "bind Q \"echo q\"\n"
                                                "bind semicolon \"echo ;\"\n"
                                                "bind F12\n"
                                                "bindlist\n"
                                                "unbind f12\n"
                                                "bind F12\n"
                                                "bind NOSUCHKEY x\n"
                                                "unbind mouse9\n"
                                                "bind\n";
    // No GL driver: no window, and the host ends with its input.
    std::string out;
    ASSERT_EQ(Run({"+set", "gl_driver", work_ + "/no-such-libGL.so", "+exec", "binds.cfg"}, out), 0) << out;
    ExpectInOrder(out, {
        "\"F12\" = \"echo two words\"\n",
        // In key-number order, named as bind takes them.
        "q \"echo q\"\n",
        "F12 \"echo two words\"\n",
        "MOUSE1 \"+attack\"\n",
        "\"F12\" is not bound\n",
        "\"NOSUCHKEY\" isn't a valid key\n",
        "\"mouse9\" isn't a valid key\n",
        "bind <key> [command] : attach a command to a key\n",
    });
    EXPECT_NE(out.find("SEMICOLON \"echo ;\"\n"), std::string::npos) << out;
}

} // namespace
