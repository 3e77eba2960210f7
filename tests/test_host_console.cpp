// korrin's drawn console on a private X server: typing into it through
// XTEST (editing, history, name completion), what it draws over the base
// content's background picture, opening and closing it with the grab that
// follows, the half-height translucent console over a view, notify lines,
// the frame-time readout and the default screenshot binding.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_observer.h"
#include "host_process.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = kKorrinWidth;
constexpr int kHeight = kKorrinHeight;
// Layout of a console reaching down to `lines`: the input line 16 pixels
// above its bottom, text rows of 8 pixels above that, from x = 8.
constexpr int kInputMargin = 16;
constexpr int kRow = 8;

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

bool White(const Rgb &p) { return p.r >= 240 && p.g >= 240 && p.b >= 240; }
// The highlighted half of the base font.
bool Yellow(const Rgb &p) { return p.r >= 190 && p.g >= 170 && p.b <= 110; }
bool Black(const Rgb &p) { return p.r <= 3 && p.g <= 3 && p.b <= 3; }
bool Glyph(const Rgb &p) { return White(p) || Yellow(p); }

// Whether a rectangle of the window shows expected(texel) of the background
// picture stretched over the window's size with its top at picture_top, for
// at least `share` of the pixels. Each pixel may lie anywhere between the
// colours of the texels around it, so the check holds for any texture
// filter.
bool ShowsPicture(const Snapshot &screen, const Picture &picture, int picture_top, int x0, int y0, int x1, int y1,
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
        ASSERT_TRUE(server_.Start()) << server_.error;
        observer_.emplace(server_.display);
        ASSERT_NE(observer_->dpy(), nullptr);
        work_ = MakeTempDir("korrin-console");
        ASSERT_FALSE(work_.empty());
        game_ = work_ + "/base";
        // The base content the build generates, copied so that everything
        // korrin writes stays in the test's own directory.
        fs::create_directories(game_);
        fs::copy(BuildDir() + "/base/pics", game_ + "/pics", fs::copy_options::recursive);
        ASSERT_TRUE(ReadPcx(game_ + "/pics/conback.pcx", game_ + "/pics/colormap.pcx", conback_));
        ASSERT_EQ(conback_.width, 320);
        ASSERT_EQ(conback_.height, 240);
    }

    void TearDown() override
    {
        korrin_.Stop();
        fs::remove_all(work_);
    }

    std::vector<std::string> Command(const std::vector<std::string> &args)
    {
        // The colour buffer is cleared at each frame begin: what neither the
        // console nor a view covers is black.
        std::vector<std::string> all = {"+set", "gl_clear", "1", "+set", "con_notifytime", "1"};
        all.insert(all.end(), args.begin(), args.end());
        return KorrinCommand(work_, all);
    }

    // Starts korrin and waits for its window.
    void Open(const std::vector<std::string> &args) { StartWithWindow(korrin_, *observer_, Command(args), win_); }

    std::string Log() { return ReadFile(game_ + "/console.log"); }

    // Waits for the console log to hold the needles in order.
    bool WaitForLog(const std::vector<std::string> &needles)
    {
        return korrin_.WaitUntil([&] { return InOrder(Log(), needles); });
    }

    // Grabs the window until the picture passes the test.
    bool WaitForScreen(const std::function<bool(const Snapshot &)> &test)
    {
        return korrin_.WaitUntil([&] {
            const Snapshot screen = observer_->Grab(win_);
            return !screen.empty() && test(screen);
        });
    }

    void Quit()
    {
        korrin_.Send("quit");
        EXPECT_EQ(korrin_.WaitForExit(), 0) << korrin_.out();
        EXPECT_EQ(korrin_.out().find("ERROR"), std::string::npos) << korrin_.out();
        EXPECT_EQ(korrin_.out().find("Can't find pic"), std::string::npos) << korrin_.out();
    }

    XServer server_;
    std::string work_;
    std::string game_;
    Picture conback_;
    std::optional<HostObserver> observer_;
    KorrinProcess korrin_;
    Window win_ = 0;
};

TEST_F(HostConsole, TypedLinesRunAndShowOverTheBackground)
{
    ASSERT_NO_FATAL_FAILURE(Open({"+bind", "x", "echo bound x ran"}));
    observer_->Focus(win_);

    // Without a view the console covers the screen; once it is cleared,
    // everything but the input line is the background picture, opaque.
    korrin_.Send("clear");
    const int input_y = kHeight - kInputMargin;
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) {
        return ShowsPicture(s, conback_, 0, 0, kRow, kWidth, input_y - 2 * kRow, Opaque, 0.99) &&
               s.CountIn(0, kRow, kWidth, input_y, Glyph) == 0;
    })) << korrin_.out();
    // The prompt, in the highlighted half of the font.
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) {
        return s.CountIn(8, input_y, 16, input_y + kRow, Yellow) > 0;
    }));
    EXPECT_FALSE(observer_->GrabbedElsewhere()) << "the open console lets go of the mouse and keyboard";

    // The echo of the typed line is highlighted, the output is not.
    observer_->Type("echo hello");
    observer_->Press(XK_Return);
    ASSERT_TRUE(korrin_.WaitUntil([&] { return HasLines(Log(), {"]echo hello", "hello"}); })) << Log();
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) {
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
        {"history", [&] { observer_->Press(XK_Up); observer_->Press(XK_Return); }, {"]echo hello", "hello"}},
        {"history back and forth",
         [&] {
             observer_->Type("echo other");
             observer_->Press(XK_Return);
             observer_->Press(XK_Up);
             observer_->Press(XK_Up);
             observer_->Press(XK_Up);
             observer_->Press(XK_Down);
             observer_->Press(XK_Return);
         },
         {"]echo other", "]echo other", "other", "other"}},
        {"shift, backspace and a cursor moved back",
         [&] {
             observer_->Type("echo Hellp wrld");
             for (int i = 0; i < 5; ++i)
                 observer_->Press(XK_Left);
             observer_->Press(XK_BackSpace);
             observer_->Type("o");
             observer_->Press(XK_End);
             for (int i = 0; i < 3; ++i)
                 observer_->Press(XK_Left);
             observer_->Type("o");
             observer_->Press(XK_Return);
         },
         {"]echo Hello world", "Hello world"}},
        {"one completion", [&] { observer_->Type("cvarli"); observer_->Press(XK_Tab); observer_->Press(XK_Return); },
         {"]cvarlist ", "      scene_fov \"90\""}},
        {"candidates listed",
         [&] {
             observer_->Type("scene_");
             observer_->Press(XK_Tab);
             observer_->Type("fov");
             observer_->Press(XK_Return);
         },
         {"]scene_", "  scene_blend", "  scene_fov", "  scene_rect", "  scene_view", "]scene_fov",
          "\"scene_fov\" is \"90\""}},
        {"a command after ';' completes too",
         [&] {
             observer_->Type("echo a;ech");
             observer_->Press(XK_Tab);
             observer_->Type("b");
             observer_->Press(XK_Return);
         },
         {"]echo a;echo b", "a", "b"}},
        // Bound keys type while the console is open.
        {"bound key", [&] { observer_->Type("echo x"); observer_->Press(XK_Return); }, {"]echo x", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Log().size();
        c.keys();
        EXPECT_TRUE(korrin_.WaitUntil([&] { return HasLines(Log().substr(before), c.lines); }))
            << Log().substr(before);
    }
    EXPECT_EQ(Log().find("bound x ran"), std::string::npos);
    EXPECT_EQ(Count(Log(), "]echo hello\n"), 2u);

    // F12 keeps its default binding with the console open.
    observer_->Press(XK_F12);
    const std::string shot = game_ + "/screenshots/korrin00.tga";
    EXPECT_TRUE(korrin_.WaitUntil([&] {
        std::error_code error;
        return fs::file_size(shot, error) == 18u + kWidth * kHeight * 3u;
    })) << korrin_.out();
    Quit();
}

TEST_F(HostConsole, ScrollingBackShowsTheMarker)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    observer_->Focus(win_);

    const int marker_y = kHeight - kInputMargin - kRow;
    // Lit pixels of the bottom text row, by 8-pixel column.
    auto lit_columns = [&](const Snapshot &s) {
        std::vector<int> columns;
        for (int column = 1; column < kWidth / kRow - 1; ++column)
            if (s.CountIn(column * kRow, marker_y, column * kRow + kRow, marker_y + kRow, White) > 0)
                columns.push_back(column);
        return columns;
    };
    for (int i = 0; i < 60; ++i)
        korrin_.Send("echo line " + std::to_string(i) + " of the scrolling test, long enough to fill a row");
    ASSERT_TRUE(WaitForLog({"line 59 of"}));
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) { return lit_columns(s).size() > 20; }));

    // Scrolled back, the bottom row holds '^' every fourth column.
    observer_->Press(XK_Prior);
    std::vector<int> marker;
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) {
        marker = lit_columns(s);
        return !marker.empty() && std::all_of(marker.begin(), marker.end(), [](int c) { return (c - 1) % 4 == 0; });
    }));
    EXPECT_GE(marker.size(), 15u);
    // Back at the newest line, text again.
    observer_->Press(XK_Next);
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) { return lit_columns(s).size() > 20; }));
    Quit();
}

TEST_F(HostConsole, ToggleKeysOpenAndCloseItAndTheGrabFollows)
{
    ASSERT_NO_FATAL_FAILURE(Open({"+bind", "x", "echo bound x ran"}));
    observer_->Focus(win_);

    const std::function<bool(const Snapshot &)> console_down = [&](const Snapshot &s) {
        return ShowsPicture(s, conback_, 0, 0, kHeight - 8, kWidth, kHeight, Opaque, 0.9);
    };
    // Below the notify lines nothing but the cleared screen.
    const std::function<bool(const Snapshot &)> console_up = [&](const Snapshot &s) {
        return s.CountIn(0, 40, kWidth, kHeight, Black) == kWidth * (kHeight - 40);
    };
    ASSERT_TRUE(WaitForScreen(console_down));
    EXPECT_FALSE(observer_->GrabbedElsewhere());

    struct Step {
        std::string name;
        std::function<void()> act;
        bool down;
    } steps[] = {
        {"grave closes", [&] { observer_->Press(XK_grave); }, false},
        {"grave opens", [&] { observer_->Press(XK_grave); }, true},
        {"escape closes", [&] { observer_->Press(XK_Escape); }, false},
        {"tilde opens", [&] { observer_->Press(XK_asciitilde); }, true},
        {"the command closes", [&] { korrin_.Send("toggleconsole"); }, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(WaitForScreen(step.down ? console_down : console_up)) << korrin_.out();
        EXPECT_EQ(observer_->GrabbedElsewhere(), !step.down);
    }

    // Closed, keys run their bindings again.
    observer_->Type("x");
    EXPECT_TRUE(WaitForLog({"bound x ran\n"})) << Log();

    // New lines show at the top for con_notifytime seconds; the readout
    // sits at the top right, away from them. The bound key's line goes after
    // its second. The next line is shown for so long that no machine can
    // miss it, and goes once the time is short again. (Without the clear,
    // the longer time would bring the older line back.)
    auto notify = [](const Snapshot &s) { return s.CountIn(8, 0, 8 + 8 * kRow, kRow, White); };
    auto readout = [](const Snapshot &s) { return s.CountIn(kWidth - 20 * kRow, 0, kWidth, kRow, White); };
    EXPECT_TRUE(WaitForScreen([&](const Snapshot &s) { return notify(s) == 0; }));
    korrin_.Send("clear");
    korrin_.Send("con_notifytime 600");
    korrin_.Send("echo notified");
    EXPECT_TRUE(WaitForScreen([&](const Snapshot &s) { return notify(s) > 20; }));
    korrin_.Send("con_notifytime 1");
    EXPECT_TRUE(WaitForScreen([&](const Snapshot &s) { return notify(s) == 0; }));
    EXPECT_TRUE(WaitForScreen([&](const Snapshot &s) { return readout(s) > 20; }));
    korrin_.Send("scr_showfps 0");
    EXPECT_TRUE(WaitForScreen([&](const Snapshot &s) {
        return s.CountIn(0, 0, kWidth, kHeight, Black) == kWidth * kHeight;
    }));
    Quit();
}

TEST_F(HostConsole, OverAViewTheConsoleTakesHalfTheScreenTranslucently)
{
    // An opaque red view; with a view the console starts up.
    ASSERT_NO_FATAL_FAILURE(
        Open({"+set", "scene_view", "1", "+set", "scene_blend", "1 0 0 1", "+set", "scr_showfps", "0"}));

    auto red = [](const Rgb &p) { return p.r >= 252 && p.g <= 3 && p.b <= 3; };
    ASSERT_TRUE(WaitForScreen([&](const Snapshot &s) {
        return s.CountIn(0, 0, kWidth, kHeight, red) == kWidth * kHeight;
    })) << korrin_.out();
    EXPECT_TRUE(observer_->GrabbedElsewhere());

    // The lower half of the picture over the upper half of the screen, at
    // the opacity of gl_contrans (0.75 by default) over the red view.
    korrin_.Send("clear");
    korrin_.Send("toggleconsole");
    auto blended = [](const Rgb &texel) {
        return Rgb{static_cast<int>(texel.r * 0.75 + 255 * 0.25), static_cast<int>(texel.g * 0.75),
                   static_cast<int>(texel.b * 0.75)};
    };
    const int half = kHeight / 2;
    EXPECT_TRUE(WaitForScreen([&](const Snapshot &s) {
        return ShowsPicture(s, conback_, half - kHeight, 0, 0, kWidth, half - 2 * kRow - kInputMargin, blended,
                            0.99) &&
               s.CountIn(0, half, kWidth, kHeight, red) == kWidth * half;
    })) << korrin_.out();
    EXPECT_FALSE(observer_->GrabbedElsewhere());
    Quit();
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
        const KorrinRun run = RunKorrin(Command(args), "bind F12\n");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.answer), std::string::npos) << run.out;
    }
}

} // namespace
