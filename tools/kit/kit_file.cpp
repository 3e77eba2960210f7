// Whole-file reading and writing for the kit's commands.
#include "kit/kit_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

// Moves whole files between disk and memory and reports failures as text that starts with the
// path. Reading appends blocks until fread gives 0, then asks ferror whether that was the end or a
// failure; after a failure the bytes read so far stay in the output. Writing first creates the
// parent directories, then fills a temporary file and renames it.
bool file_read(const std::string &path, Bytes &out, std::string &error)
{
    out.clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        error = path + ": read error";
    return ok;
}

// Cuts the path at each slash: "a/b/c.pcx" makes "a", then "a/b". The search starts at 1 so that
// an absolute path does not yield an empty name.
static bool make_parents(const std::string &path, std::string &error)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            error = dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool file_write(const std::string &path, ByteView data, std::string &error)
{
    if (!make_parents(path, error))
        return false;
    // In the same directory as the target, since rename cannot cross file systems.
    std::string temp = path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose flushes buffered data and can fail itself. It stands first so that it runs even after
    // a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool file_parent_exists(const std::string &path, std::string &missing)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            missing = dir;
            return false;
        }
    }
    return true;
}

bool file_remove(const std::string &path) { return std::remove(path.c_str()) == 0 || errno == ENOENT; }

} // namespace kit
