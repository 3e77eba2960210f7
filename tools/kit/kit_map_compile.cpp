// The map compiler's driver: source records to brushes, then every stage in
// turn, with counts, timings and warnings for the command to print.
#include "kit/kit_map_compile.h"

#include "kit/kit_bsp.h"
#include "kit/kit_bsp_faces.h"
#include "kit/kit_bsp_write.h"
#include "kit/kit_light.h"
#include "kit/kit_portals.h"
#include "kit/kit_vis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace kit {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string number_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string vec_text(const Vec3 &v) { return number_text(v[0]) + " " + number_text(v[1]) + " " + number_text(v[2]); }

void entity_block(std::string &out, const std::vector<std::pair<std::string, std::string>> &keys)
{
    out += "{\n";
    for (const auto &[k, v] : keys)
        out += "\"" + k + "\" \"" + v + "\"\n";
    out += "}\n";
}

bool parse_point(const SourceEntity &e, const char *key, Vec3 &out)
{
    const std::string *value = e.get(key);
    return value && std::sscanf(value->c_str(), "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

// Keys that place a point of an entity in the map: each must lie inside it.
constexpr const char *placed_keys[] = {"origin", "end"};

int contents_bits(SourceContents c)
{
    switch (c) {
    case SourceContents::solid:
    case SourceContents::sky: return CONTENTS_SOLID;
    case SourceContents::water: return CONTENTS_WATER;
    case SourceContents::slime: return CONTENTS_SLIME;
    case SourceContents::lava: return CONTENTS_LAVA;
    case SourceContents::window: return CONTENTS_WINDOW;
    case SourceContents::empty: return CONTENTS_EMPTY;
    }
    return CONTENTS_SOLID;
}

// Flags the contents give every side of a brush.
std::uint32_t contents_flags(SourceContents c, std::uint32_t flags)
{
    switch (c) {
    case SourceContents::sky: return flags | TEXF_SKY;
    case SourceContents::water:
    case SourceContents::slime:
    case SourceContents::lava: return flags | TEXF_WARP;
    case SourceContents::window: return flags & (TEXF_ALPHA33 | TEXF_ALPHA66) ? flags : flags | TEXF_ALPHA33;
    default: return flags;
    }
}

class Mappings {
public:
    int add(const SideTexture &side_tex)
    {
        auto key = std::make_tuple(side_tex.name, side_tex.offset[0], side_tex.offset[1], side_tex.scale[0],
                                   side_tex.scale[1], side_tex.flags);
        auto [it, added] = index_.emplace(key, static_cast<int>(table.size()));
        if (added)
            table.push_back(side_tex);
        return it->second;
    }
    std::vector<SideTexture> table;

private:
    std::map<std::tuple<std::string, double, double, double, double, std::uint32_t>, int> index_;
};

std::vector<Brush> make_brushes(std::span<const SourceBrush> source, Mappings &mappings)
{
    std::vector<Brush> out;
    for (const SourceBrush &sb : source) {
        Brush b;
        b.box = sb.box;
        b.contents = contents_bits(sb.contents);
        b.line = sb.line;
        for (int s = 0; s < BOX_SIDES; s++) {
            SideTexture side_tex = sb.sides[s];
            side_tex.flags = contents_flags(sb.contents, side_tex.flags);
            b.mapping[s] = mappings.add(side_tex);
        }
        out.push_back(b);
    }
    return out;
}

Box brush_bounds(std::span<const Brush> brushes)
{
    Box b = brushes.front().box;
    for (const Brush &br : brushes)
        box_add(b, br.box);
    return b;
}

Box grown(Box b, double by)
{
    for (int i = 0; i < 3; i++) {
        b.mins[i] -= by;
        b.maxs[i] += by;
    }
    return b;
}

// The areas of the world's leaves and their links. An area box that decides
// no leaf is a slip worth a warning; a door's "area_link" must name a link
// the portals make, or the host would close nothing when the door shuts.
bool areas_compile(const MapSource &src, const Tree &tree, std::span<const Portal> portals, std::vector<int> &leaf_area,
                   std::vector<AreaLink> &links, CompileStats &st, std::string &error)
{
    std::vector<AreaBox> boxes;
    for (const SourceArea &a : src.areas)
        boxes.push_back(a.area);
    std::vector<int> claimed;
    leaf_area = areas_assign(tree, boxes, &claimed);
    for (std::size_t b = 0; b < boxes.size(); b++)
        if (!claimed[b])
            st.warnings.push_back("area " + std::to_string(boxes[b].number) + " (line " +
                                  std::to_string(src.areas[b].line) + ") holds the centre of no open leaf");
    links = areas_links(tree, portals, leaf_area);
    std::vector<char> used(WORLD_MAX_AREAS, 0);
    for (int a : leaf_area)
        used[a] = 1;
    st.areas = static_cast<int>(std::count(used.begin() + 1, used.end(), 1));
    st.area_links = static_cast<int>(links.size());
    for (const SourceModel &m : src.models) {
        const std::string *pair = m.entity.get("area_link");
        if (!pair)
            continue;
        AreaLink link;
        if (!area_link_parse(*pair, link, error))
            return false;
        if (std::find(links.begin(), links.end(), link) == links.end()) {
            error = "model '" + m.name + "' (line " + std::to_string(m.line) + "): its area_link \"" + *pair +
                    "\" is not a link of the map (" + (links.empty() ? "it has none" : area_links_text(links)) + ")";
            return false;
        }
    }
    return true;
}

// Samples follow texels, so a small texture scale costs lighting time and
// lightmap space: each such mapping is named once, at the first brush that
// uses it.
void scale_warnings(const std::vector<std::vector<Brush>> &brushes, std::span<const SideTexture> mappings,
                    CompileStats &st)
{
    std::vector<char> seen(mappings.size(), 0);
    for (const std::vector<Brush> &list : brushes)
        for (const Brush &b : list)
            for (int m : b.mapping) {
                if (seen[m]++)
                    continue;
                std::string warning = light_scale_warning(mappings[m]);
                if (!warning.empty())
                    st.warnings.push_back("brush (line " + std::to_string(b.line) + "): " + warning);
            }
}

} // namespace

std::string map_entity_text(const MapSource &src, std::span<const AreaLink> links)
{
    std::string out;
    std::vector<std::pair<std::string, std::string>> world{{"classname", "worldspawn"}};
    world.insert(world.end(), src.world.keys.begin(), src.world.keys.end());
    entity_block(out, world);
    for (std::size_t m = 0; m < src.models.size(); m++) {
        const SourceModel &model = src.models[m];
        auto keys = model.entity.keys;
        keys.emplace_back("model", "*" + std::to_string(m + 1));
        if (*model.entity.get("classname") == "func_rotating" && !model.entity.get("pivot")) {
            Box b = model.brushes.front().box;
            for (const SourceBrush &sb : model.brushes)
                box_add(b, sb.box);
            keys.emplace_back("pivot", vec_text(Vec3{(b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2,
                                                     (b.mins[2] + b.maxs[2]) / 2}));
        }
        entity_block(out, keys);
    }
    for (const SourceLight &l : src.lights) {
        std::vector<std::pair<std::string, std::string>> keys{{"classname", "light"},
                                                              {"origin", vec_text(l.origin)},
                                                              {"light", number_text(l.intensity)},
                                                              {"_color", vec_text(l.colour)}};
        if (l.style)
            keys.emplace_back("style", std::to_string(l.style));
        if (l.cone > 0) {
            keys.emplace_back("direction", vec_text(l.direction));
            keys.emplace_back("cone", number_text(l.cone));
        }
        entity_block(out, keys);
    }
    for (const SourceEntity &e : src.entities)
        entity_block(out, e.keys);
    if (!src.areas.empty())
        entity_block(out, {{"classname", "info_area_links"}, {"links", area_links_text(links)}});
    return out;
}

bool map_compile(const MapSource &src, const CompileOptions &opt, Bytes &out, CompileStats &st, std::string &error)
{
    const Clock::time_point start = Clock::now();
    st = CompileStats{};
    st.brushes = static_cast<int>(src.brushes.size());
    st.models = static_cast<int>(src.models.size());
    st.lights = static_cast<int>(src.lights.size());
    st.entities = static_cast<int>(src.entities.size());
    st.warnings = src.warnings;
    if (src.models.size() + 1 > WORLD_MAX_MODELS) {
        error = "the map has " + std::to_string(src.models.size()) + " brush entities; at most " +
                std::to_string(WORLD_MAX_MODELS - 1) + " fit";
        return false;
    }

    if (!light_samples_ok(opt.samples)) {
        error = "light samples must be 1, 4 or 9, not " + std::to_string(opt.samples);
        return false;
    }

    Mappings mappings;
    std::vector<std::vector<Brush>> brushes;
    brushes.push_back(make_brushes(src.brushes, mappings));
    for (const SourceModel &m : src.models)
        brushes.push_back(make_brushes(m.brushes, mappings));
    if (opt.light)
        scale_warnings(brushes, mappings.table, st);

    // Points that must lie inside the sealed map: every placed entity and light.
    std::vector<Vec3> inside;
    std::vector<std::string> inside_names;
    for (const SourceEntity &e : src.entities)
        for (const char *key : placed_keys) {
            Vec3 p;
            if (parse_point(e, key, p)) {
                inside.push_back(p);
                inside_names.push_back(*e.get("classname") + " (line " + std::to_string(e.line) + ")" +
                                       (std::string_view(key) == "origin" ? "" : std::string(" ") + key));
            }
        }
    for (const SourceLight &l : src.lights) {
        inside.push_back(l.origin);
        inside_names.push_back("light (line " + std::to_string(l.line) + ")");
    }

    std::vector<CompiledModel> models(brushes.size());
    std::vector<Portal> world_portals;
    std::vector<int> leaf_area;
    std::vector<AreaLink> links;
    for (std::size_t m = 0; m < brushes.size(); m++) {
        CompiledModel &cm = models[m];
        cm.bounds = brush_bounds(brushes[m]);
        cm.tree = tree_build(brushes[m], grown(cm.bounds, 16));
        std::vector<Portal> portals = portals_build(cm.tree);
        if (m == 0) {
            int leak = -1;
            if (inside.empty()) {
                st.warnings.push_back("the map places no entity or light, so the space outside it is not filled");
            } else if (!portals_fill_outside(cm.tree, portals, inside, leak)) {
                st.leaked = true;
                const Vec3 &p = inside[leak];
                st.warnings.push_back("the map leaks: " + inside_names[leak] + " at (" + vec_text(p) +
                                      ") can reach the outside; the outside is kept and drawn");
            }
            for (std::size_t i = 0; i < inside.size(); i++) {
                const TreeLeaf &leaf = cm.tree.leaves[tree_point_leaf(cm.tree, inside[i])];
                if ((leaf.contents & CONTENTS_SOLID) && !leaf.outside)
                    st.warnings.push_back(inside_names[i] + " at (" + vec_text(inside[i]) + ") is inside solid");
            }
            if (!areas_compile(src, cm.tree, portals, leaf_area, links, st, error))
                return false;
        }
        cm.faces = faces_build(cm.tree, portals, brushes[m]);
        faces_merge(cm.faces);
        faces_subdivide(cm.faces, mappings.table, opt.subdivide);
        if (m == 0)
            world_portals = std::move(portals);
    }

    AssembleInput in{models, mappings.table, src.animations, map_entity_text(src, links), leaf_area};
    Assembled as;
    if (!bsp_assemble(in, as, error))
        return false;
    BspData &data = as.data;
    st.seconds_geometry = seconds_since(start);

    Clock::time_point t = Clock::now();
    if (opt.vis) {
        VisStats vs;
        data.visibility = vis_build(models[0].tree, world_portals, as.leaf_cluster, as.clusters, opt.threads, &vs);
        st.portals = vs.portals;
        st.average_visible = vs.average_visible;
    } else {
        data.visibility = vis_all_visible(as.clusters);
        st.average_visible = as.clusters;
    }
    st.seconds_vis = seconds_since(t);

    t = Clock::now();
    if (opt.light) {
        LightSetup setup{src.lights, src.surface_lights, light_sun(src.world), src.ambient, opt.samples, opt.threads};
        LightStats ls;
        light_build(data, models[0].tree, setup, &ls);
        st.light_samples = ls.samples;
        if (ls.dropped_styles)
            st.warnings.push_back(std::to_string(ls.dropped_styles) +
                                  " light styles were left out of faces already lit by four");
        for (std::size_t i = 0; i < src.surface_lights.size(); i++)
            if (!ls.surface_faces[i])
                st.warnings.push_back("surfacelight '" + src.surface_lights[i].texture + "' (line " +
                                      std::to_string(src.surface_lights[i].line) +
                                      ") gives no light: no world face has that texture");
    }
    st.seconds_light = seconds_since(t);

    st.nodes = static_cast<int>(data.nodes.size());
    st.leaves = static_cast<int>(data.leaves.size());
    st.clusters = as.clusters;
    st.faces = static_cast<int>(data.faces.size());
    st.vertices = static_cast<int>(data.vertices.size());
    st.edges = static_cast<int>(data.edges.size());
    st.planes = static_cast<int>(data.planes.size());
    st.texinfo = static_cast<int>(data.texinfo.size());
    st.lighting_bytes = data.lighting.size();
    st.vis_bytes = data.visibility.size();
    out = bsp_write(data);
    st.file_bytes = out.size();
    st.seconds_total = seconds_since(start);
    return true;
}

} // namespace kit
