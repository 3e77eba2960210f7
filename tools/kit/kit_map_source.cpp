// The map source parser: a tokenizer for words, quoted strings, braces and
// parentheses with # and // comments, and a recursive-descent reader of the
// items. After a mistake the reader skips to the next thing it can read (the
// next clause of a brush, the next key of an entity, the next item) and
// goes on, so that every mistake of a source is found in one run; an item
// with a mistake is left out of the map, which then does not compile.
#include "kit/kit_map_source.h"

#include "kit/kit_entity_keys.h"
#include "kit/kit_textures.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kit {

// Searches from the back, so when a block gives a key twice the later value wins. The pointer
// refers into `keys` and is good only until that list changes; an absent key gives null, which is
// distinct from a key with an empty value.
const std::string *SourceEntity::get(std::string_view key) const
{
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

// An existing key keeps its position and its recorded line and only takes the new value; `at_line`
// is used just for a key that is added.
void SourceEntity::set(std::string_view key, std::string_view value, int at_line)
{
    for (auto &kv : keys)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    // `keys` and `key_lines` grow together: entry i of one belongs to entry i of the other.
    // check_keys turns a key's index into a line number this way, so neither may be extended
    // alone.
    keys.emplace_back(key, value);
    key_lines.push_back(at_line);
}

// Builds "name:12: text", or "name: text" when the line is 0 or less. The sort in map_parse reads
// the line number back out of this form, so a change here needs one there too.
std::string MapSource::at(int line, std::string_view text) const
{
    return filename + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + std::string(text);
}

namespace {

// `text` holds a quoted string without its quotes. `quoted` is what keeps a string such as "}" or
// "min" from being taken for a brace or a keyword, so tests on syntax have to look at it as well
// as at the text.
struct Token {
    std::string text;
    int line;
    bool quoted;
};

// An unclosed quote takes the rest of its line, so that reading goes on.
void tokenize(std::string_view text, std::vector<Token> &out, std::vector<int> &unclosed)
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
            // Stops in front of the newline and leaves it to the main loop, which counts it;
            // passing it here would shift the line numbers of every later message.
            while (i < text.size() && text[i] != '\n')
                i++;
        } else if (c == '"') {
            // A string ends at the very next quote: a backslash is an ordinary character and there
            // are no escapes. Comment marks inside the quotes stay part of the text.
            std::size_t end = text.find('"', i + 1);
            std::size_t newline = text.find('\n', i + 1);
            // npos is the largest size_t, so when the last line has no newline `newline < end` is
            // false for a closed string, and only a missing or later quote counts as unclosed.
            if (end == std::string_view::npos || newline < end) {
                unclosed.push_back(line);
                end = newline == std::string_view::npos ? text.size() : newline;
                out.push_back(Token{std::string(text.substr(i + 1, end - i - 1)), line, true});
                // Goes on at the newline itself, not after it, so that it is still counted.
                i = end;
                continue;
            }
            out.push_back(Token{std::string(text.substr(i + 1, end - i - 1)), line, true});
            i = end + 1;
        } else if (c == '{' || c == '}' || c == '(' || c == ')') {
            out.push_back(Token{std::string(1, c), line, false});
            i++;
        } else {
            std::size_t start = i;
            // A word ends at white space, a brace, a parenthesis or a quote, but not at a comment
            // mark: `wall#2` and `a//b` are single words, while ` #2` after a space starts a
            // comment. `(0` gives two tokens without a space between them.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '{' &&
                   text[i] != '}' && text[i] != '(' && text[i] != ')' && text[i] != '"')
                i++;
            out.push_back(Token{std::string(text.substr(start, i - start)), line, false});
        }
    }
}

struct FlagName {
    const char *name;
    std::uint32_t bit;
};
// texture_options spells these names out again in its message about missing flags, so a new flag
// has to be added there too.
constexpr FlagName flag_names[] = {
    {"sky", TEXF_SKY},         {"warp", TEXF_WARP},       {"alpha33", TEXF_ALPHA33},
    {"alpha66", TEXF_ALPHA66}, {"flowing", TEXF_FLOWING},
};

// Matches the whole name, case included. An unknown or empty name gives false and leaves `bit`
// unset, so callers may read it only after true.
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

// The same words as `item_words`, as text for messages. A new item needs its word in both lists
// and a branch in Parser::item; without the entry in `item_words`, recovery after a mistake would
// run past it.
constexpr const char *kItems =
    "brush, light, surfacelight, lightstyle, area, entity, model, worldspawn, animation, ambient";
constexpr std::string_view item_words[] = {"brush",  "light", "surfacelight", "lightstyle", "area",
                                           "entity", "model", "worldspawn",   "animation",  "ambient"};
// The words that can start a clause in a brush. skip_clause stops at them after a mistake, so a
// clause missing here would be skipped along with the bad one before it.
constexpr std::string_view brush_words[] = {"min", "max", "contents", "detail", "face", "side"};
// Serves two purposes: skip_clause stops at these words, and item_here uses them to tell a `light`
// item from an entity key of that name.
constexpr std::string_view light_words[] = {"origin", "colour", "color", "intensity", "style", "direction", "cone"};
// A spot light without a cone of its own.
constexpr double kDefaultCone = 60;

// Where the options lights and surface lights share are read into.
struct SourceLightOptions {
    Vec3 *colour;
    double *intensity;
    int *style;
};

template <std::size_t N> bool one_of(const std::string_view (&words)[N], std::string_view w)
{
    return std::find(std::begin(words), std::end(words), w) != std::end(words);
}

// Two sides of one brush on the same plane: the tolerance the compiler's
// plane table joins planes with.
bool same_plane(const Plane &a, const Plane &b)
{
    // The facing counts: planes at z = 64 facing up and down have normals 0 0 1 and 0 0 -1, which
    // differ by 2 on z, so they are not the same plane. Only sides that face the same way at the
    // same distance match.
    for (int k = 0; k < 3; k++)
        if (std::fabs(a.normal[k] - b.normal[k]) > 1e-6)
            return false;
    return std::fabs(a.dist - b.dist) < 1e-3;
}

// How a side is named in a message at its own line, and elsewhere.
std::string side_here(const SourceSide &s)
{
    // `box_side` is an index into BOX_SIDE_NAMES for a side that came from min and max, and
    // negative for one given by three points, which has no name.
    return s.box_side >= 0 ? "side " + std::string(BOX_SIDE_NAMES[s.box_side]) : "this side";
}

std::string side_label(const SourceSide &s)
{
    return s.box_side >= 0 ? "side " + std::string(BOX_SIDE_NAMES[s.box_side])
                           : "the side on line " + std::to_string(s.line);
}

// A cursor over the token list, with small readers that take what they expect and move on. A
// reader that returns false has already recorded its error through fail, so callers only decide
// where to resume (skip_clause or skip_item) and whether to keep the item. Results and messages go
// straight into the MapSource.
class Parser {
public:
    // `out` is held by reference and has to outlive the parser.
    Parser(std::vector<Token> tokens, MapSource &out) : tokens_(std::move(tokens)), out_(out) {}

    void parse();

private:
    std::vector<Token> tokens_;
    // The next unread token. It only ever moves forward; looking ahead is done with peek.
    std::size_t pos_ = 0;
    MapSource &out_;
    // Indexed by style number. 0 stands for no pattern yet, which works because source lines count
    // from 1.
    int pattern_line_[LIGHTSTYLE_PATTERN_LAST + 1] = {}; // where each style's pattern was given
    int world_line_ = 0;                                 // the worldspawn block's line
    // Counted before the brush is read, so that a source whose one brush has a mistake is not also
    // told that it has no brushes.
    int brush_items_ = 0;                                // world brushes given, with mistakes or not

    bool at_end() const { return pos_ >= tokens_.size(); }
    // Gives null past the last token. The pointer stays good while parsing, as the token list is
    // not changed after construction.
    const Token *peek(std::size_t ahead = 0) const
    {
        return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
    }
    // A quoted token never matches, whatever its text, so keywords and braces are recognised only
    // when written bare.
    bool peek_is(std::string_view word, std::size_t ahead = 0) const
    {
        const Token *t = peek(ahead);
        return t && !t->quoted && t->text == word;
    }
    // At the end of the source this is the last token's line, and 1 for a source without tokens,
    // so a message about something missing still has a line to name.
    int line() const { return at_end() ? (tokens_.empty() ? 1 : tokens_.back().line) : tokens_[pos_].line; }
    std::string found() const
    {
        return at_end() ? std::string("the end of the file") : "'" + tokens_[pos_].text + "'";
    }

    // Returns false in every case, so that a reader can write `return fail(...)` or `ok =
    // fail(...)`. The format attribute counts the hidden `this` as argument 1, which makes `fmt`
    // the third. Text beyond 511 characters is cut off.
    [[gnu::format(printf, 3, 4)]] bool fail(int at_line, const char *fmt, ...)
    {
        char text[512];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        out_.errors.push_back(out_.at(at_line, text));
        return false;
    }

    // Takes finished text, not a format, so a percent sign from the source is harmless in it.
    // Warnings do not make map_parse return false.
    void warn(int at_line, const std::string &text) { out_.warnings.push_back(out_.at(at_line, text)); }

    // An unquoted item word where an item can begin: it ends a block that
    // was never closed.
    bool item_here() const
    {
        // The word alone is not enough, since an entity may have a key named like an item. The
        // tokens after it decide: the tests below ask for what would follow in a real item,
        // without moving the cursor.
        const Token *t = peek();
        if (!t || t->quoted || !one_of(item_words, t->text))
            return false;
        const Token *next = peek(1);
        // `model door {` begins an item, whereas `model "x"` followed by another key is a key with
        // its value.
        if (t->text == "model")
            return next && peek_is("{", 2);
        // `light origin 0 0 64` is an item because `origin` is a light option; `light 300` inside
        // an entity block stays a key with the value 300.
        if (t->text == "light")
            return next && !next->quoted && one_of(light_words, next->text);
        if (t->text == "area")
            return next && peek_is("{", 2);
        if (t->text == "brush" || t->text == "entity" || t->text == "worldspawn")
            return peek_is("{", 1);
        // For the remaining items a bare word has to follow: `ambient 20` counts as an item, while
        // `ambient "20"` in a block is read as a key and its value.
        return next && !next->quoted;
    }

    // Past the rest of a clause: up to the next word in `words`, a closing
    // brace or an item.
    template <std::size_t N> void skip_clause(const std::string_view (&words)[N])
    {
        // Leaves the word it stops at unread, for the caller's loop. The caller must already be
        // past the failed clause's own keyword, or this would stop there at once and the same
        // clause would be read again.
        while (!at_end()) {
            const Token &t = tokens_[pos_];
            if (!t.quoted && (t.text == "}" || one_of(words, t.text) || one_of(item_words, t.text)))
                return;
            pos_++;
        }
    }

    // Past the rest of an item whose form is lost: up to the next item at
    // this depth, or past the brace that closes the block being read.
    void skip_item(int depth)
    {
        // `depth` is how many of the item's blocks are open already: 0 when its '{' is still to
        // come, 1 when it was read. After a bad number in `area x { min 0 0 0 }` the call starts
        // with 0, goes to 1 at '{' and returns just past the '}'. Item words are looked for only
        // at depth 0, so those inside a block are skipped with it.
        while (!at_end()) {
            const Token &t = tokens_[pos_];
            if (!t.quoted) {
                if (t.text == "{") {
                    depth++;
                } else if (t.text == "}") {
                    if (depth == 0)
                        return; // not the item's: the reader reports it
                    pos_++;
                    if (--depth == 0)
                        return;
                    // The brace was passed above; falling through would skip one token too many.
                    continue;
                } else if (depth == 0 && item_here()) {
                    return;
                }
            }
            pos_++;
        }
    }

    // Takes any token, quoted or bare, even a brace. Where a brace would be a mistake, the caller
    // has to test for it first.
    bool word(std::string &out, const char *what)
    {
        if (at_end())
            return fail(line(), "expected %s, found the end of the file", what);
        out = tokens_[pos_++].text;
        return true;
    }

    // A token that does not match is left unread, so that recovery can still see it, for instance
    // when it is the closing brace. The precision in the format is needed because a string_view
    // has no terminating zero to rely on.
    bool expect(std::string_view w)
    {
        if (peek_is(w)) {
            pos_++;
            return true;
        }
        return fail(line(), "expected '%.*s', found %s", int(w.size()), w.data(), found().c_str());
    }

    // Accepts whatever strtod does, such as `1e3`, and quoted numbers too. On failure the token
    // stays unread, but `out` may have been overwritten, so its value counts only after true.
    bool number(double &out, const char *what)
    {
        int at = line();
        if (at_end())
            return fail(at, "expected %s, found the end of the file", what);
        const Token &t = tokens_[pos_];
        errno = 0;
        char *end = nullptr;
        out = std::strtod(t.text.c_str(), &end);
        // Each test catches something strtod lets by: empty text leaves `*end` at zero just like a
        // full match, `12a` leaves `*end` at 'a', 1e999 sets errno, and `inf` and `nan` parse
        // without error but are not finite.
        if (t.text.empty() || *end || errno || !std::isfinite(out) ||
            (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "(" || t.text == ")")))
            return fail(at, "expected %s, found '%s'", what, t.text.c_str());
        pos_++;
        return true;
    }

    bool integer(int &out, const char *what, int lo, int hi)
    {
        int at = line();
        double v;
        if (!number(v, what))
            return false;
        // The range is tested while the value is still a double, so the cast below cannot
        // overflow. `3.0` passes and `3.5` does not. Unlike a token that is no number, one that is
        // out of range has been consumed by now.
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

    // Reads all three numbers before it judges them, so after a range error the cursor stands
    // behind the whole vector. The limit itself is allowed, on either side of 0.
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
        // A bare '}' or '(' here means that the name was left out. It is not consumed, so the end
        // of the block is still seen by whoever recovers.
        if (at_end() || (!tokens_[pos_].quoted && (tokens_[pos_].text == "}" || tokens_[pos_].text == "(")))
            return fail(at, "expected a texture name, found %s", found().c_str());
        if (!word(out, "a texture name"))
            return false;
        if (out.empty() || out.size() > MAP_NAME_MAX)
            return fail(at, "texture name '%s' must have 1 to %zu characters", out.c_str(), MAP_NAME_MAX);
        // A leading sign is kept for sides of a box: face reads a bare word that starts with one
        // as a side such as `+x`, so a texture named that way could not be told apart.
        if (out[0] == '+' || out[0] == '-')
            return fail(at, "texture name '%s' may not start with '%c'", out.c_str(), out[0]);
        for (char c : out)
            if (std::isspace(static_cast<unsigned char>(c)) || c == '\\' || c == '.' || c == '(' || c == ')')
                return fail(at, "texture name '%s' may not hold spaces, backslashes, dots or parentheses", out.c_str());
        return true;
    }

    bool texture_options(SideTexture &tex);
    bool brush(SourceBrush &b, int at);
    bool face(std::array<SideTexture, BOX_SIDES> &tex, std::array<int, BOX_SIDES> &lines, bool &all_set,
              std::array<bool, BOX_SIDES> &set);
    bool side(SourceSide &s);
    bool solid(SourceBrush &b);
    bool key_values(SourceEntity &e, const char *what, std::vector<SourceBrush> *brushes);
    bool light_option(SourceLightOptions o, bool &found);
    bool light(SourceLight &l, int at);
    bool surface_light(SourceSurfaceLight &l, int at);
    void light_style(int at);
    bool area(SourceArea &a, int at);
    bool animation(std::vector<std::string> &names, int at);
    bool check_keys(const SourceEntity &e, const std::vector<std::pair<std::string, std::string>> &keys,
                    const std::vector<int> &lines, EntityPlace place);
    bool world_key(int at, const std::string &key, const std::string &value);
    void item();
    void check_styles();
    void check_starts();
    void check_textures();
};

// A texture the kit does not make is missing from the game directory the
// build writes, unless the designer paints it: worth saying once, where it
// is first used.
void Parser::check_textures()
{
    // Names already warned about, so that a texture used on many sides gives one line.
    std::vector<std::string> seen;
    auto note = [&](const std::string &name, int at) {
        if (texture_known(name) || std::find(seen.begin(), seen.end(), name) != seen.end())
            return;
        seen.push_back(name);
        warn(at, "texture \"" + name + "\" is not one the kit makes (vendril-kit textures)");
    };
    // Holds pointers to names inside `out_`. That works because only the warnings list grows while
    // they are in use.
    std::vector<std::pair<int, const std::string *>> uses;
    auto brushes = [&](const std::vector<SourceBrush> &list) {
        for (const SourceBrush &b : list)
            for (const SourceSide &side : b.sides)
                uses.emplace_back(side.line, &side.texture.name);
    };
    brushes(out_.brushes);
    for (const SourceModel &m : out_.models)
        brushes(m.brushes);
    for (std::size_t a = 0; a < out_.animations.size(); a++)
        for (const std::string &name : out_.animations[a])
            uses.emplace_back(out_.animation_lines[a], &name);
    std::stable_sort(uses.begin(), uses.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[at, name] : uses)
        note(*name, at);
}

// `keys` and `lines` must run in parallel. They are passed apart from `e` because worldspawn
// checks a filtered copy of its keys; `e` supplies the line for problems that belong to no single
// key.
bool Parser::check_keys(const SourceEntity &e, const std::vector<std::pair<std::string, std::string>> &keys,
                        const std::vector<int> &lines, EntityPlace place)
{
    bool ok = true;
    for (const KeyProblem &p : entity_keys_check(keys, place)) {
        const int at = p.key >= 0 ? lines[static_cast<std::size_t>(p.key)] : e.line;
        // Errors make the result false, while warnings are recorded and leave it as it is. All
        // problems are reported, not just the first.
        if (p.error)
            ok = fail(at, "%s", p.text.c_str());
        else
            warn(at, p.text);
    }
    return ok;
}

// Sets a worldspawn key; a light style's pattern may be given once.
bool Parser::world_key(int at, const std::string &key, const std::string &value)
{
    // rfind with position 0 tests whether the key starts with the prefix.
    if (key.rfind(LIGHTSTYLE_KEY, 0) == 0) {
        // The key's form was checked: a style from 1 to 63.
        const int style = std::atoi(key.c_str() + LIGHTSTYLE_KEY.size());
        // The `lightstyle` item and a worldspawn key both end up here, so a style that is given
        // once in each way is caught as well as one given twice in the same way.
        if (pattern_line_[style])
            return fail(at, "light style %d already has a pattern (line %d)", style, pattern_line_[style]);
        pattern_line_[style] = at;
    }
    out_.world.set(key, value, at);
    return true;
}

void Parser::light_style(int at)
{
    int style = 0;
    std::string pattern, problem;
    if (!integer(style, "a light style", LIGHTSTYLE_PATTERN_FIRST, LIGHTSTYLE_PATTERN_LAST) ||
        !word(pattern, "a light style pattern")) {
        skip_item(0);
        return;
    }
    // The item has been read to its end by now, so a bad pattern needs no skipping, unlike the
    // failure above.
    if (!light_pattern_ok(pattern, problem)) {
        fail(at, "%s", problem.c_str());
        return;
    }
    // The item is another way to write a worldspawn key: style 5 becomes the prefix followed by
    // "5", and world_key stores it and guards against a second pattern.
    world_key(at, std::string(LIGHTSTYLE_KEY) + std::to_string(style), pattern);
}

// Reads `area N { min X Y Z max X Y Z }`, with min and max in either order. Unlike brush, it gives
// up at the first bad clause and skips the rest of the block.
bool Parser::area(SourceArea &a, int at)
{
    a.line = at;
    if (!integer(a.area.number, "an area number", AREA_DEFAULT, WORLD_MAX_AREAS - 1) || !expect("{")) {
        skip_item(0);
        return false;
    }
    bool ok = true, have_min = false, have_max = false;
    for (;;) {
        if (at_end())
            return fail(at, "area is not closed");
        if (peek_is("}")) {
            pos_++;
            break;
        }
        if (item_here())
            return fail(at, "area is not closed (its '{' has no '}' before line %d)", line());
        const int cl = line();
        const bool is_min = peek_is("min");
        if (is_min || peek_is("max")) {
            pos_++;
            if (!coords(is_min ? a.area.box.mins : a.area.box.maxs, "a coordinate")) {
                ok = false;
                // Depth 1, because the area's '{' has been read: the next '}' at this level ends
                // the skip.
                skip_item(1);
                return false;
            }
            (is_min ? have_min : have_max) = true;
            continue;
        }
        ok = fail(cl, "unexpected %s in an area (min, max)", found().c_str());
        skip_item(1);
        return false;
    }
    if (!have_min || !have_max)
        return fail(at, "area needs both min and max");
    // Equal values fail too, as the box would have no volume: min 0 0 0 with max 64 64 0 is
    // refused on z. Each bad axis gets its own message.
    for (int i = 0; i < 3; i++)
        if (a.area.box.mins[i] >= a.area.box.maxs[i])
            ok = fail(at, "area min %g is not below max %g on axis %c", a.area.box.mins[i], a.area.box.maxs[i],
                      "xyz"[i]);
    return ok;
}

// Lights of a style without a pattern stay at normal brightness, and a
// pattern no light uses changes nothing: both are likely slips.
void Parser::check_styles()
{
    // Just what the warnings need, so that both kinds of light can be sorted into one list.
    struct Styled {
        int style, line;
    };
    std::vector<Styled> styled; // every light and surface light, in source order
    for (const SourceLight &l : out_.lights)
        styled.push_back({l.style, l.line});
    for (const SourceSurfaceLight &l : out_.surface_lights)
        styled.push_back({l.style, l.line});
    std::sort(styled.begin(), styled.end(), [](const Styled &a, const Styled &b) { return a.line < b.line; });
    // One slot per style; light_option lets in 0 to 254, so indexing by a light's style stays in
    // range.
    std::vector<char> used(256, 0);
    for (const Styled &l : styled) {
        if (l.style == 0 || used[l.style]++)
            continue;
        // This test has to come before the next one: `pattern_line_` ends at
        // LIGHTSTYLE_PATTERN_LAST and has no slot for a higher style.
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

// The host starts the view at the first player start, or at the middle of
// the map without one.
void Parser::check_starts()
{
    // The line of the first start, or 0 while none has been met. Each further start is warned
    // about at its own line.
    int first = 0;
    for (const SourceEntity &e : out_.entities) {
        const std::string *cls = e.get("classname");
        if (!cls || *cls != "info_player_start")
            continue;
        if (!first)
            first = e.line;
        else
            warn(e.line, "a second info_player_start: the host starts the view at the first (line " +
                             std::to_string(first) + ")");
    }
    if (!first)
        warn(0, "the map has no info_player_start: the host starts the view in the middle of the map");
}

// Reads options in any order until a word is none of them, and leaves that word for the caller. An
// option given again replaces the earlier value, except `flags`, which adds to it. What is not
// given keeps the value `tex` came with.
bool Parser::texture_options(SideTexture &tex)
{
    for (;;) {
        const int at = line();
        if (peek_is("offset")) {
            pos_++;
            if (!number(tex.offset[0], "an s offset") || !number(tex.offset[1], "a t offset"))
                return false;
        } else if (peek_is("scale")) {
            pos_++;
            if (!number(tex.scale[0], "an s scale") || !number(tex.scale[1], "a t scale"))
                return false;
            // Checked after both factors are read, so the cursor is past the clause. Negative
            // factors are accepted.
            if (tex.scale[0] == 0 || tex.scale[1] == 0)
                return fail(at, "a texture scale may not be 0");
        } else if (peek_is("rotate")) {
            pos_++;
            if (!number(tex.rotate, "a turn in degrees"))
                return false;
        } else if (peek_is("align")) {
            pos_++;
            std::string how;
            if (!word(how, "world or side after 'align'"))
                return false;
            if (how != "world" && how != "side")
                return fail(at, "expected world or side after 'align', found '%s'", how.c_str());
            tex.side_space = how == "side";
        } else if (peek_is("flags")) {
            pos_++;
            int count = 0;
            // The list of names has no end mark: it stops at the first word that is not made of
            // known flags. In `flags sky|warp flowing scale 2 2` the first word sets two bits and
            // the second one, and `scale` ends the list and is then read by the outer loop as an
            // option.
            for (const Token *t = peek(); t && !t->quoted; t = peek()) {
                // Names may also be joined with '|'.
                std::string_view rest = t->text;
                // Gathered per word and merged only once every part is known, so a word like
                // `sky|bad` adds nothing and stays unread.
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
                    // Without a bar, `substr(0, npos)` above took the whole word, and nothing is
                    // left to read.
                    rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
                }
                if (!all_known)
                    break;
                tex.flags |= bits;
                count++;
                pos_++;
            }
            if (!count)
                return fail(line(), "expected flag names (sky, warp, alpha33, alpha66, flowing) after 'flags'");
        } else {
            return true;
        }
    }
}

// Reads `face [side] texture options`. The arrays are written only after the whole clause has been
// read, so a bad clause changes none of the sides.
bool Parser::face(std::array<SideTexture, BOX_SIDES> &tex, std::array<int, BOX_SIDES> &lines, bool &all_set,
                  std::array<bool, BOX_SIDES> &set)
{
    const int at = line();
    int side = -1;
    // Only a bare word can name a side. A quoted one goes on to texture_name, which refuses a
    // leading sign.
    if (const Token *t = peek(); t && !t->quoted && !t->text.empty() && (t->text[0] == '+' || t->text[0] == '-')) {
        for (int s = 0; s < BOX_SIDES; s++)
            if (t->text == BOX_SIDE_NAMES[s])
                side = s;
        if (side < 0)
            return fail(at, "'%s' is not a side of a box (+x -x +y -y +z -z)", t->text.c_str());
        pos_++;
    }
    SideTexture side_tex;
    if (!texture_name(side_tex.name) || !texture_options(side_tex))
        return false;
    // A face without a side fills the sides that no clause has named. With `face +z grass` and
    // `face wall`, in either order, +z ends up with grass and the other five with wall, since only
    // named sides are marked in `set`.
    if (side < 0) {
        for (int s = 0; s < BOX_SIDES; s++)
            if (!set[s]) {
                tex[s] = side_tex;
                lines[s] = at;
            }
        all_set = true;
    } else {
        tex[side] = side_tex;
        lines[side] = at;
        set[side] = true;
    }
    return true;
}

// Reads three points in parentheses, a texture name and its options. `box_side` is not touched
// here.
bool Parser::side(SourceSide &s)
{
    s.line = line();
    Vec3 p[3];
    for (Vec3 &v : p)
        if (!expect("(") || !coords(v, "a coordinate") || !expect(")"))
            return false;
    if (!texture_name(s.texture.name) || !texture_options(s.texture))
        return false;
    // Tested last, when the clause is fully read, so points in one line do not leave half a clause
    // behind.
    if (!plane_from_points(p[0], p[1], p[2], s.plane))
        return fail(s.line, "the three points of a side lie on one line");
    return true;
}

// The solid the sides bound: every side's plane its own, the sides closing
// around some volume.
bool Parser::solid(SourceBrush &b)
{
    std::vector<Plane> planes;
    for (std::size_t i = 0; i < b.sides.size(); i++) {
        // Each side is compared with those before it, so the message stands at the later of two
        // equal sides and names the earlier one.
        for (std::size_t j = 0; j < i; j++)
            if (same_plane(b.sides[i].plane, b.sides[j].plane))
                return fail(b.sides[i].line, "%s lies on the same plane as %s", side_here(b.sides[i]).c_str(),
                            side_label(b.sides[j]).c_str());
        planes.push_back(b.sides[i].plane);
    }
    // Runs parallel to `planes` and so to `b.sides`: polygon i is what remains of side i, and is
    // empty when the other sides cut all of it away.
    std::vector<Polygon> faces;
    std::string problem;
    if (!brush_solid(planes, faces, problem))
        return fail(b.line, "brush %s", problem.c_str());
    // A box that other sides cut is a shorthand: the sides of the box they
    // cut off were never meant to be seen.
    const bool cut_box = std::any_of(b.sides.begin(), b.sides.end(), [](const SourceSide &s) { return s.box_side < 0; });
    // Taken from the corners of the finished solid, not from min and max, so a box that is cut by
    // other sides can get smaller bounds than it was written with.
    b.bounds = box_empty();
    for (std::size_t i = 0; i < faces.size(); i++) {
        // Without the exception, a box made into a wedge would bring a warning for each of its
        // sides that the slope removed. A side given by points still gets one, and so does a plain
        // box's side.
        if (faces[i].empty() && !(cut_box && b.sides[i].box_side >= 0))
            warn(b.sides[i].line, side_here(b.sides[i]) +
                                      " does not touch the brush: the other sides cut it off, so its texture is "
                                      "never seen");
        for (const Vec3 &v : faces[i])
            box_add_point(b.bounds, v);
    }
    // The points of each side were within the limit, but their planes can meet far outside it, so
    // the corners need a check of their own. ON_EPSILON leaves room for rounding at the limit
    // itself.
    for (int k = 0; k < 3; k++)
        if (std::fabs(b.bounds.mins[k]) > MAP_COORD_LIMIT + ON_EPSILON ||
            std::fabs(b.bounds.maxs[k]) > MAP_COORD_LIMIT + ON_EPSILON)
            return fail(b.line, "brush reaches beyond %g on axis %c", MAP_COORD_LIMIT, "xyz"[k]);
    return true;
}

// Reads the clauses first and puts the brush together after the closing brace, because a face may
// come before the min and max it belongs to. The caller has already passed the word `brush`; `at`
// is its line.
bool Parser::brush(SourceBrush &b, int at)
{
    b.line = at;
    if (!peek_is("{")) {
        fail(line(), "expected '{' after 'brush', found %s", found().c_str());
        skip_item(0);
        return false;
    }
    pos_++;
    bool ok = true, have_min = false, have_max = false, all_set = false;
    Box box;
    std::array<SideTexture, BOX_SIDES> tex;
    std::array<int, BOX_SIDES> tex_lines{};
    std::array<bool, BOX_SIDES> set{};
    int first_face = 0, detail_line = 0;
    std::vector<SourceSide> sides;
    for (;;) {
        if (at_end())
            return fail(at, "brush is not closed");
        const Token &t = tokens_[pos_];
        if (!t.quoted && t.text == "}") {
            pos_++;
            break;
        }
        // The bare word is enough here, without the look ahead of item_here, because no brush
        // clause starts with an item's word.
        if (!t.quoted && one_of(item_words, t.text))
            return fail(at, "brush is not closed (its '{' has no '}' before line %d)", t.line);
        const int cl = t.line;
        const bool is_min = peek_is("min");
        bool clause_ok = true;
        if (is_min || peek_is("max")) {
            pos_++;
            bool &have = is_min ? have_min : have_max;
            // The numbers of a repeated clause are not read; skip_clause below passes over them.
            if (have)
                clause_ok = fail(cl, "%s is given twice", is_min ? "min" : "max");
            else
                clause_ok = coords(is_min ? box.mins : box.maxs, "a coordinate");
            have = true;
        } else if (peek_is("contents")) {
            pos_++;
            std::string name;
            clause_ok = word(name, "a contents name");
            if (clause_ok) {
                auto c = std::find_if(std::begin(contents_names), std::end(contents_names),
                                      [&](const ContentsName &n) { return name == n.name; });
                if (c == std::end(contents_names))
                    clause_ok = fail(cl, "unknown contents '%s' (solid, water, slime, lava, window, sky, empty)",
                                     name.c_str());
                else
                    b.contents = c->contents;
            }
        } else if (peek_is("detail")) {
            pos_++;
            b.detail = true;
            detail_line = cl;
        } else if (peek_is("face")) {
            pos_++;
            // Kept for the message when it turns out that there is no box for the faces to belong
            // to.
            if (!first_face)
                first_face = cl;
            clause_ok = face(tex, tex_lines, all_set, set);
        } else if (peek_is("side")) {
            pos_++;
            SourceSide s;
            clause_ok = side(s);
            // Collected apart, so that the sides of the box can be put in front of them once the
            // block is complete.
            if (clause_ok)
                sides.push_back(std::move(s));
        } else {
            fail(cl, "unexpected %s in a brush (min, max, contents, detail, face, side)", found().c_str());
            pos_++;
            clause_ok = false;
        }
        // Reading goes on with the next clause, so several mistakes in one brush each get their
        // message.
        if (!clause_ok) {
            ok = false;
            skip_clause(brush_words);
        }
    }
    // A brush whose clauses had mistakes is not judged as a whole: what it
    // would say follows from them.
    if (!ok)
        return false;
    // True for one and false for the other: half a box.
    if (have_min != have_max)
        ok = fail(at, "brush has %s but no %s", have_min ? "min" : "max", have_min ? "max" : "min");
    if (have_min && have_max) {
        bool flat = false;
        // `flat` limits this to one message, for the first bad axis, even if the box is wrong on
        // all three.
        for (int i = 0; i < 3; i++)
            if (box.mins[i] >= box.maxs[i] && !flat) {
                flat = true;
                ok = fail(at, "brush min %g is not below max %g on axis %c", box.mins[i], box.maxs[i], "xyz"[i]);
            }
        for (int s = 0; s < BOX_SIDES; s++) {
            if (!all_set && !set[s]) {
                ok = fail(at, "brush has no texture for side %s", BOX_SIDE_NAMES[s]);
                continue;
            }
            // The line is that of the `face` clause, so later messages about the side point at its
            // texture and not at the start of the brush. The last value, `s`, marks it as a side
            // of the box.
            b.sides.push_back(SourceSide{box_side_plane(box, s), tex[s], tex_lines[s], s});
        }
    } else if (first_face) {
        ok = fail(first_face, "'face' gives the sides of a box their textures, but this brush has no min and max");
    }
    b.sides.insert(b.sides.end(), sides.begin(), sides.end());
    if (ok && b.sides.empty())
        ok = fail(at, "brush has no sides: give it a box (min, max) or its sides ('side')");
    // `detail_line` is set wherever `detail` is read, so the message points at that word.
    if (b.detail && b.contents == SourceContents::empty)
        ok = fail(detail_line, "an empty brush cannot be detail: only structural brushes carve open space");
    // solid runs only when all is well so far; the planes of a flat box, for instance, would not
    // bound anything.
    return ok && solid(b);
}

// Reads a block of key and value pairs for entity, worldspawn and model. `brushes` is null for the
// first two; a model passes its list, and then `brush` inside the block starts a nested brush. A
// bad pair or brush makes the result false, but reading goes on to the closing brace.
bool Parser::key_values(SourceEntity &e, const char *what, std::vector<SourceBrush> *brushes)
{
    // Callers have passed the item's word, so this is the line of the '{', which can be below the
    // word itself.
    e.line = line();
    if (!peek_is("{")) {
        fail(line(), "expected '{', found %s", found().c_str());
        skip_item(0);
        return false;
    }
    pos_++;
    bool ok = true;
    for (;;) {
        if (at_end())
            return fail(e.line, "%s block is not closed", what);
        if (peek_is("}")) {
            pos_++;
            return ok;
        }
        // Has to come before item_here, which would take `brush {` for a new item and call the
        // block unclosed.
        if (brushes && peek_is("brush")) {
            const int at = line();
            pos_++;
            SourceBrush b;
            if (brush(b, at))
                brushes->push_back(std::move(b));
            else
                ok = false;
            continue;
        }
        if (item_here())
            return fail(e.line, "%s block is not closed (its '{' has no '}' before line %d)", what, line());
        const int at = line();
        if (peek_is("{")) {
            ok = fail(at, "expected a key, found '{'");
            // Starts at the stray '{' with depth 0, and so passes it and everything up to its
            // matching '}'.
            skip_item(0);
            continue;
        }
        std::string key = tokens_[pos_++].text, value;
        // The '}' stays unread, so that the block still closes in the normal way.
        if (at_end() || peek_is("}")) {
            ok = fail(at, "key '%s' has no value", key.c_str());
            continue;
        }
        value = tokens_[pos_++].text;
        // Appended directly and not through `set`, so a repeated key keeps both entries and both
        // lines for the key check to see.
        e.keys.emplace_back(std::move(key), std::move(value));
        e.key_lines.push_back(at);
    }
}

// The options lights and surface lights share, read at the current word;
// `found` false when it is none of them. A bad value fails and is skipped.
bool Parser::light_option(SourceLightOptions o, bool &found)
{
    found = true;
    const int cl = line();
    bool ok = true;
    if (peek_is("colour") || peek_is("color")) {
        pos_++;
        ok = vec3(*o.colour, "a colour component");
        if (ok && ((*o.colour)[0] < 0 || (*o.colour)[1] < 0 || (*o.colour)[2] < 0))
            ok = fail(cl, "light colour components may not be negative");
    } else if (peek_is("intensity")) {
        pos_++;
        ok = number(*o.intensity, "an intensity");
        if (ok && *o.intensity <= 0)
            ok = fail(cl, "light intensity must be above 0");
    } else if (peek_is("style")) {
        pos_++;
        // Styles above LIGHTSTYLE_PATTERN_LAST are let through here; check_styles warns about
        // them.
        ok = integer(*o.style, "a light style", 0, 254);
    } else {
        found = false;
    }
    // The keyword has been passed by now, so skip_clause goes to the next option and not back to
    // this one. `found` stays true, which keeps the caller's loop running.
    if (!ok)
        skip_clause(light_words);
    return ok;
}

// A light has no braces: its options come in any order and end at the first word that is not one.
// Each round tries the shared options first, then those of its own.
bool Parser::light(SourceLight &l, int at)
{
    l.line = at;
    bool origin = false, direction = false, ok = true;
    int cone_line = 0;
    for (;;) {
        bool found = false;
        if (!light_option({&l.colour, &l.intensity, &l.style}, found))
            ok = false;
        if (found)
            continue;
        const int cl = line();
        bool clause_ok = true;
        if (peek_is("origin")) {
            pos_++;
            clause_ok = coords(l.origin, "a light origin");
            // Set by a good origin only. A bad one clears `ok` instead, which also holds back the
            // message below about a missing origin.
            origin = origin || clause_ok;
        } else if (peek_is("direction")) {
            pos_++;
            clause_ok = vec3(l.direction, "a direction component");
            if (clause_ok && l.direction == Vec3{0, 0, 0})
                clause_ok = fail(cl, "a spot light's direction may not be 0 0 0");
            direction = direction || clause_ok;
        } else if (peek_is("cone")) {
            pos_++;
            cone_line = cl;
            clause_ok = number(l.cone, "a cone angle");
            if (clause_ok && (l.cone < 1 || l.cone > 179))
                clause_ok = fail(cl, "a spot light's cone must be from 1 to 179 degrees");
        } else {
            // The word belongs to the next item and stays unread.
            break;
        }
        if (!clause_ok) {
            ok = false;
            skip_clause(light_words);
        }
    }
    if (!origin && ok)
        return fail(at, "light has no origin");
    if (ok && cone_line && !direction)
        return fail(cone_line, "a cone needs a direction (light ... direction X Y Z cone DEGREES)");
    // The direction is what makes a light a spot light; the cone may be left out.
    if (direction && !cone_line)
        l.cone = kDefaultCone;
    return ok && origin;
}

bool Parser::surface_light(SourceSurfaceLight &l, int at)
{
    l.line = at;
    if (!texture_name(l.texture)) {
        skip_item(0);
        return false;
    }
    bool ok = true;
    // Looks only at the surface lights accepted so far. A double still has its options read below,
    // so they are not mistaken for items.
    for (const SourceSurfaceLight &other : out_.surface_lights)
        if (other.texture == l.texture)
            ok = fail(at, "texture '%s' already gives light (line %d)", l.texture.c_str(), other.line);
    // Ends at the first word that is no shared option; a bad value does not end it.
    for (bool found = true; found;)
        if (!light_option({&l.colour, &l.intensity, &l.style}, found))
            ok = false;
    return ok;
}

bool Parser::animation(std::vector<std::string> &names, int at)
{
    bool ok = true;
    // The names have no closing mark, so the item's own line bounds them: a name on the next line
    // is not part of the cycle. Another item may start on the same line.
    while (!at_end() && tokens_[pos_].line == at && !item_here()) {
        std::string name;
        if (!texture_name(name)) {
            ok = false;
            continue;
        }
        if (std::find(names.begin(), names.end(), name) != names.end())
            ok = fail(at, "texture '%s' appears twice in one animation", name.c_str());
        else
            names.push_back(std::move(name));
    }
    // Not said when a name was already refused, since the short list may follow from that.
    if (ok && names.size() < 2)
        return fail(at, "an animation names at least two textures on its line");
    return ok;
}

// Reads one item from its first word. Most branches fill a local object and move it into `out_`
// only when its reader succeeded, so nothing half read gets in.
void Parser::item()
{
    const int at = line();
    const Token &t = tokens_[pos_];
    if (t.quoted) {
        fail(at, "expected an item (%s), found \"%s\"", kItems, t.text.c_str());
        pos_++;
        skip_item(0);
        return;
    }
    const std::string item = t.text;
    pos_++;
    if (item == "brush") {
        brush_items_++;
        SourceBrush b;
        if (brush(b, at))
            out_.brushes.push_back(std::move(b));
    } else if (item == "light") {
        SourceLight l;
        if (light(l, at))
            out_.lights.push_back(l);
    } else if (item == "surfacelight") {
        SourceSurfaceLight l;
        if (surface_light(l, at))
            out_.surface_lights.push_back(std::move(l));
    } else if (item == "entity") {
        SourceEntity e;
        if (!key_values(e, "entity", nullptr))
            return;
        const std::string *cls = e.get("classname");
        if (!cls || cls->empty()) {
            fail(e.line, "entity has no classname");
            return;
        }
        if (*cls == "worldspawn") {
            fail(e.line, "worldspawn keys go in a 'worldspawn' block");
            return;
        }
        if (e.get("model") && !e.get("model")->empty() && (*e.get("model"))[0] == '*')
            fail(e.line, "inline models are made with a 'model' block");
        else
            check_keys(e, e.keys, e.key_lines, EntityPlace::point);
        // Added even after a bad key: the recorded error already makes map_parse return false, and
        // check_starts can still count a start given here.
        out_.entities.push_back(std::move(e));
    } else if (item == "worldspawn") {
        SourceEntity e;
        if (!key_values(e, "worldspawn", nullptr))
            return;
        if (world_line_) {
            fail(e.line, "a second worldspawn block (the first is on line %d): give every worldspawn key in one",
                 world_line_);
            return;
        }
        // Set before the keys are checked, so a second block is reported even when the first has a
        // bad key.
        world_line_ = e.line;
        std::vector<std::pair<std::string, std::string>> keys;
        std::vector<int> lines;
        // Leaves out a classname, and builds both lists together so that they stay parallel for
        // check_keys.
        for (std::size_t i = 0; i < e.keys.size(); i++)
            if (e.keys[i].first != "classname") {
                keys.push_back(e.keys[i]);
                lines.push_back(e.key_lines[i]);
            }
        // The check has to pass before any key is set, as world_key uses the number in a light
        // style's key as an index without testing it.
        if (!check_keys(e, keys, lines, EntityPlace::world))
            return;
        for (std::size_t i = 0; i < keys.size(); i++)
            world_key(lines[i], keys[i].first, keys[i].second);
    } else if (item == "model") {
        SourceModel m;
        m.line = at;
        if (at_end() || peek_is("{")) {
            fail(at, "expected a model name, found %s", found().c_str());
            skip_item(0);
            return;
        }
        m.name = tokens_[pos_++].text;
        if (!key_values(m.entity, "model", &m.brushes))
            return;
        if (m.brushes.empty()) {
            fail(at, "model '%s' has no brushes", m.name.c_str());
            return;
        }
        if (!m.entity.get("classname")) {
            fail(at, "model '%s' has no classname", m.name.c_str());
            return;
        }
        // Found here even when the value is empty, as only the key's presence counts.
        if (m.entity.get("model")) {
            fail(at, "model '%s' may not set its own \"model\" key", m.name.c_str());
            return;
        }
        if (check_keys(m.entity, m.entity.keys, m.entity.key_lines, EntityPlace::brush))
            out_.models.push_back(std::move(m));
    } else if (item == "animation") {
        std::vector<std::string> names;
        if (!animation(names, at))
            return;
        // A texture may belong to one cycle only, so every new name is compared with all cycles
        // kept so far.
        for (const auto &cycle : out_.animations)
            for (const std::string &n : cycle)
                for (const std::string &m : names)
                    if (n == m) {
                        fail(at, "texture '%s' is already in an animation", n.c_str());
                        return;
                    }
        out_.animations.push_back(std::move(names));
        // Parallel to `animations`; check_textures takes the line of a cycle from here.
        out_.animation_lines.push_back(at);
    } else if (item == "lightstyle") {
        light_style(at);
    } else if (item == "area") {
        SourceArea a;
        if (area(a, at))
            out_.areas.push_back(a);
    } else if (item == "ambient") {
        if (!number(out_.ambient, "an ambient light level"))
            skip_item(0);
        else if (out_.ambient < 0 || out_.ambient > 255)
            fail(at, "ambient light must be from 0 to 255");
    } else if (item == "}") {
        fail(at, "'}' closes no block");
    } else {
        fail(at, "unknown item '%s' (%s)", item.c_str(), kItems);
        // A stray '{' has been consumed as the item word, so its block counts as open already and
        // the skip ends at its '}'. For another word, a block that follows it is skipped whole.
        skip_item(item == "{" ? 1 : 0);
    }
}

void Parser::parse()
{
    while (!at_end())
        item();
    // Counts brushes at the top level only; those inside a model do not help here.
    if (!brush_items_)
        fail(line(), "the map has no world brushes");
    // These wait until all items are read, because a light may come before the `lightstyle` item
    // that gives its pattern.
    check_styles();
    check_starts();
    check_textures();
}

} // namespace

// Returns true when there are no errors; warnings alone do not fail. After a failure `out` still
// holds the items that were read, along with all messages, and `error` has the errors joined by
// newlines.
bool map_parse(std::string_view text, std::string_view filename, MapSource &out, std::string &error)
{
    // Clears whatever an earlier call left, messages included.
    out = MapSource{};
    out.filename = std::string(filename);
    std::vector<Token> tokens;
    std::vector<int> unclosed;
    tokenize(text, tokens, unclosed);
    for (int l : unclosed)
        out.errors.push_back(out.at(l, "quoted string is not closed on its line"));
    Parser parser(std::move(tokens), out);
    parser.parse();
    // The tokenizer's errors come first, and a block's mistakes before the
    // word that it is not closed: give both lists in line order.
    auto line_of = [&](const std::string &m) {
        // Skips the file name and its colon: in "a.map:12: text" the name has 5 characters, so
        // reading starts at offset 6 and gives 12. A message without a line has a space there
        // followed by its text, which reads as 0.
        return std::atoi(m.c_str() + std::min(m.size(), out.filename.size() + 1));
    };
    for (std::vector<std::string> *list : {&out.errors, &out.warnings})
        std::stable_sort(list->begin(), list->end(),
                         [&](const std::string &a, const std::string &b) { return line_of(a) < line_of(b); });
    error.clear();
    for (const std::string &e : out.errors)
        error += (error.empty() ? "" : "\n") + e;
    return out.errors.empty();
}

} // namespace kit
