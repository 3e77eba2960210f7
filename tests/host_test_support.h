// Helpers the tests that run korrin as a process share: where the build is,
// a directory of the test's own, reading files back, counting and ordering
// of output text, and the smallest palette picture the module starts with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"

// A new directory "PREFIX-XXXXXX" in the temporary directory; empty (and a
// test failure) when it cannot be made.
inline std::string MakeTempDir(const std::string &prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a directory like " << pattern;
        return {};
    }
    return pattern;
}

// The whole of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline size_t Count(const std::string &text, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The first needle that does not appear after the previous one, or
// needles.size() when all do.
inline size_t FirstOutOfOrder(const std::string &text, const std::vector<std::string> &needles)
{
    size_t at = 0;
    for (size_t i = 0; i < needles.size(); ++i) {
        const size_t found = text.find(needles[i], at);
        if (found == std::string::npos)
            return i;
        at = found + needles[i].size();
    }
    return needles.size();
}

inline bool InOrder(const std::string &text, const std::vector<std::string> &needles)
{
    return FirstOutOfOrder(text, needles) == needles.size();
}

// Each needle must appear after the previous one.
inline void ExpectInOrder(const std::string &text, const std::vector<std::string> &needles)
{
    const size_t missing = FirstOutOfOrder(text, needles);
    ASSERT_EQ(missing, needles.size()) << "missing (in order) \"" << needles[missing] << "\" in:\n" << text;
}

// The smallest picture the module accepts as its palette: a 1 x 1 PCX.
inline std::string PalettePcx()
{
    std::string pcx(128, '\0');
    pcx[0] = 0x0a; // manufacturer
    pcx[1] = 5;    // version
    pcx[2] = 1;    // run-length encoded
    pcx[3] = 8;    // bits per pixel; xmin, ymin, xmax, ymax all 0
    pcx += '\0';   // the one pixel
    pcx += '\x0c';
    for (int i = 0; i < 256; ++i)
        pcx += {static_cast<char>(i), static_cast<char>(i), static_cast<char>(i)};
    return pcx;
}
