// korrin placing what a map describes, on a private X server with Mesa: a
// keyframe model, a sprite, a beam, a particle emitter and the hand model
// each change the picture where they stand, the hand moves to the other side
// with "hand 1"; a door follows its cycle and its area link closes while it
// is shut; models that are missing or damaged are left out with a line; and
// a level's frames make no heap allocation once it is loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host_game.h"

namespace {

constexpr int kWidth = kKorrinWidth;
constexpr int kHeight = kKorrinHeight;

// A long lit room with one thing in each of four lanes across it, 128
// units in front of a camera at the lane's west end; a fifth lane between
// them is empty. Lanes are far enough apart that a view down one sees
// nothing of the others.
constexpr float kEyeHeight = 48.0f;
constexpr int kModelLane = 256, kSpriteLane = 768, kEmptyLane = 1024, kBeamLane = 1280, kSparkLane = 1792;

// An entity of map source from its keys and values.
std::string Entity(std::initializer_list<std::pair<std::string, std::string>> keys)
{
    std::string text = "entity {";
    for (const auto &[key, value] : keys)
        text += " \"" + key + "\" \"" + value + "\"";
    return text + " }\n";
}

// A point in front of the camera of a lane.
std::string InLane(int lane, int dy, int z)
{
    return "192 " + std::to_string(lane + dy) + " " + std::to_string(z);
}

std::string ThingsMap()
{
    std::string source = "worldspawn { \"message\" \"things\" }\n"
                         "ambient 30\n"
                         "brush { min -64 -64 -64  max 1088 2112 320  face stone_wall }\n"
                         "brush { min 0 0 0  max 1024 2048 256  contents empty\n"
                         "        face stone_wall  face -z floor_tiles }\n" +
                         Entity({{"classname", "info_player_start"}, {"origin", "64 1024 24"}});
    for (int lane : {kModelLane, kSpriteLane, kEmptyLane, kBeamLane, kSparkLane})
        source += "light origin 128 " + std::to_string(lane) + " 200  intensity 400\n";
    source += Entity(
        {{"classname", "misc_model"}, {"model", "models/box/tris.krp"}, {"origin", InLane(kModelLane, 0, 40)}});
    source += Entity(
        {{"classname", "misc_sprite"}, {"model", "sprites/emblem.krs"}, {"origin", InLane(kSpriteLane, 0, 16)}});
    source += Entity({{"classname", "misc_beam"},
                      {"origin", InLane(kBeamLane, -50, 48)},
                      {"end", InLane(kBeamLane, 50, 48)},
                      {"width", "8"},
                      {"alpha", "1"},
                      {"color", "246"}});
    source += Entity({{"classname", "misc_particles"},
                      {"origin", InLane(kSparkLane, 0, 40)},
                      {"effect", "sparks"},
                      {"count", "200"}});
    return source;
}

// A screenshot korrin wrote: 24-bit, bottom row first, blue first.
struct Shot {
    std::string tga;
    bool Valid() const { return tga.size() == 18u + 3u * kWidth * kHeight; }
    // (x, y) from the top left.
    Rgb At(int x, int y) const
    {
        const size_t at = 18 + (static_cast<size_t>(kHeight - 1 - y) * kWidth + static_cast<size_t>(x)) * 3;
        return {static_cast<unsigned char>(tga[at + 2]), static_cast<unsigned char>(tga[at + 1]),
                static_cast<unsigned char>(tga[at])};
    }
};

bool Differs(const Rgb &a, const Rgb &b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 12;
}

// Pixels of [x0, x1) x [y0, y1) that differ between two pictures.
int Changed(const Shot &a, const Shot &b, int x0, int y0, int x1, int y1)
{
    int changed = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            changed += Differs(a.At(x, y), b.At(x, y));
    return changed;
}

class HostEntities : public HostGame {
protected:
    // A path of one frame: the camera at (x, y, z) looking along +x at
    // scene time `time`.
    void WritePath(const std::string &name, const std::string &map, float time, float x, float y, float z)
    {
        char frame[160];
        snprintf(frame, sizeof frame, "%.4f %.3f %.3f %.3f 0 0 0\n", time, x, y, z);
        const std::string text = "korrin-path 1\nmap " + map + "\n" + frame;
        WriteGameFile("paths/" + name + ".path", std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    // Runs korrin over args (+quit is added) and reads the screenshots it
    // saved, korrin00.tga first.
    std::vector<Shot> RunForShots(const std::vector<std::string> &args, size_t shots, std::string &out)
    {
        std::vector<std::string> all = args;
        all.push_back("+quit");
        const KorrinRun run = RunKorrin(Command(all));
        out = run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
        std::vector<Shot> read;
        for (size_t i = 0; i < shots; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/screenshots/korrin%02zu.tga", i);
            read.push_back({ReadFile(game_ + name)});
            EXPECT_TRUE(read.back().Valid()) << name << "\n" << run.out;
        }
        return read;
    }
};

TEST_F(HostEntities, EachThingChangesThePictureWhereItStands)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap("things", ThingsMap()));
    struct Thing {
        const char *name;
        int lane;
        float time;      // of the view with the thing
        float gone_time; // of the view without it: the same, with r_drawentities 0, or later
        int least;       // pixels changed where it stands
    } things[] = {
        {"model", kModelLane, 0.0f, 0.0f, 2000},
        {"sprite", kSpriteLane, 0.0f, 0.0f, 2000},
        {"beam", kBeamLane, 0.0f, 0.0f, 2000},
        // Sparks fly 0.2 s into a burst and are gone 0.7 s into it.
        {"sparks", kSparkLane, 0.2f, 0.7f, 100},
    };
    // The hand stays away: it would change the picture too.
    std::vector<std::string> args = {"+set", "hand", "2", "+set", "timedemo_screenshot", "1", "+map", "things"};
    for (const Thing &t : things) {
        WritePath(t.name, "things", t.time, 64, static_cast<float>(t.lane), kEyeHeight);
        WritePath(std::string(t.name) + "_gone", "things", t.gone_time, 64, static_cast<float>(t.lane), kEyeHeight);
        const bool particles = t.time != t.gone_time;
        args.insert(args.end(), {"+timedemo", t.name, "+r_drawentities", particles ? "1" : "0", "+timedemo",
                                 std::string(t.name) + "_gone", "+r_drawentities", "1"});
    }
    std::string out;
    const std::vector<Shot> shots = RunForShots(args, 2 * std::size(things), out);
    for (size_t i = 0; i < std::size(things); ++i) {
        SCOPED_TRACE(things[i].name);
        const Shot &with = shots[2 * i], &without = shots[2 * i + 1];
        if (!with.Valid() || !without.Valid())
            continue;
        // Where it stands: the middle of the view. Nothing else changes.
        const int inside = Changed(with, without, kWidth / 4, kHeight / 4, 3 * kWidth / 4, 3 * kHeight / 4);
        const int everywhere = Changed(with, without, 0, 0, kWidth, kHeight);
        EXPECT_GE(inside, things[i].least);
        EXPECT_EQ(everywhere, inside);
    }
}

TEST_F(HostEntities, TheHandModelSitsRightAndMirrorsLeftWithHand1)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap("things", ThingsMap()));
    WritePath("empty", "things", 0.3f, 64, kEmptyLane, kEyeHeight);
    std::string out;
    const std::vector<Shot> shots =
        RunForShots({"+set", "timedemo_screenshot", "1", "+map", "things", "+hand", "0", "+timedemo", "empty",
                     "+hand", "2", "+timedemo", "empty", "+hand", "1", "+timedemo", "empty"},
                    3, out);
    if (!shots[0].Valid() || !shots[1].Valid() || !shots[2].Valid())
        return;
    const Shot &right = shots[0], &none = shots[1], &left = shots[2];
    // Below and right of the line of sight, and there only.
    const int right_low = Changed(right, none, kWidth / 2, kHeight / 2, kWidth, kHeight);
    EXPECT_GT(right_low, 2000);
    EXPECT_EQ(Changed(right, none, 0, 0, kWidth, kHeight), right_low);
    // Mirrored: every pixel the left hand covers is one the right hand
    // covers at the mirrored column, give or take one.
    const int left_low = Changed(left, none, 0, kHeight / 2, kWidth / 2, kHeight);
    EXPECT_EQ(Changed(left, none, 0, 0, kWidth, kHeight), left_low);
    EXPECT_NEAR(left_low, right_low, right_low / 20);
    int unmatched = 0;
    for (int y = kHeight / 2; y < kHeight; ++y)
        for (int x = 1; x < kWidth / 2; ++x) {
            if (!Differs(left.At(x, y), none.At(x, y)))
                continue;
            const int mirrored = kWidth - 1 - x;
            bool matched = false;
            for (int dx = -1; dx <= 1 && !matched; ++dx)
                matched = Differs(right.At(mirrored + dx, y), none.At(mirrored + dx, y));
            unmatched += !matched;
        }
    EXPECT_LT(unmatched, left_low / 50);
}

// Two rooms, each its own area, joined by a doorway the door fills when it
// is shut: closed 3 s, opening 1.2 s (120 units up), open 3 s, closing 1.2 s.
// The areas meet inside the door, so that the doorway's space on either
// side of it belongs to the room on that side.
constexpr const char *kDoorMap =
    "worldspawn { \"message\" \"doors\" }\n"
    "brush { min -64 -64 -64  max 1104 576 320  face stone_wall }\n"
    "brush { min 0 0 0  max 512 512 256  contents empty  face stone_wall }\n"
    "brush { min 528 0 0  max 1040 512 256  contents empty  face stone_wall }\n"
    "brush { min 512 192 0  max 528 320 128  contents empty  face stone_wall }\n"
    "area 2 { min 520 0 0  max 1040 512 256 }\n"
    "model door { \"classname\" \"func_door\" \"angle\" \"-1\" \"speed\" \"100\" \"lip\" \"8\" \"wait\" \"3\"\n"
    "  \"area_link\" \"1-2\"  brush { min 514 192 0  max 526 320 128  face door_metal } }\n"
    "light origin 256 256 200  intensity 400\n"
    "light origin 784 256 200  intensity 400\n"
    "entity { \"classname\" \"info_player_start\" \"origin\" \"128 256 24\" }\n";

TEST_F(HostEntities, TheDoorFollowsItsCycleAndClosesItsAreaLinkWhileShut)
{
    ASSERT_NO_FATAL_FAILURE(WriteMap("doors", kDoorMap));
    const struct {
        float time;
        float offset;
        bool closed;
    } times[] = {{1.0f, 0, true}, {3.6f, 60, false}, {5.0f, 120, false}, {7.8f, 60, false}, {9.0f, 0, true}};
    std::vector<std::string> args = {"+map", "doors"};
    for (size_t i = 0; i < std::size(times); ++i) {
        const std::string name = "door" + std::to_string(i);
        WritePath(name, "doors", times[i].time, 128, 256, kEyeHeight);
        args.insert(args.end(), {"+timedemo", name, "+entitylist"});
    }
    std::string out;
    RunForShots(args, 0, out);
    size_t at = 0;
    for (const auto &t : times) {
        SCOPED_TRACE(t.time);
        at = out.find("entitylist: ", at);
        ASSERT_NE(at, std::string::npos) << out;
        float when = -1;
        ASSERT_EQ(sscanf(out.c_str() + at, "entitylist: %*d entities, %*d particles at %f seconds", &when), 1);
        EXPECT_NEAR(when, t.time, 1e-3f);
        const size_t door = out.find("func_door *1 origin ", at);
        ASSERT_NE(door, std::string::npos) << out;
        float x = -1, y = -1, z = -1;
        ASSERT_EQ(sscanf(out.c_str() + door, "func_door *1 origin %f %f %f", &x, &y, &z), 3);
        EXPECT_FLOAT_EQ(x, 0.0f);
        EXPECT_FLOAT_EQ(y, 0.0f);
        EXPECT_NEAR(z, t.offset, 0.02f);
        const std::string line = out.substr(door, out.find('\n', door) - door);
        EXPECT_TRUE(line.ends_with(t.closed ? " closed" : " open")) << line;
        const size_t areas = out.find("entitylist: areas seen from 1:", door);
        ASSERT_NE(areas, std::string::npos) << out;
        EXPECT_EQ(out.substr(areas, out.find('\n', areas) - areas),
                  t.closed ? "entitylist: areas seen from 1: 1" : "entitylist: areas seen from 1: 1 2");
        at = out.find('\n', areas);
    }
}

TEST_F(HostEntities, MissingAndDamagedModelsAreLeftOutWithALine)
{
    WriteGameFile("junk/tris.krp", {'K', 'R', 'P', '2', 8, 0, 0, 0, 1, 2, 3});
    WriteGameFile("junk/bad.krs", {'K', 'R', 'S', '2', 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff});
    ASSERT_NO_FATAL_FAILURE(WriteMap(
        "junk", kDoorMap +
                    Entity({{"classname", "misc_model"}, {"model", "models/none/tris.krp"}, {"origin", "200 200 40"}}) +
                    Entity({{"classname", "misc_model"}, {"model", "junk/tris.krp"}, {"origin", "200 300 40"}}) +
                    Entity({{"classname", "misc_sprite"}, {"model", "junk/bad.krs"}, {"origin", "200 100 40"}}) +
                    Entity({{"classname", "misc_model"}, {"model", "models/box/tris.krp"}, {"origin", "300 256 40"}})));
    WritePath("junk", "junk", 1.0f, 128, 256, kEyeHeight);
    std::string out;
    RunForShots({"+map", "junk", "+timedemo", "junk", "+entitylist"}, 0, out);
    ExpectInOrder(out, {"map: no model models/none/tris.krp; left out\n", "map: model junk/tris.krp cannot be used (",
                        "map: sprite junk/bad.krs cannot be used (", "timedemo junk: 1 frames", "entitylist: "});
    // The rest of the level is there.
    EXPECT_NE(out.find(" models/box/tris.krp origin 300.00 256.00 40.00"), std::string::npos) << out;
    EXPECT_NE(out.find(" models/hand/tris.krp origin 128.00 256.00 48.00"), std::string::npos) << out;
}

// The counting library preloaded into korrin counts every allocation of
// the process; a level standing still and the demo path's replay make
// none, with one texture unit, with two, and with two drawing the world
// in batches. The module draws through the test GL driver here: Mesa's
// shader compiler allocates whenever it meets a state it has not compiled
// yet.
TEST_F(HostEntities, TheLevelsFramesMakeNoHeapAllocation)
{
    struct Way {
        const char *extensions; // offered by the test driver
        const char *batch;      // gl_batch_world
    };
    const Way ways[] = {
        {"", "0"},
        {"GL_ARB_multitexture GL_EXT_compiled_vertex_array", "0"},
        {"GL_ARB_multitexture GL_EXT_compiled_vertex_array", "1"},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(std::string("extensions \"") + way.extensions + "\", gl_batch_world " + way.batch);
        std::vector<std::string> words = {"/usr/bin/env",
                                          "LD_PRELOAD=" + BuildDir() + "/tests/vendril_heap_counter.so",
                                          std::string("VENDRIL_TESTGL_EXTENSIONS=") + way.extensions};
        // AddressSanitizer wants to come first; the counter only reads its hook.
        const char *asan = std::getenv("ASAN_OPTIONS");
        words.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0");
        const std::vector<std::string> command =
            Command({"+set", "gl_driver", TestDriverPath(), "+set", "gl_batch_world", way.batch, "+map", "demo"});
        words.insert(words.end(), command.begin(), command.end());
        // Each run collects its own output.
        KorrinProcess korrin;
        ASSERT_TRUE(korrin.Start(words));
        korrin.Send("heapcount 60");
        ASSERT_TRUE(korrin.WaitForOutput("heapcount: 60 frames, ")) << korrin.out();
        EXPECT_NE(korrin.out().find("heapcount: 60 frames, 0 heap allocations\n"), std::string::npos)
            << korrin.out();
        korrin.Send("heapcount 300; timedemo demo");
        ASSERT_TRUE(korrin.WaitForOutput("heapcount: 300 frames, ")) << korrin.out();
        EXPECT_NE(korrin.out().find("heapcount: 300 frames, 0 heap allocations\n"), std::string::npos)
            << korrin.out();
        korrin.Send("quit");
        EXPECT_EQ(korrin.WaitForExit(), 0) << korrin.out();
    }
}

} // namespace
