// The frame probe the frame benchmark preloads into korrin: a program with
// known allocations and GL calls in each frame runs with it, and its report
// must say exactly what happened.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "scratch_dir.h"
#include "spawn_words.h"

namespace {

// Runs the client with the probe preloaded; its report, or "" when it did
// not run to its end.
std::string ProbeReport(const std::string &report_path)
{
    std::vector<std::string> words = {BuildDir() + "/tests/frame_probe_client", TestDriverPath()};
    std::vector<std::string> environment =
        EnvironmentWith({"LD_PRELOAD=" + BuildDir() + "/bench/frame_probe.so", "VENDRIL_PROBE_REPORT=" + report_path,
                         "VENDRIL_PROBE_WARMUP=2"});
    const std::vector<char *> argv = WordPointers(words), envp = WordPointers(environment);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return "";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    std::ifstream in(report_path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of text that start with prefix.
std::vector<std::string> Lines(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST(FrameProbe, ReportsTheAllocationsAndCallsOfEachFrameAfterTheWarmUp)
{
    ScratchDir dir("frame_probe");
    ASSERT_FALSE(dir.path().empty());
    const std::string report = ProbeReport((dir.path() / "probe.txt").string());
    ASSERT_FALSE(report.empty()) << "the client did not run with the probe";

    // Seven frames after two of warm-up; the allocations before the first
    // counted swap and after the last one belong to no counted frame.
    const char *const expected[] = {
        "frames 7",
        "swaps 9",
        "allocations malloc 1",
        "allocations calloc 1",
        "allocations realloc 1",
        "allocations aligned 3", // aligned_alloc, posix_memalign, memalign
        "allocations new 2",     // new[] and new, each once and not as malloc too
        "allocation_frames 5",
        "allocation_max 3",
        "callers_unrecorded 0",
        // Sum, least and most per frame; the driver counts each swap too.
        "gl glBindTexture 3 0 3",
        "gl calls 10 1 4",
        "gl glBegin 0 0 0",
    };
    const std::vector<std::string> lines = Lines(report, "");
    for (const char *line : expected)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << " in\n" << report;

    // Every counted allocation is the client's own.
    const std::vector<std::string> callers = Lines(report, "caller ");
    int counted = 0;
    for (const std::string &line : callers) {
        EXPECT_NE(line.find(" frame_probe_client "), std::string::npos) << line;
        counted += std::stoi(line.substr(7));
    }
    EXPECT_EQ(counted, 8);
}

} // namespace
