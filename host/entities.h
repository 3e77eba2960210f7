// The map's entity text: a list of entities, each a list of "key" "value"
// pairs, read without trusting the text, and the readers of the values the
// host understands (numbers and vectors).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vec3.h"

struct MapEntity {
    std::vector<std::pair<std::string, std::string>> keys;
};

// Entities beyond this many are ignored: no map the tools write has as many.
constexpr size_t kMaxMapEntities = 1 << 16;

// The entities of the text, up to the first thing that is not entity text
// (the rest is ignored) or its terminating NUL.
std::vector<MapEntity> Ent_Parse(std::string_view text);

// The value of a key, "" when the entity has none (the first of repeated
// keys counts).
std::string_view Ent_Value(const MapEntity &entity, std::string_view key);

// A finite number, or three of them separated by blanks; false (out
// untouched) when the text is anything else.
bool Ent_Number(std::string_view text, float &out);
bool Ent_Vector(std::string_view text, Vec3 &out);
// A whole decimal number and nothing else; false (out untouched) otherwise.
bool Ent_Integer(std::string_view text, int &out);
