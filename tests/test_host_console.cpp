// korrin's drawn console on a private X server: typing into it through
// XTEST (editing, history, name completion), what it draws over the base
// content's background picture, opening and closing it with the grab that
// follows, the half-height translucent console over a view, notify lines,
// the frame-time readout and the default screenshot binding.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Layout of a console reaching down to `lines`: the input line 16 pixels
// above its bottom, text rows of 8 pixels above that, from x = 8.
constexpr int kInputMargin = 16;
constexpr int kRow = 8;

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each needle must appear after the previous one.
bool InOrder(const std::string &text, const std::vector<std::string> &needles)
{
    size_t at = 0;
    for (const std::string &needle : needles) {
        size_t found = text.find(needle, at);
        if (found == std::string::npos)
            return false;
        at = found + needle.size();
    }
    return true;
}

// Whether the log has the expected lines, whole, in order. The echo of a
// typed line (starting with ']') comes when Enter is pressed and its output
// when the command runs in a later frame, so echoes and other lines are
// each checked in their own order.
bool HasLines(const std::string &log, const std::vector<std::string> &expected)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (bool echoes : {true, false}) {
        size_t at = 0;
        for (const std::string &want : expected) {
            if ((!want.empty() && want[0] == ']') != echoes)
                continue;
            while (at < lines.size() && ((!lines[at].empty() && lines[at][0] == ']') != echoes || lines[at] != want))
                ++at;
            if (at == lines.size())
                return false;
            ++at;
        }
    }
    return true;
}

struct Rgb {
    int r, g, b;
};

// An 8-bit picture with the colours of a palette.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return pixels[static_cast<size_t>(y * width + x)];
    }
};

// Just enough PCX for the base content: 8 bits, one plane, run-length
// coded, palette at the end. Colours come from `palette_file` (the module
// draws every 8-bit picture in the colours of pics/colormap.pcx).
bool ReadPcx(const std::string &file, const std::string &palette_file, Picture &out)
{
    const std::string data = ReadFile(file);
    const std::string pal = ReadFile(palette_file);
    if (data.size() < 128 + 769 || pal.size() < 128 + 769)
        return false;
    auto u8 = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    auto u16 = [&](size_t i) { return u8(i) | u8(i + 1) << 8; };
    out.width = u16(8) - u16(4) + 1;
    out.height = u16(10) - u16(6) + 1;
    const int stride = u16(66);
    if (out.width <= 0 || out.height <= 0 || stride < out.width)
        return false;
    std::vector<unsigned char> indices;
    const size_t end = data.size() - 769;
    for (size_t i = 128; i < end && indices.size() < static_cast<size_t>(stride * out.height);) {
        unsigned char byte = u8(i++);
        int run = 1;
        if ((byte & 0xc0) == 0xc0 && i < end) {
            run = byte & 0x3f;
            byte = u8(i++);
        }
        indices.insert(indices.end(), static_cast<size_t>(run), byte);
    }
    if (indices.size() < static_cast<size_t>(stride * out.height))
        return false;
    const size_t colours = pal.size() - 768;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const size_t c = colours + 3u * indices[static_cast<size_t>(y * stride + x)];
            out.pixels.push_back({static_cast<unsigned char>(pal[c]), static_cast<unsigned char>(pal[c + 1]),
                                  static_cast<unsigned char>(pal[c + 2])});
        }
    return true;
}

// One korrin process; standard input is a pipe the test writes commands
// to, standard output is collected while the test goes on.
class Korrin {
public:
    Korrin() = default;
    Korrin(const Korrin &) = delete;
    Korrin &operator=(const Korrin &) = delete;
    ~Korrin()
    {
        CloseInput();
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
        int in_fds[2], out_fds[2];
        if (pipe(in_fds) != 0)
            return false;
        if (pipe(out_fds) != 0) {
            close(in_fds[0]);
            close(in_fds[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
        for (int fd : {in_fds[0], in_fds[1], out_fds[0], out_fds[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in_fds[0]);
        close(out_fds[1]);
        in_fd_ = in_fds[1];
        out_fd_ = out_fds[0];
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // One console line on standard input.
    void Send(const std::string &line)
    {
        const std::string text = line + "\n";
        if (in_fd_ >= 0 && write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            CloseInput();
    }

    void CloseInput()
    {
        if (in_fd_ >= 0)
            close(in_fd_);
        in_fd_ = -1;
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

    // Pumps output until done() holds or the process has ended; false then.
    bool WaitUntil(const std::function<bool()> &done)
    {
        const auto deadline = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() > deadline || !Running())
                return false;
            Pump(10);
        }
        return true;
    }

    // The exit status (128 + signal when killed), or -1 at the deadline.
    int WaitForExit()
    {
        const auto deadline = Clock::now() + kDeadline;
        while (Running()) {
            if (Clock::now() > deadline)
                return -1;
            Pump(10);
        }
        while (out_fd_ >= 0)
            Pump(1000);
        return status_;
    }

    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return true;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }

    const std::string &out() const { return out_; }

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int status_ = -1;
    std::string out_;
};

int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// What the test sees of the screen, from its own connection.
class Screen {
public:
    explicit Screen(std::vector<Rgb> pixels) : pixels_(std::move(pixels)) {}
    bool empty() const { return pixels_.empty(); }
    Rgb at(int x, int y) const { return pixels_[static_cast<size_t>(y * kWidth + x)]; }

    // Pixels of the rectangle that pass a test.
    int CountIn(int x0, int y0, int x1, int y1, const std::function<bool(const Rgb &)> &test) const
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                count += test(at(x, y)) ? 1 : 0;
        return count;
    }

private:
    std::vector<Rgb> pixels_;
};

bool White(const Rgb &p) { return p.r >= 240 && p.g >= 240 && p.b >= 240; }
// The highlighted half of the base font.
bool Yellow(const Rgb &p) { return p.r >= 190 && p.g >= 170 && p.b <= 110; }
bool Black(const Rgb &p) { return p.r <= 3 && p.g <= 3 && p.b <= 3; }
bool Glyph(const Rgb &p) { return White(p) || Yellow(p); }

class Observer {
public:
    explicit Observer(const std::string &display) : dpy_(XOpenDisplay(display.c_str()))
    {
        XSetErrorHandler(IgnoreXError);
    }
    ~Observer()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    Display *dpy() const { return dpy_; }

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

    Screen Grab(Window win)
    {
        XImage *image = XGetImage(dpy_, win, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image)
            return Screen({});
        auto channel = [](unsigned long pixel, unsigned long mask) {
            if (!mask)
                return 0;
            int shift = __builtin_ctzl(mask);
            return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
        };
        std::vector<Rgb> pixels;
        pixels.reserve(static_cast<size_t>(kWidth * kHeight));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                pixels.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                  channel(pixel, image->blue_mask)});
            }
        XDestroyImage(image);
        return Screen(std::move(pixels));
    }

    // Puts the pointer and the keyboard focus on the window, as a user
    // clicking into it would; XTEST keys then reach it without a grab.
    void Focus(Window win)
    {
        XWarpPointer(dpy_, None, win, 0, 0, 0, 0, kWidth / 2, kHeight / 2);
        XSetInputFocus(dpy_, win, RevertToPointerRoot, CurrentTime);
        XSync(dpy_, False);
    }

    // Key presses through XTEST, with Shift held where the keysym needs it.
    void Press(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(dpy_, symbol);
        ASSERT_NE(code, 0) << "no key for keysym " << symbol;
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

    // Printable ASCII: the keysyms of Latin-1 are the character codes.
    void Type(const std::string &text)
    {
        for (char c : text)
            Press(static_cast<KeySym>(static_cast<unsigned char>(c)));
    }

    // Whether another client (korrin) holds the pointer and the keyboard:
    // a grab of our own then fails. Ours is let go at once.
    bool GrabbedElsewhere()
    {
        const Window root = DefaultRootWindow(dpy_);
        const int pointer = XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                         None, CurrentTime);
        if (pointer == GrabSuccess)
            XUngrabPointer(dpy_, CurrentTime);
        const int keyboard = XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (keyboard == GrabSuccess)
            XUngrabKeyboard(dpy_, CurrentTime);
        XSync(dpy_, False);
        EXPECT_EQ(pointer == GrabSuccess, keyboard == GrabSuccess) << "only one of pointer and keyboard held";
        return pointer == AlreadyGrabbed;
    }

private:
    Display *dpy_;
};

// Whether a rectangle of the window shows expected(texel) of the background
// picture stretched over the window's size with its top at picture_top, for
// at least `share` of the pixels. Each pixel may lie anywhere between the
// colours of the texels around it, so the check holds for any texture
// filter.
bool ShowsPicture(const Screen &screen, const Picture &picture, int picture_top, int x0, int y0, int x1, int y1,
                  const std::function<Rgb(const Rgb &)> &expected, double share)
{
    constexpr int kTolerance = 10;
    int matching = 0, total = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int tx = x * picture.width / kWidth, ty = (y - picture_top) * picture.height / kHeight;
            Rgb low{255, 255, 255}, high{0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const Rgb e = expected(picture.at(tx + dx, ty + dy));
                    low = {std::min(low.r, e.r), std::min(low.g, e.g), std::min(low.b, e.b)};
                    high = {std::max(high.r, e.r), std::max(high.g, e.g), std::max(high.b, e.b)};
                }
            const Rgb p = screen.at(x, y);
            auto within = [](int v, int lo, int hi) { return v >= lo - kTolerance && v <= hi + kTolerance; };
            matching += within(p.r, low.r, high.r) && within(p.g, low.g, high.g) && within(p.b, low.b, high.b);
            ++total;
        }
    return total > 0 && matching >= share * total;
}

Rgb Opaque(const Rgb &texel)
{
    return texel;
}

class HostConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(server_.Start()) << server_.error;
        std::string pattern = (fs::temp_directory_path() / "korrin-console-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        game_ = work_ + "/base";
        // The base content the build generates, copied so that everything
        // korrin writes stays in the test's own directory.
        fs::create_directories(game_);
        fs::copy(BuildDir() + "/base/pics", game_ + "/pics", fs::copy_options::recursive);
        ASSERT_TRUE(ReadPcx(game_ + "/pics/conback.pcx", game_ + "/pics/colormap.pcx", conback_));
        ASSERT_EQ(conback_.width, 320);
        ASSERT_EQ(conback_.height, 240);
    }

    void TearDown() override { fs::remove_all(work_); }

    void Start(Korrin &korrin, const std::vector<std::string> &args)
    {
        // The colour buffer is cleared at each frame begin: what neither the
        // console nor a view covers is black.
        std::vector<std::string> words = {BuildDir() + "/korrin", "-basedir", work_, "+set", "gl_clear", "1",
                                          "+set", "con_notifytime", "1"};
        words.insert(words.end(), args.begin(), args.end());
        ASSERT_TRUE(korrin.Start(words)) << "could not start " << words[0];
    }

    Window WaitForWindow(Korrin &korrin, Observer &observer)
    {
        Window win = 0;
        korrin.WaitUntil([&] { return (win = observer.FindKorrin()) != 0; });
        EXPECT_NE(win, 0u) << korrin.out();
        return win;
    }

    std::string Log() { return ReadFile(game_ + "/console.log"); }

    // Waits for the console log to hold the needles in order.
    bool WaitForLog(Korrin &korrin, const std::vector<std::string> &needles)
    {
        return korrin.WaitUntil([&] { return InOrder(Log(), needles); });
    }

    // Grabs the window until the picture passes the test.
    bool WaitForScreen(Korrin &korrin, Observer &observer, Window win, const std::function<bool(const Screen &)> &test)
    {
        return korrin.WaitUntil([&] {
            Screen screen = observer.Grab(win);
            return !screen.empty() && test(screen);
        });
    }

    void Quit(Korrin &korrin)
    {
        korrin.Send("quit");
        EXPECT_EQ(korrin.WaitForExit(), 0) << korrin.out();
        EXPECT_EQ(korrin.out().find("ERROR"), std::string::npos) << korrin.out();
        EXPECT_EQ(korrin.out().find("Can't find pic"), std::string::npos) << korrin.out();
    }

    XServer server_;
    std::string work_;
    std::string game_;
    Picture conback_;
};

TEST_F(HostConsole, TypedLinesRunAndShowOverTheBackground)
{
    Korrin korrin;
    Start(korrin, {"+bind", "x", "echo bound x ran"});
    Observer observer(server_.display);
    ASSERT_NE(observer.dpy(), nullptr);
    Window win = WaitForWindow(korrin, observer);
    ASSERT_NE(win, 0u);
    observer.Focus(win);

    // Without a view the console covers the screen; once it is cleared,
    // everything but the input line is the background picture, opaque.
    korrin.Send("clear");
    const int input_y = kHeight - kInputMargin;
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        return ShowsPicture(s, conback_, 0, 0, kRow, kWidth, input_y - 2 * kRow, Opaque, 0.99) &&
               s.CountIn(0, kRow, kWidth, input_y, Glyph) == 0;
    })) << korrin.out();
    // The prompt, in the highlighted half of the font.
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        return s.CountIn(8, input_y, 16, input_y + kRow, Yellow) > 0;
    }));
    EXPECT_FALSE(observer.GrabbedElsewhere()) << "the open console lets go of the mouse and keyboard";

    // The echo of the typed line is highlighted, the output is not.
    observer.Type("echo hello");
    observer.Press(XK_Return);
    ASSERT_TRUE(korrin.WaitUntil([&] { return HasLines(Log(), {"]echo hello", "hello"}); })) << Log();
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        const int output_y = input_y - kRow, echo_y = input_y - 2 * kRow;
        return s.CountIn(8, output_y, 8 + 5 * kRow, output_y + kRow, White) > 20 &&
               s.CountIn(8, echo_y, 8 + 11 * kRow, echo_y + kRow, Yellow) > 40 &&
               s.CountIn(0, kRow, kWidth, echo_y, Glyph) == 0;
    }));

    struct Case {
        std::string name;
        std::function<void()> keys;
        std::vector<std::string> lines; // logged after what the earlier cases logged
    } cases[] = {
        {"history", [&] { observer.Press(XK_Up); observer.Press(XK_Return); }, {"]echo hello", "hello"}},
        {"history back and forth",
         [&] {
             observer.Type("echo other");
             observer.Press(XK_Return);
             observer.Press(XK_Up);
             observer.Press(XK_Up);
             observer.Press(XK_Up);
             observer.Press(XK_Down);
             observer.Press(XK_Return);
         },
         {"]echo other", "]echo other", "other", "other"}},
        {"shift, backspace and a cursor moved back",
         [&] {
             observer.Type("echo Hellp wrld");
             for (int i = 0; i < 5; ++i)
                 observer.Press(XK_Left);
             observer.Press(XK_BackSpace);
             observer.Type("o");
             observer.Press(XK_End);
             for (int i = 0; i < 3; ++i)
                 observer.Press(XK_Left);
             observer.Type("o");
             observer.Press(XK_Return);
         },
         {"]echo Hello world", "Hello world"}},
        {"one completion", [&] { observer.Type("cvarli"); observer.Press(XK_Tab); observer.Press(XK_Return); },
         {"]cvarlist ", "      scene_fov \"90\""}},
        {"candidates listed",
         [&] {
             observer.Type("scene_");
             observer.Press(XK_Tab);
             observer.Type("fov");
             observer.Press(XK_Return);
         },
         {"]scene_", "  scene_blend", "  scene_fov", "  scene_rect", "  scene_view", "]scene_fov",
          "\"scene_fov\" is \"90\""}},
        {"a command after ';' completes too",
         [&] {
             observer.Type("echo a;ech");
             observer.Press(XK_Tab);
             observer.Type("b");
             observer.Press(XK_Return);
         },
         {"]echo a;echo b", "a", "b"}},
        // Bound keys type while the console is open.
        {"bound key", [&] { observer.Type("echo x"); observer.Press(XK_Return); }, {"]echo x", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Log().size();
        c.keys();
        EXPECT_TRUE(korrin.WaitUntil([&] { return HasLines(Log().substr(before), c.lines); }))
            << Log().substr(before);
    }
    EXPECT_EQ(Log().find("bound x ran"), std::string::npos);
    EXPECT_EQ(Count(Log(), "]echo hello\n"), 2u);

    // F12 keeps its default binding with the console open.
    observer.Press(XK_F12);
    const std::string shot = game_ + "/screenshots/korrin00.tga";
    EXPECT_TRUE(korrin.WaitUntil([&] {
        std::error_code error;
        return fs::file_size(shot, error) == 18u + kWidth * kHeight * 3u;
    })) << korrin.out();
    Quit(korrin);
}

TEST_F(HostConsole, ScrollingBackShowsTheMarker)
{
    Korrin korrin;
    Start(korrin, {});
    Observer observer(server_.display);
    ASSERT_NE(observer.dpy(), nullptr);
    Window win = WaitForWindow(korrin, observer);
    ASSERT_NE(win, 0u);
    observer.Focus(win);

    const int marker_y = kHeight - kInputMargin - kRow;
    // Lit pixels of the bottom text row, by 8-pixel column.
    auto lit_columns = [&](const Screen &s) {
        std::vector<int> columns;
        for (int column = 1; column < kWidth / kRow - 1; ++column)
            if (s.CountIn(column * kRow, marker_y, column * kRow + kRow, marker_y + kRow, White) > 0)
                columns.push_back(column);
        return columns;
    };
    for (int i = 0; i < 60; ++i)
        korrin.Send("echo line " + std::to_string(i) + " of the scrolling test, long enough to fill a row");
    ASSERT_TRUE(WaitForLog(korrin, {"line 59 of"}));
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) { return lit_columns(s).size() > 20; }));

    // Scrolled back, the bottom row holds '^' every fourth column.
    observer.Press(XK_Prior);
    std::vector<int> marker;
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        marker = lit_columns(s);
        return !marker.empty() && std::all_of(marker.begin(), marker.end(), [](int c) { return (c - 1) % 4 == 0; });
    }));
    EXPECT_GE(marker.size(), 15u);
    // Back at the newest line, text again.
    observer.Press(XK_Next);
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) { return lit_columns(s).size() > 20; }));
    Quit(korrin);
}

TEST_F(HostConsole, ToggleKeysOpenAndCloseItAndTheGrabFollows)
{
    Korrin korrin;
    Start(korrin, {"+bind", "x", "echo bound x ran"});
    Observer observer(server_.display);
    ASSERT_NE(observer.dpy(), nullptr);
    Window win = WaitForWindow(korrin, observer);
    ASSERT_NE(win, 0u);
    observer.Focus(win);

    const std::function<bool(const Screen &)> console_down = [&](const Screen &s) {
        return ShowsPicture(s, conback_, 0, 0, kHeight - 8, kWidth, kHeight, Opaque, 0.9);
    };
    // Below the notify lines nothing but the cleared screen.
    const std::function<bool(const Screen &)> console_up = [&](const Screen &s) {
        return s.CountIn(0, 40, kWidth, kHeight, Black) == kWidth * (kHeight - 40);
    };
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, console_down));
    EXPECT_FALSE(observer.GrabbedElsewhere());

    struct Step {
        std::string name;
        std::function<void()> act;
        bool down;
    } steps[] = {
        {"grave closes", [&] { observer.Press(XK_grave); }, false},
        {"grave opens", [&] { observer.Press(XK_grave); }, true},
        {"escape closes", [&] { observer.Press(XK_Escape); }, false},
        {"tilde opens", [&] { observer.Press(XK_asciitilde); }, true},
        {"the command closes", [&] { korrin.Send("toggleconsole"); }, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(WaitForScreen(korrin, observer, win, step.down ? console_down : console_up)) << korrin.out();
        EXPECT_EQ(observer.GrabbedElsewhere(), !step.down);
    }

    // Closed, keys run their bindings again.
    observer.Type("x");
    EXPECT_TRUE(WaitForLog(korrin, {"bound x ran\n"})) << Log();

    // New lines show at the top for con_notifytime seconds; the readout
    // sits at the top right, away from them.
    auto notify = [](const Screen &s) { return s.CountIn(8, 0, 8 + 8 * kRow, kRow, White); };
    auto readout = [](const Screen &s) { return s.CountIn(kWidth - 20 * kRow, 0, kWidth, kRow, White); };
    EXPECT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) { return notify(s) == 0; }));
    korrin.Send("echo notified");
    EXPECT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) { return notify(s) > 20; }));
    EXPECT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) { return notify(s) == 0; }));
    EXPECT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) { return readout(s) > 20; }));
    korrin.Send("scr_showfps 0");
    EXPECT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        return s.CountIn(0, 0, kWidth, kHeight, Black) == kWidth * kHeight;
    }));
    Quit(korrin);
}

TEST_F(HostConsole, OverAViewTheConsoleTakesHalfTheScreenTranslucently)
{
    Korrin korrin;
    // An opaque red view; with a view the console starts up.
    Start(korrin, {"+set", "scene_view", "1", "+set", "scene_blend", "1 0 0 1", "+set", "scr_showfps", "0"});
    Observer observer(server_.display);
    ASSERT_NE(observer.dpy(), nullptr);
    Window win = WaitForWindow(korrin, observer);
    ASSERT_NE(win, 0u);

    auto red = [](const Rgb &p) { return p.r >= 252 && p.g <= 3 && p.b <= 3; };
    ASSERT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        return s.CountIn(0, 0, kWidth, kHeight, red) == kWidth * kHeight;
    })) << korrin.out();
    EXPECT_TRUE(observer.GrabbedElsewhere());

    // The lower half of the picture over the upper half of the screen, at
    // the opacity of gl_contrans (0.75 by default) over the red view.
    korrin.Send("clear");
    korrin.Send("toggleconsole");
    auto blended = [](const Rgb &texel) {
        return Rgb{static_cast<int>(texel.r * 0.75 + 255 * 0.25), static_cast<int>(texel.g * 0.75),
                   static_cast<int>(texel.b * 0.75)};
    };
    const int half = kHeight / 2;
    EXPECT_TRUE(WaitForScreen(korrin, observer, win, [&](const Screen &s) {
        return ShowsPicture(s, conback_, half - kHeight, 0, 0, kWidth, half - 2 * kRow - kInputMargin, blended,
                            0.99) &&
               s.CountIn(0, half, kWidth, kHeight, red) == kWidth * half;
    })) << korrin.out();
    EXPECT_FALSE(observer.GrabbedElsewhere());
    Quit(korrin);
}

TEST_F(HostConsole, F12IsBoundToScreenshotUntilTheUserSaysOtherwise)
{
    struct Case {
        std::vector<std::string> args;
        std::string autoexec;
        std::string answer;
    } cases[] = {
        {{}, "", "\"F12\" = \"screenshot\"\n"},
        {{"+bind", "F12", "echo mine"}, "", "\"F12\" = \"echo mine\"\n"},
        {{}, "bind F12 screenshotjpeg\n", "\"F12\" = \"screenshotjpeg\"\n"},
        {{}, "unbind F12\n", "\"F12\" is not bound\n"},
        {{"+unbindall"}, "", "\"F12\" is not bound\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        fs::remove(game_ + "/autoexec.cfg");
        if (!c.autoexec.empty())
            std::ofstream(game_ + "/autoexec.cfg") << c.autoexec;
        // No GL driver: no window, and the host ends with its input.
        std::vector<std::string> args = {"+set", "gl_driver", work_ + "/no-such-libGL.so"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Korrin korrin;
        Start(korrin, args);
        korrin.Send("bind F12");
        korrin.CloseInput();
        EXPECT_EQ(korrin.WaitForExit(), 0) << korrin.out();
        EXPECT_NE(korrin.out().find(c.answer), std::string::npos) << korrin.out();
    }
}

} // namespace
