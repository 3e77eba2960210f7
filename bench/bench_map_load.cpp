// Map-load benchmark: times reloading the generated benchmark world
// (maps/bench.bsp) and, in the same process, the floor for that work:
// reading the same file through the host and uploading as many 128 x 128
// lightmap pages as the load made, with nothing else. The ratio of the two
// medians says how far the load is from the bytes it must read and the
// pages it must hand to GL; the floor leaves out everything the loader
// computes, composing the lightmap texels included.
//
//   bench_map_load [--runs N] [--gl test|mesa|LIBRARY] [--base DIR]
//
// The module runs in-process on a private Xvfb with a recording host that
// serves every file of the game directory from memory (read from disk once,
// at start), so neither run pays for the disk. The default driver is the
// test GL driver, which makes GL calls nearly free: the figures are then the
// module's own CPU cost. `--gl mesa` loads libGL.so.1 for real uploads.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "recording_host.h"
#include "ref/r_host.h"
#include "ref/r_local.h"
#include "world/world.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kMapName = "bench";
constexpr const char *kMapPath = "maps/bench.bsp";

struct Options {
    int runs = 20;
    std::string gl = "test";
    std::string base_dir; // empty: beside the executable's build tree
};

struct Summary {
    double median_ms;
    double min_ms;
    double max_ms;
};

void Usage()
{
    std::fprintf(stderr, "usage: bench_map_load [--runs N] [--gl test|mesa|LIBRARY] [--base DIR]\n");
}

bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return false;
        }
        const char *value = argv[++i];
        if (arg == "--runs") {
            char *end = nullptr;
            const long runs = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || runs < 1 || runs > 100000) {
                std::fprintf(stderr, "bench_map_load: --runs takes a count from 1 to 100000\n");
                return false;
            }
            options.runs = static_cast<int>(runs);
        } else if (arg == "--gl") {
            options.gl = value;
        } else if (arg == "--base") {
            options.base_dir = value;
        } else {
            Usage();
            return false;
        }
    }
    return true;
}

double Milliseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

Summary Summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {median, times.front(), times.back()};
}

void PrintSummary(const char *what, const Summary &summary)
{
    std::printf("%-6s median %9.3f ms  min %9.3f ms  max %9.3f ms\n", what, summary.median_ms,
                summary.min_ms, summary.max_ms);
}

// The floor: the file read and freed through the host, and `pages` pages
// uploaded the way the atlas uploads one (bind, filters, full image), into
// the atlas's own texture numbers so that the driver replaces pages of the
// same size just as a reload does.
void ReadAndUpload(int pages, const std::vector<uint8_t> &page_texels)
{
    void *file = nullptr;
    const int length = ri.LoadFile(kMapPath, &file);
    if (!file || length <= 0)
        ri.Error(ERRLVL_FATAL, "floor: %s not served", kMapPath);
    for (int page = 0; page < pages; ++page) {
        GL_Bind(gl_state.lightmap_base + page);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        kglTexImage2D(GL_TEXTURE_2D, 0, gl_lms.internal_format, BLOCK_WIDTH, BLOCK_HEIGHT, 0,
                      GL_RGBA, GL_UNSIGNED_BYTE, page_texels.data());
    }
    ri.FreeFile(file);
    kglFinish();
}

// The timed part, with the module started: the first load, the timed
// loads, then the floor for the page count the loads made. 0 on success.
int Measure(const Options &options, RecordingHost &host, const std::string &driver,
            size_t served_bytes)
{
    // flushmap makes each pass drop and reload the world although its name
    // is the same.
    host.Set("flushmap", "1");

    // The first load also loads the wall textures, which later passes
    // find already registered; it is reported but not counted.
    const Clock::time_point first_start = Clock::now();
    Bench_LoadMap(kMapName);
    const double first_ms = Milliseconds(Clock::now() - first_start);

    const int pages = gl_lms.current_page; // the dynamic page and every static one
    const int faces = r_worldmodel ? r_worldmodel->num_surfaces : 0;
    std::printf("bench_map_load: driver %s, %d runs, %s %zu bytes, %d faces, %d lightmap pages, "
                "%zu files served (%zu bytes)\n",
                driver.c_str(), options.runs, kMapPath, host.files[kMapPath].size(), faces,
                pages, host.files.size(), served_bytes);
    std::printf("GL: %s / %s\n", gl_config.gl_vendor ? gl_config.gl_vendor : "?",
                gl_config.gl_renderer ? gl_config.gl_renderer : "?");
    std::printf("first load %.3f ms (with the wall textures)\n", first_ms);

    std::vector<double> load_ms;
    for (int run = 0; run < options.runs; ++run) {
        host.loaded_paths.clear();
        const Clock::time_point start = Clock::now();
        Bench_LoadMap(kMapName);
        load_ms.push_back(Milliseconds(Clock::now() - start));
        // A pass that kept the world instead of reloading it would time
        // nothing worth comparing.
        if (std::count(host.loaded_paths.begin(), host.loaded_paths.end(), kMapPath) != 1 ||
            gl_lms.current_page != pages) {
            std::fprintf(stderr, "bench_map_load: run %d did not reload %s once\n", run + 1,
                         kMapPath);
            return 1;
        }
    }

    std::vector<uint8_t> page_texels(BLOCK_WIDTH * BLOCK_HEIGHT * LIGHTMAP_BYTES);
    for (size_t i = 0; i < page_texels.size(); ++i)
        page_texels[i] = static_cast<uint8_t>(i * 7);
    std::vector<double> floor_ms;
    for (int run = 0; run < options.runs; ++run) {
        host.loaded_paths.clear();
        const Clock::time_point start = Clock::now();
        ReadAndUpload(pages, page_texels);
        floor_ms.push_back(Milliseconds(Clock::now() - start));
    }

    const Summary load = Summarise(load_ms);
    const Summary bound = Summarise(floor_ms);
    PrintSummary("load", load);
    PrintSummary("floor", bound);
    std::printf("load median %.3f ms, floor median %.3f ms, ratio %.2f\n", load.median_ms,
                bound.median_ms, bound.median_ms > 0 ? load.median_ms / bound.median_ms : 0.0);
    std::fflush(stdout);
    return 0;
}

int Run(const Options &options)
{
    const fs::path build_dir = Bench_BuildDir();
    const fs::path base = options.base_dir.empty() ? build_dir / "base" : fs::path(options.base_dir);
    const std::string driver = Bench_DriverLibrary(options.gl, build_dir);

    XServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_map_load: no X server: %s\n", server.error.c_str());
        return 1;
    }

    RecordingHost host;
    size_t served_bytes = 0;
    if (!Bench_ServeGameDirectory("bench_map_load", base, host, served_bytes))
        return 1;
    if (!host.files.count(kMapPath)) {
        std::fprintf(stderr, "bench_map_load: %s has no %s (build the bench_map target)\n",
                     base.c_str(), kMapPath);
        return 1;
    }
    host.game_dir = base.string();
    host.Set("gl_driver", driver);

    bool running = false;
    int status = 0;
    try {
        if (R_Init(nullptr, nullptr) != 1) {
            std::fprintf(stderr, "bench_map_load: the module did not start with %s:\n%s",
                         driver.c_str(), host.printed.c_str());
            return 1;
        }
        running = true;
        status = Measure(options, host, driver, served_bytes);
    } catch (const HostErrorRaised &raised) {
        std::fprintf(stderr, "bench_map_load: the module raised an error: %s\n",
                     raised.message.c_str());
        status = 1;
    }
    if (running)
        R_Shutdown();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    return Run(options);
}
