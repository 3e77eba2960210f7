// The host's own reading of a level, on maps compiled from source by the
// content tool: the collision tree (contents at points, box traces, damaged
// files refused without a crash), the player's movement through it (walls,
// floors, stairs, ledges, jumps, crouching, windows, liquids, noclip, the
// same walk at any frame rate), the level content of the entity text (light
// style patterns, dynamic lights, area links), entity text and camera
// path text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera_path.h"
#include "collision.h"
#include "compiled_map.h"
#include "entities.h"
#include "level_content.h"
#include "map_file.h"
#include "player.h"

namespace {

// A closed room 1024 x 512 x 256 (x, y, z from 0) carved from a solid
// block, with more brushes after it.
std::string RoomSource(const std::string &extra)
{
    return "worldspawn { \"message\" \"room\" }\n"
           "brush { min -64 -64 -64  max 1088 576 320  face stone_wall }\n"
           "brush { min 0 0 0  max 1024 512 256  contents empty  face stone_wall }\n" +
           extra + "\nentity { \"classname\" \"info_player_start\" \"origin\" \"64 256 24\" }\n";
}

CollisionMap LoadRoom(const std::string &extra)
{
    const std::vector<std::uint8_t> file = CompileMapSource(RoomSource(extra));
    CollisionMap map;
    std::string error;
    EXPECT_TRUE(CM_Load(file, map, error)) << error;
    return map;
}

// Where the body's origin rests on a floor at height z, and where it stops
// in front of a wall at x facing +x.
constexpr float kGap = 1.0f / 32.0f;
float StandingOrigin(float floor) { return floor - kPlayerMins[2] + kGap; }
float StopBefore(float wall) { return wall - kPlayerMaxs[0] - kGap; }

// Spawns at `from` and moves by `wish` for `seconds` in frames of `frame`.
PlayerState Walk(const CollisionMap &map, const Vec3 &from, const PlayerWish &wish, float seconds,
                 float frame = 1.0f / 60.0f, bool noclip = false)
{
    PlayerState player;
    player.noclip = noclip;
    PM_Spawn(player, from, &map);
    for (float t = 0.0f; t < seconds; t += frame)
        PM_Move(player, wish, frame, &map);
    return player;
}

PlayerWish Forward(float speed, float yaw = 0.0f, float up = 0.0f)
{
    PlayerWish wish;
    wish.forward = speed;
    wish.up = up;
    wish.angles = {0.0f, yaw, 0.0f};
    return wish;
}

// ------------------------------------------------------------ collision

TEST(HostCollision, ContentsAndTracesFollowTheCompiledBrushes)
{
    const CollisionMap map = LoadRoom("brush { min 400 0 0  max 416 512 256  contents window  face window_glass }\n"
                                      "brush { min 600 0 0  max 800 512 64  contents water  face water_blue }\n");
    struct Point {
        Vec3 at;
        int contents;
    } points[] = {
        {{100, 100, 100}, 0},
        {{-32, 100, 100}, CONTENTS_SOLID},
        {{100, 100, -32}, CONTENTS_SOLID},
        {{408, 100, 100}, CONTENTS_WINDOW},
        {{700, 100, 32}, CONTENTS_WATER},
        {{700, 100, 100}, 0},
    };
    for (const Point &p : points)
        EXPECT_EQ(CM_PointContents(map, p.at), p.contents) << p.at[0] << " " << p.at[1] << " " << p.at[2];

    // A box swept toward the window stops in front of it; the water does
    // not stop anything.
    const Vec3 mins{-16, -16, -24}, maxs{16, 16, 32};
    CollisionTrace hit = CM_BoxTrace(map, {100, 256, 100}, {500, 256, 100}, mins, maxs, kContentsBlocking);
    EXPECT_LT(hit.fraction, 1.0f);
    EXPECT_NEAR(hit.end[0], 400 - 16, 0.1f);
    EXPECT_FLOAT_EQ(hit.normal[0], -1.0f);
    EXPECT_FALSE(hit.start_solid);
    CollisionTrace through = CM_BoxTrace(map, {500, 256, 100}, {1100, 256, 30}, mins, maxs, kContentsBlocking);
    EXPECT_NEAR(through.end[0], 1024 - 16, 0.1f);
    EXPECT_NEAR(through.end[2], 100 - 70 * (1024 - 16 - 500) / 600.0f, 0.1f);

    // Into the floor at a slant: the box rests on it.
    CollisionTrace floor = CM_BoxTrace(map, {100, 256, 100}, {200, 256, -100}, mins, maxs, kContentsBlocking);
    EXPECT_NEAR(floor.end[2], 24, 0.1f);
    EXPECT_FLOAT_EQ(floor.normal[2], 1.0f);

    // Starting in a wall.
    CollisionTrace stuck = CM_BoxTrace(map, {8, 256, 100}, {8, 256, 100}, mins, maxs, kContentsBlocking);
    EXPECT_TRUE(stuck.start_solid);
    EXPECT_TRUE(stuck.all_solid);
    EXPECT_EQ(stuck.fraction, 0.0f);
}

// The tree of a compiled map, damaged one way at a time.
struct TreeFile {
    std::vector<std::uint8_t> bytes;
    WorldFileHeader header{};
    explicit TreeFile(std::vector<std::uint8_t> file) : bytes(std::move(file))
    {
        std::memcpy(&header, bytes.data(), sizeof header);
    }
    template <typename Record>
    Record *At(int lump, size_t index)
    {
        return reinterpret_cast<Record *>(bytes.data() + header.lumps[lump].offset) + index;
    }
    size_t Count(int lump, size_t size) const { return static_cast<size_t>(header.lumps[lump].length) / size; }
    void SetLump(int lump, int32_t offset, int32_t length)
    {
        WorldFileHeader changed = header;
        changed.lumps[lump] = {offset, length};
        std::memcpy(bytes.data(), &changed, sizeof changed);
    }
};

TEST(HostCollision, DamagedTreesAreRefusedWithAReason)
{
    const std::vector<std::uint8_t> good = CompileMapSource(RoomSource(""));
    ASSERT_FALSE(good.empty());
    struct Case {
        const char *what;
        void (*damage)(TreeFile &);
        const char *reason;
    } cases[] = {
        {"short file", [](TreeFile &f) { f.bytes.resize(100); }, "shorter than a map header"},
        {"magic", [](TreeFile &f) { f.bytes[0] = 'X'; }, "not a world map"},
        {"version", [](TreeFile &f) { f.bytes[4] = 37; }, "version 37"},
        {"nodes past the end",
         [](TreeFile &f) { f.SetLump(WORLD_LUMP_NODES, f.header.lumps[WORLD_LUMP_NODES].offset, 1 << 30); },
         "nodes lump lies outside the file"},
        {"negative offset", [](TreeFile &f) { f.SetLump(WORLD_LUMP_PLANES, -4, 20); },
         "planes lump lies outside the file"},
        {"planes not whole",
         [](TreeFile &f) {
             f.SetLump(WORLD_LUMP_PLANES, f.header.lumps[WORLD_LUMP_PLANES].offset,
                       f.header.lumps[WORLD_LUMP_PLANES].length - 3);
         },
         "planes lump is not a whole number of records"},
        {"no leaves", [](TreeFile &f) { f.SetLump(WORLD_LUMP_LEAVES, 0, 0); }, "no leaves"},
        {"no models", [](TreeFile &f) { f.SetLump(WORLD_LUMP_MODELS, 0, 0); }, "no world model"},
        {"plane index", [](TreeFile &f) { f.At<WorldFileNode>(WORLD_LUMP_NODES, 0)->plane = 1 << 20; },
         "has no plane"},
        {"negative plane", [](TreeFile &f) { f.At<WorldFileNode>(WORLD_LUMP_NODES, 1)->plane = -1; },
         "has no plane"},
        {"node child", [](TreeFile &f) { f.At<WorldFileNode>(WORLD_LUMP_NODES, 0)->children[1] = 1 << 20; },
         "child out of range"},
        {"leaf child",
         [](TreeFile &f) {
             f.At<WorldFileNode>(WORLD_LUMP_NODES, 0)->children[0] =
                 -1 - static_cast<int32_t>(f.Count(WORLD_LUMP_LEAVES, sizeof(WorldFileLeaf)));
         },
         "child out of range"},
        {"cycle", [](TreeFile &f) { f.At<WorldFileNode>(WORLD_LUMP_NODES, 1)->children[0] = 0; },
         "reached twice"},
        {"head node", [](TreeFile &f) { f.At<WorldFileModel>(WORLD_LUMP_MODELS, 0)->head_node = -3; },
         "head node -3 is out of range"},
        {"not finite",
         [](TreeFile &f) { f.At<WorldFilePlane>(WORLD_LUMP_PLANES, 2)->dist = std::numeric_limits<float>::infinity(); },
         "plane 2 is not finite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TreeFile file(good);
        c.damage(file);
        CollisionMap map;
        std::string error;
        EXPECT_FALSE(CM_Load(file.bytes, map, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(map.leaves.empty() && map.nodes.empty());
        // An empty map is still safe to ask.
        EXPECT_EQ(CM_PointContents(map, {1, 2, 3}), 0);
        EXPECT_EQ(CM_BoxTrace(map, {0, 0, 0}, {10, 0, 0}, {}, {}, kContentsBlocking).fraction, 1.0f);
    }
}

// Every byte of the tree's lumps set to values that matter to indices: the
// map is either refused or walked without reading outside it (the
// sanitizers would tell).
TEST(HostCollision, EveryTreeByteDamagedIsSafe)
{
    const std::vector<std::uint8_t> good = CompileMapSource(RoomSource(""));
    ASSERT_FALSE(good.empty());
    const TreeFile layout(good);
    int refused = 0, loaded = 0;
    for (int lump : {int{WORLD_LUMP_NODES}, int{WORLD_LUMP_MODELS}, int{WORLD_LUMP_PLANES}}) {
        const WorldFileLump &where = layout.header.lumps[lump];
        for (int32_t at = where.offset; at < where.offset + where.length; ++at)
            for (std::uint8_t value : {0x00, 0x7f, 0x80, 0xff}) {
                std::vector<std::uint8_t> bytes = good;
                bytes[static_cast<size_t>(at)] = value;
                CollisionMap map;
                std::string error;
                if (!CM_Load(bytes, map, error)) {
                    ++refused;
                    continue;
                }
                ++loaded;
                CM_PointContents(map, {100, 100, 100});
                CM_BoxTrace(map, {64, 256, 24}, {900, 300, 10}, kPlayerMins, kPlayerMaxs, kContentsBlocking);
            }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

// ------------------------------------------------------------ movement

TEST(HostPlayer, WalksStopAtWallsAndClimbOnlyStairs)
{
    struct Case {
        const char *what;
        std::string brushes;
        Vec3 from;
        PlayerWish wish;
        float seconds;
        Vec3 expected; // of the origin; a component that is NaN is not checked
        float jump_at = -1.0f; // up is wished from then on
    };
    const float any = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"falls to the floor", "", {200, 256, 200}, {}, 2.0f, {200, 256, StandingOrigin(0)}},
        {"stops at a wall", "", {64, 256, 24}, Forward(300), 5.0f, {StopBefore(1024), 256, StandingOrigin(0)}},
        // Into the wall at 30 degrees: it slides along it to the corner.
        {"slides along a wall", "", {900, 64, 24}, Forward(300, 30), 5.0f, {StopBefore(1024), 512 - 16 - kGap, any}},
        {"climbs a stair", "brush { min 300 0 0  max 1024 512 16  face stone_wall }\n", {64, 256, 24},
         Forward(300), 5.0f, {StopBefore(1024), 256, StandingOrigin(16)}},
        {"climbs a flight of stairs",
         "brush { min 300 0 0  max 1024 512 16  face stone_wall }\n"
         "brush { min 340 0 16  max 1024 512 32  face stone_wall }\n"
         "brush { min 380 0 32  max 1024 512 48  face stone_wall }\n",
         {64, 256, 24}, Forward(300), 5.0f, {StopBefore(1024), 256, StandingOrigin(48)}},
        {"stops at a ledge", "brush { min 300 0 0  max 1024 512 24  face stone_wall }\n", {64, 256, 24},
         Forward(300), 5.0f, {StopBefore(300), 256, StandingOrigin(0)}},
        {"jumps onto a ledge", "brush { min 300 0 0  max 1024 512 30  face stone_wall }\n", {64, 256, 24},
         Forward(300), 5.0f, {StopBefore(1024), 256, any}, 0.55f},
        {"a window blocks", "brush { min 500 0 0  max 516 512 256  contents window  face window_glass }\n",
         {64, 256, 24}, Forward(300), 5.0f, {StopBefore(500), 256, StandingOrigin(0)}},
        {"water does not", "brush { min 300 0 0  max 1024 512 30  contents water  face water_blue }\n",
         {64, 256, 24}, Forward(300), 6.0f, {StopBefore(1024), 256, any}},
        {"noclip flies through walls", "", {64, 256, 24}, Forward(300), 5.0f, {64 + 300 * 5, 256, 24}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CollisionMap map = LoadRoom(c.brushes);
        ASSERT_FALSE(map.leaves.empty());
        const bool noclip = std::string(c.what).starts_with("noclip");
        PlayerState player;
        if (c.jump_at < 0.0f) {
            player = Walk(map, c.from, c.wish, c.seconds, 1.0f / 60.0f, noclip);
        } else {
            player = Walk(map, c.from, c.wish, c.jump_at);
            PlayerWish jump = c.wish;
            jump.up = 200;
            for (float t = c.jump_at; t < c.seconds; t += 1.0f / 60.0f)
                PM_Move(player, jump, 1.0f / 60.0f, &map);
        }
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(c.expected[i]))
                continue;
            EXPECT_NEAR(player.origin[i], c.expected[i], noclip ? 6.0f : 0.05f) << "axis " << i;
        }
    }
}

TEST(HostPlayer, TheEyeStandsAtEyeHeightAndCrouchesUnderLowCeilings)
{
    // A passage 40 units high: too low to walk through standing.
    const CollisionMap map = LoadRoom("brush { min 400 0 40  max 600 512 256  face stone_wall }\n");
    const PlayerState standing = Walk(map, {64, 256, 24}, Forward(200), 4.0f);
    EXPECT_NEAR(PM_EyePosition(standing)[2], kPlayerEyeHeight - kPlayerMins[2] + kGap, 0.01f);
    EXPECT_NEAR(standing.origin[0], StopBefore(400), 0.05f);
    EXPECT_TRUE(standing.on_ground);

    const PlayerState crouched = Walk(map, {64, 256, 24}, Forward(200, 0, -200), 6.0f);
    EXPECT_TRUE(crouched.crouched);
    EXPECT_GT(crouched.origin[0], 600.0f);
    EXPECT_NEAR(PM_EyePosition(crouched)[2], kPlayerCrouchEyeHeight - kPlayerMins[2] + kGap, 0.01f);

    // Letting go under the ceiling keeps the crouch until there is room.
    PlayerState under = Walk(map, {64, 256, 24}, Forward(200, 0, -200), 4.4f);
    ASSERT_GT(under.origin[0], 400 + 16.0f);
    ASSERT_LT(under.origin[0], 600 - 16.0f);
    PM_Move(under, PlayerWish{}, 0.1f, &map);
    EXPECT_TRUE(under.crouched);
}

TEST(HostPlayer, TheSameWalkAtAnyFrameRate)
{
    const CollisionMap map = LoadRoom("brush { min 500 0 0  max 1024 512 16  face stone_wall }\n");
    PlayerWish wish = Forward(200, 10, 200); // jumps now and then, climbs the stair
    const PlayerState slow = Walk(map, {64, 256, 24}, wish, 2.0f, 1.0f / 10.0f);
    const PlayerState fast = Walk(map, {64, 256, 24}, wish, 2.0f, 1.0f / 250.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(slow.origin[i], fast.origin[i], 1.0f) << "axis " << i;
}

TEST(HostPlayer, ASwimmerClimbsOutOfAPool)
{
    // A pit 96 deep, water up to 16 below the floor.
    const CollisionMap map = LoadRoom("brush { min 300 0 -96  max 700 512 0  contents empty  face stone_wall }\n"
                                      "brush { min 300 0 -96  max 700 512 -16  contents water  face water_blue }\n");
    // Swimming up and on toward the edge.
    PlayerState player = Walk(map, {500, 256, -40}, Forward(200, 0, 200), 6.0f);
    EXPECT_GT(player.origin[0], 700.0f);
    EXPECT_NEAR(player.origin[2], StandingOrigin(0), 0.05f);
    EXPECT_EQ(player.water_level, 0);
}

// ------------------------------------------------------------ level content

LevelContent ReadContent(const std::string &text, std::vector<std::string> &warnings)
{
    return Lvl_Read(Ent_Parse(text), warnings);
}

TEST(HostLevel, LightStylesFollowTheirPatterns)
{
    const struct {
        char step;
        float value;
    } steps[] = {{'0', 0.0f}, {'5', 0.5f}, {'9', 0.9f}, {'A', 1.0f}, {'a', 1.0f}, {'F', 1.5f},
                 {'k', 2.0f}, {'K', 2.0f}, {'L', 1.0f}, {'#', 1.0f}, {' ', 1.0f}};
    for (const auto &s : steps)
        EXPECT_FLOAT_EQ(Lvl_StepValue(s.step), s.value) << s.step;

    std::vector<std::string> warnings;
    const LevelContent content = ReadContent(
        R"({ "classname" "worldspawn" "lightstyle1" "0AK" "lightstyle63" "5" "lightstyle0" "0" "lightstyle64" "0" })",
        warnings);
    EXPECT_EQ(warnings.size(), 2u); // styles 0 and 64 have no pattern
    std::vector<LightStyle> styles(kLevelStyleCount);
    const struct {
        float time;
        float style1;
    } times[] = {{0.05f, 0.0f}, {0.15f, 1.0f}, {0.25f, 2.0f}, {0.35f, 0.0f}, {100.45f, 2.0f}, {-0.05f, 2.0f}};
    for (const auto &t : times) {
        Lvl_LightStyles(content, t.time, styles);
        EXPECT_FLOAT_EQ(styles[1].brightness, t.style1) << t.time;
        EXPECT_FLOAT_EQ(styles[1].rgb[0], t.style1) << t.time;
        EXPECT_FLOAT_EQ(styles[1].rgb[2], t.style1) << t.time;
        EXPECT_FLOAT_EQ(styles[63].brightness, 0.5f);
        EXPECT_FLOAT_EQ(styles[0].brightness, 1.0f);
        EXPECT_FLOAT_EQ(styles[2].brightness, 1.0f);
        EXPECT_FLOAT_EQ(styles[255].brightness, 1.0f);
    }
}

TEST(HostLevel, DynamicLightsPulseAndSway)
{
    std::vector<std::string> warnings;
    const LevelContent content = ReadContent(R"({ "classname" "worldspawn" "sky" "kitsky" "skyrotate" "4" "skyaxis" "0 1 0" }
{ "classname" "light_dynamic" "origin" "10 20 30" "light" "200" "_color" "1 0.5 2" "pulse" "2" }
{ "classname" "light_dynamic" "origin" "0 0 0" "light" "100" "move" "40 0 -8" "period" "2" }
{ "classname" "light_dynamic" "origin" "0 0" "light" "100" }
{ "classname" "light_dynamic" "origin" "0 0 0" "light" "-5" }
{ "classname" "light_dynamic" "origin" "0 0 0" "light" "50" "period" "0" })",
                                             warnings);
    EXPECT_EQ(content.sky, "kitsky");
    EXPECT_FLOAT_EQ(content.sky_rotate, 4.0f);
    EXPECT_FLOAT_EQ(content.sky_axis[1], 1.0f);
    ASSERT_EQ(content.lights.size(), 3u);
    EXPECT_EQ(warnings.size(), 3u); // two lights left out, one period ignored
    EXPECT_FLOAT_EQ(content.lights[0].color[2], 1.0f); // held to 0..1
    EXPECT_FLOAT_EQ(content.lights[2].period, 4.0f);

    DynamicLight lights[SCENE_MAX_LIGHTS];
    const struct {
        float time;
        float intensity0;
        float x1, z1;
    } times[] = {{0.0f, 150.0f, 0.0f, 0.0f}, {0.125f, 200.0f, 40 * 0.38268f, -8 * 0.38268f},
                 {0.375f, 100.0f, 40 * 0.92388f, -8 * 0.92388f}, {0.5f, 150.0f, 40.0f, -8.0f}};
    for (const auto &t : times) {
        ASSERT_EQ(Lvl_DynamicLights(content, t.time, lights), 3);
        EXPECT_NEAR(lights[0].intensity, t.intensity0, 0.01f) << t.time;
        EXPECT_FLOAT_EQ(lights[0].origin[2], 30.0f);
        EXPECT_NEAR(lights[1].origin[0], t.x1, 0.01f) << t.time;
        EXPECT_NEAR(lights[1].origin[2], t.z1, 0.01f) << t.time;
        EXPECT_FLOAT_EQ(lights[1].intensity, 100.0f);
    }
    // Only as many as fit.
    EXPECT_EQ(Lvl_DynamicLights(content, 0.0f, std::span<DynamicLight>(lights, 2)), 2);
}

TEST(HostLevel, AreasFloodThroughTheirLinks)
{
    std::vector<std::string> warnings;
    const LevelContent content = ReadContent(R"({ "classname" "worldspawn" }
{ "classname" "info_area_links" "links" "1-2  2-3 4-5 6-0 7-300 x-1 8" })",
                                             warnings);
    EXPECT_TRUE(content.has_area_links);
    EXPECT_EQ(warnings.size(), 4u);
    std::array<unsigned char, kLevelAreaBytes> bits{};
    auto seen = [&](int area) { return (bits[static_cast<size_t>(area >> 3)] >> (area & 7)) & 1; };
    const struct {
        int from;
        std::vector<int> visible;
    } cases[] = {{1, {1, 2, 3}}, {3, {1, 2, 3}}, {4, {4, 5}}, {6, {6}}, {9, {9}}, {0, {}}, {256, {}}, {-1, {}}};
    for (const auto &c : cases) {
        Lvl_AreaBits(content, c.from, bits);
        for (int area = 0; area < WORLD_MAX_AREAS; ++area) {
            const bool expected = std::find(c.visible.begin(), c.visible.end(), area) != c.visible.end();
            EXPECT_EQ(seen(area), expected) << "from " << c.from << " area " << area;
        }
    }
    EXPECT_FALSE(ReadContent(R"({ "classname" "worldspawn" })", warnings).has_area_links);
}

TEST(HostLevel, EntityTextIsReadUpToWhereItBreaks)
{
    const struct {
        const char *text;
        size_t entities;
        size_t keys_of_last;
    } cases[] = {
        {R"({ "a" "1" "b" "2" } { "c" "3" })", 2, 1},
        {"{ \"a\" \"1\" }\0{ \"b\" \"2\" }", 1, 1},
        {R"({ "a" "1" } { "b" )", 1, 1},          // no value
        {R"({ "a" "1" } { "b" "2" )", 1, 1},      // no closing brace
        {R"({ "a" "1" } { b "2" })", 1, 1},       // a key must be quoted
        {R"({ "a" "1" } junk { "b" "2" })", 1, 1},
        {R"({ "a" "unterminated })", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<MapEntity> entities = Ent_Parse(std::string_view(c.text, std::strlen(c.text) + 12));
        ASSERT_EQ(entities.size(), c.entities);
        if (!entities.empty()) {
            EXPECT_EQ(entities.back().keys.size(), c.keys_of_last);
        }
    }
    Vec3 v{};
    float n = 0;
    EXPECT_TRUE(Ent_Vector("1 -2.5 3e2", v));
    EXPECT_FLOAT_EQ(v[2], 300.0f);
    for (const char *bad : {"1 2", "1 2 3 4", "1 x 3", "nan 0 0", "1e99 0 0", ""})
        EXPECT_FALSE(Ent_Vector(bad, v)) << bad;
    EXPECT_TRUE(Ent_Number(" 45 ", n));
    EXPECT_FLOAT_EQ(n, 45.0f);
    EXPECT_FALSE(Ent_Number("45deg", n));
}

// ------------------------------------------------------------ camera paths

TEST(HostCameraPath, WrittenFramesReadBackAndBadTextIsRefused)
{
    std::string text = Path_Header("demo");
    const PathFrame frames[] = {{0.0f, {1, 2, 3}, {4, 5, 6}}, {0.0166f, {-1.5f, 2.25f, 46.03125f}, {-10, 359.5f, 0}}};
    for (const PathFrame &frame : frames) {
        char line[256];
        text.append(line, Path_FormatFrame(frame, line, sizeof line));
    }
    CameraPath path;
    std::string error;
    ASSERT_TRUE(Path_Parse(text, path, error)) << error;
    EXPECT_EQ(path.map, "demo");
    ASSERT_EQ(path.frames.size(), 2u);
    EXPECT_FLOAT_EQ(path.frames[1].time, 0.0166f);
    EXPECT_NEAR(path.frames[1].origin[2], 46.03125f, 0.001f);
    EXPECT_FLOAT_EQ(path.frames[1].angles[1], 359.5f);

    const struct {
        const char *text;
        const char *reason;
    } bad[] = {
        {"", "empty"},
        {"# nothing\n", "empty"},
        {"korrin-path 2\n", "line 1: not a camera path"},
        {"korrin-path 1\n0 1 2 3 4 5\n", "line 2: not a frame"},
        {"korrin-path 1\n0 1 2 3 4 5 6 7\n", "line 2: not a frame"},
        {"korrin-path 1\n\n0 1 2 nan 4 5 6\n", "line 3: not a frame"},
        {"korrin-path 1\n1 1 2 3 4 5 6\n0.5 1 2 3 4 5 6\n", "line 3: time goes back"},
        {"korrin-path 1\n0 1 2 3 4 5 6\nmap late\n", "line 3: not a frame"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(Path_Parse(b.text, path, error)) << b.text;
        EXPECT_NE(error.find(b.reason), std::string::npos) << b.text << ": " << error;
        EXPECT_TRUE(path.frames.empty());
    }
    EXPECT_TRUE(Path_Parse("korrin-path 1\r\n# a comment\r\n  0 1 2 3 4 5 6  \r\n", path, error)) << error;
    EXPECT_EQ(path.frames.size(), 1u);
}

} // namespace
