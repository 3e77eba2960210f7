// vendril-kit: the project's content tool. `base` generates the pictures the
// module needs to start and draw, `textures` the maps' wall textures, `map`
// compiles a map source into a world map, `genmap` writes a generated map
// source; `check` finds what is wrong with a content file, `mapinfo` and
// `mappic` describe a world map; `model`, `sprite`, `pic`, `wal`, `pics` and
// `sky` build models, sprites and pictures (kit_content). Every command's
// help is in kit_help; a command line the tool cannot use gets one line
// saying why, the usage, and exit status 2.
#include "kit/kit_base.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_check.h"
#include "kit/kit_content.h"
#include "kit/kit_file.h"
#include "kit/kit_gamedir.h"
#include "kit/kit_genmap.h"
#include "kit/kit_help.h"
#include "kit/kit_leak.h"
#include "kit/kit_light.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_info.h"
#include "kit/kit_map_render.h"
#include "kit/kit_map_source.h"
#include "kit/kit_png.h"
#include "kit/kit_progress.h"
#include "kit/kit_textures.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int kit_base(const char *outdir)
{
    // error is filled by the writer and shown only on failure; the result becomes the exit status.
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
    // One bad file does not stop the run: each file gets a fresh report, and the status stays 1
    // once a file has had a problem. Both the ok lines and the problems go to standard output.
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
    // Loads and decodes a map for the commands that only look at one. A file that cannot be read
    // gives one line; one that cannot be decoded gives a line for each problem in the report. The
    // caller just returns 1, since the messages are already out.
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
    // strtol reports overflow only through errno, which it never clears, so an old value must be
    // wiped first.
    errno = 0;
    char *end = nullptr;
    out = std::strtol(text, &end, 10);
    // An empty text is refused by *text, since strtol would leave end at its terminator just as
    // after a good number. "12x" stops at the x and fails on *end. out has been written even when
    // the result is false.
    return *text && !*end && !errno && out >= lo && out <= hi;
}

int refuse(const char *command, const std::string &problem)
{
    // Looks up the command's help so that the refusal can show its usage; the value returned is
    // the exit status, which callers pass straight up.
    return kit::help_refuse(kit::help_find(command), problem.c_str());
}

// The value of the option at argv[i], a whole number from lo to hi; i is
// moved past it. False with `problem` set otherwise.
bool option_number(int argc, char **argv, int &i, long lo, long hi, long &out, std::string &problem)
{
    // The name is copied before i moves, for use in either message. On failure i still points at
    // the option itself, on success at its value, so the caller's own i++ then reaches the next
    // option. kit_map relies on this difference for --samples.
    const std::string name = argv[i];
    if (i + 1 >= argc) {
        problem = name + " needs a value";
        return false;
    }
    if (!whole_number(argv[i + 1], lo, hi, out)) {
        problem = name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
                  argv[i + 1] + "'";
        return false;
    }
    i++;
    return true;
}

// The fixed arguments come first: none of them may look like an option.
bool arguments_first(int argc, char **argv, int count, const char *what, std::string &problem)
{
    // With count 2, "a.map --novis" fails at the second place and the message adds "before the
    // options"; "a.map" alone runs out of arguments and gets the plain message. After success the
    // caller may read argv[0] to argv[count - 1] without looking at argc.
    for (int i = 0; i < count; i++)
        if (i >= argc || argv[i][0] == '-') {
            problem = std::string("expected ") + what + (i < argc ? " before the options" : "");
            return false;
        }
    return true;
}

// The output's directory must exist unless the command may create it.
bool output_dir_ok(const char *command, const std::string &path, bool make)
{
    // With make set the disk is not looked at. Callers ask before the long work, so a mistyped
    // path is reported at once and not after a compile.
    std::string missing;
    if (make || kit::file_parent_exists(path, missing))
        return true;
    std::fprintf(stderr, "vendril-kit %s: %s: the directory %s does not exist (give --mkdir to create it)\n", command,
                 path.c_str(), missing.c_str());
    return false;
}

std::string trail_path(const std::string &bsp)
{
    // kit_map writes the trail under this name and kit_mappic looks for it there by default, so
    // both must go on using this function.
    return bsp.substr(0, bsp.size() - kit::extension(bsp).size()) + ".trail";
}

int kit_map(int argc, char **argv)
{
    // The stages run in a fixed order: the command line, the output's directory, reading, parsing,
    // compiling, the statistics, the map file and last the leak trail. Until the map is written, a
    // failure leaves the output path untouched by this function.
    std::string problem;
    if (!arguments_first(argc, argv, 2, "SOURCE.map and OUT.bsp", problem))
        return refuse("map", problem);
    const char *source_path = argv[0];
    const std::string out_path = argv[1];
    kit::CompileOptions options;
    bool make_dirs = false;
    for (int i = 2; i < argc; i++) {
        long value = 0;
        if (!std::strcmp(argv[i], "--novis")) {
            options.vis = false;
        } else if (!std::strcmp(argv[i], "--nolight")) {
            options.light = false;
        } else if (!std::strcmp(argv[i], "--mkdir")) {
            make_dirs = true;
        } else if (!std::strcmp(argv[i], "--threads")) {
            if (!option_number(argc, argv, i, 1, 256, value, problem))
                return refuse("map", problem);
            options.threads = static_cast<int>(value);
        } else if (!std::strcmp(argv[i], "--samples")) {
            // The range 1 to 9 lets through numbers such as 5, which light_samples_ok then judges.
            // A wrong value gets the same message either way, but sits in a different place: at
            // argv[i] if it was read, at argv[i + 1] if it was not. Only a missing value keeps the
            // message from option_number.
            const bool read = option_number(argc, argv, i, 1, 9, value, problem);
            if (!read || !kit::light_samples_ok(static_cast<int>(value)))
                return refuse("map", read || i + 1 < argc ? std::string("--samples takes 1, 4 or 9, not '") +
                                                                argv[i + (read ? 0 : 1)] + "'"
                                                          : problem);
            options.samples = static_cast<int>(value);
        } else {
            return refuse("map", std::string("unknown option '") + argv[i] + "'");
        }
    }
    if (!output_dir_ok("map", out_path, make_dirs))
        return 1;
    // From here on the command line is accepted, so failures return 1 and no longer show the
    // usage.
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
        // The warnings gathered before the parse failed are shown first, so that the errors end
        // the output.
        for (const std::string &w : source.warnings)
            std::fprintf(stderr, "  warning: %s\n", w.c_str());
        std::fprintf(stderr, "%s\nvendril-kit map: %s: %zu errors\n", error.c_str(), source_path,
                     source.errors.size());
        return 1;
    }
    kit::Bytes bsp;
    kit::CompileStats st;
    // The compile reports through this pointer, so progress must live until map_compile returns.
    // It is cleared before anything else is printed, on success and on failure alike, to keep its
    // output from mixing with the lines below.
    kit::Progress progress(stdout);
    options.progress = &progress;
    const bool compiled = kit::map_compile(source, options, bsp, st, error);
    progress.clear();
    if (!compiled) {
        for (const std::string &w : st.warnings)
            std::fprintf(stderr, "  warning: %s\n", w.c_str());
        std::fprintf(stderr, "%s\nvendril-kit map: %s: the map cannot be made\n", error.c_str(), source_path);
        return 1;
    }

    // The statistics come before the write, so they are shown even if the file then cannot be
    // written.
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
    // memory_bytes is set against the size of the module's hunk: half of it in use prints 50.0 %.
    std::printf("  module memory: %lld of %d bytes (%.1f %%)\n", st.memory_bytes, WORLD_HUNK_SIZE,
                100.0 * static_cast<double>(st.memory_bytes) / static_cast<double>(WORLD_HUNK_SIZE));
    std::printf("  time: geometry %.3f s, visibility %.3f s, lighting %.3f s, total %.3f s\n", st.seconds_geometry,
                st.seconds_vis, st.seconds_light, st.seconds_total);
    for (const std::string &w : st.warnings)
        std::printf("  warning: %s\n", w.c_str());

    // The map goes out before its trail: if the trail then fails, the command returns 1 although
    // the new map is already in place.
    if (!kit::file_write(out_path, bsp, error)) {
        std::fprintf(stderr, "vendril-kit map: %s\n", error.c_str());
        return 1;
    }
    // The trail of an earlier run would point at a hole that may be gone.
    const std::string trail = trail_path(out_path);
    // A leak does not fail the command. The map has been written, the trail is put beside it, and
    // the status is still 0.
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
    std::string problem;
    if (!arguments_first(argc, argv, 1, "FILE.bsp", problem))
        return refuse("mapinfo", problem);
    bool areas = false, leaf = false;
    float p[3] = {0, 0, 0};
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--areas")) {
            areas = true;
        } else if (!std::strcmp(argv[i], "--leaf")) {
            for (int k = 0; k < 3; k++) {
                // end stays null when the argument is missing, so the test below must check i + 1
                // + k against argc before it reads *end. The empty text needs its own check, since
                // strtof leaves end at its terminator. isfinite turns away "inf", "nan" and
                // numbers too large for a float.
                char *end = nullptr;
                if (i + 1 + k < argc)
                    p[k] = std::strtof(argv[i + 1 + k], &end);
                if (i + 1 + k >= argc || !*argv[i + 1 + k] || *end || !std::isfinite(p[k]))
                    return refuse("mapinfo", "--leaf takes three numbers X Y Z");
            }
            leaf = true;
            // Steps over the three coordinates, which are taken whatever they start with: a
            // negative one such as -64 is not mistaken for an option.
            i += 3;
        } else {
            return refuse("mapinfo", std::string("unknown option '") + argv[i] + "'");
        }
    }
    // Tested after the loop, so the order of the two options does not matter, and before the map
    // is read.
    if (areas && leaf)
        return refuse("mapinfo", "give --leaf or --areas, not both");
    kit::BspData data;
    if (!read_map(argv[0], data, "mapinfo"))
        return 1;
    if (!leaf) {
        // The text is a temporary that lives until the end of this statement, so the pointer from
        // c_str is good for the whole call to fputs.
        std::fputs((areas ? kit::map_info_areas_text(data) : kit::map_info_text(data)).c_str(), stdout);
        return 0;
    }
    std::fputs(kit::map_info_leaf_text(data, p).c_str(), stdout);
    return 0;
}

int kit_mappic(int argc, char **argv)
{
    std::string problem;
    if (!arguments_first(argc, argv, 2, "FILE.bsp and OUT.png", problem))
        return refuse("mappic", problem);
    // The side limit is checked by option_number, so the value later fits an int without loss.
    long size = 1024;
    std::string trail_file;
    bool trail_given = false;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--size")) {
            if (!option_number(argc, argv, i, 16, 8192, size, problem))
                return refuse("mappic", problem);
        } else if (!std::strcmp(argv[i], "--trail")) {
            if (i + 1 >= argc)
                return refuse("mappic", "--trail needs a value");
            // Takes the next argument as it is, even one that starts with a dash. trail_given is
            // kept apart from the name because it decides below whether a file that cannot be read
            // is an error.
            trail_file = argv[++i], trail_given = true;
        } else {
            return refuse("mappic", std::string("unknown option '") + argv[i] + "'");
        }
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
    // Three cases: a trail that can be read must also parse, or the command fails; one named with
    // --trail must be readable; the default one may be absent, and then the picture is drawn with
    // an empty trail.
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
    // A default trail that could not be read has left its message in error. Without clearing it, a
    // failed png_write would print that message in place of "cannot encode the picture", which is
    // chosen when error is empty.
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
    std::string problem;
    if (!arguments_first(argc, argv, 3, "bench|rooms N OUT.map", problem))
        return refuse("genmap", problem);
    // This command has no options, so whatever follows the three arguments is refused, even if it
    // does not start with a dash.
    if (argc > 3)
        return refuse("genmap", std::string("unknown option '") + argv[3] + "'");
    if (!kit::genmap_known(argv[0]))
        return refuse("genmap", std::string("unknown kind of map '") + argv[0] + "' (" + kit::genmap_kinds + ")");
    // The kind was checked just before, so a wrong kind is reported ahead of a wrong number.
    if (!whole_number(argv[1], 1, 4096, rooms))
        return refuse("genmap", std::string("N takes a whole number from 1 to 4096, not '") + argv[1] + "'");
    if (!output_dir_ok("genmap", argv[2], false))
        return 1;
    // Cleared as soon as the text is made, before a write error could be printed.
    kit::Progress progress(stdout);
    std::string text = kit::genmap(argv[0], static_cast<int>(rooms), &progress);
    progress.clear();
    std::string error;
    if (!kit::file_write(argv[2], kit::ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
                         error)) {
        std::fprintf(stderr, "vendril-kit genmap: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The command's --help anywhere on its line.
bool asks_help(int argc, char **argv)
{
    // Starts after the command's name and looks at every argument, values of options included, so
    // "map a.map --threads -h" prints the help and compiles nothing.
    for (int i = 2; i < argc; i++)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
            return true;
    return false;
}

int run(const kit::CommandHelp &command, int argc, char **argv)
{
    const std::string name = command.name;
    // The handlers get only what follows the command's name, so their argv[0] is the first
    // argument and not the program.
    const int n = argc - 2;
    char **args = argv + 2;
    // The content commands are tried first and get the whole command line. A true result means the
    // command was handled there and status holds its exit status; otherwise status is not read.
    if (int status; kit::content_command(argc, argv, status))
        return status;
    if (name == "base" || name == "textures") {
        // Exactly one argument, not an option. The test of n comes first, so args[0] is read only
        // when it exists.
        if (n != 1 || args[0][0] == '-')
            return refuse(command.name, n < 1 ? "expected OUTDIR" : "expected OUTDIR alone");
        return name == "base" ? kit_base(args[0]) : kit_textures(args[0]);
    }
    if (name == "check") {
        if (n < 1)
            return refuse("check", "expected the files to check");
        // All the names are looked at before the first file is opened, so a stray option prints no
        // partial results.
        for (int i = 0; i < n; i++)
            if (args[i][0] == '-')
                return refuse("check", std::string("unknown option '") + args[i] + "'");
        return kit_check(n, args);
    }
    if (name == "map")
        return kit_map(n, args);
    if (name == "mapinfo")
        return kit_mapinfo(n, args);
    if (name == "mappic")
        return kit_mappic(n, args);
    // The name was found in the help table by main, so the last command needs no test of its own.
    // A command added to that table but handled neither above nor by content_command would end up
    // here.
    return kit_genmap(n, args);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return kit::help_refuse(nullptr, "no command given");
    const std::string first = argv[1];
    // Only the word "help" looks at a further argument: "help map" prints the help of map, while
    // "--help map" prints the general usage.
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && argc > 2) {
            const kit::CommandHelp *command = kit::help_find(argv[2]);
            if (!command)
                return kit::help_refuse(nullptr, ("unknown command '" + std::string(argv[2]) + "'").c_str());
            kit::help_print_command(*command, stdout);
            return 0;
        }
        kit::help_print_usage(stdout);
        return 0;
    }
    // The name is settled before --help is looked for, so an unknown command is refused even with
    // --help after it.
    const kit::CommandHelp *command = kit::help_find(first);
    // The first character only picks the word in the message: "-x" is called an unknown option,
    // "x" an unknown command.
    if (!command)
        return kit::help_refuse(nullptr, ("unknown " + std::string(first[0] == '-' ? "option" : "command") + " '" +
                                          first + "'")
                                             .c_str());
    // Comes before run, so help is printed with status 0 even when the rest of the line would be
    // refused.
    if (asks_help(argc, argv)) {
        kit::help_print_command(*command, stdout);
        return 0;
    }
    return run(*command, argc, argv);
}
