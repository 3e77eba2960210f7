// `vendril-kit map`: compiles a parsed map source into a world map file.
// Stages: brushes and mappings from the source, the world's tree, its
// portals and the fill of the space outside, the leaves' areas and their
// links, faces, the inline models' trees and faces, the records,
// visibility, lightmaps.
#pragma once

#include "kit/kit_bsp_file.h"
#include "kit/kit_map_source.h"

#include <span>
#include <string>
#include <vector>

namespace kit {

struct CompileOptions {
    bool vis = true;     // false: every cluster sees every other
    bool light = true;   // false: no lighting lump, faces full-bright
    int threads = 0;     // 0: every processor
    int subdivide = 256; // lit faces are cut every this many texels
    int samples = 1;     // light samples a luxel: 1, 4 or 9
};

struct CompileStats {
    int brushes = 0, models = 0, lights = 0, entities = 0;
    int nodes = 0, leaves = 0, clusters = 0, faces = 0, vertices = 0, edges = 0, planes = 0, texinfo = 0;
    int portals = 0;
    int areas = 0, area_links = 0; // areas that hold a leaf, links between them
    long light_samples = 0;
    std::size_t lighting_bytes = 0, vis_bytes = 0, file_bytes = 0;
    double average_visible = 0; // clusters seen from a cluster
    bool leaked = false;
    double seconds_geometry = 0, seconds_vis = 0, seconds_light = 0, seconds_total = 0;
    std::vector<std::string> warnings;
};

bool map_compile(const MapSource &source, const CompileOptions &options, Bytes &out, CompileStats &stats,
                 std::string &error);

// The entity lump text of a source: worldspawn, the brush entities with
// their "model" "*n" (a func_rotating without a "pivot" gets the centre of
// its brushes), the lights, the other entities, and when the source gives
// areas, "info_area_links" with `links`.
std::string map_entity_text(const MapSource &source, std::span<const AreaLink> links = {});

} // namespace kit
