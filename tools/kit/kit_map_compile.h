// `vendril-kit map`: compiles a parsed map source into a world map file.
// Stages: brushes and mappings from the source, the world's tree, its
// portals and the fill of the space outside, the leaves' areas and their
// links, faces, the inline models' trees and faces, the records,
// visibility, lightmaps, and last the limits of the module that loads it.
#pragma once

#include "kit/kit_bsp_file.h"
#include "kit/kit_map_source.h"
#include "kit/kit_progress.h"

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
    Progress *progress = nullptr; // shows the phases and the bars of visibility and lighting, when given
    // false: the finished map is not held to the module's loader (its
    // memory, its lightmap pages, its texture bounds), so that tests can
    // make the maps it refuses; the limits of the file itself still hold.
    bool check = true;
};

// Where a leaking map is open, for the designer to find.
struct LeakReport {
    std::vector<Vec3> trail; // from the entity out to the edge of the map
    Vec3 hole{};             // where the trail leaves the sealed part
    std::string near;        // the brush side nearest the hole: "side +x of the brush on line 3 (concrete)"
};

struct CompileStats {
    int brushes = 0, models = 0, lights = 0, entities = 0;
    int nodes = 0, leaves = 0, clusters = 0, faces = 0, vertices = 0, edges = 0, planes = 0, texinfo = 0;
    int portals = 0;
    int areas = 0, area_links = 0; // areas that hold a leaf, links between them
    long light_samples = 0;
    std::size_t lighting_bytes = 0, vis_bytes = 0, file_bytes = 0;
    long long memory_bytes = 0; // of the module's world hunk
    double average_visible = 0; // clusters seen from a cluster
    bool leaked = false;
    LeakReport leak;
    double seconds_geometry = 0, seconds_vis = 0, seconds_light = 0, seconds_total = 0;
    std::vector<std::string> warnings;
};

// False with `error` set ("FILE:LINE: what", one a line) when the map
// cannot be made.
bool map_compile(const MapSource &source, const CompileOptions &options, Bytes &out, CompileStats &stats,
                 std::string &error);

// The entity lump text of a source: worldspawn, the brush entities with
// their "model" "*n" (a func_rotating without a "pivot" gets the centre of
// its brushes), the lights, the other entities, and when the source gives
// areas, "info_area_links" with `links`.
// `door_links` gives a link for each brush entity whose "area_link" the
// compiler found itself (empty for the others).
std::string map_entity_text(const MapSource &source, std::span<const AreaLink> links = {},
                            std::span<const std::string> door_links = {});

} // namespace kit
