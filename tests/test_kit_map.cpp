// Tests of vendril-kit's map compiler: the content maps and a generated one
// pass the checker; visibility of a known layout and its conservativeness on
// sampled lines of sight; lighting, shadows, colour and styles; the loader's
// face extents; hidden faces; inline models; the outside fill; areas and
// their links; light style patterns and entity keys; the source parser's
// errors and warnings and the checker's findings on damaged maps.
#include "kit/kit_areas.h"
#include "kit/kit_bsp_check.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_file.h"
#include "kit/kit_genmap.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_info.h"
#include "kit/kit_map_render.h"
#include "kit/kit_map_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "geometry_maps.h"
#include "kit_test_support.h"

using namespace kit;

namespace {

// One compiled map in three views: the bytes the compiler made, the records read back from those
// bytes, and the compiler's own counts and warnings. Tests look at `data`, so they judge what a
// reader of the file gets and not what the compiler held in memory.
struct Compiled {
    Bytes file;
    BspData data;
    CompileStats stats;
};

// Runs a source text through parser, compiler and reader. The steps are checked with EXPECT
// because gtest's ASSERT macros need a function that returns void; after a failure the later steps
// still run and the caller gets whatever was filled in, with the test already marked as failed.
Compiled compile(std::string_view text, CompileOptions options = {})
{
    Compiled c;
    MapSource source;
    std::string error;
    // The name "test.map" becomes the prefix of the messages, and several tests below look for
    // texts such as "test.map:4:", so changing it here breaks them.
    EXPECT_TRUE(map_parse(text, "test.map", source, error)) << error;
    EXPECT_TRUE(map_compile(source, options, c.file, c.stats, error)) << error;
    Report rep;
    // The records come from reading `c.file` again. A field that the writer lost or wrote in the
    // wrong place therefore shows up in the tests as wrong data.
    EXPECT_TRUE(bsp_read(c.file, c.data, &rep)) << joined(rep);
    return c;
}

// Reads a map source from the source tree, whose path the build passes in as VENDRIL_SOURCE_TREE.
// A file that cannot be read fails the test here, and the text returned is then whatever `b`
// holds.
std::string content_map(const std::string &name)
{
    Bytes b;
    std::string error;
    EXPECT_TRUE(file_read(std::string(VENDRIL_SOURCE_TREE) + "/content/maps/" + name + ".map", b, error)) << error;
    return std::string(b.begin(), b.end());
}

// The content maps, compiled once for all the tests that look at them.
const Compiled &content(const std::string &name)
{
    // Compiled maps stay here for the whole run. A std::map keeps its elements in place when
    // others are added, so a test may hold a reference to one map's data while it asks for
    // another. A vector or a rehashing container of values would not promise that in the same way.
    static std::map<std::string, Compiled> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, compile(content_map(name))).first;
    return it->second;
}

// The generated benchmark map the compile figures are given for, compiled
// once for the tests that look at it.
const Compiled &bench400()
{
    // A static inside the function is built on the first call, so a run that leaves out the tests
    // of this map does not pay for compiling 400 rooms.
    static const Compiled c = compile(genmap_bench(400));
    return c;
}

using Point = std::array<double, 3>;

// Finds the leaf of the world tree that holds p. The lookup takes floats, so the point is rounded
// first: a coordinate closer to a plane than float precision can end on either side of it. Test
// points are best kept clearly off the planes.
int leaf_at(const BspData &d, const Point &p)
{
    float f[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    return bsp_point_leaf(d, f);
}

// Gives -1 both when no leaf is found and when the leaf belongs to no cluster, as a solid one
// does. A caller has to rule that out before it passes the result to sees().
int cluster_at(const BspData &d, const Point &p)
{
    int leaf = leaf_at(d, p);
    return leaf < 0 ? -1 : d.leaves[leaf].cluster;
}

// A lookup that gives no leaf counts as not solid, so the leaf number is tested before it is used
// as an index.
bool d_solid(const BspData &d, const Point &p)
{
    const int leaf = leaf_at(d, p);
    return leaf >= 0 && (d.leaves[leaf].contents & CONTENTS_SOLID);
}

// Tells whether cluster `from` has cluster `to` marked visible. The row is unpacked on each call
// and holds one bit a cluster, lowest bit first: cluster 11 is bit 3 of byte 1. Neither number is
// checked here, so both must be at least 0 and below the cluster count.
bool sees(const BspData &d, int from, int to)
{
    std::vector<std::uint8_t> row;
    EXPECT_TRUE(bsp_cluster_row(d, from, row));
    return (row[to >> 3] >> (to & 7)) & 1;
}

// True when the segment crosses no solid leaf of the world tree.
bool clear_line(const BspData &d, int ref, const Point &a, const Point &b)
{
    // A child reference below 0 names a leaf, as -1 - leaf, which keeps leaf 0 apart from node 0:
    // -1 is leaf 0 and -5 is leaf 4. This is where the recursion ends.
    if (ref < 0)
        return !(d.leaves[-1 - ref].contents & CONTENTS_SOLID);
    const BspNode &n = d.nodes[ref];
    const BspPlane &pl = d.planes[n.plane];
    double da = a[0] * pl.normal[0] + a[1] * pl.normal[1] + a[2] * pl.normal[2] - pl.dist;
    double db = b[0] * pl.normal[0] + b[1] * pl.normal[1] + b[2] * pl.normal[2] - pl.dist;
    // A point exactly on the plane counts as behind it, here and in the test below. The two tests
    // together leave just the case of one distance above 0 and the other at or below it, which is
    // what the split further down relies on.
    if (da > 0 && db > 0)
        return clear_line(d, n.children[0], a, b);
    if (da <= 0 && db <= 0)
        return clear_line(d, n.children[1], a, b);
    // The share of the segment that lies before the plane. With da = 3 and db = -1 it is 3 / 4.
    // One distance is above 0 and the other is not, so da - db cannot be 0.
    double t = da / (da - db);
    Point mid{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
    // Child 0 lies in front of the plane and child 1 behind it. The half that holds `a` is walked
    // first, and a solid leaf in it ends the walk without looking at the other half.
    int near = da > 0 ? 0 : 1;
    return clear_line(d, n.children[near], a, mid) && clear_line(d, n.children[1 - near], mid, b);
}

// The mean of the corners, which lies inside the polygon because faces are convex. It is not the
// centre of area: extra corners along one edge pull it toward that edge. The tests need just some
// point well inside the face.
Point face_centre(const BspData &d, const BspFace &f)
{
    Point c{0, 0, 0};
    for (int k = 0; k < f.num_edges; k++) {
        const auto &v = d.vertices[bsp_face_vertex(d, f, k)];
        for (int j = 0; j < 3; j++)
            c[j] += v[j] / f.num_edges;
    }
    return c;
}

Point face_normal(const BspData &d, const BspFace &f)
{
    const BspPlane &pl = d.planes[f.plane];
    double s = f.side ? -1 : 1;
    return {pl.normal[0] * s, pl.normal[1] * s, pl.normal[2] * s};
}

// The lightmap sample of style slot `slot` nearest to point p on the world
// face looking along `normal` that holds p.
std::array<int, 3> light_at(const BspData &d, const Point &p, const Point &normal, int slot = 0)
{
    // The search covers the world's run of faces and leaves out those of inline models, so a door
    // standing at the point does not answer for the wall behind it.
    const BspModel &world = d.models[0];
    for (int i = world.first_face; i < world.first_face + world.num_faces; i++) {
        const BspFace &f = d.faces[i];
        Point n = face_normal(d, f);
        // The normals are compared exactly. That suits the axial normals the callers pass; a
        // sloped face, whose normal was rounded to float, would need a tolerance here.
        if (n != normal || !bsp_face_lit(d, f))
            continue;
        const BspPlane &pl = d.planes[f.plane];
        if (std::fabs(p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist) > 0.01)
            continue;
        // The point is tested against the face's bounding box, borders included, which is exact
        // for the upright rectangles looked at here. A point on the border of two faces gets the
        // sample of the one that comes first in the file.
        bool inside = true;
        for (int k = 0; k < 3; k++) {
            double lo = 1e30, hi = -1e30;
            for (int e = 0; e < f.num_edges; e++) {
                lo = std::min<double>(lo, d.vertices[bsp_face_vertex(d, f, e)][k]);
                hi = std::max<double>(hi, d.vertices[bsp_face_vertex(d, f, e)][k]);
            }
            inside = inside && p[k] >= lo && p[k] <= hi;
        }
        if (!inside)
            continue;
        // The slot is a position in the face's list of styles, not a style number. Slot 0 is the
        // base light, and the offset computed below has a meaning just for a slot the face has.
        EXPECT_LT(slot, bsp_face_style_count(f));
        FaceExtents ext = bsp_face_extents(d, f);
        const BspTexinfo &t = d.texinfo[f.texinfo];
        int idx[2];
        for (int j = 0; j < 2; j++) {
            // Projects the point into the face's texel coordinates, then counts grid steps of 16
            // texels from the grid's start. With s = 176 on a grid that starts at 0 the sample is
            // number 11; lround picks the nearer one for points between two samples.
            double st = p[0] * t.vecs[j][0] + p[1] * t.vecs[j][1] + p[2] * t.vecs[j][2] + t.vecs[j][3];
            idx[j] = static_cast<int>(std::lround((st - ext.mins[j]) / 16));
        }
        // A face's samples are stored as one block a style, each block row by row, three bytes a
        // sample. On a grid 8 wide and 4 high, slot 1, column 2, row 3 is sample 32 + 24 + 2 = 58
        // and so starts 174 bytes after the face's offset.
        std::size_t at =
            f.light_offset + (static_cast<std::size_t>(slot) * ext.smax * ext.tmax + idx[1] * ext.smax + idx[0]) * 3;
        return {d.lighting[at], d.lighting[at + 1], d.lighting[at + 2]};
    }
    ADD_FAILURE() << "no lit face at (" << p[0] << " " << p[1] << " " << p[2] << ")";
    // No byte sample can be -1, so a test that expects darkness, a 0, fails on a missing face too
    // and does not take it for a dark one.
    return {-1, -1, -1};
}

// Adds the channels, which gives 0 to 765 for a sample and -3 for a lookup that found no face.
int brightness(std::array<int, 3> c) { return c[0] + c[1] + c[2]; }

// --- Every map passes its check -------------------------------------------

struct MapCase {
    // Ends up in the name of the generated test, so it may hold just letters, digits and
    // underscores, and no two entries of a table may share it. The Conservative test also compares
    // it with "bench400".
    const char *name;
    // A function and not the text itself: the table is built when the program starts, while the
    // files are read and the maps generated when a test asks for them.
    std::function<std::string()> source;
    bool culls = true; // false for a map that is one open space, where everything sees everything
    // gtest finds this overload when it describes a test's parameter. Without it the report would
    // show the raw bytes of the struct.
    friend void PrintTo(const MapCase &c, std::ostream *os) { *os << c.name; }
};

// Puts `word` in place of each marker in the detail map: "detail" makes the marked brushes detail
// brushes, an empty word leaves them structural. The loop searches again from the start after each
// replacement, so `word` must not contain the upper case marker, or it would never end.
std::string detail_map(const char *word)
{
    std::string s = geometry_maps::detail;
    for (std::size_t at; (at = s.find("DETAIL")) != std::string::npos;)
        s.replace(at, 6, word);
    return s;
}

// The maps that both the round trip tests and the line of sight tests run on; a new entry is
// picked up by both. An entry that leaves out the last field claims that something in its map is
// hidden from something else, and the line of sight test holds it to that.
const MapCase map_cases[] = {
    {"test_box", [] { return content_map("test_box"); }, false},
    {"test_rooms", [] { return content_map("test_rooms"); }},
    {"demo", [] { return content_map("demo"); }},
    {"example", [] { return content_map("example"); }, false},
    {"bench30", [] { return genmap_bench(30); }},
    {"slopes", [] { return std::string(geometry_maps::slopes); }},
    {"solids", [] { return std::string(geometry_maps::solids); }},
    {"detail", [] { return detail_map("detail"); }, false},
};

class MapRoundTrip : public ::testing::TestWithParam<MapCase> {};

// The counts the compiler reports are compared with those found in the file, so figures printed
// for a map can be trusted to describe what was written. The last line keeps an empty map from
// passing as a correct one.
TEST_P(MapRoundTrip, CompilesToAMapThatPassesEveryCheck)
{
    Compiled c = compile(GetParam().source());
    Report rep;
    bsp_check(c.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_EQ(static_cast<int>(c.data.faces.size()), c.stats.faces);
    EXPECT_EQ(static_cast<int>(c.data.leaves.size()), c.stats.leaves);
    EXPECT_EQ(bsp_cluster_count(c.data), c.stats.clusters);
    EXPECT_GT(c.stats.clusters, 0);
}

TEST_P(MapRoundTrip, LitFacesCarryExactlyTheirSampleBlocks)
{
    // Blocks are laid out face after face: each lit face's samples end
    // where the next one's begin, sized by the loader's own extents.
    Compiled c = compile(GetParam().source());
    // The offset at which the next lit face's samples have to start. It grows by the size computed
    // from each face, never by what the file says, so the file's offsets are compared with an
    // independent sum.
    std::size_t expected = 0;
    int lit = 0;
    for (const BspFace &f : c.data.faces) {
        if (!bsp_face_lit(c.data, f)) {
            // An unlit face must say so twice, with the offset -1 and with an empty first style. A
            // reader may look at either one.
            EXPECT_EQ(f.light_offset, -1);
            EXPECT_EQ(f.styles[0], WORLD_STYLE_NONE);
            continue;
        }
        lit++;
        FaceExtents ext = bsp_face_extents(c.data, f);
        ASSERT_TRUE(ext.ok);
        // 17 samples are what a face of 256 texels needs: 256 / 16 steps and one more sample to
        // close the last one. Wider faces have to be cut up by the compiler before they are lit.
        EXPECT_LE(ext.smax, 17);
        EXPECT_LE(ext.tmax, 17);
        // The first block is the base light, style 0, even on a face that a styled light reaches
        // as well.
        EXPECT_EQ(f.styles[0], 0);
        // Stops at the first wrong offset. The sum would be off for the faces after it as well,
        // and each of them would report the same mistake again.
        ASSERT_EQ(f.light_offset, static_cast<std::int32_t>(expected));
        // A face of 17 x 17 samples with a single style takes 17 x 17 x 3 = 867 bytes; each
        // further style adds as many again.
        expected += static_cast<std::size_t>(bsp_face_style_count(f)) * ext.smax * ext.tmax * 3;
    }
    EXPECT_GT(lit, 0);
    // With the offsets already checked one by one, equal totals mean that no bytes are left over
    // after the last face's samples.
    EXPECT_EQ(c.data.lighting.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(Maps, MapRoundTrip, ::testing::ValuesIn(map_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The lower limits hold the benchmark to its size: 20000 faces in 400 rooms are 50 a room. A
// generator that made simpler rooms would make the compile look faster than it is.
TEST(Bench, FourHundredRoomsMakeOverTwentyThousandFaces)
{
    const Compiled &c = bench400();
    EXPECT_GT(c.stats.faces, 20000);
    EXPECT_GT(c.stats.clusters, 1000);
    Report rep;
    bsp_check(c.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
}

// --- Visibility -------------------------------------------------------------

TEST(Visibility, RoomASeesBThroughTheDoorButNotCBehindTheWall)
{
    const BspData &d = content("test_rooms").data;
    // One point in the middle of room A and one in room B. Both clusters are asserted to exist
    // because sees() does not check the numbers it is given.
    int a = cluster_at(d, {128, 128, 64}), b = cluster_at(d, {400, 128, 64});
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(sees(d, a, b));
    EXPECT_TRUE(sees(d, b, a));
    // No cluster inside C may be seen from any cluster inside A.
    std::vector<int> in_a, in_c;
    // Gathers the clusters of the leaves that lie wholly inside room A, x and y from 0 to 256, and
    // room C, y from 272 to 544. Leaves that reach out of a room, as one in a doorway can, are
    // left out: they may well be seen from elsewhere.
    for (const BspLeaf &l : d.leaves) {
        if (l.cluster < 0)
            continue;
        if (l.mins[0] >= 0 && l.maxs[0] <= 256 && l.mins[1] >= 0 && l.maxs[1] <= 256)
            in_a.push_back(l.cluster);
        if (l.mins[0] >= 0 && l.maxs[0] <= 256 && l.mins[1] >= 272 && l.maxs[1] <= 544)
            in_c.push_back(l.cluster);
    }
    // With either list empty the loops below would compare nothing and the test would pass without
    // having looked at anything.
    ASSERT_FALSE(in_a.empty());
    ASSERT_FALSE(in_c.empty());
    for (int ca : in_a)
        for (int cc : in_c) {
            // Both directions are tested because each cluster has a row of its own; one row could
            // be right while the other is not.
            EXPECT_FALSE(sees(d, ca, cc)) << "cluster " << ca << " in A sees cluster " << cc << " in C";
            EXPECT_FALSE(sees(d, cc, ca));
        }
}

// Leaving out the visibility stage must still give a map that can be used: each row has every bit
// set, a cluster's own included. More than one cluster is required, since with a single one there
// would be nothing to tell apart.
TEST(Visibility, WithoutVisEveryClusterSeesEveryOther)
{
    CompileOptions no_vis;
    no_vis.vis = false;
    Compiled c = compile(content_map("test_rooms"), no_vis);
    int n = bsp_cluster_count(c.data);
    ASSERT_GT(n, 1);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            EXPECT_TRUE(sees(c.data, i, j));
}

// The leaves a segment passes through, in order, until it meets solid;
// false when it does.
bool leaves_along(const BspData &d, int ref, const Point &a, const Point &b, std::vector<int> &out)
{
    // Works like clear_line() but notes the open leaves on the way. `out` is only added to, so a
    // caller that uses it again has to empty it first.
    if (ref < 0) {
        if (d.leaves[-1 - ref].contents & CONTENTS_SOLID)
            return false;
        out.push_back(-1 - ref);
        return true;
    }
    const BspNode &n = d.nodes[ref];
    const BspPlane &pl = d.planes[n.plane];
    double da = a[0] * pl.normal[0] + a[1] * pl.normal[1] + a[2] * pl.normal[2] - pl.dist;
    double db = b[0] * pl.normal[0] + b[1] * pl.normal[1] + b[2] * pl.normal[2] - pl.dist;
    if (da > 0 && db > 0)
        return leaves_along(d, n.children[0], a, b, out);
    if (da <= 0 && db <= 0)
        return leaves_along(d, n.children[1], a, b, out);
    double t = da / (da - db);
    Point mid{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
    int near = da > 0 ? 0 : 1;
    // The half that starts at `a` has to come first. When it meets solid, && skips the other half,
    // so no leaf behind the wall gets into `out`. Walking the far half first would demand that
    // clusters see through walls.
    return leaves_along(d, n.children[near], a, mid, out) && leaves_along(d, n.children[1 - near], mid, b, out);
}

// Any two points joined by a line through open space must see each other's
// clusters. Lines are drawn between random points of two open leaves, and
// from a random point in a random direction until they meet solid, which
// finds the long lines through doorways that two random points rarely make.
class Conservative : public ::testing::TestWithParam<MapCase> {};

// Visibility may mark too much but never too little. A clear line between two clusters that are
// not marked as seeing each other is therefore a mistake, while a blocked line proves nothing and
// merely adds to the count of hidden pairs.
TEST_P(Conservative, EveryClearLineOfSightIsMarkedVisible)
{
    const std::string name = GetParam().name;
    Compiled own;
    // Both branches are lvalues, so `c` is bound to the cached map or to `own` and nothing is
    // copied. `own` is declared outside the expression so that it lives as long as the reference
    // does.
    const Compiled &c = name == "bench400" ? bench400() : (own = compile(GetParam().source()));
    const BspData &d = c.data;
    // The leaves that have a cluster, as indices. Solid leaves have none, so no starting point is
    // drawn from one of them.
    std::vector<int> open;
    for (int i = 0; i < static_cast<int>(d.leaves.size()); i++)
        if (d.leaves[i].cluster >= 0)
            open.push_back(i);
    ASSERT_FALSE(open.empty());
    // The fixed seed makes a failure come back on the next run. Another standard library may still
    // draw other points, since the standard fixes the generator's numbers but not what the
    // distributions make of them.
    std::mt19937 rng(1234);
    auto point_in = [&](int leaf) {
        const BspLeaf &l = d.leaves[leaf];
        Point p;
        for (int k = 0; k < 3; k++) {
            // Keeps 0.01 away from the sides of the leaf's box, so the point does not land on a
            // plane, where the leaf it belongs to would depend on rounding. The range is valid for
            // boxes at least 0.02 wide on each axis.
            std::uniform_real_distribution<double> u(l.mins[k] + 0.01, l.maxs[k] - 0.01);
            p[k] = u(rng);
        }
        return p;
    };
    auto text = [](const Point &p) {
        return "(" + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + ")";
    };
    // The upper limit of this distribution is included, hence the - 1. The list was asserted not
    // to be empty; with no leaves the subtraction would wrap around to a huge number.
    std::uniform_int_distribution<std::size_t> pick(0, open.size() - 1);
    int clear = 0, hidden = 0;
    for (int i = 0; i < 4000; i++) {
        Point a = point_in(open[pick(rng)]), b = point_in(open[pick(rng)]);
        // The leaves are looked up again instead of using the ones drawn. Where slopes cut a leaf,
        // its box is larger than the leaf itself, and a point of the box can lie in a neighbour or
        // in solid.
        int la = leaf_at(d, a), lb = leaf_at(d, b);
        ASSERT_GE(la, 0);
        ASSERT_GE(lb, 0);
        // Happens when the point of a box fell into solid beside a slope. Such a point has no
        // cluster, and so no row to look into.
        if (d.leaves[la].cluster < 0 || d.leaves[lb].cluster < 0)
            continue;
        if (clear_line(d, 0, a, b)) {
            // Counts the lines that really tested something; the total is checked at the end so
            // that a map where no line is ever clear does not pass unnoticed.
            clear++;
            EXPECT_TRUE(sees(d, d.leaves[la].cluster, d.leaves[lb].cluster)) << text(a) << " sees " << text(b);
        } else if (!sees(d, d.leaves[la].cluster, d.leaves[lb].cluster)) {
            hidden++;
        }
    }
    // Three independent normal values make a direction with no preferred side. Uniform values
    // would favour the corners of a cube.
    std::normal_distribution<double> axis(0, 1);
    std::vector<int> passed;
    for (int i = 0; i < 2000; i++) {
        Point a = point_in(open[pick(rng)]), dir{axis(rng), axis(rng), axis(rng)};
        double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        // A vector of nearly no length has no usable direction, and dividing by its length would
        // blow up its rounding errors.
        if (len < 1e-6)
            continue;
        // The end lies 65536 units away, far more than the few hundred units of a room, so that it
        // is a wall that ends the ray and not its length.
        Point b{a[0] + dir[0] / len * 65536, a[1] + dir[1] / len * 65536, a[2] + dir[2] / len * 65536};
        // The vector is used again for each ray, and leaves_along() only appends. Leaves left over
        // from the last ray would be taken for leaves seen from this start.
        passed.clear();
        // The result is not used, since running into solid is how these rays are meant to end;
        // what counts is the list of leaves up to there. A start inside solid gives an empty list,
        // and its missing cluster is then never used as a row number.
        leaves_along(d, 0, a, b, passed);
        int from = d.leaves[leaf_at(d, a)].cluster;
        for (int leaf : passed) {
            int to = d.leaves[leaf].cluster;
            // Leaves without a cluster have no bit to test. Leaves of the starting cluster are
            // skipped as well, so `clear` counts just the pairs that cross from one cluster into
            // another.
            if (to < 0 || to == from)
                continue;
            clear++;
            // An ASSERT, unlike the check in the first loop: a single ray can pass many leaves,
            // and one bad row would otherwise fill the report with the same mistake.
            ASSERT_TRUE(sees(d, from, to)) << "the ray from " << text(a) << " along " << text(dir)
                                           << " passes through leaf " << leaf << " (cluster " << to
                                           << "), which cluster " << from << " does not see";
        }
    }
    EXPECT_GT(clear, 100);
    // A map where everything is marked visible passes each check above. For maps known to have
    // walls between their parts, at least one blocked pair must therefore also be marked as
    // hidden.
    if (GetParam().culls) {
        EXPECT_GT(hidden, 0) << "nothing was culled";
    }
}

// Every map above and the benchmark map.
std::vector<MapCase> conservative_cases()
{
    // Copies the shared table and adds the large map, which the round trip tests do without
    // because it would be compiled once more for each of them.
    std::vector<MapCase> cases(std::begin(map_cases), std::end(map_cases));
    // The name is what counts here: the test recognises it and takes the map compiled once by
    // bench400(), so this function is not called.
    cases.push_back({"bench400", [] { return genmap_bench(400); }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Maps, Conservative, ::testing::ValuesIn(conservative_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Lighting ---------------------------------------------------------------

// A room 512 x 512 x 256 with a pillar; the light stands west of the pillar.
constexpr const char *pillar_room = R"(
brush { min -32 -32 -32 max 544 544 288 face concrete }
brush { min 0 0 0 max 512 512 256 contents empty face concrete }
brush { min 224 32 0 max 288 96 256 face stone_wall }
light origin 64 64 128 colour COLOUR intensity 600
EXTRA
entity { "classname" "info_player_start" "origin" "400 400 24" }
)";

// Fills in the pillar room's two markers. The search tells upper from lower case, so the keyword
// `colour` in front of the marker stays as it is. Without `extra` the marker leaves an empty line,
// which the parser passes over.
std::string pillar_source(const char *colour, const char *extra = "")
{
    std::string s = pillar_room;
    s.replace(s.find("COLOUR"), 6, colour);
    s.replace(s.find("EXTRA"), 5, extra);
    return s;
}

struct LightCase {
    const char *name;
    // Two points, each with the normal of the face it lies on, since light_at() needs both to find
    // the face. The first has to come out much darker than the second.
    Point dark, dark_normal, bright, bright_normal;
    friend void PrintTo(const LightCase &c, std::ostream *os) { *os << c.name; }
};

// Each pair is equally far from the light, so only the shadow or the angle
// makes the difference.
const LightCase light_cases[] = {
    {"FloorInThePillarsShadow", {448, 64, 0}, {0, 0, 1}, {64, 448, 0}, {0, 0, 1}},
    {"PillarSideFacingAway", {288, 64, 128}, {1, 0, 0}, {224, 64, 128}, {-1, 0, 0}},
};

class Lighting : public ::testing::TestWithParam<LightCase> {};

// For the floor case the light at (64 64 128) is sqrt(384 x 384 + 128 x 128) = 404.8 away from
// both points, but the line to (448 64 0) runs along y = 64 through the pillar, which covers y 32
// to 96.
TEST_P(Lighting, ShadowedOrAvertedFaceIsDarker)
{
    const LightCase &lc = GetParam();
    Compiled c = compile(pillar_source("1 1 1"));
    int dark = brightness(light_at(c.data, lc.dark, lc.dark_normal));
    int bright = brightness(light_at(c.data, lc.bright, lc.bright_normal));
    // The limit is on the sum of three channels, 20 for each. It keeps the comparison below from
    // being decided between two nearly black samples.
    EXPECT_GT(bright, 60);
    EXPECT_LT(dark * 4, bright) << "dark " << dark << ", bright " << bright;
}

INSTANTIATE_TEST_SUITE_P(Cases, Lighting, ::testing::ValuesIn(light_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The light's green is a quarter of its red, and so are the samples'. Turning green into a byte
// can shift it by up to 1, which makes 4 in the product; that is where the tolerance of the first
// comparison comes from.
TEST(LightingColour, ColouredLightTintsTheSamples)
{
    Compiled c = compile(pillar_source("1 0.25 0.25"));
    std::array<int, 3> s = light_at(c.data, {64, 448, 0}, {0, 0, 1});
    EXPECT_GT(s[0], 40);
    EXPECT_NEAR(s[0], 4 * s[1], 4);
    EXPECT_NEAR(s[1], s[2], 1);
}

// Light of a style other than 0 is kept apart from the base light so that a renderer can make it
// flicker by itself. The extra light has no pattern, which is worth a warning but does not stop
// the compile.
TEST(LightingStyles, StyledLightGetsABlockOfItsOwn)
{
    Compiled c = compile(pillar_source("1 1 1", "light origin 448 448 128 colour 0 0 1 intensity 300 style 5"));
    int with_style = 0;
    for (const BspFace &f : c.data.faces)
        if (f.styles[1] == 5) {
            with_style++;
            // The style's place in the list is also the place of its block: base light first,
            // style 5 second, and nothing after that because there is no third style in this map.
            EXPECT_EQ(f.styles[0], 0);
            EXPECT_EQ(f.styles[2], WORLD_STYLE_NONE);
        }
    EXPECT_GT(with_style, 0);
    // Under the styled light its block is blue, the base block has no blue.
    std::array<int, 3> styled = light_at(c.data, {448, 448, 0}, {0, 0, 1}, 1);
    // The styled light hangs 128 above this point with intensity 300 and shines straight down on
    // it, which leaves about 172 of blue.
    EXPECT_GT(styled[2], 100);
    EXPECT_EQ(styled[0], 0);
    std::array<int, 3> base = light_at(c.data, {448, 448, 0}, {0, 0, 1}, 0);
    // The light of style 0 is white, so its red and blue are equal. Blue that had leaked in from
    // the styled light would show as a difference.
    EXPECT_EQ(base[0], base[2]);
}

// A compile with lighting switched off must leave both the samples and the faces' references to
// them out. An offset other than -1 would point into a lump that is empty.
TEST(LightingOff, FacesHaveNoSamples)
{
    CompileOptions no_light;
    no_light.light = false;
    Compiled c = compile(pillar_source("1 1 1"), no_light);
    EXPECT_TRUE(c.data.lighting.empty());
    for (const BspFace &f : c.data.faces)
        EXPECT_EQ(f.light_offset, -1);
}

// --- Sun, spot lights, surface lights, several samples a luxel ---------------

// A room 512 x 512 x 256 whose ceiling opens at x 256 ... 400 into a shaft
// up to z 320, where the sky (or a roof) closes it. The sun stands toward
// (1 0 2): a ray from the floor (samples sit at z 1) reaches z 256 at
// x + 127.5 and z 320 at x + 159.5, so only floor points from x 128.5 to
// 240.5 see the sky through the shaft. The floor faces up, 2 / sqrt 5 of
// the way toward the sun, so sun_light 100 sqrt 5 gives them 200.
constexpr const char *sun_room = R"(
worldspawn { "sun_direction" "1 0 2" "sun_light" "223.6068" }
brush { min -32 -32 -32 max 544 544 352 face concrete }
brush { min 0 0 0 max 512 512 256 contents empty face concrete }
brush { min 256 100 256 max 400 400 320 contents empty face concrete }
brush { min 256 100 320 max 400 400 336 contents TOP face sky_clouds }
entity { "classname" "info_player_start" "origin" "64 64 24" }
)";

// A map text with its marker word replaced.
std::string filled(std::string text, std::string_view mark, std::string_view with)
{
    // Replaces the first occurrence of the marker and leaves later ones alone. The marker has to
    // be there: with a position of npos, replace() throws out_of_range, which ends the test with
    // an error instead of letting it run on an unfilled map.
    text.replace(text.find(mark), mark.size(), with);
    return text;
}

std::string sun_source(const char *top) { return filled(sun_room, "TOP", top); }

// Reads the red channel of the base light on the floor at z 0. One channel is enough because the
// sun and lamps used with it are white. The default y is the middle of a room 512 deep, which also
// lies under the shaft, y 100 to 400.
int floor_light(const BspData &d, double x, double y = 256)
{
    return light_at(d, {x, y, 0}, {0, 0, 1})[0];
}

TEST(SunLight, ReachesTheFloorUnderTheSkyAndNotUnderTheRoof)
{
    Compiled open = compile(sun_source("sky"));
    // From x = 176 the ray is at x 303.5 where it passes the ceiling and at 335.5 where it meets
    // the sky, both inside the shaft's 256 to 400. From x = 64 it comes to the ceiling at 191.5,
    // before the shaft; from 320 at 447.5, beyond it.
    EXPECT_NEAR(floor_light(open.data, 176), 200, 1);
    EXPECT_EQ(floor_light(open.data, 64), 0);   // under the ceiling
    EXPECT_EQ(floor_light(open.data, 320), 0);  // under the shaft, but the ceiling past it is in the way
    // The same shaft closed by a solid roof lets no sun in: the light
    // needs a sky face, not just a way out.
    Compiled roofed = compile(sun_source("solid"));
    EXPECT_EQ(floor_light(roofed.data, 176), 0);
}

// The shaft of the sun room closed by a sky brush whose underside slopes
// from z 320 at x 256 up to z 352 at the east wall. A ray from the floor
// enters the shaft at x + 127.5 and reaches the east wall at z 352 from
// floor x 224.5 on, so the patch ends there and not at 240.5.
constexpr const char *sloped_sky_room = R"(
worldspawn { "sun_direction" "1 0 2" "sun_light" "223.6068" }
brush { min -32 -32 -32 max 544 544 400 face concrete }
brush { min 0 0 0 max 512 512 256 contents empty face concrete }
brush { min 256 100 256 max 400 400 352 contents empty face concrete }
brush { min 256 100 320 max 400 400 368 contents sky face sky_clouds
        side ( 256 100 320 ) ( 400 100 352 ) ( 256 400 320 ) sky_clouds }
entity { "classname" "info_player_start" "origin" "64 64 24" }
)";

// The two lit points lie near the ends of the patch. From x = 232 the ray enters the shaft at
// 359.5 but is at the east wall, x 400, when it has climbed to z 337, still below the sky's edge
// at 352. From 112 it meets the ceiling at 239.5, short of the shaft.
TEST(SunLight, ComesThroughASlopedSkyFace)
{
    const Compiled c = compile(sloped_sky_room);
    EXPECT_NEAR(floor_light(c.data, 136), 200, 1);
    EXPECT_NEAR(floor_light(c.data, 216), 200, 1);
    EXPECT_EQ(floor_light(c.data, 232), 0);
    EXPECT_EQ(floor_light(c.data, 112), 0);
}

struct SampleCase {
    const char *name;
    // Points taken for each sample of the lightmap, handed to the compiler unchanged. The values
    // expected below differ for the same floor because of this number alone.
    int samples;
    int at_128, at_176, at_240; // the floor luxels at these x, edges at 128.5 and 240.5
    friend void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.name; }
};

// One point a luxel sees the sun or not; 2 x 2 points at +-4 texels put
// one of two columns on each side of an edge; 3 x 3 points at 0 and
// +-5.33 put one or two of three columns in the light.
const SampleCase sample_cases[] = {
    {"One", 1, 0, 200, 200},
    {"Four", 4, 100, 200, 100},
    {"Nine", 9, 67, 200, 133},
};

class SunSamples : public ::testing::TestWithParam<SampleCase> {};

// The sample at 240 shows the three ways. One point at 240 is lit, as the edge is at 240.5. Four
// points stand at 236 and 244, half of them lit: 100. Nine stand at 234.67, 240 and 245.33, two
// columns of three lit: 133. The sample at 128 mirrors this at the other edge.
TEST_P(SunSamples, ShadowEdgesTakeTheShareOfPointsInTheLight)
{
    const SampleCase &sc = GetParam();
    CompileOptions options;
    options.samples = sc.samples;
    Compiled c = compile(sun_source("sky"), options);
    EXPECT_NEAR(floor_light(c.data, 128), sc.at_128, 1);
    // This sample lies so far from both edges that its points are all in the sun, and taking more
    // of them must not change its value.
    EXPECT_NEAR(floor_light(c.data, 176), sc.at_176, 1);
    EXPECT_NEAR(floor_light(c.data, 240), sc.at_240, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SunSamples, ::testing::ValuesIn(sample_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The number of samples is an option of the compile and not part of the source, so the text parses
// and it is map_compile() that has to refuse the 2.
TEST(LightSamples, OnlyOneFourOrNineAreTaken)
{
    MapSource src;
    std::string error;
    ASSERT_TRUE(map_parse(sun_source("sky"), "test.map", src, error)) << error;
    CompileOptions options;
    options.samples = 2;
    Bytes file;
    CompileStats stats;
    EXPECT_FALSE(map_compile(src, options, file, stats, error));
    EXPECT_NE(error.find("light samples must be 1, 4 or 9"), std::string::npos) << error;
}

// A spot light 239 units above the floor, pointing down with a cone of 60
// degrees: full light to 24 degrees off its axis, none past 30.
constexpr const char *spot_room = R"(
brush { min -32 -32 -32 max 544 544 288 face concrete }
brush { min 0 0 0 max 512 512 256 contents empty face concrete }
light origin 256 256 240 intensity 400 KIND
)";

TEST(SpotLight, LightsInsideItsConeAndNotOutside)
{
    Compiled c = compile(filled(spot_room, "KIND", "direction 0 0 -1 cone 60"));
    // The same lamp without direction and cone. It gives the light each point would get if only
    // distance and angle counted, so what is missing in the other map is the work of the cone.
    Compiled all_round = compile(filled(spot_room, "KIND", ""));
    // Straight below: 400 - 239.
    EXPECT_NEAR(floor_light(c.data, 256), 161, 1);
    // 96 off the axis, 21.9 degrees: distance 257.56, cosine 0.928, so
    // (400 - 257.56) (0.25 + 0.75 0.928) = 134.7.
    EXPECT_NEAR(floor_light(c.data, 352), 135, 1);
    // 128 off, 28.2 degrees, in the fade: 30 % of the light the same
    // point gets from a light that shines all round.
    EXPECT_NEAR(floor_light(c.data, 384), 36, 1);
    // The distance is sqrt(128 x 128 + 239 x 239) = 271.1 and the cosine 0.882, so (400 - 271.1)
    // (0.25 + 0.75 x 0.882) = 117.
    EXPECT_NEAR(floor_light(all_round.data, 384), 117, 1);
    // 160 off, 33.8 degrees: outside the cone, though in the light's reach.
    EXPECT_EQ(floor_light(c.data, 416), 0);
    // The lamp that shines all round gives this point about 98. The darkness found above is
    // therefore the edge of the cone and not the end of the light's reach.
    EXPECT_GT(floor_light(all_round.data, 416), 80);
    // Nothing shines up.
    EXPECT_EQ(light_at(c.data, {256, 256, 256}, {0, 0, -1})[0], 0);
}

// Two rooms side by side, closed off from each other; a lamp panel 64 x 64
// hangs from the first room's ceiling, 248 above the floor.
constexpr const char *lamp_rooms = R"(
brush { min -32 -32 -32 max 1120 544 288 face concrete }
brush { min 0 0 0 max 512 512 256 contents empty face concrete }
brush { min 576 0 0 max 1088 512 256 contents empty face concrete }
brush { min 224 224 248 max 288 288 256 face concrete face -z light_panel }
entity { "classname" "info_player_start" "origin" "64 64 24" }
entity { "classname" "misc_particles" "origin" "640 64 24" "effect" "embers" }
EXTRA
)";

TEST(SurfaceLight, ATextureThatGivesLightLightsItsRoom)
{
    Compiled lit = compile(filled(lamp_rooms, "EXTRA", "surfacelight light_panel intensity 300"));
    // The same rooms and the same panel without the item that makes its texture give light. The
    // floor must then be black, which shows that no other light is at work in the figures below.
    Compiled dark = compile(filled(lamp_rooms, "EXTRA", ""));
    // Under the panel's centre four 32 x 32 pieces, each a quarter of the
    // intensity, shine from 16 16 246 away: distance 247.04, both
    // cosines 0.9958, so 4 (300 - 247.04) (0.25 + 0.75 0.9958) 0.25
    // 0.9958 = 52.6.
    EXPECT_NEAR(floor_light(lit.data, 256), 53, 1);
    EXPECT_EQ(floor_light(dark.data, 256), 0);
    // 128 to the side the pieces shine at a slant, weaker by both
    // cosines: the same sum comes to 18.0.
    EXPECT_NEAR(floor_light(lit.data, 384), 18, 1);
    // The panel itself shows its light; the closed room next door gets
    // none.
    EXPECT_EQ(light_at(lit.data, {256, 256, 248}, {0, 0, -1})[0], 255);
    EXPECT_EQ(floor_light(lit.data, 832), 0);
    // gtest evaluates the text after << when the assertion has failed. front() is thus called just
    // when there is a warning to show, and never on an empty list; the same form is used in the
    // tests further down.
    ASSERT_EQ(lit.stats.warnings.size(), 0u) << lit.stats.warnings.front();
}

// Compiles the text as the manual prints it, so that a change to the manual or to the compiler
// which makes the two disagree is noticed. The section's heading and the figures checked here have
// to change together with the manual.
TEST(FormatExample, TheSkylightRoomCompilesAndTheSunLightsItsPatch)
{
    // The manual's worked example, read from the manual itself.
    Bytes b;
    std::string error;
    ASSERT_TRUE(file_read(std::string(VENDRIL_SOURCE_TREE) + "/content/maps/FORMAT.md", b, error)) << error;
    const std::string manual(b.begin(), b.end());
    const std::size_t section = manual.find("## A second example: sunlight through a light well");
    ASSERT_NE(section, std::string::npos);
    // The fence that opens the block is looked for after the heading, so blocks of earlier
    // sections are not picked up. It is four characters long with its line break, hence the + 4
    // for the block's start and the - 4 in its length.
    const std::size_t open = manual.find("```\n", section), close = manual.find("```", open + 4);
    ASSERT_NE(close, std::string::npos);
    CompileOptions options;
    options.samples = 4;
    Compiled c = compile(manual.substr(open + 4, close - open - 4), options);
    Report rep;
    bsp_check(c.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_TRUE(c.stats.warnings.empty()) << c.stats.warnings.front();
    // As the manual works it out: ambient 8 and 180 x 0.937 in the patch,
    // the ambient alone under the roof.
    EXPECT_NEAR(floor_light(c.data, 160, 208), 177, 1);
    EXPECT_EQ(floor_light(c.data, 448, 64), 8);
    EXPECT_EQ(floor_light(c.data, 256, 400), 8);
}

// The words of a text with every run of blanks one space.
std::string squeezed(std::string_view text)
{
    // Blanks at the start are dropped, runs in the middle shrink to one space, and a run at the
    // end leaves one space. " a  b" becomes "a b". Texts that differ just in their line breaks and
    // alignment compare equal this way.
    std::string out;
    for (char ch : text) {
        const bool blank = ch == ' ' || ch == '\t' || ch == '\n';
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : ch;
    }
    return out;
}

TEST(FormatExample, TheWorkedExampleIsTheExampleMapAndTheSunComesDownItsShaft)
{
    // Every brush, light and entity the manual's steps show is in the map.
    Bytes b;
    std::string error;
    ASSERT_TRUE(file_read(std::string(VENDRIL_SOURCE_TREE) + "/content/maps/FORMAT.md", b, error)) << error;
    const std::string manual(b.begin(), b.end());
    // The section ends at the next heading of the same level. The search for that one starts
    // behind the section's own heading.
    const std::size_t first = manual.find("## A worked example"), last = manual.find("\n## ", first + 1);
    ASSERT_NE(first, std::string::npos);
    const std::string source = content_map("example"), map_words = squeezed(source);
    int shown = 0;
    for (std::size_t at = first; at < last;) {
        const std::size_t end = manual.find('\n', at);
        const std::string line = manual.substr(at, end - at);
        at = end + 1;
        // One-line items: a light, or a block closed on its line.
        for (const char *item : {"    brush {", "    light ", "    entity {"})
            if (line.rfind(item, 0) == 0 && (item[4] == 'l' || line.find('}') != std::string::npos)) {
                shown++;
                EXPECT_NE(map_words.find(squeezed(line.substr(4))), std::string::npos) << line;
            }
    }
    // Guards the loop above: if the manual's layout changed and no line matched any more, nothing
    // would be compared and the test would still look fine.
    EXPECT_GE(shown, 12);

    // It compiles without a warning and passes the check.
    CompileOptions options;
    options.samples = 4;
    const Compiled c = compile(source, options);
    Report rep;
    bsp_check(c.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_TRUE(c.stats.warnings.empty()) << c.stats.warnings.front();
    // Without its lamps, which brighten the floor past what a sample holds,
    // the floor below the shaft, shifted away from the sun, gets the
    // ambient 12 and 180 x 0.937; the floor under the roof the ambient.
    std::string sun_only;
    for (std::size_t at = 0; at < source.size();) {
        // The last line may lack a line break, in which case find() gives npos; min() turns that
        // into the end of the text, and the step to `end + 1` then ends the loop.
        const std::size_t end = std::min(source.find('\n', at), source.size());
        // The blank after the word matters: it keeps `lightstyle` items in the text while the
        // lamps go.
        if (source.compare(at, 6, "light ") != 0)
            sun_only += source.substr(at, end - at) + "\n";
        at = end + 1;
    }
    const Compiled sun = compile(sun_only, options);
    // The patch is expected at 12 + 180 x 0.937 = 180.7, which is 181 as a byte. The two points
    // after it are out of the sun and keep the plain ambient 12.
    EXPECT_NEAR(floor_light(sun.data, 235, 197), 181, 1);
    EXPECT_EQ(floor_light(sun.data, 400, 420), 12);
    EXPECT_EQ(floor_light(sun.data, 100, 100), 12);
}

// --- Face extents as the loader computes them --------------------------------

struct ExtentCase {
    const char *name;
    float x0, x1; // the face spans x0 ... x1 (and y 0 ... 16)
    float s_scale, s_offset;
    // The grid expected along s, in texels: where it starts, how wide it is, and how many samples
    // that makes. The last is the width divided by 16, plus one: 96 texels need 7 samples.
    int mins, extents, smax;
    friend void PrintTo(const ExtentCase &c, std::ostream *os) { *os << c.name; }
};

const ExtentCase extent_cases[] = {
    // floor(-20 / 16) = -2, ceil(50 / 16) = 4: (4 - -2) x 16 texels wide.
    {"NegativeStart", -20, 50, 1, 0, -32, 96, 7},
    {"OffsetShiftsTheGrid", 0, 100, 1, 8, 0, 112, 8},
    {"ExactMultiples", -32, 32, 1, 0, -32, 64, 5},
    // 48 times the single-precision third is 16.0000005, which rounds to 16
    // in single precision: one sample column fewer than in double.
    {"SinglePrecisionRounding", 0, 48, 1.0f / 3.0f, 0, 0, 16, 2},
    {"HalfScale", 0, 64, 2, 0, 0, 128, 9},
};

class Extents : public ::testing::TestWithParam<ExtentCase> {};

// Builds the smallest set of records from which extents can be computed: four corners, their
// edges, one texinfo and one face. No map is compiled, so the numbers test the loader's arithmetic
// by itself.
TEST_P(Extents, MatchTheHandComputedGrid)
{
    const ExtentCase &ec = GetParam();
    BspData d;
    d.vertices = {{ec.x0, 0, 0}, {ec.x0, 16, 0}, {ec.x1, 16, 0}, {ec.x1, 0, 0}};
    // Edge 0 is a filler. A surfedge gives the direction in which an edge is walked by its sign,
    // and 0 has none, so the real edges start at 1.
    d.edges = {{{0, 0}}, {{0, 1}}, {{1, 2}}, {{2, 3}}, {{3, 0}}};
    d.surfedges = {1, 2, 3, 4};
    BspTexinfo t{};
    // Makes s = x times scale plus offset, and t = y. The face is 16 deep, so t always gives a
    // grid from 0 to 16 with 2 samples, and the cases differ along s.
    t.vecs[0][0] = ec.s_scale;
    t.vecs[0][3] = ec.s_offset;
    t.vecs[1][1] = 1;
    d.texinfo.push_back(t);
    BspFace f{};
    f.num_edges = 4;
    d.faces.push_back(f);
    FaceExtents ext = bsp_face_extents(d, f);
    ASSERT_TRUE(ext.ok);
    EXPECT_EQ(ext.mins[0], ec.mins);
    EXPECT_EQ(ext.extents[0], ec.extents);
    EXPECT_EQ(ext.smax, ec.smax);
    EXPECT_EQ(ext.mins[1], 0);
    EXPECT_EQ(ext.extents[1], 16);
    EXPECT_EQ(ext.tmax, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, Extents, ::testing::ValuesIn(extent_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExtentsCompiled, OffsetFaceGetsTheLoadersGrid)
{
    // A floor 100 units wide with the texture shifted by 8 texels: s runs
    // from 8 to 108, so the grid starts at 0 and is 112 wide (8 samples).
    Compiled c = compile(R"(
brush { min -16 -16 -16 max 116 116 116 face concrete }
brush { min 0 0 0 max 100 100 100 contents empty face concrete face -z floor_tiles offset 8 0 }
light origin 50 50 50 intensity 200
)");
    // The checks sit inside a loop that skips other textures. Without this flag a map that had
    // lost its tiled floor would pass.
    bool found = false;
    for (const BspFace &f : c.data.faces) {
        if (c.data.texinfo[f.texinfo].name != "floor_tiles")
            continue;
        FaceExtents ext = bsp_face_extents(c.data, f);
        EXPECT_EQ(ext.mins[0], 0);
        EXPECT_EQ(ext.extents[0], 112);
        EXPECT_EQ(ext.smax, 8);
        found = true;
    }
    EXPECT_TRUE(found);
}

// --- Hidden faces -------------------------------------------------------------

TEST(HiddenFaces, EveryWorldFaceLooksIntoOpenSpace)
{
    for (const char *name : {"test_box", "test_rooms", "demo"}) {
        const BspData &d = content(name).data;
        const BspModel &w = d.models[0];
        for (int i = w.first_face; i < w.first_face + w.num_faces; i++) {
            Point c = face_centre(d, d.faces[i]), n = face_normal(d, d.faces[i]);
            // A point one unit in front of the face. If it is in solid, the face is buried and
            // could never be seen, so the compiler should have dropped it.
            Point front{c[0] + n[0], c[1] + n[1], c[2] + n[2]};
            int leaf = leaf_at(d, front);
            ASSERT_GE(leaf, 0);
            EXPECT_FALSE(d.leaves[leaf].contents & CONTENTS_SOLID) << name << ": face " << i << " looks into solid";
        }
    }
}

TEST(HiddenFaces, NoFaceBetweenTouchingOrOverlappingSolids)
{
    // Two crates touching at x = 200 and a third overlapping the second.
    Compiled c = compile(R"(
brush { min -16 -16 -16 max 416 416 216 face concrete }
brush { min 0 0 0 max 400 400 200 contents empty face concrete }
brush { min 100 100 0 max 200 200 64 face wood_planks }
brush { min 200 100 0 max 300 200 64 face metal_panel }
brush { min 250 120 0 max 350 180 32 face stone_wall }
light origin 50 50 150 intensity 400
)");
    for (const BspFace &f : c.data.faces) {
        Point p = face_centre(c.data, f);
        // The contact is the rectangle at x = 200 that the two crates share. The limits are
        // strict, so faces that merely end at its border, such as those of the floor beside it,
        // are not counted.
        bool on_contact = std::fabs(p[0] - 200) < 0.01 && p[1] > 100 && p[1] < 200 && p[2] < 64;
        EXPECT_FALSE(on_contact) << "a face lies between the touching crates";
        // The space that both the second and the third crate fill: x 250 to 300, y 120 to 180, up
        // to z 32. There is no lower limit, so a piece of floor left lying under the crates would
        // be found as well.
        bool inside_overlap = p[0] > 250 && p[0] < 300 && p[1] > 120 && p[1] < 180 && p[2] < 32;
        EXPECT_FALSE(inside_overlap) << "a face lies inside the overlap";
    }
}

TEST(HiddenFaces, TheOutsideOfASealedMapIsFilled)
{
    // The additive box: every face lies inside the room, none faces outward.
    const BspData &d = content("test_box").data;
    for (const BspFace &f : d.faces) {
        // The centre moved one unit along the normal must stay in the room's box. A face on the
        // wall at x = 0 that looks inward comes to 1; one that looked outward from there, or lay
        // on the far side of the wall, would come out below 0.
        Point c = face_centre(d, f), n = face_normal(d, f);
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(c[k] + n[k], 0);
            EXPECT_LE(c[k] + n[k], k == 2 ? 256 : 512);
        }
    }
    EXPECT_FALSE(content("test_box").stats.leaked);
}

TEST(HiddenFaces, LiquidSurfacesAreDrawnFromBothSides)
{
    const BspData &d = content("demo").data;
    int up = 0, down = 0;
    for (const BspFace &f : d.faces) {
        Point c = face_centre(d, f);
        // The water's surface lies at z = -16, so the sum is 0 for faces on it; any other face of
        // that texture is left out of the counts.
        if (d.texinfo[f.texinfo].name != "water_blue" || std::fabs(c[2] + 16) > 0.01)
            continue;
        EXPECT_TRUE(d.texinfo[f.texinfo].flags & TEXF_WARP);
        (face_normal(d, f)[2] > 0 ? up : down)++;
    }
    EXPECT_GT(up, 0);
    // A surface has to be seen from above and from below the water, and each drawn side is a face
    // of its own. Equal counts mean that no piece of the surface lacks its other side.
    EXPECT_EQ(up, down);
}

TEST(FaceTextures, WallsUnderALiquidKeepThePitsTexture)
{
    // Liquids are drawn only where they meet open air: every warped face
    // is a surface, and the pool's walls under the water are stone.
    const BspData &d = content("demo").data;
    int under = 0;
    for (const BspFace &f : d.faces) {
        const BspTexinfo &t = d.texinfo[f.texinfo];
        Point c = face_centre(d, f), n = face_normal(d, f);
        if (t.flags & TEXF_WARP) {
            EXPECT_EQ(std::fabs(n[2]), 1) << t.name << " face at (" << c[0] << " " << c[1] << " " << c[2] << ")";
        }
        // Picks faces on the pool's wall at x = 624 below the water line at z = -16. Those are the
        // ones that a compiler mixing up the brushes would give the liquid's texture.
        if (std::fabs(c[0] - 624) < 0.01 && c[2] < -16) {
            under++;
            EXPECT_EQ(t.name, "stone_wall");
        }
    }
    EXPECT_GT(under, 0);
}

TEST(Leaks, AnOpenMapIsReportedAndStillCompiles)
{
    // A floor and four walls with no ceiling, so the inside is open to the top. Without a closed
    // hull the compiler cannot tell inside from outside; it has to report that and still write a
    // file that passes the check.
    Compiled c = compile(R"(
brush { min -16 -16 -16 max 272 272 0 face concrete }
brush { min -16 -16 0 max 0 272 128 face concrete }
brush { min 256 -16 0 max 272 272 128 face concrete }
brush { min 0 -16 0 max 256 0 128 face concrete }
light origin 128 128 64 intensity 200
)");
    EXPECT_TRUE(c.stats.leaked);
    bool warned = false;
    for (const std::string &w : c.stats.warnings)
        warned = warned || w.find("leaks") != std::string::npos;
    EXPECT_TRUE(warned);
    Report rep;
    bsp_check(c.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
}

// A box room carved out of a block, 512 x 256 x 128 inside, with HOLE
// carved through its east wall when given.
std::string holed_room(const char *hole)
{
    return std::string("brush { min -16 -16 -16 max 528 272 144 face concrete }\n"
                       "brush { min 0 0 0 max 512 256 128 contents empty face concrete }\n") +
           hole +
           "\nlight origin 128 128 64 intensity 300\n"
           "entity { \"classname\" \"info_player_start\" \"origin\" \"64 64 24\" }\n";
}

TEST(Leaks, TheTrailRunsFromTheEntityThroughTheHoleToTheOutside)
{
    // A doorway through the east wall at y 96 ... 160, z 0 ... 96.
    Compiled c = compile(holed_room("brush { min 500 96 0 max 540 160 96 contents empty face metal_panel }"));
    ASSERT_TRUE(c.stats.leaked);
    const std::vector<Vec3> &trail = c.stats.leak.trail;
    // A start, an end outside and at least one point between them: the way from (64 64) through a
    // doorway and on past the brushes is expected to have a turn in it.
    ASSERT_GE(trail.size(), 3u);
    EXPECT_EQ(trail.front(), (Vec3{64, 64, 24})) << "the trail starts at the player start, the first point placed";
    // It ends outside the brushes and runs through open space all the way.
    const BspModel &world = c.data.models[0];
    const Vec3 &end = trail.back();
    // Lying past the world's bounds on one axis is enough to be outside.
    EXPECT_TRUE(end[0] > world.maxs[0] || end[1] > world.maxs[1] || end[2] > world.maxs[2] || end[0] < world.mins[0] ||
                end[1] < world.mins[1] || end[2] < world.mins[2]);
    bool through_hole = false;
    for (std::size_t i = 0; i + 1 < trail.size(); i++) {
        // Each leg of the trail is tested by itself from node 0, the root of the world's tree. A
        // trail drawn through a wall would send a map's maker to the wrong place.
        EXPECT_TRUE(clear_line(c.data, 0, trail[i], trail[i + 1])) << "trail segment " << i << " crosses solid";
        // Where the trail first reaches the wall's plane x = 512, it is in
        // the doorway.
        const Vec3 &a = trail[i], &b = trail[i + 1];
        if (a[0] < 512 && b[0] >= 512) {
            // The share of the leg that lies before x = 512: for a leg from x 480 to 544 it is
            // 0.5. The test above makes b[0] larger than a[0], so the division is sound.
            const double t = (512 - a[0]) / (b[0] - a[0]);
            const double y = a[1] + (b[1] - a[1]) * t, z = a[2] + (b[2] - a[2]) * t;
            through_hole = y >= 96 && y <= 160 && z >= 0 && z <= 96;
        }
    }
    EXPECT_TRUE(through_hole);
    // The hole is at the doorway, by the block's east side.
    const Vec3 &hole = c.stats.leak.hole;
    // The limits are those of the brush that carves the doorway, x 500 to 540 and y 96 to 160.
    EXPECT_GE(hole[0], 500);
    EXPECT_LE(hole[0], 540);
    EXPECT_GE(hole[1], 96);
    EXPECT_LE(hole[1], 160);
    EXPECT_EQ(c.stats.leak.near, "side +x of the brush on line 1 (concrete)");
}

TEST(Leaks, ALeakingMapsPictureShowsItsRoomsAndTheTrail)
{
    Compiled c = compile(holed_room("brush { min 500 96 0 max 540 160 96 contents empty face metal_panel }"));
    ASSERT_TRUE(c.stats.leaked);
    ImageRgba img = map_render_top(c.data, 256, c.stats.leak.trail);
    // Around the light the floor shows lit, not the dark top of the block
    // the room is carved from, which a leaking map keeps over it. The
    // picture spans the block, 16 units past it on each side.
    const double scale = img.width / (544.0 + 32);
    // Turns map coordinates into a pixel and gives the sum of its three colours. The picture's
    // left edge is at x = -32 and its top at y = 288; rows run downward while y grows upward,
    // hence the subtraction. At y = 160 the row is 128 units below the top.
    auto pixel = [&](double x, double y) {
        const std::size_t px = static_cast<std::size_t>((x + 32) * scale);
        const std::size_t py = static_cast<std::size_t>((272 + 16 - y) * scale);
        const std::uint8_t *t = &img.texels[(py * img.width + px) * 4];
        return t[0] + t[1] + t[2];
    };
    // The sum can reach 765, so 300 stands for an average of 100 a channel, well above an unlit
    // surface.
    EXPECT_GT(pixel(160, 160), 300) << "the floor by the light";
    // Counts pixels of strong red with little green and blue, stepping over four bytes a pixel.
    // More than a handful are asked for, so that a stray reddish pixel is not taken for the trail.
    long red = 0;
    for (std::size_t i = 0; i < img.texels.size(); i += 4)
        red += img.texels[i] > 200 && img.texels[i + 1] < 80 && img.texels[i + 2] < 80;
    EXPECT_GT(red, 20) << "the trail is drawn";
}

// The doorway is closed by the same brush twice, once marked as detail and once not, so the mark
// alone decides between a leak and a sealed map. Detail brushes do not take part in dividing the
// map into clusters, and cannot be what holds it closed.
TEST(Leaks, DetailBrushesDoNotSealAMap)
{
    // The doorway is stopped by a detail brush only.
    Compiled c = compile(holed_room("brush { min 500 96 0 max 540 160 96 contents empty face metal_panel }\n"
                                    "brush { min 516 96 0 max 528 160 96 detail face metal_panel }"));
    EXPECT_TRUE(c.stats.leaked);
    Compiled sealed = compile(holed_room("brush { min 500 96 0 max 540 160 96 contents empty face metal_panel }\n"
                                         "brush { min 516 96 0 max 528 160 96 face metal_panel }"));
    EXPECT_FALSE(sealed.stats.leaked);
}

// --- Brushes of any convex shape --------------------------------------------------

struct AxesCase {
    const char *name;
    // The normal the texture is laid on. It is handed straight to the function under test and need
    // not be that of a side of the parsed brush.
    Vec3 normal;
    const char *options; // face options
    // The expected axes. They are divided by the scale, so a larger scale means shorter vectors
    // and a larger picture on the wall.
    Vec3 s, t;
    friend void PrintTo(const AxesCase &c, std::ostream *os) { *os << c.name; }
};

// 64 up over 256 along x: the ramp's normal leans back along -x.
const double ramp_n = 1 / std::sqrt(1 + 0.25 * 0.25);
// A quarter turn makes s the old -t and t the old s, as the turned east wall shows; two of them
// turn both axes over, as on the half turned floor. On the ramp, side alignment gives an s with s
// . n = -0.25 + 0.25 = 0 before scaling by the lengths, so it lies in the slope.
const AxesCase axes_cases[] = {
    {"Floor", {0, 0, 1}, "", {1, 0, 0}, {0, -1, 0}},
    {"Ceiling", {0, 0, -1}, "", {1, 0, 0}, {0, 1, 0}},
    {"EastWall", {1, 0, 0}, "", {0, 1, 0}, {0, 0, -1}},
    {"EastWallTurnedQuarter", {1, 0, 0}, "rotate 90", {0, 0, 1}, {0, 1, 0}},
    {"FloorTurnedHalf", {0, 0, 1}, "rotate 180", {-1, 0, 0}, {0, 1, 0}},
    {"EastWallSideSpaceIsWorld", {1, 0, 0}, "align side", {0, 1, 0}, {0, 0, -1}},
    {"RampWorldStretches", {-0.25 * ramp_n, 0, ramp_n}, "", {1, 0, 0}, {0, -1, 0}},
    {"RampSideSpaceLiesOnTheSlope", {-0.25 * ramp_n, 0, ramp_n}, "align side", {ramp_n, 0, 0.25 * ramp_n}, {0, -1, 0}},
    {"ScaleDividesTheAxes", {0, -1, 0}, "scale 2 4", {0.5, 0, 0}, {0, 0, -0.25}},
    {"FortyFiveDegreesTakeTheFloor", {std::sqrt(0.5), 0, std::sqrt(0.5)}, "", {1, 0, 0}, {0, -1, 0}},
};

class TextureAxes : public ::testing::TestWithParam<AxesCase> {};

TEST_P(TextureAxes, FollowTheTableTheTurnAndTheAlignment)
{
    const AxesCase &ac = GetParam();
    MapSource src;
    std::string error;
    // The brush is there to carry the face options through the parser; its shape has no bearing on
    // the result.
    ASSERT_TRUE(map_parse(std::string("brush { min 0 0 0 max 8 8 8 face a ") + ac.options + " }", "test.map", src,
                          error))
        << error;
    float vecs[2][4];
    // Fills one row for s and one for t. The fourth number of each, the offset, is not looked at
    // here. The tolerance below covers the rounding to float.
    face_texture_vectors(src.brushes.at(0).sides.at(0).texture, ac.normal, vecs);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(vecs[0][i], ac.s[i], 1e-6) << "s " << i;
        EXPECT_NEAR(vecs[1][i], ac.t[i], 1e-6) << "t " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextureAxes, ::testing::ValuesIn(axes_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Brushes, SlopesMakeFacesOnTheirOwnPlanes)
{
    const Compiled c = compile(geometry_maps::slopes);
    // The ramp, the sloped ceiling and the wedge each show a face on their
    // sloped plane, and the texture of the ramp lies along it.
    struct Slope {
        Vec3 normal;
        const char *texture;
    };
    // Brings the wedge's normal to length 1. The numbers 0.6 and 0.8 already have that length, so
    // the factor is 1 but for rounding.
    const double w = 1 / std::sqrt(0.6 * 0.6 + 0.8 * 0.8);
    const Slope slopes[] = {
        {{-0.25 * ramp_n, 0, ramp_n}, "floor_tiles"},
        {{0, 0.5 / std::sqrt(1.25), -1 / std::sqrt(1.25)}, "ceiling_panel"},
        {{0.6 * w, 0, 0.8 * w}, "concrete"},
    };
    for (const Slope &sl : slopes) {
        int found = 0;
        for (const BspFace &f : c.data.faces) {
            const Point n = face_normal(c.data, f);
            // A plane's normal passes through floats, so it is matched with a small tolerance and
            // not exactly.
            if (std::fabs(n[0] - sl.normal[0]) > 1e-4 || std::fabs(n[1] - sl.normal[1]) > 1e-4 ||
                std::fabs(n[2] - sl.normal[2]) > 1e-4)
                continue;
            found++;
            EXPECT_EQ(c.data.texinfo[f.texinfo].name, sl.texture);
        }
        // Without a count a slope that gave no face at all would pass, since the texture is only
        // compared on faces that were found.
        EXPECT_GT(found, 0) << sl.texture;
    }
    for (const BspFace &f : c.data.faces) {
        const BspTexinfo &t = c.data.texinfo[f.texinfo];
        const Point n = face_normal(c.data, f);
        if (t.name != "floor_tiles" || std::fabs(n[0]) < 1e-4)
            continue;
        // The length of the s axis in x and z. World aligned mapping would keep s at (1 0 0),
        // which has length 1 as well but does not lie in the slope; the product with the normal in
        // the next check tells the two apart.
        const double s_len = std::sqrt(t.vecs[0][0] * t.vecs[0][0] + t.vecs[0][2] * t.vecs[0][2]);
        EXPECT_NEAR(s_len, 1, 1e-6) << "one texel a unit along the slope";
        EXPECT_NEAR(t.vecs[0][0] * n[0] + t.vecs[0][2] * n[2], 0, 1e-6) << "s lies on the slope";
    }
}

TEST(Brushes, ASolidOfSidesAloneFillsItsVolume)
{
    const Compiled c = compile(geometry_maps::solids);
    // Inside the eight-sided column and the pyramid is solid, beside them open.
    const Point solid[] = {{192, 192, 128}, {140, 192, 10}, {550, 350, 40}, {550, 350, 70}};
    // The open points are chosen close to the solid ones. At (550 350) the pyramid is solid at z
    // 70 and open at 90, and at z 40 it is solid in the middle but open at (510 310). A brush
    // treated as its bounding box would fail here.
    const Point open[] = {{130, 130, 128}, {250, 250, 10}, {510, 310, 40}, {550, 350, 90}};
    for (const Point &p : solid)
        EXPECT_TRUE(d_solid(c.data, p)) << p[0] << " " << p[1] << " " << p[2];
    for (const Point &p : open)
        EXPECT_FALSE(d_solid(c.data, p)) << p[0] << " " << p[1] << " " << p[2];
}

TEST(Brushes, DetailBrushesAddFacesAndSolidButNoClusters)
{
    // The same text with its marked brushes as detail, as structure, and below with their lines
    // taken out. Comparing the three shows what the mark changes: faces and solid are added,
    // clusters are not.
    const Compiled with_detail = compile(detail_map("detail"));
    const Compiled structural = compile(detail_map(""));
    // Without the detail brushes at all, the same clusters.
    std::string bare;
    // Copies the text line by line and leaves out those with the marker. Each marked brush has to
    // stand on one line for that, and the text has to end with a line break, since the next start
    // is computed from the one just found.
    for (std::size_t start = 0, end; start < std::strlen(geometry_maps::detail); start = end + 1) {
        end = std::string_view(geometry_maps::detail).find('\n', start);
        const std::string line(std::string_view(geometry_maps::detail).substr(start, end - start));
        if (line.find("DETAIL") == std::string::npos)
            bare += line + "\n";
    }
    const Compiled without = compile(bare);
    EXPECT_EQ(with_detail.stats.clusters, without.stats.clusters);
    // Shows that the marked brushes would cut the rooms into more clusters if they were
    // structural, so the equal counts in the check before are not an accident of the map.
    EXPECT_GT(structural.stats.clusters, with_detail.stats.clusters);
    EXPECT_GT(with_detail.stats.faces, without.stats.faces);
    // The crate blocks like any brush; its top and the water are drawn.
    EXPECT_TRUE(d_solid(with_detail.data, {96, 96, 32}));
    EXPECT_FALSE(d_solid(with_detail.data, {96, 96, 80}));
    int tops = 0, water = 0;
    for (const BspFace &f : with_detail.data.faces) {
        const Point c = face_centre(with_detail.data, f);
        // The comparison is true or false and adds 1 or 0. It picks the crate's top: on z = 64,
        // looking straight up, with the crate's own texture.
        tops += std::fabs(c[2] - 64) < 0.01 && face_normal(with_detail.data, f)[2] == 1 &&
                with_detail.data.texinfo[f.texinfo].name == "wood_planks";
        water += with_detail.data.texinfo[f.texinfo].name == "water_blue";
    }
    EXPECT_GT(tops, 0);
    EXPECT_GT(water, 0);
    // Leaves inside one room's cell share its cluster.
    EXPECT_EQ(cluster_at(with_detail.data, {32, 32, 24}), cluster_at(with_detail.data, {300, 450, 200}));
}

// --- Inline models and texture cycles -----------------------------------------

TEST(InlineModels, EachModelHasItsOwnTreeAndFaceRun)
{
    Compiled c = compile(R"(
brush { min -16 -16 -16 max 528 272 144 face concrete }
brush { min 0 0 0 max 512 256 128 contents empty face concrete }
model door1 { "classname" "func_door" brush { min 100 0 0 max 116 256 128 face door_metal } }
model door2 { "classname" "func_door" "angle" "-1" brush { min 300 0 0 max 316 100 128 face door_metal }
              brush { min 300 100 0 max 316 256 64 face metal_panel } }
light origin 50 128 100 intensity 300
)");
    const BspData &d = c.data;
    ASSERT_EQ(d.models.size(), 3u);
    // Where the next model's faces have to start. The world comes first, and each inline model
    // continues where the one before it ended.
    int next_face = d.models[0].first_face + d.models[0].num_faces;
    EXPECT_EQ(d.models[0].first_face, 0);
    // The world's tree starts at node 0. The helpers that walk a segment are called with 0 on the
    // strength of this.
    EXPECT_EQ(d.models[0].head_node, 0);
    // Which model reached each node, -1 for none yet. The array is shared by the three walks, so a
    // node used by two trees is noticed when the second walk meets it.
    std::vector<int> owner(d.nodes.size(), -1);
    for (int m = 0; m < 3; m++) {
        const BspModel &model = d.models[m];
        if (m > 0) {
            EXPECT_EQ(model.first_face, next_face) << "model " << m;
            next_face += model.num_faces;
            EXPECT_GT(model.num_faces, 0);
        }
        // Every node under the head belongs to this model alone, and its
        // faces lie in the model's run and inside its bounds.
        std::vector<int> stack{model.head_node};
        // Walks the model's tree with a stack of its own instead of recursion. References below 0
        // are leaves and have no children to follow.
        while (!stack.empty()) {
            int ref = stack.back();
            stack.pop_back();
            if (ref < 0)
                continue;
            EXPECT_EQ(owner[ref], -1) << "node " << ref << " is shared";
            owner[ref] = m;
            const BspNode &n = d.nodes[ref];
            for (int f = n.first_face; f < n.first_face + n.num_faces; f++) {
                EXPECT_GE(f, model.first_face);
                EXPECT_LT(f, model.first_face + model.num_faces);
                Point p = face_centre(d, d.faces[f]);
                for (int k = 0; k < 3; k++) {
                    // The 0.01 allows for rounding in the face's centre and in the bounds.
                    EXPECT_GE(p[k], model.mins[k] - 0.01);
                    EXPECT_LE(p[k], model.maxs[k] + 0.01);
                }
            }
            stack.push_back(n.children[0]);
            stack.push_back(n.children[1]);
        }
    }
    // The runs start at 0, follow each other without a gap and end at the last face, so each face
    // belongs to exactly one model.
    EXPECT_EQ(next_face, static_cast<int>(d.faces.size()));
    EXPECT_EQ(d.models[1].mins[0], 100);
    // The second door is made of two brushes, y 0 to 100 and 100 to 256; its bounds have to cover
    // both.
    EXPECT_EQ(d.models[2].maxs[1], 256);
    EXPECT_NE(d.entities.find("\"model\" \"*1\""), std::string::npos);
    EXPECT_NE(d.entities.find("\"model\" \"*2\""), std::string::npos);
    // rfind() with position 0 tests the start of the text: worldspawn has to be the first entity
    // written.
    EXPECT_EQ(d.entities.rfind("{\n\"classname\" \"worldspawn\"", 0), 0u);
}

TEST(TextureCycles, AnimationFramesLinkInACircleAvoidingRecordZero)
{
    const BspData &d = content("demo").data;
    // A `next` of 0 or less means that there is no next frame. A frame stored in record 0 could
    // therefore not be linked to, so that record has to stay out of the cycles.
    ASSERT_LE(d.texinfo[0].next, 0);
    int cycles = 0;
    for (std::size_t i = 0; i < d.texinfo.size(); i++) {
        if (d.texinfo[i].name != "screen_a" || d.texinfo[i].next <= 0)
            continue;
        cycles++;
        // Follows the links from screen_a to screen_b to screen_c and back to the record it
        // started from. A link that went to another screen_a record would change the mapping after
        // one round, so the index is compared and not just the name.
        const BspTexinfo &b = d.texinfo[d.texinfo[i].next];
        ASSERT_GT(b.next, 0);
        const BspTexinfo &cc = d.texinfo[b.next];
        EXPECT_EQ(b.name, "screen_b");
        EXPECT_EQ(cc.name, "screen_c");
        EXPECT_EQ(cc.next, static_cast<int>(i));
        // The frames must lie on the wall in exactly the same way, or the picture would jump as it
        // changes.
        EXPECT_EQ(std::memcmp(b.vecs, d.texinfo[i].vecs, sizeof b.vecs), 0);
    }
    EXPECT_GT(cycles, 0);
}

// --- Areas, light style patterns and compiled entity keys ----------------------

// Three rooms in a row joined by doorways; the middle and east rooms are
// areas 2 and 3 (area 3's box covers both, area 2's later box takes the
// middle back, up to the middle of the door), the east doorway belongs to
// area 3 beyond the door, the west doorway and the west room stay area 1.
// A door closes the link between 2 and 3.
constexpr const char *three_rooms = R"(
brush { min -16 -16 -16 max 816 272 144 face concrete }
brush { min 0 0 0 max 256 256 128 contents empty face concrete }
brush { min 256 96 0 max 272 160 96 contents empty face concrete }
brush { min 272 0 0 max 528 256 128 contents empty face concrete }
brush { min 528 96 0 max 544 160 96 contents empty face concrete }
brush { min 544 0 0 max 800 256 128 contents empty face concrete }
area 3 { min 272 0 0 max 800 256 128 }
area 2 { min 272 0 0 max 536 256 128 }
model door { "classname" "func_door" "area_link" "LINK" brush { min 530 96 0 max 542 160 96 face door_metal } }
light origin 128 128 64 intensity 300
entity { "classname" "info_player_start" "origin" "64 64 24" }
)";

std::string three_rooms_with(const char *link)
{
    std::string s = three_rooms;
    s.replace(s.find("LINK"), 4, link);
    return s;
}

// Gives -1 when no leaf is found, which no area uses. Solid leaves are in area 0.
int area_at(const BspData &d, const Point &p)
{
    int leaf = leaf_at(d, p);
    return leaf < 0 ? -1 : d.leaves[leaf].area;
}

TEST(Areas, BoxesNumberTheLeavesAndPortalsLinkNeighboursOnly)
{
    Compiled c = compile(three_rooms_with("2-3"));
    const BspData &d = c.data;
    EXPECT_EQ(area_at(d, {128, 128, 64}), 1);
    EXPECT_EQ(area_at(d, {264, 128, 48}), 1) << "the west doorway's centre lies outside area 2's box";
    EXPECT_EQ(area_at(d, {400, 128, 64}), 2);
    EXPECT_EQ(area_at(d, {536, 128, 48}), 2) << "the door stands in area 2";
    // Just east of the door, which ends at x = 542. The leaf there lies past the end of area 2's
    // box at 536 and stays with area 3.
    EXPECT_EQ(area_at(d, {543, 128, 48}), 3);
    EXPECT_EQ(area_at(d, {672, 128, 64}), 3);
    EXPECT_EQ(area_at(d, {264, 20, 48}), 0) << "solid is area 0";
    // Every leaf under an inline model is area 0: the door is drawn by
    // its entity, not by the world's area bits.
    for (int l : bsp_model_leaves(d, 1))
        EXPECT_EQ(d.leaves[l].area, 0);
    EXPECT_NE(d.entities.find("{\n\"classname\" \"info_area_links\"\n\"links\" \"1-2 2-3\"\n}\n"), std::string::npos)
        << d.entities;
    EXPECT_EQ(c.stats.areas, 3);
    // Areas 1 and 2 meet in the west doorway and 2 and 3 in the east one. Areas 1 and 3 touch
    // nowhere, so there is no third link.
    EXPECT_EQ(c.stats.area_links, 2);
    // Counts the open leaves of each area so that the text below can be compared as a whole. The
    // counts depend on how the tree was cut and are not written down as numbers.
    int leaves[4] = {};
    for (int l : bsp_model_leaves(d, 0))
        if (!(d.leaves[l].contents & CONTENTS_SOLID))
            leaves[d.leaves[l].area]++;
    // An open leaf in area 0 would belong to no area at all, so none may be left there.
    EXPECT_EQ(leaves[0], 0);
    EXPECT_EQ(map_info_areas_text(d), "area 1 leaves " + std::to_string(leaves[1]) + " links 2\narea 2 leaves " +
                                          std::to_string(leaves[2]) + " links 1 3\narea 3 leaves " +
                                          std::to_string(leaves[3]) + " links 2\n");
    EXPECT_NE(map_info_text(d).find("areas 3\narea_links 2\n"), std::string::npos);
    Report rep;
    bsp_check(c.file, rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
}

TEST(Areas, AMapWithoutAreaItemsIsAllAreaOneAndHasNoLinksEntity)
{
    const BspData &d = content("test_rooms").data;
    // A source that names no areas still has to give numbers that work: 1 for open leaves, 0 for
    // solid.
    for (int l : bsp_model_leaves(d, 0))
        EXPECT_EQ(d.leaves[l].area, d.leaves[l].contents & CONTENTS_SOLID ? 0 : 1) << "leaf " << l;
    EXPECT_EQ(d.entities.find("info_area_links"), std::string::npos);
}

TEST(Areas, ADoorLinkThePortalsDoNotMakeIsRefused)
{
    MapSource src;
    std::string error;
    // The link is well formed, so the parser accepts it. Which areas really touch is known once
    // the map has been cut up, and so the refusal comes from the compile.
    ASSERT_TRUE(map_parse(three_rooms_with("1-3"), "test.map", src, error)) << error;
    Bytes out;
    CompileStats st;
    EXPECT_FALSE(map_compile(src, {}, out, st, error));
    EXPECT_NE(error.find("area_link \"1-3\" is not a link of the map (1-2 2-3)"), std::string::npos) << error;
}

// --- Doors and their areas -------------------------------------------------------

TEST(Doors, ADoorWithoutALinkGetsTheOneItCloses)
{
    std::string s = three_rooms_with("2-3");
    const std::string link = "\"area_link\" \"2-3\" ";
    // Takes the door's link out of the text. The compiler then has to find the pair of areas that
    // meet at the door and write the key by itself.
    s.replace(s.find(link), link.size(), "");
    Compiled c = compile(s);
    EXPECT_NE(c.data.entities.find("\"classname\" \"func_door\"\n\"area_link\" \"2-3\"\n\"model\" \"*1\""),
              std::string::npos)
        << c.data.entities;
}

struct DoorCase {
    const char *name;
    // The piece of the three rooms' text to look for and what to put there. It has to match the
    // text exactly, since replace() throws when the piece is not found.
    const char *change, *to; // in the three rooms
    // The message names the middle of the other opening. For the doorway, y 96 to 160 and z 0 to
    // 96, that is (528 128 48); for the window, y 200 to 240 and z 32 to 96, it is (544 220 64).
    const char *expect;
    friend void PrintTo(const DoorCase &c, std::ostream *os) { *os << c.name; }
};

const DoorCase door_cases[] = {
    // Area 2's box ends at the doorway's west edge: the sliver between it
    // and the door is area 3 and meets area 2 away from the door.
    {"AreasMeetingBesideTheDoor", "area 2 { min 272 0 0 max 536 256 128 }", "area 2 { min 272 0 0 max 528 256 128 }",
     "test.map:10: model 'door': its area_link \"2-3\" is not closed by the door: areas 2 and 3 also meet at (528 128 "
     "48), away from it"},
    // A window beside the doorway joins the rooms too.
    {"AWindowBesideTheDoor", "brush { min 544 0 0 max 800 256 128 contents empty face concrete }",
     "brush { min 544 0 0 max 800 256 128 contents empty face concrete }\n"
     "brush { min 528 200 32 max 544 240 96 contents empty face concrete }",
     "areas 2 and 3 also meet at (544 220 64), away from it"},
};

class Doors : public ::testing::TestWithParam<DoorCase> {};

// A closed door may cut the link between its two areas just when it is the only way between them.
// With another opening the host would stop drawing a room that can still be seen, so such a map is
// refused.
TEST_P(Doors, ThatLeaveAnotherWayBetweenTheirAreasAreRefused)
{
    std::string s = three_rooms_with("2-3");
    s.replace(s.find(GetParam().change), std::strlen(GetParam().change), GetParam().to);
    MapSource src;
    std::string error;
    ASSERT_TRUE(map_parse(s, "test.map", src, error)) << error;
    Bytes out;
    CompileStats st;
    EXPECT_FALSE(map_compile(src, {}, out, st, error));
    EXPECT_NE(error.find(GetParam().expect), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, Doors, ::testing::ValuesIn(door_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Areas, DemoRoomsHaveAreasOfTheirOwnAllLinkedTogether)
{
    const BspData &d = content("demo").data;
    // One point in each room: hall, pool room, hazard room, courtyard, gallery.
    const Point rooms[] = {{256, 256, 64}, {784, 256, 128}, {1312, 256, 128}, {256, 784, 128}, {784, 784, 128}};
    std::set<int> areas;
    for (const Point &p : rooms) {
        int a = area_at(d, p);
        EXPECT_GT(a, 0);
        EXPECT_LT(a, WORLD_MAX_AREAS);
        areas.insert(a);
    }
    // A set keeps one copy of each number, so it has as many members as there are rooms just when
    // no two rooms share an area.
    EXPECT_EQ(areas.size(), std::size(rooms));
    // Flood the links from the hall's area: every room is reachable.
    std::vector<BspEntity> ents;
    std::string error;
    ASSERT_TRUE(bsp_parse_entities(d.entities, ents, error)) << error;
    std::vector<AreaLink> links;
    for (const BspEntity &e : ents) {
        // The links are read from the entity text, where a host finds them, and not from the
        // compiler's counts.
        if (*e.get("classname") == "info_area_links") {
            ASSERT_TRUE(area_links_parse(*e.get("links"), links, error)) << error;
        }
    }
    std::set<int> reached{area_at(d, rooms[0])};
    // Adds both ends of each link that touches a reached area, as often as there are links. That
    // is enough even in the worst order: with 3-4, 2-3, 1-2 and a start at 1, the first pass adds
    // 2, the second 3 and the third 4.
    for (std::size_t pass = 0; pass < links.size(); pass++)
        for (const AreaLink &l : links)
            if (reached.count(l.a) || reached.count(l.b))
                reached.insert({l.a, l.b});
    for (int a : areas)
        EXPECT_TRUE(reached.count(a)) << "area " << a << " cannot be reached from the hall";
}

// A pattern can be given as an item of its own or as a worldspawn key, and both must come out as
// the same kind of key. Each style used here has a pattern and each pattern a light, which is why
// no warning may remain.
TEST(CompiledKeys, PatternsPivotsAndPlacedPointsReachTheEntityText)
{
    Compiled c = compile(R"(
brush { min -16 -16 -16 max 528 272 144 face concrete }
brush { min 0 0 0 max 512 256 128 contents empty face concrete }
lightstyle 7 "0123456789ABCDEFGHIJK"
worldspawn { "lightstyle9" "aak" }
light origin 50 128 100 intensity 300 style 7
light origin 450 128 100 intensity 300 style 9
model fan { "classname" "func_rotating" brush { min 100 100 40 max 200 110 60 face metal_panel } }
model wheel { "classname" "func_rotating" "pivot" "300 128 64" brush { min 290 100 40 max 310 156 88 face metal_panel } }
entity { "classname" "info_player_start" "origin" "64 64 24" }
)");
    const std::string &text = c.data.entities;
    EXPECT_NE(text.find("\"lightstyle7\" \"0123456789ABCDEFGHIJK\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"lightstyle9\" \"aak\""), std::string::npos) << text;
    // The fan was given no pivot and gets the middle of its brush: (100 + 200) / 2, (100 + 110) /
    // 2 and (40 + 60) / 2.
    EXPECT_NE(text.find("\"model\" \"*1\"\n\"pivot\" \"150 105 50\""), std::string::npos) << text;
    // Keys that the compiler adds follow the model key, while those from the source stand before
    // it. No pivot after "*2" means that none was added beside the given one.
    EXPECT_EQ(text.find("\"pivot\"", text.find("\"model\" \"*2\"")), std::string::npos) << "a given pivot is kept";
    EXPECT_TRUE(c.stats.warnings.empty()) << c.stats.warnings.front();
}

TEST(CompiledKeys, ABeamEndOutsideTheMapIsALeak)
{
    Compiled c = compile(R"(
brush { min -16 -16 -16 max 528 272 144 face concrete }
brush { min 0 0 0 max 512 256 128 contents empty face concrete }
light origin 50 128 100 intensity 300
entity { "classname" "misc_beam" "origin" "100 100 64" "end" "100 100 4000" }
)");
    EXPECT_TRUE(c.stats.leaked);
    bool named = false;
    for (const std::string &w : c.stats.warnings)
        named = named || w.find("test.map:5: the map leaks: misc_beam end at (100 100 4000)") != std::string::npos;
    EXPECT_TRUE(named);
}

// A source and what reading or compiling it says about it.
struct SourceCase {
    const char *name;
    const char *text;
    // A piece of the expected message, looked for anywhere in what is reported. Some pieces
    // include the line number; the others leave it open.
    const char *expect;
    friend void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }
};

const SourceCase source_warnings[] = {
    {"StyleWithoutPattern", "light origin 50 50 50 style 4", "test.map:4: light style 4 has no pattern"},
    {"StyleBeyondPatterns", "light origin 50 50 50 style 64", "light style 64 cannot have a pattern"},
    {"PatternWithoutLight", "lightstyle 5 \"AK\"", "test.map:4: light style 5 has a pattern but no light"},
    {"UnknownKey", "entity { \"classname\" \"misc_model\" \"origin\" \"8 8 8\" \"model\" \"m/a.krp\" \"frmae\" \"2\" }",
     "test.map:4: misc_model takes no key \"frmae\""},
    {"UnknownClass", "entity { \"classname\" \"monster_thing\" \"origin\" \"8 8 8\" }",
     "class \"monster_thing\" is not one the kit knows"},
    {"AreaWithoutLeaf", "area 4 { min 500 500 500 max 510 510 510 }", "test.map:4: area 4 holds the centre of no open leaf"},
    {"SurfaceLightUnused", "surfacelight lamp_panel", "test.map:4: surfacelight 'lamp_panel' gives no light"},
    {"SurfaceLightStyle", "surfacelight concrete style 7", "test.map:4: light style 7 has no pattern"},
    {"DenseLightSamples", "brush { min 8 8 0 max 24 24 16 face concrete scale 0.25 0.5 }",
     "test.map:4: texture 'concrete' at scale 0.25 0.5 gets a light sample every 4 x 8 units, 8 times as many"},
};

class SourceWarnings : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceWarnings, AreGivenAndTheMapStillCompiles)
{
    std::string text = "brush { min -16 -16 -16 max 272 272 144 face concrete }\n"
                       "brush { min 0 0 0 max 256 256 128 contents empty face concrete }\n"
                       "light origin 128 128 64 intensity 300\n" +
                       std::string(GetParam().text) + "\n";
    Compiled c = compile(text);
    // The warnings are joined and searched, because others may stand beside the one the case is
    // about.
    std::string all;
    for (const std::string &w : c.stats.warnings)
        all += w + "\n";
    EXPECT_NE(all.find(GetParam().expect), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceWarnings, ::testing::ValuesIn(source_warnings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MapInfo, LeafQueryNamesTheLeafAndCluster)
{
    const BspData &d = content("test_rooms").data;
    float p[3] = {128, 128, 64};
    int leaf = bsp_point_leaf(d, p);
    ASSERT_GE(leaf, 0);
    std::string text = map_info_leaf_text(d, p);
    // The text has to begin with this, while more may follow. The numbers are taken from the
    // records, since they change whenever the tree is cut in another way.
    EXPECT_EQ(text.rfind("leaf " + std::to_string(leaf) + " cluster " + std::to_string(d.leaves[leaf].cluster) +
                             " contents 0 area 1",
                         0),
              0u)
        << text;
    // A point in the wall between two rooms: solid contents and no cluster.
    float solid[3] = {264, 20, 64};
    EXPECT_NE(map_info_leaf_text(d, solid).find("cluster -1 contents 1"), std::string::npos);
}

// --- Source errors --------------------------------------------------------------

const SourceCase source_errors[] = {
    {"EmptyBox", "brush { min 0 0 0 max 0 10 10 face a }", "test.map:1: brush min 0 is not below max 0 on axis x"},
    {"MissingSide", "\nbrush { min 0 0 0 max 8 8 8 face +x a }", "test.map:2: brush has no texture for side -x"},
    {"UnknownContents", "brush { min 0 0 0 max 8 8 8 contents mud face a }", "unknown contents 'mud'"},
    {"UnclosedQuote", "entity { \"classname\n }", "quoted string is not closed"},
    {"LightWithoutOrigin", "light colour 1 1 1", "light has no origin"},
    {"OneFrameAnimation", "animation a", "at least two textures"},
    {"EntityWithoutClass", "entity { \"origin\" \"0 0 0\" }", "entity has no classname"},
    {"ModelWithoutBrushes", "model m { \"classname\" \"func_door\" }", "model 'm' has no brushes"},
    {"FarCoordinate", "brush { min 0 0 0 max 40000 8 8 face a }", "lies beyond"},
    {"LongTextureName", "brush { min 0 0 0 max 8 8 8 face abcdefghijklmnopqrstuvwxyz0123456 }", "1 to 31 characters"},
    {"UnknownItem", "frobnicate", "unknown item 'frobnicate'"},
    {"BadNumber", "brush { min 0 zero 0 max 8 8 8 face a }", "expected a coordinate, found 'zero'"},
    {"ZeroScale", "brush { min 0 0 0 max 8 8 8 face a scale 0 1 }", "scale may not be 0"},
    {"NoWorld", "light origin 0 0 0", "no world brushes"},
    {"PatternStep", "lightstyle 1 \"AAZ\"", "holds 'Z'"},
    {"PatternEmpty", "lightstyle 1 \"\"", "1 to 64 steps"},
    {"PatternStyleZero", "lightstyle 0 \"A\"", "light style must be a whole number from 1 to 63"},
    {"PatternStyleTooHigh", "lightstyle 64 \"A\"", "from 1 to 63"},
    {"PatternTwice", "lightstyle 2 \"A\"\nworldspawn { \"lightstyle2\" \"B\" }",
     "test.map:2: light style 2 already has a pattern (line 1)"},
    {"PatternKeyNumber", "worldspawn { \"lightstyle64\" \"A\" }", "lightstyle1 to lightstyle63"},
    {"PatternKeyStep", "worldspawn { \"lightstyle3\" \"A-A\" }", "holds '-'"},
    {"SkyAxisZero", "worldspawn { \"skyaxis\" \"0 0 0\" }", "skyaxis \"0 0 0\" is no direction"},
    {"SkyRotateWord", "worldspawn { \"skyrotate\" \"fast\" }", "skyrotate \"fast\" is not a number"},
    {"SkyName", "worldspawn { \"sky\" \"env/kitsky\" }", "may hold only letters"},
    {"AreaZero", "area 0 { min 0 0 0 max 8 8 8 }", "area number must be a whole number from 1 to 255"},
    {"AreaBeyondTheModule", "area 256 { min 0 0 0 max 8 8 8 }", "from 1 to 255"},
    {"AreaEmptyBox", "area 2 { min 0 0 0 max 8 0 8 }", "area min 0 is not below max 0 on axis y"},
    {"AreaUnclosed", "area 2 { min 0 0 0 max 8 8 8", "test.map:1: area is not closed"},
    {"ModelPathExtension", "entity { \"classname\" \"misc_model\" \"origin\" \"0 0 0\" \"model\" \"models/a/tris.obj\" }",
     "model \"models/a/tris.obj\" must be a relative game path ending in .krp"},
    {"SpritePathClimbs", "entity { \"classname\" \"misc_sprite\" \"origin\" \"0 0 0\" \"model\" \"../s.krs\" }",
     "ending in .krs"},
    {"ModelWithoutPath", "entity { \"classname\" \"misc_model\" \"origin\" \"0 0 0\" }",
     "misc_model needs the key \"model\""},
    {"FramesReversed",
     "entity { \"classname\" \"misc_model\" \"origin\" \"0 0 0\" \"model\" \"m/a.krp\" \"frames\" \"7 2\" }",
     "FIRST not above LAST"},
    {"FrameAndFrames",
     "entity { \"classname\" \"misc_model\" \"origin\" \"0 0 0\" \"model\" \"m/a.krp\" \"frame\" \"1\" \"frames\" \"0 3\" }",
     "exclude each other"},
    {"ShellColour",
     "entity { \"classname\" \"misc_model\" \"origin\" \"0 0 0\" \"model\" \"m/a.krp\" \"shell\" \"purple\" }",
     "shell \"purple\" is not one of: red green blue gold pale"},
    {"SkinBeyondTheTable",
     "entity { \"classname\" \"misc_model\" \"origin\" \"0 0 0\" \"model\" \"m/a.krp\" \"skin\" \"32\" }",
     "skin \"32\" must be a whole number from 0 to 31"},
    {"AlphaAboveOne",
     "entity { \"classname\" \"misc_sprite\" \"origin\" \"0 0 0\" \"model\" \"s/a.krs\" \"alpha\" \"1.5\" }",
     "alpha \"1.5\" must lie from 0 to 1"},
    {"OriginTwoNumbers", "entity { \"classname\" \"info_player_start\" \"origin\" \"0 0\" }",
     "origin \"0 0\" is not three numbers"},
    {"OriginFarAway", "entity { \"classname\" \"info_player_start\" \"origin\" \"0 0 40000\" }", "lies beyond"},
    {"DynamicLightColour",
     "entity { \"classname\" \"light_dynamic\" \"origin\" \"0 0 0\" \"light\" \"100\" \"_color\" \"1 2 1\" }",
     "must be three numbers from 0 to 1"},
    {"DynamicLightPeriod",
     "entity { \"classname\" \"light_dynamic\" \"origin\" \"0 0 0\" \"light\" \"100\" \"period\" \"0\" }",
     "period \"0\" must be above 0"},
    {"ParticleEffect", "entity { \"classname\" \"misc_particles\" \"origin\" \"0 0 0\" \"effect\" \"smoke\" }",
     "is not one of: fountain sparks embers"},
    {"ParticleColour",
     "entity { \"classname\" \"misc_particles\" \"origin\" \"0 0 0\" \"effect\" \"sparks\" \"color\" \"255\" }",
     "from 0 to 254"},
    {"BeamWithoutEnd", "entity { \"classname\" \"misc_beam\" \"origin\" \"0 0 0\" }", "misc_beam needs the key \"end\""},
    {"DoorAsPointEntity", "entity { \"classname\" \"func_door\" }", "func_door is made with a 'model' block"},
    {"ModelAsBrushEntity", "model m { \"classname\" \"misc_model\" brush { min 0 0 0 max 8 8 8 face a } }",
     "misc_model is made with an 'entity' block"},
    {"DoorAreaLink", "model d { \"classname\" \"func_door\" \"area_link\" \"2-2\" brush { min 0 0 0 max 8 8 8 face a } }",
     "area link \"2-2\" is not two different areas"},
    {"RotatingAxis", "model f { \"classname\" \"func_rotating\" \"axis\" \"w\" brush { min 0 0 0 max 8 8 8 face a } }",
     "axis \"w\" is not one of: x y z"},
    {"LightAsEntity", "entity { \"classname\" \"light\" \"origin\" \"0 0 0\" }", "lights are 'light' items"},
    {"LinksGiven", "entity { \"classname\" \"info_area_links\" \"links\" \"1-2\" }",
     "the compiler writes info_area_links"},
    {"ConeWithoutDirection", "light origin 0 0 0 cone 40", "a cone needs a direction"},
    {"SpotDirectionZero", "light origin 0 0 0 direction 0 0 0", "a spot light's direction may not be 0 0 0"},
    {"ConeTooWide", "light origin 0 0 0 direction 0 0 -1 cone 180", "cone must be from 1 to 179 degrees"},
    {"SurfaceLightTwice", "surfacelight lamp\nsurfacelight lamp intensity 9",
     "test.map:2: texture 'lamp' already gives light (line 1)"},
    {"SurfaceLightDark", "surfacelight lamp intensity 0", "light intensity must be above 0"},
    {"SunDirectionZero", "worldspawn { \"sun_direction\" \"0 0 0\" }", "sun_direction \"0 0 0\" is no direction"},
    {"SunColour", "worldspawn { \"sun_direction\" \"0 0 1\" \"sun_color\" \"1 2 1\" }",
     "must be three numbers from 0 to 1"},
    {"SunLightNegative", "worldspawn { \"sun_light\" \"-5\" }", "sun_light \"-5\" must be above 0"},
};

class SourceErrors : public ::testing::TestWithParam<SourceCase> {};

// These mistakes have to stop the parser itself, before anything is compiled. The message must
// start with the file's name, so that the place can be found from the message alone.
TEST_P(SourceErrors, AreReportedWithTheirLine)
{
    MapSource src;
    std::string error;
    EXPECT_FALSE(map_parse(GetParam().text, "test.map", src, error));
    EXPECT_NE(error.find(GetParam().expect), std::string::npos) << error;
    EXPECT_EQ(error.rfind("test.map:", 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceErrors, ::testing::ValuesIn(source_errors),
                         [](const auto &info) { return std::string(info.param.name); });

// Broken sources and every message one run gives for each, in line order.
struct BrokenSource {
    const char *name;
    const char *text;
    // The complete lists, in the order of the lines. A message that is missing, added, worded
    // otherwise or out of order fails the case.
    std::vector<std::string> errors, warnings;
    friend void PrintTo(const BrokenSource &c, std::ostream *os) { *os << c.name; }
};

const BrokenSource broken_sources[] = {
    {"MistakesOfEveryItem",
     R"(worldspawn { "message" "broken" "message" "again" }
brush { min 0 0 0 max 256 256 128 face concrete
brush { min 0 0 0 max 8 8 8 face +w brick face -q concrete }
brush { min 0 0 0 max 8 x 8 face concrete scale 0 1 contents mud }
entity { "classname" "misc_model" "origin" "8 8 8" }
entity { "classname" "func_door" "origin" "8 8 8" }
worldspawn { "sky" "kitsky" }
light origin 8 8 zz colour 1 1 1
frobnicate 1 2 3
entity { "classname" "info_player_start" "origin" "8 8 8" "angle" "0" "angel" "5" }
)",
     {"test.map:1: key \"message\" is given twice",
      "test.map:2: brush is not closed (its '{' has no '}' before line 3)",
      "test.map:3: '+w' is not a side of a box (+x -x +y -y +z -z)",
      "test.map:3: '-q' is not a side of a box (+x -x +y -y +z -z)",
      "test.map:4: expected a coordinate, found 'x'",
      "test.map:4: a texture scale may not be 0",
      "test.map:4: unknown contents 'mud' (solid, water, slime, lava, window, sky, empty)",
      "test.map:5: misc_model needs the key \"model\"",
      "test.map:6: func_door is made with a 'model' block with brushes, not an 'entity' block",
      "test.map:7: a second worldspawn block (the first is on line 1): give every worldspawn key in one",
      "test.map:8: expected a light origin, found 'zz'",
      "test.map:9: unknown item 'frobnicate' (brush, light, surfacelight, lightstyle, area, entity, model, worldspawn, "
      "animation, ambient)"},
     {"test.map:10: info_player_start takes no key \"angel\"; it is passed on unchecked"}},
    {"SolidsThatAreNotClosedOrConvex",
     R"(brush { min -16 -16 -16 max 272 272 144 face concrete }
brush { min 0 0 0 max 256 256 128 contents empty face concrete }
brush { side ( 0 0 0 ) ( 8 8 8 ) ( 16 16 16 ) concrete
        side ( 0 0 0 ) ( 0 8 0 ) ( 8 0 0 ) concrete }
brush { side ( 0 0 0 ) ( 0 8 0 ) ( 8 0 0 ) concrete
        side ( 0 0 8 ) ( 8 0 8 ) ( 0 8 8 ) concrete
        side ( 0 0 0 ) ( 0 0 8 ) ( 0 8 0 ) concrete
        side ( 8 0 0 ) ( 8 8 0 ) ( 8 0 8 ) concrete }
brush { side ( 0 0 0 ) ( 8 0 0 ) ( 0 8 0 ) concrete
        side ( 0 0 8 ) ( 0 8 8 ) ( 8 0 8 ) concrete
        side ( 0 0 0 ) ( 0 8 0 ) ( 0 0 8 ) concrete
        side ( 8 0 0 ) ( 8 0 8 ) ( 8 8 0 ) concrete }
brush { side ( 0 0 0 ) ( 8 0 0 ) ( 0 8 0 ) concrete
        side ( 0 0 8 ) ( 0 8 8 ) ( 8 0 8 ) concrete
        side ( 0 0 0 ) ( 0 8 0 ) ( 0 0 8 ) concrete
        side ( 8 0 0 ) ( 8 0 8 ) ( 8 8 0 ) concrete
        side ( 0 0 0 ) ( 0 0 8 ) ( 8 0 0 ) concrete
        side ( 0 8 0 ) ( 8 8 0 ) ( 0 8 8 ) concrete
        side ( 0 8 0 ) ( 8 8 0 ) ( 0 8 8 ) concrete }
brush { min 20 20 0 max 40 40 20 face concrete
        side ( 0 0 100 ) ( 0 1 100 ) ( 1 0 100 ) concrete }
brush { min 40 40 0 max 60 60 20 detail contents empty face concrete }
brush { min 60 60 0 max 80 80 20 face nosuchtex }
entity { "classname" "info_player_start" "origin" "100 100 24" }
entity { "classname" "info_player_start" "origin" "120 100 24" }
light origin 128 128 64
)",
     {"test.map:3: the three points of a side lie on one line",
      "test.map:5: brush has no volume: its sides enclose nothing (do the three points of each side run clockwise "
      "seen from outside?)",
      "test.map:9: brush is not closed: its sides leave it open toward +y",
      "test.map:19: this side lies on the same plane as the side on line 18",
      "test.map:22: an empty brush cannot be detail: only structural brushes carve open space"},
     {"test.map:21: this side does not touch the brush: the other sides cut it off, so its texture is never seen",
      "test.map:23: texture \"nosuchtex\" is not one the kit makes (vendril-kit textures)",
      "test.map:25: a second info_player_start: the host starts the view at the first (line 24)"}},
    {"BlocksLeftOpenAndWordsOutOfPlace",
     R"(entity { "classname" "info_player_start" "origin" "8 8 8"
brush { min 0 0 0 max 64 64 64 face concrete }
area 2 { min 0 0 0 max 8 8 8
model door { "classname" "func_door" brush { min 0 0 0 max 8 8 8 face door_metal }
light origin 4 4 4
"stray"
}
brush { min 0 0 0 max 64 64 64 face concrete face -z "floor tiles" }
animation screen_a screen_a
lightstyle 70 "A"
ambient 300
)",
     {"test.map:1: entity block is not closed (its '{' has no '}' before line 2)",
      "test.map:3: area is not closed (its '{' has no '}' before line 4)",
      "test.map:4: model block is not closed (its '{' has no '}' before line 5)",
      "test.map:6: expected an item (brush, light, surfacelight, lightstyle, area, entity, model, worldspawn, animation, ambient), "
      "found \"stray\"",
      "test.map:7: '}' closes no block",
      "test.map:8: texture name 'floor tiles' may not hold spaces, backslashes, dots or parentheses",
      "test.map:9: texture 'screen_a' appears twice in one animation",
      "test.map:10: a light style must be a whole number from 1 to 63",
      "test.map:11: ambient light must be from 0 to 255"},
     {"test.map: the map has no info_player_start: the host starts the view in the middle of the map"}},
};

class BrokenSources : public ::testing::TestWithParam<BrokenSource> {};

TEST_P(BrokenSources, GiveEveryMessageWithItsLineInOneRun)
{
    MapSource src;
    std::string error;
    EXPECT_FALSE(map_parse(GetParam().text, "test.map", src, error));
    // The lists in `src` are compared instead of `error`, and they are filled in although the
    // parse has failed. A change to the wording of a message has to be made in the table as well.
    EXPECT_EQ(src.errors, GetParam().errors);
    EXPECT_EQ(src.warnings, GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenSources, ::testing::ValuesIn(broken_sources),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Source, FaceOptionsAndPerSideTexturesAreRead)
{
    MapSource src;
    std::string error;
    ASSERT_TRUE(map_parse("brush { min 0 0 0 max 8 8 8 contents water face a offset 4 8 scale 2 0.5 flags "
                          "flowing|alpha33 face -z b }",
                          "test.map", src, error))
        << error;
    const SourceBrush &b = src.brushes.at(0);
    EXPECT_EQ(b.contents, SourceContents::water);
    // Sides are kept in the order +x -x +y -y +z -z. A `face` without a side sets all six, so side
    // 0 shows the general texture.
    EXPECT_EQ(b.sides[0].texture.name, "a");
    EXPECT_EQ(b.sides[0].texture.offset[1], 8);
    EXPECT_EQ(b.sides[0].texture.scale[0], 2);
    EXPECT_EQ(b.sides[0].texture.flags, TEXF_FLOWING | TEXF_ALPHA33);
    // Side 5 is -z, which has a texture of its own. It replaces the general one together with its
    // options: the flags given for `a` do not carry over.
    EXPECT_EQ(b.sides[5].texture.name, "b");
    EXPECT_EQ(b.sides[5].texture.flags, 0u);
}

TEST(Source, SpotAndSurfaceLightOptionsAreRead)
{
    MapSource src;
    std::string error;
    ASSERT_TRUE(map_parse("brush { min 0 0 0 max 8 8 8 face concrete }\n"
                          "light origin 1 2 3 direction 0 0 -2\n"
                          "light origin 1 2 3 cone 30 direction 1 0 0 intensity 50\n"
                          "surfacelight lamp colour 1 0.5 0 style 2 intensity 80\n"
                          "lightstyle 2 \"A\"\n"
                          "entity { \"classname\" \"info_player_start\" \"origin\" \"4 4 4\" }",
                          "test.map", src, error))
        << error;
    ASSERT_EQ(src.lights.size(), 2u);
    // The direction is kept as written, with its length of 2; the parser does not bring it to
    // length 1.
    EXPECT_EQ(src.lights[0].direction, (Vec3{0, 0, -2}));
    EXPECT_EQ(src.lights[0].cone, 60); // the default
    // Here the cone stands before the direction in the source: the options may come in any order.
    EXPECT_EQ(src.lights[1].cone, 30);
    EXPECT_EQ(src.lights[1].intensity, 50);
    ASSERT_EQ(src.surface_lights.size(), 1u);
    const SourceSurfaceLight &sl = src.surface_lights[0];
    EXPECT_EQ(sl.texture, "lamp");
    EXPECT_EQ(sl.colour, (Vec3{1, 0.5, 0}));
    EXPECT_EQ(sl.style, 2);
    EXPECT_EQ(sl.intensity, 80);
    // Items remember their line so that later messages can point to it.
    EXPECT_EQ(sl.line, 4);
    EXPECT_TRUE(src.warnings.empty()) << src.warnings.front();
}

// --- The checker on damaged maps ------------------------------------------------

struct Damage {
    const char *name;
    // Each case uses either this or `patch` and leaves the other null. Changes to records go
    // through the writer again, which keeps the rest of the file in order around the damage.
    std::function<void(BspData &)> edit; // applied to the records of test_rooms
    // For damage to the header and the lump table, which are not part of the records and are made
    // anew whenever a file is written.
    std::function<void(Bytes &)> patch;  // or to the file's bytes
    const char *expect;
    friend void PrintTo(const Damage &c, std::ostream *os) { *os << c.name; }
};

// Damage to lighting needs a face that has samples; on an unlit face it would go unnoticed.
// Without any lit face it falls back to face 0.
int first_lit(const BspData &d)
{
    for (int i = 0; i < static_cast<int>(d.faces.size()); i++)
        if (bsp_face_lit(d, d.faces[i]))
            return i;
    return 0;
}

// Searches the world's own leaves, since those under inline models are in area 0 by design and
// would not show damage to an area.
int open_leaf(const BspData &d)
{
    for (int l : bsp_model_leaves(d, 0))
        if (!(d.leaves[l].contents & CONTENTS_SOLID))
            return l;
    return 0;
}

// The byte patches use the file's header: the version at byte 4, then for each lump its offset at
// 8 + 8 n and its length at 12 + 8 n. Each entry breaks one thing and names a piece of the finding
// it must cause.
const Damage damages[] = {
    {"WrongVersion", nullptr, [](Bytes &b) { set_u32(b, 4, 37); }, "wrong version number 37"},
    {"FunnyPlaneLump", nullptr, [](Bytes &b) { set_u32(b, 12 + 8 * WORLD_LUMP_PLANES, 30); }, "funny lump size"},
    {"LumpPastTheEnd", nullptr, [](Bytes &b) { set_u32(b, 8 + 8 * WORLD_LUMP_EDGES, static_cast<std::uint32_t>(b.size())); },
     "lies outside"},
    {"BadTexinfo", [](BspData &d) { d.faces[3].texinfo = 999; }, nullptr, "bad texinfo number 999"},
    {"BadLeafFace", [](BspData &d) { d.leaf_faces[0] = 9999; }, nullptr, "bad surface number 9999"},
    {"BadHeadNode", [](BspData &d) { d.models[0].head_node = 9999; }, nullptr, "bad firstnode"},
    {"ChildOutOfRange", [](BspData &d) { d.nodes[1].children[1] = 5000; }, nullptr, "child 5000 is out of range"},
    {"NodeLoop", [](BspData &d) { d.nodes[1].children[0] = 0; }, nullptr, "reached twice"},
    {"SamplesPastTheLump", [](BspData &d) { d.faces[first_lit(d)].light_offset = static_cast<int>(d.lighting.size()); },
     nullptr, "run past"},
    {"LightingMissing", [](BspData &d) { d.lighting.clear(); }, nullptr, "but the map has no lighting"},
    {"VisRowOutside", [](BspData &d) { set_u32(d.visibility, 4, static_cast<std::uint32_t>(d.visibility.size())); },
     nullptr, "does not decode inside the lump"},
    {"ClusterPastCount", [](BspData &d) { d.leaves[2].cluster = 500; }, nullptr, "cluster 500 is not below"},
    {"NoSurfedges", [](BspData &d) { d.surfedges.clear(); }, nullptr, "bad surfedges count: 0"},
    {"TexinfoLoop",
     [](BspData &d) {
         // The chain runs 0, 1, 2 and then back to 1. It never returns to the record it began
         // with, so a checker that just waits to see its start again would go round for ever.
         d.texinfo[0].next = 1;
         d.texinfo[1].next = 2;
         d.texinfo[2].next = 1;
     },
     nullptr, "enters a loop"},
    {"ReversedFace",
     [](BspData &d) {
         BspFace &f = d.faces[5];
         // A copy is needed because the edges are written back in reverse into the same places.
         // Negating each one turns its direction: 4, -7, 9 becomes -9, 7, -4. The outline is the
         // same but runs the other way round, and no longer fits the side the face claims to be
         // on.
         std::vector<std::int32_t> e(d.surfedges.begin() + f.first_edge,
                                     d.surfedges.begin() + f.first_edge + f.num_edges);
         for (int i = 0; i < f.num_edges; i++)
             d.surfedges[f.first_edge + i] = -e[f.num_edges - 1 - i];
     },
     nullptr, "counter-clockwise"},
    {"FaceIntoSolid",
     [](BspData &d) {
         // Turn a floor face over, vertices too, so only its side is wrong.
         BspFace &f = d.faces[first_lit(d)];
         std::vector<std::int32_t> e(d.surfedges.begin() + f.first_edge,
                                     d.surfedges.begin() + f.first_edge + f.num_edges);
         for (int i = 0; i < f.num_edges; i++)
             d.surfedges[f.first_edge + i] = -e[f.num_edges - 1 - i];
         // Together with the reversed edges this makes a consistent face that looks the other way.
         // The check of the winding has nothing to say about it, so the finding must come from
         // what lies in front of the face.
         f.side = !f.side;
     },
     nullptr, "lies in solid"},
    {"TooManyModels", [](BspData &d) { d.models.resize(513, d.models[0]); }, nullptr, "inline table holds 512"},
    {"HugeLightmap",
     [](BspData &d) {
         // Stretches the texture axis with its offset by 40, so the face covers 40 times as many
         // texels. The limit in the message is the largest block a style may take, 17 x 17 samples
         // of 3 bytes = 867.
         for (int k = 0; k < 4; k++)
             d.texinfo[d.faces[first_lit(d)].texinfo].vecs[0][k] *= 40;
     },
     nullptr, "more than 867"},
    {"BrokenEntityText", [](BspData &d) { d.entities = "{ \"classname\" "; }, nullptr, "entity text"},
    {"MissingInlineModel", [](BspData &d) { d.entities += "{\n\"classname\" \"func_door\"\n\"model\" \"*7\"\n}\n"; },
     nullptr, "inline model \"*7\" does not exist"},
    {"WrongPlaneType", [](BspData &d) { d.planes[0].type = (d.planes[0].type + 1) % 3; }, nullptr, "says the normal"},
    {"AreaBeyondTheModule", [](BspData &d) { d.leaves[open_leaf(d)].area = WORLD_MAX_AREAS; }, nullptr,
     "area 256 is outside 0 ... 255"},
    {"OpenLeafInAreaZero", [](BspData &d) { d.leaves[open_leaf(d)].area = 0; }, nullptr, "in area 0, which the host"},
    {"LinkToAnAreaWithoutLeaves",
     [](BspData &d) { d.entities += "{\n\"classname\" \"info_area_links\"\n\"links\" \"1-9\"\n}\n"; }, nullptr,
     "link 1-9 names area 9, which no open leaf has"},
    {"LinksUnreadable",
     [](BspData &d) { d.entities += "{\n\"classname\" \"info_area_links\"\n\"links\" \"1+2\"\n}\n"; }, nullptr,
     "area link \"1+2\" is not two different areas"},
    {"DoorLinkWithoutLinks",
     [](BspData &d) { d.entities += "{\n\"classname\" \"func_door\"\n\"area_link\" \"1-2\"\n}\n"; }, nullptr,
     "area_link \"1-2\" but the map has no info_area_links"},
};

class CheckDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckDamage, ReportsTheFault)
{
    const Damage &dm = GetParam();
    // A copy, as the cached map is shared with other tests and must stay undamaged.
    Bytes file = content("test_rooms").file;
    if (dm.edit) {
        BspData d = content("test_rooms").data;
        dm.edit(d);
        // The writer puts down the damaged records as they are; it is the checker's task to notice
        // them.
        file = bsp_write(d);
    }
    if (dm.patch)
        dm.patch(file);
    Report rep;
    bsp_check(file, rep);
    // The finding is searched for among all that were made, because one broken record can upset
    // several checks.
    EXPECT_NE(joined(rep).find(dm.expect), std::string::npos) << "problems found:\n" << joined(rep);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckDamage, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

// Compares whole files byte for byte. Work that is shared out among threads has to be put together
// in a fixed order; results stored in the order in which threads finish would show up here.
TEST(Compile, OutputDoesNotDependOnTheNumberOfThreads)
{
    CompileOptions one, many;
    one.threads = 1;
    many.threads = 6;
    EXPECT_EQ(compile(content_map("demo"), one).file, compile(content_map("demo"), many).file);
}

TEST(Check, CleanMapRoundTripsThroughTheWriter)
{
    // Reading and writing again gives the same bytes: the reader keeps
    // every field the writer sets.
    const Compiled &c = content("demo");
    // Both sides come from one compile: the file as the compiler wrote it, and the records read
    // from it and written again. A field the reader dropped would come back as something else and
    // change the bytes.
    EXPECT_EQ(bsp_write(c.data), c.file);
}

} // namespace
