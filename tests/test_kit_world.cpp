// The content kit's maps in the module's own loader, in-process on the test
// GL driver: maps of every kind of brush load, the kit's model of the world
// memory comes to the hunk's byte, and for each limit of the loader a map
// just under it loads while one just over it is refused by the compiler,
// by `check` and by the module alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "geometry_maps.h"
#include "kit/kit_bsp_check.h"
#include "kit/kit_file.h"
#include "kit/kit_genmap.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_vis.h"
#include "kit/kit_world_memory.h"
#include "kit_test_support.h"
#include "model/model.h"
#include "sys/k_sys.h"
#include "world_map_builder.h"

using namespace worldmap;

namespace {

// The kit models the records of the module it is built with.
static_assert(kit::world_record::VERTEX == sizeof(MapVertex));
static_assert(kit::world_record::EDGE == sizeof(MapEdge));
static_assert(kit::world_record::SURFEDGE == sizeof(int));
static_assert(kit::world_record::PLANE == sizeof(Plane));
static_assert(kit::world_record::TEXINFO == sizeof(TexInfo));
static_assert(kit::world_record::SURFACE == sizeof(Surface));
static_assert(kit::world_record::LEAF_FACE == sizeof(Surface *));
static_assert(kit::world_record::LEAF == sizeof(WorldLeaf));
static_assert(kit::world_record::NODE == sizeof(WorldNode));
static_assert(kit::world_record::SUBMODEL == sizeof(Submodel));
static_assert(kit::world_record::POLY_HEADER == GlPoly_Size(0));
static_assert(kit::world_record::POLY_VERTEX == GlPoly_Size(1) - GlPoly_Size(0));

struct Compiled {
    bool ok = false;
    std::string error;
    kit::Bytes file;
    kit::BspData data;
    kit::CompileStats stats;
};

Compiled Compile(const std::string &text, kit::CompileOptions options = {})
{
    Compiled c;
    kit::MapSource source;
    if (!kit::map_parse(text, "test.map", source, c.error))
        return c;
    options.threads = 2;
    c.ok = kit::map_compile(source, options, c.file, c.stats, c.error);
    if (c.ok) {
        EXPECT_TRUE(kit::bsp_read(c.file, c.data, nullptr));
    }
    return c;
}

kit::CompileOptions Quick()
{
    kit::CompileOptions o;
    o.vis = false;
    o.light = false;
    return o;
}

class KitWorld : public WorldModule {
protected:
    // Serves the file as maps/NAME.bsp and loads it as a registration pass does.
    Model *Load(const kit::Bytes &file, const std::string &name = "kit")
    {
        host.files["maps/" + name + ".bsp"] = std::string(file.begin(), file.end());
        R_BeginRegistration(name.c_str());
        return r_worldmodel;
    }

    // The module's refusal of the file, or an empty message when it loads.
    std::string Refusal(const kit::Bytes &file)
    {
        host.files["maps/refused.bsp"] = std::string(file.begin(), file.end());
        const HostErrorRaised raised = ExpectHostError([] { R_BeginRegistration("refused"); });
        EXPECT_EQ(membase, nullptr) << "the refused load left its hunk open";
        return raised.level == ERRLVL_ABORT ? raised.message : std::string();
    }
};

// ---------------------------------------------------------------- maps of any brush, and their memory

struct MapCase {
    const char *name;
    std::function<std::string()> source;
    bool full; // with visibility and lighting
    friend void PrintTo(const MapCase &c, std::ostream *os) { *os << c.name; }
};

std::string ContentMap(const std::string &name)
{
    kit::Bytes b;
    std::string error;
    EXPECT_TRUE(kit::file_read(std::string(VENDRIL_SOURCE_TREE) + "/content/maps/" + name + ".map", b, error));
    return std::string(b.begin(), b.end());
}

// A room with a pool and a lava pit whose surfaces the loader cuts into
// many pieces; the pool's edges lie 6 and 7 units from grid lines, closer
// than the cutter cuts.
constexpr const char *liquids = R"(
brush { min -16 -16 -80 max 1040 528 144 face concrete }
brush { min 0 0 0 max 1024 512 128 contents empty face concrete }
brush { min 58 36 -64 max 506 455 0 contents empty face stone_wall }
brush { min 58 36 -64 max 506 455 -8 contents water face water_blue }
brush { min 600 40 -64 max 990 470 0 contents empty face stone_wall }
brush { min 600 40 -64 max 990 470 -13 contents lava face lava_orange }
light origin 512 256 100 intensity 400
entity { "classname" "info_player_start" "origin" "520 256 24" }
)";

const MapCase map_cases[] = {
    {"demo", [] { return ContentMap("demo"); }, true},
    {"example", [] { return ContentMap("example"); }, true},
    {"slopes", [] { return std::string(geometry_maps::slopes); }, true},
    {"solids", [] { return std::string(geometry_maps::solids); }, true},
    {"detail", [] { return std::string(geometry_maps::detail); }, true},
    {"liquids", [] { return std::string(liquids); }, true},
    {"bench60", [] { return kit::genmap_bench(60); }, false},
};

class KitWorldMaps : public KitWorld, public ::testing::WithParamInterface<MapCase> {};

TEST_P(KitWorldMaps, LoadAndTakeTheHunkTheKitWorkedOut)
{
    std::string text = GetParam().source();
    for (std::size_t at; (at = text.find("DETAIL")) != std::string::npos;)
        text.replace(at, 6, "detail");
    const Compiled c = Compile(text, GetParam().full ? kit::CompileOptions{} : Quick());
    ASSERT_TRUE(c.ok) << c.error;
    const Model *world = Load(c.file);
    ASSERT_EQ(world, &mod_known[0]);
    EXPECT_EQ(world->num_surfaces, static_cast<int>(c.data.faces.size()));
    EXPECT_EQ(world->num_leafs, static_cast<int>(c.data.leaves.size()));
    const kit::WorldMemory mem = kit::world_memory(c.data);
    EXPECT_TRUE(mem.fits);
    EXPECT_EQ(world->hunk_size, mem.used);
    EXPECT_EQ(c.stats.memory_bytes, mem.used);
    Mod_Free(&mod_known[0]);
}

INSTANTIATE_TEST_SUITE_P(Maps, KitWorldMaps, ::testing::ValuesIn(map_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the loader's limits

// A map just under a limit and one just over it; `over` is compiled the same
// way, or (when the compiler cannot write it at all) made from the map under
// the limit by `push`.
struct LimitCase {
    const char *name;
    std::function<std::string()> under, over;
    kit::CompileOptions options;
    const char *compiler;                    // in the compiler's refusal of `over`
    const char *check;                       // in the checker's report on the file over the limit
    const char *module;                      // in the module's refusal of it
    std::function<void(kit::BspData &)> push; // makes the file over the limit from the one under it
    friend void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }
};

// Two rooms whose floors the compiler cuts every 16 texels: 128 x 128
// pieces in the first, 128 x `rows` in the second.
std::string FloorPieces(int rows)
{
    return "brush { min -16 -16 -16 max 4128 2064 144 face concrete flags sky }\n"
           "brush { min 0 0 0 max 2048 2048 128 contents empty face concrete flags sky face -z floor_tiles }\n"
           "brush { min 2064 0 0 max 4112 " +
           std::to_string(rows * 16) +
           " 128 contents empty face concrete flags sky face -z floor_tiles }\n"
           "light origin 64 64 64\n"
           "entity { \"classname\" \"info_player_start\" \"origin\" \"32 32 24\" }\n";
}

// A room filled with a grid of 20 x 20 x `layers` small carved boxes, every
// gap between them a leaf of its own: open space in many clusters, few faces.
std::string Cells(int layers)
{
    constexpr int n = 20;
    auto text = [](int v) { return std::to_string(v); };
    std::string s = "brush { min -16 -16 -16 max " + text(n * 16 + 16) + " " + text(n * 16 + 16) + " " +
                    text(layers * 16 + 16) + " face concrete }\n";
    s += "brush { min 0 0 0 max " + text(n * 16) + " " + text(n * 16) + " " + text(layers * 16) +
         " contents empty face concrete }\n";
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            for (int z = 0; z < layers; z++)
                s += "brush { min " + text(x * 16 + 4) + " " + text(y * 16 + 4) + " " + text(z * 16 + 4) + " max " +
                     text(x * 16 + 12) + " " + text(y * 16 + 12) + " " + text(z * 16 + 12) +
                     " contents empty face concrete }\n";
    s += "light origin 2 2 2\nentity { \"classname\" \"info_player_start\" \"origin\" \"2 2 2\" }\n";
    return s;
}

// `count` turning brush models in one room.
std::string Models(int count)
{
    std::string s = "brush { min -16 -16 -16 max 2064 2064 144 face concrete }\n"
                    "brush { min 0 0 0 max 2048 2048 128 contents empty face concrete }\n";
    for (int i = 0; i < count; i++) {
        const int x = 16 + (i % 32) * 64, y = 16 + (i / 32) * 64;
        s += "model m" + std::to_string(i) + " { \"classname\" \"func_rotating\" brush { min " + std::to_string(x) +
             " " + std::to_string(y) + " 32 max " + std::to_string(x + 16) + " " + std::to_string(y + 16) +
             " 48 face metal_panel } }\n";
    }
    s += "light origin 8 8 64\nentity { \"classname\" \"info_player_start\" \"origin\" \"8 8 24\" }\n";
    return s;
}

std::string AreaNumbered(int area)
{
    return "brush { min -16 -16 -16 max 272 272 144 face concrete }\n"
           "brush { min 0 0 0 max 256 256 128 contents empty face concrete }\n"
           "area " +
           std::to_string(area) +
           " { min 0 0 0 max 256 256 128 }\n"
           "light origin 128 128 64\n"
           "entity { \"classname\" \"info_player_start\" \"origin\" \"64 64 24\" }\n";
}

// One room whose floor is cut into `rows` x 80 lit pieces of 256 texels,
// each a full 17 x 17 lightmap; walls and ceiling carry none.
std::string Lightmaps(int rows)
{
    const int x = 80 * 256, y = rows * 256;
    return "brush { min -16 -16 -16 max " + std::to_string(x + 16) + " " + std::to_string(y + 16) +
           " 144 face concrete flags sky }\n"
           "brush { min 0 0 0 max " +
           std::to_string(x) + " " + std::to_string(y) +
           " 128 contents empty face concrete flags sky face -z floor_tiles }\n"
           "light origin 64 64 64\n"
           "entity { \"classname\" \"info_player_start\" \"origin\" \"32 32 24\" }\n";
}

// A floor 4000 units long whose texture runs to `texels` along it.
std::string TextureReach(double texels)
{
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.9g", 4000 / texels);
    return std::string("brush { min -16 -16 -16 max 4016 272 144 face concrete }\n"
                       "brush { min 0 0 0 max 4000 256 128 contents empty face concrete face -z floor_tiles scale ") +
           scale + " 1 }\nlight origin 64 64 64\nentity { \"classname\" \"info_player_start\" \"origin\" \"32 32 24\" }\n";
}

kit::CompileOptions Cut16()
{
    kit::CompileOptions o = Quick();
    o.subdivide = 16;
    return o;
}

const LimitCase limit_cases[] = {
    // 460 rooms take 99 % of the world memory; 470 run out at the nodes.
    {"WorldMemory", [] { return kit::genmap_bench(460); }, [] { return kit::genmap_bench(470); }, {},
     "the map does not fit the module's world memory: its loader would stop with \"too large for its memory (nodes)\"",
     "too large for its memory (nodes)", "too large for its memory (nodes)", nullptr},
    {"Faces", [] { return FloorPieces(127); }, [] { return FloorPieces(128); }, Cut16(),
     "more than the 32768 a map may have", "bad surface number", "Mod_ParseMarksurfaces: bad surface number",
     [](kit::BspData &d) {
         // Faces past 32767 that a leaf lists as signed 16-bit numbers.
         while (d.faces.size() <= 32768)
             d.faces.push_back(d.faces.back());
         d.leaf_faces.push_back(32768);
         d.leaves[1].num_leaf_faces = 1;
         d.leaves[1].first_leaf_face = static_cast<std::int32_t>(d.leaf_faces.size()) - 1;
     }},
    // 19 layers make some 31500 clusters, 20 some 33200.
    {"Clusters", [] { return Cells(19); }, [] { return Cells(20); }, Quick(), "clusters, more than the 32768",
     "cluster -32768 is not below", "has a bad cluster",
     [](kit::BspData &d) {
         // A leaf naming cluster 32768, which its 16-bit field cannot hold.
         d.visibility = kit::vis_all_visible(32769);
         d.leaves[1].cluster = 32768;
     }},
    {"BrushModels", [] { return Models(511); }, [] { return Models(512); }, Quick(),
     "the map has 512 brush entities; at most 511 fit", "inline table holds 512", "bad model count (513, 1 to 512)",
     [](kit::BspData &d) { d.models.push_back(d.models.back()); }},
    {"AreaNumbers", [] { return AreaNumbered(255); }, [] { return AreaNumbered(256); }, Quick(),
     "an area number must be a whole number from 1 to 255", "area 256 is outside 0 ... 255",
     "has a bad area (256, at most 255)",
     [](kit::BspData &d) {
         for (kit::BspLeaf &l : d.leaves)
             if (l.area == 255)
                 l.area = 256;
     }},
    {"LightmapPages", [] { return Lightmaps(77); }, [] { return Lightmaps(80); }, Quick(),
     "pages; the module holds 126", "pages; the module holds 126", "MAX_LIGHTMAPS exceeded", nullptr},
    {"TextureCoordinates", [] { return TextureReach(32000); }, [] { return TextureReach(34000); }, Quick(),
     "Bad surface extents", "Bad surface extents", "Bad surface extents", nullptr},
};

class KitWorldLimits : public KitWorld, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(KitWorldLimits, UnderLoadsOverIsRefusedByCompilerCheckAndModule)
{
    const LimitCase &lc = GetParam();
    // Just under: compiled, clean, loaded, and the hunk the kit worked out.
    const Compiled under = Compile(lc.under(), lc.options);
    ASSERT_TRUE(under.ok) << under.error;
    kit::Report rep;
    kit::bsp_check(under.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    const Model *world = Load(under.file);
    ASSERT_EQ(world, &mod_known[0]);
    EXPECT_EQ(world->hunk_size, kit::world_memory(under.data).used);
    Mod_Free(&mod_known[0]);

    // Just over: the compiler says which limit.
    const Compiled over = Compile(lc.over(), lc.options);
    EXPECT_FALSE(over.ok);
    EXPECT_NE(over.error.find(lc.compiler), std::string::npos) << over.error;

    // The same limit passed in a file: the checker and the module refuse it.
    kit::Bytes file;
    if (lc.push) {
        kit::BspData d = under.data;
        lc.push(d);
        file = kit::bsp_write(d);
    } else {
        kit::CompileOptions unchecked = lc.options;
        unchecked.check = false;
        const Compiled written = Compile(lc.over(), unchecked);
        ASSERT_TRUE(written.ok) << written.error;
        file = written.file;
    }
    kit::Report over_rep;
    kit::bsp_check(file, over_rep);
    EXPECT_NE(joined(over_rep).find(lc.check), std::string::npos) << joined(over_rep);
    const std::string refusal = Refusal(file);
    EXPECT_NE(refusal.find(lc.module), std::string::npos) << refusal;
    EXPECT_EQ(membase, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Limits, KitWorldLimits, ::testing::ValuesIn(limit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- damaged maps: check and the loader agree

// A fault the loader refuses, made in a compiled map, with what the checker
// and the module say about it.
struct Fault {
    const char *name;
    std::function<void(kit::BspData &)> edit;
    const char *check, *module;
    friend void PrintTo(const Fault &c, std::ostream *os) { *os << c.name; }
};

int FirstFace(const kit::BspData &d, bool lit)
{
    for (int i = 0; i < static_cast<int>(d.faces.size()); i++)
        if (kit::bsp_face_lit(d, d.faces[i]) == lit)
            return i;
    return -1;
}

// A texture mapping of its own for face f, so that an edit changes it alone.
kit::BspTexinfo &OwnMapping(kit::BspData &d, int f)
{
    d.texinfo.push_back(d.texinfo[d.faces[f].texinfo]);
    d.texinfo.back().next = 0;
    d.faces[f].texinfo = static_cast<std::int32_t>(d.texinfo.size()) - 1;
    return d.texinfo.back();
}

const Fault faults[] = {
    {"LitLightmapTooBigWithoutSamples",
     [](kit::BspData &d) {
         const int f = FirstFace(d, true);
         for (float &v : OwnMapping(d, f).vecs[0])
             v *= 40;
         d.faces[f].light_offset = -1;
     },
     "lightmap samples, more than 867", "Bad surface extents"},
    {"TextureBoundsOfAnUnlitFace",
     [](kit::BspData &d) {
         const int f = FirstFace(d, false);
         OwnMapping(d, f).vecs[0][3] = 40000;
     },
     "Bad surface extents", "Bad surface extents"},
    {"VertexOutsideTheWorld", [](kit::BspData &d) { d.vertices.back()[2] = 200000; }, "lies outside the world",
     "lies outside the world"},
    {"LiquidSamplesPastTheLump",
     [](kit::BspData &d) {
         for (kit::BspFace &f : d.faces)
             if (d.texinfo[f.texinfo].flags & TEXF_WARP) {
                 f.light_offset = static_cast<std::int32_t>(d.lighting.size()) + 1;
                 return;
             }
     },
     "run past", "has a bad light offset"},
    {"VisibilityRowOfEmptyRuns",
     [](kit::BspData &d) {
         // Row 0 starts with zero runs of length 0, then its bytes: longer
         // than the loader reads a row for.
         const std::uint32_t at = static_cast<std::uint32_t>(d.visibility.size());
         for (int i = 0; i < 64; i++) {
             d.visibility.push_back(0);
             d.visibility.push_back(0);
         }
         for (int i = 0; i < kit::bsp_cluster_count(d); i += 8)
             d.visibility.push_back(0xff);
         kit::set_u32(d.visibility, 4, at);
     },
     "does not decode inside the lump", "runs past its data"},
    {"NodesOnALoopNoModelReaches",
     [](kit::BspData &d) {
         const std::int32_t n = static_cast<std::int32_t>(d.nodes.size());
         kit::BspNode a = d.nodes.back();
         a.num_faces = 0;
         a.children[0] = n + 1;
         a.children[1] = -1;
         kit::BspNode b = a;
         b.children[0] = n;
         d.nodes.push_back(a);
         d.nodes.push_back(b);
     },
     "lie on a loop", "lie on a loop"},
    {"ClusterOfAnEmptyVisibilityTable",
     [](kit::BspData &d) { d.visibility = kit::vis_all_visible(0); }, "is not below the cluster count 0",
     "has a bad cluster (0 of 0)"},
};

class KitWorldFaults : public KitWorld, public ::testing::WithParamInterface<Fault> {};

TEST_P(KitWorldFaults, AreRefusedByCheckAndByTheModule)
{
    const Compiled c = Compile(ContentMap("demo"));
    ASSERT_TRUE(c.ok) << c.error;
    kit::BspData d = c.data;
    GetParam().edit(d);
    const kit::Bytes file = kit::bsp_write(d);
    kit::Report rep;
    kit::bsp_check(file, rep);
    EXPECT_NE(joined(rep).find(GetParam().check), std::string::npos) << joined(rep);
    const std::string refusal = Refusal(file);
    EXPECT_NE(refusal.find(GetParam().module), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(Faults, KitWorldFaults, ::testing::ValuesIn(faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
