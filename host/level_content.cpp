// The level's sky, light styles, dynamic lights and area links, read from
// the entity text the content tools write.
#include "level_content.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Longest pattern kept: many minutes of steps, and a bound on what a
// damaged text can make the host hold.
constexpr size_t kMaxPatternSteps = 4096;
// The module keeps this many characters of a sky name.
constexpr size_t kMaxSkyName = 63;
// The rest of the key is the style's number: "lightstyle12" sets the pattern of style 12.
constexpr std::string_view kStyleKey = "lightstyle";

void Lvl_Warn(std::vector<std::string> &warnings, std::string_view what, std::string_view value)
{
    warnings.push_back(std::string(what) + " \"" + std::string(value) + "\"");
}

// Takes the keys in whatever order the map lists them and passes over the ones it does not know
// without a warning. A refused sky or pattern leaves that field of content as it was.
void Lvl_ReadWorldspawn(const MapEntity &world, LevelContent &content, std::vector<std::string> &warnings)
{
    for (const auto &[key, value] : world.keys) {
        if (key == "sky") {
            // A name of 63 characters is kept and one of 64 is refused whole. A shortened name
            // would ask for a different sky, so the level goes without one.
            if (value.size() > kMaxSkyName)
                Lvl_Warn(warnings, "sky name too long, no sky:", value);
            else
                content.sky = value;
        } else if (key == "skyrotate") {
            if (!Ent_Number(value, content.sky_rotate))
                Lvl_Warn(warnings, "skyrotate is no number:", value);
        } else if (key == "skyaxis") {
            if (!Ent_Vector(value, content.sky_axis))
                Lvl_Warn(warnings, "skyaxis is no vector:", value);
        } else if (key.starts_with(kStyleKey)) {
            int style = 0;
            // The range test guards the array index below as well: "lightstyle0" and
            // "lightstyle64" both end here with a warning. Style 0 is refused because it stays at
            // normal light.
            if (!Ent_Integer(std::string_view(key).substr(kStyleKey.size()), style) || style < 1 ||
                style >= kLevelPatternStyles)
                Lvl_Warn(warnings, "no such light style:", key);
            else if (value.empty() || value.size() > kMaxPatternSteps)
                Lvl_Warn(warnings, "light style pattern empty or too long:", key);
            else
                content.style_patterns[static_cast<size_t>(style)] = value;
        }
    }
}

// Origin and a positive light are required, and the other keys are optional. The light is built in
// a local and stored only at the end, so an early return leaves nothing half read in content.
void Lvl_ReadDynamicLight(const MapEntity &entity, LevelContent &content, std::vector<std::string> &warnings)
{
    LevelLight light;
    if (!Ent_Vector(Ent_Value(entity, "origin"), light.origin)) {
        Lvl_Warn(warnings, "light_dynamic without an origin, left out:", Ent_Value(entity, "origin"));
        return;
    }
    if (!Ent_Number(Ent_Value(entity, "light"), light.intensity) || light.intensity <= 0.0f) {
        Lvl_Warn(warnings, "light_dynamic without a positive light, left out:", Ent_Value(entity, "light"));
        return;
    }
    const std::string_view color = Ent_Value(entity, "_color");
    if (!color.empty() && !Ent_Vector(color, light.color))
        Lvl_Warn(warnings, "light_dynamic _color is no colour:", color);
    // Brings each channel into 0 to 1, so a _color of "1.5 0.5 -1" becomes 1, 0.5, 0.
    for (float &channel : light.color)
        channel = std::clamp(channel, 0.0f, 1.0f);
    const std::string_view pulse = Ent_Value(entity, "pulse");
    if (!pulse.empty() && !Ent_Number(pulse, light.pulse))
        Lvl_Warn(warnings, "light_dynamic pulse is no number:", pulse);
    const std::string_view move = Ent_Value(entity, "move");
    if (!move.empty() && !Ent_Vector(move, light.move))
        Lvl_Warn(warnings, "light_dynamic move is no vector:", move);
    const std::string_view period = Ent_Value(entity, "period");
    // Starts from the default, so a missing key takes the else branch and stores the same 4
    // seconds again. Zero and negative periods must not reach the light, because Lvl_DynamicLights
    // divides by the period.
    float seconds = light.period;
    if (!period.empty() && (!Ent_Number(period, seconds) || seconds <= 0.0f))
        Lvl_Warn(warnings, "light_dynamic period is no positive number:", period);
    else
        light.period = seconds;
    content.lights.push_back(light);
}

void Lvl_ReadAreaLinks(const MapEntity &entity, LevelContent &content, std::vector<std::string> &warnings)
{
    // Set even when the list turns out empty or unreadable: the entity's presence is what says
    // that the map describes its joins. Several such entities add their links together.
    content.has_area_links = true;
    std::string_view links = Ent_Value(entity, "links");
    while (!links.empty()) {
        const size_t start = links.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        links.remove_prefix(start);
        // After the last pair there is no blank and the search gives npos. The minimum turns that
        // into the length of the rest, which remove_prefix below needs, as it may not go past the
        // end.
        const size_t end = std::min(links.find_first_of(" \t"), links.size());
        const std::string_view pair = links.substr(0, end);
        links.remove_prefix(end);
        AreaLink link;
        if (!Lvl_ParseAreaLink(pair, link)) {
            Lvl_Warn(warnings, "info_area_links: no pair of areas:", pair);
            continue;
        }
        // Each link is stored in both rows, so the search in Lvl_AreaBits only has to look at the
        // row of the area it stands in. A repeated link sets the same bits again.
        content.area_joins[static_cast<size_t>(link.a)].set(static_cast<size_t>(link.b));
        content.area_joins[static_cast<size_t>(link.b)].set(static_cast<size_t>(link.a));
    }
}

// sin(2 pi * cycles), kept accurate for long scene times.
float Lvl_Wave(double cycles)
{
    // Only the fraction of a cycle reaches the sine: 1000.25 cycles is taken as 0.25 and gives 1.
    return static_cast<float>(std::sin(2.0 * std::numbers::pi * (cycles - std::floor(cycles))));
}

} // namespace

LevelContent Lvl_Read(const std::vector<MapEntity> &entities, std::vector<std::string> &warnings)
{
    LevelContent content;
    if (entities.empty())
        return content;
    // The first entity is read as the worldspawn whatever its classname says. The empty list has
    // to be turned away before this, since front() needs an element.
    Lvl_ReadWorldspawn(entities.front(), content, warnings);
    for (const MapEntity &entity : entities) {
        const std::string_view classname = Ent_Value(entity, "classname");
        if (classname == "light_dynamic")
            Lvl_ReadDynamicLight(entity, content, warnings);
        else if (classname == "info_area_links")
            Lvl_ReadAreaLinks(entity, content, warnings);
    }
    return content;
}

bool Lvl_ParseAreaLink(std::string_view text, AreaLink &out)
{
    const size_t dash = text.find('-');
    // Both numbers are parsed into a local and copied out only when the whole text holds up, which
    // is how out stays untouched on failure. "3-7" gives a = 3 and b = 7.
    AreaLink link;
    if (dash == std::string_view::npos || !Ent_Integer(text.substr(0, dash), link.a) ||
        !Ent_Integer(text.substr(dash + 1), link.b) || link.a < 1 || link.b < 1 || link.a >= WORLD_MAX_AREAS ||
        link.b >= WORLD_MAX_AREAS)
        return false;
    out = link;
    return true;
}

float Lvl_StepValue(char step)
{
    if (step >= '0' && step <= '9')
        return static_cast<float>(step - '0') / 10.0f;
    // Folds lower case by hand, so the result does not depend on the locale. 'c' counts as 'C' and
    // gives 1.2, while 'm' lies past 'K' and falls through to 1.0.
    const char upper = step >= 'a' && step <= 'z' ? static_cast<char>(step - 'a' + 'A') : step;
    if (upper >= 'A' && upper <= 'K')
        return 1.0f + static_cast<float>(upper - 'A') / 10.0f;
    return 1.0f;
}

void Lvl_LightStyles(const LevelContent &content, float time, std::span<LightStyle> out)
{
    // Every entry starts at normal light. The loop then overwrites only styles that have a
    // pattern, so style 0 and those from kLevelPatternStyles up keep this value.
    std::fill(out.begin(), out.end(), LightStyle{{1.0f, 1.0f, 1.0f}, 1.0f});
    const double steps = std::isfinite(time) ? std::floor(static_cast<double>(time) * kLevelStyleRate) : 0.0;
    const size_t count = std::min(out.size(), content.style_patterns.size());
    for (size_t style = 1; style < count; ++style) {
        const std::string &pattern = content.style_patterns[style];
        if (pattern.empty())
            continue;
        const double length = static_cast<double>(pattern.size());
        // The remainder is taken with floor so that negative times wrap too. At 1.25 seconds the
        // step is 12, which in a pattern of 5 lands on index 2; step -1 in a pattern of 4 lands on
        // index 3.
        const size_t step = static_cast<size_t>(steps - std::floor(steps / length) * length);
        // The minimum keeps the index inside the pattern if rounding at very large times yields
        // the full length.
        const float value = Lvl_StepValue(pattern[std::min(step, pattern.size() - 1)]);
        out[style] = LightStyle{{value, value, value}, value};
    }
}

int Lvl_DynamicLights(const LevelContent &content, float time, std::span<DynamicLight> out)
{
    const double t = std::isfinite(time) ? time : 0.0;
    const size_t count = std::min(out.size(), content.lights.size());
    for (size_t i = 0; i < count; ++i) {
        const LevelLight &light = content.lights[i];
        // The light sways to both sides of its origin. With a period of 4 seconds it stands at
        // origin + move after 1 second and at origin - move after 3.
        const Vec3 origin = light.origin + light.move * Lvl_Wave(t / light.period);
        // The factor runs from 0.5 to 1, so a pulsing light of 300 swings between 150 and 300 and
        // does not exceed the map's value.
        const float intensity =
            light.pulse != 0.0f ? light.intensity * (0.75f + 0.25f * Lvl_Wave(t * light.pulse)) : light.intensity;
        out[i] = DynamicLight{{origin[0], origin[1], origin[2]},
                              {light.color[0], light.color[1], light.color[2]},
                              intensity};
    }
    return static_cast<int>(count);
}

void Lvl_AreaBits(const LevelContent &content, int area, std::span<unsigned char, kLevelAreaBytes> out,
                  std::span<const AreaLink> closed)
{
    // Clears the bits before the range test, so an area outside the map's range gives an answer
    // with no area visible.
    std::fill(out.begin(), out.end(), 0);
    if (area < 1 || area >= WORLD_MAX_AREAS)
        return;
    std::bitset<WORLD_MAX_AREAS> reached;
    // An area is marked as reached when it enters the queue and marked areas are not queued again.
    // Each one enters at most once, so this fixed size is enough.
    std::array<int, WORLD_MAX_AREAS> queue{};
    size_t head = 0, tail = 0;
    queue[tail++] = area;
    reached.set(static_cast<size_t>(area));
    auto is_closed = [closed](int from, int to) {
        return std::any_of(closed.begin(), closed.end(), [from, to](const AreaLink &link) {
            return (link.a == from && link.b == to) || (link.a == to && link.b == from);
        });
    };
    // Breadth-first search over the joins. A closed link blocks only its own step: with links 1-2,
    // 1-3 and 3-2 and 1-2 closed, area 2 is still reached from 1 by way of 3.
    while (head < tail) {
        const int from = queue[head++];
        const std::bitset<WORLD_MAX_AREAS> &joins = content.area_joins[static_cast<size_t>(from)];
        for (size_t next = 1; next < joins.size(); ++next)
            if (joins.test(next) && !reached.test(next) && !is_closed(from, static_cast<int>(next))) {
                reached.set(next);
                queue[tail++] = static_cast<int>(next);
            }
    }
    // Packs eight areas to a byte, lowest bit first: area 10 is bit 2 of byte 1.
    for (size_t a = 1; a < reached.size(); ++a)
        if (reached.test(a))
            out[a >> 3] |= static_cast<unsigned char>(1u << (a & 7));
}
