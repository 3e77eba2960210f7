// Tests of vendril-kit's models, sprites and painted pictures: the normal
// table, frame packing, the strip and fan builder, the alias and sprite
// writers against their checkers, the OBJ reader, the procedural shapes,
// PNG conversion to the palette, the sky faces and the content built from
// content/: the hand model's place in the view and the demo map's look-ups
// of what it names.
#include "kit/kit_alias.h"
#include "kit/kit_anorms.h"
#include "kit/kit_check.h"
#include "kit/kit_content.h"
#include "kit/kit_file.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_source.h"
#include "kit/kit_obj.h"
#include "kit/kit_paint.h"
#include "kit/kit_palette.h"
#include "kit/kit_pcx.h"
#include "kit/kit_png_read.h"
#include "kit/kit_shapes.h"
#include "kit/kit_sprite.h"
#include "kit/kit_textures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <unistd.h>

#include "kit_test_support.h"

using namespace kit;

namespace {

// Test pictures in PNG form, written with libpng itself so that the reader
// is checked against another encoder than its own.
bool png_write(const ImageRgba &image, Bytes &out)
{
    // libpng's simplified interface wants the structure zeroed and its version field set before
    // the first call, and it refuses an image whose version does not match.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(image.width);
    img.height = static_cast<png_uint_32>(image.height);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and puts the number of bytes the PNG needs into
    // size. The stride of 0 means that the rows lie packed one after another, as they do in
    // texels.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.texels.data(), 0, nullptr))
        return false;
    out.resize(size);
    // On entry size is the room in the buffer and on return the bytes actually used, so the buffer
    // is resized a second time below. Without that a shorter result would leave stray bytes after
    // the PNG.
    bool ok = png_image_write_to_memory(&img, out.data(), &size, 0, image.texels.data(), 0, nullptr);
    png_image_free(&img);
    out.resize(size);
    return ok;
}

// A scratch directory per test program run, removed at the end.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep programs and tests that run at the same time out
        // of each other's directories. The name of a parameterised test holds a slash, as in
        // AreReported/MissingModel, so the path can be one level deeper and has to be made with
        // create_directories.
        dir = (std::filesystem::temp_directory_path() /
               ("kit_models_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        // A process id can come round again, so whatever an earlier run left under the same name
        // is removed before the test starts.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes text to a file below the scratch directory and returns its full path. Callers pass
    // names such as src/a.obj without making src first, so this relies on file_write to create
    // missing directories. A failed write is recorded by the EXPECT, but the path is returned all
    // the same.
    std::string put(const std::string &name, std::string_view text)
    {
        std::string path = dir + "/" + name, error;
        EXPECT_TRUE(file_write(path, ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), error))
            << error;
        return path;
    }

    std::string dir;
};

// --- the normal table ---------------------------------------------------------

double dot(const float *a, const float *b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// Finds for each row the angle to its nearest other row and keeps the smallest and the largest of
// these angles. A doubled row would pull the smallest down to about 0 degrees, and a gap in the
// set would push the largest up.
TEST(Normals, AreOneHundredSixtyTwoDistinctUnitVectorsWellSpread)
{
    // The loops run to ANORM_COUNT, so the true length of the array is pinned at compile time,
    // apart from that constant.
    static_assert(std::size(anorm_table) == 162);
    double min_nn = 180, max_nn = 0;
    for (int i = 0; i < ANORM_COUNT; i++) {
        // This is the squared length. For a vector near unit length its error is twice that of the
        // length, so 2e-6 here allows about 1e-6 in the length itself.
        EXPECT_NEAR(dot(anorm_table[i], anorm_table[i]), 1.0, 2e-6) << "row " << i;
        double nearest = 180;
        // Rounding can take the dot product of two nearly equal unit vectors just past 1, where
        // acos gives NaN, hence the clamp. Row i itself is skipped because its angle of 0 would
        // win every time.
        for (int j = 0; j < ANORM_COUNT; j++)
            if (j != i)
                nearest = std::min(nearest, std::acos(std::clamp(dot(anorm_table[i], anorm_table[j]), -1.0, 1.0)) *
                                                180 / std::numbers::pi);
        min_nn = std::min(min_nn, nearest);
        max_nn = std::max(max_nn, nearest);
    }
    // The geodesic points' neighbours lie 14.5 to 17.2 degrees apart.
    EXPECT_GT(min_nn, 14.0);
    // The two limits lie a little outside the true range of 14.5 to 17.2 degrees, which leaves
    // room for the rounding of the table's floats.
    EXPECT_LT(max_nn, 18.0);
}

// Rebuilds the geodesic set (icosahedron at the cyclic permutations of
// (+-1, 0, +-phi), faces cut in four along each edge, points pushed out to
// the sphere) and finds every row in it, each at a point of its own.
TEST(Normals, AreTheVerticesOfTheFourFoldGeodesicIcosahedron)
{
    // With the golden ratio as the long coordinate, the twelve corners have neighbours at a
    // distance of exactly 2, which is what the face search below tests for.
    const double phi = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> ico;
    // Two signs of 1, two signs of phi and three cyclic orders give 2 x 2 x 3 = 12 corners.
    for (double a : {-1.0, 1.0})
        for (double b : {-phi, phi})
            for (std::array<double, 3> v : {std::array<double, 3>{a, 0, b}, {b, a, 0}, {0, b, a}})
                ico.push_back(v);
    auto norm = [](std::array<double, 3> v) {
        double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
    };
    auto dist = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    std::vector<std::array<double, 3>> points;
    // Taking i < j < k visits each of the 220 triples of corners once. The 20 triples whose
    // corners are pairwise neighbours are the faces of the icosahedron.
    for (std::size_t i = 0; i < 12; i++)
        for (std::size_t j = i + 1; j < 12; j++)
            for (std::size_t k = j + 1; k < 12; k++) {
                if (std::fabs(dist(ico[i], ico[j]) - 2) > 1e-9 || std::fabs(dist(ico[j], ico[k]) - 2) > 1e-9 ||
                    std::fabs(dist(ico[i], ico[k]) - 2) > 1e-9)
                    continue; // not a face: faces have edges of length 2
                // a, b and c are the weights of the three corners in quarters and add up to 4, so
                // each face gives 15 points. The weights 4, 0, 0 give a corner itself and 2, 1, 1
                // a point inside the face.
                for (int a = 0; a <= 4; a++)
                    for (int b = 0; a + b <= 4; b++) {
                        int c = 4 - a - b;
                        std::array<double, 3> p{};
                        for (int d = 0; d < 3; d++)
                            p[d] = (a * ico[i][d] + b * ico[j][d] + c * ico[k][d]) / 4;
                        p = norm(p);
                        // Points on edges and corners turn up in several faces, and their rounding
                        // differs with the order of the corners, so they are matched by distance
                        // and not by equality. The 20 x 15 = 300 candidates come down to 12
                        // corners, 30 x 3 edge points and 20 x 3 inner points, 162 in all.
                        bool known = false;
                        for (const auto &q : points)
                            known = known || dist(p, q) < 1e-6;
                        if (!known)
                            points.push_back(p);
                    }
            }
    ASSERT_EQ(points.size(), 162u);
    // Holds the points already claimed by a row. As there are 162 rows and 162 points, a table
    // whose rows all insert successfully is a one-to-one match with the geodesic set.
    std::set<std::size_t> used;
    for (int r = 0; r < ANORM_COUNT; r++) {
        std::array<double, 3> row{anorm_table[r][0], anorm_table[r][1], anorm_table[r][2]};
        std::size_t best = 0;
        for (std::size_t p = 1; p < points.size(); p++)
            if (dist(row, points[p]) < dist(row, points[best]))
                best = p;
        EXPECT_LT(dist(row, points[best]), 2e-6) << "row " << r;
        EXPECT_TRUE(used.insert(best).second) << "row " << r << " repeats a direction";
    }
}

// Checks anorm_nearest in two ways: a direction taken from the table must give back its own row,
// and a direction from anywhere on the sphere must give a row that no other row beats.
TEST(Normals, NearestRowIsWithinElevenDegreesOfAnyDirection)
{
    // The factor of 3 shows that the length of the direction has no effect on the choice.
    for (int r = 0; r < ANORM_COUNT; r++)
        EXPECT_EQ(anorm_nearest(anorm_table[r][0] * 3, anorm_table[r][1] * 3, anorm_table[r][2] * 3), r);
    // A spiral of directions over the whole sphere.
    for (int i = 0; i < 2000; i++) {
        // z falls in even steps from 0.9995 to -0.9995 while the angle a turns on by a fixed step,
        // which spreads the 2000 points evenly. The half step keeps z off 1 and -1, so rr is never
        // 0.
        double z = 1 - (i + 0.5) / 1000.0, rr = std::sqrt(1 - z * z), a = i * 2.399963;
        float d[3] = {static_cast<float>(rr * std::cos(a)), static_cast<float>(rr * std::sin(a)), static_cast<float>(z)};
        int n = anorm_nearest(d[0], d[1], d[2]);
        // The answer is held against a full search: a larger dot product means a smaller angle, so
        // no row may exceed row n. The 1e-9 is there for rows that are equally near apart from
        // rounding.
        for (int r = 0; r < ANORM_COUNT; r++)
            ASSERT_LE(dot(anorm_table[r], d), dot(anorm_table[n], d) + 1e-9);
        // Cosine falls as the angle grows, so an angle below 11 degrees shows as a dot product
        // above cos 11, about 0.98.
        EXPECT_GT(dot(anorm_table[n], d), std::cos(11 * std::numbers::pi / 180)) << i;
    }
}

// --- frame packing --------------------------------------------------------------

TEST(AliasPack, EveryPositionIsWithinHalfAStepOfItsBytes)
{
    struct Case {
        const char *name;
        Vec3f lo, hi;
    };
    // The cases vary what can upset the packing: large offsets that use up float precision, axes
    // of very different extent, and an axis with no extent at all.
    const Case cases[] = {
        {"unit cube", {0, 0, 0}, {1, 1, 1}},
        {"far from the origin", {1000, -2000, 300}, {1040, -1990, 420}},
        {"wide and thin", {-500, -1, 0}, {500, 1, 2}},
        {"flat in z", {-8, -8, 5}, {8, 8, 5}},
    };
    for (const Case &c : cases) {
        std::vector<Vec3f> pos;
        for (int i = 0; i < 500; i++) {
            // The fractional parts of i times three unrelated steps scatter the points through the
            // box without a random generator, so a failure names the same vertex on each run.
            double t[3] = {std::fmod(i * 0.618034, 1.0), std::fmod(i * 0.414214, 1.0), std::fmod(i * 0.732051, 1.0)};
            if (i == 0)
                t[0] = t[1] = t[2] = 0;
            // Vertices 0 and 1 are put at the two opposite corners of the box. The extent to be
            // packed is then exactly lo to hi, and the bytes 0 and 255 have to occur.
            if (i == 1)
                t[0] = t[1] = t[2] = 1;
            pos.push_back({static_cast<float>(c.lo.x + (c.hi.x - c.lo.x) * t[0]),
                           static_cast<float>(c.lo.y + (c.hi.y - c.lo.y) * t[1]),
                           static_cast<float>(c.lo.z + (c.hi.z - c.lo.z) * t[2])});
        }
        AliasPacked p = alias_pack(pos);
        ASSERT_EQ(p.bytes.size(), pos.size());
        for (int a = 0; a < 3; a++)
            EXPECT_GE(vec_axis(p.scale, a), 0.0f) << c.name;
        // An axis without extent has to get scale 0, so that whatever byte is stored decodes to
        // translate, the one value the axis has.
        if (std::string(c.name) == "flat in z") {
            EXPECT_EQ(p.scale.z, 0.0f);
        }
        // These are pooled over the three axes and all vertices, so one byte of 0 and one of 255
        // anywhere in the case satisfy them.
        bool low = false, high = false;
        for (std::size_t i = 0; i < pos.size(); i++)
            for (int a = 0; a < 3; a++) {
                // Decoded as the module does, in single precision.
                float scale = vec_axis(p.scale, a);
                float back = p.bytes[i][a] * scale + vec_axis(p.translate, a);
                float want = vec_axis(pos[i], a);
                // Float rounding grows with the size of the coordinates and not with that of the
                // box. For y far from the origin the sum is 1990 + 2000 = 3990, which adds about
                // 0.004 to the half step of about 0.02.
                float extent = std::fabs(vec_axis(c.hi, a)) + std::fabs(vec_axis(c.lo, a));
                ASSERT_LE(std::fabs(back - want), scale / 2 + extent * 1e-6f)
                    << c.name << ", vertex " << i << ", axis " << a;
                low = low || p.bytes[i][a] == 0;
                high = high || p.bytes[i][a] == 255;
            }
        EXPECT_TRUE(low) << c.name;
        EXPECT_TRUE(high || std::string(c.name) == "flat in z") << c.name << ": the whole byte range is used";
    }
}

// --- strips and fans ----------------------------------------------------------------

using Tri = std::array<int, 3>;

// Turns a triangle so that its smallest corner comes first and keeps the cyclic order, so two
// spellings of one triangle compare equal while opposite windings stay different: {4, 9, 2}
// becomes {2, 4, 9}, but {0, 2, 1} does not become {0, 1, 2}.
Tri turned(Tri t)
{
    int k = 0;
    for (int i = 1; i < 3; i++)
        if (t[i] < t[k])
            k = i;
    return {t[k], t[(k + 1) % 3], t[(k + 2) % 3]};
}

// A multiset counts repeats, so a triangle drawn twice, or drawn once where the mesh has it twice,
// makes the comparison fail. Its ordering also removes the order in which the triangles were
// drawn.
std::multiset<Tri> tri_set(const std::vector<Tri> &tris)
{
    std::multiset<Tri> s;
    for (const Tri &t : tris)
        s.insert(turned(t));
    return s;
}

struct MeshCase {
    const char *name;
    std::function<std::vector<Tri>()> make;
    int max_primitives; // what a greedy builder manages on it
    // GoogleTest finds this by argument-dependent lookup and prints the name of the case. Without
    // it, a failing case would be shown as a dump of the bytes of the structure.
    friend void PrintTo(const MeshCase &c, std::ostream *os) { *os << c.name; }
};

// A row of n quads, corners 0 ... n on the bottom and n+1 ... 2n+1 on top.
std::vector<Tri> quad_row(int n)
{
    // Both triangles of a quad share its diagonal a-c and run the same way round. With n = 2 the
    // first quad gives {0, 1, 4} and {0, 4, 3}.
    std::vector<Tri> t;
    for (int i = 0; i < n; i++) {
        int a = i, b = i + 1, c = n + 1 + i + 1, d = n + 1 + i;
        t.push_back({a, b, c});
        t.push_back({a, c, d});
    }
    return t;
}

// n triangles round corner 0, open or closed.
std::vector<Tri> fan(int n, bool closed)
{
    // A closed fan wraps its last triangle back to corner 1: with n = 16 it is {0, 16, 1}. An open
    // one runs on to a new corner, so n = 9 ends with {0, 9, 10}.
    std::vector<Tri> t;
    for (int i = 0; i < n; i++)
        t.push_back({0, 1 + i, closed ? 1 + (i + 1) % n : 2 + i});
    return t;
}

// A grid of quads split both ways, with some cells left out.
std::vector<Tri> holey_grid()
{
    std::vector<Tri> t;
    // Eight cells in a row need nine vertices, so w is the step from one row of vertices to the
    // next.
    const int w = 9;
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 8; x++) {
            // This leaves out 8 of the 56 cells, two in the first row and one in each other row,
            // so 96 triangles remain. The holes cut the runs a strip could follow.
            if ((x * 3 + y * 5) % 7 == 0)
                continue;
            int a = y * w + x, b = a + 1, c = a + w + 1, d = a + w;
            // The diagonal changes direction from cell to cell, so a strip cannot run straight
            // along a row as it does in quad_row. Both splits keep the same winding.
            if ((x + y) % 2) {
                t.push_back({a, b, c});
                t.push_back({a, c, d});
            } else {
                t.push_back({a, b, d});
                t.push_back({b, c, d});
            }
        }
    return t;
}

// Gives each pair of vertex and texture coordinate a number of its own in order of first use. A
// drawn corner carries both, so two triangles that share a position but not its texture coordinate
// must not count as joined there. try_emplace leaves the number of a known pair as it is.
std::vector<Tri> corners_of(const AliasModel &m)
{
    std::map<std::pair<int, int>, int> ids;
    std::vector<Tri> out;
    for (const AliasTriangle &t : m.triangles) {
        Tri c{};
        for (int k = 0; k < 3; k++)
            c[k] = ids.try_emplace({t.vertex[k], t.st[k]}, static_cast<int>(ids.size())).first->second;
        out.push_back(c);
    }
    return out;
}

// The last value of a case is the largest number of strips and fans accepted. A 1 demands that the
// whole mesh becomes one primitive. For the edge with several triangles on it, and for the two
// opposite windings, the limit equals the number of triangles, so those cases test coverage and
// winding and not economy.
const MeshCase mesh_cases[] = {
    {"SingleTriangle", [] { return std::vector<Tri>{{4, 9, 2}}; }, 1},
    {"LongStrip", [] { return quad_row(200); }, 1},
    {"OpenFan", [] { return fan(9, false); }, 1},
    {"FanAroundAPole", [] { return fan(16, true); }, 1},
    {"EdgeSharedByThree", [] { return std::vector<Tri>{{0, 1, 2}, {1, 0, 3}, {1, 0, 4}, {0, 1, 5}}; }, 4},
    {"SameTriangleTwice", [] { return std::vector<Tri>{{0, 1, 2}, {0, 1, 2}, {2, 1, 3}}; }, 2},
    {"OppositeWindings", [] { return std::vector<Tri>{{0, 1, 2}, {0, 2, 1}}; }, 2},
    {"GridWithHoles", holey_grid, 60},
    {"Pillar",
     [] {
         AliasModel m;
         std::string error;
         ShapeSpec s;
         s.kind = "pillar";
         EXPECT_TRUE(shape_build(s, m, error)) << error;
         return corners_of(m);
     },
     40},
};

// The instantiated suite is registered as Meshes/Strips. The plain tests below that also say
// Strips form a suite of their own, which is why they can do without this fixture.
class Strips : public ::testing::TestWithParam<MeshCase> {};

// Builds the strips, expands them again with alias_strip_triangles and compares the result with
// the input. Only the winding and the number of times a triangle occurs matter, not its first
// corner or the drawing order.
TEST_P(Strips, CoverEveryTriangleExactlyOnceWithItsWinding)
{
    const MeshCase &c = GetParam();
    std::vector<Tri> tris = c.make();
    std::vector<AliasStrip> strips = alias_build_strips(tris);
    std::vector<Tri> drawn;
    for (const AliasStrip &s : strips) {
        // A primitive of fewer than three corners draws no triangle. The comparison below would
        // not notice it, so it is refused here.
        EXPECT_GE(s.corners.size(), 3u);
        alias_strip_triangles(s, drawn);
    }
    EXPECT_EQ(tri_set(drawn), tri_set(tris));
    EXPECT_LE(static_cast<int>(strips.size()), c.max_primitives);
}

// The case name becomes part of the test name, where GoogleTest accepts letters, digits and
// underscores, and it must be unique. That is why the names in the table have no spaces.
INSTANTIATE_TEST_SUITE_P(Meshes, Strips, ::testing::ValuesIn(mesh_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Looks at the primitives themselves, which the coverage test does not: the kind chosen and the
// exact number of corners.
TEST(Strips, FanAroundAPoleIsOneFanAndALongStripOneStrip)
{
    std::vector<Tri> pole = fan(16, true);
    std::vector<AliasStrip> s = alias_build_strips(pole);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].fan);
    // The centre, the 16 corners of the rim and the first rim corner once more to close the ring
    // make 18.
    EXPECT_EQ(s[0].corners.size(), 18u);
    EXPECT_EQ(s[0].corners[0], 0);

    std::vector<Tri> row = quad_row(50);
    s = alias_build_strips(row);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(s[0].fan);
    // A strip draws two triangles fewer than it has corners, so 50 quads, or 100 triangles, need
    // 102.
    EXPECT_EQ(s[0].corners.size(), 102u);
}

// In a strip each second triangle has its first two corners swapped, which keeps the winding the
// same throughout: corners 1, 2, 3 are drawn as {2, 1, 3}. A fan joins its first corner to each
// following pair. The lists are compared directly here, so order and starting corner count as
// well. The second call also has to append to out and not replace its contents.
TEST(Strips, DecodeAsGlDrawsThem)
{
    std::vector<Tri> out;
    alias_strip_triangles(AliasStrip{false, {0, 1, 2, 3, 4}}, out);
    alias_strip_triangles(AliasStrip{true, {7, 8, 9, 10}}, out);
    const std::vector<Tri> want = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {7, 8, 9}, {7, 9, 10}};
    EXPECT_EQ(out, want);
}

// --- shapes -----------------------------------------------------------------------------

double signed_volume(const std::vector<Vec3f> &p, const std::vector<Tri> &tris)
{
    // Adds up the signed volumes of the tetrahedra between the origin and each triangle, a . (b x
    // c) / 6. For a closed mesh the sum does not depend on where the origin lies. It is positive
    // when the triangles run anticlockwise seen from outside and changes sign when they are all
    // turned over.
    double v = 0;
    for (const Tri &t : tris) {
        const Vec3f &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
        v += (a.x * (double(b.y) * c.z - double(b.z) * c.y) - a.y * (double(b.x) * c.z - double(b.z) * c.x) +
              a.z * (double(b.x) * c.y - double(b.y) * c.x)) /
             6;
    }
    return v;
}

// Drops the texture coordinates, because closedness and volume depend on which positions are
// joined and not on how the skin is laid over them.
std::vector<Tri> vertex_tris(const AliasModel &m)
{
    std::vector<Tri> out;
    for (const AliasTriangle &t : m.triangles)
        out.push_back(t.vertex);
    return out;
}

class Shapes : public ::testing::TestWithParam<std::string_view> {};

// The triangles of each separate piece of a mesh (pieces share no vertex).
std::vector<std::vector<Tri>> pieces(const std::vector<Tri> &tris, std::size_t vertices)
{
    // Union-find over the vertices: each one starts as a group of its own, and each triangle
    // merges the groups of its three corners.
    std::vector<std::size_t> parent(vertices);
    for (std::size_t i = 0; i < vertices; i++)
        parent[i] = i;
    // Follows the parents up to the head of a group and points the vertices on the way straight at
    // it, which keeps later look-ups short. It is a std::function so that the lambda can call
    // itself.
    std::function<std::size_t(std::size_t)> root = [&](std::size_t v) {
        return parent[v] == v ? v : parent[v] = root(parent[v]);
    };
    for (const Tri &t : tris)
        for (int k = 1; k < 3; k++)
            parent[root(t[k])] = root(t[0]);
    // The heads are final only after the last merge, so the grouping needs this second pass.
    // Vertices that no triangle uses make no piece.
    std::map<std::size_t, std::vector<Tri>> by_root;
    for (const Tri &t : tris)
        by_root[root(t[0])].push_back(t);
    std::vector<std::vector<Tri>> out;
    for (auto &[r, list] : by_root)
        out.push_back(std::move(list));
    return out;
}

// Closed, consistently wound outward, with the frame count asked for: every
// edge is met once each way and every piece of the mesh (a body, a leg, a
// barrel) encloses a positive volume in every frame.
TEST_P(Shapes, AreClosedAndWoundOutwardInEveryFrame)
{
    ShapeSpec s;
    s.kind = GetParam();
    s.frames = 5;
    AliasModel m;
    std::string error;
    ASSERT_TRUE(shape_build(s, m, error)) << error;
    ASSERT_EQ(m.frames.size(), 5u);
    // Counts the edges by direction, so a-b and b-a are separate entries.
    std::map<std::pair<int, int>, int> edges;
    for (const AliasTriangle &t : m.triangles)
        for (int k = 0; k < 3; k++)
            edges[{t.vertex[k], t.vertex[(k + 1) % 3]}]++;
    // In a closed mesh with one winding, the two triangles at an edge run along it in opposite
    // directions. A hole leaves an edge without its reverse, and a neighbour that is turned over
    // makes one direction count twice.
    for (const auto &[e, n] : edges) {
        EXPECT_EQ(n, 1) << "edge " << e.first << "-" << e.second;
        EXPECT_EQ(edges.count({e.second, e.first}), 1u) << "edge " << e.first << "-" << e.second << " is open";
    }
    std::set<std::string> names;
    for (const AliasFrame &f : m.frames) {
        // The triangles are shared by the frames, so a frame with fewer positions would be read
        // past its end in signed_volume.
        ASSERT_EQ(f.positions.size(), m.frames[0].positions.size());
        // The pieces are measured one by one, because a small piece turned inside out would vanish
        // in the sum beside a large one.
        for (const std::vector<Tri> &piece : pieces(vertex_tris(m), f.positions.size()))
            EXPECT_GT(signed_volume(f.positions, piece), 0) << f.name << ", a piece of " << piece.size() << " triangles";
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
    }
    for (const AliasTriangle &t : m.triangles)
        for (int st : t.st) {
            // The range is asserted before the index is used, so a bad index ends the test and
            // does not read outside m.st.
            ASSERT_GE(st, 0);
            ASSERT_LT(st, static_cast<int>(m.st.size()));
            EXPECT_TRUE(m.st[st].s >= 0 && m.st[st].s <= 1 && m.st[st].t >= 0 && m.st[st].t <= 1);
        }
}

// The parameters come from shape_kinds(), so a kind added there is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Kinds, Shapes, ::testing::ValuesIn(shape_kinds().begin(), shape_kinds().end()),
                         [](const auto &info) { return std::string(info.param); });

TEST(Shapes, RefuseUnknownKindsAndBadSizes)
{
    AliasModel m;
    std::string error;
    ShapeSpec s;
    s.kind = "teapot";
    EXPECT_FALSE(shape_build(s, m, error));
    // The message is checked as well, so that a refusal for some other reason does not pass for
    // this one.
    EXPECT_NE(error.find("unknown shape"), std::string::npos);
    s.kind = "pillar";
    s.height = 10; // shorter than its two rounded ends
    EXPECT_FALSE(shape_build(s, m, error));
    // The specification is reset first. With the height of 10 still in it, a refusal would not
    // show that the zero frames were the cause.
    s = ShapeSpec{};
    s.kind = "box";
    s.frames = 0;
    EXPECT_FALSE(shape_build(s, m, error));
}

// --- the alias writer and its checker ----------------------------------------------------

AliasModel shape_model(const std::string &kind, int frames)
{
    AliasModel m;
    ShapeSpec s;
    s.kind = kind;
    s.frames = frames;
    std::string error;
    EXPECT_TRUE(shape_build(s, m, error)) << error;
    // shape_build supplies the mesh, its texture coordinates and the frames, while the skin size
    // and the skin names are filled in here for the writer.
    m.skin_width = 64;
    m.skin_height = 48;
    // The first name has its extension at byte 16, which the SkinNameNoPicture damage overwrites
    // at that place. A name of another length needs that case changed too.
    m.skins = {"models/test/skin.pcx", "models/test/skin2.pcx"};
    return m;
}

// A failed write is recorded, but the bytes are returned whatever they are, so the caller's own
// checks still run on them.
Bytes written(const AliasModel &m)
{
    Bytes b;
    std::string error;
    EXPECT_TRUE(alias_write(m, b, error)) << error;
    return b;
}

// Writes a model, runs the checker over the bytes and reads them back, then compares the triangle
// list and the command list with the source mesh. A mistake in one of these two lists would leave
// the other looking right, so they are also compared with each other.
TEST(AliasWrite, ReadsBackCleanWithTheMeshTurnedClockwise)
{
    for (const char *kind : {"box", "pillar", "creature"}) {
        AliasModel m = shape_model(kind, 3);
        Bytes file = written(m);
        Report rep = check("models/test/tris.krp", file);
        EXPECT_TRUE(rep.problems.empty()) << kind << ":\n" << joined(rep);
        EXPECT_NE(rep.summary.find("3 frames"), std::string::npos) << rep.summary;

        AliasFile f;
        ASSERT_TRUE(alias_read(file, f, nullptr));
        EXPECT_EQ(f.skins, m.skins);
        EXPECT_EQ(f.skin_width, 64);
        EXPECT_EQ(f.num_vertices, static_cast<int>(m.frames[0].positions.size()));
        ASSERT_EQ(f.frames.size(), 3u);
        // The middle frame is the one looked at, so frames that were written in reverse or all
        // under the first name show up.
        EXPECT_EQ(f.frames[1].name, m.frames[1].name);
        ASSERT_EQ(f.triangles.size(), m.triangles.size());

        // Decoded frames enclose the same volume with the other sign: the
        // file's triangles run clockwise seen from outside.
        for (std::size_t k = 0; k < f.frames.size(); k++) {
            std::vector<Vec3f> p;
            // A stored vertex has three position bytes and a normal row. A position is byte x
            // scale + translate, with the scale and translate of its own frame.
            for (const auto &v : f.frames[k].vertices)
                p.push_back({v[0] * f.frames[k].scale[0] + f.frames[k].translate[0],
                             v[1] * f.frames[k].scale[1] + f.frames[k].translate[1],
                             v[2] * f.frames[k].scale[2] + f.frames[k].translate[2]});
            std::vector<Tri> tris;
            for (const auto &t : f.triangles)
                tris.push_back({t[0], t[1], t[2]});
            double src = signed_volume(m.frames[k].positions, vertex_tris(m));
            // Rounding the positions to bytes shifts the surface slightly, so the volumes agree to
            // 5 percent. The minus sign is the real test: it holds only if the writer turned the
            // triangles over.
            EXPECT_NEAR(signed_volume(p, tris), -src, std::fabs(src) * 0.05) << kind << " frame " << k;
        }
        std::vector<Tri> drawn;
        // Expands the command list into the triangles that would be drawn. It has to give the same
        // set as the triangle records, winding included.
        for (const AliasFileCommand &c : f.commands) {
            AliasStrip s{c.fan, {}};
            for (const AliasFileVertex &v : c.vertices)
                s.corners.push_back(v.index);
            alias_strip_triangles(s, drawn);
        }
        std::vector<Tri> records;
        for (const auto &t : f.triangles)
            records.push_back({t[0], t[1], t[2]});
        EXPECT_EQ(tri_set(drawn), tri_set(records)) << kind;
    }
}

// On a convex shape centred over its axis every vertex normal points away
// from the axis or up and down the ends.
TEST(AliasWrite, NormalsPointOutOfConvexShapes)
{
    // Takes the normal row from the fourth byte of a file vertex and the position from the source
    // model at the same index, so the test also needs the writer to keep the vertices in order.
    AliasModel m = shape_model("pillar", 1);
    AliasFile f;
    ASSERT_TRUE(alias_read(written(m), f, nullptr));
    const float centre[3] = {0, 0, 48};
    for (int v = 0; v < f.num_vertices; v++) {
        const Vec3f &p = m.frames[0].positions[v];
        float out[3] = {p.x - centre[0], p.y - centre[1], p.z - centre[2]};
        // A positive dot product means that the normal is less than 90 degrees from the line out
        // of the centre. That is a loose bound, which allows for averaged normals and the steps of
        // the table.
        EXPECT_GT(dot(anorm_table[f.frames[0].vertices[v][3]], out), 0) << "vertex " << v;
    }
}

// A flat grid of w x h vertices, one texture coordinate per vertex.
AliasModel grid_model(int w, int h)
{
    AliasModel m;
    m.skin_width = 32;
    m.skin_height = 32;
    AliasFrame f{"grid", {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // z takes the values 0, 1 and 2 by (x * y) % 3, which makes the sheet bumpy and gives
            // the z axis an extent to pack once there are three rows and columns.
            f.positions.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>((x * y) % 3)});
            m.st.push_back({static_cast<float>(x) / w, static_cast<float>(y) / h});
        }
    // A grid one vertex high makes no triangles. That is why the case of 2049 vertices puts in a
    // triangle of its own.
    for (int y = 0; y + 1 < h; y++)
        for (int x = 0; x + 1 < w; x++) {
            int a = y * w + x, b = a + 1, c = a + w + 1, d = a + w;
            // Vertex and texture coordinate share one index, since the loop above adds them in
            // pairs.
            m.triangles.push_back({{a, b, c}, {a, b, c}});
            m.triangles.push_back({{a, c, d}, {a, c, d}});
        }
    m.frames.push_back(std::move(f));
    return m;
}

TEST(AliasWrite, TakesTheLimitsTheModuleTakesAndRefusesThePast)
{
    Bytes b;
    std::string error;
    AliasModel m = grid_model(64, 32); // 2048 vertices
    m.skin_height = ALIAS_MAX_SKIN_HEIGHT;
    // A model exactly at both limits has to pass, so the refusals below show that the limit is at
    // the right number and not one too low.
    ASSERT_TRUE(alias_write(m, b, error)) << error;
    Report rep = check("a.krp", b);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);

    // spoil turns a valid 8 x 8 grid into a bad model, and error is a part of the message expected
    // for it.
    struct Bad {
        const char *name;
        std::function<void(AliasModel &)> spoil;
        const char *error;
    };
    // The cases change one thing each, and the expected text names the value or place at fault.
    // The grid has 64 vertices and 98 triangles, so triangles 0, 2 and 5 exist, while vertex 5000
    // does not.
    const Bad bad[] = {
        {"too many vertices", [](AliasModel &x) { x = grid_model(2049, 1); x.triangles = {{{0, 1, 2}, {0, 1, 2}}}; },
         "2049 vertices"},
        {"skin too tall", [](AliasModel &x) { x.skin_height = 481; }, "skin height 481"},
        {"no frames", [](AliasModel &x) { x.frames.clear(); }, "no frames"},
        {"frames differ", [](AliasModel &x) { x.frames.push_back({"b", {{0, 0, 0}}}); }, "frame 1 has 1 vertices"},
        {"vertex index", [](AliasModel &x) { x.triangles[5].vertex[1] = 5000; }, "triangle 5 uses vertex 5000"},
        {"st index", [](AliasModel &x) { x.triangles[2].st[0] = -1; }, "texture coordinate -1"},
        {"degenerate", [](AliasModel &x) { x.triangles[0].vertex[2] = x.triangles[0].vertex[0]; }, "one vertex twice"},
        {"skin name", [](AliasModel &x) { x.skins = {std::string(64, 'a')}; }, "must have 5 to 63"},
        {"33 skins", [](AliasModel &x) { x.skins.assign(33, "models/a.pcx"); }, "33 skins"},
        {"frame name", [](AliasModel &x) { x.frames[0].name = "a_frame_name_of_20"; }, "longer than 15"},
        {"not finite", [](AliasModel &x) { x.frames[0].positions[3].y = NAN; }, "not a finite position"},
    };
    for (const Bad &c : bad) {
        AliasModel x = grid_model(8, 8);
        c.spoil(x);
        // Clearing b first gives the last check its meaning: after a refused write there must be
        // no partly written model in it.
        b.clear();
        EXPECT_FALSE(alias_write(x, b, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(b.empty());
    }
}

// --- damaged models ----------------------------------------------------------------------

enum { F_VERSION = 4, F_SKIN_HEIGHT = 12, F_FRAME_SIZE = 16, F_NUM_SKINS = 20, F_NUM_VERTICES = 24,
       F_NUM_COMMANDS = 36, F_OFS_SKINS = 44, F_OFS_ST = 48, F_OFS_TRIS = 52, F_OFS_FRAMES = 56,
       F_OFS_COMMANDS = 60, F_OFS_END = 64 };

// A box of one frame: 8 vertices, 24 texture coordinates, 12 triangles.
Bytes good_model()
{
    // Two frames are asked for, and NormalPastTheTable needs the second: it steps over one frame
    // size to reach frame 1.
    AliasModel m = shape_model("box", 2);
    return written(m);
}

// The F_ names are byte offsets into the header and not word numbers. The word at F_OFS_END begins
// at 64, so the header ends at byte 68, the bound that the random damage further down uses for
// header words.
std::uint32_t field(const Bytes &b, int at) { return get_u32(b, at); }

// spoil edits the bytes of a valid model in place, and expect is a part of the problem that the
// checker then has to report.
struct ModelDamage {
    const char *name;
    std::function<void(Bytes &)> spoil;
    const char *expect;
    friend void PrintTo(const ModelDamage &d, std::ostream *os) { *os << d.name; }
};

// The offsets follow the records. A triangle is 12 bytes, three 16-bit vertex indices and then
// three texture ones, so 12 * 3 + 2 is the second vertex of triangle 3. A frame has 24 bytes of
// scale and translate, a 16-byte name and 4 bytes per vertex, so 40 + 4 * 5 + 3 is the normal row
// of vertex 5. A command is a count followed by s, t and index for each corner, so + 12 is the
// first index.
const ModelDamage model_damages[] = {
    {"TruncatedHeader", [](Bytes &b) { b.resize(40); }, "truncated header"},
    {"WrongMagic", [](Bytes &b) { b[3] = '3'; }, "no KRP2 magic"},
    {"Version7", [](Bytes &b) { set_u32(b, F_VERSION, 7); }, "version 7, not 8"},
    {"SkinTaller", [](Bytes &b) { set_u32(b, F_SKIN_HEIGHT, 481); }, "skin height 481 is over 480"},
    {"NoVertices", [](Bytes &b) { set_u32(b, F_NUM_VERTICES, 0); }, "0 vertices"},
    {"TooManyVertices", [](Bytes &b) { set_u32(b, F_NUM_VERTICES, 2049); }, "2049 vertices"},
    {"TooManySkins", [](Bytes &b) { set_u32(b, F_NUM_SKINS, 33); }, "33 skins"},
    {"FrameSizeTooSmall", [](Bytes &b) { set_u32(b, F_FRAME_SIZE, 40); }, "frame size 40 is less than"},
    {"EndPastTheFile", [](Bytes &b) { set_u32(b, F_OFS_END, static_cast<std::uint32_t>(b.size() + 4)); },
     "end offset"},
    {"BytesAfterTheEnd", [](Bytes &b) { b.insert(b.end(), 8, 0); }, "8 bytes after the end offset"},
    {"FramesOutside", [](Bytes &b) { set_u32(b, F_OFS_FRAMES, field(b, F_OFS_END) - 20); }, "frames at"},
    {"BlocksOverlap", [](Bytes &b) { set_u32(b, F_OFS_ST, field(b, F_OFS_TRIS)); }, "overlap"},
    {"SkinNameUnterminated",
     [](Bytes &b) { std::memset(b.data() + field(b, F_OFS_SKINS), 'a', ALIAS_SKIN_NAME_SIZE); },
     "skin 0 name is not NUL-terminated"},
    {"SkinNameNoPicture",
     [](Bytes &b) { std::memcpy(b.data() + field(b, F_OFS_SKINS) + 16, ".bmp", 5); },
     "does not end in .pcx"},
    {"TriangleVertexOutOfRange", [](Bytes &b) { set_u16(b, field(b, F_OFS_TRIS) + 12 * 3 + 2, 8); },
     "triangle vertex indices lie outside 0 ... 7, the first in triangle 3"},
    {"TriangleStOutOfRange", [](Bytes &b) { set_u16(b, field(b, F_OFS_TRIS) + 12 * 4 + 8, 0xFFFF); },
     "texture-coordinate indices lie outside"},
    {"NormalPastTheTable",
     [](Bytes &b) { b[field(b, F_OFS_FRAMES) + field(b, F_FRAME_SIZE) + 40 + 4 * 5 + 3] = 200; },
     "normal rows are past the 162 of the table, the first in frame 1"},
    {"FrameNameUnterminated",
     [](Bytes &b) { std::memset(b.data() + field(b, F_OFS_FRAMES) + 24, 'f', 16); }, "frame 0 name is not NUL"},
    {"CommandVertexOutOfRange", [](Bytes &b) { set_u32(b, field(b, F_OFS_COMMANDS) + 12, 8); },
     "command-list vertices have indices outside 0 ... 7, the first is 8"},
    {"NoTerminator",
     [](Bytes &b) { set_u32(b, field(b, F_OFS_COMMANDS) + 4 * (field(b, F_NUM_COMMANDS) - 1), 3); },
     "runs past its"},
    {"TrianglesNotDrawn", [](Bytes &b) { set_u32(b, field(b, F_OFS_COMMANDS), 0); }, "are not drawn by the command list"},
    {"StripBecomesFan",
     [](Bytes &b) {
         // The sign of the count tells a strip from a fan. Negating it keeps the number of
         // corners, so the list still parses to its end, but the corners are joined into other
         // triangles than the recorded ones.
         std::uint32_t at = field(b, F_OFS_COMMANDS);
         set_u32(b, at, static_cast<std::uint32_t>(-get_s32(b, at)));
     },
     "not in the triangle list"},
    {"CommandTexCoordOff",
     [](Bytes &b) {
         // Puts the bits of the float into the s of the first corner, which stands directly after
         // the count. memcpy is the defined way to reinterpret them.
         float s = 0.9f;
         std::uint32_t u;
         std::memcpy(&u, &s, 4);
         set_u32(b, field(b, F_OFS_COMMANDS) + 4, u);
     },
     "differ by more than a skin pixel"},
};

class ModelCheck : public ::testing::TestWithParam<ModelDamage> {};

TEST_P(ModelCheck, ReportsTheFault)
{
    Bytes b = good_model();
    // The undamaged model has to pass first, otherwise a problem it had all along could be taken
    // for the effect of the damage.
    ASSERT_TRUE(check("m.krp", b).problems.empty()) << joined(check("m.krp", b));
    GetParam().spoil(b);
    Report rep = check("m.krp", b);
    // One damage can bring several problems with it, for example when a wrong offset moves a whole
    // block, so the expected text is looked for among all of them.
    EXPECT_NE(joined(rep).find(GetParam().expect), std::string::npos) << "problems found:\n" << joined(rep);
}

INSTANTIATE_TEST_SUITE_P(Damages, ModelCheck, ::testing::ValuesIn(model_damages),
                         [](const auto &info) { return std::string(info.param.name); });

// --- OBJ --------------------------------------------------------------------------------------

TEST(Obj, ReadsFacesWithRelativeIndicesAndSplitsPolygons)
{
    // Besides the faces, the text has what a reader must pass over or accept: a comment, material
    // and group lines, a normal, a fourth number on a position and a third on a texture
    // coordinate.
    const char *text = "# a square and a triangle\n"
                       "mtllib x.mtl\no square\n"
                       "v 0 0 0\nv 1 0 0\nv 1 1 0 1.0\nv 0 1 0\n"
                       "vt 0 0\nvt 1 0\nvt 1 1 0\nvt 0 1\n"
                       "vn 0 0 1\ns off\nusemtl a\n"
                       "f 1/1/1 2/2/1 3/3/1 4/4/1\n"
                       "v 2 0 0\n"
                       "f -4/-3 -1/-1 -3/-2   # relative\n";
    ObjMesh m;
    std::string error;
    ASSERT_TRUE(obj_parse(text, m, error)) << error;
    ASSERT_EQ(m.positions.size(), 5u);
    ASSERT_EQ(m.triangles.size(), 3u);
    // The square is split as a fan round its first corner, so both halves keep the winding of the
    // polygon.
    EXPECT_EQ(m.triangles[0].vertex, (std::array<int, 3>{0, 1, 2}));
    EXPECT_EQ(m.triangles[1].vertex, (std::array<int, 3>{0, 2, 3}));
    // Negative indices count back from what has been read when the face appears. Five positions
    // are known by then, so -4, -1 and -3 are 1, 4 and 2. Four texture coordinates are known, so
    // -3, -1 and -2 are 1, 3 and 2.
    EXPECT_EQ(m.triangles[2].vertex, (std::array<int, 3>{1, 4, 2}));
    EXPECT_EQ(m.triangles[2].st, (std::array<int, 3>{1, 3, 2}));
    EXPECT_FLOAT_EQ(m.st[2].t, 0.0f) << "v = 1 is the top row";
    EXPECT_FLOAT_EQ(m.st[0].t, 1.0f);
}

TEST(Obj, RefusesWhatItCannotUse)
{
    const std::string head = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\n";
    struct Case {
        const char *name;
        std::string text;
        const char *error;
    };
    // The index cases lie directly at the edges: 0, one past the end, and -4 with three positions.
    // The huge index does not fit in 64 bits, so it tests the conversion of the number and not the
    // range check.
    const Case cases[] = {
        {"index 0", head + "f 0/1 2/1 3/1\n", "line 6: position index out of range"},
        {"index past the positions", head + "f 1/1 2/1 4/1\n", "position index out of range"},
        {"negative past the start", head + "f -4/1 1/1 2/1\n", "position index out of range"},
        {"texture index past", head + "f 1/1 2/2 3/3\n", "texture coordinate index out of range"},
        {"texture index 0", head + "f 1/0 2/1 3/1\n", "texture coordinate index out of range"},
        {"no texture coordinate", head + "f 1 2 3\n", "without a texture coordinate"},
        {"empty texture coordinate", head + "f 1//1 2//1 3//1\n", "without a texture coordinate"},
        {"two corners", head + "f 1/1 2/1\n", "fewer than 3 corners"},
        {"position twice", head + "f 1/1 2/1 1/2\n", "one position twice"},
        {"not a number", "v 0 zero 0\n", "line 1: not a finite number"},
        {"infinite", "v 0 inf 0\n", "not a finite number"},
        {"too few numbers", "v 0 0\n", "too few numbers"},
        {"too many numbers", "vt 0 0 0 0\n", "too many numbers"},
        {"bad corner", head + "f 1/1 2/x 3/1\n", "bad face corner"},
        {"unknown statement", head + "curv 0 1\n", "statement not understood"},
        {"no faces", head, "no faces"},
        {"huge index", head + "f 1/1 2/1 99999999999999999999/1\n", "bad face corner"},
    };
    for (const Case &c : cases) {
        ObjMesh m;
        std::string error;
        EXPECT_FALSE(obj_parse(c.text, m, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

// --- descriptions -----------------------------------------------------------------------------

using Descriptions = ScratchDir;

// Follows two OBJ files through a description to a finished model and checks the order of the
// transformations by the bounds of the second frame.
TEST_F(Descriptions, ObjFramesBecomeAModelWithItsSkin)
{
    const char *tetra = "v 0 0 0\nv 8 0 0\nv 0 8 0\nv 0 0 %d\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                        "f 1/1 3/3 2/2\nf 1/1 2/2 4/4\nf 2/2 3/3 4/4\nf 3/3 1/1 4/4\n";
    char a[256], b[256];
    // The two frames differ in the height of the apex alone. Their faces are the same, which
    // frames of one model need.
    std::snprintf(a, sizeof a, tetra, 8);
    std::snprintf(b, sizeof b, tetra, 12);
    put("src/a.obj", a);
    put("src/b.obj", b);
    // The OBJ files are named without src/, so they have to be found beside the description and
    // not in the current directory.
    std::string src = put("src/t.txt", "model models/t/tris.krp\n"
                                       "skin models/t/skin.pcx paint stone size 32 16\n"
                                       "skin models/t/elsewhere.pcx\n"
                                       "frames a.obj b.obj\nscale 2\nturn 90\noffset 0 0 1\n");
    std::string error;
    ASSERT_TRUE(model_build(src, dir + "/game", error)) << error;
    Report rep;
    check_file(dir + "/game/models/t/tris.krp", rep);
    // The second skin has no picture, which the checker does not count as a problem. It shows in
    // the summary alone, as 1 found of 2.
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_NE(rep.summary.find("2 skins (1 found)"), std::string::npos) << rep.summary;

    Bytes file;
    ASSERT_TRUE(file_read(dir + "/game/models/t/tris.krp", file, error));
    AliasFile m;
    ASSERT_TRUE(alias_read(file, m, nullptr));
    // The size comes from the painted skin line, as this description has no skinsize statement.
    EXPECT_EQ(m.skin_width, 32);
    EXPECT_EQ(m.skin_height, 16);
    ASSERT_EQ(m.frames.size(), 2u);
    EXPECT_EQ(m.frames[0].name, "a");
    EXPECT_EQ(m.frames[1].name, "b");
    // Frame b's apex: z = 12 x 2 + 1.
    float top = 255 * m.frames[1].scale[2] + m.frames[1].translate[2];
    // Byte 255 decodes to the highest value of an axis and byte 0 to translate, so the bounds can
    // be read without a search. 25 shows that the offset is added after scaling: the other way
    // round would give (12 + 1) x 2 = 26.
    EXPECT_NEAR(top, 25.0f, 0.01f);
    EXPECT_NEAR(m.frames[1].translate[2], 1.0f, 1e-5f);
    // The quarter turn about z takes the corner on +x to +y and the one on
    // +y to -x.
    EXPECT_NEAR(m.frames[1].translate[0], -16.0f, 1e-4f);
    // The tetrahedron's legs of 8 become 16 by the scale. After the turn x runs from -16 to 0 and
    // y from 0 to 16, whereas a turn the other way would give x from 0 to 16.
    EXPECT_NEAR(255 * m.frames[1].scale[0] + m.frames[1].translate[0], 0.0f, 1e-4f);
    EXPECT_NEAR(255 * m.frames[1].scale[1] + m.frames[1].translate[1], 16.0f, 1e-4f);
    ASSERT_TRUE(file_read(dir + "/game/models/t/skin.pcx", file, error));
}

TEST_F(Descriptions, MistakesAreReportedWithTheirLine)
{
    put("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
    // b.obj has the same face as a.obj but one position more, which is enough to make the two
    // unfit as frames of one model.
    put("b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nf 1/1 2/1 3/1\n");
    struct Case {
        const char *name;
        const char *text;
        const char *error;
    };
    const Case cases[] = {
        {"unknown statement", "model models/x/tris.krp\nsknis 4\n", "m.txt:2: unknown statement"},
        {"no model line", "shape box\nskinsize 8 8\n", "no model statement"},
        {"model path", "model ../x.krp\n", "must be a relative game path ending in .krp"},
        {"shape and frames", "model models/x/tris.krp\nskinsize 8 8\nshape box\nframes a.obj\n",
         "either a shape or OBJ frames"},
        {"no skin size", "model models/x/tris.krp\nshape box\n", "no skin size"},
        {"skin taller", "model models/x/tris.krp\nskinsize 8 481\nshape box\n", "bad skin height"},
        {"skins differ", "model models/x/tris.krp\nskin models/x/a.pcx paint wood size 8 8\n"
                         "skin models/x/b.pcx paint wood size 16 8\nshape box\n",
         "m.txt:3: skin is 16 x 8"},
        {"topology differs", "model models/x/tris.krp\nskinsize 8 8\nframes a.obj b.obj\n",
         "do not match those of a.obj"},
        {"bad pattern", "model models/x/tris.krp\nskin models/x/a.pcx paint plaid size 8 8\nshape box\n",
         "unknown pattern \"plaid\""},
        {"unknown shape word", "model models/x/tris.krp\nskinsize 8 8\nshape box colour red\n",
         "unknown shape word \"colour\""},
        {"extra words", "model models/x/tris.krp now\n", "unexpected \"now\""},
    };
    // Each case overwrites m.txt, so the name in front of the line number in the expected messages
    // is the same throughout.
    for (const Case &c : cases) {
        std::string src = put("m.txt", c.text), error;
        EXPECT_FALSE(model_build(src, dir + "/game", error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    // Several cases name this output and fail late, after a valid model line. None of them may
    // have left a file there.
    EXPECT_FALSE(std::filesystem::exists(dir + "/game/models/x/tris.krp"));
}

// --- sprites --------------------------------------------------------------------------------------

TEST(Sprite, RoundTripKeepsEveryFrame)
{
    // Width, height and the two origins follow different rules, so exchanged fields are noticed. i
    // - 3 makes the first three x origins negative, which tests that the sign survives.
    Sprite s;
    for (int i = 0; i < SPRITE_MAX_FRAMES; i++)
        s.frames.push_back({10 + i, 20 + 2 * i, i - 3, 7, "sprites/s_" + std::to_string(i) + ".pcx"});
    Bytes file;
    std::string error;
    ASSERT_TRUE(sprite_write(s, file, error)) << error;
    // The file is a header and 32 records with nothing between or after them.
    EXPECT_EQ(file.size(), sizeof(SpriteFileHeader) + sizeof(SpriteFileFrame) * 32);
    EXPECT_EQ(0, std::memcmp(file.data(), "KRS2", 4));
    Sprite back;
    Report rep;
    ASSERT_TRUE(sprite_read(file, back, &rep));
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    ASSERT_EQ(back.frames.size(), s.frames.size());
    for (std::size_t i = 0; i < s.frames.size(); i++) {
        EXPECT_EQ(back.frames[i].width, s.frames[i].width);
        EXPECT_EQ(back.frames[i].height, s.frames[i].height);
        EXPECT_EQ(back.frames[i].origin_x, s.frames[i].origin_x);
        EXPECT_EQ(back.frames[i].origin_y, s.frames[i].origin_y);
        EXPECT_EQ(back.frames[i].name, s.frames[i].name);
    }
    // The 33rd frame is one more than the format allows, so a writer that accepted the full sprite
    // must refuse this one.
    s.frames.push_back(s.frames[0]);
    EXPECT_FALSE(sprite_write(s, file, error));
    EXPECT_NE(error.find("33 frames"), std::string::npos);
}

Bytes good_sprite(int frames)
{
    Sprite s;
    for (int i = 0; i < frames; i++)
        s.frames.push_back({16, 16, 8, 8, "sprites/x.pcx"});
    Bytes b;
    std::string error;
    EXPECT_TRUE(sprite_write(s, b, error)) << error;
    return b;
}

TEST(Sprite, CheckReportsEveryFault)
{
    struct Case {
        const char *name;
        std::function<Bytes()> make;
        const char *expect;
    };
    // The header is 12 bytes and a frame record 80: four 32-bit numbers and a 64-byte name. So 12
    // + 80 is the width of frame 1, and 28 = 12 + 16 is the start of the name of frame 0. The
    // cases with 0 and -1 frames also cut the file back to the header, so that leftover records
    // are not what is reported.
    const Case cases[] = {
        {"short header", [] { return Bytes(8, 0); }, "truncated header"},
        {"magic", [] { Bytes b = good_sprite(1); b[0] = 'X'; return b; }, "no KRS2 magic"},
        {"version 1", [] { Bytes b = good_sprite(1); set_u32(b, 4, 1); return b; }, "version 1, not 2"},
        {"33 frames", [] { Bytes b = good_sprite(2); set_u32(b, 8, 33); return b; }, "33 frames, more than 32"},
        {"no frames", [] { Bytes b = good_sprite(1); set_u32(b, 8, 0); b.resize(12); return b; }, "0 frames"},
        {"negative frames", [] { Bytes b = good_sprite(1); set_u32(b, 8, 0xFFFFFFFF); b.resize(12); return b; },
         "-1 frames"},
        {"records truncated", [] { Bytes b = good_sprite(3); b.resize(b.size() - 1); return b; },
         "frame records truncated"},
        {"bytes after", [] { Bytes b = good_sprite(1); b.insert(b.end(), 5, 0); return b; },
         "5 bytes after the last frame"},
        {"zero width", [] { Bytes b = good_sprite(2); set_u32(b, 12 + 80, 0); return b; }, "frame 1 has size 0 x 16"},
        {"name unterminated", [] { Bytes b = good_sprite(1); std::memset(b.data() + 28, 'n', 64); return b; },
         "frame 0 name is not NUL-terminated"},
        {"name too short", [] { Bytes b = good_sprite(1); std::memset(b.data() + 28, 0, 64); b[28] = 'a'; return b; },
         "too short to name an image"},
        {"too large", [] { Bytes b = good_sprite(1); b.resize(70000); return b; }, "more than the module's"},
    };
    for (const Case &c : cases) {
        Report rep = check("s.krs", c.make());
        EXPECT_NE(joined(rep).find(c.expect), std::string::npos) << c.name << ":\n" << joined(rep);
    }
}

using SpriteBuild = ScratchDir;

TEST_F(SpriteBuild, FramesArePaintedConvertedOrFoundWithTheirOrigins)
{
    // An existing 20 x 10 frame picture in the game directory.
    Bytes pcx;
    // The picture has to exist before the build, because its frame line gives neither a pattern
    // nor a size and the size is taken from the file.
    ASSERT_TRUE(pcx_write(image8_make(20, 10, 3), pal_base(), pcx));
    std::string error;
    ASSERT_TRUE(file_write(dir + "/game/sprites/old.pcx", pcx, error));
    // animate 3 makes the frames s_0, s_1 and s_2, so with the two single frames there are five.
    // old.pcx is therefore frame 3 and low.tga frame 4.
    std::string src = put("s.txt", "sprite sprites/s.krs\n"
                                   "animate 3 sprites/s_%d.pcx paint blast size 24 32 origin centre\n"
                                   "frame sprites/old.pcx origin 2 -3\n"
                                   "frame sprites/low.tga paint flare size 12 8 origin bottom\n");
    ASSERT_TRUE(sprite_build(src, dir + "/game", error)) << error;
    Report rep;
    check_file(dir + "/game/sprites/s.krs", rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_NE(rep.summary.find("5 frames (5 pictures found)"), std::string::npos) << rep.summary;

    Bytes file;
    ASSERT_TRUE(file_read(dir + "/game/sprites/s.krs", file, error));
    Sprite s;
    ASSERT_TRUE(sprite_read(file, s, nullptr));
    ASSERT_EQ(s.frames.size(), 5u);
    EXPECT_EQ(s.frames[2].name, "sprites/s_2.pcx");
    EXPECT_EQ(s.frames[0].width, 24);
    // The origin centre of 24 x 32 is (12, 16). For the last frame the origin bottom of 12 x 8 is
    // (6, 0), halfway across and on the lower edge.
    EXPECT_EQ(s.frames[0].origin_x, 12);
    EXPECT_EQ(s.frames[0].origin_y, 16);
    EXPECT_EQ(s.frames[3].width, 20);
    EXPECT_EQ(s.frames[3].origin_x, 2);
    EXPECT_EQ(s.frames[3].origin_y, -3);
    EXPECT_EQ(s.frames[4].origin_x, 6);
    EXPECT_EQ(s.frames[4].origin_y, 0);

    // The checker compares a frame's size with its picture's.
    set_u32(file, 12 + 3 * 80, 21);
    // The changed bytes are checked from memory under the path of the file on disk. The path is
    // what lets the checker find sprites/old.pcx to compare with.
    rep = check(dir + "/game/sprites/s.krs", file);
    EXPECT_NE(joined(rep).find("frame 3 is 21 x 10, its picture sprites/old.pcx is 20 x 10"), std::string::npos)
        << joined(rep);

    src = put("bad.txt", "sprite sprites/b.krs\nframe sprites/missing.pcx\n");
    EXPECT_FALSE(sprite_build(src, dir + "/game", error));
    EXPECT_NE(error.find("neither made here nor a picture"), std::string::npos) << error;
}

// Damage of any kind (bytes changed at random, files cut short) must be
// reported, never read past the file: the sanitizer builds watch this.
TEST(DamagedFiles, AreReportedAndNeverReadPastTheirEnd)
{
    const Bytes model = good_model(), sprite = good_sprite(3);
    // A fixed start makes the 3000 damaged files the same on each run, so a failure can be
    // repeated.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // callers take small remainders.
        return state >> 8;
    };
    int reported = 0;
    for (int round = 0; round < 3000; round++) {
        bool is_model = round % 3 != 0;
        Bytes b = is_model ? model : sprite;
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits; e++) {
            // 68 is the size of the model header. Clearing the two low bits of the position gives
            // the start of its word, so the new value replaces one whole field. A third of these
            // values lie just below 2 to the 32nd, which reads as -16 to -1, and the others are 0
            // to 4095, large enough to point past many of the blocks.
            std::size_t at = next() % b.size();
            // Header words get whole new values, other bytes single changes.
            if (at < 68 && next() % 2)
                set_u32(b, at & ~std::size_t(3), next() % 3 == 0 ? 0xFFFFFFF0u + next() % 16 : next() % 4096);
            else
                b[at] = static_cast<std::uint8_t>(next());
        }
        // About a quarter of the files are also cut to a random shorter length, which can be 0.
        if (next() % 4 == 0)
            b.resize(next() % b.size());
        Report rep = check(is_model ? "x.krp" : "x.krs", b);
        reported += !rep.problems.empty();
    }
    // Some changes give another valid file, for instance a different position byte, so not every
    // round can be reported. The bound is two thirds of the rounds.
    EXPECT_GT(reported, 2000);
}

// --- pictures ---------------------------------------------------------------------------------------

using Pictures = ScratchDir;

// Exact palette colours come back as their own indices, colours between them
// as the nearest, and transparent texels as index 255.
TEST_F(Pictures, PngBecomesTheNearestPaletteColours)
{
    const Palette &pal = pal_base();
    ImageRgba img = rgba_make(32, 16);
    for (int i = 0; i < 32 * 16; i++) {
        std::uint8_t *t = &img.texels[i * 4];
        // The first 255 texels are the palette colours 0 to 254, each once. Index 255 is left out
        // because it stands for transparency.
        if (i < 255) {
            t[0] = pal[i].r;
            t[1] = pal[i].g;
            t[2] = pal[i].b;
            t[3] = 255;
        } else {
            // The products wrap at 256 and give scattered colours, few of which are likely to be
            // in the palette.
            t[0] = static_cast<std::uint8_t>(i * 37);
            t[1] = static_cast<std::uint8_t>(i * 91);
            t[2] = static_cast<std::uint8_t>(i * 13);
            // 100 and 200 lie on either side of the alpha of 128 at which a texel counts as
            // opaque.
            t[3] = i % 5 == 0 ? 100 : 200;
        }
    }
    Bytes png;
    ASSERT_TRUE(png_write(img, png));
    std::string error;
    ASSERT_TRUE(file_write(dir + "/in.png", png, error));
    const std::vector<std::string> words = {"from", "in.png"};
    ASSERT_TRUE(pic_build(dir + "/out.pcx", "pics/out.pcx", words, dir, error)) << error;

    Bytes file;
    ASSERT_TRUE(file_read(dir + "/out.pcx", file, error));
    Image8 out;
    Palette back;
    ASSERT_TRUE(pcx_read(file, out, back, nullptr));
    EXPECT_EQ(back, pal);
    for (int i = 0; i < 32 * 16; i++) {
        const std::uint8_t *t = &img.texels[i * 4];
        if (i < 255) {
            // This also needs the colours 0 to 254 to differ from one another: with a repeated
            // colour, the later index could come back as the earlier one.
            ASSERT_EQ(out.pixels[i], i) << "palette colour " << i;
        } else if (t[3] < 128) {
            ASSERT_EQ(out.pixels[i], PAL_TRANSPARENT) << i;
        } else {
            Rgb c{t[0], t[1], t[2]};
            // Finds the smallest distance by a full search over 0 to 254. Distances are compared
            // and not indices, because two palette colours can be equally near.
            int best = pal_distance2(pal[0], c);
            for (int k = 1; k < 255; k++)
                best = std::min(best, pal_distance2(pal[k], c));
            ASSERT_NE(out.pixels[i], PAL_TRANSPARENT) << i;
            ASSERT_EQ(pal_distance2(pal[out.pixels[i]], c), best) << "texel " << i;
        }
    }
}

TEST_F(Pictures, PngReaderRefusesDamagedFiles)
{
    Bytes png;
    ASSERT_TRUE(png_write(rgba_make(8, 8), png));
    ImageRgba img;
    std::string error;
    EXPECT_TRUE(png_read(png, img, error)) << error;
    // Half the file still has a valid signature and header, so the reader has to notice that the
    // data ends too soon. The junk below fails at the signature already.
    Bytes cut(png.begin(), png.begin() + png.size() / 2);
    EXPECT_FALSE(png_read(cut, img, error));
    Bytes junk(100, 0x42);
    EXPECT_FALSE(png_read(junk, img, error));
    EXPECT_NE(error.find("not a readable PNG"), std::string::npos) << error;
}

TEST_F(Pictures, EveryPatternPaintsIntoEveryFormat)
{
    // The patterns come from paint_patterns(), so a new one is tried in the four formats without a
    // change here.
    for (std::string_view pattern : paint_patterns())
        for (const char *ext : {".pcx", ".wal", ".tga", ".jpg"}) {
            std::string name = std::string(pattern) + ext, error;
            // Width and height differ, so a writer that exchanged them would fail the check of the
            // summary.
            const std::vector<std::string> words = {"paint", std::string(pattern), "size", "24", "20", "seed", "3"};
            ASSERT_TRUE(pic_build(dir + "/" + name, "textures/x/" + name, words, dir, error)) << error;
            Report rep;
            check_file(dir + "/" + name, rep);
            EXPECT_TRUE(rep.problems.empty()) << name << ":\n" << joined(rep);
            EXPECT_NE(rep.summary.find("24 x 20"), std::string::npos) << name << ": " << rep.summary;
        }
}

TEST(Paint, WallPatternsTileAndAreTheSameOnEveryRun)
{
    for (const char *pattern : {"bricks", "metal", "stone", "wood", "water", "slime", "lava", "crate"}) {
        PaintSpec s{pattern, 64, 64, 5};
        ImageRgba a, b;
        std::string error;
        ASSERT_TRUE(paint(s, a, error)) << error;
        ASSERT_TRUE(paint(s, b, error));
        // Two paintings from one specification have to agree byte for byte, so a pattern may not
        // take anything from the clock or from state left by the painting before.
        EXPECT_EQ(a.texels, b.texels) << pattern;
        // Across the wrap the colours change no more than between
        // neighbouring texels inside the picture, on average.
        auto diff = [&](int x0, int y0, int x1, int y1) {
            // Sums the differences in red, green and blue between two texels and leaves alpha out.
            int d = 0;
            for (int c = 0; c < 3; c++)
                d += std::abs(a.texels[(y0 * 64 + x0) * 4 + c] - a.texels[(y1 * 64 + x1) * 4 + c]);
            return d;
        };
        double inside = 0, across = 0;
        for (int i = 0; i < 64; i++) {
            // Inside is measured across the middle, columns 31 to 32 and rows 31 to 32, and the
            // wrap from 63 to 0, so both sums have 128 pairs.
            inside += diff(31, i, 32, i) + diff(i, 31, i, 32);
            across += diff(63, i, 0, i) + diff(i, 63, i, 0);
        }
        // 64 * 40 spread over 128 pairs is 20 a pair. Without this allowance a pattern that
        // happens to be nearly even across its middle would leave the wrap almost no room.
        EXPECT_LT(across, inside * 2 + 64 * 40) << pattern;
    }
}

TEST(Paint, QuantiseKeepsTransparencyAndDithersOnlyWhenAsked)
{
    ImageRgba img = rgba_make(8, 8);
    for (int i = 0; i < 64; i++) {
        img.texels[i * 4] = 100;
        img.texels[i * 4 + 1] = 100;
        img.texels[i * 4 + 2] = 100;
        // 127 and 128 are the two sides of the opaque limit. The first row of 8 texels becomes
        // transparent and the other 56 stay opaque.
        img.texels[i * 4 + 3] = i < 8 ? 127 : 128;
    }
    Image8 plain = paint_quantise(img, pal_base());
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(plain.pixels[i], i < 8 ? PAL_TRANSPARENT : pal_nearest(pal_base(), Rgb{100, 100, 100}));
    Image8 dithered = paint_quantise(img, pal_base(), true);
    // The first row is left out, as its transparent index would count as a second shade and hide a
    // dither that did nothing.
    std::set<int> shades(dithered.pixels.begin() + 8, dithered.pixels.end());
    EXPECT_GT(shades.size(), 1u) << "a grey between two palette greys dithers between them";
}

// The module maps a direction to a sky face and face coordinates through its
// vec_to_st table and draws face f with the picture skytexorder[f]; every
// texel's direction must come back to that texel.
TEST(Sky, EveryTexelsDirectionMapsBackToItThroughTheModulesTables)
{
    // An entry is an axis number with a sign, counted from 1 because 0 could not carry one. The
    // three columns give s, t and the divisor.
    static constexpr int vec_to_st[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
    static constexpr int skytexorder[6] = {0, 2, 1, 3, 4, 5};
    const int size = 16;
    for (int suffix = 0; suffix < 6; suffix++)
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // Directions are taken at texel centres, so none lies on the border between two
                // faces, where two components would be equally large.
                SkyDir d = sky_direction(suffix, (x + 0.5) / size, (y + 0.5) / size);
                double v[3] = {d.x, d.y, d.z}, a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
                int face;
                // The component with the largest magnitude picks the pair of faces and its sign
                // the face: x gives 0 or 1, y gives 2 or 3, z gives 4 or 5.
                if (a[0] > a[1] && a[0] > a[2])
                    face = d.x < 0 ? 1 : 0;
                else if (a[1] > a[2] && a[1] > a[0])
                    face = d.y < 0 ? 3 : 2;
                else
                    face = d.z < 0 ? 5 : 4;
                ASSERT_EQ(skytexorder[face], suffix) << "suffix " << SKY_SUFFIXES[suffix];
                // Reads a table entry as a signed component: -2 is -y and 3 is z.
                auto comp = [&](int e) { return e < 0 ? -v[-e - 1] : v[e - 1]; };
                // The divisor is the component that picked the face, turned positive by its sign
                // in the table. Dividing by it puts s and t between -1 and 1.
                double dv = comp(vec_to_st[face][2]);
                ASSERT_GT(dv, 0);
                double s = comp(vec_to_st[face][0]) / dv, t = comp(vec_to_st[face][1]) / dv;
                // s and t are moved from -1 ... 1 to 0 ... 1, and t is flipped since picture rows
                // count downwards. On face 0 the direction (1, -0.5, 0.25) gives s = 0.5 and t =
                // 0.25, so 0.75 across and 0.375 down.
                EXPECT_NEAR((s + 1) / 2, (x + 0.5) / size, 1e-9);
                EXPECT_NEAR(1 - (t + 1) / 2, (y + 0.5) / size, 1e-9);
            }
}

TEST(Sky, FacesMeetWithoutSeamsAndTheZenithIsBlue)
{
    const int size = 32;
    ImageRgba face[6];
    for (int k = 0; k < 6; k++)
        face[k] = paint_sky_face(k, size, 1);
    // Each top-row texel of the four side faces lies next to a texel of "up"
    // (index 4): find that texel by direction. Across the seam colours change
    // no more than between neighbouring rows inside a face, on average.
    auto diff = [](const std::uint8_t *a, const std::uint8_t *b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    double across = 0, inside = 0;
    for (int k : {0, 1, 2, 3})
        for (int x = 0; x < size; x++) {
            // The height 0.0 is the upper edge itself and not the centre of the top row, so the
            // nearest direction on the "up" face is a texel just beyond the seam.
            SkyDir d = sky_direction(k, (x + 0.5) / size, 0.0);
            double best = 1e9;
            int bx = 0, by = 0;
            // The up face meets each side face along another of its edges, so the neighbour is
            // found by a search over all its texels and no edge or direction of travel is assumed.
            for (int y2 = 0; y2 < size; y2++)
                for (int x2 = 0; x2 < size; x2++) {
                    SkyDir e = sky_direction(4, (x2 + 0.5) / size, (y2 + 0.5) / size);
                    double dd = std::hypot(d.x - e.x, d.y - e.y, d.z - e.z);
                    if (dd < best) {
                        best = dd;
                        bx = x2;
                        by = y2;
                    }
                }
            ASSERT_LT(best, 1.5 / size) << "the texel across the seam lies next to the edge";
            across += diff(&face[k].texels[x * 4], &face[4].texels[(by * size + bx) * 4]);
            // The top row against the row below it is the measure of an ordinary change in the
            // same part of the sky.
            inside += diff(&face[k].texels[x * 4], &face[k].texels[(size + x) * 4]);
        }
    // Both sums have 4 * size pairs, so the second term allows 4 a pair on top of twice the inner
    // change.
    EXPECT_LT(across, 2 * inside + 4 * size * 4);
    // The texel in the middle of face 4 looks straight up. Its blue has to exceed its red.
    const std::uint8_t *zenith = &face[4].texels[((size / 2) * size + size / 2) * 4];
    EXPECT_GT(zenith[2], zenith[0]);
    const std::uint8_t *below = &face[5].texels[((size / 2) * size + size / 2) * 4];
    EXPECT_LT(below[0] + below[1] + below[2], zenith[0] + zenith[1] + zenith[2]) << "the ground haze is darker";
}

using SkyBuild = ScratchDir;

TEST_F(SkyBuild, WritesSixFacesInBothFormats)
{
    std::string error;
    ASSERT_TRUE(sky_build("test", dir, 24, 2, error)) << error;
    for (std::string_view suffix : SKY_SUFFIXES)
        for (const char *ext : {".tga", ".pcx"}) {
            Report rep;
            std::string path = dir + "/env/test" + std::string(suffix) + ext;
            ASSERT_TRUE(check_file(path, rep));
            EXPECT_TRUE(rep.problems.empty()) << path << ":\n" << joined(rep);
            EXPECT_NE(rep.summary.find("24 x 24"), std::string::npos) << rep.summary;
        }
    // The name becomes part of a file path, so one that leads out of the directory has to be
    // refused.
    EXPECT_FALSE(sky_build("../x", dir, 24, 0, error));
}

// --- the content of content/ ----------------------------------------------------------------------

using ContentTree = ScratchDir;

// The build defines VENDRIL_SOURCE_TREE as a string. The tests read their descriptions from there
// and write into their scratch directories.
const std::string content_dir = std::string(VENDRIL_SOURCE_TREE) + "/content";

// Builds every model, sprite and picture of content/ into `game`.
void build_content(const std::string &game)
{
    std::string error;
    // A failed ASSERT returns from this function alone. The calling test goes on with whatever was
    // built, so later failures there may only follow from the first one.
    for (const char *m : {"box", "pillar", "creature", "crystal", "hand"})
        ASSERT_TRUE(model_build(content_dir + "/models/" + m + ".txt", game, error)) << error;
    for (const char *s : {"flare", "blast", "emblem"})
        ASSERT_TRUE(sprite_build(content_dir + "/sprites/" + s + ".txt", game, error)) << error;
    ASSERT_TRUE(pics_build(content_dir + "/pics/pictures.txt", game, error)) << error;
}

// Uses EXPECT because ASSERT contains a plain return and will not compile in a function that
// returns a value. After a failure the model returned is empty or incomplete.
AliasFile read_model(const std::string &path)
{
    Bytes file;
    std::string error;
    AliasFile m;
    EXPECT_TRUE(file_read(path, file, error)) << error;
    EXPECT_TRUE(alias_read(file, m, nullptr)) << path;
    return m;
}

// Everything content/ describes builds, and every file it makes checks clean.
TEST_F(ContentTree, BuildsAndChecksClean)
{
    std::string game = dir + "/base";
    build_content(game);

    int models = 0, sprites = 0, files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(game)) {
        if (!e.is_regular_file())
            continue;
        Report rep;
        std::string path = e.path().string();
        ASSERT_TRUE(check_file(path, rep)) << path;
        EXPECT_TRUE(rep.problems.empty()) << path << ":\n" << joined(rep);
        files++;
        // The comparison adds 0 or 1, so these count the files by their extension.
        models += e.path().extension() == ALIAS_EXTENSION;
        sprites += e.path().extension() == SPRITE_EXTENSION;
        if (e.path().extension() == ALIAS_EXTENSION || e.path().extension() == SPRITE_EXTENSION) {
            // The summaries give the number of pictures found in brackets, as in "5 frames (5
            // pictures found)", so "(0 " would mean that none was.
            EXPECT_EQ(rep.summary.find("(0 "), std::string::npos) << path << ": every picture it names is there, " << rep.summary;
        }
    }
    // These totals match the two lists in build_content, so a model or sprite added there has to
    // be counted here as well.
    EXPECT_EQ(models, 5);
    EXPECT_EQ(sprites, 3);
    EXPECT_GT(files, 30);
    // The crystal's OBJ frames make an animation, not a still.
    EXPECT_EQ(read_model(game + "/models/crystal/tris.krp").frames.size(), 8u);
}

// The hand model is drawn at the eye with the view's axes (x forward, y
// left, z up): in every frame it lies beyond the near plane, right of and
// below the line of sight, and mostly inside a 90-degree view of 4:3.
TEST_F(ContentTree, TheHandModelSitsAtTheBottomRightOfTheView)
{
    // A field of view of 90 degrees has a half angle of 45, whose tangent is 1. At 4:3 the height
    // is three quarters of that.
    constexpr float kNearPlane = 4, kHalfWidth = 1, kHalfHeight = 0.75f; // tangents of the half angles
    std::string error;
    ASSERT_TRUE(model_build(content_dir + "/models/hand.txt", dir + "/base", error)) << error;
    const AliasFile m = read_model(dir + "/base/models/hand/tris.krp");
    ASSERT_GE(m.frames.size(), 6u);
    for (const AliasFileFrame &f : m.frames) {
        int inside = 0;
        float mean[3] = {0, 0, 0};
        for (const auto &v : f.vertices) {
            float p[3];
            for (int k = 0; k < 3; k++) {
                p[k] = v[k] * f.scale[k] + f.translate[k];
                mean[k] += p[k] / f.vertices.size();
            }
            // Twice the near plane leaves a margin, so the hand is not cut open if it is moved a
            // little towards the eye.
            EXPECT_GT(p[0], 2 * kNearPlane) << f.name;
            EXPECT_LT(p[1], 0) << f.name << ": a vertex left of the line of sight";
            EXPECT_LT(p[2], 0) << f.name << ": a vertex above the line of sight";
            // At the distance x the view reaches x to the right and 0.75 x down: at 20 that is 20
            // and 15. The left and upper sides need no test here, since the two checks above keep
            // the hand off them.
            inside += -p[1] < kHalfWidth * p[0] && -p[2] < kHalfHeight * p[0];
        }
        // Compares in whole numbers whether more than three quarters of the vertices are in view.
        // The rest, such as the end of the wrist, may lie outside the picture.
        EXPECT_GT(inside * 4, static_cast<int>(f.vertices.size()) * 3) << f.name;
        // Its middle is well into the bottom right quarter of the picture.
        EXPECT_GT(-mean[1] / (kHalfWidth * mean[0]), 0.2f) << f.name;
        // Dividing by the distance and the half height gives the place on the screen, 0 at the
        // centre and 1 at the lower edge.
        EXPECT_GT(-mean[2] / (kHalfHeight * mean[0]), 0.2f) << f.name;
    }
}

// A compiled map in GAMEDIR/maps/ is checked against what it names there.
TEST_F(ContentTree, DemoMapFindsEveryModelSpriteTextureAndSkyItNames)
{
    const std::string game = dir + "/base";
    build_content(game);
    std::string error;
    // The textures and the sky are made before the map is checked, because the checker looks up in
    // the game directory what the map names.
    ASSERT_TRUE(textures_write(game, error)) << error;
    ASSERT_TRUE(sky_build("kitsky", game, 16, 0, error)) << error;
    Bytes text, bsp;
    ASSERT_TRUE(file_read(content_dir + "/maps/demo.map", text, error)) << error;
    MapSource source;
    ASSERT_TRUE(map_parse(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), "demo.map",
                          source, error))
        << error;
    CompileStats st;
    ASSERT_TRUE(map_compile(source, {}, bsp, st, error)) << error;
    ASSERT_TRUE(file_write(game + "/maps/demo.bsp", bsp, error)) << error;
    Report rep;
    check_file(game + "/maps/demo.bsp", rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    // Shows that the look-up took place. Without it, a checker that skipped the step would also
    // report no problems and the test would prove nothing.
    EXPECT_NE(rep.summary.find("files it names looked for"), std::string::npos) << rep.summary;
}

struct Reference {
    const char *name;
    const char *entity; // placed in a sealed room
    const char *expect;
    friend void PrintTo(const Reference &c, std::ostream *os) { *os << c.name; }
};

// The entity text goes between the braces of an entity statement. The frame and skin numbers are
// the first past the end: 8 frames are 0 to 7, 4 are 0 to 3, and one skin is 0. The counts come
// from the descriptions in content/, so a change there has to be carried over here.
const Reference references[] = {
    {"MissingModel", R"("classname" "misc_model" "origin" "64 64 24" "model" "models/none/tris.krp")",
     "entity 2 (misc_model): \"models/none/tris.krp\" is not in the game directory"},
    {"FrameRangePastTheModel", R"("classname" "misc_model" "origin" "64 64 24" "model" "models/box/tris.krp" "frames" "0 8")",
     "frame 8 asked for, but \"models/box/tris.krp\" has 8 frames"},
    {"StillFramePastTheSprite", R"("classname" "misc_sprite" "origin" "64 64 24" "model" "sprites/flare.krs" "frame" "4")",
     "frame 4 asked for, but \"sprites/flare.krs\" has 4 frames"},
    {"SkinPastTheModel", R"("classname" "misc_model" "origin" "64 64 24" "model" "models/crystal/tris.krp" "skin" "1")",
     "skin 1 asked for, but \"models/crystal/tris.krp\" has 1 skins"},
    {"SpriteNamedAsModel", R"("classname" "misc_sprite" "origin" "64 64 24" "model" "sprites/nothing.krs")",
     "\"sprites/nothing.krs\" is not in the game directory"},
};

// ScratchDir is a GoogleTest fixture already, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class MapReferences : public ScratchDir, public ::testing::WithParamInterface<Reference> {};

TEST_P(MapReferences, AreReported)
{
    const std::string game = dir + "/base";
    build_content(game);
    std::string error;
    ASSERT_TRUE(textures_write(game, error)) << error;
    // The first brush is a solid block and the second hollows it out, which leaves walls 16 thick
    // on all sides: 0 to -16, 272 - 256 and 144 - 128. The light comes before the tested entity,
    // on which the number in "entity 2" depends.
    const std::string text = std::string("brush { min -16 -16 -16 max 272 272 144 face concrete }\n"
                                         "brush { min 0 0 0 max 256 256 128 contents empty face concrete }\n"
                                         "light origin 128 128 64 intensity 300\n"
                                         "entity { ") +
                             GetParam().entity + " }\n";
    MapSource source;
    ASSERT_TRUE(map_parse(text, "room.map", source, error)) << error;
    Bytes bsp;
    CompileStats st;
    // A reference to something missing does not stop the compiler. The map has to compile, and the
    // checker is what finds the fault.
    ASSERT_TRUE(map_compile(source, {}, bsp, st, error)) << error;
    ASSERT_TRUE(file_write(game + "/maps/room.bsp", bsp, error)) << error;
    Report rep;
    check_file(game + "/maps/room.bsp", rep);
    EXPECT_NE(joined(rep).find(GetParam().expect), std::string::npos) << joined(rep);
    // The same bytes outside a game directory name nothing to look for.
    ASSERT_TRUE(file_write(dir + "/room.bsp", bsp, error)) << error;
    // The same map passes when there is no game directory around it, so the problem found above
    // came from the look-up and not from the map itself.
    Report alone;
    check_file(dir + "/room.bsp", alone);
    EXPECT_TRUE(alone.problems.empty()) << joined(alone);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapReferences, ::testing::ValuesIn(references),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
