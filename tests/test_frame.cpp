// The frame: frame begin, a scene without a world rendered into its
// rectangle with a tint, the switch to 2D, and what frame begin applies
// from the console. Pixels are read back from Mesa's GL on a private X
// server; the call-level cases use the test GL driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "glbind/kgl.h"
#include "image/image.h"
#include "module_fixture.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "scratch_dir.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "testgl_client.h"
#include "world/world.h"
#include "xserver.h"

namespace {

// The cases drive the module through R_Init, R_BeginFrame and R_RenderFrame and check what reaches
// the window, the GL call stream or the module's globals. A console setting goes in through the
// RecordingHost and is followed by a frame begin, which is where the module picks it up. Pixel
// cases paint the window a known colour, render a scene without a world and read the back buffer
// before any swap. StartWith and TearDown share a flag that pairs start-up with shutdown, and the
// frustum cases call the maths directly with no module started.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
};

// Lets a failed comparison print the colour as numbers. It sits in the same namespace as Rgb so
// that gtest finds it by argument-dependent lookup.
std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// A pixel of the back buffer, window coordinates with y up.
Rgb BackPixel(int x, int y)
{
    unsigned char pixel[4] = {};
    // The back buffer's contents are undefined after a swap, so pixels have to be read before
    // GLimp_EndFrame.
    kglReadBuffer(GL_BACK);
    kglReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return {pixel[0], pixel[1], pixel[2]};
}

// Red at half strength over black, within the rounding of 8-bit blending.
bool IsHalfRed(const Rgb &c)
{
    // Half of 255 is 127.5, which may land on 127 or 128; one more step is allowed on either side.
    // Green and blue get nothing from a red tint, so they must be exactly 0.
    return c.r >= 126 && c.r <= 129 && c.g == 0 && c.b == 0;
}

// Fills the whole window and puts back the clear colour the module keeps.
void FillWindow(float r, float g, float b)
{
    // glClear ignores the viewport but obeys the scissor test, so a scissor left enabled by
    // earlier drawing would limit this fill to its rectangle.
    kglClearColor(r, g, b, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    kglClearColor(0, 0, 0, 1);
}

// The vertical angle fits a 4:3 view: 2 * atan(0.75 * tan(45 degrees)) is about 73.74 degrees. The
// 200 x 100 scenes keep it too, since their checks look at flat colour and not at perspective. The
// tint is pure red, with its strength in blend[3].
SceneDef NoWorldScene(int x, int y, int width, int height, float tint_alpha)
{
    SceneDef scene{};
    scene.x = x;
    scene.y = y;
    scene.width = width;
    scene.height = height;
    scene.fov_horizontal = 90;
    scene.fov_vertical = 73.74f;
    scene.blend[0] = 1;
    scene.blend[3] = tint_alpha;
    // Without this flag a scene needs a loaded world, and R_RenderFrame raises an error instead of
    // drawing.
    scene.flags = SCENEF_NO_WORLD;
    return scene;
}

// Start-up is left to the derived fixtures and tests, because the driver, and for some cases the
// environment, must be chosen before R_Init.
class FrameFixture : public ModuleOnX {
protected:
    void StartWith(const std::string &driver)
    {
        // A failed assertion returns before running is set, so TearDown does not shut down a
        // module that did not start.
        ASSERT_TRUE(started) << server->error;
        ServeStartupFiles(host);
        host.Set("gl_driver", driver);
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        running = true;
    }

    void TearDown() override
    {
        if (running)
            R_Shutdown();
    }

    RecordingHost host;
    bool running = false;
};

// ------------------------------------------------------------ Mesa

class FrameOnMesa : public FrameFixture {
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one in the base, and gtest calls just the hiding one, so
        // the shared set-up has to be called by hand.
        FrameFixture::SetUpTestSuite();
        KeepMesaLoaded();
    }

    void SetUp() override { StartWith("libGL.so.1"); }

    // Everything inside the window rectangle (scene coordinates, y down)
    // has `inside`, and the pixels just around it keep `outside`.
    void ExpectRectangle(int x, int y, int width, int height, bool (*inside)(const Rgb &),
                         const Rgb &outside) const
    {
        // Scene rows count down from the top and GL rows count up from the bottom. For y 50 and
        // height 100 in a 480-row window, bottom is 480 - 50 - 100 = 330 and top is 480 - 50 - 1 =
        // 429, both inside the rectangle.
        const int bottom = vid.height - y - height; // window rows count up
        const int top = vid.height - y - 1;
        const int right = x + width - 1;
        // The corners are the outermost pixels that belong to the rectangle, so an edge one pixel
        // short shows up here; the centre catches an unfilled middle.
        const std::pair<int, int> corners[] = {
            {x, bottom}, {right, bottom}, {x, top}, {right, top}, {(x + right) / 2, (bottom + top) / 2}};
        for (auto [px, py] : corners) {
            const Rgb c = BackPixel(px, py);
            EXPECT_TRUE(inside(c)) << "inside at " << px << "," << py << ": " << c;
        }
        // One pixel beyond the left, right, lower and upper edge, plus a spot far away. The
        // rectangle must therefore stay clear of the window's border and of (5, 5), or the reads
        // leave the window or hit the inside.
        const std::pair<int, int> around[] = {
            {x - 1, bottom}, {right + 1, top}, {x, bottom - 1}, {right, top + 1}, {5, 5}};
        for (auto [px, py] : around) {
            EXPECT_EQ(BackPixel(px, py), outside) << "outside at " << px << "," << py;
        }
    }
};

bool IsBlack(const Rgb &c) { return c == kBlack; }

TEST_F(FrameOnMesa, NoWorldSceneClearsItsRectangleAndTintsIt)
{
    struct Case {
        const char *name;
        const char *polyblend;
        float alpha;
        bool (*inside)(const Rgb &);
    };
    // The tint needs both a nonzero alpha and gl_polyblend on. With either missing, the rectangle
    // shows the bare black clear, which still differs from the white around it.
    const Case cases[] = {
        {"tint", "1", 0.5f, IsHalfRed},
        {"alpha 0", "1", 0.0f, IsBlack},
        {"polyblend off", "0", 0.5f, IsBlack},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.Set("gl_polyblend", c.polyblend);
        R_BeginFrame(0);
        FillWindow(1, 1, 1);
        SceneDef scene = NoWorldScene(100, 50, 200, 100, c.alpha);
        // Zeroed in each case so that the 1 expected below comes from this R_RenderFrame and not
        // from the one before.
        gl_state.view_drawn = 0;
        R_RenderFrame(&scene);
        ExpectRectangle(100, 50, 200, 100, c.inside, kWhite);
        EXPECT_EQ(gl_state.view_drawn, 1);
        // GL keeps an error flag until it is read, so this one check covers the calls made before
        // it in the case, including the pixel reads.
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        GLimp_EndFrame();
    }
}

TEST_F(FrameOnMesa, ScaleTwoDoublesTheRectangleAndHalvesTheHostLayout)
{
    // Drops announcements made during start-up, so the counts below belong to this test alone.
    host.new_window_calls.clear();
    host.Set("gl_scale", "2");
    EXPECT_TRUE(host.new_window_calls.empty()); // announced at frame begin only
    R_BeginFrame(0);
    ASSERT_EQ(host.new_window_calls.size(), 1u);
    EXPECT_EQ(host.new_window_calls[0], std::make_pair(320, 240));
    EXPECT_EQ(gl_scale->modified, 0);

    FillWindow(1, 1, 1);
    // Scene coordinates are host pixels: 50, 25, 100, 50 times two gives the window rectangle 100,
    // 50, 200, 100.
    SceneDef scene = NoWorldScene(50, 25, 100, 50, 0.5f);
    R_RenderFrame(&scene);
    ExpectRectangle(100, 50, 200, 100, IsHalfRed, kWhite);

    // 2D afterwards spans 320 x 240 host pixels: a fill from (160, 120) to
    // the far corner covers the window's lower-right quarter.
    kglDisable(GL_TEXTURE_2D);
    kglColor4f(0, 0, 1, 1);
    kglBegin(GL_QUADS);
    kglVertex2f(160, 120);
    kglVertex2f(320, 120);
    kglVertex2f(320, 240);
    kglVertex2f(160, 240);
    kglEnd();
    // Puts back texturing and the white colour that the untextured fill changed, so the next frame
    // does not start from this test's state.
    kglEnable(GL_TEXTURE_2D);
    kglColor4f(1, 1, 1, 1);
    const Rgb blue{0, 0, 255};
    // Host point (160, 120) is window point (320, 240) from the top, so the quarter's highest GL
    // row is 239. The first two pixels are its opposite corners; the next two lie one step left of
    // it and one step above it.
    EXPECT_EQ(BackPixel(320, 239), blue);
    EXPECT_EQ(BackPixel(639, 0), blue);
    EXPECT_EQ(BackPixel(319, 239), kWhite);
    EXPECT_EQ(BackPixel(320, 240), kWhite);

    R_BeginFrame(0); // no change, no announcement
    EXPECT_EQ(host.new_window_calls.size(), 1u);
}

TEST_F(FrameOnMesa, ScaleBelowOneIsSetBackToOne)
{
    host.new_window_calls.clear();
    host.Set("gl_scale", "0.5");
    R_BeginFrame(0);
    // The correction is written back to the setting itself, in both its text and its number.
    EXPECT_STREQ(gl_scale->string, "1");
    EXPECT_EQ(gl_scale->value, 1.0f);
    ASSERT_EQ(host.new_window_calls.size(), 1u);
    // The layout announced follows the corrected scale: 640 x 480, not the 1280 x 960 that a scale
    // of 0.5 would give.
    EXPECT_EQ(host.new_window_calls[0], std::make_pair(640, 480));
}

TEST_F(FrameOnMesa, SceneWithoutWorldOrNoWorldFlagIsAnAbort)
{
    R_BeginFrame(0);
    SceneDef scene = NoWorldScene(0, 0, 640, 480, 0);
    // No map has been registered here, so clearing the flag asks for a world that does not exist.
    scene.flags = 0;
    const HostErrorRaised raised = ExpectHostError([&] { R_RenderFrame(&scene); });
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_EQ(raised.message, "R_RenderView: NULL worldmodel");
}

TEST_F(FrameOnMesa, CallLogRecordsARealFrame)
{
    ScratchDir dir("vendril-gllog");
    ASSERT_FALSE(dir.path().empty());
    // Set before logging is switched on, since the log is created in the game directory.
    host.game_dir = dir.str();
    const std::string log_path = host.game_dir + "/gl.log";

    host.Set("gl_log", "1");
    R_BeginFrame(0);
    SceneDef scene = NoWorldScene(0, 0, 320, 240, 0.5f);
    R_RenderFrame(&scene);
    GLimp_EndFrame();
    // Changing the setting does nothing by itself; the frame begin that follows applies it, and
    // the scene after that must leave no trace in the log.
    host.Set("gl_log", "0");
    R_BeginFrame(0); // switches the wrappers off again
    R_RenderFrame(&scene);
    ASSERT_NE(glw_state.log_file, nullptr);
    // The module still holds the file open, and its last lines may sit in the stdio buffer, where
    // the second handle opened below would not see them.
    fflush(glw_state.log_file);

    std::string log;
    if (FILE *file = fopen(log_path.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
            log.append(chunk, n);
        fclose(file);
    }
    // The date line of asctime, an empty line, then the first frame.
    const size_t body = log.find("\n\n");
    ASSERT_NE(body, std::string::npos) << log;
    // The first newline of the log is also the start of the blank line, so the header is exactly
    // one line long.
    EXPECT_EQ(log.find('\n'), body);
    const std::string frame = log.substr(body + 2);
    EXPECT_EQ(frame.rfind("*** R_BeginFrame ***\n", 0), 0u) << frame;
    // Frame begin sets up 2D, the view the 3D state, the tint blends; each
    // call is one line, the arguments shown only for the listed functions.
    for (const char *line : {"glViewport\n", "glMatrixMode\n", "glOrtho\n",
                             "glDisable( 0xb71 )\n", "glEnable( 0xbc0 )\n",
                             "glColor4f( 1.000000,1.000000,1.000000,1.000000 )\n",
                             "glScissor\n", "glEnable( 0xbe2 )\n", "glBegin( 0x7 )\n",
                             "glVertex3f\n", "glEnd\n", "glFlush\n"})
        EXPECT_NE(frame.find(line), std::string::npos) << line;
    // Every line of the frame names a GL function or marks the frame.
    size_t start = 0;
    int lines = 0;
    while (start < frame.size()) {
        const size_t end = frame.find('\n', start);
        // Proves that the last line is complete. It also keeps the loop finite: npos + 1 wraps to
        // 0 and would start the scan over.
        ASSERT_NE(end, std::string::npos);
        const std::string line = frame.substr(start, end - start);
        EXPECT_TRUE(line.rfind("gl", 0) == 0 || line == "*** R_BeginFrame ***") << line;
        start = end + 1;
        ++lines;
    }
    // Keeps a nearly empty log from passing the loop above with little to check.
    EXPECT_GT(lines, 20);
    // With gl_log back at 0 the next frame writes nothing, not even a marker.
    EXPECT_EQ(frame.find("*** R_BeginFrame ***", 1), std::string::npos);
}

TEST_F(FrameOnMesa, NoRefreshDrawsNothing)
{
    host.Set("r_norefresh", "1");
    R_BeginFrame(0);
    FillWindow(1, 1, 1);
    SceneDef scene = NoWorldScene(100, 50, 200, 100, 0.5f);
    R_RenderFrame(&scene);
    // Column 200 and row 380 lie within the scene's rectangle (columns 100 to 299, rows 330 to
    // 429), so either the clear or the tint would have changed this pixel.
    EXPECT_EQ(BackPixel(200, 380), kWhite);
}

TEST_F(FrameOnMesa, ClearSettingDecidesWhetherFrameBeginClearsColour)
{
    const std::pair<const char *, Rgb> cases[] = {{"0", kWhite}, {"1", kBlack}};
    for (auto [setting, expected] : cases) {
        SCOPED_TRACE(setting);
        host.Set("gl_clear", setting);
        // Painted before the frame begin, unlike in the other tests, because the clear done by the
        // frame begin is what is being tested.
        FillWindow(1, 1, 1);
        R_BeginFrame(0);
        EXPECT_EQ(BackPixel(320, 240), expected);
    }
}

TEST_F(FrameOnMesa, SpeedsPrintsTheViewCounters)
{
    host.Set("r_speeds", "1");
    R_BeginFrame(0);
    // Emptied after the frame begin so that the exact comparison below sees just what
    // R_RenderFrame prints.
    host.printed.clear();
    SceneDef scene = NoWorldScene(0, 0, 640, 480, 0);
    R_RenderFrame(&scene);
    EXPECT_EQ(host.printed, "   0 wpoly    0 epoly 0 tex 0 lmaps\n");
}

TEST_F(FrameOnMesa, VideoSettingChangesAskTheHostForARestart)
{
    ConsoleVar *vid_ref_record = host.Var("vid_ref");
    ASSERT_NE(vid_ref_record, nullptr);
    // Start-up applied the video settings itself.
    vid_ref_record->modified = 0;
    R_BeginFrame(0);
    EXPECT_EQ(vid_ref_record->modified, 0);

    const std::pair<const char *, const char *> changes[] = {
        {"gl_mode", "4"}, {"vid_fullscreen", "1"}, {"gl_coloredlightmaps", "0"}};
    for (auto [setting, value] : changes) {
        SCOPED_TRACE(setting);
        host.Set(setting, value);
        R_BeginFrame(0);
        EXPECT_EQ(vid_ref_record->modified, 1);
        // Asked again every frame until the host restarts the module.
        vid_ref_record->modified = 0;
        R_BeginFrame(0);
        EXPECT_EQ(vid_ref_record->modified, 1);
        EXPECT_EQ(vid.width, 640); // the mode itself stays
        // Stands in for the restart that would accept the change; left set, this setting would
        // raise the request again in the next case and hide whether the new one does.
        host.Var(setting)->modified = 0;
        vid_ref_record->modified = 0;
    }
}

TEST_F(FrameOnMesa, DrawBufferSettingSelectsFrontOrBack)
{
    // The front buffer comes first so that the second case has to switch back. The bare "front"
    // lacks the prefix and selects the back buffer instead of failing.
    const std::pair<const char *, GLint> cases[] = {
        {"gl_front", GL_FRONT}, {"GL_BACK", GL_BACK}, {"front", GL_BACK}};
    for (auto [setting, expected] : cases) {
        SCOPED_TRACE(setting);
        host.Set("gl_drawbuffer", setting);
        R_BeginFrame(0);
        GLint buffer = 0;
        kglGetIntegerv(GL_DRAW_BUFFER, &buffer);
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(gl_drawbuffer->modified, 0);
    }
}

TEST_F(FrameOnMesa, WorldMatrixTurnsTheWorldAxesIntoTheEyes)
{
    R_BeginFrame(0);
    SceneDef scene = NoWorldScene(0, 0, 640, 480, 0);
    scene.view_origin[0] = 10;
    R_RenderFrame(&scene);
    // Columns: forward (x) looks down -z, left (y) is -x, up (z) is +y; the
    // eye 10 units forward moves the world 10 units towards the viewer.
    const float expected[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 10, 1};
    // The elements are in GL's column order, so the 10 at index 14 is the z translation. A point
    // at x = 10, where the eye is, gets z = -10 + 10 = 0.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(r_world_matrix[i], expected[i], 1e-6) << "element " << i;
    EXPECT_EQ(r_origin[0], 10.0f);
    EXPECT_NEAR(vpn[0], 1.0f, 1e-6);
}

TEST_F(FrameOnMesa, PerspectiveShiftsOnlyWithStereoSeparation)
{
    // At 90 degrees and near distance 4 the side edges are -4 and 4. An offset of -0.125 over the
    // width of 8 means that they add up to -1: both moved 0.5 left, to -4.5 and 3.5. The width is
    // unchanged, so m[0] stays 2 * 4 / 8 = 1.
    const std::pair<float, double> cases[] = {{0.0f, 0.0}, {1.0f, -0.125}};
    for (auto [separation, offset] : cases) {
        SCOPED_TRACE(separation);
        gl_state.stereo_separation = separation;
        kglMatrixMode(GL_PROJECTION);
        // Starting from the identity keeps the previous case's projection out of this result.
        kglLoadIdentity();
        MYgluPerspective(90, 1, 4, 8192);
        GLdouble m[16];
        kglGetDoublev(GL_PROJECTION_MATRIX, m);
        EXPECT_NEAR(m[0], 1.0, 1e-9);
        EXPECT_NEAR(m[5], 1.0, 1e-9);
        EXPECT_NEAR(m[8], offset, 1e-9); // (right + left) / (right - left)
        EXPECT_NEAR(m[9], 0.0, 1e-9);
    }
    // gl_state is global and outlives this test, so the separation is put back to zero.
    gl_state.stereo_separation = 0;
}

// ------------------------------------------------------------ frustum

TEST(Frustum, PlanesFaceIntoTheViewVolume)
{
    RecordingHost host;
    // The eye, its axes and the two angles are set by hand before R_SetFrustum builds the planes
    // from them. An origin away from zero makes a wrong plane distance show.
    VectorSet(r_origin, 10, 20, 30);
    const vec3_t angles = {0, 0, 0};
    AngleVectors(angles, vpn, vright, vup);
    r_newrefdef.fov_horizontal = 90;
    r_newrefdef.fov_vertical = 60;
    R_SetFrustum();

    struct Probe {
        const char *where;
        vec3_t offset;
        int behind; // bit i: behind plane i
    };
    // At 100 units ahead the view reaches 100 to each side (45 degrees) and about 58 up and down
    // (30 degrees), so 300 is outside exactly one plane. Left is +y. A point straight behind the
    // eye is behind all four planes.
    const Probe probes[] = {
        {"ahead", {100, 0, 0}, 0},
        {"far left", {100, 300, 0}, 1 << 0},
        {"far right", {100, -300, 0}, 1 << 1},
        {"far below", {100, 0, -300}, 1 << 2},
        {"far above", {100, 0, 300}, 1 << 3},
        {"behind", {-100, 0, 0}, 0xf},
    };
    for (const Probe &probe : probes) {
        vec3_t point;
        VectorAdd(r_origin, probe.offset, point);
        int behind = 0;
        for (int i = 0; i < 4; ++i)
            if (DotProduct(point, frustum[i].normal) - frustum[i].dist < 0)
                behind |= 1 << i;
        EXPECT_EQ(behind, probe.behind) << probe.where;
    }
    // Stored sign bits must match the final normal, so a normal changed after they were computed
    // fails here. Unit length makes the plane distances true distances.
    for (const Plane &plane : frustum) {
        EXPECT_EQ(plane.type, 5);
        EXPECT_EQ(plane.sign_bits, SignbitsForPlane(&plane));
        EXPECT_NEAR(VectorLength(plane.normal), 1.0f, 1e-5);
    }
}

TEST(Frustum, SignBitsMarkNegativeComponents)
{
    struct Case {
        vec3_t normal;
        int bits;
    };
    // Bit 0 stands for x, bit 1 for y and bit 2 for z, so negative y and z give 2 + 4 = 6.
    // Negative zero is not less than zero and sets no bit.
    const Case cases[] = {
        {{1, 1, 1}, 0},   {{-1, 0, 0}, 1},  {{0, -1, 0}, 2},         {{0, 0, -1}, 4},
        {{-1, -1, -1}, 7}, {{0, 0, 0}, 0},  {{-0.0f, -0.0f, -0.0f}, 0}, {{0.5f, -0.5f, -0.1f}, 6},
    };
    for (const Case &c : cases) {
        Plane plane{};
        VectorCopy(c.normal, plane.normal);
        EXPECT_EQ(SignbitsForPlane(&plane), c.bits)
            << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
    }
}

// ------------------------------------------------------------ test driver


class FrameOnTestGl : public FrameFixture {
protected:
    // The environment belongs to the whole process, so the renderer name is removed once the
    // module is down, or later tests would inherit it.
    void TearDown() override
    {
        FrameFixture::TearDown();
        unsetenv("VENDRIL_TESTGL_RENDERER");
    }
};

TEST_F(FrameOnTestGl, GammaChangeReachesThe3dfxVariablesOnVoodooOnly)
{
    struct Case {
        const char *renderer;
        const char *expected; // none: left unset
    };
    // The setting 0.7 must arrive as 2.200000, a converted value with six decimals and not the
    // setting itself. On another renderer the variables must stay unset.
    const Case cases[] = {{"3Dfx/Voodoo2", "2.200000"}, {"Acme", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderer);
        // Set before StartWith, so that the driver reports this renderer while the module starts.
        setenv("VENDRIL_TESTGL_RENDERER", c.renderer, 1);
        StartWith(TestDriverPath());
        // Loading the driver set them; frame begin is what is tested here.
        unsetenv("SSTV2_GAMMA");
        unsetenv("SST_GAMMA");
        host.Set("vid_gamma", "0.7");
        R_BeginFrame(0);
        EXPECT_EQ(vid_gamma->modified, 0);
        if (c.expected) {
            ASSERT_NE(getenv("SSTV2_GAMMA"), nullptr);
            ASSERT_NE(getenv("SST_GAMMA"), nullptr);
            EXPECT_STREQ(getenv("SSTV2_GAMMA"), c.expected);
            EXPECT_STREQ(getenv("SST_GAMMA"), c.expected);
        } else {
            EXPECT_EQ(getenv("SSTV2_GAMMA"), nullptr);
            EXPECT_EQ(getenv("SST_GAMMA"), nullptr);
        }
        // The next case needs a fresh start under another renderer name. Clearing the flag keeps
        // TearDown from shutting the module down a second time.
        R_Shutdown();
        running = false;
    }
}

TEST_F(FrameOnTestGl, PaletteFillsTheRawTableAndClearsTheScreen)
{
    StartWith(TestDriverPath());
    TestGl driver;
    ASSERT_TRUE(driver.Loaded());
    // Both calls below must clear the screen with this same sequence, which ends by setting the
    // clear colour again.
    const std::string clears = "glClearColor(0, 0, 0, 1)\nglClear(16384)\nglClearColor(0, 0, 0, 1)\n";

    unsigned char palette[768];
    // Neighbouring bytes differ by 7, so swapped channels or shifted entries are noticed: entry 1
    // is 21, 28, 35. Larger products wrap to a byte.
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<unsigned char>(i * 7);
    driver.StartRecording();
    R_SetPalette(palette);
    EXPECT_EQ(driver.Recording(), clears);
    // Looking at the table as bytes checks the order in memory, red first and alpha last, whatever
    // the machine's byte order.
    const auto *raw = reinterpret_cast<const unsigned char *>(r_rawpalette);
    for (int i : {0, 1, 128, 255}) {
        EXPECT_EQ(raw[i * 4 + 0], palette[i * 3 + 0]) << i;
        EXPECT_EQ(raw[i * 4 + 1], palette[i * 3 + 1]) << i;
        EXPECT_EQ(raw[i * 4 + 2], palette[i * 3 + 2]) << i;
        EXPECT_EQ(raw[i * 4 + 3], 0xff) << i;
    }

    // Without a palette the game palette comes back, colour bytes in
    // memory order and alpha always opaque.
    const unsigned saved = d_8to24table[5];
    auto *game = reinterpret_cast<unsigned char *>(d_8to24table);
    game[5 * 4 + 0] = 0x11;
    game[5 * 4 + 1] = 0x22;
    game[5 * 4 + 2] = 0x33;
    game[5 * 4 + 3] = 0x00;
    // Starts the recording afresh, so the calls of the first palette change are not counted with
    // those of the second.
    driver.Reset();
    R_SetPalette(nullptr);
    EXPECT_EQ(driver.Recording(), clears);
    EXPECT_EQ(raw[5 * 4 + 0], 0x11);
    EXPECT_EQ(raw[5 * 4 + 1], 0x22);
    EXPECT_EQ(raw[5 * 4 + 2], 0x33);
    EXPECT_EQ(raw[5 * 4 + 3], 0xff);
    // The game palette is a global table, so the altered entry is put back for whatever uses it
    // next.
    d_8to24table[5] = saved;
}

} // namespace
