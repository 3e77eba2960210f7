// Entities drawn for real on Mesa, judged by their pixels: keyframe models
// show their skins shaded by the table of yaw and normal and lit from the
// floor below them, blend their frames, wear shells, mirror or hide the
// hand model, get cel-shading outlines and blob shadows, blend when
// translucent and are culled by their turned box; sprites face the view;
// particles, beams and null markers show their colours; brush entities are
// drawn where the host moved and turned them, with their lightmaps; and
// entities a host gets wrong draw something sound or nothing. Every
// expected colour and place is worked out here from the models made in
// memory, never by asking the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "entity_files.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world_fixture.h"

using namespace worldtest;
using namespace entitytest;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------- the room

// A long room around the origin lit by ambient light alone, so that every
// lightmap sample is kAmbient and the light at any point above the floor
// is kAmbient / 255 per channel. A pillar stands in the north-east, and
// a brush entity (inline model 1, not drawn unless a scene places it)
// around the origin: a block with a face of its own colour on each of the
// sides the tests look at, wider towards +y.
constexpr int kAmbient = 128;
constexpr float kLight = kAmbient / 255.0f;

constexpr const char *kRoom = R"(
brush { min -528 -144 -80  max 528 144 144  face grey }
brush { min -512 -128 -64  max 512 128 128  contents empty
        face +x east  face -x west  face +y north  face -y south  face +z ceiling  face -z floor }
brush { min 100 80 -64  max 116 96 128  face pillar }
model door { "classname" "func_door"
    brush { min -16 -16 -16  max 16 48 16  face door  face -x doorfront  face -z doorbottom  face +z doortop }
}
ambient 128
entity { "classname" "info_player_start" "origin" "-100 0 0" "angle" "0" }
)";

// The colours of the skins and pictures, each channel at most 127 so that
// the upload's intensity of 2 doubles it without clipping.
constexpr Rgb kSkin{100, 60, 40};
constexpr Rgb kSkin2{40, 100, 60};
constexpr Rgb kOtherSkin{60, 40, 100};
constexpr Rgb kTopLeft{100, 20, 20}, kTopRight{20, 100, 20}, kBottomLeft{20, 20, 100}, kBottomRight{100, 100, 20};
constexpr Rgb kSolidHalf{90, 90, 20};

// Skins and sprite pictures are mipmapped, so they are uploaded at the
// start-up intensity.
Rgb Upload(const Rgb &c)
{
    return {std::min(255, c.r * kIntensity), std::min(255, c.g * kIntensity), std::min(255, c.b * kIntensity)};
}

// A texel modulated by a colour that GL holds to 0 ... 1.
Rgb Modulated(const Rgb &texel, const std::array<float, 3> &colour)
{
    auto times = [](int t, float c) { return static_cast<int>(std::lround(t * std::clamp(c, 0.0f, 1.0f))); };
    return {times(texel.r, colour[0]), times(texel.g, colour[1]), times(texel.b, colour[2])};
}

// A colour over what was there, by alpha.
Rgb Over(const Rgb &top, const Rgb &under, float alpha)
{
    auto mix = [alpha](int t, int u) { return static_cast<int>(std::lround(t * alpha + u * (1 - alpha))); };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
}

std::array<float, 3> Times(const std::array<float, 3> &v, float k) { return {v[0] * k, v[1] * k, v[2] * k}; }

constexpr std::array<float, 3> kWhiteLight{1, 1, 1};
constexpr std::array<float, 3> kRoomLight{kLight, kLight, kLight};

// ---------------------------------------------------------------- placement

constexpr double kDegrees = std::numbers::pi / 180.0;

Vec3 RotateZ(const Vec3 &p, double degrees)
{
    const double c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
    return {static_cast<float>(p[0] * c - p[1] * s), static_cast<float>(p[0] * s + p[1] * c), p[2]};
}
Vec3 RotateY(const Vec3 &p, double degrees)
{
    const double c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
    return {static_cast<float>(p[0] * c + p[2] * s), p[1], static_cast<float>(-p[0] * s + p[2] * c)};
}
Vec3 RotateX(const Vec3 &p, double degrees)
{
    const double c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
    return {p[0], static_cast<float>(p[1] * c - p[2] * s), static_cast<float>(p[1] * s + p[2] * c)};
}

Vec3 Add(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Where a point of a keyframe model lands in the world: turned by -roll
// about x, then by +pitch about y and by yaw about z, then moved to the
// origin.
Vec3 Place(const SceneEntity &e, const Vec3 &p)
{
    const Vec3 turned = RotateZ(RotateY(RotateX(p, -e.angles[2]), e.angles[0]), e.angles[1]);
    return Add({e.origin[0], e.origin[1], e.origin[2]}, turned);
}

// The view angles that look from eye at target, without roll.
Vec3 Towards(const Vec3 &eye, const Vec3 &target)
{
    const double dx = target[0] - eye[0], dy = target[1] - eye[1], dz = target[2] - eye[2];
    const double yaw = std::atan2(dy, dx) / kDegrees;
    const double pitch = -std::atan2(dz, std::hypot(dx, dy)) / kDegrees;
    return {static_cast<float>(pitch), static_cast<float>(yaw), 0};
}

SceneEntity Entity(Model *model, const Vec3 &origin, const Vec3 &angles = {0, 0, 0}, int flags = 0)
{
    SceneEntity e{};
    e.model = model;
    for (int k = 0; k < 3; ++k) {
        e.origin[k] = e.old_origin[k] = origin[k];
        e.angles[k] = angles[k];
    }
    e.alpha = 1;
    e.flags = flags;
    return e;
}

// The shading factor of a normal row for a model at this yaw, from the
// table's definition: the yaw's row r of 16 steps of 22.5 degrees
// (truncated toward zero, then taken modulo 16), d = the normal . the unit
// vector along (cos 22.5r, -sin 22.5r, 1), 1 + d towards the light, 1 + 0.3 d
// away from it, to the nearest 0.01.
float Shade(float yaw, int normal)
{
    const int row = static_cast<int>(yaw * (16.0f / 360.0f)) & 15;
    const double a = 22.5 * row * kDegrees;
    const double light[3] = {std::cos(a) / std::sqrt(2.0), -std::sin(a) / std::sqrt(2.0), 1 / std::sqrt(2.0)};
    const Vec3 n = NormalOf(normal);
    const double d = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
    return static_cast<float>(std::round((d > 0 ? 1 + d : 1 + 0.3 * d) * 100) / 100);
}

// The pixels of the small square around p.
void ExpectAround(const Frame &frame, Pixel p, const Rgb &colour, int tolerance, int half = 2)
{
    ExpectRegion(frame, p.x - half, p.y - half, p.x + half + 1, p.y + half + 1, colour, tolerance);
}

// The small square around p shows what it showed without the entities.
void ExpectUnchanged(const Frame &frame, const Frame &empty, Pixel p, int half = 2)
{
    int wrong = 0;
    for (int y = p.y - half; y <= p.y + half; ++y)
        for (int x = p.x - half; x <= p.x + half; ++x)
            if (!(frame.At(x, y) == empty.At(x, y)) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << frame.At(x, y) << ", was " << empty.At(x, y);
}

constexpr Pixel kCentre{kWidth / 2, kHeight / 2};

// ---------------------------------------------------------------- fixture

// Normal rows of the format's table a test names.
const int kUp = NormalRow({0, 0, 1});
const int kSideways = NormalRow({0, 1, 0}); // shades by exactly 1 at yaw 0

class EntityDraw : public WorldOnMesa {
protected:
    void SetUp() override
    {
        WorldOnMesa::SetUp();
        ServeRoomWalls();
        ServeWall("pillar", kPurple);
        ServeWall("door", kBlue);
        ServeWall("doorfront", kRed);
        ServeWall("doorbottom", kGreen);
        ServeWall("doortop", kYellow);

        ServeFlat("models/test/skin.tga", kSkin);
        ServeFlat("models/test/skin2.tga", kSkin2);
        ServeFlat("models/test/other.tga", kOtherSkin);
        ServeQuadrants("sprites/test/quadrants.tga");
        ServeHole("sprites/test/hole.tga");
        host.files["sprites/test/red.pcx"] = Pcx(16, 16, std::vector<uint8_t>(256, kRed));
        host.files["sprites/test/green.pcx"] = Pcx(16, 16, std::vector<uint8_t>(256, kGreen));
        host.files["sprites/test/blue.pcx"] = Pcx(16, 16, std::vector<uint8_t>(256, kBlue));

        AliasSource cube;
        cube.skins = {"models/test/skin.tga", "models/test/skin2.tga", "models/test/missing.tga"};
        AddBox(cube, {0, 0, 0}, {16, 16, 16});
        ServeModel("models/test/cube.krp", cube);

        // A square facing -x whose second frame is three times as wide.
        AliasSource frames;
        frames.skins = {"models/test/skin.tga"};
        frames.frames.resize(2);
        AddFace(frames, {0, 0, 0}, {-1, 0, 0}, {0, -16, 0}, {0, 0, 16}, true, kSideways);
        for (AliasVertex &v : frames.frames[1])
            v.position[1] *= 3;
        ServeModel("models/test/frames.krp", frames);

        // Squares facing -x: one whose normals point up (its shell stands
        // higher), one off to the right (the hand), a small one (behind the
        // pillar) and one whose skin cannot be found.
        AliasSource shell;
        AddFace(shell, {0, 0, 0}, {-1, 0, 0}, {0, -16, 0}, {0, 0, 16}, false, kUp);
        shell.skins = {"models/test/skin.tga"};
        ServeModel("models/test/shell.krp", shell);
        AliasSource hand;
        hand.skins = {"models/test/skin.tga"};
        AddFace(hand, {0, -24, 0}, {-1, 0, 0}, {0, -8, 0}, {0, 0, 8}, true, kSideways);
        ServeModel("models/test/hand.krp", hand);
        AliasSource small;
        small.skins = {"models/test/skin.tga"};
        AddFace(small, {0, 0, 0}, {-1, 0, 0}, {0, -4, 0}, {0, 0, 4}, true, kSideways);
        ServeModel("models/test/small.krp", small);
        AliasSource lost = small;
        lost.skins = {"models/test/absent.tga"};
        ServeModel("models/test/noskin.krp", lost);

        // Small boxes away from their model's origin, ahead of it and to its
        // left, for the culling box.
        AliasSource ahead, left;
        ahead.skins = left.skins = {"models/test/skin.tga"};
        AddBox(ahead, {60, 0, 0}, {8, 8, 8});
        AddBox(left, {0, 60, 0}, {8, 8, 8});
        ServeModel("models/test/ahead.krp", ahead);
        ServeModel("models/test/left.krp", left);

        // A level square facing up, for shadows.
        AliasSource flat;
        flat.skins = {"models/test/skin.tga"};
        AddFace(flat, {0, 0, 0}, {0, 0, 1}, {0, -8, 0}, {8, 0, 0}, true, kUp);
        ServeModel("models/test/flat.krp", flat);

        host.files["sprites/test/quad.krs"] =
            SpriteFile({{32, 32, 16, 16, "sprites/test/quadrants.tga"}, {32, 32, 0, 0, "sprites/test/quadrants.tga"}});
        host.files["sprites/test/three.krs"] = SpriteFile({{16, 16, 8, 8, "sprites/test/red.pcx"},
                                                           {16, 16, 8, 8, "sprites/test/green.pcx"},
                                                           {16, 16, 8, 8, "sprites/test/blue.pcx"}});
        host.files["sprites/test/hole.krs"] = SpriteFile({{32, 32, 16, 16, "sprites/test/hole.tga"}});
        host.files["sprites/test/lost.krs"] = SpriteFile({{32, 32, 16, 16, "sprites/test/absent.tga"}});
        host.files["sprites/test/empty.krs"] = SpriteFile({});
    }

    void ServeFlat(const std::string &name, const Rgb &colour)
    {
        host.files[name] = Tga(8, 8, std::vector<Rgb>(64, colour));
    }
    void ServeQuadrants(const std::string &name)
    {
        std::vector<Rgb> pixels;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                pixels.push_back(y < 4 ? (x < 4 ? kTopLeft : kTopRight) : (x < 4 ? kBottomLeft : kBottomRight));
        host.files[name] = Tga(8, 8, pixels);
    }
    // The right half transparent.
    void ServeHole(const std::string &name)
    {
        std::vector<uint8_t> alpha;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                alpha.push_back(x < 4 ? 255 : 0);
        host.files[name] = Tga(8, 8, std::vector<Rgb>(64, kSolidHalf), alpha);
    }
    void ServeModel(const std::string &name, const AliasSource &source) { host.files[name] = AliasFile(source); }

    // Starts the module, loads the room and registers every test model.
    void StartInRoom(bool multitexture = true)
    {
        Restart(multitexture);
        LoadMap("entities", kRoom);
        for (auto [slot, name] : std::initializer_list<std::pair<Model **, const char *>>{
                 {&cube, "models/test/cube.krp"},       {&frames, "models/test/frames.krp"},
                 {&shell, "models/test/shell.krp"},     {&hand, "models/test/hand.krp"},
                 {&small, "models/test/small.krp"},     {&noskin, "models/test/noskin.krp"},
                 {&ahead, "models/test/ahead.krp"},     {&left, "models/test/left.krp"},
                 {&flat, "models/test/flat.krp"},       {&quad_sprite, "sprites/test/quad.krs"},
                 {&three_sprite, "sprites/test/three.krs"}, {&hole_sprite, "sprites/test/hole.krs"},
                 {&lost_sprite, "sprites/test/lost.krs"},   {&empty_sprite, "sprites/test/empty.krs"},
                 {&door, "*1"}}) {
            *slot = R_RegisterModel(name);
            ASSERT_NE(*slot, nullptr) << name << ": " << host.printed;
        }
    }

    // Draws the scene with these entities (which the module may write
    // into).
    Frame Draw(SceneDef scene, std::vector<SceneEntity> &entities)
    {
        scene.entity_count = static_cast<int>(entities.size());
        scene.entities = entities.data();
        return Render(scene);
    }
    Frame DrawOne(const SceneDef &scene, SceneEntity entity)
    {
        std::vector<SceneEntity> entities{entity};
        return Draw(scene, entities);
    }

    // Sets the settings for the rest of the test case; Restore gives the
    // earlier values back.
    void Apply(const std::vector<std::pair<const char *, const char *>> &settings)
    {
        for (const auto &[name, value] : settings) {
            saved.emplace_back(name, host.Var(name)->string);
            host.Set(name, value);
        }
    }
    void Restore()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            host.Set(it->first, it->second);
        saved.clear();
    }

    Model *cube = nullptr, *frames = nullptr, *shell = nullptr, *hand = nullptr, *small = nullptr,
          *noskin = nullptr, *ahead = nullptr, *left = nullptr, *flat = nullptr;
    Model *quad_sprite = nullptr, *three_sprite = nullptr, *hole_sprite = nullptr, *lost_sprite = nullptr,
          *empty_sprite = nullptr;
    Model *door = nullptr;
    std::vector<std::pair<std::string, std::string>> saved;
};

// ---------------------------------------------------------------- keyframe models: light

// A box at the origin is looked at straight on, one face at a time, from 80
// units out along the face's normal. The face shows its skin times the
// table's factor for the face's normal at the model's yaw times the light:
// the floor's light below the box (times the style's colour), full bright,
// raised to the minimum, pulsed, red-marked or with a dynamic light added.
// The table's light comes from +x and above whatever the yaw, so the face
// turned towards +x is the bright one.
TEST_F(EntityDraw, ModelShowsItsSkinShadedByTheTableAndLitFromBelow)
{
    // The table's definition gives the rows the format documents.
    EXPECT_FLOAT_EQ(Shade(0, 0), 1.23f);
    EXPECT_FLOAT_EQ(Shade(0, 3), 1.35f);
    EXPECT_FLOAT_EQ(Shade(180, 0), 1.97f);
    EXPECT_FLOAT_EQ(Shade(180, 3), 1.79f);

    const Vec3 kEast{1, 0, 0}, kWest{-1, 0, 0}, kNorth{0, 1, 0}, kSouth{0, -1, 0}, kTop{0, 0, 1};
    // The pulse at its height and at its depth.
    const float kPulseUp = std::numbers::pi_v<float> / 14, kPulseDown = 3 * std::numbers::pi_v<float> / 14;
    struct Case {
        const char *what;
        float yaw;
        Vec3 face; // in model space
        int flags = 0;
        std::array<float, 3> light = kRoomLight;
        std::array<float, 3> style = {1, 1, 1};
        std::vector<std::pair<const char *, const char *>> settings = {};
        float time = 0;
        int scene_flags = 0;
        std::optional<DynamicLight> dlight = std::nullopt;
    };
    const Case cases[] = {
        {"east face towards the light", 0, kEast},
        {"west face away from it", 0, kWest},
        {"top face", 0, kTop},
        {"north face", 0, kNorth},
        {"turned 90: the south face looks east", 90, kSouth},
        {"turned 90: the north face looks west", 90, kNorth},
        {"turned -30: row 15", -30, kEast},
        {"turned 200: row 8, the west face looks east", 200, kWest},
        {"turned 200: the east face looks west", 200, kEast},
        {"turned 360: row 0 again", 360, kWest},
        {"coloured style", 0, kEast, 0, {kLight, kLight / 2, kLight / 4}, {1, 0.5f, 0.25f}},
        {"coloured style, monochrome", 0, kEast, 0, kRoomLight, {1, 0.5f, 0.25f}, {{"gl_monolightmap", "LF"}}},
        {"full bright towards the light", 0, kEast, ENTF_FULLBRIGHT, kWhiteLight},
        {"full bright away from it", 0, kWest, ENTF_FULLBRIGHT, kWhiteLight},
        {"dark", 0, kEast, 0, Times(kRoomLight, 0.05f), {0.05f, 0.05f, 0.05f}},
        {"dark, raised to the minimum", 0, kEast, ENTF_LIGHT_FLOOR, {0.1f, 0.1f, 0.1f}, {0.05f, 0.05f, 0.05f}},
        {"bright enough for the minimum", 0, kWest, ENTF_LIGHT_FLOOR},
        {"one channel above the minimum", 0, kEast, ENTF_LIGHT_FLOOR, {0.3f * kLight, 0, 0}, {0.3f, 0, 0}},
        {"pulse at rest", 0, kWest, ENTF_PULSE},
        {"pulse up", 0, kWest, ENTF_PULSE, {kLight + 0.1f, kLight + 0.1f, kLight + 0.1f}, {1, 1, 1}, {}, kPulseUp},
        {"pulse down", 0, kWest, ENTF_PULSE, {kLight - 0.1f, kLight - 0.1f, kLight - 0.1f}, {1, 1, 1}, {},
         kPulseDown},
        {"pulse down, held at 80 %", 0, kEast, ENTF_PULSE, Times(kRoomLight, 0.2f * 0.8f), {0.2f, 0.2f, 0.2f}, {},
         kPulseDown},
        {"red mark in a marking scene", 0, kEast, ENTF_RED_MARKED, {1, 0, 0}, {1, 1, 1}, {}, 0, SCENEF_RED_MARK},
        {"red mark in another scene", 0, kEast, ENTF_RED_MARKED},
        {"marking scene, unmarked model", 0, kEast, 0, kRoomLight, {1, 1, 1}, {}, 0, SCENEF_RED_MARK},
        {"dynamic light above", 0, kWest, 0, {kLight, kLight, kLight + 0.25f}, {1, 1, 1}, {}, 0, 0,
         DynamicLight{{0, 0, 40}, {0, 0, 1}, 104}},
    };

    StartInRoom();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Apply(c.settings);
        styles[0] = {{c.style[0], c.style[1], c.style[2]}, 1};

        const SceneEntity box = Entity(cube, {0, 0, 0}, {0, c.yaw, 0}, c.flags);
        const Vec3 eye = Place(box, Times(c.face, 80));
        SceneDef scene = View(eye, Towards(eye, {0, 0, 0}), c.time);
        scene.flags = c.scene_flags;
        DynamicLight dlight{};
        if (c.dlight) {
            dlight = *c.dlight;
            scene.light_count = 1;
            scene.lights = &dlight;
        }
        const Frame frame = DrawOne(scene, box);
        const float shade = Shade(c.yaw, NormalRow(c.face));
        ExpectAround(frame, kCentre, Modulated(Upload(kSkin), Times(c.light, shade)), 3);

        styles[0] = {{1, 1, 1}, 1};
        Restore();
    }
}

// The skin is the entity's own when it has one, else the model's slot of
// the entity's skin number, else the model's first (handles that are not
// live skins are among the entities a host gets wrong, below); a model
// whose skins are all missing shows the no-texture image, red dots on
// black.
TEST_F(EntityDraw, SkinIsTheEntitysOrTheChosenSlotOrTheFirst)
{
    StartInRoom();
    Image *other = R_RegisterSkin("models/test/other.tga");
    ASSERT_NE(other, nullptr);

    struct Case {
        const char *what;
        int skin_number;
        Image *skin;
        Rgb expected;
    };
    const Case cases[] = {
        {"slot 0", 0, nullptr, kSkin},
        {"slot 1", 1, nullptr, kSkin2},
        {"an empty slot: the first", 2, nullptr, kSkin},
        {"a slot past the model's skins", 5, nullptr, kSkin},
        {"the last slot", 31, nullptr, kSkin},
        {"past the table", 32, nullptr, kSkin},
        {"below 0", -1, nullptr, kSkin},
        {"the largest number", INT_MAX, nullptr, kSkin},
        {"the smallest number", INT_MIN, nullptr, kSkin},
        {"the entity's skin", 1, other, kOtherSkin},
    };
    // The east face, turned towards the table's light: full bright, it
    // shows its skin as uploaded.
    const SceneDef scene = View({80, 0, 0}, {0, 180, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SceneEntity e = Entity(cube, {0, 0, 0}, {0, 0, 0}, ENTF_FULLBRIGHT);
        e.skin_number = c.skin_number;
        e.skin = c.skin;
        ExpectAround(DrawOne(scene, e), kCentre, Upload(c.expected), 3, 10);
    }

    SCOPED_TRACE("no skin found");
    const Frame frame = DrawOne(View({-64, 0, 0}, {0, 0, 0}), Entity(noskin, {0, 0, 0}, {0, 0, 0}, ENTF_FULLBRIGHT));
    int red = 0, dark = 0;
    for (int y = kCentre.y - 6; y <= kCentre.y + 6; ++y)
        for (int x = kCentre.x - 6; x <= kCentre.x + 6; ++x) {
            const Rgb p = frame.At(x, y);
            EXPECT_TRUE(p.g <= 2 && p.b <= 2) << p;
            red += p.r > 200;
            dark += p.r < 60;
        }
    EXPECT_GT(red, 10);
    EXPECT_GT(dark, 10);
}

// ---------------------------------------------------------------- keyframe models: frames

// A square facing -x whose frame 1 is three times as wide as frame 0 (32
// units), seen from 64 units in front of it. Its outline lies where the
// blend of the frames puts it, moved towards the old origin by the same
// share; frame numbers out of range are reported and replaced by 0 (by the
// culling, which resets only the number it rejects, or for the hand model,
// which is never culled, by the drawing, which resets both).
TEST_F(EntityDraw, FramesBlendByTheBackLerp)
{
    struct Case {
        const char *what;
        int frame, old_frame;
        float back_lerp;
        float lo, hi; // the outline across, model y
        float yaw = 0;
        float old_offset = 0; // model y of the old origin
        int flags = 0;
        const char *lerp = "1";
        std::string printed = "";
        std::array<int, 2> frames_after = {-1, -1}; // frame, old frame; -1: as given
        float back_lerp_after = -1;
    };
    const std::string name = "models/test/frames.krp";
    const Case cases[] = {
        {"current frame at back-lerp 0", 1, 0, 0, -48, 48},
        {"old frame at back-lerp 1", 1, 0, 1, -16, 16},
        {"halfway at 0.5", 1, 0, 0.5f, -32, 32},
        {"halfway, turned", 1, 0, 0.5f, -32, 32, 90},
        {"old frame at the old origin", 1, 0, 1, 4, 36, 0, 20},
        {"halfway to the old origin", 1, 0, 0.5f, -22, 42, 0, 20},
        {"halfway to the old origin, turned", 1, 0, 0.5f, -22, 42, 90, 20},
        {"no interpolation: the current frame", 1, 0, 0.5f, -48, 48, 0, 0, 0, "0", "", {-1, -1}, 0},
        {"frame past the last", 2, 1, 0, -16, 16, 0, 0, 0, "1",
         "R_CullAliasModel " + name + ": no such frame 2\n", {0, 1}},
        {"frame past the last, halfway", 2, 1, 0.5f, -32, 32, 0, 0, 0, "1",
         "R_CullAliasModel " + name + ": no such frame 2\n", {0, 1}},
        {"old frame below 0", 1, -1, 0.5f, -32, 32, 0, 0, 0, "1",
         "R_CullAliasModel " + name + ": no such oldframe -1\n", {1, 0}},
        {"both out of range", INT_MAX, INT_MIN, 0.5f, -16, 16, 0, 0, 0, "1",
         "R_CullAliasModel " + name + ": no such frame 2147483647\n" + "R_CullAliasModel " + name +
             ": no such oldframe -2147483648\n",
         {0, 0}},
        {"hand model, frame past the last", 2, 1, 0.5f, -16, 16, 0, 0, ENTF_HAND_MODEL, "1",
         "R_DrawAliasModel " + name + ": no such frame 2\n", {0, 0}},
        {"hand model, old frame past the last", 1, 5, 0.5f, -16, 16, 0, 0, ENTF_HAND_MODEL, "1",
         "R_DrawAliasModel " + name + ": no such oldframe 5\n", {0, 0}},
    };

    StartInRoom();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Apply({{"r_lerpmodels", c.lerp}});
        SceneEntity e = Entity(frames, {0, 0, 0}, {0, c.yaw, 0}, ENTF_FULLBRIGHT | c.flags);
        e.frame = c.frame;
        e.old_frame = c.old_frame;
        e.back_lerp = c.back_lerp;
        const Vec3 old_origin = Place(e, {0, c.old_offset, 0});
        for (int k = 0; k < 3; ++k)
            e.old_origin[k] = old_origin[k];
        const Vec3 eye = Place(e, {-64, 0, 0});
        const SceneDef scene = View(eye, {0, c.yaw, 0});

        const Frame empty = Render(scene);
        const size_t mark = host.printed.size();
        std::vector<SceneEntity> entities{e};
        const Frame frame = Draw(scene, entities);
        EXPECT_EQ(host.printed.substr(mark), c.printed);
        EXPECT_EQ(entities[0].frame, c.frames_after[0] < 0 ? c.frame : c.frames_after[0]);
        EXPECT_EQ(entities[0].old_frame, c.frames_after[1] < 0 ? c.old_frame : c.frames_after[1]);
        EXPECT_EQ(entities[0].back_lerp, c.back_lerp_after < 0 ? c.back_lerp : c.back_lerp_after);

        const Rgb model = Modulated(Upload(kSkin), Times(kWhiteLight, Shade(c.yaw, kSideways)));
        for (float y : {c.lo + 3, c.hi - 3, (c.lo + c.hi) / 2})
            ExpectPixel(frame, Project(eye, {0, c.yaw, 0}, Place(e, {0, y, 0})), model, 3);
        for (float y : {c.lo - 3, c.hi + 3}) {
            const Pixel p = Project(eye, {0, c.yaw, 0}, Place(e, {0, y, 0}));
            ExpectPixel(frame, p, empty.At(p.x, p.y), 0);
        }
        Restore();
    }
}

// ---------------------------------------------------------------- keyframe models: effects

// A square facing -x whose normals point up, so that a shell stands 4
// units above it and starts 4 units higher. Red, green and blue shells are
// one flat colour; gold and pale ones alone are shaded per vertex by the
// table when drawn vertex by vertex (1.71 for an upward normal), flat
// through vertex arrays.
TEST_F(EntityDraw, ShellShowsItsColourInflatedAlongTheNormals)
{
    const float up = Shade(0, kUp);
    struct Case {
        const char *what;
        int flags;
        std::array<float, 3> immediate, arrays; // the light of each path
        float alpha = 1;
    };
    const Case cases[] = {
        {"red", ENTF_SHELL_RED, {1, 0, 0}, {1, 0, 0}},
        {"green", ENTF_SHELL_GREEN, {0, 1, 0}, {0, 1, 0}},
        {"blue", ENTF_SHELL_BLUE, {0, 0, 1}, {0, 0, 1}},
        {"red and gold", ENTF_SHELL_RED | ENTF_SHELL_GOLD, {1, 0.7f, 0}, {1, 0.7f, 0}},
        {"gold", ENTF_SHELL_GOLD, Times({0.9f, 0.7f, 0}, up), {0.9f, 0.7f, 0}},
        {"pale", ENTF_SHELL_PALE, Times({0.56f, 0.59f, 0.45f}, up), {0.56f, 0.59f, 0.45f}},
        {"gold over pale", ENTF_SHELL_GOLD | ENTF_SHELL_PALE, Times({0.9f, 0.7f, 0.45f}, up), {0.9f, 0.7f, 0.45f}},
        {"all five", ENTF_SHELL_MASK, {1, 1, 1}, {1, 1, 1}},
        {"full bright does not matter", ENTF_SHELL_BLUE | ENTF_FULLBRIGHT, {0, 0, 1}, {0, 0, 1}},
        {"translucent red", ENTF_SHELL_RED | ENTF_TRANSLUCENT, {1, 0, 0}, {1, 0, 0}, 0.5f},
    };

    StartInRoom();
    const Vec3 eye{-64, 0, 0};
    const SceneDef scene = View(eye, {0, 0, 0});
    const Frame empty = Render(scene);
    auto at = [&](float z) { return Project(eye, {0, 0, 0}, {0, 0, z}); };
    const Pixel centre = at(0), above = at(18), low = at(-14);

    // Without a shell the square stays where it is.
    const Frame plain = DrawOne(scene, Entity(shell, {0, 0, 0}, {0, 0, 0}, ENTF_FULLBRIGHT));
    ExpectPixel(plain, low, Modulated(Upload(kSkin), Times(kWhiteLight, up)), 3);
    ExpectPixel(plain, above, empty.At(above.x, above.y), 0);

    for (const char *arrays : {"0", "1"}) {
        Apply({{"gl_vertex_arrays", arrays}});
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", vertex arrays " + arrays);
            SceneEntity e = Entity(shell, {0, 0, 0}, {0, 0, 0}, c.flags);
            e.alpha = c.alpha;
            const Frame frame = DrawOne(scene, e);
            const Rgb colour = Modulated({255, 255, 255}, arrays[0] == '1' ? c.arrays : c.immediate);
            for (Pixel p : {centre, above})
                ExpectPixel(frame, p, Over(colour, empty.At(p.x, p.y), c.alpha), 3);
            ExpectPixel(frame, low, empty.At(low.x, low.y), 0);
        }
        Restore();
    }
}

// A square off to the right of the hand model's origin, 48 units in front
// of the eye: `hand 1` mirrors it to the other side of the window (with the
// culled side swapped, or the mirrored square would be culled), `hand 2`
// hides it; models without the hand flag are left alone. In a view
// without a world the hand model's light is the light level.
TEST_F(EntityDraw, HandModelIsMirroredOrHidden)
{
    struct Case {
        const char *what;
        const char *hand;
        int flags;
        bool right, left;
    };
    const Case cases[] = {
        {"right-handed", "0", ENTF_HAND_MODEL, true, false},
        {"left-handed: mirrored", "1", ENTF_HAND_MODEL, false, true},
        {"hidden", "2", ENTF_HAND_MODEL, false, false},
        {"not the hand model, left-handed", "1", 0, true, false},
        {"not the hand model, hidden", "2", 0, true, false},
    };
    StartInRoom();
    const Vec3 eye{-48, 0, 0};
    const SceneDef scene = View(eye, {0, 0, 0});
    const Frame empty = Render(scene);
    const Pixel right = Project(eye, {0, 0, 0}, {0, -24, 0});
    const Pixel left{kWidth - 1 - right.x, right.y};
    const Rgb model = Upload(kSkin);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Apply({{"hand", c.hand}});
        const Frame frame = DrawOne(scene, Entity(hand, {0, 0, 0}, {0, 0, 0}, ENTF_FULLBRIGHT | c.flags));
        for (auto [p, shown] : {std::pair{right, c.right}, std::pair{left, c.left}}) {
            if (shown)
                ExpectAround(frame, p, model, 3);
            else
                ExpectUnchanged(frame, empty, p);
        }
        Restore();
    }

    for (int flags : {static_cast<int>(ENTF_HAND_MODEL), 0}) {
        SCOPED_TRACE(flags ? "the hand model" : "another model");
        r_lightlevel->value = -1;
        SceneDef no_world = scene;
        no_world.flags = SCENEF_NO_WORLD;
        DrawOne(no_world, Entity(hand, {0, 0, 0}, {0, 0, 0}, flags));
        EXPECT_NEAR(r_lightlevel->value, flags ? 150 * kLight : -1, 0.01);
    }
}

// A box seen straight on from the west: with cel-shading its silhouette
// gets a black outline of alpha (700 - distance) / 700, 4 x alpha pixels
// wide (2 or more at the distances here, so that it reaches the pixel
// beside the silhouette), over what is around it; none at 700 units or
// more, and none for a translucent model.
TEST_F(EntityDraw, CelShadingOutlinesFadeWithDistance)
{
    struct Case {
        const char *what;
        float distance;
        int flags;
        float alpha; // of the outline; 0 for none
        float model_alpha = 0.5f;
    };
    const Case cases[] = {
        {"near", 140, 0, 0.8f},
        {"350 units away", 350, 0, 0.5f},
        {"farther", 280, 0, 0.6f},
        {"700 units away", 700, 0, 0},
        {"translucent", 140, ENTF_TRANSLUCENT, 0},
        {"translucent at alpha 1", 140, ENTF_TRANSLUCENT, 0, 1},
    };
    StartInRoom();
    const Vec3 centre{250, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SceneDef scene = View({centre[0] - c.distance, 0, 0}, {0, 0, 0});
        SceneEntity e = Entity(cube, centre, {0, 0, 0}, ENTF_FULLBRIGHT | c.flags);
        e.alpha = c.model_alpha;
        const Frame empty = Render(scene);
        const Frame plain = DrawOne(scene, e);
        Apply({{"gl_celshading", "1"}});
        const Frame outlined = DrawOne(scene, e);
        Restore();

        // The box's first and last columns on the middle row.
        const int y = kCentre.y;
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; ++x)
            if (!(plain.At(x, y) == empty.At(x, y))) {
                if (first < 0)
                    first = x;
                last = x;
            }
        ASSERT_GT(first, 6);
        ASSERT_LT(last, kWidth - 7);
        for (int x : {first - 1, last + 1})
            ExpectPixel(outlined, {x, y}, Over({0, 0, 0}, empty.At(x, y), c.alpha), 3);
        for (int x : {first - 6, last + 6})
            ExpectPixel(outlined, {x, y}, empty.At(x, y), 0);
    }
}

// The two drawing paths give the same frames for textured models at any
// angle, blended frames, flat shells, the hand model and outlines.
TEST_F(EntityDraw, VertexArraysDrawTheSamePicture)
{
    StartInRoom();
    std::vector<SceneEntity> entities{
        Entity(cube, {0, 0, 0}, {20, 30, 10}),
        Entity(cube, {60, 50, 20}, {-30, 200, 45}),
        Entity(frames, {40, -60, 0}, {0, 15, 0}),
        Entity(shell, {80, -20, -30}, {0, 0, 0}, ENTF_SHELL_RED | ENTF_SHELL_GOLD),
        Entity(hand, {-70, 0, 0}, {0, 0, 0}, ENTF_HAND_MODEL),
    };
    entities[1].skin_number = 1;
    entities[2].frame = 1;
    entities[2].back_lerp = 0.3f;
    const SceneDef scene = View({-120, 10, 30}, {12, 5, 0});
    for (const char *outlines : {"0", "1"}) {
        SCOPED_TRACE(std::string("cel-shading ") + outlines);
        Apply({{"gl_celshading", outlines}});
        const Frame immediate = Draw(scene, entities);
        Apply({{"gl_vertex_arrays", "1"}});
        const Frame arrays = Draw(scene, entities);
        Restore();
        EXPECT_EQ(DifferentPixels(immediate, arrays, 1), 0);
        EXPECT_GT(DifferentPixels(Render(scene), arrays, 10), kWidth * kHeight / 10) << "the models show";
    }
}

// A translucent model is drawn after the opaque ones, whatever their order,
// and shows what is behind it by its alpha; through vertex arrays, whose
// colours have no alpha, it covers it. A model with the depth range
// squeezed shows through the pillar in front of it.
TEST_F(EntityDraw, TranslucentModelsShowWhatIsBehindThem)
{
    StartInRoom();
    // The east faces of two boxes, seen from the east: full bright, each
    // shows its skin as uploaded.
    const SceneDef scene = View({80, 0, 0}, {0, 180, 0});
    const Frame empty = Render(scene);
    const Rgb front = Upload(kSkin), back = Upload(kSkin2), wall = empty.Centre();
    struct Case {
        const char *what;
        float alpha;
        bool behind; // a second, opaque box behind the first
        const char *arrays;
        Rgb expected;
    };
    const Case cases[] = {
        {"half", 0.5f, false, "0", Over(front, wall, 0.5f)},
        {"a quarter", 0.25f, false, "0", Over(front, wall, 0.25f)},
        {"over an opaque model listed later", 0.5f, true, "0", Over(front, back, 0.5f)},
        {"through vertex arrays", 0.5f, false, "1", front},
        {"over an opaque model, through vertex arrays", 0.5f, true, "1", front},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Apply({{"gl_vertex_arrays", c.arrays}});
        std::vector<SceneEntity> entities{Entity(cube, {0, 0, 0}, {0, 0, 0}, ENTF_FULLBRIGHT | ENTF_TRANSLUCENT)};
        entities[0].alpha = c.alpha;
        if (c.behind) {
            entities.push_back(Entity(cube, {-60, 0, 0}, {0, 0, 0}, ENTF_FULLBRIGHT));
            entities.back().skin_number = 1;
        }
        ExpectAround(Draw(scene, entities), kCentre, c.expected, 3);
        Restore();
    }

    SCOPED_TRACE("depth squeeze");
    const Vec3 eye{0, 88, 0};
    const SceneDef pillar_view = View(eye, {0, 0, 0});
    const Frame pillar = Render(pillar_view);
    ExpectAround(DrawOne(pillar_view, Entity(small, {180, 88, 0}, {0, 0, 0}, ENTF_FULLBRIGHT)), kCentre,
                 pillar.Centre(), 0);
    ExpectAround(DrawOne(pillar_view, Entity(small, {180, 88, 0}, {0, 0, 0}, ENTF_FULLBRIGHT | ENTF_DEPTH_SQUEEZE)),
                 kCentre, Upload(kSkin), 3);
}

// Small boxes away from their model's origin, placed so that only the
// entity's turn decides whether they are in view: the box of the frames,
// turned with the entity, is tested against the frustum before anything is
// drawn. The hand model is never culled. Box culling being off does not
// change the keyframe models' own test.
TEST_F(EntityDraw, ModelsOutsideTheViewAreCulledByTheirTurnedBox)
{
    StartInRoom();
    const Vec3 eye{-200, 0, 0};
    const SceneDef scene = View(eye, {0, 0, 0});
    const Frame empty = Render(scene);
    struct Case {
        const char *what;
        Model *model;
        Vec3 offset; // of the origin from the eye
        Vec3 angles;
        int flags;
        const char *nocull;
        bool drawn;
    };
    // ahead's box is 60 units ahead of its origin, left's 60 to its left.
    const Case cases[] = {
        {"ahead, in front", ahead, {40, 0, 0}, {0, 0, 0}, 0, "0", true},
        {"ahead, turned round behind the eye", ahead, {40, 0, 0}, {0, 180, 0}, 0, "0", false},
        {"turned left into the view", ahead, {100, -60, 0}, {0, 90, 0}, 0, "0", true},
        {"turned right out of it", ahead, {100, -60, 0}, {0, -90, 0}, 0, "0", false},
        {"pitched over behind the eye", ahead, {40, 0, 0}, {180, 0, 0}, 0, "0", false},
        {"pitched over into the view", ahead, {160, 0, 0}, {180, 0, 0}, 0, "0", true},
        // A model turns by +pitch: its front goes down into the view from
        // above, or up out of it.
        {"pitched down into the view", ahead, {100, 0, 60}, {90, 0, 0}, 0, "0", true},
        {"pitched up out of it", ahead, {100, 0, 60}, {-90, 0, 0}, 0, "0", false},
        {"rolled down into the view", left, {100, 0, 60}, {0, 0, 90}, 0, "0", true},
        {"rolled up out of it", left, {100, 0, 60}, {0, 0, -90}, 0, "0", false},
        {"across the left edge", left, {100, 44, 0}, {0, 0, 0}, 0, "0", true},
        {"hand model behind the eye", ahead, {40, 0, 0}, {0, 180, 0}, ENTF_HAND_MODEL, "0", true},
        {"behind the eye, box culling off", ahead, {40, 0, 0}, {0, 180, 0}, 0, "1", false},
    };
    const int triangles = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Apply({{"r_nocull", c.nocull}});
        const SceneEntity e = Entity(c.model, Add(eye, c.offset), c.angles, c.flags);
        const Frame frame = DrawOne(scene, e);
        EXPECT_EQ(c_alias_polys, c.drawn ? triangles : 0);
        const Vec3 box = Place(e, c.model == ahead ? Vec3{60, 0, 0} : Vec3{0, 60, 0});
        const Pixel p = Project(eye, {0, 0, 0}, box);
        if (c.drawn && box[0] > eye[0] && p.x >= 0 && p.x < kWidth) {
            EXPECT_FALSE(frame.At(p.x, p.y) == empty.At(p.x, p.y)) << "the box shows at " << p.x << "," << p.y;
        } else if (c.drawn && box[0] > eye[0]) {
            // Only its side shows, at the left edge.
            EXPECT_FALSE(frame.At(5, p.y) == empty.At(5, p.y)) << "the box shows at the edge";
        } else {
            EXPECT_EQ(DifferentPixels(empty, frame, 0), 0);
        }
        Restore();
    }
}

// A level square 32 units above the floor, seen from above: its shadow
// lies one unit above the floor, half dark, pushed away from the table's
// light by the square's height along the floor: 32 / sqrt 2 units towards
// -x whatever the model's yaw. Translucent models and the hand model cast
// none.
TEST_F(EntityDraw, BlobShadowFallsOnTheFloorAwayFromTheLight)
{
    struct Case {
        const char *what;
        float yaw;
        int flags;
        const char *shadows;
        bool shadow;
    };
    const Case cases[] = {
        {"shadows on", 0, 0, "1", true},
        {"turned", 90, 0, "1", true},
        {"turned further", 200, 0, "1", true},
        {"shadows off", 0, 0, "0", false},
        {"translucent", 0, ENTF_TRANSLUCENT, "1", false},
        {"hand model", 0, ENTF_HAND_MODEL, "1", false},
    };
    StartInRoom();
    const Vec3 origin{0, 0, -32};
    const float push = 32 / std::sqrt(2.0f);
    const Vec3 eye{-11, 0, 60};
    const Vec3 down{90, 0, 0};
    const SceneDef scene = View(eye, down);
    const Frame empty = Render(scene);
    const Pixel shadow = Project(eye, down, {-push, 0, -63});
    const Pixel lit_side = Project(eye, down, {push, 0, -64});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Apply({{"gl_shadows", c.shadows}});
        SceneEntity e = Entity(flat, origin, {0, c.yaw, 0}, c.flags);
        e.alpha = 0.5f;
        const Frame frame = DrawOne(scene, e);
        if (c.shadow)
            ExpectAround(frame, shadow, Over({0, 0, 0}, empty.At(shadow.x, shadow.y), 0.5f), 2);
        else
            ExpectUnchanged(frame, empty, shadow);
        ExpectUnchanged(frame, empty, lit_side);
        const Pixel model = Project(eye, down, origin);
        EXPECT_FALSE(frame.At(model.x, model.y) == empty.At(model.x, model.y)) << "the model shows";
        Restore();
    }
}

// ---------------------------------------------------------------- sprites

// Sprites 64 units in front of the eye, which looks at them from many
// directions. A sprite's quad lies along the view's up and right, so its
// picture shows upright on the screen whatever the angles, with the
// frame's origin point at the entity's origin; frame numbers are taken
// modulo the frame count and written back; transparent texels are left
// out; a translucent sprite blends by its alpha.
TEST_F(EntityDraw, SpriteFacesTheViewFromAnyAngle)
{
    // A point on the screen, pixels from the centre (right, down), and what
    // it shows: a colour, over what was behind by alpha; none: what was
    // behind.
    StartInRoom();
    struct Probe {
        int dx, dy;
        std::optional<Rgb> colour;
        float alpha = 1;
    };
    const std::vector<Probe> quadrants = {{-20, -20, Upload(kTopLeft)}, {20, -20, Upload(kTopRight)},
                                          {-20, 20, Upload(kBottomLeft)}, {20, 20, Upload(kBottomRight)},
                                          {-45, 0, std::nullopt}, {0, 45, std::nullopt}};
    struct Case {
        const char *what;
        Model *sprite;
        Vec3 angles; // of the view
        int frame;
        std::vector<Probe> probes;
        int flags = 0;
        float alpha = 1;
        int frame_after = -1;
    };
    const Case cases[] = {
        {"from the west", quad_sprite, {0, 0, 0}, 0, quadrants},
        {"from the south", quad_sprite, {0, 90, 0}, 0, quadrants},
        {"from below, north-east", quad_sprite, {-40, 225, 0}, 0, quadrants},
        {"from above, rolled", quad_sprite, {30, -60, 25}, 0, quadrants},
        {"from straight above, rolled back", quad_sprite, {89, 10, -70}, 0, quadrants},
        {"origin at its corner", quad_sprite, {10, 40, 0}, 1,
         {{20, -20, Upload(kBottomLeft)}, {60, -60, Upload(kTopRight)}, {-20, -20, std::nullopt},
          {20, 20, std::nullopt}}},
        {"frame 7 of 3", three_sprite, {0, 0, 0}, 7, {{0, 0, WallUpload(kGreen)}}, 0, 1, 1},
        {"frame 3 of 3", three_sprite, {0, 0, 0}, 3, {{0, 0, WallUpload(kRed)}}, 0, 1, 0},
        {"frame -1 of 3", three_sprite, {0, 0, 0}, -1, {{0, 0, WallUpload(kBlue)}}, 0, 1, 2},
        {"the smallest frame number", three_sprite, {0, 0, 0}, INT_MIN, {{0, 0, WallUpload(kGreen)}},
         0, 1, 1},
        {"transparent texels", hole_sprite, {0, 0, 0}, 0,
         {{-20, 0, Upload(kSolidHalf)}, {20, 0, std::nullopt}}},
        {"translucent", hole_sprite, {0, 0, 0}, 0,
         {{-20, 0, Upload(kSolidHalf), 0.5f}, {20, 0, std::nullopt}}, ENTF_TRANSLUCENT, 0.5f},
        {"translucent, a quarter", quad_sprite, {0, 0, 0}, 0,
         {{-20, -20, Upload(kTopLeft), 0.25f}, {20, 20, Upload(kBottomRight), 0.25f}}, ENTF_TRANSLUCENT, 0.25f},
        {"alpha without the translucent flag", quad_sprite, {0, 0, 0}, 0, quadrants, 0, 0.5f},
        {"no frames", empty_sprite, {0, 0, 0}, 0, {{0, 0, std::nullopt}}},
    };
    const Vec3 origin{0, 0, 30};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double pitch = c.angles[0] * kDegrees, yaw = c.angles[1] * kDegrees;
        const Vec3 forward{static_cast<float>(std::cos(pitch) * std::cos(yaw)),
                           static_cast<float>(std::cos(pitch) * std::sin(yaw)), static_cast<float>(-std::sin(pitch))};
        const SceneDef scene = View(Add(origin, Times(forward, -64)), c.angles);
        const Frame empty = Render(scene);
        std::vector<SceneEntity> entities{Entity(c.sprite, origin, {0, 0, 0}, c.flags)};
        entities[0].frame = c.frame;
        entities[0].alpha = c.alpha;
        const Frame frame = Draw(scene, entities);
        for (const Probe &probe : c.probes) {
            const Pixel p{kCentre.x + probe.dx, kCentre.y + probe.dy};
            if (probe.colour)
                ExpectAround(frame, p, Over(*probe.colour, empty.At(p.x, p.y), probe.alpha), 3);
            else
                ExpectUnchanged(frame, empty, p);
        }
        if (c.frame_after >= 0) {
            EXPECT_EQ(entities[0].frame, c.frame_after);
        }
    }

    SCOPED_TRACE("a frame whose picture is missing: the no-texture image");
    const SceneDef scene = View({-64, 0, 30}, {0, 0, 0});
    const Frame frame = DrawOne(scene, Entity(lost_sprite, origin));
    for (int y = kCentre.y - 20; y <= kCentre.y + 20; ++y)
        for (int x = kCentre.x - 20; x <= kCentre.x + 20; ++x) {
            const Rgb p = frame.At(x, y);
            ASSERT_TRUE(p.g <= 2 && p.b <= 2) << p << " at " << x << "," << y;
        }
}

// ---------------------------------------------------------------- particles, beams, markers

// Particles show their palette colour, blended by their alpha: as points
// (8 pixels across at 50 units with the default attenuation), or, with the
// point-parameter extension turned off at start-up, as triangles whose
// corner shows the particle dot, centred 0.47 units up and right of the
// particle's place (at 10 units, 7.5 pixels).
TEST_F(EntityDraw, ParticlesShowTheirPaletteColour)
{
    struct Case {
        const char *what;
        float depth;
        int colour;
        float alpha;
        int dx, dy; // of the probe from the particle's pixel
    };
    // Mesa's smoothed points cover the pixels inside them more than fully,
    // so the middle of a blended point is brighter than its alpha says:
    // points are checked at alpha 1 and 0 only.
    const Case points[] = {
        {"opaque", 50, kOrange, 1, 0, 0},
        {"other colour", 50, kCyan, 1, -1, -1},
        {"no alpha", 50, kOrange, 0, 0, 0},
        {"near", 12, kPurple, 1, 0, 0},
    };
    const Case triangles[] = {
        {"opaque", 10, kOrange, 1, 7, -8},
        {"other colour", 10, kCyan, 1, 7, -8},
        {"half", 10, kOrange, 0.5f, 7, -8},
    };
    for (const char *point_parameters : {"1", "0"}) {
        host.Set("gl_ext_pointparameters", point_parameters);
        StartInRoom();
        const bool as_points = point_parameters[0] == '1';
        ASSERT_EQ(kglPointParameterfEXT != nullptr, as_points) << "Mesa offers GL_EXT_point_parameters";
        for (const Case &c : as_points ? std::span<const Case>(points) : std::span<const Case>(triangles)) {
            SCOPED_TRACE(std::string(c.what) + (as_points ? ", points" : ", triangles"));
            const Vec3 eye{-100, 0, 0};
            SceneDef scene = View(eye, {0, 0, 0});
            const Frame empty = Render(scene);
            SceneParticle particle{{eye[0] + c.depth, 0, 0}, c.colour, c.alpha};
            scene.particle_count = 1;
            scene.particles = &particle;
            const Frame frame = Render(scene);
            const Pixel p{kCentre.x + c.dx, kCentre.y + c.dy};
            // The alpha as a byte, truncated.
            const float alpha = static_cast<float>(static_cast<int>(c.alpha * 255)) / 255;
            ExpectAround(frame, p, Over(PaletteColour(c.colour), empty.At(p.x, p.y), alpha), 3, 1);
            // Only near its place.
            EXPECT_EQ(frame.At(kCentre.x - 30, kCentre.y), empty.At(kCentre.x - 30, kCentre.y));
        }
    }
}

// A beam across the view 64 units away joins its ends with its palette
// colour, as wide as its diameter (halved in integers: a beam of diameter 1
// has no width), blended by its alpha in either pass; a beam flag wins
// over the entity's model.
TEST_F(EntityDraw, BeamJoinsItsEndsInItsColour)
{
    StartInRoom();
    const Vec3 eye{-100, 0, 0};
    const SceneDef scene = View(eye, {0, 0, 0});
    const Frame empty = Render(scene);
    auto beam = [](int diameter, int colour, float alpha, int flags = 0) {
        SceneEntity e = Entity(nullptr, {-36, -40, 0}, {0, 0, 0}, ENTF_BEAM | flags);
        e.old_origin[1] = 40;
        e.frame = diameter;
        e.skin_number = colour;
        e.alpha = alpha;
        return e;
    };
    struct Case {
        const char *what;
        SceneEntity entity;
        std::optional<Rgb> colour; // none: nothing drawn
        float alpha = 1;
    };
    SceneEntity with_model = beam(8, kCyan, 1);
    with_model.model = cube;
    SceneEntity no_length = beam(8, kCyan, 1);
    no_length.old_origin[1] = no_length.origin[1];
    const Case cases[] = {
        {"opaque", beam(8, kCyan, 1), PaletteColour(kCyan)},
        {"colour from the low byte", beam(8, 0x1200 | kOrange, 1), PaletteColour(kOrange)},
        {"half, in the opaque pass", beam(8, kCyan, 0.5f), PaletteColour(kCyan), 0.5f},
        {"half, in the translucent pass", beam(8, kCyan, 0.5f, ENTF_TRANSLUCENT), PaletteColour(kCyan), 0.5f},
        {"with a model", with_model, PaletteColour(kCyan)},
        {"diameter 1", beam(1, kCyan, 1), std::nullopt},
        {"ends in one place", no_length, std::nullopt},
    };
    auto at = [&](float y, float z) { return Project(eye, {0, 0, 0}, {-36, y, z}); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Frame frame = DrawOne(scene, c.entity);
        if (!c.colour) {
            EXPECT_EQ(DifferentPixels(empty, frame, 0), 0);
            continue;
        }
        for (Pixel p : {at(0, 0), at(-30, 2), at(30, -2)})
            ExpectPixel(frame, p, Over(*c.colour, empty.At(p.x, p.y), c.alpha), 3);
        // Radius 4: nothing 7 units off the axis, or past the ends; the
        // model is not drawn.
        for (Pixel p : {at(0, 7), at(0, -7), at(50, 0), at(-50, 0), at(-30, 10)})
            ExpectPixel(frame, p, empty.At(p.x, p.y), 0);
    }
}

// An entity without a model is a diamond 32 units tall and wide, lit like
// a model (untextured: the light itself) or white when full bright, turned
// with the entity.
TEST_F(EntityDraw, NullModelIsALitDiamond)
{
    StartInRoom();
    const Vec3 eye{-100, 0, 0};
    const SceneDef scene = View(eye, {0, 0, 0});
    const Frame empty = Render(scene);
    struct Case {
        const char *what;
        float yaw;
        int flags;
        std::array<float, 3> style, light;
    };
    const Case cases[] = {
        {"lit", 0, 0, {1, 1, 1}, kRoomLight},
        {"coloured light", 0, 0, {1, 0.5f, 0.25f}, {kLight, kLight / 2, kLight / 4}},
        {"full bright", 0, ENTF_FULLBRIGHT, {1, 1, 1}, kWhiteLight},
        {"turned", 45, 0, {1, 1, 1}, kRoomLight},
    };
    auto at = [&](float y, float z) { return Project(eye, {0, 0, 0}, {-36, y, z}); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        styles[0] = {{c.style[0], c.style[1], c.style[2]}, 1};
        const Frame frame = DrawOne(scene, Entity(nullptr, {-36, 0, 0}, {0, c.yaw, 0}, c.flags));
        styles[0] = {{1, 1, 1}, 1};
        const Rgb colour = Modulated({255, 255, 255}, c.light);
        for (Pixel p : {at(0, 0), at(0, 12), at(0, -12), at(5, 5)})
            ExpectPixel(frame, p, colour, 3);
        // Its square middle reaches 16 units along the axes, 11.3 turned
        // by 45 degrees.
        const Pixel side = at(15, 0);
        ExpectPixel(frame, side, c.yaw == 0 ? colour : empty.At(side.x, side.y), c.yaw == 0 ? 3 : 0);
        for (Pixel p : {at(12, 12), at(-12, -12)})
            ExpectPixel(frame, p, empty.At(p.x, p.y), 0);
    }
}

// ---------------------------------------------------------------- brush entities

// The door, inline model 1, seen from the west: drawn where the host moves
// it, turned by its yaw, +pitch and +roll about the world's origin, with
// its own lightmaps (the room's ambient light times each face's texture)
// in every way of drawing, and brightened by a dynamic light before it.
TEST_F(EntityDraw, BrushEntityIsDrawnWhereItWasMovedWithItsLightmaps)
{
    struct Probe {
        Vec3 point; // on the face the eye sees
        int texture; // palette index of the face there; 0: the room behind
    };
    struct Case {
        const char *what;
        Vec3 origin, angles;
        std::vector<Probe> probes;
    };
    // The door spans x -16 ... 16, y -16 ... 48, z -16 ... 16 where it was
    // built; its west face is red, its bottom green, its top yellow and its
    // other faces blue.
    const Case cases[] = {
        {"where it was built", {0, 0, 0}, {0, 0, 0},
         {{{-16, 0, 0}, kRed}, {{-16, 40, 10}, kRed}, {{-16, -24, 0}, 0}, {{-16, 0, 24}, 0}}},
        {"raised", {0, 0, 40}, {0, 0, 0}, {{{-16, 0, 40}, kRed}, {{-16, 0, 0}, 0}}},
        {"moved north", {0, 40, 0}, {0, 0, 0}, {{{-16, 60, 0}, kRed}, {{-16, 0, 0}, 0}}},
        {"turned by its yaw: its north face looks west", {0, 0, 0}, {0, 90, 0},
         {{{-48, 0, 0}, kBlue}, {{-48, 12, 12}, kBlue}, {{-48, 30, 0}, 0}}},
        {"pitched: its bottom looks west", {0, 0, 0}, {90, 0, 0}, {{{-16, 0, 0}, kGreen}}},
        {"rolled: it stands upwards", {0, 0, 0}, {0, 0, 90}, {{{-16, 0, 40}, kRed}, {{-16, 30, 0}, 0}}},
        {"moved and turned", {0, 40, 20}, {0, 90, 0}, {{{-48, 40, 20}, kBlue}, {{-48, 0, 20}, 0}}},
    };
    const Vec3 eye{-150, 0, 0};
    for (const DrawingWay &way : kDrawingWays) {
        host.Set("gl_batch_world", way.batch);
        StartInRoom(way.multitexture);
        const SceneDef scene = View(eye, {0, 0, 0});
        const Frame empty = Render(scene);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + way.what);
            const SceneEntity e = Entity(door, c.origin, c.angles);
            std::vector<SceneEntity> entities{e};
            const Frame frame = Draw(scene, entities);
            for (const Probe &probe : c.probes) {
                const Pixel p = Project(eye, {0, 0, 0}, probe.point);
                ExpectPixel(frame, p, probe.texture ? Lit(WallUpload(probe.texture), kAmbient) : empty.At(p.x, p.y),
                            probe.texture ? 3 : 0);
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(entities[0].angles[k], c.angles[k]) << "the angles are given back";
        }

        SCOPED_TRACE(std::string("a dynamic light, ") + way.what);
        SceneDef lit = scene;
        DynamicLight light{{-40, 0, 0}, {1, 1, 1}, 150};
        lit.light_count = 1;
        lit.lights = &light;
        const Frame frame = DrawOne(lit, Entity(door, {0, 0, 0}));
        EXPECT_GT(frame.Centre().r, Lit(WallUpload(kRed), kAmbient).r + 40) << frame.Centre();
    }
}

// Box culling of brush entities, counted in the surfaces drawn: a door
// behind the eye adds none, unless box culling is off, when its east face,
// the one towards the eye, is drawn.
TEST_F(EntityDraw, BrushEntityBehindTheEyeIsCulledUnlessCullingIsOff)
{
    StartInRoom();
    const SceneDef scene = View({60, 0, 0}, {0, 0, 0});
    // The compiler may cut the face into several surfaces.
    int facing = 0;
    for (int i = 0; i < door->num_model_surfaces; ++i) {
        const Surface &surface = door->surfaces[door->first_model_surface + i];
        facing += surface.plane->normal[0] == 1 && surface.plane->dist == 16 && !(surface.flags & SURFF_BACKSIDE);
    }
    ASSERT_GT(facing, 0);
    for (const char *nocull : {"0", "1"}) {
        SCOPED_TRACE(std::string("r_nocull ") + nocull);
        Apply({{"r_nocull", nocull}});
        Render(scene);
        const int world = c_brush_polys;
        DrawOne(scene, Entity(door, {0, 0, 0}));
        EXPECT_EQ(c_brush_polys - world, nocull[0] == '1' ? facing : 0);
        Restore();
    }
}

// With r_drawentities 0 no entity is drawn, beams and markers included.
TEST_F(EntityDraw, DrawEntitiesZeroDrawsNone)
{
    StartInRoom();
    const SceneDef scene = View({-100, 0, 0}, {0, 0, 0});
    SceneEntity beam = Entity(nullptr, {-36, -40, 0}, {0, 0, 0}, ENTF_BEAM);
    beam.old_origin[1] = 40;
    beam.frame = 8;
    beam.skin_number = kCyan;
    std::vector<SceneEntity> entities{Entity(cube, {0, 20, 0}), Entity(nullptr, {-36, 0, 20}), beam,
                                      Entity(quad_sprite, {0, -40, 0}), Entity(door, {0, 0, 0})};
    const Frame empty = Render(scene);
    EXPECT_GT(DifferentPixels(empty, Draw(scene, entities), 0), 1000);
    Apply({{"r_drawentities", "0"}});
    EXPECT_EQ(DifferentPixels(empty, Draw(scene, entities), 0), 0);
    Restore();
}

// ---------------------------------------------------------------- entities a host gets wrong

// What a host may hand the module for one entity or particle of a scene.
struct Scenery {
    std::vector<SceneEntity> entities;
    std::vector<SceneParticle> particles;
};

// Each case spoils a scene; the module draws what the case calls sound for
// it (the frame of another, good scene), nothing, anything at all as long
// as nothing breaks, or refuses the scene with "Bad modeltype". Run under
// the sanitizers, a read outside a model or a table shows. After each case
// another good scene draws as it did before any of them.
TEST_F(EntityDraw, EntitiesAHostGetsWrongDrawSomethingSoundOrNothing)
{
    host.files["models/test/stale.krp"] = host.files["models/test/frames.krp"];
    host.files["models/test/stale.tga"] = Tga(8, 8, std::vector<Rgb>(64, kOtherSkin));
    StartInRoom();
    Model *stale_model = R_RegisterModel("models/test/stale.krp");
    Image *stale_skin = R_RegisterSkin("models/test/stale.tga");
    ASSERT_NE(stale_model, nullptr);
    ASSERT_NE(stale_skin, nullptr);
    // A pass that asks for neither of them frees both.
    Model *kept[] = {cube, frames, quad_sprite, three_sprite};
    R_BeginRegistration("entities");
    R_RegisterModel("maps/entities.bsp");
    for (Model *model : kept)
        ASSERT_EQ(R_RegisterModel(model->name), model);
    R_EndRegistration();
    door = R_RegisterModel("*1");

    static Model never_given_out;
    never_given_out = *frames;
    static Image never_given_image;
    never_given_image = *frames->skins[0];
    // Handles inside the tables that do not point at a record.
    auto shifted = [](auto *record, std::ptrdiff_t bytes) {
        return reinterpret_cast<decltype(record)>(reinterpret_cast<uintptr_t>(record) + bytes);
    };
    Image *skin = frames->skins[0];
    Model *unused_inline = &mod_inline[r_worldmodel->num_submodels];

    const Vec3 eye{-100, 0, 0};
    const SceneDef scene = View(eye, {0, 0, 0});
    auto keyframe = [&](int flags = 0) {
        SceneEntity e = Entity(frames, {-36, 0, 0}, {0, 20, 0}, flags);
        e.frame = 1;
        e.alpha = 0.5f;
        return e;
    };
    auto sprite = [&](int flags = 0) {
        SceneEntity e = Entity(three_sprite, {-36, 0, 0}, {0, 0, 0}, flags);
        e.alpha = 0.5f;
        return e;
    };
    auto beam = [&](int flags = 0) {
        SceneEntity e = Entity(nullptr, {-36, -40, 0}, {0, 0, 0}, ENTF_BEAM | flags);
        e.old_origin[1] = 40;
        e.frame = 8;
        e.skin_number = kCyan;
        return e;
    };
    auto see_through = [&] { return keyframe(ENTF_TRANSLUCENT); };
    auto see_through_sprite = [&] { return sprite(ENTF_TRANSLUCENT); };
    auto marker = [&] { return Entity(nullptr, {-36, 0, 0}); };
    auto brush = [&] { return Entity(door, {0, 0, 0}, {0, 30, 0}); };
    auto particle = [&] { return SceneParticle{{-50, 0, 0}, kOrange, 1}; };

    enum Outcome { kAsSound, kNothing, kSurvives, kRefused };
    using Make = std::function<void(Scenery &)>;
    struct Case {
        const char *what;
        Make bad;
        Make sound; // kAsSound: the scene drawn instead
        Outcome outcome;
    };
    auto one = [](auto make, auto change) {
        return [=](Scenery &s) {
            s.entities.push_back(make());
            change(s.entities.back());
        };
    };
    auto dot = [&](auto change) {
        return [=](Scenery &s) {
            s.particles.push_back(particle());
            change(s.particles.back());
        };
    };
    auto as_is = [](SceneEntity &) {};
    auto no_particle = [](Scenery &) {};
    const Case cases[] = {
        // Frames and skins of keyframe models.
        {"frame past the last", one(keyframe, [](SceneEntity &e) { e.frame = 7; e.back_lerp = 0.5f; }),
         one(keyframe, [](SceneEntity &e) { e.frame = 0; e.back_lerp = 0.5f; }), kAsSound},
        {"frame and old frame at the ends of int",
         one(keyframe, [](SceneEntity &e) { e.frame = INT_MAX; e.old_frame = INT_MIN; e.back_lerp = 0.5f; }),
         one(keyframe, [](SceneEntity &e) { e.frame = 0; e.back_lerp = 0.5f; }), kAsSound},
        {"frame below 0", one(keyframe, [](SceneEntity &e) { e.frame = -1; e.old_frame = 1; e.back_lerp = 0.5f; }),
         one(keyframe, [](SceneEntity &e) { e.frame = 0; e.old_frame = 1; e.back_lerp = 0.5f; }), kAsSound},
        {"skin number below 0", one(keyframe, [](SceneEntity &e) { e.skin_number = INT_MIN; }), one(keyframe, as_is),
         kAsSound},
        {"skin number past the table", one(keyframe, [](SceneEntity &e) { e.skin_number = 1000; }),
         one(keyframe, as_is), kAsSound},
        {"a freed skin", one(keyframe, [=](SceneEntity &e) { e.skin = stale_skin; }), one(keyframe, as_is), kAsSound},
        {"a skin never given out", one(keyframe, [](SceneEntity &e) { e.skin = &never_given_image; }),
         one(keyframe, as_is), kAsSound},
        {"a skin 16 bytes into a record", one(keyframe, [=](SceneEntity &e) { e.skin = shifted(skin, 16); }),
         one(keyframe, as_is), kAsSound},
        {"a skin 4 bytes into a record", one(keyframe, [=](SceneEntity &e) { e.skin = shifted(skin, 4); }),
         one(keyframe, as_is), kAsSound},
        {"a skin before the table", one(keyframe, [=](SceneEntity &e) { e.skin = shifted(gltextures, -16); }),
         one(keyframe, as_is), kAsSound},

        // Numbers that are no numbers.
        {"origin not a number", one(keyframe, [](SceneEntity &e) { e.origin[1] = kNaN; }), no_particle, kNothing},
        {"origin infinite", one(keyframe, [](SceneEntity &e) { e.origin[2] = -kInf; }), no_particle, kNothing},
        {"angles not a number", one(keyframe, [](SceneEntity &e) { e.angles[0] = kNaN; }), no_particle, kNothing},
        {"angles infinite", one(keyframe, [](SceneEntity &e) { e.angles[1] = kInf; }), no_particle, kNothing},
        {"back-lerp not a number", one(keyframe, [](SceneEntity &e) { e.back_lerp = kNaN; }), one(keyframe, as_is),
         kAsSound},
        {"back-lerp infinite", one(keyframe, [](SceneEntity &e) { e.back_lerp = kInf; }), one(keyframe, as_is),
         kAsSound},
        {"old origin not a number",
         one(keyframe, [](SceneEntity &e) { e.old_origin[0] = kNaN; e.back_lerp = 0.5f; }),
         one(keyframe, [](SceneEntity &e) { e.back_lerp = 0.5f; }), kAsSound},
        {"alpha not a number: opaque", one(see_through, [](SceneEntity &e) { e.alpha = kNaN; }),
         one(see_through, [](SceneEntity &e) { e.alpha = 1; }), kAsSound},
        {"alpha infinite: opaque", one(see_through, [](SceneEntity &e) { e.alpha = -kInf; }),
         one(see_through, [](SceneEntity &e) { e.alpha = 1; }), kAsSound},
        {"back-lerp huge", one(keyframe, [](SceneEntity &e) { e.back_lerp = 1e30f; }), no_particle, kSurvives},
        {"origin at the largest floats",
         one(keyframe, [](SceneEntity &e) { e.origin[0] = 3e38f; e.origin[2] = -3e38f; }), no_particle, kSurvives},
        {"angles huge", one(keyframe, [](SceneEntity &e) { e.angles[0] = 1e30f; e.angles[1] = -1e30f; }),
         no_particle, kSurvives},
        {"old origin far away", one(keyframe, [](SceneEntity &e) { e.old_origin[1] = 3e38f; e.back_lerp = 0.5f; }),
         no_particle, kSurvives},

        // Model handles.
        {"a model never given out", one(keyframe, [](SceneEntity &e) { e.model = &never_given_out; }), no_particle,
         kRefused},
        {"a model half into a record",
         one(keyframe, [=, this](SceneEntity &e) { e.model = shifted(frames, sizeof(Model) / 2); }), no_particle,
         kRefused},
        {"a model 4 bytes before a record", one(keyframe, [=, this](SceneEntity &e) { e.model = shifted(frames, -4); }),
         no_particle, kRefused},
        {"a freed model", one(keyframe, [=](SceneEntity &e) { e.model = stale_model; }), no_particle, kRefused},
        {"an inline model the world does not have", one(keyframe, [=](SceneEntity &e) { e.model = unused_inline; }),
         no_particle, kRefused},
        {"a freed model in the translucent pass",
         one(keyframe, [=](SceneEntity &e) { e.model = stale_model; e.flags = ENTF_TRANSLUCENT; }), no_particle,
         kRefused},
        {"the world as a model", one(keyframe, [](SceneEntity &e) { e.model = r_worldmodel; }), no_particle, kSurvives},

        // Sprites.
        {"sprite frame at the ends of int", one(sprite, [](SceneEntity &e) { e.frame = INT_MAX; }),
         one(sprite, [](SceneEntity &e) { e.frame = 1; }), kAsSound},
        {"sprite alpha not a number: opaque", one(see_through_sprite, [](SceneEntity &e) { e.alpha = kNaN; }),
         one(see_through_sprite, [](SceneEntity &e) { e.alpha = 1; }), kAsSound},
        {"sprite origin not a number", one(sprite, [](SceneEntity &e) { e.origin[0] = kNaN; }), no_particle, kNothing},

        // Beams.
        {"beam alpha not a number: opaque", one(beam, [](SceneEntity &e) { e.alpha = kNaN; }), one(beam, as_is),
         kAsSound},
        {"beam far end not a number", one(beam, [](SceneEntity &e) { e.old_origin[2] = kNaN; }), no_particle,
         kNothing},
        {"beam far end infinite", one(beam, [](SceneEntity &e) { e.old_origin[1] = kInf; }), no_particle, kNothing},
        {"beam diameter negative", one(beam, [](SceneEntity &e) { e.frame = -8; }), one(beam, as_is), kAsSound},
        {"beam diameter the smallest int", one(beam, [](SceneEntity &e) { e.frame = INT_MIN; }), no_particle,
         kSurvives},
        {"beam colour past the palette", one(beam, [](SceneEntity &e) { e.skin_number = 0x7fffff00 | kCyan; }),
         one(beam, as_is), kAsSound},
        {"beam colour below 0", one(beam, [](SceneEntity &e) { e.skin_number = kCyan - 256; }), one(beam, as_is),
         kAsSound},

        // Markers and brush entities.
        {"marker origin not a number", one(marker, [](SceneEntity &e) { e.origin[2] = kNaN; }), no_particle,
         kNothing},
        {"marker angles infinite", one(marker, [](SceneEntity &e) { e.angles[2] = kInf; }), no_particle, kNothing},
        {"brush entity angles not a number", one(brush, [](SceneEntity &e) { e.angles[1] = kNaN; }), no_particle,
         kNothing},
        {"brush entity origin infinite", one(brush, [](SceneEntity &e) { e.origin[0] = kInf; }), no_particle,
         kNothing},
        {"brush entity frame the smallest int", one(brush, [](SceneEntity &e) { e.frame = INT_MIN; }),
         one(brush, as_is), kAsSound},
        {"brush entity angles huge", one(brush, [](SceneEntity &e) { e.angles[2] = 1e30f; }), no_particle, kSurvives},

        // Particles.
        {"particle colour past the palette", dot([](SceneParticle &p) { p.color_index = 256 + kOrange; }),
         dot([](SceneParticle &) {}), kAsSound},
        {"particle colour below 0", dot([](SceneParticle &p) { p.color_index = kOrange - 256; }),
         dot([](SceneParticle &) {}), kAsSound},
        {"particle alpha above 1", dot([](SceneParticle &p) { p.alpha = 5; }), dot([](SceneParticle &) {}), kAsSound},
        {"particle alpha below 0", dot([](SceneParticle &p) { p.alpha = -1; }), no_particle, kAsSound},
        {"particle alpha not a number", dot([](SceneParticle &p) { p.alpha = kNaN; }), no_particle, kAsSound},
        {"particle origin not a number", dot([](SceneParticle &p) { p.origin[0] = kNaN; }), no_particle, kAsSound},
    };

    auto draw = [&](const Make &make) {
        Scenery s;
        make(s);
        SceneDef spoiled = scene;
        spoiled.particle_count = static_cast<int>(s.particles.size());
        spoiled.particles = s.particles.data();
        return Draw(spoiled, s.entities);
    };
    // The good scene of the round after each case.
    const SceneDef other = View({-150, 40, 20}, {10, -20, 0});
    const std::vector<SceneEntity> good{Entity(cube, {0, 0, 0}, {0, 30, 0}), keyframe(ENTF_TRANSLUCENT), beam(),
                                        brush()};
    const Frame empty = Render(scene);

    for (const char *arrays : {"0", "1"}) {
        Apply({{"gl_vertex_arrays", arrays}});
        std::vector<SceneEntity> first = good;
        const Frame good_frame = Draw(other, first);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", vertex arrays " + arrays);
            switch (c.outcome) {
            case kAsSound: {
                const Frame sound = draw(c.sound);
                EXPECT_EQ(DifferentPixels(sound, draw(c.bad), 0), 0);
                break;
            }
            case kNothing:
                EXPECT_EQ(DifferentPixels(empty, draw(c.bad), 0), 0);
                break;
            case kSurvives:
                draw(c.bad);
                break;
            case kRefused: {
                const HostErrorRaised raised = ExpectHostError([&] { draw(c.bad); });
                EXPECT_EQ(raised.level, ERRLVL_ABORT);
                EXPECT_EQ(raised.message, "Bad modeltype");
                break;
            }
            }
            std::vector<SceneEntity> again = good;
            EXPECT_EQ(DifferentPixels(good_frame, Draw(other, again), 0), 0) << "the next good scene";
        }
        Restore();
    }
}

} // namespace
