// What a map's entities tell the host about its level beyond the geometry:
// the sky, the patterns of the light styles, the dynamic lights and how they
// move, and which areas join which. Read once per map; evaluated each frame
// for a scene time without allocating.
#pragma once

#include <array>
#include <bitset>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vendril/scene.h>
#include <vendril/world_file.h>

#include "entities.h"
#include "vec3.h"

// Styles 1 .. kLevelPatternStyles - 1 may have a pattern; style 0 and the
// rest stay at normal light.
constexpr int kLevelPatternStyles = 64;
// The scene's light-style table covers every style a face can name.
constexpr int kLevelStyleCount = 256;
// Pattern steps per second.
constexpr float kLevelStyleRate = 10.0f;
// Bytes of the scene's area bits, one bit per area.
constexpr int kLevelAreaBytes = WORLD_MAX_AREAS / 8;

struct LevelLight {
    Vec3 origin{};
    Vec3 color{1.0f, 1.0f, 1.0f};
    float intensity = 0.0f;
    float pulse = 0.0f;  // cycles per second; 0 keeps the intensity
    Vec3 move{};         // amplitude of the sway, world units
    float period = 4.0f; // seconds of one sway
};

// Two areas a link joins.
struct AreaLink {
    int a = 0, b = 0;
    bool operator==(const AreaLink &) const = default;
};

struct LevelContent {
    std::string sky;          // none when empty
    float sky_rotate = 0.0f;  // degrees per second
    Vec3 sky_axis{0.0f, 0.0f, 1.0f};
    std::array<std::string, kLevelPatternStyles> style_patterns;
    std::vector<LevelLight> lights;
    // Whether the map says how its areas join; without that every area
    // counts as visible.
    bool has_area_links = false;
    std::array<std::bitset<WORLD_MAX_AREAS>, WORLD_MAX_AREAS> area_joins{};
};

// Reads the worldspawn keys (the first entity), the light_dynamic entities
// and info_area_links. Values it cannot read are skipped, each with a line
// in warnings.
LevelContent Lvl_Read(const std::vector<MapEntity> &entities, std::vector<std::string> &warnings);

// "A-B" with A and B areas from 1 to WORLD_MAX_AREAS - 1; false (out
// untouched) for anything else.
bool Lvl_ParseAreaLink(std::string_view text, AreaLink &out);

// The brightness of one pattern step: '0' .. '9' are 0.0 .. 0.9, 'A' .. 'K'
// (either case) 1.0 .. 2.0, anything else 1.0.
float Lvl_StepValue(char step);

// The light styles at a scene time: kLevelStyleCount entries.
void Lvl_LightStyles(const LevelContent &content, float time, std::span<LightStyle> out);

// The dynamic lights at a scene time, as many as fit; returns the count.
int Lvl_DynamicLights(const LevelContent &content, float time, std::span<DynamicLight> out);

// The areas reachable from `area` through the links that are not closed
// (the area itself included, area 0 never) as the scene's area bits. A
// closed link cuts both ways, whichever order its areas are given in.
void Lvl_AreaBits(const LevelContent &content, int area, std::span<unsigned char, kLevelAreaBytes> out,
                  std::span<const AreaLink> closed = {});
