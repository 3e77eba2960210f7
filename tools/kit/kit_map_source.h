// The text map source read by `vendril-kit map` (described for authors in
// content/maps/FORMAT.md): brushes given as boxes or as sides of three
// points, with per-side texture alignment; point lights and their style
// patterns, texture animation cycles, area boxes, brush entities and
// key/value entities, whose keys are held to the table of kit_entity_keys.
// The reader goes on past every mistake it finds, so that one run reports
// them all, each with its file and line.
#pragma once

#include "kit/kit_areas.h"
#include "kit/kit_brush.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

enum class SourceContents { solid, water, slime, lava, window, sky, empty };

struct SourceSide {
    Plane plane; // facing out of the brush
    SideTexture texture;
    int line = 0;
    int box_side = -1; // 0 ... 5 for a side of the box form (BOX_SIDE_NAMES), else -1
};

struct SourceBrush {
    std::vector<SourceSide> sides;
    Box bounds; // of the solid
    SourceContents contents = SourceContents::solid;
    bool detail = false;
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
    std::vector<int> key_lines; // the line of each key
    int line = 0;

    // The value of the last pair with this key, or null.
    const std::string *get(std::string_view key) const;
    void set(std::string_view key, std::string_view value, int at_line = 0);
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
    std::string filename;
    SourceEntity world; // worldspawn keys, classname excluded
    std::vector<SourceBrush> brushes;
    std::vector<SourceModel> models;
    std::vector<SourceLight> lights;
    std::vector<SourceSurfaceLight> surface_lights;
    std::vector<SourceEntity> entities;
    std::vector<std::vector<std::string>> animations;
    std::vector<int> animation_lines;
    std::vector<SourceArea> areas;
    double ambient = 0; // added to the base style of every lit sample
    std::vector<std::string> errors;   // "FILE:LINE: what", in the order found
    std::vector<std::string> warnings; // the same, for what compiles but looks wrong

    // "FILE:LINE: text", or "FILE: text" without a line.
    std::string at(int line, std::string_view text) const;
};

// Coordinates must stay within this distance of the origin, so that every
// bound fits the file's 16-bit fields.
inline constexpr double MAP_COORD_LIMIT = 32000;
inline constexpr std::size_t MAP_NAME_MAX = 31;

// Parses a source. False when it has errors: `error` then holds them all,
// one a line, and out.errors each of them.
bool map_parse(std::string_view text, std::string_view filename, MapSource &out, std::string &error);

} // namespace kit
