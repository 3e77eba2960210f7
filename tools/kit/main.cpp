// vendril-kit: the project's content tool. `base` generates the pictures the
// module needs to start and draw, `textures` the maps' wall textures, `map` compiles a map source into a world map, `genmap` writes a
// generated map source; `check` finds what is wrong with a content file,
// `mapinfo` and `mappic` describe a world map; `model`, `sprite`, `pic`,
// `wal`, `pics` and `sky` build models, sprites and pictures (kit_content).
#include "kit/kit_base.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_check.h"
#include "kit/kit_content.h"
#include "kit/kit_file.h"
#include "kit/kit_genmap.h"
#include "kit/kit_leak.h"
#include "kit/kit_light.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_info.h"
#include "kit/kit_map_render.h"
#include "kit/kit_map_source.h"
#include "kit/kit_png.h"
#include "kit/kit_textures.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "  map SOURCE.map OUT.bsp [--novis] [--nolight] [--threads N] [--samples N]\n"
    "                  [--mkdir]\n"
    "                  compile a map source (content/maps/FORMAT.md) into a\n"
    "                  world map, print its counts and timings, and check it;\n"
    "                  a leaking map also gets OUT.trail, the way out of the\n"
    "                  leak. N is 1 to 256 threads (default: every processor);\n"
    "                  --samples sets the light samples a luxel, 1, 4 or 9\n"
    "                  (default 1); --mkdir creates OUT's missing directories\n"
    "  mapinfo FILE.bsp [--leaf X Y Z | --areas]\n"
    "                  print a world map's counts, the leaf, cluster,\n"
    "                  contents and area holding a point, or each area with\n"
    "                  its leaves and the areas it is linked to\n"
    "  mappic FILE.bsp OUT.png [--size N] [--trail FILE.trail]\n"
    "                  draw a world map seen from above: lightmaps and face\n"
    "                  outlines, at most N pixels a side (16 to 8192, default\n"
    "                  1024), and the leak trail beside the map if it has one\n"
    "  genmap bench N OUT.map\n"
    "                  write the source of a benchmark map of N rooms (1 to\n"
    "                  4096)\n"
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

// A whole number from lo to hi written in full, nothing after it.
bool whole_number(const char *text, long lo, long hi, long &out)
{
    errno = 0;
    char *end = nullptr;
    out = std::strtol(text, &end, 10);
    return *text && !*end && !errno && out >= lo && out <= hi;
}

// The output's directory must exist unless the command may create it.
bool output_dir_ok(const char *command, const std::string &path, bool make)
{
    std::string missing;
    if (make || kit::file_parent_exists(path, missing))
        return true;
    std::fprintf(stderr, "vendril-kit %s: %s: the directory %s does not exist (give --mkdir to create it)\n", command,
                 path.c_str(), missing.c_str());
    return false;
}

std::string trail_path(const std::string &bsp)
{
    const std::size_t dot = bsp.rfind('.');
    const std::size_t slash = bsp.rfind('/');
    return (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? bsp : bsp.substr(0, dot)) +
           ".trail";
}

int kit_map(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const char *source_path = argv[0];
    const std::string out_path = argv[1];
    kit::CompileOptions options;
    bool make_dirs = false;
    for (int i = 2; i < argc; i++) {
        long threads = 0;
        if (!std::strcmp(argv[i], "--novis"))
            options.vis = false;
        else if (!std::strcmp(argv[i], "--nolight"))
            options.light = false;
        else if (!std::strcmp(argv[i], "--mkdir"))
            make_dirs = true;
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc && whole_number(argv[i + 1], 1, 256, threads))
            options.threads = static_cast<int>(threads), i++;
        else if (long samples = 0; !std::strcmp(argv[i], "--samples") && i + 1 < argc &&
                                   whole_number(argv[i + 1], 1, 9, samples) && kit::light_samples_ok(int(samples)))
            options.samples = static_cast<int>(samples), i++;
        else
            return 2;
    }
    if (!output_dir_ok("map", out_path, make_dirs))
        return 1;
    kit::Bytes text;
    std::string error;
    if (!kit::file_read(source_path, text, error)) {
        std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
        return 1;
    }
    kit::MapSource source;
    const bool parsed = kit::map_parse(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()),
                                       source_path, source, error);
    if (!parsed) {
        for (const std::string &w : source.warnings)
            std::fprintf(stderr, "  warning: %s\n", w.c_str());
        std::fprintf(stderr, "%s\nvendril-kit map: %s: %zu errors\n", error.c_str(), source_path,
                     source.errors.size());
        return 1;
    }
    kit::Bytes bsp;
    kit::CompileStats st;
    if (!kit::map_compile(source, options, bsp, st, error)) {
        for (const std::string &w : st.warnings)
            std::fprintf(stderr, "  warning: %s\n", w.c_str());
        std::fprintf(stderr, "%s\nvendril-kit map: %s: the map cannot be made\n", error.c_str(), source_path);
        return 1;
    }

    std::printf("%s -> %s\n", source_path, out_path.c_str());
    std::printf("  %d brushes, %d brush models, %d lights, %d other entities\n", st.brushes, st.models, st.lights,
                st.entities);
    std::printf("  %d faces, %d vertices, %d edges, %d planes, %d texture mappings\n", st.faces, st.vertices, st.edges,
                st.planes, st.texinfo);
    std::printf("  %d nodes, %d leaves, %d clusters, %d portals, %.1f clusters visible on average\n", st.nodes,
                st.leaves, st.clusters, st.portals, st.average_visible);
    std::printf("  %d areas, %d area links\n", st.areas, st.area_links);
    std::printf("  %ld light samples, %zu lighting bytes, %zu visibility bytes, %zu bytes in all\n", st.light_samples,
                st.lighting_bytes, st.vis_bytes, st.file_bytes);
    std::printf("  module memory: %lld of %d bytes (%.1f %%)\n", st.memory_bytes, WORLD_HUNK_SIZE,
                100.0 * static_cast<double>(st.memory_bytes) / static_cast<double>(WORLD_HUNK_SIZE));
    std::printf("  time: geometry %.3f s, visibility %.3f s, lighting %.3f s, total %.3f s\n", st.seconds_geometry,
                st.seconds_vis, st.seconds_light, st.seconds_total);
    for (const std::string &w : st.warnings)
        std::printf("  warning: %s\n", w.c_str());

    if (!kit::file_write(out_path, bsp, error)) {
        std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
        return 1;
    }
    // The trail of an earlier run would point at a hole that may be gone.
    const std::string trail = trail_path(out_path);
    if (st.leaked) {
        const std::string text = kit::leak_trail_text(st.leak.trail, std::string("leak trail of ") + source_path +
                                                                        ": from the entity to the outside");
        if (!kit::file_write(trail, kit::ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
                             error)) {
            std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
            return 1;
        }
        std::printf("  leak trail: %s (%zu points)\n", trail.c_str(), st.leak.trail.size());
    } else if (!kit::file_remove(trail)) {
        std::fprintf(stderr, "vendril-kit map: %s: cannot remove the old leak trail\n", trail.c_str());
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
    float p[3] = {0, 0, 0};
    for (int i = 0; argc == 5 && i < 3; i++) {
        char *end = nullptr;
        p[i] = std::strtof(argv[2 + i], &end);
        if (!*argv[2 + i] || *end || !std::isfinite(p[i]))
            return 2;
    }
    if (!read_map(argv[0], data, "mapinfo"))
        return 1;
    if (argc == 1 || areas) {
        std::fputs((areas ? kit::map_info_areas_text(data) : kit::map_info_text(data)).c_str(), stdout);
        return 0;
    }
    std::fputs(kit::map_info_leaf_text(data, p).c_str(), stdout);
    return 0;
}

int kit_mappic(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    long size = 1024;
    std::string trail_file;
    bool trail_given = false;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc && whole_number(argv[i + 1], 16, 8192, size))
            i++;
        else if (!std::strcmp(argv[i], "--trail") && i + 1 < argc)
            trail_file = argv[++i], trail_given = true;
        else
            return 2;
    }
    if (!output_dir_ok("mappic", argv[1], false))
        return 1;
    kit::BspData data;
    if (!read_map(argv[0], data, "mappic"))
        return 1;
    // The trail beside the map, or the one named.
    std::vector<kit::Vec3> trail;
    if (!trail_given)
        trail_file = trail_path(argv[0]);
    kit::Bytes text;
    std::string error;
    if (kit::file_read(trail_file, text, error)) {
        if (!kit::leak_trail_read(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), trail,
                                  error)) {
            std::fprintf(stderr, "vendril-kit mappic: %s: %s\n", trail_file.c_str(), error.c_str());
            return 1;
        }
    } else if (trail_given) {
        std::fprintf(stderr, "vendril-kit mappic: %s\n", error.c_str());
        return 1;
    }
    kit::Bytes png;
    error.clear();
    if (!kit::png_write(kit::map_render_top(data, static_cast<int>(size), trail), png) ||
        !kit::file_write(argv[1], png, error)) {
        std::fprintf(stderr, "vendril-kit mappic: %s\n", error.empty() ? "cannot encode the picture" : error.c_str());
        return 1;
    }
    return 0;
}

int kit_genmap(int argc, char **argv)
{
    long rooms = 0;
    if (argc != 3 || std::strcmp(argv[0], "bench") || !whole_number(argv[1], 1, 4096, rooms))
        return 2;
    if (!output_dir_ok("genmap", argv[2], false))
        return 1;
    std::string text = kit::genmap_bench(static_cast<int>(rooms));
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
