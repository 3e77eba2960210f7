// Map counts and point queries for mapinfo.
#include "kit/kit_map_info.h"

#include "kit/kit_areas.h"

#include <cstdio>
#include <map>

namespace kit {

namespace {

// Open world leaves per area.
std::map<int, int> area_leaves(const BspData &d)
{
    // Keyed by area number in a std::map, so callers get the areas in ascending order. An area
    // appears only once an open leaf counts towards it, which makes the map's size the number of
    // areas in use.
    std::map<int, int> out;
    for (int l : bsp_model_leaves(d, 0))
        if (!(d.leaves[l].contents & CONTF_SOLID))
            out[d.leaves[l].area]++;
    return out;
}

// The pairs of the info_area_links entity; false when the entity text or
// the pairs cannot be read.
bool area_links(const std::vector<BspEntity> &ents, std::vector<AreaLink> &links)
{
    // Emptied first so that pairs from an earlier call cannot linger. A map without an
    // info_area_links entity still returns true with no pairs, so it reports 0 links and not -1.
    links.clear();
    for (const BspEntity &e : ents) {
        const std::string *cls = e.get("classname"), *text = e.get("links");
        std::string error;
        // An info_area_links entity that lacks its "links" text counts as unreadable, just like
        // text that does not parse.
        if (cls && *cls == "info_area_links" && (!text || !area_links_parse(*text, links, error)))
            return false;
    }
    return true;
}

} // namespace

std::string map_info_text(const BspData &d)
{
    std::vector<BspEntity> ents;
    std::string error;
    bool parsed = bsp_parse_entities(d.entities, ents, error);
    std::vector<AreaLink> links;
    // The && keeps a half-parsed entity list from being searched. When either step fails, the
    // area_links line shows -1, while the entities line turns -1 only when the parse itself
    // failed.
    const bool links_read = parsed && area_links(ents, links);
    int lit = 0, styled = 0;
    for (const BspFace &f : d.faces) {
        lit += bsp_face_lit(d, f);
        styled += bsp_face_style_count(f) > 1;
    }
    struct Line {
        const char *name;
        long long value;
    };
    const Line lines[] = {
        {"models", static_cast<long long>(d.models.size())},
        {"planes", static_cast<long long>(d.planes.size())},
        {"vertices", static_cast<long long>(d.vertices.size())},
        {"edges", static_cast<long long>(d.edges.size())},
        {"surfedges", static_cast<long long>(d.surfedges.size())},
        {"faces", static_cast<long long>(d.faces.size())},
        {"lit_faces", lit},
        {"faces_with_styles", styled},
        {"texinfo", static_cast<long long>(d.texinfo.size())},
        {"nodes", static_cast<long long>(d.nodes.size())},
        {"leaves", static_cast<long long>(d.leaves.size())},
        {"leaf_faces", static_cast<long long>(d.leaf_faces.size())},
        {"clusters", bsp_cluster_count(d)},
        {"visibility_bytes", static_cast<long long>(d.visibility.size())},
        {"lighting_bytes", static_cast<long long>(d.lighting.size())},
        {"entities", parsed ? static_cast<long long>(ents.size()) : -1},
        {"areas", static_cast<long long>(area_leaves(d).size())},
        {"area_links", links_read ? static_cast<long long>(links.size()) : -1},
    };
    std::string out;
    for (const Line &l : lines) {
        // The longest name has 17 characters and a long long needs at most 20, so 96 bytes hold
        // any line uncut.
        char text[96];
        std::snprintf(text, sizeof text, "%s %lld\n", l.name, l.value);
        out += text;
    }
    return out;
}

std::string map_info_areas_text(const BspData &d)
{
    std::vector<BspEntity> ents;
    std::vector<AreaLink> links;
    std::string error, out;
    // A failure may leave some pairs behind, so they are dropped. The areas are still listed, each
    // with an empty list of links.
    if (!bsp_parse_entities(d.entities, ents, error) || !area_links(ents, links))
        links.clear();
    // A link is printed from both of its ends: the pair 1 and 2 adds "2" to the line of area 1 and
    // "1" to that of area 2. An area without open leaves gets no line, even when a link names it.
    for (const auto &[area, leaves] : area_leaves(d)) {
        out += "area " + std::to_string(area) + " leaves " + std::to_string(leaves) + " links";
        for (const AreaLink &l : links)
            if (l.a == area || l.b == area)
                out += " " + std::to_string(l.a == area ? l.b : l.a);
        out += "\n";
    }
    return out;
}

std::string map_info_leaf_text(const BspData &d, const float point[3])
{
    int leaf = bsp_point_leaf(d, point);
    if (leaf < 0)
        return "leaf none\n";
    const BspLeaf &l = d.leaves[leaf];
    // Stays -1 when the leaf has no cluster or its row cannot be read, which tells that case from
    // a row that marks nothing.
    int visible = -1;
    std::vector<std::uint8_t> row;
    if (l.cluster >= 0 && bsp_cluster_row(d, l.cluster, row)) {
        visible = 0;
        // The row holds one bit per cluster, lowest bit first: cluster 11 is bit 3 of byte 1.
        for (int c = 0; c < bsp_cluster_count(d); c++)
            visible += (row[c >> 3] >> (c & 7)) & 1;
    }
    char text[160];
    std::snprintf(text, sizeof text, "leaf %d cluster %d contents %d area %d visible %d\n", leaf, l.cluster, l.contents,
                  l.area, visible);
    return text;
}

} // namespace kit
