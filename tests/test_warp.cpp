// Liquid surfaces: the cutting of warped faces along the 64-unit grid into
// fans carved from the world's hunk, the refusal of polygons the cutter
// cannot hold, and the rippling texture coordinates of the drawn fans, both
// captured in front of the GL dispatch and recorded by the test GL driver
// after a real start-up on a private X server.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "glbind/kgl.h"
#include "module_fixture.h"
#include "model/model.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "sys/k_sys.h"
#include "testgl_client.h"
#include "world/world.h"
#include "xserver.h"

namespace {

using Point = std::array<float, 3>;

// A world holding one warped face, its vertices walked through edges that
// alternate between forward and backward references.
class Liquid : public ::testing::Test {
protected:
    void SetUp() override
    {
        hunk = Hunk_Begin(1 << 20);
        tex.axis_s[0] = 1.0f;
        tex.axis_s[3] = 5.0f; // offsets do not reach the ripple coordinates
        tex.axis_t[1] = 1.0f;
        tex.axis_t[3] = 7.0f;
        tex.flags = TEXF_WARP;
        surface.texinfo = &tex;
        surface.flags = SURFF_WARPED;
        loadmodel = &world;
    }
    void TearDown() override
    {
        loadmodel = nullptr;
        warpface = nullptr;
        Hunk_End();
        Hunk_Free(hunk);
    }

    void SetFace(const std::vector<Point> &points)
    {
        const int n = static_cast<int>(points.size());
        vertexes.assign(points.size(), {});
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a)
                vertexes[static_cast<size_t>(i)].position[a] = points[static_cast<size_t>(i)][a];
        // Edge 0 is never referenced; edge k + 1 leads from vertex k.
        edges.assign(static_cast<size_t>(n) + 1, {});
        surfedges.assign(static_cast<size_t>(n), 0);
        for (int k = 0; k < n; ++k) {
            const auto from = static_cast<uint16_t>(k);
            const auto to = static_cast<uint16_t>((k + 1) % n);
            if (k % 2 == 0) {
                edges[static_cast<size_t>(k) + 1] = {{from, to}};
                surfedges[static_cast<size_t>(k)] = k + 1;
            } else {
                edges[static_cast<size_t>(k) + 1] = {{to, from}};
                surfedges[static_cast<size_t>(k)] = -(k + 1);
            }
        }
        world.vertexes = vertexes.data();
        world.num_vertexes = n;
        world.edges = edges.data();
        world.num_edges = n + 1;
        world.surfedges = surfedges.data();
        world.num_surfedges = n;
        surface.first_edge = 0;
        surface.num_edges = n;
        surface.polys = nullptr;
    }

    std::vector<const GlPoly *> Pieces() const
    {
        std::vector<const GlPoly *> pieces;
        for (const GlPoly *p = surface.polys; p; p = p->next)
            pieces.push_back(p);
        return pieces;
    }

    void *hunk = nullptr;
    Model world{};
    TexInfo tex{};
    Surface surface{};
    std::vector<MapVertex> vertexes;
    std::vector<MapEdge> edges;
    std::vector<int> surfedges;
};

std::vector<Point> Rectangle(float x0, float x1, float y0, float y1)
{
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// Area of the fan's outline (vertices 1 .. n - 2) in the x-y plane.
double OutlineArea(const GlPoly &piece)
{
    double twice = 0;
    const int n = piece.num_verts - 2;
    for (int i = 0; i < n; ++i) {
        const float *a = piece.verts[1 + i];
        const float *b = piece.verts[1 + (i + 1) % n];
        twice += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    }
    return std::fabs(twice) / 2;
}

TEST_F(Liquid, A256SquareBecomesSixteenFansOfOneGridCellEach)
{
    SetFace(Rectangle(0, 256, 0, 256));
    const int used_before = curhunksize;
    GL_SubdivideSurface(&surface);
    EXPECT_EQ(warpface, &surface);

    const std::vector<const GlPoly *> pieces = Pieces();
    ASSERT_EQ(pieces.size(), 16u);
    // Each piece has room for exactly its vertices in the open hunk.
    EXPECT_GE(curhunksize - used_before,
              static_cast<int>(16 * (sizeof(GlPoly) + 6 * VERTEXSIZE * sizeof(float))));

    std::set<std::pair<int, int>> cells;
    double area = 0;
    for (const GlPoly *piece : pieces) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(piece);
        EXPECT_GE(bytes, membase + 4 + used_before);
        EXPECT_LE(bytes + sizeof(GlPoly) + 6 * VERTEXSIZE * sizeof(float), membase + 4 + curhunksize);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % alignof(GlPoly), 0u);
        ASSERT_EQ(piece->num_verts, 6);
        EXPECT_EQ(piece->flags, SURFF_WARPED);
        float mins[3], maxs[3];
        BoundPoly(1, piece->verts[1], mins, maxs);
        for (int i = 2; i <= 4; ++i)
            for (int a = 0; a < 3; ++a) {
                mins[a] = std::min(mins[a], piece->verts[i][a]);
                maxs[a] = std::max(maxs[a], piece->verts[i][a]);
            }
        EXPECT_EQ(maxs[0] - mins[0], 64.0f);
        EXPECT_EQ(maxs[1] - mins[1], 64.0f);
        EXPECT_EQ(std::fmod(mins[0], 64.0f), 0.0f);
        EXPECT_EQ(std::fmod(mins[1], 64.0f), 0.0f);
        cells.insert({static_cast<int>(mins[0]) / 64, static_cast<int>(mins[1]) / 64});
        area += OutlineArea(*piece);

        // Texture coordinates without the offsets; the centre averages the
        // outline; the last vertex closes the fan.
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(piece->verts[i][3], piece->verts[i][0]);
            EXPECT_EQ(piece->verts[i][4], piece->verts[i][1]);
            EXPECT_EQ(piece->verts[i][5], 0.0f);
            EXPECT_EQ(piece->verts[i][6], 0.0f);
        }
        EXPECT_FLOAT_EQ(piece->verts[0][0], mins[0] + 32);
        EXPECT_FLOAT_EQ(piece->verts[0][1], mins[1] + 32);
        EXPECT_FLOAT_EQ(piece->verts[0][3], mins[0] + 32);
        EXPECT_FLOAT_EQ(piece->verts[0][4], mins[1] + 32);
        for (int k = 0; k < VERTEXSIZE; ++k)
            EXPECT_EQ(piece->verts[5][k], piece->verts[1][k]);
    }
    EXPECT_EQ(cells.size(), 16u);
    EXPECT_DOUBLE_EQ(area, 256.0 * 256.0);
}

TEST_F(Liquid, CutsOnlyWhereBothSidesKeepEightUnits)
{
    struct Case {
        const char *name;
        std::vector<Point> face;
        std::vector<int> piece_verts; // in list order: the last piece cut comes first
    };
    const Case cases[] = {
        {"64 x 64 on the grid", Rectangle(0, 64, 0, 64), {6}},
        {"128 x 64 cut once at x = 64", Rectangle(0, 128, 0, 64), {6, 6}},
        {"70 wide keeps 6 beyond the line", Rectangle(0, 70, 0, 64), {6}},
        {"32 .. 96 cut at 64", Rectangle(32, 96, 0, 64), {6, 6}},
        {"72 wide cut at 64", Rectangle(0, 72, 0, 8), {6, 6}},
        {"triangle: a quad behind, a triangle in front",
         {{0, 0, 0}, {128, 0, 0}, {0, 64, 0}},
         {6, 5}},
        {"wall cut along x and z", {{0, 0, 0}, {128, 0, 0}, {128, 0, 128}, {0, 0, 128}}, {6, 6, 6, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetFace(c.face);
        GL_SubdivideSurface(&surface);
        std::vector<int> verts;
        double area = 0;
        for (const GlPoly *piece : Pieces()) {
            verts.push_back(piece->num_verts);
            area += OutlineArea(*piece);
        }
        EXPECT_EQ(verts, c.piece_verts);
        // The pieces of a floor cover it exactly.
        if (std::all_of(c.face.begin(), c.face.end(), [](const Point &p) { return p[2] == 0; })) {
            double expected = 0;
            for (size_t i = 0; i < c.face.size(); ++i) {
                const Point &a = c.face[i];
                const Point &b = c.face[(i + 1) % c.face.size()];
                expected += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
            }
            EXPECT_DOUBLE_EQ(area, std::fabs(expected) / 2) << "the pieces cover the face";
        }
    }
}

TEST_F(Liquid, PolygonsTheCutterCannotHoldAreRefused)
{
    // A 60-gon inside one grid cell is one fan of 62 vertices; a 61-gon is
    // refused before its vertices are gathered.
    auto ring = [](int n) {
        std::vector<Point> points;
        for (int i = 0; i < n; ++i) {
            const double angle = 2 * std::numbers::pi * i / n;
            points.push_back({static_cast<float>(32 + 20 * std::cos(angle)),
                              static_cast<float>(32 + 20 * std::sin(angle)), 0});
        }
        return points;
    };
    SetFace(ring(60));
    GL_SubdivideSurface(&surface);
    ASSERT_EQ(Pieces().size(), 1u);
    EXPECT_EQ(Pieces()[0]->num_verts, 62);

    SetFace(ring(61));
    HostErrorRaised raised;
    {
        RecordingHost host;
        raised = ExpectHostError([&] { GL_SubdivideSurface(&surface); });
    }
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_EQ(raised.message, "numverts = 61");
    EXPECT_EQ(surface.polys, nullptr);

    // A face folded back and forth across the cut line: every edge crosses
    // it, so one side would need 90 vertices. It is refused as soon as a
    // side passes the room it has.
    std::vector<Point> zigzag;
    for (int j = 0; j < 60; ++j)
        zigzag.push_back({j % 2 ? 128.0f : 0.0f, 2.0f * j, 0});
    SetFace(zigzag);
    {
        RecordingHost host;
        raised = ExpectHostError([&] { GL_SubdivideSurface(&surface); });
    }
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_EQ(raised.message, "numverts = 65");
}

TEST_F(Liquid, FacesAnywhereAreCutOrRefusedButNeverLoop)
{
    // Far from the origin: 64 wide on the grid, 208 deep, cut at y = 6400,
    // 6464 and 6336.
    SetFace(Rectangle(10048, 10112, 6272, 6480));
    GL_SubdivideSurface(&surface);
    double area = 0;
    for (const GlPoly *piece : Pieces()) {
        EXPECT_EQ(piece->num_verts, 6);
        area += OutlineArea(*piece);
    }
    EXPECT_EQ(Pieces().size(), 4u);
    EXPECT_DOUBLE_EQ(area, 64.0 * 208);

    // Coordinates that are no numbers or infinite make no cut on their
    // axis; the pieces still come out.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float odd : {inf, -inf, nan}) {
        SCOPED_TRACE(odd);
        std::vector<Point> face = Rectangle(0, 128, 0, 128);
        face[2][0] = odd;
        SetFace(face);
        GL_SubdivideSurface(&surface);
        EXPECT_FALSE(Pieces().empty());
    }

    // A face too large for any hunk fills it and is refused.
    SetFace(Rectangle(-1e30f, 1e30f, -1e30f, 1e30f));
    RecordingHost host;
    const HostErrorRaised raised = ExpectHostError([&] { GL_SubdivideSurface(&surface); });
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
}

// ---------------------------------------------------------------- drawing

struct FanCall {
    std::string call;
    float a = 0, b = 0;
    const float *vertex = nullptr;
};
std::vector<FanCall> fan_calls;

void CaptureBegin(GLenum mode) { fan_calls.push_back({"begin", static_cast<float>(mode), 0, nullptr}); }
void CaptureEnd() { fan_calls.push_back({"end"}); }
void CaptureTexCoord(GLfloat s, GLfloat t) { fan_calls.push_back({"texcoord", s, t, nullptr}); }
void CaptureVertex(const GLfloat *v) { fan_calls.push_back({"vertex", 0, 0, v}); }

// Puts the capturing functions in place of the GL dispatch while it lives.
struct CaptureFans {
    decltype(kglBegin) begin = kglBegin;
    decltype(kglEnd) end = kglEnd;
    decltype(kglTexCoord2f) texcoord = kglTexCoord2f;
    decltype(kglVertex3fv) vertex = kglVertex3fv;
    CaptureFans()
    {
        fan_calls.clear();
        kglBegin = CaptureBegin;
        kglEnd = CaptureEnd;
        kglTexCoord2f = CaptureTexCoord;
        kglVertex3fv = CaptureVertex;
    }
    ~CaptureFans()
    {
        kglBegin = begin;
        kglEnd = end;
        kglTexCoord2f = texcoord;
        kglVertex3fv = vertex;
    }
};

// A piece whose only vertex carries the given ripple coordinates.
struct OneVertexPiece {
    alignas(GlPoly) unsigned char bytes[sizeof(GlPoly) + VERTEXSIZE * sizeof(float)] = {};
    GlPoly *poly() { return reinterpret_cast<GlPoly *>(bytes); }
};

TEST(WaterPolys, RippleAndFlowOfTheTextureCoordinates)
{
    // Table indices: truncate(value * 256 / 2 pi) AND 255.
    struct Case {
        const char *name;
        float time;
        bool flowing;
        float os, ot;
        float s, t;
    };
    const float *sine = r_turbsin;
    const Case cases[] = {
        {"time 0 at the origin", 0, false, 0, 0, 0, 0},
        {"ot 4: index 20 for s", 0, false, 0, 4, sine[20] / 64, 4.0f / 64},
        {"negative input wraps to 236", 0, false, 0, -4, sine[236] / 64, -4.0f / 64},
        {"both ripples", 0, false, 64, 128, (64 + sine[139]) / 64, (128 + sine[69]) / 64},
        {"time 0.5 still", 0.5f, false, 0, 0, sine[20] / 64, sine[20] / 64},
        {"time 0.5 flowing: a quarter texture back", 0.5f, true, 0, 0, (sine[20] - 16) / 64,
         sine[20] / 64},
        {"time 1.5 flowing", 1.5f, true, 0, 0, (sine[61] - 48) / 64, sine[61] / 64},
        {"time 2 flowing is back at 0", 2.0f, true, 0, 0, sine[81] / 64, sine[81] / 64},
    };
    EXPECT_FLOAT_EQ(sine[236], -sine[20]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneVertexPiece piece;
        piece.poly()->num_verts = 1;
        piece.poly()->verts[0][0] = 1;
        piece.poly()->verts[0][3] = c.os;
        piece.poly()->verts[0][4] = c.ot;
        TexInfo tex{};
        tex.flags = TEXF_WARP | (c.flowing ? TEXF_FLOWING : 0);
        Surface surface{};
        surface.texinfo = &tex;
        surface.polys = piece.poly();
        r_newrefdef = {};
        r_newrefdef.time = c.time;

        CaptureFans capture;
        EmitWaterPolys(&surface);
        ASSERT_EQ(fan_calls.size(), 4u);
        EXPECT_EQ(fan_calls[0].call, "begin");
        EXPECT_EQ(fan_calls[0].a, static_cast<float>(GL_TRIANGLE_FAN));
        EXPECT_EQ(fan_calls[1].call, "texcoord");
        EXPECT_FLOAT_EQ(fan_calls[1].a, c.s);
        EXPECT_FLOAT_EQ(fan_calls[1].b, c.t);
        EXPECT_EQ(fan_calls[2].call, "vertex");
        EXPECT_EQ(fan_calls[2].vertex, piece.poly()->verts[0]);
        EXPECT_EQ(fan_calls[3].call, "end");
    }
    r_newrefdef = {};
}

// ---------------------------------------------------------------- on the test driver

TEST_F(Liquid, SubdividedFaceDrawsOneFanPerPieceOnTheDriver)
{
    XServer server;
    ASSERT_TRUE(server.Start()) << server.error;
    RecordingHost host;
    ServeStartupFiles(host);
    host.Set("gl_driver", TestDriverPath());
    ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
    TestGl driver;
    ASSERT_TRUE(driver.Loaded()) << dlerror();

    SetFace({{0, 0, 0}, {128, 0, 0}, {0, 64, 0}});
    GL_SubdivideSurface(&surface);
    r_newrefdef = {};
    driver.StartRecording();
    EmitWaterPolys(&surface);
    const std::string calls = driver.Recording();
    driver.StopRecording();
    std::vector<std::string> lines;
    std::istringstream in(calls);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find('(')));

    // Fans of 6 and 5 vertices, a coordinate before every vertex.
    std::vector<std::string> expected;
    for (int n : {6, 5}) {
        expected.push_back("glBegin");
        for (int i = 0; i < n; ++i) {
            expected.push_back("glTexCoord2f");
            expected.push_back("glVertex3fv");
        }
        expected.push_back("glEnd");
    }
    EXPECT_EQ(lines, expected);
    EXPECT_NE(calls.find("glBegin(6)"), std::string::npos);

    R_Shutdown();
    EXPECT_EQ(host.open_files, 0);
}

} // namespace
