// Map counts and point queries for mapinfo.
#include "kit/kit_map_info.h"

#include <cstdio>

namespace kit {

std::string map_info_text(const BspData &d)
{
    std::vector<BspEntity> ents;
    std::string error;
    bool parsed = bsp_parse_entities(d.entities, ents, error);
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
    };
    std::string out;
    for (const Line &l : lines) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %lld\n", l.name, l.value);
        out += text;
    }
    return out;
}

std::string map_info_leaf_text(const BspData &d, const float point[3])
{
    int leaf = bsp_point_leaf(d, point);
    if (leaf < 0)
        return "leaf none\n";
    const BspLeaf &l = d.leaves[leaf];
    int visible = -1;
    std::vector<std::uint8_t> row;
    if (l.cluster >= 0 && bsp_cluster_row(d, l.cluster, row)) {
        visible = 0;
        for (int c = 0; c < bsp_cluster_count(d); c++)
            visible += (row[c >> 3] >> (c & 7)) & 1;
    }
    char text[160];
    std::snprintf(text, sizeof text, "leaf %d cluster %d contents %d area %d visible %d\n", leaf, l.cluster, l.contents,
                  l.area, visible);
    return text;
}

} // namespace kit
