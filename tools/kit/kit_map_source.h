// The text map source read by `vendril-kit map` (described for authors in
// content/maps/FORMAT.md): box brushes with per-side textures, point lights
// and their style patterns, texture animation cycles, area boxes, brush
// entities and key/value entities, whose keys are held to the table of
// kit_entity_keys.
#pragma once

#include "kit/kit_areas.h"
#include "kit/kit_brush.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

enum class SourceContents { solid, water, slime, lava, window, sky, empty };

struct SourceBrush {
    Box box;
    SourceContents contents = SourceContents::solid;
    std::array<SideTexture, BOX_SIDES> sides;
    int line = 0;
};

struct SourceLight {
    Vec3 origin{};
    Vec3 colour{1, 1, 1};
    double intensity = 300; // light at the origin; falls to nothing at this distance
    int style = 0;
    Vec3 direction{};       // a spot light's axis; all 0 for a light that shines all round
    double cone = 0;        // a spot light's full width in degrees
    int line = 0;
};

// Faces of the world with this texture give light from their fronts.
struct SourceSurfaceLight {
    std::string texture;
    Vec3 colour{1, 1, 1};
    double intensity = 300; // as a light's, for each 64 x 64 units of face
    int style = 0;
    int line = 0;
};

struct SourceEntity {
    std::vector<std::pair<std::string, std::string>> keys;
    int line = 0;

    // The value of the last pair with this key, or null.
    const std::string *get(std::string_view key) const;
    void set(std::string_view key, std::string_view value);
};

// A brush entity: its brushes become an inline model and the entity gets the
// key "model" "*n".
struct SourceModel {
    std::string name;
    SourceEntity entity;
    std::vector<SourceBrush> brushes;
    int line = 0;
};

struct SourceArea {
    AreaBox area;
    int line = 0;
};

struct MapSource {
    SourceEntity world; // worldspawn keys, classname excluded
    std::vector<SourceBrush> brushes;
    std::vector<SourceModel> models;
    std::vector<SourceLight> lights;
    std::vector<SourceSurfaceLight> surface_lights;
    std::vector<SourceEntity> entities;
    std::vector<std::vector<std::string>> animations;
    std::vector<SourceArea> areas;
    double ambient = 0; // added to the base style of every lit sample
    std::vector<std::string> warnings; // "FILE:LINE: what", for what compiles but looks wrong
};

// Coordinates must stay within this distance of the origin, so that every
// bound fits the file's 16-bit fields.
inline constexpr double MAP_COORD_LIMIT = 32000;
inline constexpr std::size_t MAP_NAME_MAX = 31;

// Parses a source; on failure `error` reads "FILE:LINE: what is wrong".
bool map_parse(std::string_view text, std::string_view filename, MapSource &out, std::string &error);

} // namespace kit
