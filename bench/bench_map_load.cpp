// Map-load benchmark: times reloading a world, by default the generated
// benchmark world (maps/bench.bsp), and, in the same process, two floors
// for that work. The
// first is reading the same file through the host and uploading as many
// 128 x 128 lightmap pages as the load made, with nothing else: it leaves
// out everything the loader computes, composing the lightmap texels
// included. The second is reading the map file from disk into a fresh
// buffer and touching every byte, the least any load of the file costs; a
// fresh buffer's pages are new to the process, as the world's hunk pages
// are. The three are timed in turn within each run, so a change in the
// machine's load falls on all of them alike, and the ratios of the medians
// say how far the load is from each floor.
//
//   bench_map_load [--runs N] [--gl test|mesa|LIBRARY] [--base DIR] [--map NAME]
//
// The module runs in-process on a private Xvfb with a recording host that
// serves every file of the game directory from memory (read from disk once,
// at start), so neither run pays for the disk. The default driver is the
// test GL driver, which makes GL calls nearly free: the figures are then the
// module's own CPU cost. `--gl mesa` loads libGL.so.1 for real uploads.
#include <GL/gl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Options {
    int runs = 20;
    std::string gl = "test";
    std::string base_dir; // empty: beside the executable's build tree
    std::string map = "bench";
    std::string MapPath() const { return "maps/" + map + ".bsp"; }
};

struct Summary {
    double median_ms;
    double min_ms;
    double max_ms;
};

void Usage()
{
    std::fprintf(stderr, "usage: bench_map_load [--runs N] [--gl test|mesa|LIBRARY] [--base DIR] [--map NAME]\n");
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
        } else if (arg == "--map") {
            options.map = value;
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
void ReadAndUpload(const std::string &map_path, int pages, const std::vector<uint8_t> &page_texels)
{
    void *file = nullptr;
    const int length = ri.LoadFile(map_path.c_str(), &file);
    if (!file || length <= 0)
        ri.Error(ERRLVL_FATAL, "floor: %s not served", map_path.c_str());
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

// The other floor: the map file read from disk into fresh pages, every byte
// summed (eight at a time, so that the floor is the reading and not the
// adding). Returns the sum so that nothing of it can be left out; -1 when
// the file cannot be read.
long long ReadAndTouch(const fs::path &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    long long sum = -1;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        const auto size = static_cast<size_t>(info.st_size);
        void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            auto *bytes = static_cast<uint8_t *>(mapping);
            size_t got = 0;
            while (got < size) {
                const ssize_t n = read(fd, bytes + got, size - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            if (got == size) {
                uint64_t words = 0;
                size_t i = 0;
                for (; i + 8 <= size; i += 8) {
                    uint64_t word;
                    std::memcpy(&word, bytes + i, sizeof word);
                    words += word;
                }
                for (; i < size; ++i)
                    words += bytes[i];
                sum = static_cast<long long>(words & 0x7fffffffffffffffULL);
            }
            munmap(mapping, size);
        }
    }
    close(fd);
    return sum;
}

// The timed part, with the module started: the first load, then in each
// run a load, the upload floor for the page count the loads made and the
// read floor. 0 on success.
int Measure(const Options &options, RecordingHost &host, const std::string &driver,
            size_t served_bytes, const fs::path &map_file)
{
    // flushmap makes each pass drop and reload the world although its name
    // is the same.
    host.Set("flushmap", "1");
    const std::string map_path = options.MapPath();

    // The first load also loads the wall textures, which later passes
    // find already registered; it is reported but not counted.
    const Clock::time_point first_start = Clock::now();
    Bench_LoadMap(options.map);
    const double first_ms = Milliseconds(Clock::now() - first_start);

    const int pages = gl_lms.current_page; // the dynamic page and every static one
    const int faces = r_worldmodel ? r_worldmodel->num_surfaces : 0;
    const int hunk = r_worldmodel ? r_worldmodel->hunk_size : 0;
    std::printf("bench_map_load: driver %s, %d runs, %s %zu bytes, %d faces, %d lightmap pages, "
                "world hunk %d bytes, %zu files served (%zu bytes)\n",
                driver.c_str(), options.runs, map_path.c_str(), host.files[map_path].size(), faces,
                pages, hunk, host.files.size(), served_bytes);
    std::printf("GL: %s / %s\n", gl_config.gl_vendor ? gl_config.gl_vendor : "?",
                gl_config.gl_renderer ? gl_config.gl_renderer : "?");
    std::printf("first load %.3f ms (with the wall textures)\n", first_ms);

    std::vector<uint8_t> page_texels(BLOCK_WIDTH * BLOCK_HEIGHT * LIGHTMAP_BYTES);
    for (size_t i = 0; i < page_texels.size(); ++i)
        page_texels[i] = static_cast<uint8_t>(i * 7);

    std::vector<double> load_ms, floor_ms, read_ms;
    long long file_sum = 0;
    for (int run = 0; run < options.runs; ++run) {
        host.loaded_paths.clear();
        Clock::time_point start = Clock::now();
        Bench_LoadMap(options.map);
        load_ms.push_back(Milliseconds(Clock::now() - start));
        // A pass that kept the world instead of reloading it would time
        // nothing worth comparing.
        if (std::count(host.loaded_paths.begin(), host.loaded_paths.end(), map_path) != 1 ||
            gl_lms.current_page != pages) {
            std::fprintf(stderr, "bench_map_load: run %d did not reload %s once\n", run + 1,
                         map_path.c_str());
            return 1;
        }

        start = Clock::now();
        ReadAndUpload(map_path, pages, page_texels);
        floor_ms.push_back(Milliseconds(Clock::now() - start));

        start = Clock::now();
        const long long sum = ReadAndTouch(map_file);
        read_ms.push_back(Milliseconds(Clock::now() - start));
        if (sum < 0 || (run > 0 && sum != file_sum)) {
            std::fprintf(stderr, "bench_map_load: cannot read %s\n", map_file.c_str());
            return 1;
        }
        file_sum = sum;
    }

    const Summary load = Summarise(load_ms);
    const Summary bound = Summarise(floor_ms);
    const Summary read = Summarise(read_ms);
    PrintSummary("load", load);
    PrintSummary("floor", bound);
    PrintSummary("read", read);
    std::printf("load median %.3f ms, floor median %.3f ms, ratio %.2f\n", load.median_ms,
                bound.median_ms, bound.median_ms > 0 ? load.median_ms / bound.median_ms : 0.0);
    std::printf("load median %.3f ms, read median %.3f ms, ratio %.2f\n", load.median_ms,
                read.median_ms, read.median_ms > 0 ? load.median_ms / read.median_ms : 0.0);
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
    if (!host.files.count(options.MapPath())) {
        std::fprintf(stderr, "bench_map_load: %s has no %s (build the bench_map target)\n",
                     base.c_str(), options.MapPath().c_str());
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
        status = Measure(options, host, driver, served_bytes, base / options.MapPath());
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
