// Levels as the reference host runs them. "map NAME" reads maps/NAME.bsp
// for the host's own use (its entities: the spawn point, the brush entities,
// the sky, light styles, dynamic lights and area links; and its tree, for
// collision), runs a registration pass that hands the world and its brush
// models to the module, and puts the player at the spawn point. Every frame
// the scene then shows the level from the player's eye. A map whose tree is
// damaged is still shown, without collision.
#include "map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmd.h"
#include "collision.h"
#include "console.h"
#include "console_view.h"
#include "cvar.h"
#include "demo.h"
#include "entities.h"
#include "files.h"
#include "level_content.h"
#include "map_file.h"
#include "play.h"
#include "refload.h"

namespace {

// The spawn point's class; other classes that end in it count too.
constexpr std::string_view kSpawnClass = "info_player_start";
constexpr std::string_view kSpawnSuffix = "player_start";
// Map names: letters, digits, '_' and '-'.
constexpr size_t kMaxMapName = 31;
// Inline models are "*1" to "*511".
constexpr int kMaxInlineModel = WORLD_MAX_MODELS - 1;

struct InlineModel {
    int number;
    Vec3 origin;
};

struct MapLevel {
    std::string name;         // as given to "map"
    bool active = false;      // registered with the module now running
    bool spawned = false;     // the player was put at the spawn point
    unsigned generation = 0;  // ref_window_generation it was registered with
    Vec3 spawn_origin{};
    float spawn_yaw = 0.0f;
    LevelContent content;
    bool has_collision = false;
    CollisionMap collision;
    std::vector<InlineModel> inline_models; // "*n" named by the entities
    std::vector<SceneEntity> entities;      // one per inline model, filled at registration

    // What the scene points at, refilled each frame.
    std::array<LightStyle, kLevelStyleCount> light_styles{};
    std::array<DynamicLight, SCENE_MAX_LIGHTS> lights{};
    std::array<unsigned char, kLevelAreaBytes> area_bits{};
    int area_bits_area = -1; // the area area_bits were flooded from
};

MapLevel map_level;
bool map_pending = false; // a map waits for the module's window

// The first info_player_start, or else the first class that ends like it.
bool Map_FindSpawn(const std::vector<MapEntity> &entities, MapLevel &level)
{
    bool found = false;
    for (const MapEntity &entity : entities) {
        const std::string_view cls = Ent_Value(entity, "classname");
        Vec3 origin;
        if (!cls.ends_with(kSpawnSuffix) || !Ent_Vector(Ent_Value(entity, "origin"), origin))
            continue;
        const bool exact = cls == kSpawnClass;
        if (found && !exact)
            continue;
        level.spawn_origin = origin;
        level.spawn_yaw = 0.0f;
        Ent_Number(Ent_Value(entity, "angle"), level.spawn_yaw);
        found = true;
        if (exact)
            break;
    }
    return found;
}

void Map_FindInlineModels(const std::vector<MapEntity> &entities, MapLevel &level)
{
    for (const MapEntity &entity : entities) {
        const std::string_view model = Ent_Value(entity, "model");
        if (model.size() < 2 || model[0] != '*')
            continue;
        const std::string digits(model.substr(1));
        char *end = nullptr;
        const long number = std::strtol(digits.c_str(), &end, 10);
        if (*end != '\0' || number < 1 || number > kMaxInlineModel)
            continue;
        if (std::any_of(level.inline_models.begin(), level.inline_models.end(),
                        [number](const InlineModel &known) { return known.number == number; }))
            continue;
        Vec3 origin{};
        Ent_Vector(Ent_Value(entity, "origin"), origin);
        level.inline_models.push_back({static_cast<int>(number), origin});
    }
}

// Without a spawn point the player starts in the middle of the world's box.
void Map_CentreSpawn(const MapFileView &view, MapLevel &level)
{
    std::vector<WorldFileModel> models;
    std::string error;
    if (!MapFile_Records(view, WORLD_LUMP_MODELS, WORLD_MAX_MODELS, models, error) || models.empty())
        return;
    for (int i = 0; i < 3; ++i) {
        const float centre = (models[0].mins[i] + models[0].maxs[i]) / 2;
        level.spawn_origin[i] = std::isfinite(centre) ? centre : 0.0f;
    }
}

// What the host needs from the file. A file the host cannot read is left to
// the module to report.
void Map_ReadFile(const std::string &path, MapLevel &level)
{
    void *buffer = nullptr;
    const int length = FS_LoadFile(path.c_str(), &buffer);
    if (!buffer)
        return;
    const MapBytes file(static_cast<const unsigned char *>(buffer), static_cast<size_t>(std::max(length, 0)));
    MapFileView view;
    std::string error;
    if (!MapFile_Open(file, view, error)) {
        Con_Printf("map: %s: %s\n", path.c_str(), error.c_str());
        FS_FreeFile(buffer);
        return;
    }

    MapBytes text;
    std::vector<MapEntity> entities;
    if (MapFile_Lump(view, WORLD_LUMP_ENTITIES, text, error))
        entities = Ent_Parse(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()));
    else
        Con_Printf("map: %s: %s\n", path.c_str(), error.c_str());
    std::vector<std::string> warnings;
    level.content = Lvl_Read(entities, warnings);
    for (const std::string &warning : warnings)
        Con_Printf("map: %s: %s\n", path.c_str(), warning.c_str());
    if (!Map_FindSpawn(entities, level))
        Map_CentreSpawn(view, level);
    Map_FindInlineModels(entities, level);

    level.has_collision = CM_Load(file, level.collision, error);
    if (!level.has_collision)
        Con_Printf("map: %s: %s; moving without collision\n", path.c_str(), error.c_str());
    FS_FreeFile(buffer);
}

// One registration pass for the level; the module's errors propagate.
void Map_Register(MapLevel &level)
{
    const RendererExports &re = ref.re;
    if (!re.R_BeginRegistration || !re.R_RegisterModel || !re.R_EndRegistration) {
        Con_Printf("map: this module cannot load maps\n");
        return;
    }
    level.active = false;
    level.entities.clear();
    re.R_BeginRegistration(level.name.c_str());
    // The world stays only if the pass asks for it by its path.
    re.R_RegisterModel(("maps/" + level.name + ".bsp").c_str());
    for (const InlineModel &inline_model : level.inline_models) {
        SceneEntity entity{};
        entity.model = re.R_RegisterModel(("*" + std::to_string(inline_model.number)).c_str());
        std::copy(inline_model.origin.begin(), inline_model.origin.end(), entity.origin);
        entity.alpha = 1.0f;
        if (entity.model)
            level.entities.push_back(entity);
    }
    // The sky's pictures are registered in the same pass, so that it keeps
    // them.
    if (!level.content.sky.empty() && re.R_SetSky) {
        Vec3 axis = level.content.sky_axis;
        re.R_SetSky(level.content.sky.c_str(), level.content.sky_rotate, axis.data());
    }
    re.R_EndRegistration();
    level.active = true;
    level.generation = ref_window_generation;
    level.area_bits_area = -1;
    if (!level.spawned) {
        level.spawned = true;
        Play_Spawn(level.spawn_origin, level.spawn_yaw);
    }
}

bool Map_ValidNameChars(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

void Map_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("usage: map NAME (loads maps/NAME.bsp)\n");
        return;
    }
    const std::string name = Cmd_Argv(1);
    if (!Map_ValidName(name)) {
        Con_Printf("map: \"%s\" is no map name (letters, digits, '_' and '-', at most %zu)\n", name.c_str(),
                   kMaxMapName);
        return;
    }

    Demo_StopRecording();
    MapLevel level;
    level.name = name;
    Map_ReadFile("maps/" + name + ".bsp", level);
    map_level = std::move(level);
    map_pending = true;
    if (ref.has_window) {
        map_pending = false;
        Map_Register(map_level);
    }
    if (map_level.active || map_pending) {
        Cvar_ForceSet("scene_view", "1");
        // The level is there to be walked.
        Con_SetOpen(false);
    }
}

} // namespace

bool Map_ValidName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxMapName && Map_ValidNameChars(name);
}

void Map_Init()
{
    Cmd_AddCommand("map", Map_f);
}

void Map_Frame()
{
    if (!ref.has_window || map_level.name.empty())
        return;
    if (map_pending || (map_level.active && map_level.generation != ref_window_generation)) {
        map_pending = false;
        Map_Register(map_level);
    }
}

bool Map_Active()
{
    return map_level.active && map_level.generation == ref_window_generation;
}

const std::string &Map_Name()
{
    return map_level.name;
}

const CollisionMap *Map_Collision()
{
    return map_level.has_collision ? &map_level.collision : nullptr;
}

void Map_PrepareScene(SceneDef *scene)
{
    if (!Map_Active())
        return;
    MapLevel &level = map_level;
    const PlayCamera camera = Play_Camera();
    scene->flags &= ~SCENEF_NO_WORLD;
    std::copy(camera.eye.begin(), camera.eye.end(), scene->view_origin);
    std::copy(camera.angles.begin(), camera.angles.end(), scene->view_angles);
    scene->time = camera.time;

    Lvl_LightStyles(level.content, camera.time, level.light_styles);
    scene->light_styles = level.light_styles.data();
    scene->light_count = Lvl_DynamicLights(level.content, camera.time, level.lights);
    scene->lights = scene->light_count > 0 ? level.lights.data() : nullptr;

    // Areas seen are those joined to the eye's; an eye outside every area
    // (in a wall, in noclip) sees them all.
    scene->area_bits = nullptr;
    if (level.content.has_area_links && level.has_collision) {
        const int area = CM_PointLeaf(level.collision, camera.eye).area;
        if (area > 0) {
            if (area != level.area_bits_area) {
                Lvl_AreaBits(level.content, area, level.area_bits);
                level.area_bits_area = area;
            }
            scene->area_bits = level.area_bits.data();
        }
    }

    scene->entity_count = static_cast<int>(level.entities.size());
    scene->entities = level.entities.empty() ? nullptr : level.entities.data();
}

void Map_Drop()
{
    map_level.active = false;
    map_pending = false;
}
