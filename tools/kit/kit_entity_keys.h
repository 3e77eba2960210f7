// The entity classes the kit's maps use and the keys each takes, with the
// form of every value. The map source reader holds the worldspawn, every
// point entity and every brush entity to this table, so a typing error in a
// key or a value is found when the map is compiled rather than by a host
// that quietly ignores it. content/maps/FORMAT.md describes the same table
// for authors.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

// Where an entity comes from in the source.
enum class EntityPlace {
    world, // the worldspawn block
    point, // an `entity` block
    brush  // a `model` block
};

// Light style patterns: one step a tenth of a second, '0' ... '9' for 0.0 to
// 0.9 of normal light, 'A' ... 'K' (or 'a' ... 'k') for 1.0 to 2.0. Styles
// 1 ... 63 may have one, written to the worldspawn as "lightstyleN".
inline constexpr int LIGHTSTYLE_PATTERN_FIRST = 1;
inline constexpr int LIGHTSTYLE_PATTERN_LAST = 63;
inline constexpr std::size_t LIGHTSTYLE_PATTERN_MAX = 64;
inline constexpr std::string_view LIGHTSTYLE_KEY = "lightstyle";

// False with `error` set when the pattern is empty, longer than
// LIGHTSTYLE_PATTERN_MAX or holds a character other than the steps.
bool light_pattern_ok(std::string_view pattern, std::string &error);

// What is wrong with one key of an entity, or with the entity as a whole.
struct KeyProblem {
    int key = -1;      // index of the key the problem is with, -1 for the entity
    bool error = true; // false: a warning, the entity is used as it is
    std::string text;  // "what is wrong", without file or line
};

// Checks the keys of one entity (the worldspawn's without its classname)
// and gives every problem found: a class in the wrong kind of block, a
// class the compiler makes itself, a key given twice, a missing key or a
// value of the wrong form are errors; a class or key the table does not
// know is a warning.
std::vector<KeyProblem> entity_keys_check(const std::vector<std::pair<std::string, std::string>> &keys,
                                          EntityPlace place);

} // namespace kit
