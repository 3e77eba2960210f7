// World drawing on Mesa, judged by its pixels: small maps compiled from
// source with flat-colour walls, drawn through R_RenderFrame and read back.
// A wall shows its texture times its lightmap in every lightmap mode, light
// styles scale it and give it back, dynamic lights brighten the floor or
// glow, the sky box faces lie in their directions and turn with time, water
// ripples, flowing walls scroll, animated walls step, windows blend what is
// behind them, leaves outside the visible set or the visible areas are not
// drawn, triangle outlines show, the light level at the eye is the floor's
// light plus the dynamic lights, and one texture unit draws the same frames
// as two, also when the changing lightmaps need several dynamic pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "platform/glw.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "world/world.h"
#include "world_fixture.h"

using namespace worldtest;

namespace {

// ---------------------------------------------------------------- maps

// A room 256 x 256 x 128 carved out of a solid block, each side its own
// colour; extra adds lights, brushes and entities.
std::string Room(const std::string &extra)
{
    return R"(
brush { min -16 -16 -16  max 272 272 144  face grey }
brush { min 0 0 0  max 256 256 128  contents empty
        face +x east  face -x west  face +y north  face -y south  face +z ceiling  face -z floor }
entity { "classname" "info_player_start" "origin" "128 128 32" "angle" "0" }
)" + extra;
}

constexpr std::array<float, 3> kRoomCentre{128, 128, 64};
constexpr std::array<float, 3> kLookEast{0, 0, 0};
constexpr std::array<float, 3> kLookDown{90, 0, 0};

// The east wall seen from the room's centre fills the window across and
// rows 40 to 200; this part of it is clear of its edges.
constexpr int kWallX0 = 20, kWallY0 = 50, kWallX1 = 300, kWallY1 = 190;

Rgb Channels(const Rgb &c, const std::function<int(int)> &f) { return {f(c.r), f(c.g), f(c.b)}; }

// Seen from inside, a closed room covers the whole window: no pixel was
// left out by culling or a gap between faces.
void ExpectNoBackdrop(const Frame &frame)
{
    int left = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            left += frame.At(x, y) == PaletteColour(kBackdrop);
    EXPECT_EQ(left, 0) << "pixels not drawn";
}

class WorldDraw : public WorldOnMesa {
protected:
    void SetUp() override
    {
        WorldOnMesa::SetUp();
        ServeRoomWalls();
    }

    // Draws the view twice: the sky box covers what the previous frame
    // gathered, and a changed lightmap has settled.
    Frame Settled(const SceneDef &scene)
    {
        Render(scene);
        return Render(scene);
    }
};

// ---------------------------------------------------------------- lightmaps

// The settings of the lightmap tests and their defaults.
const std::pair<const char *, const char *> kLightSettings[] = {
    {"gl_lightmap", "0"},     {"r_fullbright", "0"}, {"gl_saturatelighting", "0"},
    {"gl_monolightmap", "0"}, {"gl_modulate", "1"},
};

// A room lit by ambient light alone has uniform lightmaps, so the east wall
// is one colour: the texture as uploaded times the lightmap texel, blended
// the way the lightmap mode says. gl_monolightmap keeps its value when its
// second letter is F (start-up resets a single letter).
TEST_F(WorldDraw, WallColourIsTextureTimesLightmapInEveryMode)
{
    constexpr int kAmbient = 128;
    const Rgb wall = WallUpload(kRed);
    const Rgb lit = Lit(wall, kAmbient);

    // 'C' keeps the light's colour scaled by its darkness, the darkness in
    // alpha, and is blended by that alpha.
    const int darkness = 255 - kAmbient;
    const int kept = static_cast<int>(static_cast<float>(kAmbient * darkness) * (1.0f / 255.0f));
    const Rgb colour_and_darkness = Channels(wall, [&](int t) {
        return static_cast<int>(std::lround(kept * darkness / 255.0 + t * (1 - darkness / 255.0)));
    });

    enum Units { kBoth, kOneUnit };
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> settings;
        Units units;
        Rgb expected;
    };
    const Case cases[] = {
        {"colour lightmaps", {}, kBoth, lit},
        {"luminance lightmaps", {{"gl_monolightmap", "LF"}}, kBoth, lit},
        {"intensity lightmaps", {{"gl_monolightmap", "if"}}, kBoth, lit},
        {"lightmap alone", {{"gl_lightmap", "1"}}, kBoth, {kAmbient, kAmbient, kAmbient}},
        {"doubled static light", {{"gl_modulate", "2"}}, kBoth, Lit(wall, 2 * kAmbient - 1)},
        {"texture alone", {{"r_fullbright", "1"}}, kBoth, wall},
        // The blend pass exists with one unit only.
        {"light added", {{"gl_saturatelighting", "1"}}, kOneUnit,
         Channels(wall, [](int t) { return std::min(255, t + kAmbient); })},
        {"darkness in alpha", {{"gl_monolightmap", "AF"}}, kOneUnit, lit},
        {"colour with darkness in alpha", {{"gl_monolightmap", "CF"}}, kOneUnit, colour_and_darkness},
    };

    for (const DrawingWay &way : kDrawingWays) {
        host.Set("gl_batch_world", way.batch);
        Restart(way.multitexture);
        for (const Case &c : cases) {
            if (way.multitexture && c.units == kOneUnit)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", " + way.what);
            for (const auto &[name, value] : kLightSettings)
                host.Set(name, value);
            for (const auto &[name, value] : c.settings)
                host.Set(name, value);
            // The lightmap format and the static light are chosen as the
            // map loads.
            LoadMap("lit", Room("ambient 128"));
            const Frame frame = Settled(View(kRoomCentre, kLookEast));
            ExpectRegion(frame, kWallX0, kWallY0, kWallX1, kWallY1, c.expected, 3);
            ExpectNoBackdrop(frame);
        }
    }
}

// A style's value scales the light of its lightmap block: half the value
// halves every pixel, twice doubles it, and the old value gives the old
// frame back. Style 0 is rebuilt into the surface's own page once per
// change and cached; styles 1 to 31 are composed into the dynamic page in
// every frame they differ from what was built.
TEST_F(WorldDraw, LightStyleValuesScaleTheWallsAndComeBack)
{
    for (const DrawingWay &way : kDrawingWays)
        for (int style : {0, 5}) {
            SCOPED_TRACE("style " + std::to_string(style) + ", " + way.what);
            host.Set("gl_batch_world", way.batch);
            Restart(way.multitexture);
            // The light stays below half the full texel, so twice its value
            // does not saturate.
            LoadMap("styled", Room("light origin 128 128 64 intensity 180 style " + std::to_string(style)));
            const SceneDef view = View(kRoomCentre, kLookEast);
            const Frame normal = Settled(view);
            EXPECT_FALSE(Near(normal.Centre(), {0, 0, 0}, 10)) << "the wall is lit";

            for (float scale : {0.5f, 2.0f}) {
                SCOPED_TRACE(scale);
                styles[style] = {{scale, scale, scale}, scale};
                const Frame changed = Render(view);
                // Drawn again at the same value: a style 0 surface from its
                // cached page, a style 5 one composed again.
                const Frame again = Render(view);
                EXPECT_EQ(DifferentPixels(changed, again, 0), 0);

                int wrong = 0;
                for (int y = 0; y < normal.height; ++y)
                    for (int x = 0; x < normal.width; ++x) {
                        const Rgb want = Channels(normal.At(x, y), [&](int v) { return std::lround(v * scale); });
                        if (!Near(changed.At(x, y), want, 3) && ++wrong <= 3)
                            ADD_FAILURE() << "pixel " << x << "," << y << " is " << changed.At(x, y)
                                          << ", expected " << want;
                    }

                styles[style] = {{1, 1, 1}, 1};
                EXPECT_EQ(DifferentPixels(normal, Render(view), 0), 0) << "the old value gives the old frame";
            }
        }
}

// The triangle outlines cover the surfaces filed under lightmap pages,
// which only the one-unit path files.
TEST_F(WorldDraw, TriangleOutlinesShowOnTheOneUnitPath)
{
    for (bool multitexture : {true, false}) {
        SCOPED_TRACE(multitexture ? "two units" : "one unit");
        Restart(multitexture);
        LoadMap("lit", Room("ambient 128"));
        host.Set("gl_showtris", "1");
        const Frame frame = Render(View(kRoomCentre, kLookEast));
        host.Set("gl_showtris", "0");
        int white = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                white += frame.At(x, y) == Rgb{255, 255, 255};
        if (multitexture)
            EXPECT_EQ(white, 0);
        else
            EXPECT_GT(white, kWidth);
    }
}

// ---------------------------------------------------------------- dynamic lights

// A light 40 units above the floor, straight below the eye, on a floor of
// ambient light 64. Its lightmap samples lie every 16 units from the room's
// corner, so the light's foot is a sample: it gains the light's intensity
// less its height, 110, and a sample 32 units away gains 110 - 32; beyond
// 46 units (110 less the cut-off of 64) nothing. With flash-blending the
// lightmap is left alone and the light is a glow whose centre adds 0.2 of
// the light's colour.
TEST_F(WorldDraw, DynamicLightBrightensTheFloorOrGlows)
{
    constexpr int kAmbient = 64;
    const std::array<float, 3> eye{128, 128, 120};
    const std::array<float, 3> foot{128, 128, 0};
    const std::array<float, 3> near_foot{160, 128, 0};
    const std::array<float, 3> far_away{40, 40, 0};
    DynamicLight light{{128, 128, 40}, {1, 1, 1}, 150};
    const Rgb floor = WallUpload(kGrey);
    const int glow = 51;

    struct Case {
        const char *what;
        const char *flashblend, *dynamic;
        int at_foot, near_foot; // lightmap texels
        int added_at_foot;      // by the glow
    };
    const Case cases[] = {
        {"lightmap", "0", "1", kAmbient + 110, kAmbient + 110 - 32, 0},
        {"no dynamic lightmaps", "0", "0", kAmbient, kAmbient, 0},
        {"glow", "1", "1", kAmbient, kAmbient, glow},
    };
    for (bool multitexture : {true, false}) {
        Restart(multitexture);
        LoadMap("floor", Room("ambient 64"));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (multitexture ? ", two units" : ", one unit"));
            host.Set("gl_flashblend", c.flashblend);
            host.Set("gl_dynamic", c.dynamic);
            SceneDef scene = View(eye, kLookDown);
            scene.light_count = 1;
            scene.lights = &light;
            const Frame frame = Settled(scene);
            const Rgb at_foot = Channels(Lit(floor, c.at_foot), [&](int v) { return v + c.added_at_foot; });
            ExpectPixel(frame, Project(eye, kLookDown, foot), at_foot, 3);
            // The glow reaches farther than the lightmap's light; outside it
            // the floor keeps its ambient light.
            if (!c.added_at_foot)
                ExpectPixel(frame, Project(eye, kLookDown, near_foot), Lit(floor, c.near_foot), 3);
            ExpectPixel(frame, Project(eye, kLookDown, far_away), Lit(floor, kAmbient), 2);

            // Without the light the floor is back to its ambient light.
            const Frame dark = Settled(View(eye, kLookDown));
            ExpectPixel(dark, Project(eye, kLookDown, foot), Lit(floor, kAmbient), 2);
        }
    }
    host.Set("gl_flashblend", "0");
    host.Set("gl_dynamic", "1");
}

// The light level the module hands the host: 150 times the brightest
// channel of the light at the eye, which is the lightmap sample of the
// first lit floor below it (through water, not through the sky) times
// gl_modulate twice, plus each dynamic light's colour times its intensity
// less its distance over 256, times gl_modulate once.
TEST_F(WorldDraw, LightLevelIsTheFloorsLightPlusDynamicLights)
{
    const std::string pool = "brush { min 0 0 0  max 256 256 48  contents water  face water }";
    const std::string sky_floor = "brush { min 0 0 -16  max 256 256 0  contents sky  face sky }";
    ServeWall("water", kBlue);
    ServeWall("sky", kGrey);
    // 44 units above the floor and 44 below the eye at z 64: a light of
    // intensity 300 adds its colour once.
    DynamicLight light{{128, 128, 20}, {1, 0.5f, 0.25f}, 300};
    const float sample = 128.0f / 255.0f;
    struct Case {
        const char *what;
        std::string extra;
        const char *modulate;
        bool with_light;
        float level;
    };
    const Case cases[] = {
        {"floor", "", "1", false, 150 * sample},
        {"floor and light", "", "1", true, 150 * (sample + 1)},
        {"modulated floor and light", "", "2", true, 150 * (sample * 4 + 2)},
        {"floor under water", pool, "1", false, 150 * sample},
        {"sky below", sky_floor, "1", false, 0},
        {"sky below and light", sky_floor, "1", true, 150},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.Set("gl_modulate", c.modulate);
        LoadMap("level", Room("ambient 128\n" + c.extra));
        SceneDef scene = View(kRoomCentre, kLookEast);
        if (c.with_light) {
            scene.light_count = 1;
            scene.lights = &light;
        }
        Render(scene);
        EXPECT_NEAR(r_lightlevel->value, c.level, 0.01f);
    }
    host.Set("gl_modulate", "1");
}

// ---------------------------------------------------------------- sky

// A room whose six walls are sky: each direction shows one sky picture
// whole, the picture named for that face of the cube, upright and the
// right way round in these views (the first row of a side picture at the
// top, its first column on the left), and a rotating sky turns its faces
// about its axis by time times the rotation.
TEST_F(WorldDraw, SkyFacesLieInTheirDirectionsAndTurnWithTime)
{
    const char *source = R"(
brush { min -272 -272 -272  max 272 272 -256  contents sky  face sky }
brush { min -272 -272 256   max 272 272 272   contents sky  face sky }
brush { min -272 -272 -256  max -256 272 256  contents sky  face sky }
brush { min 256 -272 -256   max 272 272 256   contents sky  face sky }
brush { min -256 -272 -256  max 256 -256 256  contents sky  face sky }
brush { min -256 256 -256   max 256 272 256   contents sky  face sky }
entity { "classname" "info_player_start" "origin" "0 0 0" "angle" "0" }
)";
    // In load order: rt, bk, lf, ft, up, dn.
    const std::array<Rgb, 6> colours = {
        Rgb{200, 40, 40}, Rgb{40, 200, 40}, Rgb{40, 40, 200},
        Rgb{200, 200, 40}, Rgb{40, 200, 200}, Rgb{200, 40, 200},
    };
    enum { kRt, kBk, kLf, kFt, kUp, kDn };
    ServeSky("test", colours);
    ServeWall("sky", kGrey);
    Start();
    LoadMap("sky", source);

    // Without paletted textures the six pictures are TGA files, loaded in
    // the order of their suffixes (each asked for twice: whether it exists,
    // then its bytes).
    host.loaded_paths.clear();
    float still[3] = {0, 0, 1};
    R_SetSky("test", 0, still);
    std::vector<std::string> pictures;
    for (const std::string &path : host.loaded_paths)
        if (path.ends_with(".tga") && (pictures.empty() || pictures.back() != path))
            pictures.push_back(path);
    EXPECT_EQ(pictures, (std::vector<std::string>{"env/testrt.tga", "env/testbk.tga", "env/testlf.tga",
                                                  "env/testft.tga", "env/testup.tga", "env/testdn.tga"}));

    constexpr std::array<float, 3> kPlusX{0, 0, 0}, kMinusX{0, 180, 0}, kPlusY{0, 90, 0},
        kMinusY{0, -90, 0}, kUpward{-90, 0, 0}, kDownward{90, 0, 0};
    struct Case {
        float rotate, time;
        std::array<float, 3> angles;
        int picture;
        bool upright; // else turned some way
    };
    const Case cases[] = {
        {0, 0, kPlusX, kRt, true},    {0, 0, kMinusX, kLf, true},  {0, 0, kPlusY, kBk, true},
        {0, 0, kMinusY, kFt, true},   {0, 0, kUpward, kUp, true},  {0, 0, kDownward, kDn, true},
        // A still sky ignores time.
        {0, 5, kPlusX, kRt, true},
        // 90 degrees a second about z: after one second +x has turned to
        // +y and +y to -x, side pictures still upright; after two, +x lies
        // at -x.
        {90, 0, kPlusX, kRt, true},   {90, 1, kPlusY, kRt, true},  {90, 1, kMinusX, kBk, true},
        {90, 1, kPlusX, kFt, true},   {90, 1, kUpward, kUp, false}, {90, 2, kMinusX, kRt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("rotate " + std::to_string(c.rotate) + " time " + std::to_string(c.time) +
                     " angles " + std::to_string(c.angles[0]) + " " + std::to_string(c.angles[1]));
        float axis[3] = {0, 0, 1};
        R_SetSky("test", c.rotate, axis);
        const Frame frame = Settled(View({0, 0, 0}, c.angles, c.time));
        // The middle of each quarter of the window shows a quadrant of the
        // picture.
        for (const Quadrant q : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
            const Pixel p = {kWidth / 4 + (q & 1) * kWidth / 2, kHeight / 4 + (q >> 1) * kHeight / 2};
            if (c.upright) {
                ExpectPixel(frame, p, SkyShade(colours[c.picture], q), 2);
                continue;
            }
            bool of_picture = false;
            for (const Quadrant shade : {kTopLeft, kTopRight, kBottomLeft, kBottomRight})
                of_picture |= Near(frame.At(p.x, p.y), SkyShade(colours[c.picture], shade), 2);
            EXPECT_TRUE(of_picture) << "quadrant " << q << " shows " << frame.At(p.x, p.y);
        }
    }
}

// ---------------------------------------------------------------- moving surfaces

// 8 x 8 squares of two indices over 64 x 64 texels.
std::vector<uint8_t> Checker(int a, int b)
{
    std::vector<uint8_t> pixels(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pixels[y * 64 + x] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? b : a);
    return pixels;
}

// Water seen from above ripples: its frame changes with time, and the
// ripple, a sine of time, repeats after 2 pi seconds.
TEST_F(WorldDraw, WaterRipplesWithTime)
{
    ServeWall("water", 64, 64, Checker(kRed, kBlue));
    Start();
    LoadMap("pool", Room("ambient 128\nbrush { min 0 0 0  max 256 256 48  contents water  face water }"));
    const std::array<float, 3> eye{128, 128, 112};
    const Frame start = Render(View(eye, kLookDown, 0));
    const int pixels = start.width * start.height;

    // The surface is the water's texture, dimmed back from its upload.
    int checker = 0;
    for (int y = 0; y < start.height; ++y)
        for (int x = 0; x < start.width; ++x)
            checker += Near(start.At(x, y), PaletteColour(kRed), 2) || Near(start.At(x, y), PaletteColour(kBlue), 2);
    EXPECT_GT(checker, pixels * 3 / 4);

    EXPECT_EQ(DifferentPixels(start, Render(View(eye, kLookDown, 0)), 0), 0);
    EXPECT_GT(DifferentPixels(start, Render(View(eye, kLookDown, 1.0f)), 8), pixels / 10);
    EXPECT_GT(DifferentPixels(start, Render(View(eye, kLookDown, 0.25f)), 8), pixels / 20);
    const float period = 2 * std::numbers::pi_v<float>;
    EXPECT_LT(DifferentPixels(start, Render(View(eye, kLookDown, period)), 8), pixels / 100);
}

// A flowing wall moves its texture 1.6 widths a second towards -s: after
// 0.3125 s by half a width, so the two halves of the texture trade places;
// after 0.625 s by a whole width, which looks as it did.
TEST_F(WorldDraw, FlowingWallScrolls)
{
    std::vector<uint8_t> halves(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            halves[y * 64 + x] = static_cast<uint8_t>(x < 32 ? kRed : kBlue);
    ServeWall("flow", 64, 64, halves);

    for (bool multitexture : {true, false}) {
        SCOPED_TRACE(multitexture ? "two units" : "one unit");
        Restart(multitexture);
        std::string room = Room("ambient 128");
        room.replace(room.find("face +x east"), 12, "face +x flow flags flowing");
        LoadMap("flow", room);

        const Rgb red = Lit(WallUpload(kRed), 128), blue = Lit(WallUpload(kBlue), 128);
        auto side = [&](const Frame &f, int x, int y) {
            return Near(f.At(x, y), red, 3) ? 0 : Near(f.At(x, y), blue, 3) ? 1 : -1;
        };
        const Frame start = Render(View(kRoomCentre, kLookEast, 0));
        const Frame half = Render(View(kRoomCentre, kLookEast, 0.3125f));
        const Frame whole = Render(View(kRoomCentre, kLookEast, 0.625f));

        int checked = 0, wrong = 0;
        for (int y = kWallY0; y < kWallY1; ++y)
            for (int x = kWallX0; x < kWallX1; ++x) {
                const int s = side(start, x, y);
                // Away from the seams, where filtering mixes the halves.
                if (s < 0 || side(start, x - 3, y) != s || side(start, x + 3, y) != s)
                    continue;
                ++checked;
                wrong += side(half, x, y) != 1 - s;
            }
        EXPECT_GT(checked, (kWallX1 - kWallX0) * (kWallY1 - kWallY0) / 2);
        EXPECT_EQ(wrong, 0);
        EXPECT_LT(DifferentPixels(start, whole, 3), start.width);
    }
}

// An animated wall steps through its cycle at two frames a second, from
// the texture the wall names.
TEST_F(WorldDraw, AnimatedWallStepsTwiceASecond)
{
    ServeWall("anim_a", kRed);
    ServeWall("anim_b", kGreen);
    ServeWall("anim_c", kBlue);
    struct Case {
        float time;
        int index;
    };
    const Case cases[] = {{0, kRed}, {0.49f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}, {1.5f, kRed}, {2.6f, kBlue}};
    for (bool multitexture : {true, false}) {
        Restart(multitexture);
        std::string room = Room("ambient 128\nanimation anim_a anim_b anim_c");
        room.replace(room.find("face +x east"), 12, "face +x anim_a");
        LoadMap("anim", room);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.time) + (multitexture ? " s, two units" : " s, one unit"));
            const Frame frame = Render(View(kRoomCentre, kLookEast, c.time));
            ExpectRegion(frame, kWallX0, kWallY0, kWallX1, kWallY1, Lit(WallUpload(c.index), 128), 3);
        }
    }
}

// ---------------------------------------------------------------- translucency

// A window in the middle of the room, seen from its west side: its texture
// at its plain colour (the upload's intensity taken back) blended at 0.33
// or 0.66 over the lit east wall behind it.
TEST_F(WorldDraw, WindowsBlendWhatIsBehindThem)
{
    ServeWall("glass", kYellow);
    struct Case {
        const char *flags;
        float alpha;
    };
    const Case cases[] = {{"", 0.33f}, {"flags alpha66", 0.66f}};
    Start();
    const std::array<float, 3> eye{40, 128, 64};
    const Rgb behind = Lit(WallUpload(kRed), 128);
    const Rgb glass = Channels(WallUpload(kYellow), [](int v) { return v / kIntensity; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alpha);
        LoadMap("window", Room(std::string("ambient 128\nbrush { min 120 96 40  max 136 160 88  contents window "
                                           "face glass ") +
                               c.flags + " }"));
        const Frame frame = Render(View(eye, kLookEast));
        const Rgb blended = {
            static_cast<int>(std::lround(glass.r * c.alpha + behind.r * (1 - c.alpha))),
            static_cast<int>(std::lround(glass.g * c.alpha + behind.g * (1 - c.alpha))),
            static_cast<int>(std::lround(glass.b * c.alpha + behind.b * (1 - c.alpha))),
        };
        // The window's near face spans y 96 .. 160 and z 40 .. 88 at 80
        // units; through this part of it the east wall shows, and beside
        // it the wall shows alone.
        const Pixel top_left = Project(eye, kLookEast, {120, 150, 80});
        const Pixel bottom_right = Project(eye, kLookEast, {120, 106, 48});
        ExpectRegion(frame, top_left.x, top_left.y, bottom_right.x, bottom_right.y, blended, 3);
        const Pixel beside = Project(eye, kLookEast, {256, 20, 64});
        ExpectPixel(frame, beside, behind, 3);
    }
}

// ---------------------------------------------------------------- visibility

// Four rooms carved out of one block (A south-west, B south-east, D
// north-east, C north-west): A opens into B, B into D at its east end, D
// into C. C lies behind A's north wall, but no line of sight joins them.
std::string FourRooms()
{
    return R"(
brush { min -32 -32 -32  max 560 576 160  face grey }
brush { min 0 0 0      max 256 256 128  contents empty  face west }
brush { min 272 0 0    max 528 256 128  contents empty  face south }
brush { min 272 272 0  max 528 544 128  contents empty  face north }
brush { min 0 272 0    max 256 544 128  contents empty  face east }
brush { min 256 96 0   max 272 160 96   contents empty  face grey }
brush { min 464 256 0  max 512 272 96   contents empty  face grey }
brush { min 256 464 0  max 272 512 96   contents empty  face grey }
ambient 128
entity { "classname" "info_player_start" "origin" "64 64 24" "angle" "0" }
)";
}

constexpr std::array<float, 3> kInA{64, 64, 48}, kInC{128, 408, 48}, kInD{400, 408, 48};
constexpr std::array<float, 3> kLookNorth{0, 90, 0};

TEST_F(WorldDraw, LeavesOutsideTheVisibleSetAreNotDrawn)
{
    Start();
    LoadMap("rooms", FourRooms());
    host.Set("r_speeds", "1");

    // From A looking north, C's walls lie in the view behind A's north
    // wall: marked only when the visible set is ignored.
    size_t from = host.printed.size();
    const Frame with_vis = Render(View(kInA, kLookNorth));
    const int polys_with_vis = LastWorldPolys(from);
    host.Set("r_novis", "1");
    from = host.printed.size();
    const Frame without_vis = Render(View(kInA, kLookNorth));
    const int polys_without_vis = LastWorldPolys(from);
    host.Set("r_novis", "0");
    EXPECT_GT(polys_with_vis, 0);
    EXPECT_GT(polys_without_vis, polys_with_vis) << "C's walls were drawn though A cannot see them";
    EXPECT_EQ(DifferentPixels(with_vis, without_vis, 0), 0) << "what A cannot see is hidden anyway";

    // Frozen at A's marking, C's own walls are not drawn when the eye
    // moves there; thawing while standing still keeps the old marking until
    // the eye changes cluster. (So does clearing r_novis: the eye goes to
    // another room and back for A's own marking.)
    const Rgb c_wall = Lit(WallUpload(kRed), 128);
    const Rgb backdrop = PaletteColour(kBackdrop);
    Render(View(kInD, kLookNorth));
    Render(View(kInA, kLookNorth));
    host.Set("gl_lockpvs", "1");
    ExpectPixel(Render(View(kInC, kLookNorth)), {kWidth / 2, kHeight / 2}, backdrop, 0);
    host.Set("gl_lockpvs", "0");
    ExpectPixel(Render(View(kInC, kLookNorth)), {kWidth / 2, kHeight / 2}, backdrop, 0);
    Render(View(kInD, kLookNorth));
    ExpectPixel(Render(View(kInC, kLookNorth)), {kWidth / 2, kHeight / 2}, c_wall, 3);
    host.Set("r_speeds", "0");
}

// Every leaf one can stand in is area 1: with its bit clear nothing is
// drawn, with it set (or without area bits) everything visible is. With
// r_drawworld 0 (the case of all bits set) no area is drawn.
TEST_F(WorldDraw, LeavesOfHiddenAreasAreNotDrawn)
{
    Start();
    LoadMap("rooms", FourRooms());
    host.Set("r_speeds", "1");
    const Frame all = Render(View(kInA, kLookNorth));

    struct Case {
        unsigned char bits;
        bool drawn;
    };
    const Case cases[] = {{0x02, true}, {0xfe, true}, {0x00, false}, {0xfd, false}, {0xff, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        // Exactly the bytes the map's areas need, so a read past them shows.
        std::vector<unsigned char> bits(1, c.bits);
        SceneDef scene = View(kInA, kLookNorth);
        scene.area_bits = bits.data();
        // r_drawworld 0 draws no area at all.
        host.Set("r_drawworld", c.bits == 0xff ? "0" : "1");
        const size_t from = host.printed.size();
        const Frame frame = Render(scene);
        if (c.drawn) {
            EXPECT_EQ(DifferentPixels(all, frame, 0), 0);
            EXPECT_GT(LastWorldPolys(from), 0);
        } else {
            ExpectRegion(frame, 0, 0, frame.width, frame.height, PaletteColour(kBackdrop), 0);
            EXPECT_EQ(LastWorldPolys(from), 0);
        }
    }
    host.Set("r_speeds", "0");
    host.Set("r_drawworld", "1");
}

// ---------------------------------------------------------------- one unit and two

// A hall of 1280 x 1280 x 256 lit by one light of style 7: its walls are
// split into many faces of each texture.
std::string Hall()
{
    return R"(
brush { min -16 -16 -16  max 1296 1296 272  face grey }
brush { min 0 0 0  max 1280 1280 256  contents empty
        face +x east  face -x west  face +y north  face -y south  face +z ceiling  face -z floor }
light origin 640 640 128  intensity 1500  style 7
ambient 16
entity { "classname" "info_player_start" "origin" "640 640 32" "angle" "0" }
)";
}

// A room with coloured and styled lights, a sky ceiling, a pool, a window,
// a flowing and an animated wall, drawn from several places with a
// dynamic light: every way of drawing gives the same frames.
TEST_F(WorldDraw, EveryWayDrawsWhatTwoUnitsDraw)
{
    const std::array<Rgb, 6> sky = {
        Rgb{200, 40, 40}, Rgb{40, 200, 40}, Rgb{40, 40, 200},
        Rgb{200, 200, 40}, Rgb{40, 200, 200}, Rgb{200, 40, 200},
    };
    ServeSky("test", sky);
    ServeWall("sky", kGrey);
    ServeWall("water", 64, 64, Checker(kCyan, kBlue));
    ServeWall("flow", 64, 64, Checker(kOrange, kPurple));
    ServeWall("anim_a", kRed);
    ServeWall("anim_b", kGreen);
    ServeWall("glass", kYellow);
    std::string source = Room(R"(
ambient 24
light origin 64 64 100  colour 1 0.6 0.3  intensity 250
light origin 200 180 90  colour 0.4 0.8 1  intensity 220  style 3
brush { min 0 0 0  max 256 96 40  contents water  face water }
brush { min 160 140 16  max 176 230 100  contents window  face glass }
brush { min 64 64 128  max 192 192 144  contents sky  face sky }
animation anim_a anim_b
)");
    source.replace(source.find("face +x east"), 12, "face +x flow flags flowing");
    source.replace(source.find("face -x west"), 12, "face -x anim_a");

    struct Place {
        std::array<float, 3> eye, angles;
        float time;
    };
    const Place views[] = {
        {{128, 128, 64}, {0, 0, 0}, 0.2f},     {{220, 220, 100}, {20, 225, 0}, 0.7f},
        {{40, 200, 64}, {-45, 30, 0}, 1.3f},   {{128, 160, 110}, {80, 270, 10}, 2.1f},
        {{200, 40, 60}, {0, 150, 0}, 3.4f},
    };
    DynamicLight light{{120, 150, 30}, {0.9f, 0.7f, 0.2f}, 180};
    styles[3] = {{0.6f, 0.6f, 0.6f}, 0.6f};

    std::vector<Frame> two_units;
    for (const DrawingWay &way : kDrawingWays) {
        SCOPED_TRACE(way.what);
        host.Set("gl_batch_world", way.batch);
        Restart(way.multitexture);
        LoadMap("both", source);
        float axis[3] = {0.2f, 0.3f, 1};
        R_SetSky("test", 10, axis);
        for (size_t i = 0; i < std::size(views); ++i) {
            SceneDef scene = View(views[i].eye, views[i].angles, views[i].time);
            scene.light_count = 1;
            scene.lights = &light;
            const Frame frame = Settled(scene);
            ExpectNoBackdrop(frame);
            if (&way == kDrawingWays) {
                two_units.push_back(frame);
                continue;
            }
            SCOPED_TRACE("view " + std::to_string(i));
            EXPECT_EQ(DifferentPixels(two_units[i], frame, 2), 0)
                << DifferentPixels(two_units[i], frame, 0) << " pixels differ at all";
        }
    }
}

// A hall of 70 lit faces, every one reached by a light of style 7 whose
// value changed: all of them are composed into the dynamic page each
// frame, more than one page holds (49 lightmaps of 17 x 17), so the
// one-unit path and the batches draw them in batches of the page, each
// uploaded before it is drawn. They show what the two-unit path shows.
TEST_F(WorldDraw, ChangingLightmapsBeyondOnePageAreDrawnInBatches)
{
    const std::string hall = Hall();
    std::vector<Frame> two_units;
    for (const DrawingWay &way : kDrawingWays) {
        SCOPED_TRACE(way.what);
        host.Set("gl_batch_world", way.batch);
        Restart(way.multitexture);
        LoadMap("hall", hall);
        EXPECT_GE(r_worldmodel->num_surfaces, 70);
        // Along the hall from its west end: more than a page of lit faces
        // in view. The first frame builds every lightmap into its own page
        // (style 0 differs from the value they were built with); then style
        // 7 changes.
        const SceneDef view = View({100, 640, 128}, {20, 0, 0});
        styles[7] = {{1, 1, 1}, 1};
        Render(view);
        styles[7] = {{0.8f, 0.8f, 0.8f}, 0.8f};
        host.Set("r_speeds", "1");
        const size_t from = host.printed.size();
        const Frame inside = Settled(view);
        EXPECT_GT(LastWorldPolys(from), 49);
        host.Set("r_speeds", "0");
        if (&way == kDrawingWays) {
            two_units.push_back(inside);
            continue;
        }
        EXPECT_EQ(DifferentPixels(two_units[0], inside, 2), 0)
            << DifferentPixels(two_units[0], inside, 0) << " pixels differ at all";
    }
}

// ---------------------------------------------------------------- binds

// The texture binds and sub-image uploads that reach GL while a scene is
// drawn, counted on their way to the driver.
struct ViewCalls {
    std::map<GLuint, int> binds;
    int uploads = 0;
};
ViewCalls *view_calls = nullptr;
decltype(kglBindTexture) forward_bind;
decltype(kglTexSubImage2D) forward_sub_image;

void CountBind(GLenum target, GLuint texture)
{
    ++view_calls->binds[texture];
    forward_bind(target, texture);
}

void CountSubImage(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                   GLenum type, const GLvoid *pixels)
{
    ++view_calls->uploads;
    forward_sub_image(target, level, x, y, width, height, format, type, pixels);
}

// Draws the scene with the calls counted into calls.
void RenderCounting(SceneDef scene, ViewCalls &calls)
{
    R_BeginFrame(0);
    forward_bind = kglBindTexture;
    forward_sub_image = kglTexSubImage2D;
    view_calls = &calls;
    kglBindTexture = CountBind;
    kglTexSubImage2D = CountSubImage;
    R_RenderFrame(&scene);
    kglBindTexture = forward_bind;
    kglTexSubImage2D = forward_sub_image;
    view_calls = nullptr;
    GLimp_EndFrame();
}

bool IsWallTexture(GLuint texnum)
{
    for (int i = 0; i < numgltextures; ++i)
        if (gltextures[i].sequence && gltextures[i].type == IMG_WALL && gltextures[i].texnum == static_cast<int>(texnum))
            return true;
    return false;
}

// With one texture unit the walls are drawn texture by texture, so each
// wall texture is bound once in a frame; also in a frame that composes
// lightmaps again into their own pages, which binds those pages.
TEST_F(WorldDraw, OneUnitBindsEachWallTextureOncePerFrame)
{
    Restart(false);
    LoadMap("hall", Hall());
    const SceneDef view = View({100, 640, 128}, {20, 0, 0});
    struct Case {
        const char *what;
        float style0;
        bool composes;
    };
    const Case frames[] = {
        {"the first frame composes every lightmap (the load built them at 3)", 1.0f, true},
        {"the same light again: nothing to compose", 1.0f, false},
        {"style 0 changed: composed again", 0.5f, true},
    };
    for (const Case &c : frames) {
        SCOPED_TRACE(c.what);
        styles[0] = {{c.style0, c.style0, c.style0}, c.style0};
        ViewCalls calls;
        RenderCounting(view, calls);
        EXPECT_EQ(calls.uploads > 0, c.composes) << calls.uploads << " uploads";
        int walls = 0;
        for (const auto &[texnum, count] : calls.binds) {
            if (!IsWallTexture(texnum))
                continue;
            ++walls;
            EXPECT_EQ(count, 1) << "texture " << texnum;
        }
        EXPECT_GE(walls, 3) << "wall textures in view";
    }
}

// The hall's faces all change with style 7 every frame. Drawn one by one,
// each is composed into the dynamic page and uploaded on its own; drawn in
// batches, they are composed side by side and the dynamic page is uploaded
// once for each 49 of them (the lightmaps of 17 x 17 a page holds).
TEST_F(WorldDraw, BatchesUploadTheDynamicPageOncePerPageFilled)
{
    struct Case {
        const char *what;
        const char *batch;
        int (*uploads)(int faces);
    };
    const Case cases[] = {
        {"one by one", "0", [](int faces) { return faces; }},
        {"in batches", "1", [](int faces) { return (faces + 48) / 49; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.Set("gl_batch_world", c.batch);
        Restart(true);
        LoadMap("hall", Hall());
        const SceneDef view = View({100, 640, 128}, {20, 0, 0});
        styles[7] = {{1, 1, 1}, 1};
        Render(view);
        styles[7] = {{0.8f, 0.8f, 0.8f}, 0.8f};
        Render(view);
        host.Set("r_speeds", "1");
        const size_t from = host.printed.size();
        ViewCalls calls;
        RenderCounting(view, calls);
        host.Set("r_speeds", "0");
        const int faces = LastWorldPolys(from);
        EXPECT_GT(faces, 49);
        EXPECT_EQ(calls.uploads, c.uploads(faces)) << faces << " faces";
    }
}

} // namespace
