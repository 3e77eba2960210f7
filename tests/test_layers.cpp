// The include graph against the layer table in layers.txt: in the module and
// in the host, code may include its own layer and the layers below it, never
// one above. The checker is run on the source tree and on small made-up
// trees that show each kind of fault it must catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string name;
    std::vector<std::string> entries; // folders end in '/'
};

struct Group {
    std::string name;
    std::vector<std::string> roots;
    std::vector<Layer> layers; // bottom up
};

// A source file: its path from the top of the tree and what it includes,
// as written ("x.h" for quotes, <x.h> for angle brackets).
struct SourceFile {
    std::string path;
    std::vector<std::string> includes;
};

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

std::vector<Group> ParseTable(const std::string &text)
{
    std::vector<Group> groups;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const std::vector<std::string> words = Words(line);
        if (words.empty())
            continue;
        if (words[0].front() == '[') {
            groups.push_back({words[0].substr(1, words[0].size() - 2), {}, {}});
            continue;
        }
        if (groups.empty())
            continue;
        std::vector<std::string> paths(words.begin() + 1, words.end());
        if (words[0] == "roots")
            groups.back().roots = paths;
        else
            groups.back().layers.push_back({words[0], paths});
    }
    return groups;
}

bool Covers(const std::string &entry, const std::string &path)
{
    if (entry.back() == '/')
        return path.compare(0, entry.size(), entry) == 0;
    return path == entry;
}

// The layer index of path in the group: the most specific entry that covers
// it (a file entry, or the longest folder).
std::optional<size_t> LayerOf(const Group &group, const std::string &path)
{
    std::optional<size_t> best;
    size_t best_length = 0;
    for (size_t i = 0; i < group.layers.size(); ++i)
        for (const std::string &entry : group.layers[i].entries) {
            if (!Covers(entry, path))
                continue;
            const size_t length = entry.back() == '/' ? entry.size() : SIZE_MAX;
            if (!best || length > best_length) {
                best = i;
                best_length = length;
            }
        }
    return best;
}

bool UnderRoots(const Group &group, const std::string &path)
{
    return std::any_of(group.roots.begin(), group.roots.end(),
                       [&](const std::string &root) { return Covers(root, path); });
}

std::string Folder(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Where an include resolves among the known files: beside the including
// file, then from src/, include/ and the top of the tree. Angle-bracket includes count only
// for the contract (<vendril/...>); the rest are system headers.
std::optional<std::string> Resolve(const std::string &from, const std::string &include,
                                   const std::map<std::string, const SourceFile *> &known)
{
    const bool angled = include.front() == '<';
    const std::string name = include.substr(1, include.size() - 2);
    if (angled)
        return name.rfind("vendril/", 0) == 0 ? std::optional("include/" + name) : std::nullopt;
    for (const std::string &base :
         {Folder(from), std::string("src/"), std::string("include/"), std::string()})
        if (known.count(base + name))
            return base + name;
    return "?" + name;
}

// Every fault of the files against the table, one line each.
std::vector<std::string> CheckLayers(const std::vector<Group> &groups,
                                     const std::vector<SourceFile> &files)
{
    std::map<std::string, const SourceFile *> known;
    for (const SourceFile &file : files)
        known[file.path] = &file;

    std::vector<std::string> faults;
    for (const Group &group : groups)
        for (const SourceFile &file : files) {
            if (!UnderRoots(group, file.path))
                continue;
            const std::optional<size_t> own = LayerOf(group, file.path);
            if (!own) {
                faults.push_back(group.name + ": " + file.path + " belongs to no layer");
                continue;
            }
            for (const std::string &include : file.includes) {
                const std::optional<std::string> target = Resolve(file.path, include, known);
                if (!target)
                    continue;
                if (target->front() == '?') {
                    faults.push_back(group.name + ": " + file.path + " includes " + include +
                                     ", which is not in the tree");
                    continue;
                }
                const std::optional<size_t> theirs = LayerOf(group, *target);
                if (!theirs) {
                    faults.push_back(group.name + ": " + file.path + " includes " + *target +
                                     ", outside the group");
                } else if (*theirs > *own) {
                    faults.push_back(group.name + ": " + file.path + " (" +
                                     group.layers[*own].name + ") includes " + *target + " (" +
                                     group.layers[*theirs].name + "), a layer above it");
                }
            }
        }
    return faults;
}

std::vector<std::string> IncludesOf(const std::string &text)
{
    std::vector<std::string> includes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] != '#')
            continue;
        const auto word = line.find_first_not_of(" \t", start + 1);
        if (word == std::string::npos || line.compare(word, 7, "include") != 0)
            continue;
        const auto open = line.find_first_of("\"<", word + 7);
        if (open == std::string::npos)
            continue;
        const auto close = line.find(line[open] == '"' ? '"' : '>', open + 1);
        if (close != std::string::npos)
            includes.push_back(line.substr(open, close - open + 1));
    }
    return includes;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<SourceFile> SourceTree(const fs::path &top)
{
    std::vector<SourceFile> files;
    for (const char *folder : {"src", "include", "host"}) {
        if (!fs::exists(top / folder))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(top / folder)) {
            if (!entry.is_regular_file())
                continue;
            const std::string extension = entry.path().extension().string();
            if (extension != ".h" && extension != ".cpp" && extension != ".c" &&
                extension != ".def" && extension != ".inc")
                continue;
            files.push_back({fs::relative(entry.path(), top).generic_string(),
                             IncludesOf(ReadFile(entry.path()))});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile &a, const SourceFile &b) { return a.path < b.path; });
    return files;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

TEST(Layers, TheSourceTreeIncludesOnlyDownward)
{
    const fs::path top = VENDRIL_SOURCE_TREE;
    const std::vector<Group> groups = ParseTable(ReadFile(top / "layers.txt"));
    ASSERT_EQ(groups.size(), 2u) << "the table names the module and the host";
    const std::vector<SourceFile> files = SourceTree(top);
    ASSERT_GT(files.size(), 50u);
    EXPECT_EQ(Joined(CheckLayers(groups, files)), "");
}

constexpr const char *kSmallTable = R"(
[module]
roots   src/ include/vendril/
contract include/vendril/
support src/game/
state   src/ref/r_state.h
world   src/world/
pipeline src/ref/
)";

// The faults the checker must report, each in a small tree of its own.
struct LayerCase {
    const char *name;
    std::vector<SourceFile> files;
    std::vector<std::string> faults;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const LayerCase &c, std::ostream *out)
{
    *out << c.name;
}

class LayerFaults : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerFaults, AreReported)
{
    const LayerCase &c = GetParam();
    EXPECT_EQ(Joined(CheckLayers(ParseTable(kSmallTable), c.files)), Joined(c.faults));
}

INSTANTIATE_TEST_SUITE_P(
    Checker, LayerFaults,
    ::testing::Values(
        LayerCase{"DownwardIsAllowed",
                  {{"src/world/r_surf.cpp", {"\"ref/r_state.h\"", "\"game/k_shared.h\"", "<GL/gl.h>",
                                             "<vendril/scene.h>"}},
                   {"src/ref/r_state.h", {}},
                   {"src/game/k_shared.h", {}},
                   {"include/vendril/scene.h", {}}},
                  {}},
        LayerCase{"UpwardIsRefused",
                  {{"src/game/k_shared.h", {"\"ref/r_local.h\""}}, {"src/ref/r_local.h", {}}},
                  {"module: src/game/k_shared.h (support) includes src/ref/r_local.h (pipeline), "
                   "a layer above it"}},
        // A file entry is more specific than its folder: r_state.h sits below
        // the passes although the rest of ref/ is above them.
        LayerCase{"AFileEntryBeatsItsFolder",
                  {{"src/ref/r_state.h", {"\"world/world.h\""}}, {"src/world/world.h", {}}},
                  {"module: src/ref/r_state.h (state) includes src/world/world.h (world), a layer "
                   "above it"}},
        LayerCase{"AFileOutsideEveryLayer",
                  {{"src/extra/thing.cpp", {}}},
                  {"module: src/extra/thing.cpp belongs to no layer"}},
        LayerCase{"AnIncludeThatIsNotThere",
                  {{"src/world/r_surf.cpp", {"\"world/gone.h\""}}},
                  {"module: src/world/r_surf.cpp includes \"world/gone.h\", which is not in the "
                   "tree"}},
        LayerCase{"AnIncludeOutsideTheGroup",
                  {{"src/world/r_surf.cpp", {"\"host/cmd.h\""}}, {"host/cmd.h", {}}},
                  {"module: src/world/r_surf.cpp includes host/cmd.h, outside the group"}},
        // Quoted includes resolve beside the including file first.
        LayerCase{"BesideTheFileFirst",
                  {{"src/world/r_surf.cpp", {"\"world.h\""}}, {"src/world/world.h", {}}},
                  {}}),
    [](const ::testing::TestParamInfo<LayerCase> &info) { return info.param.name; });

TEST(Layers, IncludeLinesAreReadAsThePreprocessorDoes)
{
    EXPECT_EQ(IncludesOf("#include \"a.h\"\n  #  include <b/c.h>\n// #include \"no.h\" is text\n"
                         "#define include \"nor.h\"\n"),
              (std::vector<std::string>{"\"a.h\"", "<b/c.h>"}));
}

} // namespace
