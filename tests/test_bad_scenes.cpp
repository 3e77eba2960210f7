// Scenes a host gets wrong, drawn on Mesa over a small lit room: counts
// below zero or beyond the module's limits, counts without arrays, no light
// styles, view rectangles partly or wholly outside the window, numbers that
// are not finite or absurdly large in the eye, angles, field of view, time,
// tint, lights and light styles. Host arrays are allocated at exactly the
// size given, so a read past them shows under AddressSanitizer. Each scene
// draws what is sound for it, and the next good scene draws as before.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "world/world.h"
#include "world_fixture.h"

using namespace worldtest;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kHuge = 3.0e38f;

// The host's arrays of one scene, each exactly as long as the case made it.
struct HostArrays {
    std::vector<SceneEntity> entities;
    std::vector<DynamicLight> lights;
    std::vector<SceneParticle> particles;
    std::vector<LightStyle> styles;
};

// Things placed behind the eye, where drawing them changes no pixel.
SceneEntity Behind()
{
    SceneEntity entity{};
    entity.origin[0] = -1000;
    entity.alpha = 1;
    return entity;
}

// A light that would change the picture if the module used it.
DynamicLight Bright() { return {{200, 128, 64}, {1, 1, 1}, 250}; }

// The scene's one light, in an array of one.
void OneLight(SceneDef &scene, HostArrays &arrays, const DynamicLight &light)
{
    arrays.lights.assign(1, light);
    scene.light_count = 1;
    scene.lights = arrays.lights.data();
}

// Every light style of the scene the same.
void AllStyles(SceneDef &scene, HostArrays &arrays, const LightStyle &style)
{
    arrays.styles.assign(256, style);
    scene.light_styles = arrays.styles.data();
}

constexpr const char *kRoom = R"(
brush { min -16 -16 -16  max 272 272 144  face grey }
brush { min 0 0 0  max 256 256 128  contents empty
        face grey  face +x east  face +y north  face -y south  face -z floor }
light origin 64 128 100  intensity 250
ambient 40
entity { "classname" "info_player_start" "origin" "32 128 32" "angle" "0" }
)";

class BadScenes : public WorldOnMesa {
protected:
    void SetUp() override
    {
        WorldOnMesa::SetUp();
        ServeWall("grey", kGrey);
        ServeWall("east", kRed);
        ServeWall("north", kBlue);
        ServeWall("south", kYellow);
        ServeWall("floor", kGreen);
    }

    void StartWithRoom(bool multitexture)
    {
        Restart(multitexture);
        LoadMap("bad", kRoom);
    }

    // The view the cases spoil: the east wall, the floor and two side
    // walls seen from the west end of the room.
    SceneDef Good() { return View({16, 128, 64}, {10, 10, 0}); }

    // The light level handed to the host stays a finite number, and so
    // does the light at a point in the room, which lights models.
    void ExpectLightsAreNumbers()
    {
        EXPECT_TRUE(std::isfinite(r_lightlevel->value)) << r_lightlevel->value;
        const float point[3] = {128, 128, 64};
        float light[3];
        R_LightPoint(point, light);
        for (float channel : light)
            EXPECT_FALSE(std::isnan(channel));
    }
};

enum Outcome {
    kAsGood,  // the same frame as the good scene
    kNothing, // no pixel drawn: the view cannot be drawn
    kSurvives // drawn somehow; only that nothing breaks
};

struct Case {
    const char *what;
    std::function<void(SceneDef &, HostArrays &)> spoil;
    Outcome outcome;
};

const Case kCases[] = {
    // Counts.
    {"negative entity count", [](SceneDef &s, HostArrays &a) {
         a.entities.assign(1, Behind());
         s.entity_count = -1;
         s.entities = a.entities.data();
     }, kAsGood},
    {"negative light count", [](SceneDef &s, HostArrays &a) {
         a.lights.assign(1, Bright());
         s.light_count = -1;
         s.lights = a.lights.data();
     }, kAsGood},
    {"most negative light count", [](SceneDef &s, HostArrays &a) {
         a.lights.assign(1, Bright());
         s.light_count = INT_MIN;
         s.lights = a.lights.data();
     }, kAsGood},
    {"negative particle count", [](SceneDef &s, HostArrays &a) {
         a.particles.assign(1, SceneParticle{{-1000, 0, 0}, 4, 1});
         s.particle_count = -7;
         s.particles = a.particles.data();
     }, kAsGood},
    {"counts without arrays", [](SceneDef &s, HostArrays &) {
         s.entity_count = 5;
         s.light_count = 5;
         s.particle_count = 5;
     }, kAsGood},
    {"entity count beyond the limit", [](SceneDef &s, HostArrays &a) {
         a.entities.assign(SCENE_MAX_ENTITIES, Behind());
         s.entity_count = INT_MAX;
         s.entities = a.entities.data();
     }, kAsGood},
    {"light count beyond the limit", [](SceneDef &s, HostArrays &a) {
         // Lights of no intensity reach nothing.
         a.lights.assign(SCENE_MAX_LIGHTS, DynamicLight{{128, 128, 64}, {1, 1, 1}, 0});
         s.light_count = INT_MAX;
         s.lights = a.lights.data();
     }, kAsGood},
    {"particle count beyond the limit", [](SceneDef &s, HostArrays &a) {
         a.particles.assign(SCENE_MAX_PARTICLES, SceneParticle{{-1000, 0, 0}, 4, 1});
         s.particle_count = INT_MAX;
         s.particles = a.particles.data();
     }, kAsGood},
    {"no light styles", [](SceneDef &s, HostArrays &) { s.light_styles = nullptr; }, kAsGood},
    {"unknown scene flags", [](SceneDef &s, HostArrays &) { s.flags = ~(SCENEF_NO_WORLD | SCENEF_RED_MARK); },
     kAsGood},

    // The eye.
    {"eye not a number", [](SceneDef &s, HostArrays &) { s.view_origin[1] = kNaN; }, kNothing},
    {"eye infinitely far", [](SceneDef &s, HostArrays &) { s.view_origin[0] = kInf; }, kNothing},
    {"eye infinitely far below", [](SceneDef &s, HostArrays &) { s.view_origin[2] = -kInf; }, kNothing},
    {"eye at the largest floats", [](SceneDef &s, HostArrays &) {
         s.view_origin[0] = kHuge;
         s.view_origin[1] = -kHuge;
         s.view_origin[2] = kHuge;
     }, kSurvives},
    {"eye outside the map", [](SceneDef &s, HostArrays &) { s.view_origin[0] = -5000; }, kSurvives},
    {"angles not a number", [](SceneDef &s, HostArrays &) { s.view_angles[0] = kNaN; }, kNothing},
    {"angles infinite", [](SceneDef &s, HostArrays &) { s.view_angles[1] = kInf; }, kNothing},
    {"angles huge", [](SceneDef &s, HostArrays &) {
         s.view_angles[0] = 1e30f;
         s.view_angles[1] = -1e30f;
         s.view_angles[2] = 1e30f;
     }, kSurvives},

    // Field of view.
    {"fov across not a number", [](SceneDef &s, HostArrays &) { s.fov_horizontal = kNaN; }, kNothing},
    {"fov down not a number", [](SceneDef &s, HostArrays &) { s.fov_vertical = kNaN; }, kNothing},
    {"fov of 0", [](SceneDef &s, HostArrays &) { s.fov_vertical = 0; }, kNothing},
    {"negative fov", [](SceneDef &s, HostArrays &) { s.fov_horizontal = -90; }, kNothing},
    {"fov of 180", [](SceneDef &s, HostArrays &) { s.fov_vertical = 180; }, kNothing},
    {"fov beyond 180", [](SceneDef &s, HostArrays &) { s.fov_horizontal = 270; }, kNothing},
    {"infinite fov", [](SceneDef &s, HostArrays &) { s.fov_vertical = kInf; }, kNothing},
    {"tiny fov", [](SceneDef &s, HostArrays &) {
         s.fov_horizontal = 1e-30f;
         s.fov_vertical = 1e-30f;
     }, kSurvives},
    {"fov just below 180", [](SceneDef &s, HostArrays &) {
         s.fov_horizontal = 179.999f;
         s.fov_vertical = 179.999f;
     }, kSurvives},

    // The rectangle.
    {"no width", [](SceneDef &s, HostArrays &) { s.width = 0; }, kNothing},
    {"no height", [](SceneDef &s, HostArrays &) { s.height = 0; }, kNothing},
    {"negative width", [](SceneDef &s, HostArrays &) { s.width = -100; }, kNothing},
    {"negative height", [](SceneDef &s, HostArrays &) { s.height = INT_MIN; }, kNothing},
    {"right of the window", [](SceneDef &s, HostArrays &) { s.x = kWidth; }, kNothing},
    {"below the window", [](SceneDef &s, HostArrays &) { s.y = kHeight; }, kNothing},
    {"left of the window", [](SceneDef &s, HostArrays &) { s.x = -kWidth; }, kNothing},
    {"above the window", [](SceneDef &s, HostArrays &) { s.y = -kHeight; }, kNothing},
    {"far left", [](SceneDef &s, HostArrays &) { s.x = INT_MIN; }, kNothing},
    {"far right and wide", [](SceneDef &s, HostArrays &) {
         s.x = INT_MAX;
         s.width = INT_MAX;
     }, kNothing},

    // Time and tint.
    {"time not a number", [](SceneDef &s, HostArrays &) { s.time = kNaN; }, kAsGood},
    {"time infinite", [](SceneDef &s, HostArrays &) { s.time = kInf; }, kAsGood},
    {"time minus infinity", [](SceneDef &s, HostArrays &) { s.time = -kInf; }, kAsGood},
    {"time huge", [](SceneDef &s, HostArrays &) { s.time = 1e30f; }, kSurvives},
    {"time far before 0", [](SceneDef &s, HostArrays &) { s.time = -1e30f; }, kSurvives},
    {"tint not a number", [](SceneDef &s, HostArrays &) {
         s.blend[0] = 1;
         s.blend[3] = kNaN;
     }, kAsGood},
    {"tint colour infinite", [](SceneDef &s, HostArrays &) {
         s.blend[1] = kInf;
         s.blend[3] = 0.5f;
     }, kAsGood},
    {"tint out of range", [](SceneDef &s, HostArrays &) {
         s.blend[0] = 5;
         s.blend[1] = -3;
         s.blend[3] = 2;
     }, kSurvives},

    // Lights and light styles.
    {"light position not a number", [](SceneDef &s, HostArrays &a) {
         DynamicLight light = Bright();
         light.origin[2] = kNaN;
         OneLight(s, a, light);
     }, kAsGood},
    {"light colour not a number", [](SceneDef &s, HostArrays &a) {
         DynamicLight light = Bright();
         light.color[0] = kNaN;
         OneLight(s, a, light);
     }, kAsGood},
    {"light infinitely strong", [](SceneDef &s, HostArrays &a) {
         DynamicLight light = Bright();
         light.intensity = kInf;
         OneLight(s, a, light);
     }, kAsGood},
    {"light as strong as floats go", [](SceneDef &s, HostArrays &a) {
         OneLight(s, a, {{200, 128, 64}, {kHuge, kHuge, kHuge}, kHuge});
     }, kSurvives},
    {"light far away", [](SceneDef &s, HostArrays &a) { OneLight(s, a, {{kHuge, -kHuge, kHuge}, {1, 1, 1}, 300}); },
     kAsGood},
    {"light styles not numbers", [](SceneDef &s, HostArrays &a) { AllStyles(s, a, {{kNaN, kInf, -kInf}, kNaN}); },
     kSurvives},
    {"light styles negative", [](SceneDef &s, HostArrays &a) { AllStyles(s, a, {{-2, -2, -2}, -2}); }, kSurvives},
    {"light styles huge", [](SceneDef &s, HostArrays &a) { AllStyles(s, a, {{kHuge, kHuge, kHuge}, kHuge}); },
     kSurvives},
};

bool AllBackdrop(const Frame &frame)
{
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (!(frame.At(x, y) == PaletteColour(kBackdrop)))
                return false;
    return true;
}

TEST_F(BadScenes, EachDrawsWhatIsSoundAndNothingBreaks)
{
    for (bool multitexture : {true, false}) {
        StartWithRoom(multitexture);
        const Frame good = Render(Good());
        ASSERT_FALSE(AllBackdrop(good));
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (multitexture ? ", two units" : ", one unit"));
            HostArrays arrays;
            SceneDef scene = Good();
            c.spoil(scene, arrays);
            const Frame frame = Render(scene);
            ExpectLightsAreNumbers();
            switch (c.outcome) {
            case kAsGood:
                EXPECT_EQ(DifferentPixels(good, frame, 0), 0);
                break;
            case kNothing:
                EXPECT_TRUE(AllBackdrop(frame));
                break;
            case kSurvives:
                break;
            }
            // The host's arrays are gone; the next good scene draws as ever.
            arrays = {};
            EXPECT_EQ(DifferentPixels(good, Render(Good()), 0), 0) << "after the bad scene";
        }
    }
}

// A rectangle partly outside the window draws the part inside it as the
// whole rectangle would have shown it there, and nothing elsewhere. Its
// pixels are compared with a good view whose rectangle is the window.
TEST_F(BadScenes, RectanglesPartlyOutsideTheWindowDrawTheirInsidePart)
{
    struct Case {
        const char *what;
        int x, y, width, height;
    };
    const Case cases[] = {
        {"over the left edge", -kWidth / 2, 0, kWidth, kHeight},
        {"over the right edge", kWidth / 2, 0, kWidth, kHeight},
        {"over the top edge", 0, -kHeight / 2, kWidth, kHeight},
        {"over the bottom edge", 0, kHeight / 2, kWidth, kHeight},
        {"over a corner", kWidth / 4, -kHeight / 4, kWidth, kHeight},
    };
    for (bool multitexture : {true, false}) {
        StartWithRoom(multitexture);
        const Frame good = Render(Good());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (multitexture ? ", two units" : ", one unit"));
            SceneDef scene = Good();
            scene.x = c.x;
            scene.y = c.y;
            scene.width = c.width;
            scene.height = c.height;
            const Frame frame = Render(scene);
            ExpectLightsAreNumbers();
            // A pixel on the edge between two polygons may fall to either.
            int wrong = 0;
            std::string first;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const int gx = x - c.x, gy = y - c.y;
                    const bool inside = gx >= 0 && gx < kWidth && gy >= 0 && gy < kHeight;
                    const Rgb want = inside ? good.At(gx, gy) : PaletteColour(kBackdrop);
                    if (!Near(frame.At(x, y), want, 3) && !wrong++) {
                        std::ostringstream text;
                        text << "pixel " << x << "," << y << " is " << frame.At(x, y) << ", expected " << want;
                        first = text.str();
                    }
                }
            EXPECT_LE(wrong, 4) << first;
        }
    }
}

// A rectangle larger than the window on every side shows its middle: the
// view of a narrower field of view through the window.
TEST_F(BadScenes, RectangleAroundTheWindowShowsItsMiddle)
{
    StartWithRoom(true);
    SceneDef narrow = Good();
    narrow.fov_horizontal = 2 * std::atan(0.5f) * 180 / 3.14159265f;
    narrow.fov_vertical = 2 * std::atan(0.375f) * 180 / 3.14159265f;
    const Frame want = Render(narrow);
    SceneDef wide = Good();
    wide.x = -kWidth / 2;
    wide.y = -kHeight / 2;
    wide.width = 2 * kWidth;
    wide.height = 2 * kHeight;
    EXPECT_LT(DifferentPixels(want, Render(wide), 3), kWidth);
}

} // namespace

// A room on the far side of the origin has texture coordinates below zero,
// so a point at the largest floats above its floor lies past any integer
// from the floor's corner: the light trace must miss the floor there, not
// overflow on the way. Where the compiler puts the floor in the tree
// decides whether a trace from the eye meets it, so the trace starts at
// the floor's own node.
constexpr const char *kRoomBelowZero = R"(
brush { min -272 -16 -16  max 16 272 144  face grey }
brush { min -256 0 0  max 0 256 128  contents empty
        face grey  face +x east  face +y north  face -y south  face -z floor }
light origin -128 128 100  intensity 250
entity { "classname" "info_player_start" "origin" "-128 128 32" "angle" "0" }
)";

TEST_F(BadScenes, TheLightTraceMissesAFloorAtTheLargestFloats)
{
    Restart(true);
    LoadMap("below", kRoomBelowZero);
    const WorldNode *floor_node = nullptr;
    for (int i = 0; i < r_worldmodel->num_nodes; ++i) {
        const WorldNode &node = r_worldmodel->nodes[i];
        if (node.num_surfaces && node.plane->normal[2] == 1 && node.plane->dist == 0)
            floor_node = &node;
    }
    ASSERT_NE(floor_node, nullptr);
    const float inside[3] = {-128, 128, 64};
    const float below_inside[3] = {-128, 128, -64};
    ASSERT_EQ(RecursiveLightPoint(floor_node, inside, below_inside), 1);

    const float points[][3] = {{kHuge, 128, 64}, {-128, -kHuge, 64}, {kHuge, -kHuge, 64}};
    for (const auto &point : points) {
        SCOPED_TRACE(testing::Message() << point[0] << " " << point[1]);
        const float below[3] = {point[0], point[1], -64};
        EXPECT_EQ(RecursiveLightPoint(floor_node, point, below), -1);
    }
}
