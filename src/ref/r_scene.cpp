// The check of a scene the host hands over, made once it is copied: a host
// may pass counts below zero or beyond what the module draws, arrays that
// are missing, a rectangle outside the window, or numbers that are not
// finite. The copy is made sound here so that no pass reads outside the
// host's arrays, loops for ever or feeds the GL or the host values without
// meaning.
#include "ref/r_local.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "world/world.h"

namespace {

// Lights with finite numbers, copied out of the host's array.
DynamicLight r_scene_lights[SCENE_MAX_LIGHTS];
// The light styles the same way: a value that is not a number gives no
// light, so neither the lightmaps nor the light at a point become one.
LightStyle r_scene_styles[MAX_LIGHTSTYLES];

bool Finite(const float *values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

template <typename Record>
void LimitList(int &count, Record *&list, int limit)
{
    if (!list || count < 0)
        count = 0;
    count = std::min(count, limit);
    if (count == 0)
        list = nullptr;
}

float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// The rectangle cut to the window, whole keeping it uncut; false when
// nothing of it is left.
bool ClipToWindow(SceneDef &scene, ViewRect &whole)
{
    whole = {static_cast<double>(scene.x), static_cast<double>(scene.y), static_cast<double>(scene.width),
             static_cast<double>(scene.height)};
    const int64_t x0 = std::max<int64_t>(scene.x, 0);
    const int64_t y0 = std::max<int64_t>(scene.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{scene.x} + scene.width, vid.width);
    const int64_t y1 = std::min<int64_t>(int64_t{scene.y} + scene.height, vid.height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    scene.x = static_cast<int>(x0);
    scene.y = static_cast<int>(y0);
    scene.width = static_cast<int>(x1 - x0);
    scene.height = static_cast<int>(y1 - y0);
    return true;
}

bool UsableFov(float fov)
{
    return std::isfinite(fov) && fov > 0.0f && fov < 180.0f;
}

} // namespace

bool R_CheckScene(SceneDef &scene, ViewRect &whole)
{
    LimitList(scene.entity_count, scene.entities, SCENE_MAX_ENTITIES);
    LimitList(scene.particle_count, scene.particles, SCENE_MAX_PARTICLES);
    LimitList(scene.light_count, scene.lights, SCENE_MAX_LIGHTS);

    int kept = 0;
    for (int i = 0; i < scene.light_count; ++i) {
        const DynamicLight &light = scene.lights[i];
        if (Finite(light.origin, 3) && Finite(light.color, 3) && std::isfinite(light.intensity))
            r_scene_lights[kept++] = light;
    }
    scene.light_count = kept;
    scene.lights = kept ? r_scene_lights : nullptr;

    // Without a table of its own the scene is lit as the world was built.
    const LightStyle *styles = scene.light_styles ? scene.light_styles : lightstyles;
    for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
        LightStyle &style = r_scene_styles[i];
        for (int c = 0; c < 3; ++c)
            style.rgb[c] = FiniteOrZero(styles[i].rgb[c]);
        style.brightness = FiniteOrZero(styles[i].brightness);
    }
    scene.light_styles = r_scene_styles;
    if (!std::isfinite(scene.time))
        scene.time = 0.0f;
    if (!Finite(scene.blend, 4))
        scene.blend[0] = scene.blend[1] = scene.blend[2] = scene.blend[3] = 0.0f;

    return Finite(scene.view_origin, 3) && Finite(scene.view_angles, 3) &&
           UsableFov(scene.fov_horizontal) && UsableFov(scene.fov_vertical) && ClipToWindow(scene, whole);
}
