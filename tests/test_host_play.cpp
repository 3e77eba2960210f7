// korrin as a player uses it, on a private X server: keys and the mouse
// through XTEST walk and turn the camera in a compiled level (walls and shut
// doors stop it, the floor holds the eye at eye height, noclip passes
// walls), a recorded walk replays, "timedemo" over a committed path prints
// its figures and draws the same frames each time, the module's counters go
// on the screen instead of into the console, and damaged map files leave
// the host running.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <vendril/world_file.h>

#include "host_game.h"

namespace {

namespace fs = std::filesystem;

// The body's origin rests 1/32 above the floor, the eye 22 above the origin
// and the box reaches 24 below it and 16 to each side.
constexpr float kEyeAboveFloor = 24.0f + 1.0f / 32.0f + 22.0f;
constexpr float kBoxHalf = 16.0f + 1.0f / 32.0f;

// A room 1024 x 512 x 256 in a solid block, lit; the spawn point stands
// `drop` units above the floor at the west end, looking east.
std::string WalkMap(int drop)
{
    return "worldspawn { \"message\" \"walk\" }\n"
           "brush { min -64 -64 -64  max 1088 576 320  face stone_wall }\n"
           "brush { min 0 0 0  max 1024 512 256  contents empty  face stone_wall  face -z floor_tiles }\n"
           "light origin 512 256 200  intensity 600\n"
           "entity { \"classname\" \"info_player_start\" \"origin\" \"64 256 " +
           std::to_string(24 + drop) + "\" \"angle\" \"0\" }\n";
}

struct View {
    float x = 0, y = 0, z = 0, pitch = 0, yaw = 0, roll = 0;
};

// The last "viewpos:" line of the output.
bool LastView(const std::string &out, View &view)
{
    const size_t at = out.rfind("viewpos: ");
    return at != std::string::npos && sscanf(out.c_str() + at, "viewpos: %f %f %f %f %f %f", &view.x, &view.y,
                                             &view.z, &view.pitch, &view.yaw, &view.roll) == 6;
}

// The timedemo figures line.
struct Figures {
    int frames = 0;
    double seconds = 0, fps = 0, median = 0, p99 = 0;
};
bool ReadFigures(const std::string &out, const std::string &name, Figures &figures)
{
    const std::string start = "timedemo " + name + ": ";
    const size_t at = out.find(start);
    if (at == std::string::npos)
        return false;
    int used = -1;
    return sscanf(out.c_str() + at + start.size(),
                  "%d frames, %lf seconds, %lf fps, median %lf ms, 99th percentile %lf ms\n%n", &figures.frames,
                  &figures.seconds, &figures.fps, &figures.median, &figures.p99, &used) == 5 &&
           used > 0;
}

size_t FrameLines(const std::string &path_text)
{
    size_t lines = 0;
    std::istringstream in(path_text);
    for (std::string line; std::getline(in, line);)
        lines += !line.empty() && line[0] != '#' && line.rfind("korrin-path", 0) != 0 && line.rfind("map ", 0) != 0;
    return lines;
}

class HostPlay : public HostGame {
protected:
    // Asks for the camera until done() holds for it.
    bool WaitForView(const std::function<bool(const View &)> &done, View &view)
    {
        size_t answered = Count(korrin_.out(), "viewpos: ");
        korrin_.Send("viewpos");
        const bool reached = korrin_.WaitUntil([&] {
            const size_t now = Count(korrin_.out(), "viewpos: ");
            if (now == answered)
                return false;
            answered = now;
            if (LastView(korrin_.out(), view) && done(view))
                return true;
            korrin_.Send("viewpos");
            return false;
        });
        EXPECT_TRUE(reached) << korrin_.out();
        return reached;
    }

    // Holds a key until the camera satisfies done().
    bool HoldUntil(KeySym key, const std::function<bool(const View &)> &done, View &view)
    {
        observer_->Hold(key, true);
        const bool reached = WaitForView(done, view);
        observer_->Hold(key, false);
        return reached;
    }
};

TEST_F(HostPlay, KeysAndTheMouseMoveTheCameraThroughTheLevel)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap("walk", WalkMap(100)));
    ASSERT_NO_FATAL_FAILURE(Open({"+map", "walk"}));

    // Spawned in the air: gravity brings the eye down to eye height.
    View view;
    ASSERT_TRUE(WaitForView([](const View &v) { return std::fabs(v.z - kEyeAboveFloor) < 0.01f; }, view));
    EXPECT_FLOAT_EQ(view.x, 64.0f);
    EXPECT_FLOAT_EQ(view.yaw, 0.0f);

    // Forward, east, into the far wall: the camera stops at it.
    ASSERT_TRUE(HoldUntil(XK_w, [](const View &v) { return v.x > 1024 - kBoxHalf - 0.01f; }, view));
    EXPECT_NEAR(view.x, 1024 - kBoxHalf, 0.01f);
    EXPECT_NEAR(view.y, 256.0f, 0.01f);
    EXPECT_NEAR(view.z, kEyeAboveFloor, 0.01f);
    observer_->Hold(XK_w, true);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(WaitForView([](const View &) { return true; }, view));
        EXPECT_NEAR(view.x, 1024 - kBoxHalf, 0.01f);
    }
    observer_->Hold(XK_w, false);

    // Strafing left (north) with the arrow key.
    ASSERT_TRUE(HoldUntil(XK_Left, [](const View &v) { return v.y > 300.0f; }, view));
    EXPECT_NEAR(view.x, 1024 - kBoxHalf, 0.01f);

    // The mouse turns the view: to the right is a smaller yaw.
    observer_->MovePointer(80, 0);
    ASSERT_TRUE(WaitForView([](const View &v) { return v.yaw < -1.0f; }, view));
    const float turned = view.yaw;
    observer_->MovePointer(0, 40);
    ASSERT_TRUE(WaitForView([](const View &v) { return v.pitch > 1.0f; }, view));
    EXPECT_FLOAT_EQ(view.yaw, turned);

    // Jumping leaves the floor and comes back to it.
    observer_->Hold(XK_space, true);
    ASSERT_TRUE(WaitForView([](const View &v) { return v.z > kEyeAboveFloor + 10.0f; }, view));
    observer_->Hold(XK_space, false);
    ASSERT_TRUE(WaitForView([](const View &v) { return std::fabs(v.z - kEyeAboveFloor) < 0.01f; }, view));

    // In noclip the wall is no longer in the way.
    korrin_.Send("noclip");
    ASSERT_TRUE(korrin_.WaitForOutput("noclip on\n"));
    ASSERT_TRUE(WaitForView([](const View &) { return true; }, view));
    observer_->MovePointer(0, -40);
    ASSERT_TRUE(WaitForView([](const View &v) { return std::fabs(v.pitch) < 0.5f; }, view));
    observer_->MovePointer(-80, 0);
    ASSERT_TRUE(WaitForView([](const View &v) { return std::fabs(v.yaw) < 0.5f; }, view));
    ASSERT_TRUE(HoldUntil(XK_w, [](const View &v) { return v.x > 1100.0f; }, view));
    EXPECT_EQ(korrin_.out().find("ERROR"), std::string::npos) << korrin_.out();
}

// A door across the room that stays shut far longer than the test: the
// walk stops at it as at a wall.
TEST_F(HostPlay, AShutDoorStopsTheWalk)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap(
        "gate", WalkMap(0) + "model gate { \"classname\" \"func_door\" \"angle\" \"-1\" \"wait\" \"100000\"\n"
                             "  brush { min 500 0 0  max 516 512 256  face door_metal } }\n"));
    ASSERT_NO_FATAL_FAILURE(Open({"+map", "gate"}));
    View view;
    ASSERT_TRUE(WaitForView([](const View &v) { return std::fabs(v.z - kEyeAboveFloor) < 0.01f; }, view));
    ASSERT_TRUE(HoldUntil(XK_w, [](const View &v) { return v.x > 500 - kBoxHalf - 0.01f; }, view));
    EXPECT_NEAR(view.x, 500 - kBoxHalf, 0.01f);
    observer_->Hold(XK_w, true);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(WaitForView([](const View &) { return true; }, view));
        EXPECT_NEAR(view.x, 500 - kBoxHalf, 0.01f);
    }
    observer_->Hold(XK_w, false);
}

TEST_F(HostPlay, ARecordedWalkReplays)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap("walk", WalkMap(0)));
    ASSERT_NO_FATAL_FAILURE(Open({"+map", "walk"}));
    View view;
    ASSERT_TRUE(WaitForView([](const View &v) { return std::fabs(v.z - kEyeAboveFloor) < 0.01f; }, view));
    korrin_.Send("record walked");
    ASSERT_TRUE(korrin_.WaitForOutput("record: recording paths/walked.path\n"));
    ASSERT_TRUE(HoldUntil(XK_w, [](const View &v) { return v.x > 300.0f; }, view));
    korrin_.Send("stoprecord");
    ASSERT_TRUE(korrin_.WaitForOutput(" in paths/walked.path\n"));

    int recorded = 0;
    const size_t line = korrin_.out().rfind("record: ");
    ASSERT_EQ(sscanf(korrin_.out().c_str() + line, "record: %d frames", &recorded), 1);
    const std::string text = ReadFile(game_ + "/paths/walked.path");
    EXPECT_EQ(text.rfind("korrin-path 1\nmap walk\n", 0), 0u) << text;
    EXPECT_EQ(FrameLines(text), static_cast<size_t>(recorded));
    EXPECT_GT(recorded, 2);

    // Back to the middle, standing still there; then replayed twice, saving
    // the first frame, then the last: the camera follows the walk, not the
    // player.
    ASSERT_TRUE(HoldUntil(XK_s, [](const View &v) { return v.x < 200.0f; }, view));
    float last_x = -1.0f;
    ASSERT_TRUE(WaitForView(
        [&](const View &v) {
            const bool still = v.x == last_x;
            last_x = v.x;
            return still;
        },
        view));
    korrin_.Send("timedemo_screenshot 1");
    korrin_.Send("timedemo walked");
    korrin_.Send("timedemo_screenshot " + std::to_string(recorded));
    korrin_.Send("timedemo walked");
    korrin_.Send("echo replayed");
    ASSERT_TRUE(korrin_.WaitForOutput("replayed\n"));
    Figures figures;
    ASSERT_TRUE(ReadFigures(korrin_.out(), "walked", figures)) << korrin_.out();
    EXPECT_EQ(figures.frames, recorded);
    // The commands after it waited for its end.
    EXPECT_LT(korrin_.out().rfind("timedemo walked: "), korrin_.out().find("replayed\n"));
    const std::string first = ReadFile(game_ + "/screenshots/korrin00.tga");
    const std::string last = ReadFile(game_ + "/screenshots/korrin01.tga");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size(), last.size());
    EXPECT_FALSE(first == last) << "the replay did not move the camera";
}

// On a terminal a replay counts its frames in a line rewritten in place and
// wiped before the figures; into a pipe, and into the log, it writes none of
// that.
TEST_F(HostPlay, TimedemoShowsItsProgressOnATerminalAlone)
{
    constexpr const char *kWipe = "\r\033[K";
    for (const KorrinProcess::Output output : {KorrinProcess::Output::Pipe, KorrinProcess::Output::Terminal}) {
        const bool terminal = output == KorrinProcess::Output::Terminal;
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        const KorrinRun result = RunKorrin(Command({"+timedemo", "tour", "+quit"}), "", kKorrinDeadline, output);
        ASSERT_EQ(result.status, 0) << result.out;
        const size_t wiped = result.out.rfind(kWipe);
        Figures figures;
        ASSERT_TRUE(ReadFigures(result.out.substr(wiped == std::string::npos ? 0 : wiped), "tour", figures))
            << result.out;
        EXPECT_EQ(figures.frames, 4);
        if (terminal) {
            ExpectInOrder(result.out, {std::string(kWipe) + "timedemo tour: 1 / 4 frames",
                                       std::string(kWipe) + "timedemo tour: 4 / 4 frames",
                                       std::string(kWipe) + "timedemo tour: 4 frames, "});
        } else {
            EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find(" / 4 frames"), std::string::npos) << result.out;
        }
        const std::string log = ReadFile(game_ + "/console.log");
        EXPECT_NE(log.find("timedemo tour: 4 frames, "), std::string::npos) << log;
        EXPECT_EQ(log.find(" / 4 frames"), std::string::npos) << log;
    }
}

TEST_F(HostPlay, TimedemoOverTheCommittedPathDrawsTheSameFramesEachTime)
{
    const std::string path_text = ReadFile(game_ + "/paths/demo.path");
    const size_t frames = FrameLines(path_text);
    ASSERT_GT(frames, 20u * 30u) << "a walk of 20 seconds and more";
    std::vector<std::string> shots;
    for (int run = 0; run < 2; ++run) {
        KorrinRun result = RunKorrin(Command({"+set", "timedemo_screenshot", "180", "+set", "timedemo_times", "1",
                                              "+map", "demo", "+timedemo", "demo", "+quit"}),
                                     "", kKorrinPathDeadline);
        ASSERT_EQ(result.status, 0) << result.out;
        Figures figures;
        ASSERT_TRUE(ReadFigures(result.out, "demo", figures)) << result.out;
        EXPECT_EQ(figures.frames, static_cast<int>(frames));
        // Every frame's time, in the order drawn, in milliseconds as the
        // figures are.
        EXPECT_NE(result.out.find("timedemo demo: frame times in paths/demo.times\n"), std::string::npos);
        std::vector<double> times;
        std::istringstream times_text(ReadFile(game_ + "/paths/demo.times"));
        for (double ms = 0; times_text >> ms;)
            times.push_back(ms);
        ASSERT_EQ(times.size(), frames);
        EXPECT_TRUE(std::all_of(times.begin(), times.end(), [](double ms) { return ms > 0.0; }));
        std::sort(times.begin(), times.end());
        EXPECT_NEAR((times[(frames - 1) / 2] + times[frames / 2]) / 2.0, figures.median, 0.0002);
        EXPECT_NEAR(times[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(frames))) - 1], figures.p99,
                    0.0002);
        EXPECT_GT(figures.seconds, 0.0);
        EXPECT_NEAR(figures.fps, figures.frames / figures.seconds, figures.fps * 0.01 + 0.1);
        EXPECT_GT(figures.median, 0.0);
        EXPECT_GE(figures.p99, figures.median);
        EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
        char name[64];
        snprintf(name, sizeof name, "/screenshots/korrin%02d.tga", run);
        shots.push_back(ReadFile(game_ + name));
        ASSERT_GT(shots.back().size(), 18u + 3u * kKorrinWidth * kKorrinHeight - 1) << name;
    }
    // The frame shows something, and the same thing both times.
    const std::string &first = shots[0];
    EXPECT_GT(std::count_if(first.begin() + 18, first.end(), [](char c) { return c != 0; }),
              static_cast<long>(first.size() / 2));
    EXPECT_TRUE(shots[0] == shots[1]) << "the replays drew different frames";
}

// The lines "redundant NAME COUNT" of the test driver's summary, by name.
std::map<std::string, uint64_t> RedundantCalls(const std::string &summary)
{
    std::map<std::string, uint64_t> calls;
    std::istringstream in(summary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, name;
        uint64_t count = 0;
        if (words >> key >> name >> count && key == "redundant")
            calls[name] = count;
    }
    return calls;
}

// Replayed on the test GL driver, over the demo map with its entities and
// over the benchmark map, with each way of drawing two textures, with one,
// and with the world drawn in batches: no call sets a texture, unit, environment mode, capability, blend
// function or depth mask that GL already holds, from start-up to the end;
// and a second replay in the same run adds no redundant call of any kind.
// (Each new texture is given its filters as it is made, one of them GL's
// initial value: those come with the load, not with the frames.)
TEST_F(HostPlay, TimedemoSetsNoStateGlAlreadyHolds)
{
    fs::create_symlink(BuildDir() + "/base/maps/bench.bsp", game_ + "/maps/bench.bsp");
    const char *const paths[] = {"demo", "bench"};
    struct Way {
        const char *extensions;
        const char *batch; // gl_batch_world
    };
    const Way ways[] = {
        {"GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_EXT_point_parameters", "0"},
        {"GL_SGIS_multitexture GL_EXT_compiled_vertex_array", "0"},
        {"GL_EXT_compiled_vertex_array GL_EXT_point_parameters", "0"},
        {"GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_EXT_point_parameters", "1"},
    };
    const std::string summary = work_ + "/testgl-summary.txt";
    setenv("VENDRIL_TESTGL_SUMMARY", summary.c_str(), 1);
    // The redundant calls of a run that replays the path `replays` times.
    const auto replay = [&](const std::string &path, const char *batch, int replays) {
        std::vector<std::string> args = {"+set", "gl_driver", TestDriverPath(), "+set", "gl_batch_world", batch,
                                         "+map", path};
        for (int i = 0; i < replays; ++i)
            args.insert(args.end(), {"+timedemo", path});
        args.push_back("+quit");
        fs::remove(summary);
        KorrinRun result = RunKorrin(Command(args));
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(Count(result.out, "timedemo " + path + ": "), static_cast<size_t>(replays)) << result.out;
        const std::string counts = ReadFile(summary);
        EXPECT_NE(counts.find("glXSwapBuffers "), std::string::npos) << "no summary of the driver's calls";
        return RedundantCalls(counts);
    };
    for (const char *path : paths)
        for (const Way &way : ways) {
            SCOPED_TRACE(std::string(path) + " with " + way.extensions + ", gl_batch_world " + way.batch);
            setenv("VENDRIL_TESTGL_EXTENSIONS", way.extensions, 1);
            const std::map<std::string, uint64_t> once = replay(path, way.batch, 1);
            EXPECT_EQ(replay(path, way.batch, 2), once);
            std::map<std::string, uint64_t> state = once;
            state.erase("glTexParameterf");
            for (const auto &[name, count] : state)
                ADD_FAILURE() << count << " redundant " << name;
        }
    unsetenv("VENDRIL_TESTGL_EXTENSIONS");
    unsetenv("VENDRIL_TESTGL_SUMMARY");
}

TEST_F(HostPlay, TheModuleCountersGoOnTheScreenNotIntoTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap("walk", WalkMap(0)));
    // Nothing but the counters is drawn in the bottom left corner: no world,
    // a cleared screen.
    for (const char *speeds : {"0", "1"}) {
        SCOPED_TRACE(std::string("r_speeds ") + speeds);
        korrin_.Stop();
        ASSERT_NO_FATAL_FAILURE(Open({"+set", "r_speeds", speeds, "+set", "r_drawworld", "0", "+map", "walk"}));
        View view;
        ASSERT_TRUE(WaitForView([](const View &) { return true; }, view));
        auto lit = [](const Rgb &p) { return p.r + p.g + p.b > 200; };
        Snapshot screen;
        int text_pixels = 0;
        const bool shown = korrin_.WaitUntil([&] {
            screen = observer_->Grab(win_);
            text_pixels = screen.empty() ? 0 : screen.CountIn(8, kKorrinHeight - 16, 8 + 8 * 28, kKorrinHeight - 8, lit);
            return speeds[0] == '0' || text_pixels > 40;
        });
        EXPECT_TRUE(shown) << text_pixels;
        if (speeds[0] == '0') {
            EXPECT_EQ(text_pixels, 0);
        }
        EXPECT_EQ(korrin_.out().find(" wpoly "), std::string::npos) << korrin_.out();
    }
}

// A map file damaged in its tree: the host says so, goes on without
// collision or without the level, and keeps running.
TEST_F(HostPlay, DamagedMapsLeaveTheHostRunning)
{
    const std::vector<std::uint8_t> good = CompileMapSource(WalkMap(0));
    ASSERT_FALSE(good.empty());
    WorldFileHeader header;
    std::memcpy(&header, good.data(), sizeof header);
    auto node = [&](std::vector<std::uint8_t> &bytes, int index) {
        return reinterpret_cast<WorldFileNode *>(bytes.data() + header.lumps[WORLD_LUMP_NODES].offset) + index;
    };
    struct Case {
        const char *what;
        std::function<void(std::vector<std::uint8_t> &)> damage;
        const char *said;
    } cases[] = {
        {"a child out of range", [&](std::vector<std::uint8_t> &b) { node(b, 0)->children[0] = 1 << 20; },
         "map: maps/broken.bsp: node 0 has a child out of range; moving without collision\n"},
        {"a cycle", [&](std::vector<std::uint8_t> &b) { node(b, 1)->children[1] = 0; },
         " is reached twice; moving without collision\n"},
        {"cut short", [](std::vector<std::uint8_t> &b) { b.resize(b.size() / 2); }, "lies outside the file"},
        {"no header", [](std::vector<std::uint8_t> &b) { b.resize(40); }, "map: maps/broken.bsp: shorter than a map header\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        WriteGameFile("maps/broken.bsp", bytes);
        KorrinRun run = RunKorrin(Command({"+set", "host_frames", "20", "+map", "broken", "+viewpos"}));
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("viewpos: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("korrin: 20 frames in"), std::string::npos) << run.out;
    }
}

} // namespace
