// Tests of hunk memory, the millisecond clock, the directory search with its
// patterns, case lowering and the page-touching loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include <vendril/world_file.h>

#include "recording_host.h"
#include "scratch_dir.h"
#include "sys/k_sys.h"

namespace {

// ---------------------------------------------------------------- hunks

int HeaderOf(const void *base)
{
    std::int32_t length;
    std::memcpy(&length, static_cast<const unsigned char *>(base) - 4, sizeof length);
    return length;
}

uintptr_t PageSize()
{
    return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
}

// mincore refuses a range that is not mapped at all, resident or not.
bool PageMapped(const void *address)
{
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(PageSize() - 1);
    unsigned char residency;
    return mincore(reinterpret_cast<void *>(page), 1, &residency) == 0;
}

unsigned char *Bytes(void *p)
{
    return static_cast<unsigned char *>(p);
}

// The address space the process has mapped, read without allocating (an
// allocation could map more).
size_t MappedBytes()
{
    char text[128] = {};
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) * PageSize() : 0;
}

// The flags /proc/self/smaps gives the mapping that holds address (the
// two-letter codes of its VmFlags line), or "" when none holds it.
std::string MappingFlags(const void *address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &low, &high) == 2 &&
            line.find(':') > line.find(' '))
            inside = at >= low && at < high;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return "";
}

class HunkTest : public testing::Test {
protected:
    void TearDown() override
    {
        // A failed assertion can leave a hunk open; an open hunk is freed
        // whole, ended or not.
        if (membase != nullptr) {
            Hunk_Free(membase + 4);
        }
    }

    RecordingHost host;
};

TEST_F(HunkTest, PiecesAreRoundedUpTo32Bytes)
{
    struct Case {
        int size;
        int taken;
    };
    const Case cases[] = {{1, 32}, {32, 32}, {33, 64}, {0, 0}, {31, 32}, {64, 64}, {65, 96}};

    unsigned char *base = Bytes(Hunk_Begin(4096));
    int total = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        unsigned char *piece = Bytes(Hunk_Alloc(c.size));
        EXPECT_EQ(piece, base + total);
        EXPECT_EQ(curhunksize - total, c.taken);
        total = curhunksize;
    }
    // A zero-size piece is the current end: the next piece starts there.
    unsigned char *end = Bytes(Hunk_Alloc(0));
    EXPECT_EQ(Bytes(Hunk_Alloc(1)), end);
    EXPECT_EQ(Hunk_End(), total + 32);
    Hunk_Free(base);
}

TEST_F(HunkTest, PiecesAreZeroedAlignedAndContiguous)
{
    const int sizes[] = {5, 100, 4096, 3000, 1};
    unsigned char *base = Bytes(Hunk_Begin(16384));
    unsigned char *expected = base;
    for (int size : sizes) {
        unsigned char *piece = Bytes(Hunk_Alloc(size));
        EXPECT_EQ(piece, expected);
        EXPECT_EQ((piece - base) % 32, 0);
        for (int i = 0; i < size; ++i) {
            ASSERT_EQ(piece[i], 0) << "size " << size << " byte " << i;
        }
        std::memset(piece, 0xA5, static_cast<size_t>(size));
        expected = piece + ((size + 31) & ~31);
    }
    Hunk_End();
    Hunk_Free(base);
}

TEST_F(HunkTest, ExactFitSucceedsThenAnyFurtherPieceIsFatal)
{
    unsigned char *base = Bytes(Hunk_Begin(1024));
    Hunk_Alloc(500);
    Hunk_Alloc(500);
    EXPECT_EQ(curhunksize, 1024);
    EXPECT_EQ(Bytes(Hunk_Alloc(0)), base + 1024);

    const HostErrorRaised raised = ExpectHostError([] { Hunk_Alloc(1); });
    EXPECT_EQ(raised.level, ERRLVL_FATAL);
    EXPECT_EQ(raised.message, "Hunk_Alloc overflow");
    // The refused piece took nothing; the hunk can still be ended and freed.
    EXPECT_EQ(curhunksize, 1024);
    EXPECT_EQ(Hunk_End(), 1024);
    Hunk_Free(base);
}

TEST_F(HunkTest, HugeOrNegativePieceIsFatalWithoutWrapping)
{
    const int sizes[] = {-1, -32, INT_MIN, INT_MAX, INT_MAX - 30, 993, 1 << 30};
    unsigned char *base = Bytes(Hunk_Begin(1024));
    Hunk_Alloc(32);
    for (int size : sizes) {
        SCOPED_TRACE(size);
        const HostErrorRaised raised = ExpectHostError([size] { Hunk_Alloc(size); });
        EXPECT_EQ(raised.level, ERRLVL_FATAL);
        EXPECT_EQ(raised.message, "Hunk_Alloc overflow");
        EXPECT_EQ(curhunksize, 32);
    }
    // The room that is left is still there.
    EXPECT_EQ(Bytes(Hunk_Alloc(992)), base + 32);
    Hunk_End();
    Hunk_Free(base);
}

TEST_F(HunkTest, UnreservableSizeIsFatal)
{
    const int sizes[] = {-1, INT_MIN, INT_MAX, INT_MAX - 3};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        const HostErrorRaised raised = ExpectHostError([size] { Hunk_Begin(size); });
        EXPECT_EQ(raised.level, ERRLVL_FATAL);
        EXPECT_EQ(raised.message, "unable to virtual allocate " + std::to_string(size) + " bytes");
        EXPECT_EQ(membase, nullptr);
    }
}

TEST_F(HunkTest, NoOpenHunkGivesNoPieces)
{
    // Never begun, and ended: neither may hand out memory.
    for (int size : {0, 32}) {
        EXPECT_EQ(ExpectHostError([size] { Hunk_Alloc(size); }).message, "Hunk_Alloc overflow");
    }
    void *base = Hunk_Begin(1024);
    Hunk_Alloc(64);
    Hunk_End();
    for (int size : {0, 32}) {
        EXPECT_EQ(ExpectHostError([size] { Hunk_Alloc(size); }).message, "Hunk_Alloc overflow");
    }
    EXPECT_EQ(ExpectHostError([] { Hunk_End(); }).message,
              "Hunk_End:  Could not remap virtual block (" + std::to_string(EINVAL) + ")");
    Hunk_Free(base);
}

TEST_F(HunkTest, HeaderHoldsZeroWhileOpenThenTheFinalLength)
{
    unsigned char *base = Bytes(Hunk_Begin(256));
    EXPECT_EQ(membase, base - 4);
    EXPECT_EQ(maxhunksize, 260);
    EXPECT_EQ(curhunksize, 0);
    EXPECT_EQ(HeaderOf(base), 0);
    Hunk_Alloc(40);
    EXPECT_EQ(HeaderOf(base), 0);
    EXPECT_EQ(Hunk_End(), 64);
    EXPECT_EQ(HeaderOf(base), 68);
    Hunk_Free(base);
    EXPECT_FALSE(PageMapped(base));
}

TEST_F(HunkTest, EndWithNothingAllocatedLeavesTheHeaderOnly)
{
    unsigned char *base = Bytes(Hunk_Begin(1 << 20));
    EXPECT_EQ(Hunk_End(), 0);
    EXPECT_EQ(HeaderOf(base), 4);
    EXPECT_TRUE(PageMapped(base - 4));
    EXPECT_FALSE(PageMapped(base - 4 + PageSize()));
    Hunk_Free(base);
    EXPECT_FALSE(PageMapped(base - 4));
}

TEST_F(HunkTest, EndShrinksTheMappingInPlace)
{
    const int page = static_cast<int>(PageSize());
    unsigned char *base = Bytes(Hunk_Begin(8 * page));
    unsigned char *piece = Bytes(Hunk_Alloc(page));
    std::memset(piece, 0x5A, static_cast<size_t>(page));
    unsigned char *block = base - 4;
    // header + one page of data spans two pages; everything above goes.
    ASSERT_TRUE(PageMapped(block + 5 * page));

    EXPECT_EQ(Hunk_End(), page);
    EXPECT_TRUE(PageMapped(block));
    EXPECT_TRUE(PageMapped(block + page));
    for (int i = 2; i <= 8; ++i) {
        EXPECT_FALSE(PageMapped(block + i * page)) << "page " << i;
    }
    // Nothing moved: the piece is where it was, with its contents.
    EXPECT_EQ(piece[0], 0x5A);
    EXPECT_EQ(piece[page - 1], 0x5A);
    Hunk_Free(base);
    EXPECT_FALSE(PageMapped(block));
    EXPECT_FALSE(PageMapped(block + page));
}

// A world's hunk is laid on a 2 MiB boundary for huge pages; the padding
// reserved to find the boundary is given back at once. Huge pages are only
// advice: with them turned off for the process (as on machines without
// them) the hunk behaves the same, a page at a time.
struct HugePageCase {
    const char *name;
    bool turned_off;
};

void PrintTo(const HugePageCase &c, std::ostream *out) { *out << c.name; }

class WorldHunk : public HunkTest, public testing::WithParamInterface<HugePageCase> {
protected:
    void SetUp() override
    {
        was_off_ = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
        ASSERT_GE(was_off_, 0);
        ASSERT_EQ(prctl(PR_SET_THP_DISABLE, GetParam().turned_off ? 1 : 0, 0, 0, 0), 0);
    }
    void TearDown() override
    {
        if (was_off_ >= 0)
            prctl(PR_SET_THP_DISABLE, was_off_, 0, 0, 0);
        HunkTest::TearDown();
    }

private:
    int was_off_ = -1;
};

TEST_P(WorldHunk, StartsOnAHugePageAndMapsOnlyItsReservation)
{
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const size_t before = MappedBytes();
    unsigned char *base = Bytes(Hunk_Begin(WORLD_HUNK_SIZE));
    unsigned char *block = base - 4;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePage, 0u);
    const size_t reserved = (WORLD_HUNK_SIZE + 4 + PageSize() - 1) & ~(PageSize() - 1);
    EXPECT_EQ(MappedBytes() - before, reserved);
    EXPECT_TRUE(PageMapped(block + reserved - 1));
    EXPECT_FALSE(PageMapped(block + reserved));
    // The first huge page's worth keeps small pages, so that a small world
    // does not clear 2 MiB; what lies beyond may be asked for huge ones.
    EXPECT_EQ(MappingFlags(block).find(" hg "), std::string::npos) << MappingFlags(block);
    EXPECT_NE(MappingFlags(block + kHugePage), "");

    // Pieces across huge pages are zero and hold what is written.
    unsigned char *piece = Bytes(Hunk_Alloc(3 << 20));
    EXPECT_EQ(piece[0], 0);
    EXPECT_EQ(piece[(3 << 20) - 1], 0);
    std::memset(piece, 0x5A, 3 << 20);
    EXPECT_EQ(Hunk_End(), 3 << 20);
    EXPECT_EQ(piece[(3 << 20) - 1], 0x5A);
    EXPECT_FALSE(PageMapped(block + (4 << 20)));
    Hunk_Free(base);
    EXPECT_EQ(MappedBytes(), before);
}

const HugePageCase kHugePageCases[] = {{"HugePagesAllowed", false}, {"HugePagesTurnedOff", true}};

INSTANTIATE_TEST_SUITE_P(HugePages, WorldHunk, testing::ValuesIn(kHugePageCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HunkTest, FreeOfNullDoesNothing)
{
    Hunk_Free(nullptr);
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(HunkTest, FreeOfTheOpenUnendedHunkReleasesAllOfIt)
{
    // The way a loader's error leaves it: begun, partly filled, never ended.
    unsigned char *base = Bytes(Hunk_Begin(4 * static_cast<int>(PageSize())));
    Hunk_Alloc(32);
    Hunk_Free(base);
    EXPECT_FALSE(PageMapped(base));
    EXPECT_FALSE(PageMapped(base + 3 * PageSize()));
    EXPECT_EQ(membase, nullptr);
    EXPECT_EQ(ExpectHostError([] { Hunk_Alloc(32); }).message, "Hunk_Alloc overflow");
}

TEST_F(HunkTest, FreeOfAnOverwrittenUnendedHunkIsFatal)
{
    unsigned char *forgotten = Bytes(Hunk_Begin(1024));
    unsigned char *current = Bytes(Hunk_Begin(1024));
    const HostErrorRaised raised = ExpectHostError([forgotten] { Hunk_Free(forgotten); });
    EXPECT_EQ(raised.level, ERRLVL_FATAL);
    EXPECT_EQ(raised.message, "Hunk_Free: munmap failed (" + std::to_string(EINVAL) + ")");
    EXPECT_TRUE(PageMapped(forgotten));

    Hunk_End();
    Hunk_Free(current);
    munmap(forgotten - 4, 1028);
}

// ---------------------------------------------------------------- time

TEST(SysMilliseconds, CountsFromTheFirstCallsWholeSecondAndNeverDecreases)
{
    timeval before;
    timeval after;
    gettimeofday(&before, nullptr);
    const int first = Sys_Milliseconds();
    gettimeofday(&after, nullptr);
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1000);
    if (before.tv_sec == after.tv_sec) {
        // The first value is the millisecond within the current second.
        EXPECT_GE(first, before.tv_usec / 1000);
        EXPECT_LE(first, after.tv_usec / 1000);
    }

    int previous = first;
    for (int i = 0; i < 2000; ++i) {
        const int now = Sys_Milliseconds();
        ASSERT_GE(now, previous);
        EXPECT_EQ(curtime, now);
        previous = now;
    }
    gettimeofday(&after, nullptr);
    if (before.tv_sec == after.tv_sec) {
        EXPECT_LE(previous, after.tv_usec / 1000);
    }
}

// ---------------------------------------------------------------- files

namespace fs = std::filesystem;

class SysDirTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        for (const char *name : {"a.pcx", "b.pcx", "c.tga"}) {
            std::ofstream(fs::path(dir) / name) << "x";
        }
        fs::create_directory(fs::path(dir) / "sub");
    }

    void TearDown() override { Sys_FindClose(); }

    // Every result of one search, which is closed afterwards.
    static std::set<std::string> Collect(const std::string &path)
    {
        std::set<std::string> found;
        for (const char *name = Sys_FindFirst(path.c_str(), 0, 0); name != nullptr;
             name = Sys_FindNext(0, 0)) {
            found.insert(name);
        }
        Sys_FindClose();
        return found;
    }

    std::set<std::string> Under(const std::string &base, std::initializer_list<const char *> names)
    {
        std::set<std::string> paths;
        for (const char *name : names) {
            paths.insert(base + "/" + name);
        }
        return paths;
    }

    RecordingHost host;
    ScratchDir scratch{"vendril-sys"};
    const std::string dir = scratch.str();
};

TEST_F(SysDirTest, PatternSelectsMatchingEntries)
{
    EXPECT_EQ(Collect(dir + "/*.pcx"), Under(dir, {"a.pcx", "b.pcx"}));
    EXPECT_EQ(Collect(dir + "/[bc].*"), Under(dir, {"b.pcx", "c.tga"}));
    EXPECT_EQ(Collect(dir + "/*.bak"), std::set<std::string>{});
}

TEST_F(SysDirTest, StarDotStarAndEmptyPatternListAllButTheLinks)
{
    const std::set<std::string> all = Under(dir, {"a.pcx", "b.pcx", "c.tga", "sub"});
    EXPECT_EQ(Collect(dir + "/*.*"), all);
    EXPECT_EQ(Collect(dir + "/"), all);
}

TEST_F(SysDirTest, PathWithoutSlashIsSearchedAsADirectory)
{
    const fs::path saved = fs::current_path();
    fs::current_path(fs::path(dir).parent_path());
    const std::string leaf = fs::path(dir).filename().string();
    const std::set<std::string> found = Collect(leaf);
    fs::current_path(saved);
    EXPECT_EQ(found, Under(leaf, {"a.pcx", "b.pcx", "c.tga", "sub"}));
}

TEST_F(SysDirTest, MissingDirectoryGivesNullAndLeavesNoSearchOpen)
{
    EXPECT_EQ(Sys_FindFirst((dir + "/absent/*").c_str(), 0, 0), nullptr);
    EXPECT_EQ(Sys_FindNext(0, 0), nullptr);
    // No search is open, so a new one may begin.
    EXPECT_NE(Sys_FindFirst((dir + "/*").c_str(), 0, 0), nullptr);
}

TEST_F(SysDirTest, SearchStaysOpenUntilClosed)
{
    ASSERT_NE(Sys_FindFirst((dir + "/*").c_str(), 0, 0), nullptr);
    while (Sys_FindNext(0, 0) != nullptr) {
    }
    EXPECT_EQ(Sys_FindNext(0, 0), nullptr);

    const HostErrorRaised raised =
        ExpectHostError([this] { Sys_FindFirst((dir + "/*").c_str(), 0, 0); });
    EXPECT_EQ(raised.level, ERRLVL_FATAL);
    EXPECT_EQ(raised.message, "Sys_BeginFind without close");

    Sys_FindClose();
    EXPECT_EQ(Sys_FindNext(0, 0), nullptr);
    Sys_FindClose();
    EXPECT_EQ(Collect(dir + "/a.*"), Under(dir, {"a.pcx"}));
}

TEST_F(SysDirTest, OverlongPathsAreCut)
{
    // A result longer than its 128-byte area comes back cut, terminated.
    const std::string long_name(200, 'n');
    std::ofstream(fs::path(dir) / long_name) << "x";
    const std::string full = dir + "/" + long_name;
    const char *found = Sys_FindFirst((dir + "/nnn*").c_str(), 0, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), full.substr(0, 127));
    Sys_FindClose();

    // An argument longer than the area is cut before it is split: what is
    // left is this directory and a pattern of the name's first letters,
    // which finds the file of that name. Split first, the search would look
    // in a directory of 300 letters that does not exist.
    const std::string long_path = dir + "/" + std::string(300, 'q') + "/*";
    const std::string kept = long_path.substr(0, 127);
    ASSERT_LT(dir.size() + 1, kept.size()) << "the scratch directory's name is too long for the case";
    std::ofstream(kept) << "x";
    const char *cut = Sys_FindFirst(long_path.c_str(), 0, 0);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut), kept);
    Sys_FindClose();
}

TEST_F(SysDirTest, MkdirCreatesAndAcceptsAnExistingDirectory)
{
    const std::string shots = dir + "/screenshots";
    Sys_Mkdir(shots.c_str());
    EXPECT_TRUE(fs::is_directory(shots));
    Sys_Mkdir(shots.c_str());
    EXPECT_TRUE(fs::is_directory(shots));
    EXPECT_TRUE(host.printed.empty());
}

// ---------------------------------------------------------------- patterns

// A copy with no spare bytes behind the terminator, so a read past the end
// of the pattern or the text shows under AddressSanitizer.
std::unique_ptr<char[]> ExactCopy(const char *text)
{
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    return copy;
}

TEST(GlobMatch, Cases)
{
    struct Case {
        const char *pattern;
        const char *text;
        int expected;
    };
    const Case cases[] = {
        // Plain characters: whole text, case-sensitive.
        {"", "", 1},
        {"", "a", 0},
        {"abc", "abc", 1},
        {"abc", "abcd", 0},
        {"abc", "ab", 0},
        {"A", "a", 0},
        // Question marks.
        {"?", "a", 1},
        {"?", "", 0},
        {"a?c", "abc", 1},
        {"??", "a", 0},
        // Stars.
        {"*", "", 1},
        {"*", "anything", 1},
        {"*.pcx", "a.pcx", 1},
        {"*.pcx", "a.pcx.bak", 0},
        {"*.pcx", ".pcx", 1},
        {"*.pcx", "a.tga", 0},
        {"a*", "a", 1},
        {"a*c*e", "abcde", 1},
        {"a*c*e", "abcdf", 0},
        {"*a*", "bab", 1},
        {"**a", "ba", 1},
        {"*?", "", 0},
        {"*?", "a", 1},
        {"*??", "ab", 1},
        {"*??", "a", 0},
        {"*?*?", "ab", 1},
        {"*x", "xxx", 1},
        // Sets.
        {"[a-c]?", "b1", 1},
        {"[a-c]?", "d1", 0},
        {"[a-c]?", "b", 0},
        {"[!a-c]*", "abc", 0},
        {"[!a-c]*", "dbc", 1},
        {"[^a-c]x", "dx", 1},
        {"[^a-c]x", "cx", 0},
        {"[abc]", "c", 1},
        {"[abc]", "", 0},
        {"[a-]", "-", 1},
        {"[a-]", "a", 1},
        {"[a-]", "b", 0},
        {"[-a]", "-", 1},
        {"[z-a]", "m", 0},
        {"[\\]]", "]", 1},
        {"[\\!a]", "!", 1},
        {"[A-\\]]", "[", 1},
        {"[A-\\]]", "^", 0},
        {"[]", "a", 0},
        {"[!]", "a", 1},
        {"*[0-9]", "ab7", 1},
        {"*[0-9]", "ab", 0},
        {"*[ab]", "xxb", 1},
        // Backslash outside a set.
        {"\\*", "*", 1},
        {"\\*", "a", 0},
        {"\\*", "**", 0},
        {"\\*", "", 0},
        {"\\[a]", "[a]", 1},
        {"\\\\", "\\", 1},
        {"*\\*", "ab*", 1},
        {"*\\*", "ab", 0},
        // Malformed patterns fail without reading past either string.
        {"[abc", "a", 0},
        {"[a-", "a", 0},
        {"[a-", "", 0},
        {"[a\\", "a", 0},
        {"[a-\\", "a", 0},
        {"[!", "a", 0},
        {"[", "", 0},
        {"a\\", "a", 0},
        {"a\\", "a\\", 0},
        {"\\", "", 0},
        {"*\\", "x", 0},
        {"*\\", "", 0},
        {"*[", "a", 0},
        {"*[a-", "xa", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"");
        const auto pattern = ExactCopy(c.pattern);
        const auto text = ExactCopy(c.text);
        EXPECT_EQ(glob_match(pattern.get(), text.get()), c.expected);
    }
}

// ---------------------------------------------------------------- misc

TEST(Strlwr, LowersEveryByteInPlace)
{
    char text[] = "GeForce2 MX/AGP/SSE \xC9\x80Z";
    EXPECT_EQ(strlwr(text), text);
    EXPECT_STREQ(text, "geforce2 mx/agp/sse \xC9\x80z");
}

TEST(ComPageInMemory, ReadsOneByteInEveryPageFromTheEnd)
{
    struct Case {
        int size;
        std::vector<int> read;
    };
    const Case cases[] = {
        {0, {}}, {1, {}}, {2, {1}}, {4097, {4096}}, {4098, {4097, 1}}, {10000, {9999, 5903, 1807}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Exact size, so a read past the end shows under AddressSanitizer.
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(c.size) + (c.size == 0)]);
        for (int i = 0; i < c.size; ++i) {
            buffer[i] = static_cast<unsigned char>(i % 199 + 1);
        }
        int expected = 0;
        for (int i : c.read) {
            expected += buffer[i];
        }
        const int before = paged_total;
        Com_PageInMemory(buffer.get(), c.size);
        EXPECT_EQ(paged_total - before, expected);
    }
}

} // namespace
