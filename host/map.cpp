// Levels as the reference host runs them: the map's entity text says which
// inline brush models the level uses and where the player starts; a
// registration pass hands all of them to the module, and every frame the
// scene shows the world from that spot. The host reads only the map's header,
// its entity text and the world's bounds, each checked to lie in the file.
#include "map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cmd.h"
#include "console.h"
#include "cvar.h"
#include "files.h"
#include "refload.h"

namespace {

// The spawn point's class; other classes that end in it count too.
constexpr const char *kSpawnClass = "info_player_start";
// Eye height above a spawn point.
constexpr float kEyeHeight = 22.0f;
// Map names: letters, digits, '_' and '-'.
constexpr size_t kMaxMapName = 31;
// Inline models are "*1" to "*511".
constexpr int kMaxInlineModel = 511;

constexpr size_t kMapHeaderSize = 160;
constexpr int kEntityLump = 0;
constexpr int kModelLump = 13;
constexpr size_t kModelRecordSize = 48;

struct MapLevel {
    std::string name;         // as given to "map"
    bool active = false;      // registered with the module now running
    unsigned generation = 0;  // ref_window_generation it was registered with
    float spawn_origin[3] = {};
    float spawn_yaw = 0.0f;
    bool spawn_found = false;
    std::vector<int> inline_numbers; // "*n" named by the entities
    std::vector<std::array<float, 3>> inline_origins;
    std::vector<SceneEntity> entities; // one per inline model, filled at registration
};

MapLevel map_level;
bool map_pending = false; // a map waits for the module's window

uint32_t Map_ReadLe32(const unsigned char *bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float Map_ReadFloat(const unsigned char *bytes)
{
    const uint32_t bits = Map_ReadLe32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bytes of lump `index`, or an empty view when the entry does not lie
// inside the file.
std::string_view Map_Lump(std::string_view file, int index)
{
    const auto *header = reinterpret_cast<const unsigned char *>(file.data());
    const uint32_t offset = Map_ReadLe32(header + 8 + 8 * index);
    const uint32_t length = Map_ReadLe32(header + 12 + 8 * index);
    if (offset > file.size() || length > file.size() - offset)
        return {};
    return file.substr(offset, length);
}

// The next token of entity text: a brace, a quoted string (no escapes) or a
// bare word; empty at the end.
std::string_view Map_Token(std::string_view &text, bool &quoted)
{
    size_t at = 0;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) <= ' '))
        ++at;
    text.remove_prefix(at);
    quoted = false;
    if (text.empty())
        return {};
    if (text[0] == '{' || text[0] == '}') {
        std::string_view token = text.substr(0, 1);
        text.remove_prefix(1);
        return token;
    }
    if (text[0] == '"') {
        const size_t end = text.find('"', 1);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string_view token = text.substr(1, stop - 1);
        text.remove_prefix(std::min(text.size(), stop + 1));
        quoted = true;
        return token;
    }
    size_t end = 0;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ' && text[end] != '{' &&
           text[end] != '}' && text[end] != '"')
        ++end;
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

bool Map_ParseVector(std::string_view text, float out[3])
{
    const std::string copy(text);
    const char *at = copy.c_str();
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        const float value = std::strtof(at, &end);
        if (end == at || !std::isfinite(value))
            return false;
        out[i] = value;
        at = end;
    }
    return true;
}

struct MapEntity {
    std::string classname;
    std::string model;
    std::string origin;
    std::string angle;
};

// Reads the entity text: the spawn point and the inline models.
void Map_ParseEntities(std::string_view text, MapLevel &level)
{
    // The text may carry its terminator inside the lump.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    bool quoted = false;
    bool spawn_exact = false;
    for (;;) {
        std::string_view token = Map_Token(text, quoted);
        if (token.empty() && !quoted)
            return;
        if (token != "{" || quoted)
            return; // not entity text we understand; keep what was read
        MapEntity entity;
        for (;;) {
            std::string_view key = Map_Token(text, quoted);
            if ((key == "}" && !quoted) || (key.empty() && !quoted))
                break;
            std::string_view value = Map_Token(text, quoted);
            if (key == "classname")
                entity.classname = value;
            else if (key == "model")
                entity.model = value;
            else if (key == "origin")
                entity.origin = value;
            else if (key == "angle")
                entity.angle = value;
        }

        float origin[3] = {0, 0, 0};
        const bool has_origin = Map_ParseVector(entity.origin, origin);
        const std::string_view cls = entity.classname;
        const bool spawn_class = cls.size() >= std::strlen("player_start") &&
                                 cls.substr(cls.size() - std::strlen("player_start")) == "player_start";
        if (has_origin && spawn_class && !spawn_exact) {
            spawn_exact = cls == kSpawnClass;
            if (spawn_exact || !level.spawn_found) {
                std::copy(origin, origin + 3, level.spawn_origin);
                level.spawn_yaw = std::strtof(entity.angle.c_str(), nullptr);
                if (!std::isfinite(level.spawn_yaw))
                    level.spawn_yaw = 0;
                level.spawn_found = true;
            }
        }

        if (entity.model.size() > 1 && entity.model[0] == '*') {
            char *end = nullptr;
            const long number = std::strtol(entity.model.c_str() + 1, &end, 10);
            if (*end == '\0' && number >= 1 && number <= kMaxInlineModel &&
                std::find(level.inline_numbers.begin(), level.inline_numbers.end(), number) ==
                    level.inline_numbers.end()) {
                level.inline_numbers.push_back(static_cast<int>(number));
                level.inline_origins.push_back({origin[0], origin[1], origin[2]});
            }
        }
    }
}

// What the host needs from the file: its entities and, for a map without a
// spawn point, the world's box to stand in the middle of.
void Map_ReadFile(const std::string &path, MapLevel &level)
{
    void *buffer = nullptr;
    const int length = FS_LoadFile(path.c_str(), &buffer);
    if (!buffer)
        return; // the module reports the missing file
    const std::string_view file(static_cast<const char *>(buffer), static_cast<size_t>(std::max(length, 0)));
    if (file.size() >= kMapHeaderSize && file.substr(0, 4) == "KBSP") {
        Map_ParseEntities(Map_Lump(file, kEntityLump), level);
        const std::string_view models = Map_Lump(file, kModelLump);
        if (!level.spawn_found && models.size() >= kModelRecordSize) {
            const auto *world = reinterpret_cast<const unsigned char *>(models.data());
            for (int i = 0; i < 3; ++i) {
                const float centre = (Map_ReadFloat(world + 4 * i) + Map_ReadFloat(world + 12 + 4 * i)) / 2;
                level.spawn_origin[i] = std::isfinite(centre) ? centre : 0.0f;
            }
        }
    }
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
    for (size_t i = 0; i < level.inline_numbers.size(); ++i) {
        const std::string model = "*" + std::to_string(level.inline_numbers[i]);
        SceneEntity entity{};
        entity.model = re.R_RegisterModel(model.c_str());
        std::copy(level.inline_origins[i].begin(), level.inline_origins[i].end(), entity.origin);
        entity.alpha = 1.0f;
        if (entity.model)
            level.entities.push_back(entity);
    }
    re.R_EndRegistration();
    level.active = true;
    level.generation = ref_window_generation;
}

bool Map_ValidName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxMapName)
        return false;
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

    MapLevel level;
    level.name = name;
    Map_ReadFile("maps/" + name + ".bsp", level);
    map_level = std::move(level);
    map_pending = true;
    if (ref.has_window) {
        map_pending = false;
        Map_Register(map_level);
    }
    if (map_level.active || map_pending)
        Cvar_ForceSet("scene_view", "1");
}

} // namespace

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

void Map_PrepareScene(SceneDef *scene)
{
    if (!map_level.active || map_level.generation != ref_window_generation)
        return;
    scene->flags &= ~SCENEF_NO_WORLD;
    for (int i = 0; i < 3; ++i)
        scene->view_origin[i] = map_level.spawn_origin[i];
    if (map_level.spawn_found)
        scene->view_origin[2] += kEyeHeight;
    scene->view_angles[1] += map_level.spawn_yaw;
    scene->entity_count = static_cast<int>(map_level.entities.size());
    scene->entities = map_level.entities.empty() ? nullptr : map_level.entities.data();
}

void Map_Drop()
{
    map_level.active = false;
    map_pending = false;
}
