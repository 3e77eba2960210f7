// korrin running frames on a private X server: the preview scene seen from
// another X client, the window's close button, key bindings fed through the
// window, module restarts, the frame limit and the choice of GL driver.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "xserver.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build of korrin with a software GL is slow to
// start, and nothing here waits longer than it must.
constexpr auto kDeadline = std::chrono::seconds(20);

// One korrin process with standard input from /dev/null and its standard
// output collected while the test goes on.
class Korrin {
public:
    Korrin() = default;
    Korrin(const Korrin &) = delete;
    Korrin &operator=(const Korrin &) = delete;
    ~Korrin()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0)
            close(out_fd_);
    }

    bool Start(std::vector<std::string> words)
    {
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        if (spawned != 0) {
            close(pipe_fds[0]);
            pid_ = -1;
            return false;
        }
        out_fd_ = pipe_fds[0];
        return true;
    }

    // Moves whatever output is waiting into out(), waiting at most wait_ms.
    void Pump(int wait_ms)
    {
        if (out_fd_ < 0)
            return;
        pollfd waiting{out_fd_, POLLIN, 0};
        while (poll(&waiting, 1, wait_ms) > 0) {
            char chunk[4096];
            ssize_t got = read(out_fd_, chunk, sizeof chunk);
            if (got <= 0) {
                close(out_fd_);
                out_fd_ = -1;
                return;
            }
            out_.append(chunk, static_cast<size_t>(got));
            wait_ms = 0;
        }
    }

    // Pumps output until done() holds; false at the deadline.
    bool WaitUntil(const std::function<bool()> &done)
    {
        const auto deadline = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            Pump(10);
        }
        return true;
    }

    bool WaitForOutput(const std::string &needle)
    {
        return WaitUntil([&] { return out_.find(needle) != std::string::npos || exited_now(); });
    }

    // The exit status (128 + signal when killed), or -1 when the process is
    // still running at the deadline.
    int WaitForExit()
    {
        if (!WaitUntil([&] { return exited_now(); }))
            return -1;
        // The rest of the output.
        while (out_fd_ >= 0)
            Pump(1000);
        return status_;
    }

    bool Running() { return !exited_now(); }
    const std::string &out() const { return out_; }

private:
    bool exited_now()
    {
        if (pid_ <= 0)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int status_ = -1;
    std::string out_;
};

int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

struct Rgb {
    int r, g, b;
};

// The test's own connection to the X server korrin draws on.
class Observer {
public:
    explicit Observer(const std::string &display) : dpy_(XOpenDisplay(display.c_str()))
    {
        // The window may go away between two requests; that must not end
        // the test process.
        XSetErrorHandler(IgnoreXError);
    }
    ~Observer()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    Display *dpy() const { return dpy_; }

    // The viewable top-level window titled "Korrin", or 0.
    Window FindKorrin()
    {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char *name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(dpy_, children[i], &name) && name && std::string(name) == "Korrin" &&
                XGetWindowAttributes(dpy_, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return found;
    }

    // The whole window's pixels; empty when it cannot be read.
    std::vector<Rgb> Grab(Window win, int width, int height)
    {
        XImage *image = XGetImage(dpy_, win, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (!image)
            return {};
        auto channel = [](unsigned long pixel, unsigned long mask) {
            if (!mask)
                return 0;
            int shift = __builtin_ctzl(mask);
            return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
        };
        std::vector<Rgb> pixels;
        pixels.reserve(static_cast<size_t>(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                pixels.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                  channel(pixel, image->blue_mask)});
            }
        XDestroyImage(image);
        return pixels;
    }

    // The window manager's close button: the WM_DELETE_WINDOW protocol
    // message.
    void Close(Window win)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = win;
        event.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, win, False, NoEventMask, &event);
        XFlush(dpy_);
    }

    void Key(Window win, KeySym symbol, bool down)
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

    void Tap(Window win, KeySym symbol)
    {
        Key(win, symbol, true);
        Key(win, symbol, false);
    }

private:
    Display *dpy_;
};

class HostFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start()) << server_.error;
        std::string pattern = (fs::temp_directory_path() / "korrin-frames-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        base_ = work_ + "/root";
        fs::create_directories(base_ + "/base/pics");
        std::ofstream(base_ + "/base/pics/colormap.pcx", std::ios::binary) << PalettePcx();
    }

    void TearDown() override { fs::remove_all(work_); }

    // Starts korrin on the real module with this test's base directory.
    void Start(Korrin &korrin, const std::vector<std::string> &args)
    {
        std::vector<std::string> words = {BuildDir() + "/korrin", "-basedir", base_};
        words.insert(words.end(), args.begin(), args.end());
        ASSERT_TRUE(korrin.Start(words)) << "could not start " << words[0];
    }

    // Waits for korrin's window to be on the screen.
    Window WaitForWindow(Korrin &korrin, Observer &observer)
    {
        Window win = 0;
        korrin.WaitUntil([&] { return (win = observer.FindKorrin()) != 0 || !korrin.Running(); });
        EXPECT_NE(win, 0u) << korrin.out();
        return win;
    }

    // Runs korrin to its end and returns the exit status.
    int Run(const std::vector<std::string> &args, std::string &out)
    {
        Korrin korrin;
        Start(korrin, args);
        int status = korrin.WaitForExit();
        out = korrin.out();
        return status;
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
        Korrin korrin;
        // The colour buffer is cleared at each frame begin, so that what
        // lies outside the view is black by definition.
        Start(korrin, {"+set", "scene_view", "1", "+set", "scene_rect", c.rect, "+set", "scene_blend",
                       "1 0 0 0.5", "+set", "gl_clear", "1"});
        Observer observer(server_.display);
        ASSERT_NE(observer.dpy(), nullptr);
        Window win = WaitForWindow(korrin, observer);
        ASSERT_NE(win, 0u);

        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(observer.dpy(), win, &attributes));
        EXPECT_EQ(attributes.width, 640);
        EXPECT_EQ(attributes.height, 480);
        EXPECT_EQ(attributes.x, 0);
        EXPECT_EQ(attributes.y, 0);

        // Half red over black, once frames arrive.
        auto tinted = [](const Rgb &p) { return p.r >= 125 && p.r <= 131 && p.g <= 3 && p.b <= 3; };
        auto black = [](const Rgb &p) { return p.r <= 3 && p.g <= 3 && p.b <= 3; };
        const Point probe = c.inside.back();
        std::vector<Rgb> pixels;
        bool drawn = korrin.WaitUntil([&] {
            pixels = observer.Grab(win, 640, 480);
            return (!pixels.empty() && tinted(pixels[static_cast<size_t>(probe.y * 640 + probe.x)])) ||
                   !korrin.Running();
        });
        ASSERT_TRUE(drawn && korrin.Running()) << korrin.out();
        auto at = [&](Point p) { return pixels[static_cast<size_t>(p.y * 640 + p.x)]; };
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

TEST_F(HostFrames, FrameLimitAndModuleRestarts)
{
    const std::string banner = "vendril version: GL 0.01\n";
    struct Case {
        std::vector<std::string> commands;
        std::vector<std::string> in_order;
    } cases[] = {
        {{}, {banner, "...setting mode 3: 640 480\n", "korrin: 5 frames in"}},
        {{"+set", "host_maxfps", "60"}, {banner, "korrin: 5 frames in"}},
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
    Korrin korrin;
    // With a view shown the console starts closed, so keys reach their bindings.
    Start(korrin, {"+set", "scene_view", "1", "+set", "developer", "1", "+bind", "A", "echo bound key ran", "+bind", "F12", "quit"});
    Observer observer(server_.display);
    ASSERT_NE(observer.dpy(), nullptr);
    Window win = WaitForWindow(korrin, observer);
    ASSERT_NE(win, 0u);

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
