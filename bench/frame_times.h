// Per-frame times of korrin's replays for plotting: reading the file that
// "timedemo_times 1" makes korrin write, and writing runs side by side as
// CSV, one column a run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The times in milliseconds, one a line; empty when the file cannot be read
// or holds anything else.
std::vector<double> Bench_ReadFrameTimes(const std::filesystem::path &path);

struct FrameColumn {
    std::string name; // the heading: no commas or quotes
    std::vector<double> ms;
};

// A heading line, then one line per frame; a run shorter than the longest
// leaves its cells empty. False when the file cannot be written.
bool Bench_WriteFrameCsv(const std::filesystem::path &path, const std::vector<FrameColumn> &columns);
