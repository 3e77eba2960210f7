// Levels as the reference host runs them. "map NAME" reads maps/NAME.bsp
// for the host's own use (its entities: the spawn point, the sky, light
// styles, dynamic lights, area links and everything placed in the level;
// and its tree, for collision), runs a registration pass that hands the
// world and the models the entities name to the module, and puts the player
// at the spawn point. Every frame the scene then shows the level from the
// player's eye. A map whose tree is damaged is still shown, without
// collision.
#include "map.h"

#include <algorithm>
#include <array>
#include <cmath>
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
#include "level_entities.h"
#include "map_entities.h"
#include "map_file.h"
#include "play.h"
#include "refload.h"

namespace {

// The spawn point's class; other classes that end in it count too.
constexpr std::string_view kSpawnClass = "info_player_start";
constexpr std::string_view kSpawnSuffix = "player_start";
// Map names: letters, digits, '_' and '-'.
constexpr size_t kMaxMapName = 31;

struct MapLevel {
    std::string name;         // as given to "map"
    bool active = false;      // registered with the module now running
    bool spawned = false;     // the player was put at the spawn point
    unsigned generation = 0;  // ref_window_generation it was registered with
    Vec3 spawn_origin{};
    float spawn_yaw = 0.0f;
    LevelContent content;
    LevelEntities things;
    bool has_collision = false;
    CollisionMap collision;
    LevelScene scene; // sized at registration

    // What the scene points at, refilled each frame.
    std::array<LightStyle, kLevelStyleCount> light_styles{};
    std::array<DynamicLight, SCENE_MAX_LIGHTS> lights{};
    std::array<unsigned char, kLevelAreaBytes> area_bits{};
    // What area_bits were flooded from: the area and the links closed then.
    int area_bits_area = -1;
    std::vector<AreaLink> area_bits_closed;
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

// Without a spawn point the player starts in the middle of the world's box.
void Map_CentreSpawn(const std::vector<WorldFileModel> &models, MapLevel &level)
{
    if (models.empty())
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
    // The model lump sizes doors and centres turning models; without it no
    // brush entity is placed.
    std::vector<WorldFileModel> models;
    if (!MapFile_Records(view, WORLD_LUMP_MODELS, WORLD_MAX_MODELS, models, error))
        Con_Printf("map: %s: %s\n", path.c_str(), error.c_str());
    std::vector<std::string> warnings;
    level.content = Lvl_Read(entities, warnings);
    level.things = Lvl_ReadEntities(entities, models, warnings);
    for (const std::string &warning : warnings)
        Con_Printf("map: %s: %s\n", path.c_str(), warning.c_str());
    if (!Map_FindSpawn(entities, level))
        Map_CentreSpawn(models, level);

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
    re.R_BeginRegistration(level.name.c_str());
    // The world stays only if the pass asks for it by its path.
    re.R_RegisterModel(("maps/" + level.name + ".bsp").c_str());
    MapEnt_Register(level.scene, level.things, level.has_collision ? &level.collision : nullptr);
    level.area_bits_closed.reserve(level.scene.closed_links.size());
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
    level.area_bits_closed.clear();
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

// The level's entities as the last scene showed them, and the areas it
// showed.
void Map_EntityList_f()
{
    if (!Map_Active()) {
        Con_Printf("entitylist: no level\n");
        return;
    }
    MapEnt_Print(map_level.scene, map_level.things);
    std::string areas;
    if (map_level.area_bits_area < 0) {
        areas = " all";
    } else {
        for (int area = 1; area < WORLD_MAX_AREAS; ++area)
            if (map_level.area_bits[static_cast<size_t>(area >> 3)] & (1u << (area & 7)))
                areas += " " + std::to_string(area);
    }
    Con_Printf("entitylist: areas seen from %d:%s\n", map_level.area_bits_area, areas.c_str());
}

} // namespace

bool Map_ValidName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxMapName && Map_ValidNameChars(name);
}

void Map_Init()
{
    Cmd_AddCommand("map", Map_f);
    Cmd_AddCommand("entitylist", Map_EntityList_f);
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

    // Areas seen are those joined to the eye's through links no shut door
    // closes; an eye outside every area (in a wall, in noclip) sees them
    // all.
    scene->area_bits = nullptr;
    if (level.content.has_area_links && level.has_collision) {
        const int area = CM_PointLeaf(level.collision, camera.eye).area;
        if (area > 0) {
            const std::span<const AreaLink> closed = MapEnt_ClosedLinks(level.scene, level.things, camera.time);
            if (area != level.area_bits_area ||
                !std::equal(closed.begin(), closed.end(), level.area_bits_closed.begin(),
                            level.area_bits_closed.end())) {
                Lvl_AreaBits(level.content, area, level.area_bits, closed);
                level.area_bits_area = area;
                // Within the room reserved at registration.
                level.area_bits_closed.assign(closed.begin(), closed.end());
            }
            scene->area_bits = level.area_bits.data();
        }
    }

    MapEnt_Place(level.scene, level.things, camera, *scene);
}

CollisionWorld Map_CollisionWorld(float time)
{
    if (!Map_Active() || !map_level.has_collision)
        return {};
    return {&map_level.collision, MapEnt_Movers(map_level.scene, map_level.things, time)};
}

void Map_Drop()
{
    map_level.active = false;
    map_pending = false;
}
