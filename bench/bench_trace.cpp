// Trace benchmark: korrin's timedemo traced with apitrace on Mesa and
// replayed with glretrace, so that any frame of a run can be replayed and
// studied. At a few chosen frames the replay's pictures (glretrace's
// snapshots at the module's own reads of the window) are compared pixel for
// pixel with the module's screenshots of the same frames, and the replay's
// speed (glretrace -b) is printed beside the live speed, untraced and
// traced.
//
//   bench_trace [--path NAME] [--frames "N N ..."]
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "spawn_words.h"
#include "trace_replay.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

// A traced run of a long path, or its replay, that takes longer has hung.
constexpr int kDeadlineSeconds = 900;
constexpr const char *kMode = "3"; // gl_mode: 640 x 480

// `frames` stays one string because korrin takes the whole list as a single setting; Measure
// splits it into numbers only for the comparison.
struct Options {
    std::string path = "bench";
    std::string frames = "100 500 1000 1500";
};

// What main finds out once and each step then reads. main makes `scratch` and removes it; logs,
// trace, pictures and korrin's game directory all lie in it.
struct Place {
    fs::path build_dir, scratch;
    std::string apitrace, glretrace;
};

// Builds an argument vector, not a shell line, so a frame list with spaces remains one argument.
// The game name "run" must match the directory that Measure makes afresh under `scratch`.
// Screenshots are requested only when `shots` is set, which keeps their cost out of the untraced
// run's figures.
std::vector<std::string> KorrinWords(const Place &place, const Options &options, bool shots)
{
    std::vector<std::string> words = {(place.build_dir / "korrin").string(), "-basedir", place.scratch.string(),
                                      "-game", "run", "+set", "gl_driver", "libGL.so.1", "+set", "gl_mode", kMode,
                                      "+set", "vid_fullscreen", "0"};
    if (shots)
        words.insert(words.end(), {"+set", "timedemo_screenshot", options.frames});
    words.insert(words.end(), {"+timedemo", options.path, "+quit"});
    return words;
}

// Runs words and keeps standard output (and error) in scratch/NAME.txt; the
// output, or empty with the reason printed when it failed.
bool Run(const Place &place, const char *name, std::vector<std::string> words, std::string &output)
{
    const fs::path file = place.scratch / (std::string(name) + ".txt");
    // With no separate error file given, both output streams land in one text, which the message
    // below can show whole. A run past the deadline comes back as -1 and counts as failed like any
    // nonzero status.
    const int status = Bench_RunToEnd(std::move(words), EnvironmentWith({}), file, kDeadlineSeconds);
    output = Bench_ReadText(file);
    if (status == 0)
        return true;
    std::fprintf(stderr, "bench_trace: %s ended with status %d; its output:\n%s\n", name, status, output.c_str());
    return false;
}

// "Rendered N frames in S secs, average of F fps" of glretrace -b.
bool ParseReplay(const std::string &output, int &frames, double &seconds, double &fps)
{
    // Other output may come before the figures, so the scan starts at the first "Rendered ". Fewer
    // than three figures read means false, and the arguments may then be partly set.
    const size_t at = output.find("Rendered ");
    return at != std::string::npos &&
           sscanf(output.c_str() + at, "Rendered %d frames in %lf secs, average of %lf fps", &frames, &seconds, &fps) ==
               3;
}

// Takes the arguments as pairs of option and value; a repeated option keeps its last value. The
// path name becomes part of a file name and of the text searched for in korrin's output, so only
// letters, digits, '_' and '-' pass, which excludes slashes and dots.
bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
        if (arg == "--path" && !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
            }))
            options.path = value;
        else if (arg == "--frames" && !value.empty() &&
                 value.find_first_not_of("0123456789 ") == std::string::npos)
            options.frames = value;
        else
            return false;
    }
    // The program name plus whole pairs makes argc odd. With "--path bench --frames", argc is 4:
    // the loop takes the first pair and stops, and this test rejects the option left without a
    // value.
    return argc % 2 == 1;
}

// Runs the steps in the order their files require: the untraced run, the traced run that writes
// the trace, the dump that finds the window reads in it, the replay that takes pictures at those
// calls, the comparison, and last a replay for speed. A step that fails ends it with 1; differing
// pictures do not, so the speeds are still printed, but the result is 1 then too.
int Measure(const Place &place, const Options &options)
{
    XServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_trace: no X server: %s\n", server.error.c_str());
        return 1;
    }
    std::printf("bench_trace: timedemo %s in korrin on Mesa at 640x480, traced with apitrace, replayed with "
                "glretrace; frames compared: %s\n",
                options.path.c_str(), options.frames.c_str());
    // Standard output is buffered when it goes to a file, so without this the heading would not
    // appear until much later than the start of the long runs.
    std::fflush(stdout);

    std::string output;
    Timedemo live, traced;
    Bench_FreshGame(place.scratch / "run");
    if (!Run(place, "live", KorrinWords(place, options, false), output) ||
        !Bench_ParseTimedemo(output, options.path, live))
        return 1;
    // The second run must start from the same empty settings as the first, not from what that one
    // wrote, or the two speeds would not be comparable.
    Bench_FreshGame(place.scratch / "run");
    const fs::path trace = place.scratch / (options.path + ".trace");
    std::vector<std::string> words = {place.apitrace, "trace", "-o", trace.string()};
    for (std::string &word : KorrinWords(place, options, true))
        words.push_back(std::move(word));
    if (!Run(place, "traced", words, output) || !Bench_ParseTimedemo(output, options.path, traced))
        return 1;

    if (!Run(place, "dump", {place.apitrace, "dump", "--grep=glReadPixels", trace.string()}, output))
        return 1;
    const std::vector<unsigned long> reads = Trace_ReadPixelsCalls(output);
    const fs::path pictures = place.scratch / "snapshots.pnm";
    // This bypasses Run because the pictures themselves come on standard output. glretrace's
    // messages go to a file of their own, since text mixed into the picture stream would make it
    // unreadable.
    const int snapshot_status = Bench_RunToEnd({place.glretrace, "-S", Trace_CallSet(reads), "-s", "-", trace.string()},
                                               EnvironmentWith({}), pictures, kDeadlineSeconds,
                                               place.scratch / "snapshots.txt");
    std::vector<RgbImage> replayed;
    if (snapshot_status != 0 || !Trace_ReadPnmStream(Bench_ReadText(pictures), replayed)) {
        std::fprintf(stderr, "bench_trace: glretrace wrote no snapshots (status %d): %s\n", snapshot_status,
                     Bench_ReadText(place.scratch / "snapshots.txt").c_str());
        return 1;
    }

    std::istringstream frame_list(options.frames);
    std::vector<int> frames;
    for (int frame = 0; frame_list >> frame;)
        frames.push_back(frame);
    // Pictures are paired by position and arise in the order the frames are played. For "500 100"
    // the first screenshot is of frame 100, so the list has to be sorted to match.
    std::sort(frames.begin(), frames.end());
    // Positions only correspond when there is one read and one snapshot for each frame asked for,
    // so unequal counts alone already fail the benchmark.
    bool all_match = reads.size() == frames.size() && replayed.size() == frames.size();
    std::printf("\nreplayed against live pictures (%zu screenshots, %zu reads of the window in the trace, %zu "
                "snapshots):\n",
                frames.size(), reads.size(), replayed.size());
    for (size_t i = 0; i < frames.size() && i < replayed.size(); ++i) {
        char name[32];
        // Screenshots are numbered from zero in the fresh game directory: the third frame of the
        // list is korrin02.tga.
        snprintf(name, sizeof name, "korrin%02zu.tga", i);
        RgbImage live_picture;
        const bool read = Trace_ReadScreenshot(Bench_ReadText(place.scratch / "run" / "screenshots" / name),
                                               live_picture);
        // SIZE_MAX stands for "not comparable". As it is not zero, a missing screenshot fails the
        // match just as differing pixels do.
        const size_t different = read ? Trace_DifferentPixels(live_picture, replayed[i]) : SIZE_MAX;
        all_match = all_match && different == 0;
        if (different == SIZE_MAX)
            std::printf("  frame %5d (call %lu): no screenshot of the same size\n", frames[i], reads[i]);
        else
            std::printf("  frame %5d (call %lu): %zu of %d pixels differ: %s\n", frames[i], reads[i], different,
                        live_picture.width * live_picture.height, different == 0 ? "the same" : "DIFFERENT");
    }

    // Speed is measured in a replay of its own, as taking and writing snapshots would slow the
    // other one down.
    if (!Run(place, "replay", {place.glretrace, "-b", trace.string()}, output))
        return 1;
    int replay_frames = 0;
    double replay_seconds = 0, replay_fps = 0;
    if (!ParseReplay(output, replay_frames, replay_seconds, replay_fps)) {
        std::fprintf(stderr, "bench_trace: glretrace -b printed no figures:\n%s\n", output.c_str());
        return 1;
    }
    std::error_code ignored;
    const auto trace_bytes = fs::file_size(trace, ignored);
    // The last figure is a ratio: a replay at 300 fps against a live run at 200 fps prints 1.50. A
    // live speed of zero prints 0.00 instead of dividing by it.
    std::printf("\nspeed (frames per second):\n"
                "  live, untraced         %8.1f fps  (%d frames, median %.3f ms)\n"
                "  live, traced           %8.1f fps  (%d frames, median %.3f ms; trace %.1f MiB)\n"
                "  replayed, glretrace -b %8.1f fps  (%d frames in %.3f s, the whole trace)\n"
                "  replay / live untraced %8.2f\n",
                live.fps, live.frames, live.median_ms, traced.fps, traced.frames, traced.median_ms,
                static_cast<double>(trace_bytes) / (1024.0 * 1024.0), replay_fps, replay_frames, replay_seconds,
                live.fps > 0 ? replay_fps / live.fps : 0.0);
    return all_match ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_trace [--path NAME] [--frames \"N N ...\"]\n");
        return 2;
    }
    Place place;
    place.build_dir = Bench_BuildDir();
    place.apitrace = Trace_Program("apitrace");
    place.glretrace = Trace_Program("glretrace");
    // Checked before the scratch directory is made, so that returning here leaves nothing to
    // remove.
    if (place.apitrace.empty() || place.glretrace.empty()) {
        std::fprintf(stderr, "bench_trace: no apitrace or glretrace (scripts/setup installs them)\n");
        return 1;
    }
    place.scratch = Bench_MakeScratch("bench_trace", place.build_dir);
    if (place.scratch.empty())
        return 1;
    const int status = Measure(place, options);
    std::error_code ignored;
    // Measure returns on failure instead of exiting, so this is reached either way. remove_all
    // deletes the "base" link without following it, so the build's game directory stays.
    fs::remove_all(place.scratch, ignored);
    return status;
}
