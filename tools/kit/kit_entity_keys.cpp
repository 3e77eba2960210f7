// The table of entity classes and keys, and the check of one entity against
// it.
#include "kit/kit_entity_keys.h"

#include "kit/kit_alias.h"
#include "kit/kit_areas.h"
#include "kit/kit_gamedir.h"
#include "kit/kit_map_source.h"
#include "kit/kit_sprite.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <span>

namespace kit {

namespace {

// Holds entities to a fixed table: each known class has a place in the source and a list of keys,
// and each key a Form with optional limits or words. entity_keys_check finds the class in that
// table, then passes each listed key's value through value_problem, which picks the parser and
// limits by Form and gives back an empty string or a message. Light style patterns on the
// worldspawn go round the table, through pattern_key_style and light_pattern_ok. The tables are
// constant and findings collect in a local list, so no state lasts between calls.
enum class Form {
    text,        // anything
    name,        // a word of letters, digits, '_' and '-' (a sky box's name)
    number,      // any finite number
    positive,    // a number above 0
    at_least_0,  // a number of 0 or more
    fraction,    // a number from 0 to 1
    whole,       // a whole number from lo to hi
    point,       // "X Y Z" inside the map's coordinate limit
    vector,      // "X Y Z", any finite numbers
    direction,   // "X Y Z", not all 0
    colour,      // "R G B", each from 0 to 1
    model_path,  // a keyframe model's game path
    sprite_path, // a sprite's game path
    frame_range, // "FIRST LAST", whole numbers from lo to hi, FIRST not above LAST
    area_link,   // "A-B"
    choice       // one of the words of `choices`
};

// Frame numbers a map may name; the check of a compiled map beside its game
// directory compares them with the model or sprite itself.
constexpr double kFrameLimit = 1023;
// Palette colours for particles and beams: 255 is the transparent marker.
constexpr double kPaletteLast = 254;
// More particles than this from one emitter would drown the scene's budget.
constexpr double kEmitterParticles = 1024;

// The limits lo and hi are inclusive and read only for the whole and frame_range forms, choices
// only for choice. The trailing fields have defaults, so a row that needs none of them stops after
// its form.
struct KeyRule {
    std::string_view key;
    Form form;
    bool required = false;
    double lo = 0, hi = 0;
    std::string_view choices = {};
};

// The span only points at its key array, so the array must outlive the table; the ones below have
// static storage.
struct ClassRule {
    std::string_view classname;
    EntityPlace place;
    std::span<const KeyRule> keys;
};

// Fills the third column of a row. Optional keys that go on to give limits or choices must spell
// out false there.
constexpr bool kRequired = true;

// The lightstyleN keys are not listed because entity_keys_check handles them before it looks here.
constexpr KeyRule world_keys[] = {
    {"message", Form::text},
    {"sky", Form::name},
    {"skyrotate", Form::number},
    {"skyaxis", Form::direction},
    {"sun_direction", Form::direction},
    {"sun_color", Form::colour},
    {"sun_light", Form::positive},
};
constexpr KeyRule player_start_keys[] = {
    {"origin", Form::point, kRequired},
    {"angle", Form::number},
};
// The table lets frame and frames stand together; the last test in entity_keys_check is what
// forbids the pair. Skins count from 0, so the highest allowed is one below ALIAS_MAX_SKINS.
constexpr KeyRule misc_model_keys[] = {
    {"origin", Form::point, kRequired},
    {"angle", Form::number},
    {"model", Form::model_path, kRequired},
    {"frame", Form::whole, false, 0, kFrameLimit},
    {"frames", Form::frame_range, false, 0, kFrameLimit},
    {"skin", Form::whole, false, 0, ALIAS_MAX_SKINS - 1},
    {"shell", Form::choice, false, 0, 0, "red green blue gold pale"},
    {"alpha", Form::fraction},
};
constexpr KeyRule misc_sprite_keys[] = {
    {"origin", Form::point, kRequired},
    {"model", Form::sprite_path, kRequired},
    {"frame", Form::whole, false, 0, SPRITE_MAX_FRAMES - 1},
    {"frames", Form::frame_range, false, 0, SPRITE_MAX_FRAMES - 1},
    {"alpha", Form::fraction},
};
constexpr KeyRule light_dynamic_keys[] = {
    {"origin", Form::point, kRequired},
    {"light", Form::positive, kRequired},
    {"_color", Form::colour},
    {"pulse", Form::at_least_0},
    {"move", Form::vector},
    {"period", Form::positive},
};
// The lower limit of count is 1, so "0" is refused while "1024" still passes.
constexpr KeyRule misc_particles_keys[] = {
    {"origin", Form::point, kRequired},
    {"effect", Form::choice, kRequired, 0, 0, "fountain sparks embers"},
    {"count", Form::whole, false, 1, kEmitterParticles},
    {"color", Form::whole, false, 0, kPaletteLast},
};
constexpr KeyRule misc_beam_keys[] = {
    {"origin", Form::point, kRequired},
    {"end", Form::point, kRequired},
    {"color", Form::whole, false, 0, kPaletteLast},
    {"width", Form::positive},
    {"alpha", Form::fraction},
};
// No key is required, so a door with none of these passes. A wait of "0" is accepted but a speed
// of "0" is not.
constexpr KeyRule func_door_keys[] = {
    {"angle", Form::number},
    {"speed", Form::positive},
    {"lip", Form::number},
    {"wait", Form::at_least_0},
    {"area_link", Form::area_link},
};
// Here speed is a plain number, so zero and negative values pass, unlike a door's.
constexpr KeyRule func_rotating_keys[] = {
    {"speed", Form::number},
    {"axis", Form::choice, false, 0, 0, "x y z"},
    {"pivot", Form::point},
};

// Each classname must appear once: the search in entity_keys_check runs to the end and would keep
// the last match. A new class needs its key array above and a row here.
constexpr ClassRule classes[] = {
    {"worldspawn", EntityPlace::world, world_keys},
    {"info_player_start", EntityPlace::point, player_start_keys},
    {"misc_model", EntityPlace::point, misc_model_keys},
    {"misc_sprite", EntityPlace::point, misc_sprite_keys},
    {"light_dynamic", EntityPlace::point, light_dynamic_keys},
    {"misc_particles", EntityPlace::point, misc_particles_keys},
    {"misc_beam", EntityPlace::point, misc_beam_keys},
    {"func_door", EntityPlace::brush, func_door_keys},
    {"func_rotating", EntityPlace::brush, func_rotating_keys},
};

// Classes the compiler writes itself, and what to use instead.
struct MadeClass {
    std::string_view classname;
    // Completes the message "... may not be given: ", so it has to read on from a colon.
    std::string_view instead;
};
// Searched before the class table, so these names give an error instead of the mere warning for an
// unknown class.
constexpr MadeClass made_classes[] = {
    {"light", "lights are 'light' items, which also light the map"},
    {"info_area_links", "the compiler writes info_area_links from its portals; give areas with 'area' items"},
};

// Reads exactly `out.size()` numbers separated by blanks.
bool numbers(std::string_view text, std::span<double> out)
{
    // Position of the next unread character. When a later number fails, the earlier elements of
    // out have already been overwritten, so callers use them only after true.
    std::size_t i = 0;
    for (double &v : out) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            i++;
        // std::from_chars accepts a minus sign but no plus, so "+5" would fail without this step.
        if (i < text.size() && text[i] == '+')
            i++;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
        // Overflow such as "1e999" comes back in ec, but "inf" and "nan" parse without error and
        // are caught by isfinite.
        if (ec != std::errc() || end == text.data() + i || !std::isfinite(v))
            return false;
        i = static_cast<std::size_t>(end - text.data());
        // A number must end at a blank or at the end of the text, so "12abc" and "1,2,3" are
        // refused instead of being read in part.
        if (i < text.size() && text[i] != ' ' && text[i] != '\t')
            return false;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    // Anything left over means too many values: "1 2 3 4" read into three numbers stops at the 4
    // and gives false.
    return i == text.size();
}

// Compares whole words, case included. For "x y z" and the word "y", the first pass drops "x " and
// the second matches. An empty word, or two words with a blank between them, matches nothing.
bool is_choice(std::string_view choices, std::string_view word)
{
    while (!choices.empty()) {
        std::size_t space = choices.find(' ');
        // For the last word find gives npos, and substr(0, npos) then takes all that remains.
        if (choices.substr(0, space) == word)
            return true;
        choices = space == std::string_view::npos ? std::string_view{} : choices.substr(space + 1);
    }
    return false;
}

// The casts drop any fraction, so the limits in the table must be whole for this text to agree
// with the test.
std::string range_text(const KeyRule &k)
{
    return std::to_string(static_cast<long>(k.lo)) + " to " + std::to_string(static_cast<long>(k.hi));
}

// Empty when the value has the key's form, else what is wrong with it.
std::string value_problem(const KeyRule &k, std::string_view v)
{
    const std::string quoted = "\"" + std::string(v) + "\"";
    const std::string key(k.key);
    // Only the first one, two or three elements are filled, depending on the form, and only once
    // numbers has returned true; each test below therefore calls numbers first.
    double n[3];
    switch (k.form) {
    case Form::text: return {};
    case Form::name:
        if (v.empty() || v.size() > MAP_NAME_MAX)
            return key + " " + quoted + " must have 1 to " + std::to_string(MAP_NAME_MAX) + " characters";
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold for bytes above 127.
        for (char c : v)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
                return key + " " + quoted + " may hold only letters, digits, '_' and '-'";
        return {};
    case Form::number:
    case Form::positive:
    case Form::at_least_0:
    case Form::fraction:
        if (!numbers(v, std::span(n, 1)))
            return key + " " + quoted + " is not a number";
        if (k.form == Form::positive && !(n[0] > 0))
            return key + " " + quoted + " must be above 0";
        if (k.form == Form::at_least_0 && n[0] < 0)
            return key + " " + quoted + " may not be negative";
        if (k.form == Form::fraction && (n[0] < 0 || n[0] > 1))
            return key + " " + quoted + " must lie from 0 to 1";
        return {};
    case Form::whole:
        // The test is on the value, not the spelling: "3.0" equals its floor and passes, "2.5"
        // does not.
        if (!numbers(v, std::span(n, 1)) || n[0] != std::floor(n[0]) || n[0] < k.lo || n[0] > k.hi)
            return key + " " + quoted + " must be a whole number from " + range_text(k);
        return {};
    case Form::point:
    case Form::vector:
    case Form::direction:
    case Form::colour:
        if (!numbers(v, std::span(n, 3)))
            return key + " " + quoted + " is not three numbers";
        if (k.form == Form::point)
            for (double c : n)
                if (std::fabs(c) > MAP_COORD_LIMIT)
                    return key + " " + quoted + " lies beyond " + std::to_string(static_cast<long>(MAP_COORD_LIMIT));
        // Negative zero compares equal to 0, so "-0 0 0" is refused too.
        if (k.form == Form::direction && n[0] == 0 && n[1] == 0 && n[2] == 0)
            return key + " " + quoted + " is no direction";
        if (k.form == Form::colour)
            for (double c : n)
                if (c < 0 || c > 1)
                    return key + " " + quoted + " must be three numbers from 0 to 1";
        return {};
    case Form::model_path:
    case Form::sprite_path: {
        const std::string_view ext = k.form == Form::model_path ? ALIAS_EXTENSION : SPRITE_EXTENSION;
        // extension returns the dot as well and the comparison is case-sensitive, so the constants
        // must be written in the same way.
        if (!game_path_ok(v) || extension(v) != ext)
            return key + " " + quoted + " must be a relative game path ending in " + std::string(ext);
        return {};
    }
    case Form::frame_range:
        // Testing FIRST against lo, LAST against hi and their order is enough to hold both inside
        // the limits. "5 5" passes as a range of one frame.
        if (!numbers(v, std::span(n, 2)) || n[0] != std::floor(n[0]) || n[1] != std::floor(n[1]) || n[0] < k.lo ||
            n[1] > k.hi || n[0] > n[1])
            return key + " " + quoted + " must be two whole numbers FIRST LAST from " + range_text(k) +
                   ", FIRST not above LAST";
        return {};
    case Form::area_link: {
        AreaLink link;
        std::string error;
        // The message is the parser's own, and the parsed link is dropped since only its form
        // matters here.
        return area_link_parse(v, link, error) ? std::string{} : error;
    }
    case Form::choice:
        if (!is_choice(k.choices, v))
            return key + " " + quoted + " is not one of: " + std::string(k.choices);
        return {};
    }
    return {};
}

// "lightstyleN" with N from 1 to 63, or -1.
int pattern_key_style(std::string_view key)
{
    // A key shorter than the prefix gives a shorter substr and so fails here as well.
    if (key.substr(0, LIGHTSTYLE_KEY.size()) != LIGHTSTYLE_KEY)
        return -1;
    std::string_view digits = key.substr(LIGHTSTYLE_KEY.size());
    int n = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Refusing a leading zero leaves one spelling for each style: "lightstyle7" gives 7,
    // "lightstyle07" gives -1. "lightstyle64" is above the last style and "lightstyle5x" leaves a
    // character unread, so both give -1. The empty test must come before digits[0].
    if (digits.empty() || digits[0] == '0' || ec != std::errc() || end != digits.data() + digits.size() ||
        n < LIGHTSTYLE_PATTERN_FIRST || n > LIGHTSTYLE_PATTERN_LAST)
        return -1;
    return n;
}

// The wording fits "is made with ..., not ..." in entity_keys_check.
const char *place_name(EntityPlace p)
{
    switch (p) {
    case EntityPlace::world: return "a 'worldspawn' block";
    case EntityPlace::point: return "an 'entity' block";
    case EntityPlace::brush: return "a 'model' block with brushes";
    }
    return "";
}

} // namespace

bool light_pattern_ok(std::string_view pattern, std::string &error)
{
    if (pattern.empty() || pattern.size() > LIGHTSTYLE_PATTERN_MAX) {
        error = "a light style pattern has 1 to " + std::to_string(LIGHTSTYLE_PATTERN_MAX) + " steps";
        return false;
    }
    // Stops at the first bad character, so a pattern gives one message however many it holds. On
    // success error is left as it was.
    for (char c : pattern)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'K') || (c >= 'a' && c <= 'k'))) {
            error = "light style pattern \"" + std::string(pattern) + "\" holds '" + std::string(1, c) +
                    "': steps are 0 ... 9 (dark to 0.9) and A ... K (normal to twice normal)";
            return false;
        }
    return true;
}

// Problems come in a fixed order: repeated keys, the class, missing keys, single values in the
// order given, then the frame pair. A compiler-made class, an unknown class or a wrong place ends
// the check early, because there is then no fitting rule to hold the keys to.
std::vector<KeyProblem> entity_keys_check(const std::vector<std::pair<std::string, std::string>> &keys,
                                          EntityPlace place)
{
    std::vector<KeyProblem> out;
    const auto problem = [&](int key, std::string text, bool error = true) {
        out.push_back(KeyProblem{key, error, std::move(text)});
    };
    for (std::size_t i = 0; i < keys.size(); i++)
        for (std::size_t j = 0; j < i; j++)
            if (keys[j].first == keys[i].first) {
                // Reported at the later copy, once for each repeat: copies at 0, 2 and 5 give
                // problems at 2 and 5. The values of all copies are still checked below.
                problem(static_cast<int>(i), "key \"" + keys[i].first + "\" is given twice");
                break;
            }
    // The worldspawn comes without a classname, so its name is assumed. A point or brush entity
    // that lacks one keeps this name and then fails the place test.
    std::string_view classname = "worldspawn";
    if (place != EntityPlace::world)
        for (const auto &[k, v] : keys)
            if (k == "classname")
                classname = v;
    for (const MadeClass &m : made_classes)
        if (classname == m.classname) {
            problem(-1, "an entity of class " + std::string(classname) + " may not be given: " + std::string(m.instead));
            return out;
        }
    const ClassRule *rule = nullptr;
    for (const ClassRule &c : classes)
        if (c.classname == classname)
            rule = &c;
    if (!rule) {
        // Passing false makes this a warning, so an unknown class does not count as an error.
        problem(-1, "class \"" + std::string(classname) + "\" is not one the kit knows; its keys are not checked", false);
        return out;
    }
    if (rule->place != place) {
        problem(-1, std::string(classname) + " is made with " + place_name(rule->place) + ", not " + place_name(place));
        return out;
    }
    // Gives null when the key is absent and the last copy when it is repeated. The pointer goes
    // into keys, so it is valid only as long as that list is.
    const auto value_of = [&](std::string_view key) -> const std::string * {
        const std::string *found = nullptr;
        for (const auto &[k, v] : keys)
            if (k == key)
                found = &v;
        return found;
    };
    // Only presence counts here. A required key with an empty value passes this loop and is judged
    // by its form in the next one.
    for (const KeyRule &k : rule->keys)
        if (k.required && !value_of(k.key))
            problem(-1, std::string(classname) + " needs the key \"" + std::string(k.key) + "\"");
    for (std::size_t i = 0; i < keys.size(); i++) {
        const auto &[key, value] = keys[i];
        const int at = static_cast<int>(i);
        if (key == "classname")
            continue;
        // Must come before the table search, which would only warn about these keys as unknown.
        // The prefix alone decides, so a worldspawn key "lightstyles" is an error, while on other
        // entities such keys take the ordinary path.
        if (place == EntityPlace::world && key.substr(0, LIGHTSTYLE_KEY.size()) == LIGHTSTYLE_KEY) {
            std::string error;
            if (pattern_key_style(key) < 0)
                problem(at, "key \"" + key + "\": light style patterns are keys lightstyle" +
                                std::to_string(LIGHTSTYLE_PATTERN_FIRST) + " to lightstyle" +
                                std::to_string(LIGHTSTYLE_PATTERN_LAST));
            else if (!light_pattern_ok(value, error))
                problem(at, error);
            continue;
        }
        const KeyRule *key_rule = nullptr;
        for (const KeyRule &k : rule->keys)
            if (k.key == key)
                key_rule = &k;
        if (!key_rule) {
            problem(at, std::string(classname) + " takes no key \"" + key + "\"; it is passed on unchecked", false);
            continue;
        }
        if (std::string text = value_problem(*key_rule, value); !text.empty())
            problem(at, std::string(classname) + ": " + text);
    }
    // Depends on presence alone, so it fires even if one of the two values was already refused.
    // The index is -1 because the problem lies with the pair.
    if (value_of("frame") && value_of("frames"))
        problem(-1, std::string(classname) +
                        ": \"frame\" (one still frame) and \"frames\" (a range to play) exclude each other");
    return out;
}

} // namespace kit
