// Operating-system services on Linux: the millisecond clock, directory
// creation, the directory search with shell-style patterns, case lowering
// and the page-touching loop.
#include "sys/k_sys.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "ref/r_host.h"

int curtime;
int paged_total;

// ---------------------------------------------------------------- time

namespace {

bool time_started;
long time_base_seconds;

} // namespace

int Sys_Milliseconds()
{
    timeval now;
    gettimeofday(&now, nullptr);
    if (!time_started) {
        time_started = true;
        time_base_seconds = now.tv_sec;
        return static_cast<int>(now.tv_usec / 1000);
    }
    // Worked out in 64 bits; after about 24 days the 32-bit result wraps
    // instead of overflowing.
    const std::int64_t elapsed =
        (static_cast<std::int64_t>(now.tv_sec) - time_base_seconds) * 1000 + now.tv_usec / 1000;
    curtime = static_cast<int>(static_cast<std::uint32_t>(elapsed));
    return curtime;
}

// ---------------------------------------------------------------- files

void Sys_Mkdir(const char *path)
{
    mkdir(path, 0777);
}

namespace {

constexpr size_t kFindAreaSize = 128;

DIR *fdir;
char findbase[kFindAreaSize];
char findpattern[kFindAreaSize];
char findpath[kFindAreaSize];

// Copies text into a find area, cut to what fits.
void CopyCut(char (&area)[kFindAreaSize], const char *text)
{
    const size_t length = strnlen(text, kFindAreaSize - 1);
    std::memcpy(area, text, length);
    area[length] = '\0';
}

// findpath = "directory/name"; a result too long for the area comes back
// cut, always terminated.
void SetFindPath(const char *name)
{
    size_t used = 0;
    for (const char *part : {static_cast<const char *>(findbase), "/", name}) {
        const size_t length = strnlen(part, sizeof findpath - 1 - used);
        std::memcpy(findpath + used, part, length);
        used += length;
    }
    findpath[used] = '\0';
}

// Every entry passes the attribute test except the two directory links.
bool PassesAttributes(const char *name)
{
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

const char *NextMatch()
{
    while (const dirent *entry = readdir(fdir)) {
        if (findpattern[0] != '\0' && !glob_match(findpattern, entry->d_name)) {
            continue;
        }
        if (!PassesAttributes(entry->d_name)) {
            continue;
        }
        SetFindPath(entry->d_name);
        return findpath;
    }
    return nullptr;
}

} // namespace

const char *Sys_FindFirst(const char *path, unsigned musthave, unsigned canthave)
{
    (void)musthave;
    (void)canthave;
    if (fdir != nullptr) {
        Sys_Error("Sys_BeginFind without close");
    }
    // A path longer than the area is cut before it is split.
    CopyCut(findbase, path);
    if (char *slash = std::strrchr(findbase, '/')) {
        *slash = '\0';
        CopyCut(findpattern, slash + 1);
    } else {
        CopyCut(findpattern, "*");
    }
    if (std::strcmp(findpattern, "*.*") == 0) {
        CopyCut(findpattern, "*");
    }
    fdir = opendir(findbase);
    if (fdir == nullptr) {
        return nullptr;
    }
    return NextMatch();
}

const char *Sys_FindNext(unsigned musthave, unsigned canthave)
{
    (void)musthave;
    (void)canthave;
    if (fdir == nullptr) {
        return nullptr;
    }
    return NextMatch();
}

void Sys_FindClose()
{
    if (fdir != nullptr) {
        closedir(fdir);
    }
    fdir = nullptr;
}

// ---------------------------------------------------------------- patterns

namespace {

// Reads one set member character at p (a backslash takes the next character
// literally) and advances p past it. False at the end of the pattern.
bool TakeSetChar(const char *&p, unsigned char &out)
{
    if (*p == '\\') {
        ++p;
    }
    if (*p == '\0') {
        return false;
    }
    out = static_cast<unsigned char>(*p);
    ++p;
    return true;
}

// Matches the set whose first member is at p (just past the bracket and any
// negation) against c. On success p is left just past the closing bracket.
// False, with in_set untouched, when the set is never closed.
bool MatchSet(const char *&p, unsigned char c, bool &in_set)
{
    bool found = false;
    while (*p != ']') {
        unsigned char low;
        if (!TakeSetChar(p, low)) {
            return false;
        }
        unsigned char high = low;
        // A '-' right before the closing bracket is a plain member, left for
        // the next round.
        if (p[0] == '-' && p[1] != ']') {
            ++p;
            if (!TakeSetChar(p, high)) {
                return false;
            }
        }
        if (low <= c && c <= high) {
            found = true;
        }
    }
    ++p;
    in_set = found;
    return true;
}

} // namespace

int glob_match(const char *pattern, const char *text)
{
    const char *p = pattern;
    const char *t = text;
    while (*p != '\0') {
        switch (*p) {
        case '?':
            if (*t == '\0') {
                return 0;
            }
            ++p;
            ++t;
            break;

        case '*': {
            // Absorb the run of stars and question marks behind it; each
            // question mark still needs a character.
            ++p;
            while (*p == '*' || *p == '?') {
                if (*p == '?') {
                    if (*t == '\0') {
                        return 0;
                    }
                    ++t;
                }
                ++p;
            }
            if (*p == '\0') {
                return 1;
            }
            // Only positions where the next literal could match are worth a
            // recursive try; a set could match anywhere.
            const bool any_position = *p == '[';
            const char next = *p == '\\' ? p[1] : *p;
            for (;;) {
                if ((any_position || *t == next) && glob_match(p, t)) {
                    return 1;
                }
                if (*t == '\0') {
                    return 0;
                }
                ++t;
            }
        }

        case '[': {
            if (*t == '\0') {
                return 0;
            }
            ++p;
            const bool negated = *p == '!' || *p == '^';
            if (negated) {
                ++p;
            }
            bool in_set;
            if (!MatchSet(p, static_cast<unsigned char>(*t), in_set) || in_set == negated) {
                return 0;
            }
            ++t;
            break;
        }

        case '\\':
            // A trailing lone backslash has nothing to stand for.
            ++p;
            if (*p == '\0' || *p != *t) {
                return 0;
            }
            ++p;
            ++t;
            break;

        default:
            if (*p != *t) {
                return 0;
            }
            ++p;
            ++t;
            break;
        }
    }
    return *t == '\0';
}

// ---------------------------------------------------------------- misc

char *strlwr(char *text)
{
    for (char *c = text; *c != '\0'; ++c) {
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return text;
}

void Com_PageInMemory(const unsigned char *buffer, int size)
{
    if (size <= 1) {
        return;
    }
    for (int i = size - 1; i > 0; i -= 4096) {
        // Unsigned so that the running sum wraps instead of overflowing.
        paged_total = static_cast<int>(static_cast<unsigned>(paged_total) + buffer[i]);
    }
}
