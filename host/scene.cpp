// The preview scene: its variables are parsed when they change and the
// scene record is refilled every frame without allocating.
#include "scene.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>

#include "console.h"
#include "cvar.h"
#include "map.h"
#include "vid.h"

namespace {

constexpr int kLightStyleCount = 256;
constexpr float kMinFov = 1.0f;
constexpr float kMaxFov = 179.0f;
// Rectangle numbers beyond this are typing errors, and keeping them small
// keeps x + width within an int.
constexpr float kMaxRectNumber = 1e6f;

// Null until Scene_Init registers all four together, so a test of scene_view alone tells whether
// the others can be used.
ConsoleVar *scene_view = nullptr;
ConsoleVar *scene_rect = nullptr;
ConsoleVar *scene_blend = nullptr;
ConsoleVar *scene_fov = nullptr;

std::array<LightStyle, kLightStyleCount> scene_light_styles;
SceneDef scene_def{};

// whole_screen is kept as a flag, not as a stored size, so that Scene_Prepare takes the current
// viddef size each frame and the view follows a resize.
struct SceneRect {
    bool whole_screen = true;
    int x = 0, y = 0, width = 0, height = 0;
};
SceneRect scene_layout;
std::array<float, 4> scene_tint{};
float scene_fov_x = 90.0f;

// Reads exactly out.size() numbers separated by white space.
bool Scene_ParseNumbers(const char *text, std::span<float> out)
{
    const char *at = text;
    for (float &number : out) {
        char *end = nullptr;
        errno = 0;
        number = strtof(at, &end);
        // end == at means that no number was left to read, so "1 2 3" fails when four are wanted.
        // strtof also accepts "inf" and "nan", hence the isfinite test.
        if (end == at || errno == ERANGE || !std::isfinite(number))
            return false;
        at = end;
    }
    while (*at == ' ' || *at == '\t')
        ++at;
    return *at == '\0';
}

void Scene_ParseRect()
{
    // Resetting first means an empty string or a rejected one both leave the whole-screen layout.
    scene_layout = SceneRect{};
    std::array<float, 4> numbers{};
    if (!*scene_rect->string)
        return;
    if (!Scene_ParseNumbers(scene_rect->string, numbers) ||
        std::any_of(numbers.begin(), numbers.end(), [](float n) { return std::fabs(n) > kMaxRectNumber; })) {
        Con_Printf("scene_rect should be \"x y width height\"; the view covers the whole screen\n");
        return;
    }
    // The size limit tested above keeps these casts in range; they drop fractions, so 10.9 becomes
    // 10.
    scene_layout = SceneRect{false, static_cast<int>(numbers[0]), static_cast<int>(numbers[1]),
                             static_cast<int>(numbers[2]), static_cast<int>(numbers[3])};
}

void Scene_ParseBlend()
{
    scene_tint = {};
    if (!Scene_ParseNumbers(scene_blend->string, scene_tint)) {
        Con_Printf("scene_blend should be \"red green blue alpha\"; no tint\n");
        // The parser writes numbers as it goes: "1 0 x" fails with the first channel already at 1,
        // so the tint is cleared again.
        scene_tint = {};
        return;
    }
    for (float &channel : scene_tint)
        channel = std::clamp(channel, 0.0f, 1.0f);
}

void Scene_ParseFov()
{
    const float fov = scene_fov->value;
    // std::clamp would let a NaN through, so non-finite values are replaced by 90 first. A NaN
    // also differs from everything, so the message below is printed for it too.
    scene_fov_x = std::isfinite(fov) ? std::clamp(fov, kMinFov, kMaxFov) : 90.0f;
    if (scene_fov_x != fov)
        Con_Printf("scene_fov must lie between %g and %g; using %g\n", kMinFov, kMaxFov, scene_fov_x);
}

void Scene_ApplyChanges()
{
    if (scene_rect->modified) {
        // Cleared before parsing, so a bad value is reported once per change, not every frame.
        scene_rect->modified = 0;
        Scene_ParseRect();
    }
    if (scene_blend->modified) {
        scene_blend->modified = 0;
        Scene_ParseBlend();
    }
    if (scene_fov->modified) {
        scene_fov->modified = 0;
        Scene_ParseFov();
    }
}

} // namespace

float Scene_VerticalFov(float fov_x, int width, int height)
{
    // Degrees / 360 * pi is half the angle in radians. For 90 degrees at 640x480, tan is 1, times
    // 0.75, and atan gives about 73.7 degrees in full.
    const double half_x = static_cast<double>(fov_x) / 360.0 * std::numbers::pi;
    const double y = std::atan(std::tan(half_x) * height / width);
    return static_cast<float>(y * 360.0 / std::numbers::pi);
}

void Scene_Init()
{
    scene_view = Cvar_Get("scene_view", "0", 0);
    scene_rect = Cvar_Get("scene_rect", "", 0);
    scene_blend = Cvar_Get("scene_blend", "0 0 0 0", 0);
    scene_fov = Cvar_Get("scene_fov", "90", 0);
    scene_light_styles.fill(LightStyle{{1.0f, 1.0f, 1.0f}, 1.0f});
}

SceneDef *Scene_Prepare(float time, const float view_angles[3])
{
    if (!scene_view || scene_view->value == 0.0f)
        return nullptr;
    Scene_ApplyChanges();

    // The rectangle is held inside the screen: the module turns it into
    // GL viewport and scissor numbers without checking.
    const int screen_width = viddef.width;
    const int screen_height = viddef.height;
    SceneRect rect = scene_layout;
    if (rect.whole_screen)
        rect = SceneRect{false, 0, 0, screen_width, screen_height};
    // The edges are clamped, not the width: x -50 with width 200 on a 640-wide screen gives 0 to
    // 150. A negative width puts right at or before left and is refused below, which also keeps
    // the sizes given to Scene_VerticalFov positive.
    const int left = std::clamp(rect.x, 0, screen_width);
    const int top = std::clamp(rect.y, 0, screen_height);
    const int right = std::clamp(rect.x + rect.width, 0, screen_width);
    const int bottom = std::clamp(rect.y + rect.height, 0, screen_height);
    if (right <= left || bottom <= top)
        return nullptr;

    // The record is static and reused, so it is cleared to keep values of the previous frame out.
    scene_def = SceneDef{};
    scene_def.x = left;
    scene_def.y = top;
    scene_def.width = right - left;
    scene_def.height = bottom - top;
    scene_def.fov_horizontal = scene_fov_x;
    scene_def.fov_vertical = Scene_VerticalFov(scene_fov_x, scene_def.width, scene_def.height);
    for (int i = 0; i < 3; ++i)
        scene_def.view_angles[i] = view_angles[i];
    std::copy(scene_tint.begin(), scene_tint.end(), scene_def.blend);
    scene_def.time = time;
    scene_def.flags = SCENEF_NO_WORLD;
    scene_def.area_bits = nullptr;
    scene_def.light_styles = scene_light_styles.data();
    // Called last, with the record already filled in, so whatever it writes there stands.
    Map_PrepareScene(&scene_def);
    return &scene_def;
}

bool Scene_ViewWanted()
{
    return scene_view && scene_view->value != 0.0f;
}

void Scene_Drop()
{
    if (scene_view && scene_view->value != 0.0f)
        Cvar_ForceSet("scene_view", "0");
}
