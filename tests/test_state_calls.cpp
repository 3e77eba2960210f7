// The state caches hold what GL holds only while every change of that state
// goes through them: no source file of the module but the two caches calls
// the GL functions behind them (binds, unit selection, environment modes,
// capabilities, the blend function, depth writes). A direct call elsewhere
// would leave a cache believing GL holds what it no longer does.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The files that own the caches, and the GL binding layer below them.
bool OwnsTheCaches(const std::string &path)
{
    return path == "src/image/gl_texstate.cpp" || path == "src/image/gl_drawstate.cpp" ||
           path.rfind("src/glbind/", 0) == 0;
}

// The GL functions behind the caches, as the binding layer names them.
constexpr std::string_view kCachedState[] = {
    "kglBindTexture", "kglSelectTextureSGIS", "kglActiveTextureARB", "kglClientActiveTextureARB",
    "kglTexEnvf",     "kglTexEnvi",           "kglTexEnvfv",         "kglTexEnviv",
    "kglEnable",      "kglDisable",           "kglBlendFunc",        "kglDepthMask",
};

bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The line calls one of them: the whole name, then spaces and "(".
bool CallsCachedState(std::string_view line)
{
    for (std::string_view name : kCachedState)
        for (size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
            if (at > 0 && IdentifierChar(line[at - 1]))
                continue;
            size_t next = at + name.size();
            while (next < line.size() && std::isspace(static_cast<unsigned char>(line[next])))
                ++next;
            if (next < line.size() && line[next] == '(')
                return true;
        }
    return false;
}

TEST(StateCalls, OnlyTheCachesChangeTheStateTheyHold)
{
    const fs::path tree = VENDRIL_SOURCE_TREE;
    int files = 0;
    std::vector<std::string> found;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tree / "src")) {
        const std::string path = entry.path().lexically_relative(tree).generic_string();
        if (!entry.is_regular_file() || OwnsTheCaches(path))
            continue;
        ++files;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (CallsCachedState(line))
                found.push_back(path + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_GT(files, 50) << "the source tree was not found at " << tree;
    std::ostringstream list;
    for (const std::string &line : found)
        list << line << "\n";
    EXPECT_TRUE(found.empty()) << list.str();
}

} // namespace
