// The host's own reading of a level, on maps compiled from source by the
// content tool: the collision tree (contents at points, box traces, damaged
// files refused without a crash), the player's movement through it (walls,
// floors, stairs, ledges, jumps, crouching, windows, doors, liquids,
// noclip, the same walk at any frame rate), the level content of the entity
// text (light style patterns, dynamic lights, area links and the doors that
// close them), the entities placed in the level and their motion, particle
// emitters, entity text and camera path text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "camera_path.h"
#include "collision.h"
#include "compiled_map.h"
#include "entities.h"
#include "level_content.h"
#include "level_entities.h"
#include "map_file.h"
#include "particles.h"
#include "player.h"

namespace {

// A closed room 1024 x 512 x 256 (x, y, z from 0) carved from a solid
// block, with more brushes after it.
std::string RoomSource(const std::string &extra)
{
    // Brush order carries meaning: the empty brush hollows the solid block because it comes after
    // it, and `extra` comes after both, so its brushes are added to the finished room. The block
    // reaches 64 units beyond the room on each side, which gives the walls, floor and ceiling
    // their thickness.
    return "worldspawn { \"message\" \"room\" }\n"
           "brush { min -64 -64 -64  max 1088 576 320  face stone_wall }\n"
           "brush { min 0 0 0  max 1024 512 256  contents empty  face stone_wall }\n" +
           extra + "\nentity { \"classname\" \"info_player_start\" \"origin\" \"64 256 24\" }\n";
}

CollisionMap LoadRoom(const std::string &extra)
{
    // Tests that go on to damage the bytes call CompileMapSource themselves; this helper is for
    // those that need only the loaded tree.
    const std::vector<std::uint8_t> file = CompileMapSource(RoomSource(extra));
    CollisionMap map;
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // here and the map is still returned. A caller that would be misled by an empty map has to
    // check `map.leaves` itself.
    EXPECT_TRUE(CM_Load(file, map, error)) << error;
    return map;
}

// Where the body's origin rests on a floor at height z, and where it stops
// in front of a wall at x facing +x.
constexpr float kGap = 1.0f / 32.0f;
// The box bottom lies at a negative offset from the origin, so subtracting it raises the result.
// With a bottom of -24, a floor at 16 gives 16 + 24 + 0.03125 = 40.03125.
float StandingOrigin(float floor) { return floor - kPlayerMins[2] + kGap; }
// With a half width of 16, a wall at 1024 gives 1024 - 16 - 0.03125 = 1007.96875. It is meant for
// movement toward +x only, since it uses the box's upper x side.
float StopBefore(float wall) { return wall - kPlayerMaxs[0] - kGap; }

// Spawns at `from` and moves by `wish` for `seconds` in frames of `frame`.
PlayerState Walk(const CollisionWorld &world, const Vec3 &from, const PlayerWish &wish, float seconds,
                 float frame = 1.0f / 60.0f, bool noclip = false)
{
    PlayerState player;
    // Set before the spawn and not again afterwards, so the noclip case also relies on PM_Spawn
    // leaving the flag alone.
    player.noclip = noclip;
    PM_Spawn(player, from, world);
    // The time is a running float sum, so rounding can add one frame more than `seconds / frame`.
    // Comparisons of a body that is still moving at the end need a tolerance wider than one frame
    // of travel.
    for (float t = 0.0f; t < seconds; t += frame)
        PM_Move(player, wish, frame, world);
    return player;
}

// A door (inline model *1) across the room, 16 thick at x = 500, standing
// in its closed place.
constexpr const char *kDoorAcross =
    "model door { \"classname\" \"func_door\" \"angle\" \"-1\"\n"
    "  brush { min 500 0 0  max 516 512 256  face door_metal } }\n";

PlayerWish Forward(float speed, float yaw = 0.0f, float up = 0.0f)
{
    // Yaw 0 faces +x and a positive yaw turns toward +y. A positive `up` asks for a jump or for
    // swimming upward, a negative one for a crouch.
    PlayerWish wish;
    wish.forward = speed;
    wish.up = up;
    wish.angles = {0.0f, yaw, 0.0f};
    return wish;
}

// ------------------------------------------------------------ collision

TEST(HostCollision, ContentsAndTracesFollowTheCompiledBrushes)
{
    // The window spans the whole width and height of the room, so no trace along x can pass beside
    // it. The water is only 64 high and leaves air above it.
    const CollisionMap map = LoadRoom("brush { min 400 0 0  max 416 512 256  contents window  face window_glass }\n"
                                      "brush { min 600 0 0  max 800 512 64  contents water  face water_blue }\n");
    // The negative coordinates lie inside the 64 thick shell. The last two points share x and y
    // and differ only in height, one below the water's surface at 64 and one above it.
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
    // The box's leading side is 16 ahead of its origin, so the origin ends near 384. The tolerance
    // of 0.1 allows for a small gap left in front of the surface.
    EXPECT_NEAR(hit.end[0], 400 - 16, 0.1f);
    EXPECT_FLOAT_EQ(hit.normal[0], -1.0f);
    EXPECT_FALSE(hit.start_solid);
    // Starts beyond the window and slopes down through the water: at x = 700 the origin is at
    // about 76.7 and the box bottom at 52.7, below the surface at 64. Only the far wall may end
    // this sweep.
    CollisionTrace through = CM_BoxTrace(map, {500, 256, 100}, {1100, 256, 30}, mins, maxs, kContentsBlocking);
    EXPECT_NEAR(through.end[0], 1024 - 16, 0.1f);
    // The height follows from the share of the path covered: 508 of 600 units along x, so 100 - 70
    // * 508 / 600, about 40.7. This checks that the end point stays on the line of the sweep.
    EXPECT_NEAR(through.end[2], 100 - 70 * (1024 - 16 - 500) / 600.0f, 0.1f);

    // Into the floor at a slant: the box rests on it.
    CollisionTrace floor = CM_BoxTrace(map, {100, 256, 100}, {200, 256, -100}, mins, maxs, kContentsBlocking);
    // The box bottom is 24 below the origin, so the origin rests near 24 on the floor at 0.
    EXPECT_NEAR(floor.end[2], 24, 0.1f);
    EXPECT_FLOAT_EQ(floor.normal[2], 1.0f);

    // Starting in a wall.
    CollisionTrace stuck = CM_BoxTrace(map, {8, 256, 100}, {8, 256, 100}, mins, maxs, kContentsBlocking);
    // At x = 8 the box reaches back to -8, into the wall that ends at 0. Start and end are the
    // same point, so this also covers a sweep of no length, which must report a fraction of
    // exactly 0.
    EXPECT_TRUE(stuck.start_solid);
    EXPECT_TRUE(stuck.all_solid);
    EXPECT_EQ(stuck.fraction, 0.0f);
}

// The tree of a compiled map, damaged one way at a time.
struct TreeFile {
    // The bytes are what gets loaded. The header beside them is a copy taken from the undamaged
    // file, used to find records, and it does not follow later changes to the bytes.
    std::vector<std::uint8_t> bytes;
    WorldFileHeader header{};
    explicit TreeFile(std::vector<std::uint8_t> file) : bytes(std::move(file))
    {
        // Reads a full header without checking the size, so the file must be at least that long.
        // The short file case works because its damage is done after construction.
        std::memcpy(&header, bytes.data(), sizeof header);
    }
    // Returns a pointer straight into `bytes`, so writing through it does the damage. Neither
    // argument is checked, and resizing `bytes` makes earlier pointers invalid.
    template <typename Record>
    Record *At(int lump, size_t index)
    {
        return reinterpret_cast<Record *>(bytes.data() + header.lumps[lump].offset) + index;
    }
    // Counts by the good header's length, so the answer stays the same after SetLump.
    size_t Count(int lump, size_t size) const { return static_cast<size_t>(header.lumps[lump].length) / size; }
    // A copy of the file with one damage done to it.
    static TreeFile Damaged(const std::vector<std::uint8_t> &good, const std::function<void(TreeFile &)> &damage)
    {
        // The constructor takes its own copy of the vector, so one case's damage does not carry
        // over into the next.
        TreeFile file(good);
        damage(file);
        return file;
    }
    void SetLump(int lump, int32_t offset, int32_t length)
    {
        // Edits a copy and writes that over the start of the file. `header` keeps the good
        // offsets, so a damage function can still use At and Count after calling this; a second
        // call would undo the first, as it starts from the good header again.
        WorldFileHeader changed = header;
        changed.lumps[lump] = {offset, length};
        std::memcpy(bytes.data(), &changed, sizeof changed);
    }
};

// Each case breaks one thing in an otherwise good file and expects part of the message that
// belongs to it. Matching the reason matters: without it, a file refused by an earlier, unrelated
// check would pass as well.
TEST(HostCollision, DamagedTreesAreRefusedWithAReason)
{
    const std::vector<std::uint8_t> good = CompileMapSource(RoomSource(""));
    ASSERT_FALSE(good.empty());
    struct Case {
        const char *what;
        // A plain function pointer, so the damage lambdas in this table cannot capture anything.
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
             // Cutting 3 bytes keeps the lump inside the file, so the bounds check passes and only
             // the check for whole records can refuse it.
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
             // A negative child names a leaf as -1 minus its index, so this is the first value
             // past the last leaf. With 10 leaves the valid values run from -1 to -10, and this
             // writes -11.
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
        const TreeFile file = TreeFile::Damaged(good, c.damage);
        CollisionMap map;
        std::string error;
        // The load is given only the bytes; the good header kept in `file` has no part in it.
        EXPECT_FALSE(CM_Load(file.bytes, map, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refused load must leave nothing half read behind, even where the fault is found after
        // other lumps were in order.
        EXPECT_TRUE(map.leaves.empty() && map.nodes.empty());
        // An empty map is still safe to ask.
        EXPECT_EQ(CM_PointContents(map, {1, 2, 3}), 0);
        // With no tree there is nothing to hit, so the sweep runs its full length and the fraction
        // is 1.
        EXPECT_EQ(CM_BoxTrace(map, {0, 0, 0}, {10, 0, 0}, {}, {}, kContentsBlocking).fraction, 1.0f);
    }
}

// A brush model whose own tree is damaged is left without collision; the
// world keeps its own.
TEST(HostCollision, ABrushModelWithADamagedTreeBlocksNothing)
{
    const std::vector<std::uint8_t> good = CompileMapSource(RoomSource(kDoorAcross));
    ASSERT_FALSE(good.empty());
    // The TreeFile is a temporary that lives until the end of this statement. The head node is
    // copied out as an int before it goes, so no pointer into it is kept.
    const int door_head = TreeFile(good).At<WorldFileModel>(WORLD_LUMP_MODELS, 1)->head_node;
    struct Case {
        const char *what;
        // A std::function rather than a plain pointer, because the cycle case captures
        // `door_head`.
        std::function<void(TreeFile &)> damage;
        bool blocks;
    } cases[] = {
        {"whole", [](TreeFile &) {}, true},
        {"head node out of range", [](TreeFile &f) { f.At<WorldFileModel>(WORLD_LUMP_MODELS, 1)->head_node = 1 << 20; },
         false},
        {"a cycle",
         [&](TreeFile &f) {
             // The door's first node becomes its own child, a loop that a walk down the tree would
             // never leave.
             f.At<WorldFileNode>(WORLD_LUMP_NODES, static_cast<size_t>(door_head))->children[1] = door_head;
         },
         false},
    };
    // Model 1 with no offset, so the door stands where it was compiled.
    const CollisionMover door{1, {}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TreeFile file = TreeFile::Damaged(good, c.damage);
        CollisionMap map;
        std::string error;
        // Damage to a brush model's tree must not refuse the map, whereas a bad head node in model
        // 0, the world, does.
        ASSERT_TRUE(CM_Load(file.bytes, map, error)) << error;
        EXPECT_EQ(CM_ModelHasTree(map, 1), c.blocks);
        // The map has only the world and one door, so model 2 does not exist. Asking about it must
        // answer no.
        EXPECT_FALSE(CM_ModelHasTree(map, 2));
        // The line from x = 100 to 900 crosses only the door. Its end therefore tells the two
        // outcomes apart: just before 500 if the door has a tree, the full 900 if it has none.
        const CollisionTrace trace = CM_WorldTrace(CollisionWorld(&map, {&door, 1}), {100, 256, 100}, {900, 256, 100},
                                                   kPlayerMins, kPlayerMaxs, kContentsBlocking);
        EXPECT_EQ(trace.fraction < 1.0f, c.blocks);
        EXPECT_NEAR(trace.end[0], c.blocks ? StopBefore(500) : 900.0f, 0.1f);
    }
}

// Every byte of the tree's lumps set to values that matter to indices: the
// map is either refused or walked without reading outside it (the
// sanitizers would tell).
TEST(HostCollision, EveryTreeByteDamagedIsSafe)
{
    // The room without extra brushes keeps the tree small, which matters because the map is loaded
    // again four times for every byte of the three lumps.
    const std::vector<std::uint8_t> good = CompileMapSource(RoomSource(""));
    ASSERT_FALSE(good.empty());
    const TreeFile layout(good);
    int refused = 0, loaded = 0;
    for (int lump : {int{WORLD_LUMP_NODES}, int{WORLD_LUMP_MODELS}, int{WORLD_LUMP_PLANES}}) {
        const WorldFileLump &where = layout.header.lumps[lump];
        // The four values matter most in the top byte of a little-endian index. An index of 5
        // becomes 0x7f000005, a huge positive number, with 0x7f, and -16777211 with 0xff. In the
        // lower bytes they give wrong indices that are nearer to the valid range.
        for (int32_t at = where.offset; at < where.offset + where.length; ++at)
            for (std::uint8_t value : {0x00, 0x7f, 0x80, 0xff}) {
                std::vector<std::uint8_t> bytes = good;
                bytes[static_cast<size_t>(at)] = value;
                CollisionMap map;
                std::string error;
                // Either outcome is allowed for a single byte, since some changes leave a tree
                // that is still well formed.
                if (!CM_Load(bytes, map, error)) {
                    ++refused;
                    continue;
                }
                ++loaded;
                // The results are ignored: a damaged but accepted map may answer anything, as long
                // as both queries come back. The sweep slants through much of the room to visit
                // many nodes.
                CM_PointContents(map, {100, 100, 100});
                CM_BoxTrace(map, {64, 256, 24}, {900, 300, 10}, kPlayerMins, kPlayerMaxs, kContentsBlocking);
            }
    }
    // Both counts must be above zero. If no file were refused, or none loaded, one half of the
    // test would have checked nothing.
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
        // A negative value, the default, means the walk has no jump.
        float jump_at = -1.0f; // up is wished from then on
        // Three states are told apart: no value puts no mover in the world, a zero vector puts the
        // door in its compiled place, and any other vector is an offset from there.
        std::optional<Vec3> door = std::nullopt; // where model *1 is moved to, when it blocks
    };
    // Stands for a component whose final value depends on details the case is not about.
    const float any = std::numeric_limits<float>::quiet_NaN();
    // Five seconds at 300 is 1500 units, more than the 960 from x = 64 to the far wall, so an
    // unblocked walk ends at that wall. The stair cases use rises of 16 and the ledge a rise of
    // 24, which puts the step limit between them. An offset of -300 brings the door's near side
    // from 500 to 200, and one of 248 up lifts its bottom almost to the ceiling.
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
        {"a closed door blocks", kDoorAcross, {64, 256, 24}, Forward(300), 5.0f,
         {StopBefore(500), 256, StandingOrigin(0)}, -1.0f, Vec3{}},
        {"a door blocks where it was moved", kDoorAcross, {64, 256, 24}, Forward(300), 5.0f,
         {StopBefore(200), 256, StandingOrigin(0)}, -1.0f, Vec3{-300, 0, 0}},
        {"an open door does not", kDoorAcross, {64, 256, 24}, Forward(300), 5.0f,
         {StopBefore(1024), 256, StandingOrigin(0)}, -1.0f, Vec3{0, 0, 248}},
        {"a door that closed on the body lets it walk out", kDoorAcross, {508, 256, 24}, Forward(300), 5.0f,
         {StopBefore(1024), 256, StandingOrigin(0)}, -1.0f, Vec3{}},
        {"a door without a mover does not block", kDoorAcross, {64, 256, 24}, Forward(300), 5.0f,
         {StopBefore(1024), 256, StandingOrigin(0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Compiled anew for each case, because the brushes differ.
        const CollisionMap map = LoadRoom(c.brushes);
        ASSERT_FALSE(map.leaves.empty());
        // Chosen by how the label begins, so renaming that case changes what it runs.
        const bool noclip = std::string(c.what).starts_with("noclip");
        std::vector<CollisionMover> movers;
        if (c.door)
            movers.push_back({1, *c.door});
        // The list of movers is completed before the world is built from it, and it stays in scope
        // together with the map while the player moves.
        const CollisionWorld world(&map, movers);
        PlayerState player;
        if (c.jump_at < 0.0f) {
            player = Walk(world, c.from, c.wish, c.seconds, 1.0f / 60.0f, noclip);
        } else {
            // Walks without the jump first. At 300 for 0.55 s the body covers about 165 units and
            // is near x = 229, still short of the ledge at 300 when the jump begins.
            player = Walk(world, c.from, c.wish, c.jump_at);
            PlayerWish jump = c.wish;
            jump.up = 200;
            // Goes on with the same player, without a new spawn, so speed and position carry over
            // into the jump.
            for (float t = c.jump_at; t < c.seconds; t += 1.0f / 60.0f)
                PM_Move(player, jump, 1.0f / 60.0f, world);
        }
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(c.expected[i]))
                continue;
            // A blocked body is at rest, so its place must be exact to 0.05. The noclip flight is
            // still moving when time runs out, and one frame is 300 / 60 = 5 units, so 6 allows
            // for a frame more or less.
            EXPECT_NEAR(player.origin[i], c.expected[i], noclip ? 6.0f : 0.05f) << "axis " << i;
        }
    }
}

TEST(HostPlayer, TheEyeStandsAtEyeHeightAndCrouchesUnderLowCeilings)
{
    // A passage 40 units high: too low to walk through standing.
    const CollisionMap map = LoadRoom("brush { min 400 0 40  max 600 512 256  face stone_wall }\n");
    // Passing the map's address makes a world with no movers. Four seconds at 200 would carry the
    // body past x = 800, so stopping at 400 can only come from the low ceiling.
    const PlayerState standing = Walk(&map, {64, 256, 24}, Forward(200), 4.0f);
    // The eye height counts from the body's origin, not from its feet, so the height of the
    // resting origin is added to it.
    EXPECT_NEAR(PM_EyePosition(standing)[2], kPlayerEyeHeight - kPlayerMins[2] + kGap, 0.01f);
    EXPECT_NEAR(standing.origin[0], StopBefore(400), 0.05f);
    EXPECT_TRUE(standing.on_ground);

    const PlayerState crouched = Walk(&map, {64, 256, 24}, Forward(200, 0, -200), 6.0f);
    // Still crouched beyond the passage because the wish for it is held to the end of the walk,
    // not because of the ceiling.
    EXPECT_TRUE(crouched.crouched);
    EXPECT_GT(crouched.origin[0], 600.0f);
    // The same `kPlayerMins[2]` serves here as when standing: crouching lowers the top of the body
    // and leaves the feet and the origin where they were.
    EXPECT_NEAR(PM_EyePosition(crouched)[2], kPlayerCrouchEyeHeight - kPlayerMins[2] + kGap, 0.01f);

    // Letting go under the ceiling keeps the crouch until there is room.
    PlayerState under = Walk(&map, {64, 256, 24}, Forward(200, 0, -200), 4.4f);
    // The whole box must be under the block, so the origin has to lie between 416 and 584. After
    // 4.4 s from x = 64 that needs an average speed of about 80 to 118, well below the 200 wished
    // for. A change to the crouching speed may require another duration here.
    ASSERT_GT(under.origin[0], 400 + 16.0f);
    ASSERT_LT(under.origin[0], 600 - 16.0f);
    // An empty wish asks for no crouch, so only the lack of headroom can keep the body down.
    PM_Move(under, PlayerWish{}, 0.1f, &map);
    EXPECT_TRUE(under.crouched);
}

TEST(HostPlayer, TheSameWalkAtAnyFrameRate)
{
    const CollisionMap map = LoadRoom("brush { min 500 0 0  max 1024 512 16  face stone_wall }\n");
    PlayerWish wish = Forward(200, 10, 200); // jumps now and then, climbs the stair
    // Frames of 0.1 s against frames of 0.004 s, for the same two seconds. Movement that depended
    // on the length of a frame would drift apart by more than the one unit allowed.
    const PlayerState slow = Walk(&map, {64, 256, 24}, wish, 2.0f, 1.0f / 10.0f);
    const PlayerState fast = Walk(&map, {64, 256, 24}, wish, 2.0f, 1.0f / 250.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(slow.origin[i], fast.origin[i], 1.0f) << "axis " << i;
}

TEST(HostPlayer, ASwimmerClimbsOutOfAPool)
{
    // A pit 96 deep, water up to 16 below the floor.
    const CollisionMap map = LoadRoom("brush { min 300 0 -96  max 700 512 0  contents empty  face stone_wall }\n"
                                      "brush { min 300 0 -96  max 700 512 -16  contents water  face water_blue }\n");
    // Swimming up and on toward the edge.
    PlayerState player = Walk(&map, {500, 256, -40}, Forward(200, 0, 200), 6.0f);
    // The near edge of the floor is at x = 700 and the water ends 16 below it. Being past the
    // edge, at standing height and with no water about the body shows that the climb was finished
    // and not merely begun.
    EXPECT_GT(player.origin[0], 700.0f);
    EXPECT_NEAR(player.origin[2], StandingOrigin(0), 0.05f);
    EXPECT_EQ(player.water_level, 0);
}

// ------------------------------------------------------------ level content

LevelContent ReadContent(const std::string &text, std::vector<std::string> &warnings)
{
    // Runs the same two steps for all content tests: the text is split into entities, then their
    // keys are read. Problems with single keys come back as warnings, which the tests count.
    return Lvl_Read(Ent_Parse(text), warnings);
}

TEST(HostLevel, LightStylesFollowTheirPatterns)
{
    // A digit is tenths, so '5' is 0.5. Letters go on from A at 1.0 by a tenth each up to K at
    // 2.0, in either case, so 'F' is 1.5. Anything else, L included, counts as normal brightness
    // of 1.0.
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
    // Sized for all styles, as Lvl_LightStyles has to fill in those without a pattern too. The
    // checks on styles 0, 2 and 255 depend on that.
    std::vector<LightStyle> styles(kLevelStyleCount);
    // Each letter lasts 0.1 s, and the samples fall in the middle of a step to stay clear of
    // rounding. At 100.45 s the step is 1004, and 1004 modulo 3 is 2, the letter K. At -0.05 s the
    // step is -1, which wraps to the last letter, K again.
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
    // The light with two origin numbers and the one with negative light are dropped. The last one
    // stays and only loses its period, so it becomes `lights[2]`.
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
    // A period of 0 cannot be divided by, so the default of 4 s is used instead.
    EXPECT_FLOAT_EQ(content.lights[2].period, 4.0f);

    DynamicLight lights[SCENE_MAX_LIGHTS];
    // The first light pulses twice a second between half and full: 200 * (0.75 + 0.25 * sin(4 * pi
    // * t)), which gives 200 at 0.125 s and 100 at 0.375 s. The second sways by its move vector
    // times sin(pi * t) for a period of 2 s, so at 0.125 s the factor is sin(22.5 degrees) =
    // 0.38268.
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
        // A light without a pulse keeps its full value while it moves.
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
    // Three links are good. The other four entries are refused one by one: area 0, area 300, a
    // name that is not a number, and a lone number without a partner. The good links before them
    // still count.
    EXPECT_EQ(warnings.size(), 4u);
    std::array<unsigned char, kLevelAreaBytes> bits{};
    // One bit per area, lowest bit first: area 9 is bit 1 of byte 1.
    auto seen = [&](int area) { return (bits[static_cast<size_t>(area >> 3)] >> (area & 7)) & 1; };
    // Links work in both directions and through other areas, so 1 reaches 3 by way of 2. An area
    // without links sees only itself, and one outside 1 to 255 sees nothing. Closing 1-3 changes
    // nothing because no such link exists; closing 3-2 leaves 1 with 2.
    const struct {
        int from;
        std::vector<int> visible;
        std::vector<AreaLink> closed = {};
    } cases[] = {{1, {1, 2, 3}}, {3, {1, 2, 3}}, {4, {4, 5}}, {6, {6}}, {9, {9}}, {0, {}}, {256, {}}, {-1, {}},
                 // A shut door cuts its link both ways, given in either order.
                 {1, {1}, {{2, 1}}}, {3, {2, 3}, {{1, 2}}}, {1, {1, 2}, {{3, 2}, {5, 4}}}, {1, {1, 2, 3}, {{1, 3}}}};
    for (const auto &c : cases) {
        // The same array serves all cases, so the call must clear what the previous one set. A bit
        // left over would show up in the loop below, which checks unseen areas as well as seen
        // ones.
        Lvl_AreaBits(content, c.from, bits, c.closed);
        for (int area = 0; area < WORLD_MAX_AREAS; ++area) {
            const bool expected = std::find(c.visible.begin(), c.visible.end(), area) != c.visible.end();
            EXPECT_EQ(seen(area), expected) << "from " << c.from << " area " << area << " closed "
                                            << c.closed.size();
        }
    }
    // The flag lets a caller tell a map that declares no links from one whose areas are simply not
    // connected.
    EXPECT_FALSE(ReadContent(R"({ "classname" "worldspawn" })", warnings).has_area_links);
}

// ------------------------------------------------------------ placed entities

// The model lump of a map with a world and three inline models.
std::vector<WorldFileModel> ThreeModels()
{
    // Entry 0 is the world and stays empty; entity keys such as "*1" index this list directly. The
    // box sizes matter to the tests: model 1 is 120 high, model 3 is 64 wide in y, and the middle
    // of model 2 is (5, 10, 15).
    std::vector<WorldFileModel> models(4);
    models[1] = {{500, 0, 0}, {516, 128, 120}, {}, 0, 0, 0};
    models[2] = {{0, 0, 0}, {10, 20, 30}, {}, 0, 0, 0};
    models[3] = {{0, 0, 0}, {16, 64, 100}, {}, 0, 0, 0};
    return models;
}

LevelEntities ReadPlaced(const std::string &text, std::vector<std::string> &warnings)
{
    return Lvl_ReadEntities(Ent_Parse(text), ThreeModels(), warnings);
}

TEST(HostLevel, PlacedEntitiesReadTheirKeysOrTheirDefaults)
{
    std::vector<std::string> warnings;
    // Good and bad entities are mixed on purpose, so that dropping one must not disturb those
    // after it. The second misc_model alone accounts for four warnings: its frames, shell, alpha
    // and skin.
    const LevelEntities placed = ReadPlaced(R"({ "classname" "worldspawn" }
{ "classname" "misc_model" "model" "models/a/tris.krp" "origin" "1 2 3" "angle" "30" "skin" "1" "frames" "2 5"
  "shell" "gold" "alpha" "0.5" }
{ "classname" "misc_model" "model" "models/b/tris.krp" "origin" "0 0 0" "frames" "5 2" "frame" "3" "shell" "purple"
  "alpha" "2" "skin" "-1" }
{ "classname" "misc_model" "model" "models/c/tris.krp" }
{ "classname" "misc_sprite" "model" "sprites/s.krs" "origin" "4 5 6" "frames" "0 3" }
{ "classname" "misc_beam" "origin" "0 0 0" "end" "100 0 0" "width" "4.6" }
{ "classname" "misc_beam" "origin" "0 0 0" }
{ "classname" "misc_particles" "origin" "7 8 9" "effect" "sparks" "count" "0" }
{ "classname" "misc_particles" "origin" "7 8 9" "effect" "fountain" "count" "1024" "color" "40" }
{ "classname" "misc_particles" "origin" "7 8 9" "effect" "smoke" }
{ "classname" "func_door" "model" "*1" "angle" "-1" "lip" "8" "speed" "50" "wait" "2" "area_link" "1-2" }
{ "classname" "func_door" "model" "*1" "angle" "90" }
{ "classname" "func_door" "model" "*3" "angle" "90" "area_link" "1" }
{ "classname" "func_rotating" "model" "*2" "axis" "y" "speed" "-45" }
{ "classname" "func_wall" "model" "*9" }
{ "classname" "func_wall" "model" "*" })",
                                            warnings);
    // Left out: a model without an origin, a beam without an end, an
    // unknown effect, two missing inline models. Defaults: frames, shell,
    // alpha, skin, count, area_link.
    EXPECT_EQ(warnings.size(), 11u);

    ASSERT_EQ(placed.models.size(), 2u);
    const LevelModel &a = placed.models[0];
    EXPECT_EQ(a.path, "models/a/tris.krp");
    EXPECT_FLOAT_EQ(a.origin[2], 3.0f);
    EXPECT_FLOAT_EQ(a.yaw, 30.0f);
    EXPECT_EQ(a.skin, 1);
    EXPECT_EQ(a.frames.first, 2);
    EXPECT_EQ(a.frames.last, 5);
    // The translucent flag comes from the alpha of 0.5, not from a key of its own. The second
    // model's refused alpha falls back to 1, so it gets no such flag.
    EXPECT_EQ(a.flags, ENTF_SHELL_GOLD | ENTF_TRANSLUCENT);
    EXPECT_FLOAT_EQ(a.alpha, 0.5f);
    const LevelModel &b = placed.models[1];
    // The range "5 2" runs backward and is refused, so the single "frame" of 3 is used as both
    // ends.
    EXPECT_EQ(b.frames.first, 3);
    EXPECT_EQ(b.frames.last, 3);
    EXPECT_EQ(b.flags, 0);
    EXPECT_FLOAT_EQ(b.alpha, 1.0f);
    EXPECT_EQ(b.skin, 0);

    ASSERT_EQ(placed.sprites.size(), 1u);
    EXPECT_EQ(placed.sprites[0].frames.last, 3);
    EXPECT_EQ(placed.sprites[0].flags, 0);
    ASSERT_EQ(placed.beams.size(), 1u);
    // A fractional width is rounded to the nearest whole number, 4.6 to 5. The colour and alpha
    // after it are the defaults for a beam that names neither.
    EXPECT_EQ(placed.beams[0].width, 5);
    EXPECT_EQ(placed.beams[0].color, 250);
    EXPECT_FLOAT_EQ(placed.beams[0].alpha, 0.6f);
    ASSERT_EQ(placed.emitters.size(), 2u);
    // A count of 0 is refused and replaced by 32, while 1024 is accepted as it stands.
    EXPECT_EQ(placed.emitters[0].count, 32);
    EXPECT_EQ(placed.emitters[0].color, 242);
    EXPECT_EQ(placed.emitters[1].count, 1024);
    EXPECT_EQ(placed.emitters[1].color, 40);

    // One brush per inline model: the second door naming *1 is not placed.
    ASSERT_EQ(placed.brushes.size(), 3u);
    const LevelBrush &up = placed.brushes[0];
    EXPECT_EQ(up.motion, BrushMotion::Door);
    EXPECT_FLOAT_EQ(up.direction[2], 1.0f);
    // A door travels the size of its box along its direction less the lip. An angle of -1 means
    // straight up, so it is the height of 120 less 8.
    EXPECT_FLOAT_EQ(up.travel, 120.0f - 8.0f);
    EXPECT_FLOAT_EQ(up.speed, 50.0f);
    EXPECT_TRUE(up.has_link);
    EXPECT_EQ(up.link, (AreaLink{1, 2}));
    const LevelBrush &side = placed.brushes[1];
    EXPECT_EQ(side.model, 3);
    EXPECT_NEAR(side.direction[1], 1.0f, 1e-6f);
    // An angle of 90 points along +y, so the 64 of that side counts, less the default lip of 8.
    // The direction comes from a sine and cosine, hence the tolerance.
    EXPECT_NEAR(side.travel, 64.0f - 8.0f, 1e-3f);
    EXPECT_FLOAT_EQ(side.wait, 3.0f);
    // The area_link "1" names only one area, so the link is ignored but the door is still placed.
    EXPECT_FALSE(side.has_link);
    const LevelBrush &fan = placed.brushes[2];
    EXPECT_EQ(fan.motion, BrushMotion::Rotating);
    // Turning about the y axis is pitch, the first of the three entity angles.
    EXPECT_EQ(fan.angle, 0);
    EXPECT_FLOAT_EQ(fan.speed, -45.0f);
    // The pivot is the middle of the model's box, since the entity gives no origin.
    EXPECT_EQ(fan.pivot, (Vec3{5, 10, 15}));
}

TEST(HostLevel, ModelsAndSpritesStepTenTimesASecond)
{
    // The step is the time times ten, wrapped to the length of the range. It picks the old frame,
    // and the new one follows it. At 0.39 s the step is 3, so the old frame is 5, the new one
    // wraps to 2, and 0.1 of the old remains. A time that is not a number counts as 0, and a range
    // of one frame has nothing to blend.
    const struct {
        FrameRange range;
        float time;
        int frame, old_frame;
        float back_lerp;
    } cases[] = {
        {{2, 5}, 0.0f, 3, 2, 1.0f},      {{2, 5}, 0.05f, 3, 2, 0.5f},  {{2, 5}, 0.1f, 4, 3, 1.0f},
        {{2, 5}, 0.39f, 2, 5, 0.1f},     {{2, 5}, 1000.05f, 3, 2, 0.5f}, {{2, 5}, -0.05f, 2, 5, 0.5f},
        {{2, 5}, std::numeric_limits<float>::quiet_NaN(), 3, 2, 1.0f}, {{3, 3}, 0.75f, 3, 3, 0.0f},
        {{0, 1}, 0.25f, 1, 0, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        const FrameBlend blend = Lvl_FrameAt(c.range, c.time);
        EXPECT_EQ(blend.frame, c.frame);
        EXPECT_EQ(blend.old_frame, c.old_frame);
        // At 1000.05 s a float is off by up to about 0.00003, which becomes 0.0003 after the
        // multiplication by ten, still within the tolerance.
        EXPECT_NEAR(blend.back_lerp, c.back_lerp, 1e-3f);
    }

    LevelModel model;
    model.origin = {1, 2, 3};
    model.yaw = 40;
    model.skin = 2;
    model.frames = {0, 7};
    model.flags = ENTF_SHELL_RED;
    // This one entity is filled in turn by the model, sprite, hand and beam calls below. Each must
    // therefore overwrite what the one before left in the fields checked here, such as the model's
    // blend of 0.5 before the sprite.
    SceneEntity entity{};
    Lvl_PlaceModel(model, 0.75f, entity);
    EXPECT_EQ(entity.frame, 0);
    EXPECT_EQ(entity.old_frame, 7);
    EXPECT_FLOAT_EQ(entity.back_lerp, 0.5f);
    // The module blends the origins too: the old one is the same.
    EXPECT_FLOAT_EQ(entity.old_origin[1], 2.0f);
    EXPECT_FLOAT_EQ(entity.angles[1], 40.0f);
    EXPECT_EQ(entity.skin_number, 2);
    EXPECT_EQ(entity.flags, ENTF_SHELL_RED);
    EXPECT_FLOAT_EQ(entity.alpha, 1.0f);

    // Sprites do not blend.
    LevelSprite sprite;
    sprite.frames = {1, 3};
    // Step 4 in a range of three frames is the second one, 1 + 1 = 2.
    Lvl_PlaceSprite(sprite, 0.45f, entity);
    EXPECT_EQ(entity.frame, 2);
    EXPECT_FLOAT_EQ(entity.back_lerp, 0.0f);

    Lvl_PlaceHand({10, 20, 30}, {5, 90, 0}, 0.75f, entity);
    EXPECT_EQ(entity.flags, ENTF_HAND_MODEL | ENTF_DEPTH_SQUEEZE);
    EXPECT_EQ(entity.frame, 0);
    // At 0.75 s the step is 7, the last frame of a hand with 8. Changing that constant may call
    // for another time here.
    EXPECT_EQ(entity.old_frame, kLevelHandFrames - 1);
    EXPECT_FLOAT_EQ(entity.old_origin[2], 30.0f);
    EXPECT_FLOAT_EQ(entity.angles[0], 5.0f);

    LevelBeam beam;
    beam.start = {0, 0, 8};
    beam.end = {64, 0, 8};
    beam.color = 246;
    // The pointer is never followed. It only has to be something other than null, so that the
    // check below proves the call cleared it.
    entity.model = reinterpret_cast<Model *>(&beam); // any model: a beam has none
    Lvl_PlaceBeam(beam, entity);
    EXPECT_EQ(entity.model, nullptr);
    EXPECT_EQ(entity.flags, ENTF_BEAM | ENTF_TRANSLUCENT);
    // A beam uses the fields of an entity in its own way: the old origin holds its far end,
    // `frame` its width and `skin_number` its colour. The width of 4 and alpha of 0.6 are the
    // defaults.
    EXPECT_FLOAT_EQ(entity.old_origin[0], 64.0f);
    EXPECT_EQ(entity.frame, 4);
    EXPECT_EQ(entity.skin_number, 246);
    EXPECT_FLOAT_EQ(entity.alpha, 0.6f);
}

TEST(HostLevel, DoorsOpenAndCloseOnTheirCycle)
{
    // Closed 3 s, 1.2 s opening, open 3 s, 1.2 s closing: 8.4 s a cycle.
    LevelBrush door;
    door.motion = BrushMotion::Door;
    door.direction = {0, 0, 1};
    door.speed = 100;
    door.wait = 3;
    door.travel = 120;
    // Opening runs from 3 to 4.2 s and closing from 7.2 to 8.4 s. At 7.7 s the door has come back
    // 50 of its 120, leaving 70. Later times wrap: 87.5 less ten cycles is 3.5, and -5 counts as
    // 3.4, which gives 40.
    const struct {
        float time;
        float offset;
    } times[] = {{0.0f, 0}, {2.9f, 0}, {3.0f, 0}, {3.5f, 50}, {4.5f, 120}, {7.0f, 120}, {7.7f, 70},
                 {8.3f, 10}, {8.9f, 0}, {87.5f, 50}, {-5.0f, 40}};
    for (const auto &t : times) {
        SCOPED_TRACE(t.time);
        EXPECT_NEAR(Lvl_DoorOffset(door, t.time), t.offset, 0.01f);
        // Closed means exactly no offset, so at 3.0 s, when opening begins, the door still counts
        // as closed.
        EXPECT_EQ(Lvl_DoorClosed(door, t.time), t.offset == 0);
        SceneEntity entity{};
        Lvl_PlaceBrush(door, t.time, entity);
        EXPECT_NEAR(entity.origin[2], t.offset, 0.01f);
        EXPECT_FLOAT_EQ(entity.origin[0], 0.0f);
        EXPECT_FLOAT_EQ(entity.angles[1], 0.0f);
    }
    // A door with nothing to travel stays shut.
    door.travel = 0;
    // At 5 s a door is past its closed time, so the answer has to come from the offset being 0 and
    // not from the phase of the cycle.
    EXPECT_TRUE(Lvl_DoorClosed(door, 5.0f));
}

// The module turns a brush entity about the world's origin by the entity's
// angles and then moves it by the entity's origin; the pivot must come out
// where it was.
TEST(HostLevel, TurningModelsKeepTheirPivotInPlace)
{
    // The origin has to make up for the turn: pivot minus turned pivot. For yaw, (100, 0, 0) turns
    // to (0, 100, 0), and the difference is (100, -100, 0).
    const struct {
        int angle; // the entity angle that turns
        Vec3 pivot;
        Vec3 origin; // after a quarter turn
    } cases[] = {
        {1, {100, 0, 0}, {100, -100, 0}}, // yaw: (x, y) -> (-y, x)
        {0, {100, 0, 0}, {100, 0, 100}},  // pitch: (x, z) -> (z, -x)
        {2, {0, 100, 0}, {0, 100, -100}}, // roll: (y, z) -> (-z, y)
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        LevelBrush fan;
        fan.motion = BrushMotion::Rotating;
        fan.speed = 90;
        fan.angle = c.angle;
        fan.pivot = c.pivot;
        SceneEntity entity{};
        Lvl_PlaceBrush(fan, 1.0f, entity);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(entity.origin[i], c.origin[static_cast<size_t>(i)], 1e-3f) << i;
            EXPECT_FLOAT_EQ(entity.angles[i], i == c.angle ? 90.0f : 0.0f) << i;
        }
        // Four turns a second later: 450 degrees is a quarter turn again.
        Lvl_PlaceBrush(fan, 5.0f, entity);
        // The angle itself must come back below a full turn; 450 would look the same on screen but
        // fail here.
        EXPECT_NEAR(entity.angles[c.angle], 90.0f, 1e-3f);
    }
}

TEST(HostParticles, EmittersKeepTheirShapesAndRepeatExactly)
{
    const Vec3 origin{100, 200, 300};
    // The limits come from speed times lifetime plus a small margin: a fountain reaches 40 * 0.8 =
    // 32 sideways, and embers 32 + 12 = 44 sideways and 40 * 2 = 80 up. The fountain has its full
    // count at time 0 already, so it does not need time to fill.
    const struct {
        EmitterEffect effect;
        float time;
        // A value of -1 stands for some but not all, as in the moment when sparks are dying one
        // after another.
        int alive;          // of a count of 40
        float reach;        // sideways from the origin, at most
        float low, high;    // above the origin
    } cases[] = {
        // Thrown up at 160 with up to 40 sideways for 0.8 s: at most 32 up.
        {EmitterEffect::Fountain, 0.0f, 40, 32.1f, -0.1f, 32.1f},
        {EmitterEffect::Fountain, 12.34f, 40, 32.1f, -0.1f, 32.1f},
        // A burst a second, none left after 0.6 s.
        {EmitterEffect::Sparks, 3.01f, 40, 2.0f, -0.1f, 1.6f},
        {EmitterEffect::Sparks, 3.45f, -1, 70.0f, -50.0f, 70.0f},
        {EmitterEffect::Sparks, 3.65f, 0, 0.0f, 0.0f, 0.0f},
        // Rising from within 32 at up to 40 for 2 s, wandering up to 12.
        {EmitterEffect::Embers, 7.5f, 40, 44.1f, -0.1f, 80.1f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.effect));
        SCOPED_TRACE(c.time);
        const LevelEmitter emitter{c.effect, origin, 40, 77};
        std::vector<SceneParticle> particles(64), again(64);
        // The 3 tells one emitter from another, so that two with the same settings do not throw
        // alike. The array has room for 64, so the count of 40 is the limit here.
        const int alive = Part_Emit(emitter, 3, c.time, particles);
        if (c.alive >= 0) {
            EXPECT_EQ(alive, c.alive);
        } else {
            EXPECT_GT(alive, 0);
            EXPECT_LT(alive, 40);
        }
        // Particles must depend on the arguments alone, with no state kept between calls. This is
        // an ASSERT because the loop below reads both arrays up to `alive`.
        ASSERT_EQ(Part_Emit(emitter, 3, c.time, again), alive);
        bool spread = false;
        for (int i = 0; i < alive; ++i) {
            const SceneParticle &p = particles[static_cast<size_t>(i)];
            // Compared byte by byte rather than with a tolerance: the same input has to give the
            // very same result.
            EXPECT_EQ(std::memcmp(&p, &again[static_cast<size_t>(i)], sizeof p), 0) << "the same time, again";
            EXPECT_EQ(p.color_index, 77);
            EXPECT_GE(p.alpha, 0.0f);
            EXPECT_LE(p.alpha, 1.0f);
            // Only the distance sideways, over x and y; the height has limits of its own below.
            EXPECT_LE(std::hypot(p.origin[0] - origin[0], p.origin[1] - origin[1]), c.reach);
            EXPECT_GE(p.origin[2] - origin[2], c.low);
            EXPECT_LE(p.origin[2] - origin[2], c.high);
            // One particle away from the first is enough. It catches an emitter that stays within
            // its limits by putting everything at a single point.
            spread |= std::memcmp(p.origin, particles[0].origin, sizeof p.origin) != 0;
        }
        if (alive > 1) {
            EXPECT_TRUE(spread) << "every particle in one place";
        }
    }
    // Another emitter throws differently; a short array gets what fits.
    const LevelEmitter fountain{EmitterEffect::Fountain, origin, 40, 77};
    std::vector<SceneParticle> mine(40), other(40);
    Part_Emit(fountain, 3, 1.0f, mine);
    Part_Emit(fountain, 4, 1.0f, other);
    EXPECT_NE(std::memcmp(mine.data(), other.data(), sizeof(SceneParticle) * mine.size()), 0);
    std::vector<SceneParticle> few(5);
    EXPECT_EQ(Part_Emit(fountain, 3, 1.0f, few), 5);
}

TEST(HostLevel, EntityTextIsReadUpToWhereItBreaks)
{
    // Entities completed before the break are kept, the one being read is dropped, and reading
    // does not start again after it: the good entity after "junk" is not counted.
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
        // Calling back() on an empty vector is undefined, so the key count is checked only where
        // there is an entity.
        if (!entities.empty()) {
            EXPECT_EQ(entities.back().keys.size(), c.keys_of_last);
        }
    }
    Vec3 v{};
    float n = 0;
    // Exactly three finite numbers are required, and exponents are accepted. Fewer or more values,
    // words, nan and 1e99, which does not fit a float, are all refused.
    EXPECT_TRUE(Ent_Vector("1 -2.5 3e2", v));
    EXPECT_FLOAT_EQ(v[2], 300.0f);
    for (const char *bad : {"1 2", "1 2 3 4", "1 x 3", "nan 0 0", "1e99 0 0", ""})
        EXPECT_FALSE(Ent_Vector(bad, v)) << bad;
    // Spaces around a number are allowed, but anything else after it refuses the whole text, so
    // "45deg" does not pass as 45.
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
        // The formatter returns the length it wrote, which becomes the count for append. It runs
        // before append reads the buffer, because arguments are evaluated before the call.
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
        // For the first entry `path` still holds the two frames read above, so this also proves
        // that a refused text clears earlier contents.
        EXPECT_TRUE(path.frames.empty());
    }
    // Carriage returns, comments and spaces around a frame are accepted, and the map line may be
    // missing.
    EXPECT_TRUE(Path_Parse("korrin-path 1\r\n# a comment\r\n  0 1 2 3 4 5 6  \r\n", path, error)) << error;
    EXPECT_EQ(path.frames.size(), 1u);
}

} // namespace
