// Entity text as the content tools write it: `{ "key" "value" ... }`
// blocks. Quoted strings have no escapes; a brace or quote missing at the
// end cuts the text short there.
#include "entities.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// The next token: a brace, a quoted string or a bare word; empty at the end.
std::string_view Ent_Token(std::string_view &text, bool &quoted)
{
    size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ')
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

bool Ent_IsBrace(std::string_view token, bool quoted, char brace)
{
    return !quoted && token.size() == 1 && token[0] == brace;
}

// Reads numbers separated by blanks into out; the whole text must be used.
bool Ent_Numbers(std::string_view text, float *out, int count)
{
    const std::string copy(text);
    const char *at = copy.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        errno = 0;
        const float value = std::strtof(at, &end);
        if (end == at || errno == ERANGE || !std::isfinite(value))
            return false;
        out[i] = value;
        at = end;
    }
    while (*at == ' ' || *at == '\t')
        ++at;
    return *at == '\0';
}

} // namespace

std::vector<MapEntity> Ent_Parse(std::string_view text)
{
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::vector<MapEntity> entities;
    bool quoted = false;
    while (entities.size() < kMaxMapEntities) {
        const std::string_view open = Ent_Token(text, quoted);
        if (!Ent_IsBrace(open, quoted, '{'))
            break;
        MapEntity entity;
        bool closed = false;
        for (;;) {
            const std::string_view key = Ent_Token(text, quoted);
            if (Ent_IsBrace(key, quoted, '}')) {
                closed = true;
                break;
            }
            if (key.empty() && !quoted)
                break;
            const bool key_quoted = quoted;
            const std::string_view value = Ent_Token(text, quoted);
            // A key needs a quoted value; a brace in its place ends the text.
            if (!key_quoted || !quoted)
                break;
            entity.keys.emplace_back(key, value);
        }
        if (!closed)
            break;
        entities.push_back(std::move(entity));
    }
    return entities;
}

std::string_view Ent_Value(const MapEntity &entity, std::string_view key)
{
    for (const auto &[name, value] : entity.keys)
        if (name == key)
            return value;
    return {};
}

bool Ent_Number(std::string_view text, float &out)
{
    float value;
    if (!Ent_Numbers(text, &value, 1))
        return false;
    out = value;
    return true;
}

bool Ent_Vector(std::string_view text, Vec3 &out)
{
    Vec3 value;
    if (!Ent_Numbers(text, value.data(), 3))
        return false;
    out = value;
    return true;
}

bool Ent_Integer(std::string_view text, int &out)
{
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || text.empty())
        return false;
    out = value;
    return true;
}
