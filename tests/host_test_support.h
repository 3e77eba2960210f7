// Helpers the tests that run korrin as a process share: where the build is,
// counting and ordering of output text, and the smallest palette picture the
// module starts with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

inline std::string BuildDir()
{
    const char *dir = std::getenv("VENDRIL_BUILD_DIR");
    return dir ? dir : ".";
}

inline size_t Count(const std::string &text, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Each needle must appear after the previous one.
inline void ExpectInOrder(const std::string &text, const std::vector<std::string> &needles)
{
    size_t at = 0;
    for (const std::string &needle : needles) {
        size_t found = text.find(needle, at);
        ASSERT_NE(found, std::string::npos) << "missing (in order) \"" << needle << "\" in:\n" << text;
        at = found + needle.size();
    }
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
