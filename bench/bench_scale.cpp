// Scaling benchmark: what a frame costs as the map around the view grows.
// The content kit generates benchmark maps of 1, 100 and 400 rooms (their
// first room is the same in each) and korrin replays the same camera path
// in each, standing inside the first room and turning twice on the spot, on
// the test GL driver (the module's own CPU cost) and on Mesa at 640 x 480.
// With the visible set and culling at work, what lies beyond the room's
// doorways costs next to nothing: 100 rooms must cost at most 1.2 times one
// room per frame.
//
//   bench_scale [--runs N]
//
// Each configuration runs N times (default 3); the median over the runs of
// their median frame times, and of their mean frame times, is reported:
// frames looking through a doorway and frames looking at a wall make two
// humps, and the median of such a mix can jump between them. What the frames hold comes beside it: the
// clusters visible from the eye's (vendril-kit mapinfo) and, from one more
// run on the test driver with the frame probe, the primitives (glBegin, one
// a surface) and lightmap uploads per frame, and the time per primitive.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "spawn_words.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDeadlineSeconds = 600;
constexpr int kRoomCounts[] = {1, 100, 400};
constexpr double kMostFor100 = 1.2;
// Inside the first room, at eye height above its floor: the generator
// centres that room on (256, 256) and makes it at least 256 units across.
constexpr float kEye[3] = {256.0f, 256.0f, 46.031f};
constexpr int kFrames = 720; // two turns, half a degree a frame, at 60 a second
// What llvmpipe offers among the extensions the module looks for, so that
// the test driver draws with Mesa's two-unit path.
constexpr const char *kMesaExtensions = "GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_EXT_point_parameters";

enum Driver { kTest, kMesa };
constexpr const char *kDriverNames[] = {"test GL driver", "Mesa 640x480"};

struct Place {
    fs::path build_dir, scratch;
};

std::string MapName(int rooms) { return "rooms" + std::to_string(rooms); }

bool Generate(const Place &place, int rooms)
{
    const fs::path source = place.scratch / (MapName(rooms) + ".map");
    const fs::path map = place.scratch / "run" / "maps" / (MapName(rooms) + ".bsp");
    const std::string kit = (place.build_dir / "vendril-kit").string();
    const fs::path log = place.scratch / "kit.txt";
    for (std::vector<std::string> words : {std::vector<std::string>{kit, "genmap", "bench", std::to_string(rooms),
                                                                    source.string()},
                                           std::vector<std::string>{kit, "map", source.string(), map.string()}})
        if (Bench_RunToEnd(words, EnvironmentWith({}), log, kDeadlineSeconds) != 0) {
            std::fprintf(stderr, "bench_scale: %s failed:\n%s\n", words[1].c_str(), Bench_ReadText(log).c_str());
            return false;
        }
    std::ofstream path(place.scratch / "run" / "paths" / (MapName(rooms) + ".path"));
    path << "korrin-path 1\nmap " << MapName(rooms) << "\n# time x y z pitch yaw roll\n";
    char line[128];
    for (int i = 0; i < kFrames; ++i) {
        snprintf(line, sizeof line, "%.4f %.3f %.3f %.3f 0.000 %.3f 0.000\n", i / 60.0, kEye[0], kEye[1], kEye[2],
                 i * 360.0 * 2 / kFrames);
        path << line;
    }
    return static_cast<bool>(path.flush());
}

// The figures of one replay, none when it failed. With `probe`, the frame
// probe counts the test driver's calls per frame into scratch/probe.txt.
std::optional<Timedemo> RunOnce(const Place &place, int rooms, Driver driver, bool probe = false)
{
    const std::string library =
        driver == kTest ? Bench_DriverLibrary("test", place.build_dir) : Bench_DriverLibrary("mesa", place.build_dir);
    const std::vector<std::string> words = {(place.build_dir / "korrin").string(), "-basedir", place.scratch.string(),
                                            "-game", "run", "+set", "gl_driver", library, "+set", "gl_mode", "3",
                                            "+set", "vid_fullscreen", "0", "+timedemo", MapName(rooms), "+quit"};
    std::vector<std::string> extra;
    if (driver == kTest)
        extra.push_back(std::string("VENDRIL_TESTGL_EXTENSIONS=") + kMesaExtensions);
    if (probe)
        extra.insert(extra.end(), {"LD_PRELOAD=" + (place.build_dir / "bench" / "frame_probe.so").string(),
                                   "VENDRIL_PROBE_REPORT=" + (place.scratch / "probe.txt").string()});
    const fs::path output = place.scratch / "korrin.txt";
    Timedemo timedemo;
    const int status = Bench_RunToEnd(words, EnvironmentWith(extra), output, kDeadlineSeconds);
    const std::string text = Bench_ReadText(output);
    if (status != 0 || !Bench_ParseTimedemo(text, MapName(rooms), timedemo) || timedemo.frames != kFrames) {
        std::fprintf(stderr, "bench_scale: %s, %d rooms: status %d; its output:\n%s\n", kDriverNames[driver], rooms,
                     status, text.c_str());
        return std::nullopt;
    }
    return timedemo;
}

// What one frame holds on the test driver: clusters visible from the eye's,
// and per frame the primitives and lightmap uploads the probe counted.
struct FrameContent {
    int visible_clusters = -1;
    double primitives = -1, uploads = -1;
};

FrameContent Content(const Place &place, int rooms)
{
    FrameContent content;
    const fs::path info = place.scratch / "mapinfo.txt";
    char eye[3][16];
    for (int i = 0; i < 3; ++i)
        snprintf(eye[i], sizeof eye[i], "%.3f", kEye[i]);
    if (Bench_RunToEnd({(place.build_dir / "vendril-kit").string(), "mapinfo",
                        (place.scratch / "run" / "maps" / (MapName(rooms) + ".bsp")).string(), "--leaf", eye[0], eye[1],
                        eye[2]},
                       EnvironmentWith({}), info, kDeadlineSeconds) == 0) {
        const std::string text = Bench_ReadText(info);
        const size_t at = text.find(" visible ");
        if (at != std::string::npos)
            content.visible_clusters = std::atoi(text.c_str() + at + 9);
    }
    if (!fs::exists(place.build_dir / "bench" / "frame_probe.so") || !RunOnce(place, rooms, kTest, true))
        return content;
    std::istringstream report(Bench_ReadText(place.scratch / "probe.txt"));
    double frames = 0;
    std::map<std::string, double> sums;
    for (std::string line; std::getline(report, line);) {
        std::istringstream words(line);
        std::string key, name;
        double sum = 0;
        if (!(words >> key))
            continue;
        if (key == "frames")
            words >> frames;
        else if (key == "gl" && words >> name >> sum)
            sums[name] = sum;
    }
    if (frames > 0) {
        content.primitives = sums["glBegin"] / frames;
        content.uploads = sums["glTexSubImage2D"] / frames;
    }
    return content;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool ParseOptions(int argc, char **argv, int &runs)
{
    if (argc == 1)
        return true;
    if (argc != 3 || std::string(argv[1]) != "--runs")
        return false;
    char *end = nullptr;
    runs = static_cast<int>(std::strtol(argv[2], &end, 10));
    return *argv[2] != '\0' && *end == '\0' && runs >= 1 && runs <= 100;
}

int Measure(const Place &place, int runs)
{
    for (const char *folder : {"maps", "paths"})
        fs::create_directories(place.scratch / "run" / folder);
    for (int rooms : kRoomCounts)
        if (!Generate(place, rooms))
            return 1;
    XServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_scale: no X server: %s\n", server.error.c_str());
        return 1;
    }
    std::printf("bench_scale: generated maps of 1, 100 and 400 rooms, %d frames turning inside the first room, "
                "median of %d runs\n",
                kFrames, runs);
    std::fflush(stdout);
    std::printf("\nwhat a frame holds (primitives and uploads: test driver, frame probe):\n");
    FrameContent contents[std::size(kRoomCounts)];
    for (size_t i = 0; i < std::size(kRoomCounts); ++i) {
        contents[i] = Content(place, kRoomCounts[i]);
        std::printf("  %3d rooms  %3d clusters visible from the eye's, %6.1f primitives and %4.2f lightmap uploads "
                    "per frame\n",
                    kRoomCounts[i], contents[i].visible_clusters, contents[i].primitives, contents[i].uploads);
    }
    bool ok = true;
    for (Driver driver : {kTest, kMesa}) {
        // The maps take turns, so that a change in the machine's load
        // between runs weighs on all of them alike.
        std::vector<double> run_medians[std::size(kRoomCounts)], run_means[std::size(kRoomCounts)];
        for (int run = 0; run < runs; ++run)
            for (size_t i = 0; i < std::size(kRoomCounts); ++i) {
                const std::optional<Timedemo> timedemo = RunOnce(place, kRoomCounts[i], driver);
                if (!timedemo)
                    return 1;
                run_medians[i].push_back(timedemo->median_ms);
                run_means[i].push_back(timedemo->seconds * 1000.0 / timedemo->frames);
            }
        double medians[std::size(kRoomCounts)] = {}, means[std::size(kRoomCounts)] = {};
        for (size_t i = 0; i < std::size(kRoomCounts); ++i) {
            medians[i] = Median(run_medians[i]);
            means[i] = Median(run_means[i]);
        }
        std::printf("\n%s, frame time:\n", kDriverNames[driver]);
        for (size_t i = 0; i < std::size(kRoomCounts); ++i) {
            std::printf("  %3d rooms  median %9.4f ms %5.2f x one room, mean %9.4f ms %5.2f x one room", kRoomCounts[i],
                        medians[i], medians[i] / medians[0], means[i], means[i] / means[0]);
            if (driver == kTest && contents[i].primitives > 0)
                std::printf("; %.3f us per primitive drawn", means[i] * 1000.0 / contents[i].primitives);
            std::printf("\n");
        }
        const bool holds = medians[1] <= kMostFor100 * medians[0] && means[1] <= kMostFor100 * means[0];
        std::printf("  100 rooms at most %.1f x one room, by median and by mean: %s\n", kMostFor100,
                    holds ? "holds" : "BROKEN");
        ok = ok && holds;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3;
    if (!ParseOptions(argc, argv, runs)) {
        std::fprintf(stderr, "usage: bench_scale [--runs N]\n");
        return 2;
    }
    Place place;
    place.build_dir = Bench_BuildDir();
    place.scratch = Bench_MakeScratch("bench_scale", place.build_dir);
    if (place.scratch.empty())
        return 1;
    Bench_FreshGame(place.scratch / "run");
    const int status = Measure(place, runs);
    std::error_code ignored;
    fs::remove_all(place.scratch, ignored);
    return status;
}
