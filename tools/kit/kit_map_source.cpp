// The map source parser: a tokenizer for words, quoted strings and braces
// with # and // comments, and a recursive-descent reader of the items.
#include "kit/kit_map_source.h"

#include "kit/kit_entity_keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kit {

const std::string *SourceEntity::get(std::string_view key) const
{
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

void SourceEntity::set(std::string_view key, std::string_view value)
{
    for (auto &kv : keys)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    keys.emplace_back(key, value);
}

namespace {

struct Token {
    std::string text;
    int line;
    bool quoted;
};

bool tokenize(std::string_view text, std::vector<Token> &out, int &bad_line)
{
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            line++;
            i++;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            i++;
        } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
            while (i < text.size() && text[i] != '\n')
                i++;
        } else if (c == '"') {
            std::size_t end = text.find('"', i + 1);
            std::size_t newline = text.find('\n', i + 1);
            if (end == std::string_view::npos || newline < end) {
                bad_line = line;
                return false;
            }
            out.push_back(Token{std::string(text.substr(i + 1, end - i - 1)), line, true});
            i = end + 1;
        } else if (c == '{' || c == '}') {
            out.push_back(Token{std::string(1, c), line, false});
            i++;
        } else {
            std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '{' &&
                   text[i] != '}' && text[i] != '"')
                i++;
            out.push_back(Token{std::string(text.substr(start, i - start)), line, false});
        }
    }
    return true;
}

struct FlagName {
    const char *name;
    std::uint32_t bit;
};
constexpr FlagName flag_names[] = {
    {"sky", TEXF_SKY},         {"warp", TEXF_WARP},       {"alpha33", TEXF_ALPHA33},
    {"alpha66", TEXF_ALPHA66}, {"flowing", TEXF_FLOWING},
};

bool flag_bit(std::string_view name, std::uint32_t &bit)
{
    for (const FlagName &f : flag_names)
        if (name == f.name) {
            bit = f.bit;
            return true;
        }
    return false;
}

struct ContentsName {
    const char *name;
    SourceContents contents;
};
constexpr ContentsName contents_names[] = {
    {"solid", SourceContents::solid}, {"water", SourceContents::water},   {"slime", SourceContents::slime},
    {"lava", SourceContents::lava},   {"window", SourceContents::window}, {"sky", SourceContents::sky},
    {"empty", SourceContents::empty},
};

constexpr const char *side_names[BOX_SIDES] = {"+x", "-x", "+y", "-y", "+z", "-z"};

constexpr const char *kItems =
    "brush, light, surfacelight, lightstyle, area, entity, model, worldspawn, animation, ambient";
// A spot light without a cone of its own.
constexpr double kDefaultCone = 60;

class Parser {
public:
    Parser(std::vector<Token> tokens, std::string_view filename, std::string &error)
        : tokens_(std::move(tokens)), filename_(filename), error_(error)
    {
    }

    bool parse(MapSource &out);

private:
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::string_view filename_;
    std::string &error_;
    MapSource *out_ = nullptr;
    int pattern_line_[LIGHTSTYLE_PATTERN_LAST + 1] = {}; // where each style's pattern was given

    bool at_end() const { return pos_ >= tokens_.size(); }
    const Token *peek() const { return at_end() ? nullptr : &tokens_[pos_]; }
    bool peek_is(std::string_view word) const
    {
        return !at_end() && !tokens_[pos_].quoted && tokens_[pos_].text == word;
    }
    int line() const { return at_end() ? (tokens_.empty() ? 1 : tokens_.back().line) : tokens_[pos_].line; }

    [[gnu::format(printf, 3, 4)]] bool fail(int at_line, const char *fmt, ...)
    {
        char text[512];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        error_ = std::string(filename_) + ":" + std::to_string(at_line) + ": " + text;
        return false;
    }

    void warn(int at_line, const std::string &text)
    {
        out_->warnings.push_back(std::string(filename_) + ":" + std::to_string(at_line) + ": " + text);
    }

    bool word(std::string &out, const char *what)
    {
        if (at_end())
            return fail(line(), "expected %s, found the end of the file", what);
        out = tokens_[pos_++].text;
        return true;
    }

    bool expect(std::string_view w)
    {
        if (peek_is(w)) {
            pos_++;
            return true;
        }
        if (at_end())
            return fail(line(), "expected '%.*s', found the end of the file", int(w.size()), w.data());
        return fail(line(), "expected '%.*s', found '%s'", int(w.size()), w.data(), tokens_[pos_].text.c_str());
    }

    bool number(double &out, const char *what)
    {
        int at = line();
        std::string text;
        if (!word(text, what))
            return false;
        errno = 0;
        char *end = nullptr;
        out = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || errno || !std::isfinite(out))
            return fail(at, "expected %s, found '%s'", what, text.c_str());
        return true;
    }

    bool integer(int &out, const char *what, int lo, int hi)
    {
        int at = line();
        double v;
        if (!number(v, what))
            return false;
        if (v != std::floor(v) || v < lo || v > hi)
            return fail(at, "%s must be a whole number from %d to %d", what, lo, hi);
        out = static_cast<int>(v);
        return true;
    }

    bool vec3(Vec3 &v, const char *what)
    {
        for (double &c : v)
            if (!number(c, what))
                return false;
        return true;
    }

    bool coords(Vec3 &v, const char *what)
    {
        int at = line();
        if (!vec3(v, what))
            return false;
        for (double c : v)
            if (std::fabs(c) > MAP_COORD_LIMIT)
                return fail(at, "%s %g lies beyond %g", what, c, MAP_COORD_LIMIT);
        return true;
    }

    bool texture_name(std::string &out)
    {
        int at = line();
        if (!word(out, "a texture name"))
            return false;
        if (out.empty() || out.size() > MAP_NAME_MAX)
            return fail(at, "texture name '%s' must have 1 to %zu characters", out.c_str(), MAP_NAME_MAX);
        for (char c : out)
            if (std::isspace(static_cast<unsigned char>(c)) || c == '\\' || c == '.')
                return fail(at, "texture name '%s' may not hold spaces, backslashes or dots", out.c_str());
        return true;
    }

    bool key_values(SourceEntity &e, bool allow_brushes, std::vector<SourceBrush> *brushes);
    bool brush(SourceBrush &b);
    bool face(SourceBrush &b, bool &all_set, std::array<bool, BOX_SIDES> &set);
    bool light_option(Vec3 &colour, double &intensity, int &style, bool &found);
    bool light(SourceLight &l);
    bool surface_light(SourceSurfaceLight &l);
    bool light_style(int at);
    bool area(SourceArea &a);
    bool animation(std::vector<std::string> &names);
    bool check_keys(const SourceEntity &e, const std::vector<std::pair<std::string, std::string>> &keys,
                    EntityPlace place);
    bool world_key(int at, const std::string &key, const std::string &value);
    void check_styles();
};

bool Parser::check_keys(const SourceEntity &e, const std::vector<std::pair<std::string, std::string>> &keys,
                        EntityPlace place)
{
    std::string problem;
    std::vector<std::string> warnings;
    const bool ok = entity_keys_check(keys, place, problem, warnings);
    for (const std::string &w : warnings)
        warn(e.line, w);
    return ok || fail(e.line, "%s", problem.c_str());
}

// Sets a worldspawn key; a light style's pattern may be given once.
bool Parser::world_key(int at, const std::string &key, const std::string &value)
{
    if (key.rfind(LIGHTSTYLE_KEY, 0) == 0) {
        // The key's form was checked: a style from 1 to 63.
        const int style = std::atoi(key.c_str() + LIGHTSTYLE_KEY.size());
        if (pattern_line_[style])
            return fail(at, "light style %d already has a pattern (line %d)", style, pattern_line_[style]);
        pattern_line_[style] = at;
    }
    out_->world.set(key, value);
    return true;
}

bool Parser::light_style(int at)
{
    int style = 0;
    if (!integer(style, "a light style", LIGHTSTYLE_PATTERN_FIRST, LIGHTSTYLE_PATTERN_LAST))
        return false;
    std::string pattern, problem;
    if (!word(pattern, "a light style pattern"))
        return false;
    if (!light_pattern_ok(pattern, problem))
        return fail(at, "%s", problem.c_str());
    return world_key(at, std::string(LIGHTSTYLE_KEY) + std::to_string(style), pattern);
}

bool Parser::area(SourceArea &a)
{
    a.line = line();
    if (!integer(a.area.number, "an area number", AREA_DEFAULT, WORLD_MAX_AREAS - 1))
        return false;
    if (!expect("{") || !expect("min") || !coords(a.area.box.mins, "a coordinate") || !expect("max") ||
        !coords(a.area.box.maxs, "a coordinate") || !expect("}"))
        return false;
    for (int i = 0; i < 3; i++)
        if (a.area.box.mins[i] >= a.area.box.maxs[i])
            return fail(a.line, "area min %g is not below max %g on axis %c", a.area.box.mins[i], a.area.box.maxs[i],
                        "xyz"[i]);
    return true;
}

// Lights of a style without a pattern stay at normal brightness, and a
// pattern no light uses changes nothing: both are likely slips.
void Parser::check_styles()
{
    struct Styled {
        int style, line;
    };
    std::vector<Styled> styled; // every light and surface light, in source order
    for (const SourceLight &l : out_->lights)
        styled.push_back({l.style, l.line});
    for (const SourceSurfaceLight &l : out_->surface_lights)
        styled.push_back({l.style, l.line});
    std::sort(styled.begin(), styled.end(), [](const Styled &a, const Styled &b) { return a.line < b.line; });
    std::vector<char> used(256, 0);
    for (const Styled &l : styled) {
        if (l.style == 0 || used[l.style]++)
            continue;
        if (l.style > LIGHTSTYLE_PATTERN_LAST)
            warn(l.line, "light style " + std::to_string(l.style) + " cannot have a pattern (styles " +
                             std::to_string(LIGHTSTYLE_PATTERN_FIRST) + " to " +
                             std::to_string(LIGHTSTYLE_PATTERN_LAST) + " can); it stays at normal light");
        else if (!pattern_line_[l.style])
            warn(l.line, "light style " + std::to_string(l.style) +
                             " has no pattern (lightstyle item); it stays at normal light");
    }
    for (int s = LIGHTSTYLE_PATTERN_FIRST; s <= LIGHTSTYLE_PATTERN_LAST; s++)
        if (!used[s] && pattern_line_[s])
            warn(pattern_line_[s], "light style " + std::to_string(s) + " has a pattern but no light of that style");
}

bool Parser::face(SourceBrush &b, bool &all_set, std::array<bool, BOX_SIDES> &set)
{
    int side = -1;
    if (const Token *t = peek(); t && !t->quoted)
        for (int s = 0; s < BOX_SIDES; s++)
            if (t->text == side_names[s])
                side = s;
    if (side >= 0)
        pos_++;
    SideTexture side_tex;
    if (!texture_name(side_tex.name))
        return false;
    for (;;) {
        if (peek_is("offset")) {
            pos_++;
            if (!number(side_tex.offset[0], "an s offset") || !number(side_tex.offset[1], "a t offset"))
                return false;
        } else if (peek_is("scale")) {
            pos_++;
            int at = line();
            if (!number(side_tex.scale[0], "an s scale") || !number(side_tex.scale[1], "a t scale"))
                return false;
            if (side_tex.scale[0] == 0 || side_tex.scale[1] == 0)
                return fail(at, "a texture scale may not be 0");
        } else if (peek_is("flags")) {
            pos_++;
            int count = 0;
            for (const Token *t = peek(); t && !t->quoted; t = peek()) {
                // Names may also be joined with '|'.
                std::string_view rest = t->text;
                std::uint32_t bits = 0;
                bool all_known = true;
                while (!rest.empty()) {
                    std::size_t bar = rest.find('|');
                    std::uint32_t bit;
                    if (!flag_bit(rest.substr(0, bar), bit)) {
                        all_known = false;
                        break;
                    }
                    bits |= bit;
                    rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
                }
                if (!all_known)
                    break;
                side_tex.flags |= bits;
                count++;
                pos_++;
            }
            if (!count)
                return fail(line(), "expected flag names (sky, warp, alpha33, alpha66, flowing) after 'flags'");
        } else {
            break;
        }
    }
    if (side < 0) {
        for (int s = 0; s < BOX_SIDES; s++)
            if (!set[s])
                b.sides[s] = side_tex;
        all_set = true;
    } else {
        b.sides[side] = side_tex;
        set[side] = true;
    }
    return true;
}

bool Parser::brush(SourceBrush &b)
{
    b.line = line();
    if (!expect("{") || !expect("min") || !coords(b.box.mins, "a coordinate") || !expect("max") ||
        !coords(b.box.maxs, "a coordinate"))
        return false;
    for (int i = 0; i < 3; i++)
        if (b.box.mins[i] >= b.box.maxs[i])
            return fail(b.line, "brush min %g is not below max %g on axis %c", b.box.mins[i], b.box.maxs[i], "xyz"[i]);
    bool all_set = false;
    std::array<bool, BOX_SIDES> set{};
    for (;;) {
        if (peek_is("}")) {
            pos_++;
            break;
        }
        if (peek_is("contents")) {
            pos_++;
            int at = line();
            std::string name;
            if (!word(name, "a contents name"))
                return false;
            bool found = false;
            for (const ContentsName &c : contents_names)
                if (name == c.name) {
                    b.contents = c.contents;
                    found = true;
                }
            if (!found)
                return fail(at, "unknown contents '%s' (solid, water, slime, lava, window, sky, empty)", name.c_str());
        } else if (peek_is("face")) {
            pos_++;
            if (!face(b, all_set, set))
                return false;
        } else if (at_end()) {
            return fail(b.line, "brush is not closed");
        } else {
            return fail(line(), "unexpected '%s' in a brush (min, max, contents, face)", peek()->text.c_str());
        }
    }
    for (int s = 0; s < BOX_SIDES; s++)
        if (!all_set && !set[s])
            return fail(b.line, "brush has no texture for side %s", side_names[s]);
    return true;
}

bool Parser::key_values(SourceEntity &e, bool allow_brushes, std::vector<SourceBrush> *brushes)
{
    e.line = line();
    if (!expect("{"))
        return false;
    for (;;) {
        if (peek_is("}")) {
            pos_++;
            return true;
        }
        if (at_end())
            return fail(e.line, "block is not closed");
        if (allow_brushes && peek_is("brush")) {
            pos_++;
            SourceBrush b;
            if (!brush(b))
                return false;
            brushes->push_back(std::move(b));
            continue;
        }
        int at = line();
        std::string key, value;
        if (!word(key, "a key"))
            return false;
        if (key == "{" || key == "}")
            return fail(at, "expected a key, found '%s'", key.c_str());
        if (!word(value, "a value"))
            return false;
        if (!tokens_[pos_ - 1].quoted && (value == "{" || value == "}"))
            return fail(at, "key '%s' has no value", key.c_str());
        if (key.find('"') != std::string::npos || value.find('"') != std::string::npos)
            return fail(at, "keys and values may not hold quotes");
        e.keys.emplace_back(std::move(key), std::move(value));
    }
}

// The options lights and surface lights share; false on a bad one, and
// `found` false at the first word that is none of them.
bool Parser::light_option(Vec3 &colour, double &intensity, int &style, bool &found)
{
    found = true;
    if (peek_is("colour") || peek_is("color")) {
        pos_++;
        int at = line();
        if (!vec3(colour, "a colour component"))
            return false;
        for (double c : colour)
            if (c < 0)
                return fail(at, "light colour components may not be negative");
    } else if (peek_is("intensity")) {
        pos_++;
        int at = line();
        if (!number(intensity, "an intensity"))
            return false;
        if (intensity <= 0)
            return fail(at, "light intensity must be above 0");
    } else if (peek_is("style")) {
        pos_++;
        if (!integer(style, "a light style", 0, 254))
            return false;
    } else {
        found = false;
    }
    return true;
}

bool Parser::light(SourceLight &l)
{
    l.line = line();
    bool origin = false, direction = false;
    int cone_line = 0;
    for (;;) {
        bool found = false;
        if (!light_option(l.colour, l.intensity, l.style, found))
            return false;
        if (found)
            continue;
        if (peek_is("origin")) {
            pos_++;
            if (!coords(l.origin, "a light origin"))
                return false;
            origin = true;
        } else if (peek_is("direction")) {
            pos_++;
            int at = line();
            if (!vec3(l.direction, "a direction component"))
                return false;
            if (l.direction == Vec3{0, 0, 0})
                return fail(at, "a spot light's direction may not be 0 0 0");
            direction = true;
        } else if (peek_is("cone")) {
            pos_++;
            cone_line = line();
            if (!number(l.cone, "a cone angle"))
                return false;
            if (l.cone < 1 || l.cone > 179)
                return fail(cone_line, "a spot light's cone must be from 1 to 179 degrees");
        } else {
            break;
        }
    }
    if (!origin)
        return fail(l.line, "light has no origin");
    if (cone_line && !direction)
        return fail(cone_line, "a cone needs a direction (light ... direction X Y Z cone DEGREES)");
    if (direction && !cone_line)
        l.cone = kDefaultCone;
    return true;
}

bool Parser::surface_light(SourceSurfaceLight &l)
{
    l.line = line();
    if (!texture_name(l.texture))
        return false;
    for (const SourceSurfaceLight &other : out_->surface_lights)
        if (other.texture == l.texture)
            return fail(l.line, "texture '%s' already gives light (line %d)", l.texture.c_str(), other.line);
    for (bool found = true; found;)
        if (!light_option(l.colour, l.intensity, l.style, found))
            return false;
    return true;
}

bool Parser::animation(std::vector<std::string> &names)
{
    int at = line();
    while (!at_end() && tokens_[pos_].line == at) {
        std::string name;
        if (!texture_name(name))
            return false;
        for (const std::string &n : names)
            if (n == name)
                return fail(at, "texture '%s' appears twice in one animation", name.c_str());
        names.push_back(std::move(name));
    }
    if (names.size() < 2)
        return fail(at, "an animation names at least two textures on its line");
    return true;
}

bool Parser::parse(MapSource &out)
{
    out_ = &out;
    while (!at_end()) {
        int at = line();
        std::string item = tokens_[pos_].text;
        bool quoted = tokens_[pos_].quoted;
        pos_++;
        if (quoted) {
            return fail(at, "expected an item (%s), found \"%s\"", kItems, item.c_str());
        } else if (item == "brush") {
            SourceBrush b;
            if (!brush(b))
                return false;
            out.brushes.push_back(std::move(b));
        } else if (item == "light") {
            SourceLight l;
            if (!light(l))
                return false;
            out.lights.push_back(l);
        } else if (item == "surfacelight") {
            SourceSurfaceLight l;
            if (!surface_light(l))
                return false;
            out.surface_lights.push_back(std::move(l));
        } else if (item == "entity") {
            SourceEntity e;
            if (!key_values(e, false, nullptr))
                return false;
            const std::string *cls = e.get("classname");
            if (!cls || cls->empty())
                return fail(e.line, "entity has no classname");
            if (*cls == "worldspawn")
                return fail(e.line, "worldspawn keys go in a 'worldspawn' block");
            if (e.get("model") && !e.get("model")->empty() && (*e.get("model"))[0] == '*')
                return fail(e.line, "inline models are made with a 'model' block");
            if (!check_keys(e, e.keys, EntityPlace::point))
                return false;
            out.entities.push_back(std::move(e));
        } else if (item == "worldspawn") {
            SourceEntity e;
            if (!key_values(e, false, nullptr))
                return false;
            std::vector<std::pair<std::string, std::string>> keys;
            for (auto &kv : e.keys)
                if (kv.first != "classname")
                    keys.push_back(kv);
            if (!check_keys(e, keys, EntityPlace::world))
                return false;
            for (const auto &[key, value] : keys)
                if (!world_key(e.line, key, value))
                    return false;
        } else if (item == "model") {
            SourceModel m;
            m.line = at;
            if (!word(m.name, "a model name"))
                return false;
            if (!key_values(m.entity, true, &m.brushes))
                return false;
            if (m.brushes.empty())
                return fail(at, "model '%s' has no brushes", m.name.c_str());
            if (!m.entity.get("classname"))
                return fail(at, "model '%s' has no classname", m.name.c_str());
            if (m.entity.get("model"))
                return fail(at, "model '%s' may not set its own \"model\" key", m.name.c_str());
            if (!check_keys(m.entity, m.entity.keys, EntityPlace::brush))
                return false;
            out.models.push_back(std::move(m));
        } else if (item == "animation") {
            std::vector<std::string> names;
            if (!animation(names))
                return false;
            for (const auto &cycle : out.animations)
                for (const std::string &n : cycle)
                    for (const std::string &m : names)
                        if (n == m)
                            return fail(at, "texture '%s' is already in an animation", n.c_str());
            out.animations.push_back(std::move(names));
        } else if (item == "lightstyle") {
            if (!light_style(at))
                return false;
        } else if (item == "area") {
            SourceArea a;
            if (!area(a))
                return false;
            out.areas.push_back(a);
        } else if (item == "ambient") {
            if (!number(out.ambient, "an ambient light level"))
                return false;
            if (out.ambient < 0 || out.ambient > 255)
                return fail(at, "ambient light must be from 0 to 255");
        } else {
            return fail(at, "unknown item '%s' (%s)", item.c_str(), kItems);
        }
    }
    if (out.brushes.empty())
        return fail(line(), "the map has no world brushes");
    check_styles();
    return true;
}

} // namespace

bool map_parse(std::string_view text, std::string_view filename, MapSource &out, std::string &error)
{
    out = MapSource{};
    std::vector<Token> tokens;
    int bad_line = 0;
    if (!tokenize(text, tokens, bad_line)) {
        error = std::string(filename) + ":" + std::to_string(bad_line) + ": quoted string is not closed on its line";
        return false;
    }
    Parser parser(std::move(tokens), filename, error);
    return parser.parse(out);
}

} // namespace kit
