// Frame benchmark: what one frame of a level costs. korrin replays a
// committed camera path with "timedemo" on Mesa at 640 x 480 and 1024 x 768,
// and the same path on the test GL driver, whose calls cost almost nothing,
// so that its frame time is the module's own CPU cost (and the host's); then
// all four again with the world drawn in batches (gl_batch_world 1).
// Each run has a private Xvfb. A second run of each configuration preloads
// the frame probe (frame_probe.so), which counts heap allocations per frame
// and, on the test driver, GL calls, texture binds, sub-image uploads and
// primitives per frame. Last, the module is driven in-process over the same
// path on the test driver with its call recording on, to check the rules a
// frame keeps: the visible set is marked only when the view cluster
// changes, each wall texture is bound once per frame, and a lightmap is
// composed again only when its light changed.
//
//   bench_frame [--path NAME] [--warmup N] [--csv FILE]
//
// --csv writes each timed run's frame times to FILE, a column each.
//
// The test driver offers the extensions Mesa's llvmpipe offers among those
// the module looks for, so both drivers run the same drawing path.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench_support.h"
#include "camera_path.h"
#include "entities.h"
#include "frame_times.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "level_content.h"
#include "map_file.h"
#include "model/model.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "spawn_words.h"
#include "testgl_client.h"
#include "world/world.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

// What llvmpipe offers among the extensions the module looks for, and the
// same without multitexture for the one-unit path.
constexpr const char *kMesaExtensions = "GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_EXT_point_parameters";
constexpr const char *kOneUnitExtensions = "GL_EXT_compiled_vertex_array GL_EXT_point_parameters";
// A korrin run that takes longer than this has hung.
constexpr int kRunDeadlineSeconds = 600;
// In degrees. The in-process scenes derive their vertical angle from it and the window's shape
// through VerticalFov, so this is the one angle to change.
constexpr float kFovX = 90.0f;
// The style the rules check raises, and to what: style 0 is the one every
// face without a style has, cached in the face's own page.
constexpr int kRaisedStyle = 0;
constexpr float kRaisedBrightness = 1.5f;

// Defaults hold for options not given. ParseOptions keeps warmup between 0 and 1000 and path to
// plain name characters.
struct Options {
    std::string path = "bench";
    // Frames the probe leaves out of its counts. It is handed to the probed runs alone, through
    // VENDRIL_PROBE_WARMUP; the timed runs are not told of it.
    int warmup = 10;
    // Empty means no file is written, and main then counts the step as done.
    std::string csv; // --csv FILE
};

struct Resolution {
    // This number is what korrin receives. Width and height serve the printed labels alone, so
    // they must be kept equal to the size korrin gives the mode.
    int mode; // korrin's gl_mode
    int width, height;
};
// A new entry adds four configurations, one per driver with and without batching, each run twice.
// The mode numbers must differ, as Find tells resolutions apart by mode.
constexpr Resolution kResolutions[] = {{3, 640, 480}, {6, 1024, 768}};

// The values also index RunPlace::driver_library, which has two entries, so a third driver needs a
// larger array and a branch in DriverName.
enum class Driver { Mesa, Test };

const char *DriverName(Driver driver) { return driver == Driver::Mesa ? "mesa" : "test"; }

// ------------------------------------------------------------ korrin runs

struct ProbeReport {
    // The frames are those counted after the warm-up, the swaps those of the whole run: with a
    // warm-up of 10 and 1000 replayed frames, 990 and 1000 are expected. PrintAllocations prints a
    // note when they disagree.
    uint64_t frames = 0, swaps = 0;
    std::map<std::string, uint64_t> allocations; // by kind
    // In order: frames that allocated at least once, the most allocations in a single frame, and
    // allocations whose call site was not recorded.
    uint64_t allocation_frames = 0, allocation_max = 0, callers_unrecorded = 0;
    // Keyed by the names LibraryGroup returns, not by the bare library names of the report.
    std::map<std::string, uint64_t> by_library;
    // The first five caller lines in the order of the report; nothing here sorts them.
    std::vector<std::string> top_callers; // "COUNT LIBRARY SYMBOL"
    struct Calls {
        // The sum is over all counted frames, while min and max are figures of a single frame.
        // PrintCalls divides the sum by ProbeReport::frames.
        uint64_t sum = 0, min = 0, max = 0;
    };
    std::map<std::string, Calls> gl;
    std::map<std::string, Calls> redundant; // calls that set what was set

    // Adds up the kinds. Zero here is what the test driver's runs must show after the warm-up.
    uint64_t Allocations() const
    {
        uint64_t total = 0;
        for (const auto &[kind, count] : allocations)
            total += count;
        return total;
    }
};

// RunKorrin fills this as far as the run got. When ok is false, why names the first check that
// failed, and the other fields may be empty or partial.
struct RunResult {
    bool ok = false;
    std::string why; // when not ok
    std::string path_line; // "...using GL_ARB_multitexture" or what the module said instead
    Timedemo timedemo;
    std::vector<double> frame_ms; // korrin's paths/NAME.times
    // Present only after a probed run whose report was found, so readers test it as well as ok.
    std::optional<ProbeReport> probe;
};

// Main initialises this by position, so the order of the first three fields and the two results
// matters. The timed result comes from a run without the probe, so its frame times carry none of
// the probe's cost.
struct Config {
    Driver driver;
    Resolution resolution;
    bool batched; // gl_batch_world 1
    RunResult timed, probed;

    // Gives labels such as "test 640x480 batched". They head the table rows and the CSV columns,
    // so two configurations must not share one.
    std::string Name() const
    {
        return std::string(DriverName(driver)) + " " + std::to_string(resolution.width) + "x" +
               std::to_string(resolution.height) + (batched ? " batched" : "");
    }
};

// These three names are both what LibraryGroup returns and the keys PrintAllocations looks up
// again, so both sides must use the constants and not spell the text out.
constexpr const char *kHostGroup = "host (korrin)";
constexpr const char *kModuleGroup = "module (vendril.so)";
constexpr const char *kDriverGroup = "test GL driver";

// Who an allocation site belongs to, for the report. The standard
// library's templates are compiled into whoever uses them, and korrin's
// copies serve the shared libraries too (Mesa's LLVM among them): the site
// then says nothing about the caller.
std::string LibraryGroup(const std::string &library, const std::string &symbol)
{
    // These are the mangled beginnings of names in namespace std: members, const members, free
    // functions, and members of the old std::string. They are tested before the library, so a
    // std::vector function inside korrin lands in "C++ library templates in korrin (any caller)"
    // and not in the host's group.
    for (const char *prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZNSs", "_ZNKSs"})
        if (symbol.starts_with(prefix))
            return "C++ library templates in " + library + " (any caller)";
    if (library == "korrin")
        return kHostGroup;
    if (library == "vendril.so")
        return kModuleGroup;
    if (library == "libtestgl.so")
        return kDriverGroup;
    return library;
}

// Each line is a key followed by its values, split at white space. Unknown keys are skipped, and a
// figure missing from a line stays 0. A line "gl calls 5000 40 60" would give gl["calls"] a sum of
// 5000, a least of 40 and a most of 60.
ProbeReport ParseProbeReport(const std::string &text)
{
    ProbeReport report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "frames") {
            words >> report.frames;
        } else if (key == "swaps") {
            words >> report.swaps;
        } else if (key == "allocations") {
            std::string kind;
            uint64_t count = 0;
            words >> kind >> count;
            // A kind that came twice would keep its last count. The caller lines below are added
            // up instead, because many sites fall into one group.
            report.allocations[kind] = count;
        } else if (key == "allocation_frames") {
            words >> report.allocation_frames;
        } else if (key == "allocation_max") {
            words >> report.allocation_max;
        } else if (key == "callers_unrecorded") {
            words >> report.callers_unrecorded;
        } else if (key == "caller") {
            uint64_t count = 0;
            std::string library, symbol;
            words >> count >> library >> symbol;
            report.by_library[LibraryGroup(library, symbol)] += count;
            // The limit is for the printed list alone; the group totals above take in each caller
            // line.
            if (report.top_callers.size() < 5)
                report.top_callers.push_back(std::to_string(count) + " " + library + " " + symbol);
        } else if (key == "gl" || key == "redundant") {
            std::string name;
            ProbeReport::Calls calls;
            words >> name >> calls.sum >> calls.min >> calls.max;
            (key == "gl" ? report.gl : report.redundant)[name] = calls;
        }
    }
    return report;
}

// The line in which the module says how it draws two textures at once.
std::string MultitextureLine(const std::string &output)
{
    // The texts are tried in this order, so output holding both is reported as ARB. The line found
    // is printed beside the times, which shows which drawing path they belong to.
    for (const char *line : {"...using GL_ARB_multitexture", "...using GL_SGIS_multitexture"})
        if (output.find(line) != std::string::npos)
            return line;
    return "no multitexture";
}

// What all korrin runs share. They use the same scratch directory, output file and probe report,
// so the runs must follow one another and cannot overlap.
struct RunPlace {
    fs::path build_dir;
    fs::path scratch; // basedir of the runs: base -> the build's game directory
    // Indexed by Driver, with the path given to korrin as gl_driver.
    std::string driver_library[2];
    Options options;
};

// Makes one run from start to end: display, game directory, environment, command line, then the
// checks on what korrin left. A failure is returned in why and printed to stderr with korrin's
// output, so the caller can go on with the next configuration.
RunResult RunKorrin(const RunPlace &place, const Config &config, bool probe)
{
    const Driver driver = config.driver;
    const Resolution &resolution = config.resolution;
    RunResult result;
    XServer server;
    if (!server.Start()) {
        result.why = "no X server: " + server.error;
        return result;
    }
    // A fresh game directory for each run: korrin writes its settings there,
    // and finds empty ones there before any in the build's game directory.
    const fs::path game = place.scratch / "run";
    Bench_FreshGame(game);

    std::vector<std::string> extra;
    if (driver == Driver::Test)
        extra.push_back(std::string("VENDRIL_TESTGL_EXTENSIONS=") + kMesaExtensions);
    const fs::path report = place.scratch / "probe.txt";
    std::error_code ignored;
    // Without this, a run whose probe wrote nothing would be credited with the report of an
    // earlier configuration, since the path is the same each time. The error code is ignored
    // because on the first run there is no file to remove.
    fs::remove(report, ignored);
    if (probe) {
        // Set for probed runs only. The variables go into korrin's environment, not into that of
        // this process.
        extra.push_back("LD_PRELOAD=" + (place.build_dir / "bench" / "frame_probe.so").string());
        extra.push_back("VENDRIL_PROBE_REPORT=" + report.string());
        extra.push_back("VENDRIL_PROBE_WARMUP=" + std::to_string(place.options.warmup));
    }
    // The "-basedir" and "-game" words must lead to the directory made fresh above, as the frame
    // times are read back from there. "+quit" comes last so that the process ends after the replay
    // instead of running into the deadline.
    const std::vector<std::string> words = {(place.build_dir / "korrin").string(),
                                            "-basedir", place.scratch.string(), "-game", "run",
                                            "+set", "timedemo_times", "1",
                                            "+set", "gl_driver", place.driver_library[static_cast<int>(driver)],
                                            "+set", "gl_mode", std::to_string(resolution.mode),
                                            "+set", "vid_fullscreen", "0",
                                            "+set", "gl_batch_world", config.batched ? "1" : "0",
                                            "+timedemo", place.options.path, "+quit"};
    const fs::path output_path = place.scratch / "korrin.txt";
    const int status = Bench_RunToEnd(words, EnvironmentWith(extra), output_path, kRunDeadlineSeconds);
    const std::string output = Bench_ReadText(output_path);
    // Read before the checks, so that a run that fails still keeps its drawing path and the frame
    // times it got to write.
    result.path_line = MultitextureLine(output);
    result.frame_ms = Bench_ReadFrameTimes(game / "paths" / (place.options.path + ".times"));
    // The checks go from the broadest to the narrowest and the first failure gives the reason:
    // exit status, then the timedemo figures, then the probe's report.
    if (status != 0) {
        result.why = "korrin ended with status " + std::to_string(status);
    } else if (!Bench_ParseTimedemo(output, place.options.path, result.timedemo)) {
        result.why = "korrin printed no timedemo figures";
    } else if (probe) {
        // A missing report fails the run even though korrin itself ended well, as the allocation
        // and call tables would have nothing to show for it.
        if (!fs::exists(report))
            result.why = "the probe wrote no report";
        else
            result.probe = ParseProbeReport(Bench_ReadText(report));
    }
    result.ok = result.why.empty();
    if (!result.ok) {
        std::fprintf(stderr, "bench_frame: %s%s: %s; its output:\n%s\n", config.Name().c_str(),
                     probe ? " (probe)" : "", result.why.c_str(), output.c_str());
    }
    return result;
}

// ------------------------------------------------------------ rules, in-process

struct RulePass {
    // Printed in the report as the name of the pass.
    const char *what;
    bool raised; // style kRaisedStyle at kRaisedBrightness
};
// First sight at the host's light (the load composes every lightmap at the
// neutral brightness 3), the same path with one style raised, then again
// with the light as it was in the pass before.
constexpr RulePass kRulePasses[] = {
    {"light as korrin sets it", false},
    {"style 0 raised to 1.5", true},
    {"light unchanged", true},
};

// Figures of one pass, summed over its frames. RunRulePass fills those of the visible set and the
// frame count, ReadViewCalls those of binds and uploads.
struct PassFigures {
    int frames = 0;
    // Visible set.
    int markings = 0, cluster_changes = 0, marked_without_change = 0, change_without_marking = 0;
    // Wall textures: binds on unit 0, textures bound, the module's count.
    uint64_t wall_binds = 0, wall_textures = 0, visible_textures = 0;
    // The number of frames in which some wall texture was bound more than once on unit 0, and the
    // highest count one texture reached in any single frame.
    int frames_rebinding = 0, most_binds_of_one = 0;
    // Lightmap pages: binds on any unit, pages bound.
    uint64_t page_binds = 0, pages = 0;
    // Lightmap uploads: into the surfaces' own pages, by place, and into
    // the dynamic page.
    std::map<std::tuple<int, int, int>, int> static_uploads;
    // Uploads into page 0, which is shared by changing surfaces. They are not listed by place,
    // because one place there may serve several surfaces.
    uint64_t dynamic_uploads = 0;
    int frames_with_static_uploads = 0;
};

// When why is empty, passes has one entry for each of kRulePasses in the same order, and
// PrintRules pairs the two by index. After an error there may be fewer, or none.
struct RuleRun {
    bool two_units = false;
    std::string mode; // "two units" or "one unit"
    std::string why;  // when it could not run
    std::vector<PassFigures> passes;
};

// Picks the whole numbers out of a recorded call, from its first parenthesis on:
// "glBindTexture(3553, 1027)" gives 3553 and 1027. Numbers are read as decimal, and one with a
// fraction would come out as two, so positions are dependable only for calls whose leading
// arguments are integers. A line without a parenthesis gives an empty list.
std::vector<int> Arguments(std::string_view line)
{
    std::vector<int> numbers;
    const size_t open = line.find('(');
    if (open == std::string_view::npos)
        return numbers;
    // The copy ends in a zero byte, which strtol needs and a string_view does not promise.
    const std::string inner(line.substr(open + 1));
    const char *at = inner.c_str();
    while (*at) {
        char *end = nullptr;
        const long value = std::strtol(at, &end, 10);
        // No number begins here, so one character is passed over, such as a comma or a closing
        // parenthesis. Without this step the loop would never end.
        if (end == at) {
            ++at;
            continue;
        }
        numbers.push_back(static_cast<int>(value));
        at = end;
    }
    return numbers;
}

// The GL state the recording of one frame leaves, carried to the next: the
// unit selected and what each unit has bound.
struct TextureUnits {
    // Kept to 0 or 1, as it indexes bound.
    int unit = 0;
    std::array<int, 2> bound{0, 0};
};

// Follows the units through the calls of one frame's view and counts its
// binds and lightmap uploads.
void ReadViewCalls(const std::string &recording, const std::set<int> &wall_textures, TextureUnits &units,
                   PassFigures &figures)
{
    // Texture number to binds in this frame. The counts start afresh with each call, because the
    // rule is about one frame, while figures gathers the whole pass.
    std::map<int, int> wall_binds;
    std::set<int> pages;
    bool static_upload = false;
    std::istringstream in(recording);
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = line;
        if (text.starts_with("glActiveTextureARB(") || text.starts_with("glSelectTextureSGIS(")) {
            // Whatever is not KGL_TEXTURE1 counts as unit 0, so the index into bound stays within
            // its two entries.
            const std::vector<int> args = Arguments(text);
            if (!args.empty())
                units.unit = static_cast<GLenum>(args[0]) == KGL_TEXTURE1 ? 1 : 0;
        } else if (text.starts_with("glBindTexture(")) {
            const std::vector<int> args = Arguments(text);
            if (args.size() < 2)
                continue;
            // Noted before any filtering, for textures of every sort: an upload call does not name
            // its texture, so the branch below can only learn it from here.
            units.bound[units.unit] = args[1];
            // On unit 1 a bind is not counted as a wall bind.
            if (units.unit == 0 && wall_textures.count(args[1]))
                ++wall_binds[args[1]];
            // Lightmap pages have consecutive texture numbers from lightmap_base on. With a base
            // of 1024, texture 1027 is page 3, and a texture numbered below the base gives a
            // negative page and is left out.
            const int page = args[1] - gl_state.lightmap_base;
            if (page >= 0 && page < MAX_LIGHTMAPS) {
                ++figures.page_binds;
                pages.insert(page);
            }
        } else if (text.starts_with("glTexSubImage2D(")) {
            const std::vector<int> args = Arguments(text);
            // The page is that of the texture last bound on the selected unit. Uploads into
            // textures that are not lightmaps are skipped, as are lines with too few arguments to
            // hold the offsets.
            const int page = units.bound[units.unit] - gl_state.lightmap_base;
            if (args.size() < 4 || page < 0 || page >= MAX_LIGHTMAPS)
                continue;
            if (page == 0) {
                ++figures.dynamic_uploads;
            } else {
                // Arguments 2 and 3 are the x and y offsets of the upload. Together with the page
                // they stand for one surface, so a count of 2 means the same place was written
                // twice during the pass.
                ++figures.static_uploads[{page, args[2], args[3]}];
                static_upload = true;
            }
        }
    }
    int binds = 0, most = 0;
    for (const auto &[texture, count] : wall_binds) {
        binds += count;
        most = std::max(most, count);
    }
    figures.wall_binds += static_cast<uint64_t>(binds);
    figures.wall_textures += wall_binds.size();
    figures.pages += pages.size();
    // More binds than distinct textures means that one came back. With texture 5 bound twice and
    // texture 7 once there are 3 binds for 2 textures, so the frame is counted and the most is 2.
    figures.frames_rebinding += binds > static_cast<int>(wall_binds.size());
    figures.most_binds_of_one = std::max(figures.most_binds_of_one, most);
    // Adds 1 for a frame with any upload into a page other than 0, however many it had.
    figures.frames_with_static_uploads += static_upload;
}

// Numbers of the wall images in the module's table, passing over entries whose sequence is 0.
// RunRulePass takes the set once at the start of a pass, so it must come after registration, and
// images loaded later in the pass would not be counted.
std::set<int> WallTextures()
{
    std::set<int> numbers;
    for (int i = 0; i < numgltextures; ++i)
        if (gltextures[i].sequence && gltextures[i].type == IMG_WALL)
            numbers.insert(gltextures[i].texnum);
    return numbers;
}

// Both angles are in degrees. Dividing by 360 and multiplying by pi gives half the angle in
// radians. For 90 degrees at 640 x 480 the half tangent is 1, scaled by 480/640 it is 0.75, and
// twice its arc tangent is about 73.74 degrees.
float VerticalFov(float fov_x, int width, int height)
{
    const double half_x = static_cast<double>(fov_x) / 360.0 * std::numbers::pi;
    return static_cast<float>(std::atan(std::tan(half_x) * height / width) * 360.0 / std::numbers::pi);
}

// The level's content as korrin reads it from the map's entity text.
bool ReadLevelContent(const std::string &map_bytes, LevelContent &content, std::string &error)
{
    const MapBytes file(reinterpret_cast<const unsigned char *>(map_bytes.data()), map_bytes.size());
    MapFileView view;
    MapBytes text;
    // The entity lump is looked up only when the file opened. On either failure error is left for
    // the caller to put in its message, and content is not touched.
    if (!MapFile_Open(file, view, error) || !MapFile_Lump(view, WORLD_LUMP_ENTITIES, text, error))
        return false;
    // The warnings are collected because Lvl_Read asks for a place to put them; they are neither
    // printed nor taken as a failure.
    std::vector<std::string> warnings;
    content = Lvl_Read(Ent_Parse(std::string_view(reinterpret_cast<const char *>(text.data()), text.size())),
                       warnings);
    return true;
}

// Replays the path once and judges each frame from two sources: the module's own counters, read
// before and after the view, and the recorded GL calls. The module must be started and the level
// registered. Its state carries over from one pass to the next, which the third pass relies on.
void RunRulePass(const RulePass &pass, const CameraPath &path, const LevelContent &content, const TestGl &testgl,
                 PassFigures &figures)
{
    // Styles and lights live outside the loop's scene, which holds only pointers to them; both
    // must stay in place until R_RenderFrame returns.
    std::array<LightStyle, kLevelStyleCount> styles{};
    std::array<DynamicLight, 32> lights{};
    const std::set<int> walls = WallTextures();
    TextureUnits units;
    std::pair<int, int> clusters{-2, -2}; // none yet: the first frame marks
    for (const PathFrame &frame : path.frames) {
        SceneDef scene{};
        scene.width = vid.width;
        scene.height = vid.height;
        scene.fov_horizontal = kFovX;
        scene.fov_vertical = VerticalFov(kFovX, vid.width, vid.height);
        std::copy(frame.origin.begin(), frame.origin.end(), scene.view_origin);
        std::copy(frame.angles.begin(), frame.angles.end(), scene.view_angles);
        scene.time = frame.time;
        Lvl_LightStyles(content, frame.time, styles);
        // Comes after Lvl_LightStyles, which fills the styles anew for each frame and would
        // overwrite the raised one.
        if (pass.raised)
            styles[kRaisedStyle] = LightStyle{{kRaisedBrightness, kRaisedBrightness, kRaisedBrightness},
                                              kRaisedBrightness};
        scene.light_styles = styles.data();
        scene.light_count = Lvl_DynamicLights(content, frame.time, lights);
        // With no lights the scene gets a null pointer beside its count of 0.
        scene.lights = scene.light_count ? lights.data() : nullptr;

        // What the frame's beginning binds (filters of every texture when a
        // texture mode changes) moves the units but is no drawing.
        const int visframe = r_visframecount;
        testgl.StartRecording();
        R_BeginFrame(0.0f);
        // A throwaway: the binds of the frame's beginning must move units, or later uploads could
        // be put down to the wrong texture, but their counts would spoil the figures of the view.
        PassFigures beginning;
        ReadViewCalls(testgl.Recording(), walls, units, beginning);
        // Started anew, so that the text read below is that of R_RenderFrame alone.
        testgl.StartRecording();
        R_RenderFrame(&scene);
        const std::string view = testgl.Recording();
        testgl.StopRecording();
        GLimp_EndFrame();

        // The counter was read before the frame began, so any difference means the visible set was
        // marked during this frame.
        const bool marked = r_visframecount != visframe;
        const std::pair<int, int> now{r_viewcluster, r_viewcluster2};
        // With the view in no cluster (-1) each frame counts as a change, so marking there is
        // expected even when the pair stays the same.
        const bool changed = now != clusters || r_viewcluster == -1;
        clusters = now;
        figures.markings += marked;
        figures.cluster_changes += changed;
        // The two failures are counted apart: marking without need costs time, while a change
        // without marking leaves the view with an outdated visible set.
        figures.marked_without_change += marked && !changed;
        figures.change_without_marking += changed && !marked;
        // Read after the view is drawn, to be printed beside the count taken from the recording.
        figures.visible_textures += static_cast<uint64_t>(c_visible_textures);
        ReadViewCalls(view, walls, units, figures);
        ++figures.frames;
    }
}

// Loads the module inside this process, registers the path's level and runs the passes over it.
// What goes wrong is returned in why, for PrintRules to show, and the caller goes on with the next
// mode.
RuleRun RunRules(const fs::path &build_dir, const Options &options, bool two_units)
{
    RuleRun run;
    run.two_units = two_units;
    run.mode = two_units ? "two units (GL_ARB_multitexture, as on Mesa)" : "one unit (no multitexture extension)";
    XServer server;
    if (!server.Start()) {
        run.why = "no X server: " + server.error;
        return run;
    }
    // The tests' handle on the driver finds it through the build tree.
    setenv("VENDRIL_BUILD_DIR", build_dir.c_str(), 1);
    // The environment must be set before the driver handle is made and the module started, as the
    // extension list decides which drawing path the module takes.
    setenv("VENDRIL_TESTGL_EXTENSIONS", two_units ? kMesaExtensions : kOneUnitExtensions, 1);
    TestGl testgl;
    RecordingHost host;
    size_t served = 0;
    const fs::path base = build_dir / "base";
    if (!testgl.Loaded() || !Bench_ServeGameDirectory("bench_frame", base, host, served)) {
        run.why = "no test GL driver or game directory";
        return run;
    }
    host.game_dir = base.string();
    // Has to be set before R_Init, which loads the driver.
    host.Set("gl_driver", TestDriverPath());

    CameraPath path;
    std::string error;
    const auto path_file = host.files.find("paths/" + options.path + ".path");
    // A path that names no map is refused too, since the level to register is taken from it. The
    // error text is empty when the file was simply not found.
    if (path_file == host.files.end() || !Path_Parse(path_file->second, path, error) || path.map.empty()) {
        run.why = "cannot read paths/" + options.path + ".path " + error;
        return run;
    }
    LevelContent content;
    const auto map_file = host.files.find("maps/" + path.map + ".bsp");
    if (map_file == host.files.end() || !ReadLevelContent(map_file->second, content, error)) {
        run.why = "cannot read maps/" + path.map + ".bsp " + error;
        return run;
    }

    // Tells whether R_Init succeeded, so that R_Shutdown is called for a module that started, also
    // after an error in a later step, and not for one that did not.
    bool running = false;
    try {
        if (R_Init(nullptr, nullptr) != 1) {
            // What the module printed is added, as it is the only account of why the start failed.
            run.why = "the module did not start:\n" + host.printed;
            return run;
        }
        running = true;
        // The level, its sky and then the end of registration must come before the passes, which
        // collect the wall textures from the image table.
        R_BeginRegistration(path.map.c_str());
        R_RegisterModel(("maps/" + path.map + ".bsp").c_str());
        if (!content.sky.empty()) {
            Vec3 axis = content.sky_axis;
            R_SetSky(content.sky.c_str(), content.sky_rotate, axis.data());
        }
        R_EndRegistration();
        // All passes use the same started module. Restarting it between them would compose the
        // lightmaps afresh, and the third pass could no longer show that unchanged light causes no
        // uploads.
        for (const RulePass &pass : kRulePasses) {
            // The entry is added first and filled in place, and no other is added while the pass
            // runs, so the reference to it stays valid.
            run.passes.emplace_back();
            RunRulePass(pass, path, content, testgl, run.passes.back());
        }
    } catch (const HostErrorRaised &raised) {
        // Host errors arrive as exceptions from inside the module. The passes finished before it
        // are kept, but a reason in why stops PrintRules from judging them.
        run.why = "the module raised an error: " + raised.message;
    }
    if (running)
        R_Shutdown();
    unsetenv("VENDRIL_TESTGL_EXTENSIONS");
    return run;
}

// ------------------------------------------------------------ report

double PerFrame(uint64_t sum, uint64_t frames) { return frames ? static_cast<double>(sum) / frames : 0.0; }

const char *Verdict(bool holds) { return holds ? "holds" : "BROKEN"; }

// Uses the timed runs alone. A failed one keeps its row, with the reason in place of the figures.
void PrintTimes(const std::vector<Config> &configs)
{
    std::printf("\n%-26s %10s %10s %10s %10s\n", "timedemo", "frames", "fps", "median ms", "p99 ms");
    for (const Config &config : configs) {
        const Timedemo &t = config.timed.timedemo;
        const std::string name = config.Name();
        if (!config.timed.ok) {
            std::printf("%-26s  failed: %s\n", name.c_str(), config.timed.why.c_str());
            continue;
        }
        std::printf("%-26s %10d %10.1f %10.4f %10.4f   (%s)\n", name.c_str(), t.frames, t.fps, t.median_ms,
                    t.p99_ms, config.timed.path_line.c_str());
    }
}

// Finds a configuration whose timed run succeeded, or null, so callers need no check of ok. The
// pointer leads into the vector and is good only while that is not changed.
const Config *Find(const std::vector<Config> &configs, Driver driver, int mode, bool batched)
{
    for (const Config &config : configs)
        if (config.driver == driver && config.resolution.mode == mode && config.batched == batched &&
            config.timed.ok)
            return &config;
    return nullptr;
}

// Sets each test driver time against the Mesa time of the same resolution and batching. A median
// of 0.5 ms against 10 ms is printed as 5 %. A pair with a failed run is left out.
void PrintShare(const std::vector<Config> &configs)
{
    std::printf("\nmodule's share of the Mesa frame (test driver time / Mesa time, same resolution):\n");
    for (bool batched : {false, true})
        for (const Resolution &resolution : kResolutions) {
            const Config *mesa = Find(configs, Driver::Mesa, resolution.mode, batched);
            const Config *test = Find(configs, Driver::Test, resolution.mode, batched);
            if (!mesa || !test)
                continue;
            const Timedemo &m = mesa->timed.timedemo, &t = test->timed.timedemo;
            // The total in seconds becomes a mean in milliseconds: 2 s over 1000 frames is 2 ms.
            // Unlike the median, it takes in the slowest frames in full.
            const double mean_mesa = m.seconds / m.frames * 1000.0, mean_test = t.seconds / t.frames * 1000.0;
            std::printf("  %4dx%-4d%s  median %.4f / %.3f ms = %.2f %%   mean %.4f / %.3f ms = %.2f %%\n",
                        resolution.width, resolution.height, batched ? " batched" : "        ", t.median_ms,
                        m.median_ms, 100.0 * t.median_ms / m.median_ms, mean_test, mean_mesa,
                        100.0 * mean_test / mean_mesa);
        }
}

// Runs without a usable probe report are passed over. For the test driver the line carries a
// verdict, as any allocation left there comes from the module, the host or the driver; on Mesa the
// figure is only reported.
void PrintAllocations(const std::vector<Config> &configs, int warmup)
{
    std::printf("\nheap allocations per frame, whole process, after the first %d frames (frame probe):\n", warmup);
    for (const Config &config : configs) {
        if (!config.probed.ok || !config.probed.probe)
            continue;
        const ProbeReport &p = *config.probed.probe;
        const uint64_t total = p.Allocations();
        std::printf("  %s: %.2f per frame (%llu in %llu frames; %llu frames allocate, at most %llu in one)",
                    config.Name().c_str(), PerFrame(total, p.frames), static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(p.frames), static_cast<unsigned long long>(p.allocation_frames),
                    static_cast<unsigned long long>(p.allocation_max));
        if (config.driver == Driver::Test)
            std::printf(" %s\n", total == 0 ? "- module, host and driver: 0" : "- MUST BE 0");
        else
            std::printf("\n");
        // The breakdown is printed only when there is something to break down.
        if (total) {
            std::printf("      by kind:");
            for (const auto &[kind, count] : p.allocations)
                if (count)
                    std::printf(" %s %llu", kind.c_str(), static_cast<unsigned long long>(count));
            std::printf("\n      by library:");
            for (const auto &[library, count] : p.by_library)
                std::printf(" %s %llu;", library.c_str(), static_cast<unsigned long long>(count));
            std::printf("\n");
            // A group that never allocated has no entry in the map and is shown as 0.
            const auto own = [&p](const char *group) {
                const auto found = p.by_library.find(group);
                return static_cast<unsigned long long>(found == p.by_library.end() ? 0 : found->second);
            };
            std::printf("      in the module's own code %llu, the host's %llu, the test driver's %llu\n",
                        own(kModuleGroup), own(kHostGroup), own(kDriverGroup));
            for (const std::string &caller : p.top_callers)
                std::printf("      site %s\n", caller.c_str());
            if (p.callers_unrecorded)
                std::printf("      (%llu allocations without a recorded site)\n",
                            static_cast<unsigned long long>(p.callers_unrecorded));
        }
        // Checks the probe against korrin: warm-up and counted frames must make up the swaps, and
        // the swaps must equal the replayed frames. Otherwise the averages cover other frames than
        // meant, and the note shows by how much.
        if (p.frames + static_cast<uint64_t>(warmup) != p.swaps ||
            p.swaps != static_cast<uint64_t>(config.probed.timedemo.frames))
            std::printf("      (%llu swaps for %d replayed frames)\n", static_cast<unsigned long long>(p.swaps),
                        config.probed.timedemo.frames);
    }
    std::printf("  On Mesa the allocations are Mesa's own (llvmpipe, GLX, X): they are reported, not ours to\n"
                "  bring to 0; the module's and the host's share of them is listed by library above.\n");
}

void PrintCalls(const std::vector<Config> &configs)
{
    std::printf("\nGL calls per frame (test driver counters, whole frame: view, 2D overlay and swap):\n");
    for (const Config &config : configs) {
        if (config.driver != Driver::Test || !config.probed.ok || !config.probed.probe)
            continue;
        const ProbeReport &p = *config.probed.probe;
        // With all set, counters at 0 are printed too. Without it they are dropped, except
        // "calls", so that the line of redundant calls is never blank.
        const auto print = [&p](const std::map<std::string, ProbeReport::Calls> &figures, bool all) {
            for (const auto &[name, c] : figures)
                if (all || c.sum || name == "calls")
                    std::printf("  %s %.1f (%llu..%llu)", name.c_str(), PerFrame(c.sum, p.frames),
                                static_cast<unsigned long long>(c.min), static_cast<unsigned long long>(c.max));
            std::printf("\n");
        };
        std::printf("  %dx%d%s:", config.resolution.width, config.resolution.height,
                    config.batched ? " batched" : "");
        print(p.gl, true);
        std::printf("    redundant (set what was set):");
        print(p.redundant, false);
    }
}

void PrintRules(const RuleRun &run, const Options &options)
{
    std::printf("\nrules, in-process on the test GL driver over paths/%s.path, %s\n"
                "(the view alone: world, sky, light styles and dynamic lights as korrin passes them; no brush\n"
                "entities, no area bits):\n",
                options.path.c_str(), run.mode.c_str());
    // Must come before the use of passes.front(), as a run that stopped early may have no passes.
    if (!run.why.empty()) {
        std::printf("  could not run: %s\n", run.why.c_str());
        return;
    }
    // The visible set and the binds are judged on the first pass, the one with the light as korrin
    // sets it; the lightmaps below are judged on all passes.
    const PassFigures &first = run.passes.front();
    // Both directions must be clean: a single needless or missed marking in the pass breaks the
    // rule.
    const bool marks_hold = first.marked_without_change == 0 && first.change_without_marking == 0;
    std::printf("  visible set: marked in %d of %d frames, the view clusters changed in %d (the first frame "
                "counts as a change); marked without a change %d, a change without marking %d: %s\n",
                first.markings, first.frames, first.cluster_changes, first.marked_without_change,
                first.change_without_marking, Verdict(marks_hold));
    const double binds = PerFrame(first.wall_binds, first.frames);
    const double textures = PerFrame(first.wall_textures, first.frames);
    std::printf("  wall textures: %.1f binds per frame for %.1f textures drawn (r_speeds \"tex\" %.1f); frames "
                "binding a texture again %d of %d, at most %d binds of one texture in a frame: %s\n",
                binds, textures, PerFrame(first.visible_textures, first.frames), first.frames_rebinding,
                first.frames, first.most_binds_of_one, Verdict(first.frames_rebinding == 0));
    // Added only when the two-unit run binds textures again, to say why that drawing order leads
    // to it.
    if (run.two_units && first.frames_rebinding)
        std::printf("    (with two units a surface is drawn when the walk reaches it, front to back; only warped\n"
                    "    surfaces are chained by texture, and r_speeds \"tex\" counts those chains alone)\n");
    std::printf("  lightmap pages: %.1f binds per frame for %.1f pages drawn\n", PerFrame(first.page_binds, first.frames),
                PerFrame(first.pages, first.frames));
    for (size_t i = 0; i < run.passes.size(); ++i) {
        const PassFigures &pass = run.passes[i];
        int most = 0;
        uint64_t uploads = 0;
        for (const auto &[place, count] : pass.static_uploads) {
            // Most is the highest count for one place and uploads the total over all places; which
            // of them decides depends on whether the light changed.
            most = std::max(most, count);
            uploads += static_cast<uint64_t>(count);
        }
        // Unchanged light rebuilds nothing; a change rebuilds each surface
        // at most once.
        const bool unchanged = i > 0 && kRulePasses[i].raised == kRulePasses[i - 1].raised;
        // The first two passes bring a change of light, so each place may be written once. The
        // third has the same raised value as the second, so a single upload breaks the rule.
        const bool holds = unchanged ? uploads == 0 : most <= 1;
        std::printf("  lightmaps, %s: %llu uploads into own pages (%zu surfaces, at most %d each, in %d frames): "
                    "%s; dynamic page %.1f uploads per frame\n",
                    kRulePasses[i].what, static_cast<unsigned long long>(uploads), pass.static_uploads.size(), most,
                    pass.frames_with_static_uploads, Verdict(holds), PerFrame(pass.dynamic_uploads, pass.frames));
    }
    std::printf("    (the dynamic page takes the surfaces that dynamic lights reach and those of styles 1 to 31,\n"
                "    composed in every frame their value differs from the one they were built with: 3 at load)\n");
}

// The frame times of the timed runs, one column each, in the order run.
bool WriteFrameTimes(const std::vector<Config> &configs, const Options &options)
{
    // A failed run keeps its column, with whatever frame times were read, so the columns always
    // match the order of the configurations.
    std::vector<FrameColumn> columns;
    for (const Config &config : configs)
        columns.push_back({options.path + " " + config.Name(), config.timed.frame_ms});
    const bool written = Bench_WriteFrameCsv(options.csv, columns);
    std::printf("\nframe times: %s %s\n", written ? "written to" : "COULD NOT BE WRITTEN to", options.csv.c_str());
    return written;
}

// A path name as korrin takes it: letters, digits, '_' and '-'.
bool PathName(std::string_view name)
{
    // The name becomes part of file names and of korrin's command line. Without dots and slashes
    // it cannot lead out of the paths directory.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Each option takes a value, so arguments are used up in pairs. Any unknown option or bad value
// makes the whole call fail, and main then prints the usage.
bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        char *end = nullptr;
        // A name that PathName refuses matches no later branch either and so ends in the refusal
        // at the bottom.
        if (arg == "--path" && PathName(value)) {
            options.path = value;
        } else if (arg == "--warmup") {
            const long warmup = std::strtol(value, &end, 10);
            // The whole text must be a number: "10x" leaves end at the x and is refused. A value
            // too large for a long comes back as the largest long and fails the upper bound.
            if (*value == '\0' || *end != '\0' || warmup < 0 || warmup > 1000)
                return false;
            options.warmup = static_cast<int>(warmup);
        } else if (arg == "--csv" && *value != '\0') {
            options.csv = value;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns 2 for wrong arguments, 1 when something could not be run or written, otherwise 0. The
// korrin runs come first and are reported together, then the module is driven in this process.
int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_frame [--path NAME] [--warmup N] [--csv FILE]\n");
        return 2;
    }
    RunPlace place;
    place.build_dir = Bench_BuildDir();
    place.options = options;
    place.driver_library[static_cast<int>(Driver::Mesa)] = Bench_DriverLibrary("mesa", place.build_dir);
    place.driver_library[static_cast<int>(Driver::Test)] = Bench_DriverLibrary("test", place.build_dir);
    // Tested before any run, so that a missing probe does not come to light only after the first
    // timed run.
    if (!fs::exists(place.build_dir / "bench" / "frame_probe.so")) {
        std::fprintf(stderr, "bench_frame: no %s (the probe is not built with the sanitizers)\n",
                     (place.build_dir / "bench" / "frame_probe.so").c_str());
        return 1;
    }
    place.scratch = Bench_MakeScratch("bench_frame", place.build_dir);
    if (place.scratch.empty())
        return 1;

    std::printf("bench_frame: timedemo %s in korrin, %d warm-up frames before counting\n", options.path.c_str(),
                options.warmup);
    // The runs take long and report failures on stderr; flushing puts the heading out before them
    // even when stdout is a file.
    std::fflush(stdout);
    std::vector<Config> configs;
    for (bool batched : {false, true})
        for (Driver driver : {Driver::Mesa, Driver::Test})
            for (const Resolution &resolution : kResolutions) {
                // Two settings of batching, two drivers and two resolutions make 8 configurations
                // and 16 runs. A failed run does not stop the others, and its reason stays with
                // its configuration.
                Config config{driver, resolution, batched, {}, {}};
                config.timed = RunKorrin(place, config, false);
                config.probed = RunKorrin(place, config, true);
                configs.push_back(std::move(config));
            }
    std::error_code ignored;
    // Everything the report needs has been read into memory by now, so the scratch directory can
    // go before the printing.
    fs::remove_all(place.scratch, ignored);

    PrintTimes(configs);
    PrintShare(configs);
    PrintAllocations(configs, options.warmup);
    PrintCalls(configs);
    const bool csv_written = options.csv.empty() || WriteFrameTimes(configs, options);
    std::fflush(stdout);
    // A single failed run, timed or probed, or a CSV file that could not be written, makes the
    // exit status 1.
    bool all_ok = csv_written && std::all_of(configs.begin(), configs.end(),
                              [](const Config &config) { return config.timed.ok && config.probed.ok; });
    for (bool two_units : {true, false}) {
        const RuleRun run = RunRules(place.build_dir, options, two_units);
        PrintRules(run, options);
        // Only a rule check that could not run changes the exit status; whether the rules hold is
        // told by the printed verdicts.
        all_ok = all_ok && run.why.empty();
    }
    return all_ok ? 0 : 1;
}
