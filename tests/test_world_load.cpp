// The world loader and the world queries, on maps built in memory: the box
// room loads into the records the drawing code walks, points find their
// leaves, clusters their rows; every damaged variant is refused with its
// message and leaves nothing behind; the maps the content tool builds load
// too.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "model/model.h"
#include "sys/k_sys.h"
#include "world/world.h"
#include "world_map_builder.h"

using namespace worldmap;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when building with AddressSanitizer. The flag turns off the
// comparison of mapping counts in the damaged-map test and nothing else, so the remaining checks
// there hold in both kinds of build.
constexpr bool kSanitized = true;
#else
// A plain build takes this branch, and the damaged-map test then also requires the number of
// mappings to be the same after a refused load as before it.
constexpr bool kSanitized = false;
#endif

// The fixture under all the tests here. A map is a string of file bytes put into host.files, so no
// map file on disk is needed. Load() hands back the world of the new pass; a refused map raises a
// host error instead of returning, so tests of bad maps wrap the call in ExpectHostError.
class WorldLoad : public WorldModule {
protected:
    // Serves the map as maps/NAME.bsp and runs the start of a pass.
    Model *Load(const std::string &file, const std::string &name = "box")
    {
        // An earlier file of the same name is replaced, so a test can load one changed map after
        // another as "box". Such tests call Mod_Free on slot 0 in between, so that each load
        // starts from an empty slot.
        host.files["maps/" + name + ".bsp"] = file;
        R_BeginRegistration(name.c_str());
        return r_worldmodel;
    }
};

// Turns a surface pointer into its face number. The pointer must lie in the surfaces of the
// current r_worldmodel, since subtracting pointers into different arrays has no defined result.
int Index(const Surface *surface) { return static_cast<int>(surface - r_worldmodel->surfaces); }

// ---------------------------------------------------------------- the box room

TEST_F(WorldLoad, BoxRoomLoadsIntoItsRecords)
{
    host.files["textures/floor.wal"] = WalFile(64, 32);
    const Model *world = Load(BoxRoom().Build());
    // The world sits in slot 0 of mod_known. The other tests build on this when they release it
    // with Mod_Free(&mod_known[0]).
    ASSERT_EQ(world, &mod_known[0]);

    EXPECT_STREQ(world->name, "maps/box.bsp");
    EXPECT_EQ(world->type, MODEL_BRUSH);
    EXPECT_EQ(world->num_planes, 6);
    EXPECT_EQ(world->num_vertexes, 16);
    EXPECT_EQ(world->num_edges, 21);
    EXPECT_EQ(world->num_surfedges, 20);
    EXPECT_EQ(world->num_texinfo, 5);
    EXPECT_EQ(world->num_surfaces, 5);
    EXPECT_EQ(world->num_leaf_surfaces, 7);
    EXPECT_EQ(world->num_leafs, 4);
    EXPECT_EQ(world->num_nodes, 4);
    EXPECT_EQ(world->num_submodels, 2);
    EXPECT_GT(world->hunk_size, 0);
    EXPECT_EQ(membase, nullptr) << "the hunk was ended";

    // Planes: the ceiling faces down.
    EXPECT_EQ(world->planes[5].sign_bits, 4);
    EXPECT_EQ(world->planes[5].type, 2);
    // There is one sign bit per axis whose normal component is negative. The ceiling's normal
    // points down along z, axis 2, which gives 1 << 2 = 4; a plane with no negative component
    // gives 0.
    EXPECT_EQ(world->planes[0].sign_bits, 0);

    // Textures: a served one is loaded, the missing ones are the stand-in.
    ASSERT_NE(world->texinfo[0].image, nullptr);
    EXPECT_STREQ(world->texinfo[0].image->name, "textures/floor.wal");
    EXPECT_EQ(world->texinfo[1].image, r_notexture);
    // No texture of the box room is animated. A chain counts its own start, so a mapping without a
    // next frame has one frame, not zero.
    for (int i = 0; i < world->num_texinfo; ++i) {
        EXPECT_EQ(world->texinfo[i].num_frames, 1);
        EXPECT_EQ(world->texinfo[i].next_frame, nullptr);
    }

    // Faces.
    const Surface *floor = &world->surfaces[0];
    EXPECT_EQ(floor->plane, &world->planes[3]);
    EXPECT_EQ(floor->flags, 0);
    EXPECT_EQ(floor->texture_mins[0], 0);
    // Extents are in texture units, and a light sample sits at every 16 units with one more to
    // close the row: 256 / 16 + 1 = 17 samples along each side of the floor.
    EXPECT_EQ(floor->extents[0], 256);
    EXPECT_EQ(floor->extents[1], 256);
    // The floor's light offset is 0. That is a valid offset and gives a pointer to the start of
    // the lighting, unlike the null pointer of a face without samples.
    EXPECT_EQ(floor->samples, world->light_data);
    EXPECT_EQ(floor->styles[0], 0);
    // A style of 255 marks an unused place, so the floor has one set of samples. The damaged maps
    // put a real style here to make the same face need twice the light data.
    EXPECT_EQ(floor->styles[1], 255);

    const Surface *wall = &world->surfaces[1];
    EXPECT_EQ(wall->extents[0], 256);
    EXPECT_EQ(wall->extents[1], 128);
    // The wall's samples follow the floor's 17 x 17 samples of three bytes each, so they start at
    // byte 867.
    EXPECT_EQ(wall->samples, world->light_data + 17 * 17 * 3);

    const Surface *water = &world->surfaces[2];
    EXPECT_EQ(water->flags, SURFF_WARPED);
    // A warped face does not get its extents from its vertices. It gets a fixed square from -8192
    // to -8192 + 16384 = 8192 on both axes, and no light samples.
    EXPECT_EQ(water->texture_mins[0], -8192);
    EXPECT_EQ(water->texture_mins[1], -8192);
    EXPECT_EQ(water->extents[0], 16384);
    EXPECT_EQ(water->extents[1], 16384);
    EXPECT_EQ(water->samples, nullptr);

    const Surface *sky = &world->surfaces[3];
    // The flags are compared as a whole, so this also shows that the sky face is not marked as
    // warped.
    EXPECT_EQ(sky->flags, SURFF_BACKSIDE);
    EXPECT_EQ(sky->lightmap_page, 0);

    const Surface *door = &world->surfaces[4];
    // The door's light grid is 16 / 16 + 1 = 2 samples by 64 / 16 + 1 = 5.
    EXPECT_EQ(door->extents[0], 16);
    EXPECT_EQ(door->extents[1], 64);
    EXPECT_EQ(door->texinfo, &world->texinfo[4]);

    // Leaves and their face lists.
    const WorldLeaf *half = &world->leafs[2];
    // Leaf 2 is the east half of the room. Its box starts at x = 128, the plane that splits the
    // room, and its face list names the floor and the sky, faces 0 and 3.
    EXPECT_EQ(half->cluster, 1);
    EXPECT_EQ(half->area, 1);
    EXPECT_EQ(half->num_leaf_surfaces, 2);
    EXPECT_EQ(Index(half->first_leaf_surface[0]), 0);
    EXPECT_EQ(Index(half->first_leaf_surface[1]), 3);
    EXPECT_FLOAT_EQ(half->mins[0], 128);
    EXPECT_FLOAT_EQ(half->maxs[2], 128);

    // The tree: children resolved, parents linked for the world's tree.
    const WorldNode *root = &world->nodes[0];
    // Nodes carry contents -1, and that value is what tells a node from a leaf behind a child
    // pointer. This is why a leaf whose own contents are -1 is refused among the damaged maps.
    EXPECT_EQ(root->contents, -1);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->children[0], &world->nodes[1]);
    EXPECT_EQ(root->children[1], &world->nodes[2]);
    // A child pointer has the node type even when it leads to a leaf, hence the cast. In the file
    // a leaf child is stored as -1 minus its number, so leaf 2 is written as -3 and -1 means leaf
    // 0.
    EXPECT_EQ(world->nodes[1].children[1], reinterpret_cast<const WorldNode *>(&world->leafs[2]));
    EXPECT_EQ(world->nodes[2].parent, root);
    EXPECT_EQ(world->leafs[1].parent, &world->nodes[2]);
    EXPECT_EQ(world->nodes[3].parent, nullptr) << "the door's tree is not under the world's";

    // The world takes submodel 0's bounds and range; the door is "*1".
    EXPECT_FLOAT_EQ(world->mins[0], -1);
    // Loaded bounds are one unit wider than the room on each side: x from 0 to 256 becomes -1 to
    // 257.
    EXPECT_FLOAT_EQ(world->maxs[0], 257);
    EXPECT_EQ(world->first_node, 0);
    // Faces 0 to 3 belong to the world and face 4 to the door, so the two models' ranges meet
    // without sharing a face.
    EXPECT_EQ(world->num_model_surfaces, 4);
    const Model &door_model = mod_inline[1];
    EXPECT_EQ(door_model.type, MODEL_BRUSH);
    EXPECT_STREQ(door_model.name, "maps/box.bsp");
    EXPECT_EQ(door_model.first_node, 3);
    EXPECT_EQ(door_model.first_model_surface, 4);
    EXPECT_EQ(door_model.num_model_surfaces, 1);
    // An inline model shares the world's hunk and arrays instead of having its own. Its size of 0
    // goes with that: the size of the block is recorded in the world's slot alone.
    EXPECT_EQ(door_model.hunk_size, 0);
    EXPECT_EQ(door_model.hunk, world->hunk);
    EXPECT_EQ(door_model.surfaces, world->surfaces);
    EXPECT_FLOAT_EQ(door_model.mins[0], -1);
    EXPECT_FLOAT_EQ(door_model.maxs[2], 11);
    // The radius reaches from the origin to the farthest corner of the widened box. That corner is
    // 11 units out on each axis, which gives sqrt(3 * 121), about 19.05.
    EXPECT_FLOAT_EQ(door_model.radius, std::sqrt(3.0F * 121.0F));
}

// Walks the tree from the root for points on both sides of the splitting plane, outside the room,
// and exactly on a plane, where the choice of side is a rule that other code may depend on.
TEST_F(WorldLoad, PointsFindTheirLeaves)
{
    Model *world = Load(BoxRoom().Build());
    struct Case {
        const char *what;
        float point[3];
        int leaf;
    };
    // A point goes to the front of a plane when its distance is above zero and to the back
    // otherwise. At x = 128 the distance to the splitting plane is 0, so the point lands in the
    // west half, leaf 1; at x = 0 it falls behind the west wall into leaf 0, which also takes the
    // points outside.
    const Case cases[] = {
        {"west half", {64, 100, 50}, 1},
        {"east half", {200, 100, 50}, 2},
        {"beyond the east wall", {300, 100, 50}, 0},
        {"beyond the west wall", {-10, 100, 50}, 0},
        {"on the splitting plane goes behind it", {128, 100, 50}, 1},
        {"on the west wall goes behind it", {0, 100, 50}, 0},
    };
    for (const Case &c : cases) {
        const WorldLeaf *leaf = Mod_PointInLeaf(c.point, world);
        EXPECT_EQ(leaf - world->leafs, c.leaf) << c.what;
    }
}

// Both a null pointer and a record without nodes must end in the same host error, before the walk
// touches a node.
TEST_F(WorldLoad, PointInLeafRefusesAModelWithoutNodes)
{
    Model empty{};
    const float point[3] = {0, 0, 0};
    // The cast is needed because a braced list in a range-based for must have elements of one
    // type. A bare nullptr has a type of its own, and the list would not compile next to a Model
    // pointer.
    for (Model *model : {static_cast<Model *>(nullptr), &empty}) {
        const HostErrorRaised raised = ExpectHostError([&] { Mod_PointInLeaf(point, model); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_EQ(raised.message, "Mod_PointInLeaf: bad model");
    }
}

TEST_F(WorldLoad, ClusterRowsComeFromTheVisibility)
{
    const Model *world = Load(BoxRoom().Build());
    // Bit n of a row stands for cluster n. Cluster 0 sees itself and cluster 1 (binary 11), while
    // cluster 1 sees just itself (binary 10). The rows differ on purpose of the check: a lookup
    // that returned the wrong row would show.
    EXPECT_EQ(Mod_ClusterPVS(0, world)[0], 0x03);
    EXPECT_EQ(Mod_ClusterPVS(1, world)[0], 0x02);
    // The address is compared here, not the contents: a cluster without a row gets the shared
    // mod_novis buffer itself.
    EXPECT_EQ(Mod_ClusterPVS(-1, world), mod_novis);
    EXPECT_EQ(Mod_ClusterPVS(2, world), mod_novis) << "a cluster past the count sees everything";
    EXPECT_EQ(mod_novis[0], 0xff);
    // The first and the last byte are both checked, since the buffer has to be filled over its
    // whole length to serve a map with the largest possible row.
    EXPECT_EQ(mod_novis[WORLD_MAX_VIS_ROW - 1], 0xff);

    // A map without visibility is not damaged. It loads although its leaves still name clusters,
    // its visibility pointer is null, and each cluster asked for gets the row that sees
    // everything.
    MapSource blind = BoxRoom();
    blind.visibility.clear();
    const Model *unseen = Load(blind.Build(), "blind");
    EXPECT_EQ(unseen->visibility, nullptr);
    EXPECT_EQ(Mod_ClusterPVS(0, unseen), mod_novis);
    EXPECT_EQ(Mod_ClusterPVS(1, unseen), mod_novis);
}

// A model whose visibility is one compressed row for `clusters` clusters.
struct OneRowVis {
    // The model's visibility points into this vector, so the object must outlive the model's use,
    // and a copy of it would still point at the bytes of the original.
    std::vector<uint8_t> bytes;
    Model model{};
    OneRowVis(int clusters, std::vector<uint8_t> row)
    {
        // The lump starts with the cluster count, followed by two row offsets per cluster. One
        // pair is written, which makes the header 4 + 8 = 12 bytes, and both offsets lead to the
        // row right behind it. With a larger count the table is incomplete, so cluster 0 is the
        // one that may be asked for; the count then just sets the length of the row.
        PutLe32(bytes, clusters);
        PutLe32(bytes, 12);
        PutLe32(bytes, 12);
        Append(bytes, row);
        // The address is taken after the last append, because a growing vector may move its bytes.
        model.visibility = bytes.data();
    }
};

// Calls the row lookup on handmade visibility, without the loader, so that the expansion is tested
// apart from the loader's checks.
TEST_F(WorldLoad, RowsExpandZeroRunsToTheirLength)
{
    struct Case {
        const char *what;
        int clusters;
        std::vector<uint8_t> compressed;
        std::vector<uint8_t> expanded;
    };
    // A row has one bit per cluster, so 40 clusters need 5 bytes, 24 need 3 and 16 need 2. A zero
    // byte is followed by the length of its run and other bytes stand for themselves: 05, then 00
    // 03, then 80 gives one literal, three zeros and one literal, which makes five bytes.
    const Case cases[] = {
        {"a run of three zeros", 40, {0x05, 0x00, 0x03, 0x80}, {0x05, 0x00, 0x00, 0x00, 0x80}},
        {"literals only", 24, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}},
        {"a run that covers the row", 16, {0x00, 0x02}, {0x00, 0x00}},
    };
    for (const Case &c : cases) {
        OneRowVis vis(c.clusters, c.compressed);
        const uint8_t *row = Mod_ClusterPVS(0, &vis.model);
        // Just the bytes of the expected row are compared. What lies behind them in the returned
        // buffer is not part of the answer.
        EXPECT_EQ(std::vector<uint8_t>(row, row + c.expanded.size()), c.expanded) << c.what;
    }
}

// The frame count of a mapping is found by following its next links until they end or come back to
// the start. The cases cover both endings and a loop that misses the start, which would otherwise
// be followed forever.
TEST_F(WorldLoad, AnimationChainsCountTheirFrames)
{
    struct Case {
        const char *what;
        std::vector<int> next; // per texinfo
        std::vector<int> frames;
    };
    // A next of 0 or below means none, so mapping 0 can start a chain but not be a later frame. In
    // the loop case mapping 1 leads to 2, 3, 2, 3 and never back to 1, and the count stops at 5,
    // as many as there are mappings. Mappings 2 and 3 lie on the loop themselves and count 2 each.
    const Case cases[] = {
        {"A -> B -> A", {0, 2, 1, 0, 0}, {1, 2, 2, 1, 1}},
        {"A -> B -> none", {0, 2, 0, 0, 0}, {1, 2, 1, 1, 1}},
        {"next 0 ends a chain", {1, 0, 0, 0, 0}, {2, 1, 1, 1, 1}},
        {"a loop not through the start is cut", {0, 2, 3, 2, 0}, {1, 5, 2, 2, 1}},
        {"negative next is none", {0, -3, 0, 0, 0}, {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        MapSource m = BoxRoom();
        for (size_t i = 0; i < c.next.size(); ++i)
            m.texinfo[i].next = c.next[i];
        const Model *world = Load(m.Build());
        ASSERT_NE(world->texinfo, nullptr) << c.what;
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(world->texinfo[i].num_frames, c.frames[i]) << c.what << ", texinfo " << i;
        // Empties the slot, so that the next case is read from its own file although the name
        // stays the same.
        Mod_Free(&mod_known[0]);
    }
}

// Checks the rounding on a face with uneven bounds, then uses the same face to show that the
// loader works out the exact number of light bytes a face needs.
TEST_F(WorldLoad, ExtentsRoundOutToWholeLightmapTexels)
{
    // A floor face whose s runs from -20 to 50 and t from 0 to 16: s rounds
    // out to -32 (floor(-1.25) = -2 texels) and 64 (ceil(3.125) = 4), six
    // texels of 16 units.
    MapSource m = BoxRoom();
    m.vertices.push_back({-20, 0, 0});
    m.vertices.push_back({50, 0, 0});
    m.vertices.push_back({50, 16, 0});
    // The index of the first of the three vertices just added. They make a triangle, the smallest
    // face the loader takes, as two edges are refused.
    const int v = static_cast<int>(m.vertices.size()) - 3;
    // Taken before the samples are appended, so it is the offset at which they will start.
    const int light = static_cast<int>(m.lighting.size());
    // Seven samples across (96 / 16 + 1) by two down (16 / 16 + 1) for one style, at three bytes
    // each, make 42 bytes.
    Append(m.lighting, Samples(7, 2, 1));
    // The new face borrows the floor's plane 3 and texture mapping 0, so its texture coordinates
    // follow its x and y directly.
    const int face = m.AddFace({v, v + 1, v + 2}, 3, 0, light);
    // Stretches the world's face range to the new last face. The face has number 5, so the count
    // becomes 6 and the range takes in the door's face 4 as well.
    m.models[0].num_faces = face + 1;
    const Model *world = Load(m.Build());
    const Surface &s = world->surfaces[face];
    EXPECT_EQ(s.texture_mins[0], -32);
    EXPECT_EQ(s.extents[0], 96);
    EXPECT_EQ(s.texture_mins[1], 0);
    // The t range already starts and ends on a multiple of 16 and must not grow; rounding out
    // leaves such bounds alone.
    EXPECT_EQ(s.extents[1], 16);
    EXPECT_EQ(Surface_LightmapWidth(s), 7);
    EXPECT_EQ(Surface_LightmapHeight(s), 2);
    EXPECT_EQ(s.samples, world->light_data + light);

    // One sample fewer in the lump and the face is refused.
    m.lighting.pop_back();
    // The new face's samples are the last bytes of the lump, so with one byte gone the other faces
    // still have theirs in full and the error has to name face 5.
    const HostErrorRaised raised = ExpectHostError([&] { Load(m.Build(), "short"); });
    EXPECT_NE(raised.message.find("face 5 has a bad light offset"), std::string::npos) << raised.message;
}

// A name of 32 characters fills its field in the file and leaves no room for a closing zero. The
// loader has to stop at the end of the field, or bytes of the next one would end up in the name.
TEST_F(WorldLoad, TextureNamesMayFillAllTheirBytes)
{
    MapSource m = BoxRoom();
    const std::string name(32, 'x');
    m.texinfo[1].name = name;
    // The texture has to be served under the full name. Were the name cut short or run on, the
    // lookup would miss this file and the image would not carry the expected name.
    host.files["textures/" + name + ".wal"] = WalFile(16, 16);
    const Model *world = Load(m.Build());
    EXPECT_STREQ(world->texinfo[1].image->name, ("textures/" + name + ".wal").c_str());
}

// ---------------------------------------------------------------- inline models

// However the world goes, its inline models go with it: a handle the host
// kept reads as a cleared record, not one pointing into the released hunk,
// and asking for the name again is refused.
TEST_F(WorldLoad, InlineModelsGoWithTheirWorld)
{
    MapSource damaged = BoxRoom();
    // The box room has nodes 0 to 3, so 4 is the first number past the end.
    damaged.models[1].head_node = 4;
    host.files["maps/damaged.bsp"] = damaged.Build();

    struct Case {
        const char *what;
        std::function<void()> end;
    };
    // Each entry is one way for the loaded world to end. They run one after another against a
    // freshly loaded box room, and the checks after them are the same for all.
    const Case cases[] = {
        {"the world is freed", [] { Mod_Free(&mod_known[0]); }},
        {"a pass does not register it", [] { R_BeginRegistration("box"); R_EndRegistration(); }},
        {"the next map's load fails",
         [] { EXPECT_EQ(ExpectHostError([] { R_BeginRegistration("damaged"); }).message,
                        "Inline model 1 has bad firstnode"); }},
        {"every model is freed", [] { Mod_FreeAll(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Load(BoxRoom().Build());
        // This is the handle a host would hold on to. It points into the mod_inline table and not
        // into the hunk, which is why it can still be read after the world has been released.
        Model *door = R_RegisterModel("*1");
        ASSERT_EQ(door, &mod_inline[1]);
        ASSERT_NE(door->hunk, nullptr);

        c.end();
        EXPECT_EQ(door->type, MODEL_BAD);
        EXPECT_EQ(door->hunk, nullptr);
        EXPECT_EQ(door->surfaces, nullptr);
        EXPECT_EQ(mod_inline[0].hunk, nullptr);
        // With the world gone there are no inline models left, so number 1 is out of range even
        // though its place in the table still exists.
        const HostErrorRaised raised = ExpectHostError([] { Mod_ForName("*1", true); });
        EXPECT_EQ(raised.message, "bad inline model number");
        // In several cases the slot is already empty at this point, so this also relies on
        // Mod_Free accepting a slot that holds nothing.
        Mod_Free(&mod_known[0]);
    }
}

// A load that stops part-way gives its hunk back without raising, even when
// the hunk can no longer be released: the host gets the load's own error,
// where a second error raised on the way out would end the program.
TEST_F(WorldLoad, AStoppedLoadReleasesWithoutRaising)
{
    // Static, so that the replacement callback below can write to them without a capture.
    static void *world_hunk;
    static void *other_hunk;
    // Works on a copy of the normal builder, so that one callback is replaced and the others keep
    // working.
    SurfaceBuilder builder = r_surface_builder;
    builder.begin_lightmaps = [](Model *world) {
        // Another hunk opened under the load leaves the world's block
        // unended and no longer the open one: the hunk cannot free it.
        world_hunk = world->hunk;
        other_hunk = Hunk_Begin(4096);
        Com_Error(ERRLVL_ABORT, "the builder gave up");
    };
    Mod_Init(builder);
    host.files["maps/box.bsp"] = BoxRoom().Build();
    const HostErrorRaised raised = ExpectHostError([] { R_BeginRegistration("box"); });
    // Puts the normal builder back before the first check. A failing ASSERT leaves the function at
    // once and would otherwise leave the failing builder in place for the tests that follow.
    Mod_Init(r_surface_builder);

    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    // The message must be the callback's own. A complaint from the hunk about the block it cannot
    // free would appear here instead if the cleanup raised one.
    EXPECT_EQ(raised.message, "the builder gave up");
    EXPECT_EQ(mod_known[0].name[0], '\0');
    EXPECT_EQ(mod_known[0].hunk, nullptr);
    EXPECT_EQ(host.open_files, 0);
    // The second hunk was opened by the callback, outside the load's knowledge, so the test has to
    // release it itself.
    Hunk_Free(other_hunk);
    ASSERT_NE(world_hunk, nullptr);
    // The world's block could not be released by the load, so the test unmaps it. The mapping
    // begins 4 bytes before the address the hunk hands out, and its length is larger by the same 4
    // bytes.
    munmap(static_cast<uint8_t *>(world_hunk) - 4, WORLD_HUNK_SIZE + 4);
}

// ---------------------------------------------------------------- damaged maps

struct Damage {
    // Shown as the trace of a failing case.
    const char *what;
    // Must be set in every entry, because the test calls it without asking; entries that change
    // just the built file pass a function that does nothing.
    std::function<void(MapSource &)> edit;           // on the records
    // May stay empty, in which case the built file is served unchanged. It is for damage that the
    // map builder cannot express, such as a false offset in the directory.
    std::function<void(std::string &)> patch = {};   // on the built file
    std::string message;                             // exact, or a part when `part` is set
    // Setting this also asks for more: the message must then begin with the loader's name and the
    // path of the map, ahead of the part that is searched for.
    bool part = false;
};

std::vector<Damage> DamagedMaps()
{
    const auto none = [](MapSource &) {};
    // Makes a patch that overwrites the offset, the length or both of one directory entry.
    // INT64_MIN means leave the field alone; it lies outside the range of a 32-bit field, so it
    // cannot be mistaken for a value to write.
    const auto lump_entry = [](int lump, int64_t offset, int64_t length) {
        // Captures by copy, because the patch runs long after the parameters of this call are
        // gone.
        return [=](std::string &file) {
            // The directory starts at byte 8 and has 8 bytes per lump, offset first and length
            // second. For lump 6 that puts the offset at 8 + 48 = 56 and the length at 60.
            if (offset != INT64_MIN)
                SetLe32(file, 8 + 8 * lump, offset);
            if (length != INT64_MIN)
                SetLe32(file, 12 + 8 * lump, length);
        };
    };
    // Each entry changes a fresh box room just enough to break one rule. Counts start at zero, so
    // the smallest bad index is the count itself: 4 for nodes and leaves, 5 for faces and
    // mappings, 6 for planes, 16 for vertices, 21 for edges. A leaf child of -5 means leaf 4 and
    // is the first one past the end in the same way.
    std::vector<Damage> d = {
        // The format's own checks.
        {"version 37", [](MapSource &m) { m.version = 37; }, {},
         "Mod_LoadBrushModel: maps/box.bsp has wrong version number (37 should be 38)"},
        {"version 39", [](MapSource &m) { m.version = 39; }, {},
         "Mod_LoadBrushModel: maps/box.bsp has wrong version number (39 should be 38)"},
        {"plane lump of 30 bytes", [](MapSource &m) { m.raw[WORLD_LUMP_PLANES] = Bytes(30); }, {},
         "MOD_LoadBmodel: funny lump size in maps/box.bsp"},
        {"node lump of 27 bytes", [](MapSource &m) { m.raw[WORLD_LUMP_NODES] = Bytes(27); }, {},
         "MOD_LoadBmodel: funny lump size in maps/box.bsp"},
        {"no surface edges", [](MapSource &m) { m.surfedges.clear(); }, {},
         "MOD_LoadBmodel: bad surfedges count in maps/box.bsp: 0"},
        {"too many surface edges", [](MapSource &m) { m.surfedges.resize(256000, 1); }, {},
         "MOD_LoadBmodel: bad surfedges count in maps/box.bsp: 256000"},
        {"texinfo past the end", [](MapSource &m) { m.faces[2].texinfo = 5; }, {},
         "MOD_LoadBmodel: bad texinfo number"},
        {"negative texinfo", [](MapSource &m) { m.faces[0].texinfo = -1; }, {},
         "MOD_LoadBmodel: bad texinfo number"},
        {"leaf face past the faces", [](MapSource &m) { m.leaf_faces[3] = 5; }, {},
         "Mod_ParseMarksurfaces: bad surface number"},
        {"negative leaf face", [](MapSource &m) { m.leaf_faces[0] = -1; }, {},
         "Mod_ParseMarksurfaces: bad surface number"},
        {"head node past the nodes", [](MapSource &m) { m.models[1].head_node = 4; }, {},
         "Inline model 1 has bad firstnode"},
        {"negative head node", [](MapSource &m) { m.models[0].head_node = -1; }, {},
         "Inline model 0 has bad firstnode"},

        // Directory entries.
        {"lump past the end of the file", none, lump_entry(WORLD_LUMP_FACES, INT64_MIN, 0x7fff0000),
         "lump 6 (offset", true},
        {"lump with a negative offset", none, lump_entry(WORLD_LUMP_VERTICES, -4, INT64_MIN),
         "lump 2 (offset -4", true},
        {"lump with a negative length", none, lump_entry(WORLD_LUMP_LIGHTING, INT64_MIN, -1),
         "lump 7 (offset", true},
        {"lump ending one byte past the file", none,
         [](std::string &file) { SetLe32(file, 12 + 8 * WORLD_LUMP_MODELS, static_cast<int64_t>(file.size() -
                                                                                     LumpOffset(file, WORLD_LUMP_MODELS) + 1)); },
         "lump 13 (offset", true},
        {"file shorter than its header", none, [](std::string &file) { file.resize(100); },
         "Mod_LoadBrushModel: maps/box.bsp: too short for its header (100 bytes)"},

        // References between the lumps.
        {"edge to a missing vertex", [](MapSource &m) { m.edges[3].v[1] = 16; }, {},
         "edge 3 has a bad vertex number", true},
        {"surface edge past the edges", [](MapSource &m) { m.surfedges[5] = 21; }, {},
         "surface edge 5 has a bad edge number (21)", true},
        {"surface edge past the edges, backwards", [](MapSource &m) { m.surfedges[5] = -21; }, {},
         "surface edge 5 has a bad edge number (-21)", true},
        {"most negative surface edge", [](MapSource &m) { m.surfedges[0] = INT32_MIN; }, {},
         "surface edge 0 has a bad edge number (-2147483648)", true},
        {"face with a negative plane", [](MapSource &m) { m.faces[1].plane = -1; }, {},
         "face 1 has a bad plane number (-1)", true},
        {"face with a plane past the end", [](MapSource &m) { m.faces[1].plane = 6; }, {},
         "face 1 has a bad plane number (6)", true},
        {"face edges running past the list", [](MapSource &m) { m.faces[4].num_edges = 5; }, {},
         "face 4 has bad edges (first 16, count 5)", true},
        {"face with a negative first edge", [](MapSource &m) { m.faces[0].first_edge = -1; }, {},
         "face 0 has bad edges", true},
        {"face with two edges", [](MapSource &m) { m.faces[0].num_edges = 2; }, {},
         "face 0 has bad edges (first 0, count 2)", true},
        {"face with a negative edge count", [](MapSource &m) { m.faces[0].num_edges = -4; }, {},
         "face 0 has bad edges", true},
        {"samples past the lighting", [](MapSource &m) { m.faces[1].light_offset = 1000; }, {},
         "face 1 has a bad light offset (1000)", true},
        {"samples of a second style past the lighting", [](MapSource &m) { m.faces[0].styles[1] = 1; }, {},
         "face 0 has a bad light offset (0)", true},
        {"negative light offset", [](MapSource &m) { m.faces[0].light_offset = -2; }, {},
         "face 0 has a bad light offset (-2)", true},
        {"light offset without lighting", [](MapSource &m) { m.lighting.clear(); }, {},
         "face 0 has a bad light offset (0)", true},
        {"lightmap wider than a page",
         [](MapSource &m) {
             // The floor's 256 units times 8 give 2048, and 2048 / 16 + 1 = 129 samples across.
             // The other axis keeps its 17.
             m.texinfo[0].vecs[0][0] = 8; // the floor becomes 2048 texture units wide
         },
         {}, "face 0: Bad surface extents (129 x 17 lightmap)", true},
        {"lightmap with too many samples",
         [](MapSource &m) {
             // Doubling both axes gives 512 / 16 + 1 = 33 samples a side. Neither side is near the
             // 129 of the case above; it is the product, 33 * 33 = 1089, that is too large.
             m.texinfo[0].vecs[0][0] = 2;
             m.texinfo[0].vecs[1][1] = 2;
         },
         {}, "face 0: Bad surface extents (33 x 33 lightmap)", true},
        {"extents that do not fit 16 bits", [](MapSource &m) { m.texinfo[3].vecs[0][0] = 1000; }, {},
         "face 3: Bad surface extents", true},
        {"texture axis that is no number", [](MapSource &m) { m.texinfo[3].vecs[0][0] = NAN; }, {},
         "face 3: Bad surface extents", true},
        {"vertex far outside the world", [](MapSource &m) { m.vertices[7][0] = 1e9F; }, {},
         "vertex 7 lies outside the world", true},
        {"vertex that is no number", [](MapSource &m) { m.vertices[2][1] = NAN; }, {},
         "vertex 2 lies outside the world", true},
        {"next frame past the mappings", [](MapSource &m) { m.texinfo[2].next = 5; }, {},
         "texture mapping 2 has a bad next frame (5)", true},
        {"leaf faces past the list", [](MapSource &m) { m.leaves[3].num_leaf_faces = 2; }, {},
         "leaf 3 has bad faces (first 6, count 2)", true},
        {"leaf with a negative face count", [](MapSource &m) { m.leaves[1].num_leaf_faces = -1; }, {},
         "leaf 1 has bad faces", true},
        {"leaf with a negative first face", [](MapSource &m) { m.leaves[1].first_leaf_face = -1; }, {},
         "leaf 1 has bad faces", true},
        {"leaf cluster past the count", [](MapSource &m) { m.leaves[2].cluster = 2; }, {},
         "leaf 2 has a bad cluster (2 of 2)", true},
        {"leaf cluster below -1", [](MapSource &m) { m.leaves[2].cluster = -2; }, {},
         "leaf 2 has a bad cluster (-2 of 2)", true},
        {"leaf area past the area bits", [](MapSource &m) { m.leaves[2].area = 256; }, {},
         "leaf 2 has a bad area (256, at most 255)", true},
        {"negative leaf area", [](MapSource &m) { m.leaves[2].area = -1; }, {},
         "leaf 2 has a bad area (-1", true},
        {"leaf posing as a node", [](MapSource &m) { m.leaves[1].contents = -1; }, {},
         "leaf 1 has the contents of a node", true},
        // The frustum test of a box stops the program on corners out of order.
        {"leaf with its bounds inside out", [](MapSource &m) { m.leaves[2].mins[0] = 300; }, {},
         "leaf 2 has its bounds inside out", true},
        {"node with its bounds inside out", [](MapSource &m) { m.nodes[1].mins[2] = 200; }, {},
         "node 1 has its bounds inside out", true},
        {"too many leaves", [](MapSource &m) { m.leaves.resize(65537, m.leaves[0]); }, {},
         "too many leaves (65537, at most 65536)", true},
        {"node with a plane past the end", [](MapSource &m) { m.nodes[2].plane = 6; }, {},
         "node 2 has a bad plane number (6)", true},
        {"node child past the nodes", [](MapSource &m) { m.nodes[0].children[1] = 4; }, {},
         "node 0 has a bad child (node 4)", true},
        {"node child past the leaves", [](MapSource &m) { m.nodes[1].children[0] = -5; }, {},
         "node 1 has a bad child (leaf 4)", true},
        {"node child at the most negative value", [](MapSource &m) { m.nodes[1].children[0] = INT32_MIN; },
         {}, "node 1 has a bad child (leaf 2147483647)", true},
        {"node faces past the faces", [](MapSource &m) { m.nodes[3].num_faces = 2; }, {},
         "node 3 has bad faces (first 4, count 2)", true},
        {"face in two nodes", [](MapSource &m) { m.nodes[1].num_faces = 1; }, {},
         "face 0 lies in nodes 0 and 1", true},
        {"child pointing back at the root", [](MapSource &m) { m.nodes[2].children[1] = 0; }, {},
         "node tree loops (node 0 is reached twice)", true},
        {"node that is its own child", [](MapSource &m) { m.nodes[3].children[0] = 3; }, {},
         "node tree loops", true},
        {"node with two parents", [](MapSource &m) { m.nodes[3].children[0] = 2; }, {},
         "node tree loops (node 2 is reached twice)", true},
        // Every walk of a frame recurses as deep as the tree goes.
        {"tree deeper than the walks go",
         [](MapSource &m) {
             // The number the first added node will get. It hangs below node 1, which itself is a
             // child of the root, so the whole chain belongs to the world's tree.
             const int first = static_cast<int>(m.nodes.size());
             m.nodes[1].children[0] = first;
             for (int k = 0; k < WORLD_MAX_TREE_DEPTH; ++k) {
                 // A copy of node 1 brings a valid plane and valid bounds along, so that the depth
                 // is what the loader has to object to.
                 auto link = m.nodes[1];
                 // Each link leads to the one after it, and the last ends in -3, which is leaf 2.
                 // With 4096 links below nodes 0 and 1 the path is 4098 nodes long.
                 link.children[0] = k + 1 < WORLD_MAX_TREE_DEPTH ? first + k + 1 : -3;
                 link.children[1] = -1;
                 // The links hold no faces, as a face listed by two nodes is an error of its own
                 // and could be reported first.
                 link.num_faces = 0;
                 m.nodes.push_back(link);
             }
         },
         {}, "node tree deeper than 4096 nodes", true},
        // The sky clipper of a frame holds no more than a face of 56 edges
        // makes after its six cuts.
        {"sky face with too many edges",
         [](MapSource &m) {
             // The sky face gets a new run of edges at the end of the list, so the runs of the
             // other faces stay as they were.
             m.faces[3].first_edge = static_cast<int32_t>(m.surfedges.size());
             m.faces[3].num_edges = WORLD_SKY_MAX_EDGES + 1;
             // Adds exactly the 57 entries the face now claims, all naming edge 1, which exists.
             // The run is therefore in range, and the number of edges is the one thing left to
             // refuse.
             m.surfedges.resize(m.surfedges.size() + WORLD_SKY_MAX_EDGES + 1, 1);
         },
         {}, "sky face 3 has 57 edges (at most 56)", true},
        {"two nodes in a ring",
         [](MapSource &m) {
             // These become nodes 4 and 5, each the first child of the other. No other node and no
             // model leads to them, so a walk from the head nodes does not meet them; the loader
             // has to account for the nodes no walk has reached, and reports 2 of 6.
             m.nodes.push_back({0, {5, -1}, {0, 0, 0}, {0, 0, 0}, 0, 0});
             m.nodes.push_back({0, {4, -1}, {0, 0, 0}, {0, 0, 0}, 0, 0});
         },
         {}, "node tree loops (2 of 6 nodes lie on a loop)", true},
        {"no nodes", [](MapSource &m) { m.nodes.clear(); }, {}, "has no nodes", true},
        {"no models", [](MapSource &m) { m.models.clear(); }, {}, "bad model count (0, 1 to 512)", true},
        {"more models than the inline table",
         [](MapSource &m) { m.models.resize(513, m.models[1]); }, {}, "bad model count (513, 1 to 512)",
         true},
        {"model faces past the faces", [](MapSource &m) { m.models[1].num_faces = 2; }, {},
         "model 1 has bad faces (first 4, count 2)", true},
        {"model with a negative first face", [](MapSource &m) { m.models[1].first_face = -1; }, {},
         "model 1 has bad faces", true},
        {"model bounds that are not a number", [](MapSource &m) { m.models[1].mins[1] = NAN; }, {},
         "model 1 has bounds outside the world", true},
        {"model bounds beyond the tree's range", [](MapSource &m) { m.models[1].maxs[0] = 1e30f; }, {},
         "model 1 has bounds outside the world", true},
        {"model with its bounds inside out", [](MapSource &m) { m.models[1].mins[2] = 50; }, {},
         "model 1 has its bounds inside out", true},
        {"more faces than the world's memory holds",
         [](MapSource &m) { m.raw[WORLD_LUMP_FACES] = Bytes(200000 * sizeof(WorldFileFace)); }, {},
         "too large for its memory (faces)", true},
        {"empty plane lump passes its size check", [](MapSource &m) { m.planes.clear(); }, {},
         "face 0 has a bad plane number (3)", true},

        // Visibility.
        {"visibility shorter than its count", [](MapSource &m) { m.visibility = {2, 0}; }, {},
         "bad visibility header", true},
        {"more clusters than the rows can hold",
         [](MapSource &m) { SetLe32(m.visibility, 0, 65537); }, {}, "bad visibility header (65537", true},
        {"negative cluster count", [](MapSource &m) { SetLe32(m.visibility, 0, -1); }, {},
         "bad visibility header (-1", true},
        {"cluster table past the lump", [](MapSource &m) { SetLe32(m.visibility, 0, 3); }, {},
         "bad visibility header (3 clusters in 22 bytes)", true},
        {"row starting past the lump", [](MapSource &m) { SetLe32(m.visibility, 12, 22); }, {},
         "visibility row 1 starts outside the lump", true},
        {"negative row offset", [](MapSource &m) { SetLe32(m.visibility, 4, -1); }, {},
         "visibility row 0 starts outside the lump", true},
        {"zero run cut off at the end of the lump",
         [](MapSource &m) { m.visibility.back() = 0; }, {}, "visibility row 1 runs past its data", true},
        {"row of empty runs running off the lump",
         [](MapSource &m) {
             // The last byte of the lump is the data of row 1. As a zero it opens a run, and the
             // byte after it gives the length.
             m.visibility.back() = 0;
             // Together with the byte above this makes eight zeros, read as four runs of length
             // zero. They use up data without producing any of the row's one byte, so an expansion
             // that watched just its output would read on past the lump.
             m.visibility.resize(m.visibility.size() + 7, 0);
         },
         {}, "visibility row 1 runs past its data", true},
        {"zero run past the row buffer",
         [](MapSource &m) {
             // 65536 clusters, every row one run of 255 zeros after 8000 literals.
             Bytes vis;
             // 65536 clusters is the largest count accepted and needs rows of 65536 / 8 = 8192
             // bytes, the full size of the row buffer.
             PutLe32(vis, 65536);
             // The first byte behind the table: 4 bytes for the count and 8 for each cluster. Both
             // rows of all the clusters share the data that starts there, which keeps the lump
             // small.
             const int32_t data = 4 + 8 * 65536;
             for (int c = 0; c < 65536; ++c) {
                 PutLe32(vis, data);
                 PutLe32(vis, data);
             }
             // 8000 literals leave room for 192 more bytes, but the run that follows is 255 long,
             // so the row would come to 8255 bytes. The run's own two bytes lie inside the lump;
             // it is the output that overflows.
             vis.resize(vis.size() + 8000, 1);
             vis.push_back(0);
             vis.push_back(0xff);
             m.visibility = vis;
         },
         {}, "visibility row 0 is longer than 8192 bytes", true},

        // Slots.
        {"brush model after the world", none, {}, "Loaded a brush model after the world"},
    };
    return d;
}

// An exact message must match from end to end. For a part it is enough that the text occurs
// somewhere, which lets an entry leave out details such as file offsets.
bool Matches(const Damage &d, const std::string &message)
{
    return d.part ? message.find(d.message) != std::string::npos : message == d.message;
}

// Runs each damaged map through a whole load, checks the error, then checks that no trace of the
// attempt is left, and last loads a good map under the same name. That final step would fail if
// the refused load had left a state that gets in the way of the next one.
TEST_F(WorldLoad, DamagedMapsAreRefusedAndLeaveNothingBehind)
{
    const std::string good = BoxRoom().Build();
    // Warm-up: the first load makes the textures and any lazily mapped
    // memory, so later counts compare like with like.
    Load(good, "good");
    Mod_Free(&mod_known[0]);

    for (const Damage &d : DamagedMaps()) {
        SCOPED_TRACE(d.what);
        MapSource m = BoxRoom();
        // The order matters: the records are edited first, then built into a file, and the patch
        // comes last because it works on the finished bytes.
        d.edit(m);
        std::string file = m.Build();
        if (d.patch)
            d.patch(file);
        host.files["maps/box.bsp"] = file;
        // Counted after the file is built and stored, since some of these maps are large and their
        // own memory must not look like a leak of the loader.
        const int mappings = MappingCount();

        HostErrorRaised raised;
        // This entry is known by its message, as its file is a good one. What is wrong is the
        // moment: another world is loaded first, and the box room is then asked for as an ordinary
        // model.
        if (d.message == "Loaded a brush model after the world") {
            Load(good, "good");
            raised = ExpectHostError([] { Mod_ForName("maps/box.bsp", true); });
        } else {
            raised = ExpectHostError([] { R_BeginRegistration("box"); });
        }
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_TRUE(Matches(d, raised.message)) << raised.message;
        if (d.part) {
            // Searching backwards from position 0 can match at the start of the string and nowhere
            // else, so this asks for a prefix.
            EXPECT_EQ(raised.message.rfind("Mod_LoadBrushModel: maps/box.bsp: ", 0), 0u) << raised.message;
        }

        // Nothing is left half done: no open hunk, no file, no slot that
        // holds the name.
        EXPECT_EQ(membase, nullptr);
        EXPECT_EQ(host.open_files, 0);
        // Goes through all the known slots and not just the first, because the refused model may
        // have been given a later one, as when a world is already loaded.
        for (int i = 0; i < mod_numknown; ++i)
            EXPECT_STRNE(mod_known[i].name, "maps/box.bsp") << "slot " << i;
        // In the case with the second brush model the good world is still in slot 0. It has to go
        // before the mappings are compared, or its hunk would be counted as left behind.
        Mod_Free(&mod_known[0]);
        // AddressSanitizer keeps freed blocks mapped for a while, so the
        // count only says something without it; the closed hunk above
        // says the same in every build.
        if (!kSanitized) {
            EXPECT_EQ(MappingCount(), mappings);
        }

        // The name loads again once the file is good.
        host.files["maps/box.bsp"] = good;
        // The same name now leads to a good file. A record of the failed attempt must not be found
        // and handed back in place of a real load.
        R_BeginRegistration("box");
        ASSERT_EQ(r_worldmodel, &mod_known[0]);
        EXPECT_EQ(r_worldmodel->num_surfaces, 5);
        Mod_Free(&mod_known[0]);
    }
}

// ---------------------------------------------------------------- maps of the content tool

std::string BuildDir()
{
    // Without the variable the test looks in the current directory, so it can also be started by
    // hand from the build directory.
    const char *dir = std::getenv("VENDRIL_BUILD_DIR");
    return dir ? dir : ".";
}

// "name: number" (or "name number", "name = number") lines of the tool's
// map report, by lower-case name.
std::map<std::string, long> MapInfo(const std::string &tool, const std::string &path)
{
    // Stays empty when the tool cannot be started. The caller counts the entries it could compare,
    // so an empty result makes the test fail instead of passing unnoticed.
    std::map<std::string, long> counts;
    // The quotes keep a path with spaces together as one argument for the shell. The tool's error
    // output is dropped, so it does not mix with the test's own.
    const std::string command = "'" + tool + "' mapinfo '" + path + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return counts;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // The number is the last word; the name is what comes before it,
        // without a trailing ':' or '='.
        std::string text = line;
        // Removes the line break that fgets keeps, so that the last blank found below is the one
        // before the number. The cast is needed because isspace is not defined for negative char
        // values.
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        const size_t space = text.find_last_of(" \t");
        if (space == std::string::npos)
            continue;
        const std::string number = text.substr(space + 1);
        // Lines of prose end in a word and not in a number, and are passed over here. A last word
        // such as "3.5" or "12k" is passed over too.
        if (number.empty() || number.find_first_not_of("-0123456789") != std::string::npos)
            continue;
        std::string name = text.substr(0, space);
        // Takes off blanks and separators together, in whatever order they come, so "planes: 6",
        // "planes = 6" and "planes 6" all give the name "planes".
        while (!name.empty() && (std::isspace(static_cast<unsigned char>(name.back())) ||
                                 name.back() == ':' || name.back() == '='))
            name.pop_back();
        const size_t start = name.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        name = name.substr(start);
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // If a name occurs twice, the later line wins. As an example, an indented "  Planes: 6" is
        // stored as 6 under "planes".
        counts[name] = std::strtol(number.c_str(), nullptr, 10);
    }
    pclose(pipe);
    return counts;
}

// The tool's answer for the leaf holding a point: "leaf N cluster C
// contents X area A ..." as a key/value map.
std::map<std::string, long> LeafInfo(const std::string &tool, const std::string &path, const float p[3])
{
    std::map<std::string, long> info;
    char command[1024];
    // Nine significant digits are enough to bring a float back unchanged. The tool therefore tests
    // the very same point, which matters for points close to a plane, where a rounded value could
    // fall on the other side.
    std::snprintf(command, sizeof command, "'%s' mapinfo '%s' --leaf %.9g %.9g %.9g 2>/dev/null", tool.c_str(),
                  path.c_str(), p[0], p[1], p[2]);
    FILE *pipe = popen(command, "r");
    if (!pipe)
        return info;
    char line[512];
    // Just the first line is read as the answer.
    if (std::fgets(line, sizeof line, pipe)) {
        std::istringstream words(line);
        std::string key;
        long value;
        // Reads words in pairs and stops at the first pair whose second word is not a number,
        // keeping what came before it. "leaf 2 cluster 1" gives two entries.
        while (words >> key >> value)
            info[key] = value;
    }
    pclose(pipe);
    return info;
}

// Compares two independent readings of the same files: the module's records against the report of
// the content tool, first by their counts and then by the leaves that sample points fall into.
TEST_F(WorldLoad, MapsOfTheContentToolLoad)
{
    const std::filesystem::path maps = std::filesystem::path(BuildDir()) / "base" / "maps";
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(maps))
        for (const auto &entry : std::filesystem::directory_iterator(maps))
            if (entry.path().extension() == ".bsp")
                files.push_back(entry.path());
    // The build makes the maps and the tool before this test.
    ASSERT_FALSE(files.empty()) << "no maps built in " << maps;
    const std::string tool = BuildDir() + "/vendril-kit";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " has not been built";
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator are needed, as without them the line
        // would declare a function instead of a string.
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The bare name without its extension, because Load adds the "maps/" and ".bsp" again.
        const std::string name = path.stem().string();
        const Model *world = Load(file, name);
        ASSERT_EQ(world, &mod_known[0]);
        EXPECT_GT(world->num_nodes, 0);
        EXPECT_GT(world->num_submodels, 0);

        // Every point of the world's box finds a leaf whose cluster has a row.
        const float centre[3] = {(world->mins[0] + world->maxs[0]) / 2,
                                 (world->mins[1] + world->maxs[1]) / 2,
                                 (world->mins[2] + world->maxs[2]) / 2};
        // Uses r_worldmodel, the same model as world, because the lookup takes a pointer that is
        // not const.
        const WorldLeaf *leaf = Mod_PointInLeaf(centre, r_worldmodel);
        ASSERT_NE(leaf, nullptr);
        // A leaf may have no cluster, shown by -1, and then there is no row of its own to ask for.
        if (leaf->cluster >= 0) {
            EXPECT_NE(Mod_ClusterPVS(leaf->cluster, world), nullptr);
        }

        { // the tool's reading of the same file
            const auto counts = MapInfo(tool, path.string());
            // Twelve entries for ten counts: the vertices and the leaves are listed under two
            // spellings each, and whichever one the tool prints is compared.
            const std::pair<const char *, int> known[] = {
                {"planes", world->num_planes},      {"vertexes", world->num_vertexes},
                {"vertices", world->num_vertexes},  {"nodes", world->num_nodes},
                {"leafs", world->num_leafs},        {"leaves", world->num_leafs},
                {"faces", world->num_surfaces},     {"texinfo", world->num_texinfo},
                {"edges", world->num_edges},        {"surfedges", world->num_surfedges},
                {"models", world->num_submodels},   {"leaf_faces", world->num_leaf_surfaces},
            };
            // The tool names each count one way; the ten of the world's
            // records must all be among its lines.
            int compared_counts = 0;
            for (const auto &[key, value] : known)
                if (auto found = counts.find(key); found != counts.end()) {
                    EXPECT_EQ(found->second, value) << key;
                    ++compared_counts;
                }
            // Guards against a comparison that checks nothing. A report that was empty or used
            // other names would skip the checks above without failing any of them.
            EXPECT_EQ(compared_counts, 10);
            if (auto found = counts.find("clusters"); found != counts.end() && world->visibility) {
                int32_t clusters;
                // The visibility data begins with the number of clusters. It is copied out because
                // the data is held as plain bytes.
                std::memcpy(&clusters, world->visibility, 4);
                EXPECT_EQ(found->second, clusters);
            }

            // Points on a grid through the world's box land in the same leaf
            // for the tool and for the module; the tool answers for every
            // one of them.
            int compared_points = 0;
            for (int i = 0; i < 27; ++i) {
                // Reads i as a number with three base-3 digits, one per axis. For example, 14
                // gives the steps 2, 1 and 1, and 13 gives 1, 1 and 1, the centre of the box.
                const int step[3] = {i % 3, i / 3 % 3, i / 9};
                float p[3];
                // Each axis is cut into thirds and the point put in the middle of one, at 1/6, 1/2
                // or 5/6 of the length. The points thus stay clear of the faces of the box itself.
                for (int a = 0; a < 3; ++a)
                    p[a] = world->mins[a] + (world->maxs[a] - world->mins[a]) * (step[a] + 0.5F) / 3;
                const auto info = LeafInfo(tool, path.string(), p);
                // A point without an answer is passed over here and not reported on its own. It
                // shows in the total, which must be 27 after the loop.
                if (!info.count("leaf"))
                    continue;
                ++compared_points;
                const WorldLeaf *found = Mod_PointInLeaf(p, r_worldmodel);
                // Both sides number leaves by their place in the file's leaf list, so the distance
                // from the start of the array can be compared with the tool's number directly.
                EXPECT_EQ(info.at("leaf"), found - world->leafs) << p[0] << " " << p[1] << " " << p[2];
                if (info.count("cluster")) {
                    EXPECT_EQ(info.at("cluster"), found->cluster);
                }
                if (info.count("contents")) {
                    EXPECT_EQ(info.at("contents"), found->contents);
                }
                if (info.count("area")) {
                    EXPECT_EQ(info.at("area"), found->area);
                }
            }
            EXPECT_EQ(compared_points, 27);
        }
        // Releases this world before the next map of the directory is loaded, so that each map
        // starts from an empty slot.
        Mod_Free(&mod_known[0]);
    }
}

} // namespace
