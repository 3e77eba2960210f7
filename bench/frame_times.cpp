// Frame times from korrin to CSV.
#include "frame_times.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

// Reads one run's frame times and writes several runs side by side as a table.
std::vector<double> Bench_ReadFrameTimes(const std::filesystem::path &path)
{
    std::vector<double> times;
    std::ifstream in(path);
    for (double ms = 0; in >> ms;)
        times.push_back(ms);
    // Reading stops at the end or at a word that is no number; "8.1 oops 9.0" stops short of the
    // end and gives nothing.
    if (!in.eof())
        times.clear();
    return times;
}

bool Bench_WriteFrameCsv(const std::filesystem::path &path, const std::vector<FrameColumn> &columns)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    size_t rows = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        std::fprintf(file, "%s%s", i ? "," : "", columns[i].name.c_str());
        rows = std::max(rows, columns[i].ms.size());
    }
    std::fputc('\n', file);
    for (size_t row = 0; row < rows; ++row) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i)
                std::fputc(',', file);
            // The comma is written even without a value, so later columns stay in place.
            if (row < columns[i].ms.size())
                std::fprintf(file, "%.4f", columns[i].ms[row]);
        }
        std::fputc('\n', file);
    }
    const bool written = !std::ferror(file);
    // Closing flushes the buffer, so a full disk may show only here.
    return std::fclose(file) == 0 && written;
}
