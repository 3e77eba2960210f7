// vendril-kit: the project's content tool. `base` generates the pictures the
// module needs to start and draw, `textures` the maps' wall textures, `map` compiles a map source into a world map, `genmap` writes a
// generated map source; `check` finds what is wrong with a content file,
// `mapinfo` and `mappic` describe a world map; `model`, `sprite`, `pic`,
// `wal`, `pics` and `sky` build models, sprites and pictures (kit_content).
#include "kit/kit_base.h"
#include "kit/kit_bsp_check.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_check.h"
#include "kit/kit_content.h"
#include "kit/kit_file.h"
#include "kit/kit_genmap.h"
#include "kit/kit_light.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_info.h"
#include "kit/kit_map_render.h"
#include "kit/kit_map_source.h"
#include "kit/kit_png.h"
#include "kit/kit_textures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr const char *kit_usage =
    "usage: vendril-kit COMMAND ARGS\n"
    "\n"
    "commands:\n"
    "  base OUTDIR     write the base content under OUTDIR (pics/colormap.pcx,\n"
    "                  pics/16to8.dat, pics/conchars.pcx, pics/conback.pcx and\n"
    "                  test pictures)\n"
    "  textures OUTDIR write the maps' wall textures (textures/*.wal) under\n"
    "                  OUTDIR\n"
    "  check FILE...   report every inconsistency in each file; exit status 0\n"
    "                  when all are clean, 1 otherwise\n"
    "  map SOURCE.map OUT.bsp [--novis] [--nolight] [--threads N] [--samples 1|4|9]\n"
    "                  compile a map source (content/maps/FORMAT.md) into a\n"
    "                  world map, print its counts and timings, and check it;\n"
    "                  --samples sets the light samples a luxel (default 1)\n"
    "  mapinfo FILE.bsp [--leaf X Y Z | --areas]\n"
    "                  print a world map's counts, the leaf, cluster,\n"
    "                  contents and area holding a point, or each area with\n"
    "                  its leaves and the areas it is linked to\n"
    "  mappic FILE.bsp OUT.png [--size N]\n"
    "                  draw a world map seen from above: lightmaps and face\n"
    "                  outlines, at most N pixels a side (default 1024)\n"
    "  genmap bench N OUT.map\n"
    "                  write the source of a benchmark map of N rooms\n"
    "  --help          this text\n";

int kit_base(const char *outdir)
{
    std::string error;
    if (!kit::base_write(outdir, error)) {
        std::fprintf(stderr, "vendril-kit base: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int kit_textures(const char *outdir)
{
    std::string error;
    if (!kit::textures_write(outdir, error)) {
        std::fprintf(stderr, "vendril-kit textures: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int kit_check(int argc, char **argv)
{
    int status = 0;
    for (int i = 0; i < argc; i++) {
        kit::Report rep;
        kit::check_file(argv[i], rep);
        if (rep.problems.empty()) {
            std::printf("%s: ok (%s)\n", argv[i], rep.summary.c_str());
            continue;
        }
        status = 1;
        for (const std::string &p : rep.problems)
            std::printf("%s: %s\n", argv[i], p.c_str());
    }
    return status;
}

bool read_map(const char *path, kit::BspData &data, const char *command)
{
    kit::Bytes file;
    std::string error;
    kit::Report rep;
    if (!kit::file_read(path, file, error)) {
        std::fprintf(stderr, "vendril-kit %s: %s\n", command, error.c_str());
        return false;
    }
    if (!kit::bsp_read(file, data, &rep)) {
        for (const std::string &p : rep.problems)
            std::fprintf(stderr, "vendril-kit %s: %s: %s\n", command, path, p.c_str());
        return false;
    }
    return true;
}

int kit_map(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const char *source_path = argv[0], *out_path = argv[1];
    kit::CompileOptions options;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--novis"))
            options.vis = false;
        else if (!std::strcmp(argv[i], "--nolight"))
            options.light = false;
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            options.threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--samples") && i + 1 < argc) {
            char *end = nullptr;
            options.samples = static_cast<int>(std::strtol(argv[++i], &end, 10));
            if (*end || !kit::light_samples_ok(options.samples))
                return 2;
        }
        else
            return 2;
    }
    kit::Bytes text;
    std::string error;
    if (!kit::file_read(source_path, text, error)) {
        std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
        return 1;
    }
    kit::MapSource source;
    if (!kit::map_parse(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), source_path, source,
                        error)) {
        std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
        return 1;
    }
    kit::Bytes bsp;
    kit::CompileStats st;
    if (!kit::map_compile(source, options, bsp, st, error)) {
        std::fprintf(stderr, "vendril-kit map: %s: %s\n", source_path, error.c_str());
        return 1;
    }
    std::set<std::string> unknown;
    auto note = [&](const kit::SourceBrush &b) {
        for (const kit::SideTexture &s : b.sides)
            if (!kit::texture_known(s.name))
                unknown.insert(s.name);
    };
    for (const kit::SourceBrush &b : source.brushes)
        note(b);
    for (const kit::SourceModel &m : source.models)
        for (const kit::SourceBrush &b : m.brushes)
            note(b);
    for (const auto &cycle : source.animations)
        for (const std::string &name : cycle)
            if (!kit::texture_known(name))
                unknown.insert(name);
    for (const std::string &name : unknown)
        st.warnings.push_back("texture \"" + name + "\" is not one the kit makes (vendril-kit textures)");

    std::printf("%s -> %s\n", source_path, out_path);
    std::printf("  %d brushes, %d brush models, %d lights, %d other entities\n", st.brushes, st.models, st.lights,
                st.entities);
    std::printf("  %d faces, %d vertices, %d edges, %d planes, %d texture mappings\n", st.faces, st.vertices, st.edges,
                st.planes, st.texinfo);
    std::printf("  %d nodes, %d leaves, %d clusters, %d portals, %.1f clusters visible on average\n", st.nodes,
                st.leaves, st.clusters, st.portals, st.average_visible);
    std::printf("  %d areas, %d area links\n", st.areas, st.area_links);
    std::printf("  %ld light samples, %zu lighting bytes, %zu visibility bytes, %zu bytes in all\n", st.light_samples,
                st.lighting_bytes, st.vis_bytes, st.file_bytes);
    std::printf("  time: geometry %.3f s, visibility %.3f s, lighting %.3f s, total %.3f s\n", st.seconds_geometry,
                st.seconds_vis, st.seconds_light, st.seconds_total);
    for (const std::string &w : st.warnings)
        std::printf("  warning: %s\n", w.c_str());

    kit::Report rep;
    kit::bsp_check(bsp, rep);
    for (const std::string &p : rep.problems)
        std::printf("  problem: %s\n", p.c_str());
    if (!rep.problems.empty()) {
        std::fprintf(stderr, "vendril-kit map: %s: the compiled map fails its check\n", source_path);
        return 1;
    }
    if (!kit::file_write(out_path, bsp, error)) {
        std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int kit_mapinfo(int argc, char **argv)
{
    kit::BspData data;
    const bool areas = argc == 2 && !std::strcmp(argv[1], "--areas");
    if (argc != 1 && argc != 5 && !areas)
        return 2;
    if (argc == 5 && std::strcmp(argv[1], "--leaf"))
        return 2;
    if (!read_map(argv[0], data, "mapinfo"))
        return 1;
    if (argc == 1 || areas) {
        std::fputs((areas ? kit::map_info_areas_text(data) : kit::map_info_text(data)).c_str(), stdout);
        return 0;
    }
    float p[3];
    for (int i = 0; i < 3; i++) {
        char *end = nullptr;
        p[i] = std::strtof(argv[2 + i], &end);
        if (!*argv[2 + i] || *end)
            return 2;
    }
    std::fputs(kit::map_info_leaf_text(data, p).c_str(), stdout);
    return 0;
}

int kit_mappic(int argc, char **argv)
{
    int size = 1024;
    if (argc == 4 && !std::strcmp(argv[2], "--size"))
        size = std::atoi(argv[3]);
    else if (argc != 2)
        return 2;
    if (size < 16 || size > 8192)
        return 2;
    kit::BspData data;
    if (!read_map(argv[0], data, "mappic"))
        return 1;
    kit::Bytes png;
    std::string error;
    if (!kit::png_write(kit::map_render_top(data, size), png) || !kit::file_write(argv[1], png, error)) {
        std::fprintf(stderr, "vendril-kit mappic: %s\n", error.empty() ? "cannot encode the picture" : error.c_str());
        return 1;
    }
    return 0;
}

int kit_genmap(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[0], "bench"))
        return 2;
    int rooms = std::atoi(argv[1]);
    if (rooms < 1 || rooms > 4096)
        return 2;
    std::string text = kit::genmap_bench(rooms);
    std::string error;
    if (!kit::file_write(argv[2], kit::ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
                         error)) {
        std::fprintf(stderr, "vendril-kit genmap: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))) {
        std::fputs(kit_usage, stdout);
        std::fputs(kit::content_usage, stdout);
        return 0;
    }
    if (int status; kit::content_command(argc, argv, status))
        return status;
    int status = 2;
    if (argc == 3 && !std::strcmp(argv[1], "base"))
        status = kit_base(argv[2]);
    else if (argc == 3 && !std::strcmp(argv[1], "textures"))
        status = kit_textures(argv[2]);
    else if (argc >= 3 && !std::strcmp(argv[1], "check"))
        status = kit_check(argc - 2, argv + 2);
    else if (argc >= 2 && !std::strcmp(argv[1], "map"))
        status = kit_map(argc - 2, argv + 2);
    else if (argc >= 2 && !std::strcmp(argv[1], "mapinfo"))
        status = kit_mapinfo(argc - 2, argv + 2);
    else if (argc >= 2 && !std::strcmp(argv[1], "mappic"))
        status = kit_mappic(argc - 2, argv + 2);
    else if (argc >= 2 && !std::strcmp(argv[1], "genmap"))
        status = kit_genmap(argc - 2, argv + 2);
    if (status == 2) {
        std::fputs(kit_usage, stderr);
        std::fputs(kit::content_usage, stderr);
    }
    return status;
}
