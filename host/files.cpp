// Game file loading over the search path. Game paths come from scripts and
// from the module, so anything that could leave the search directories is
// refused before the filesystem is touched.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vendril/host_services.h>

#include "console.h"
#include "cvar.h"
#include "error.h"

namespace {

std::string fs_gamedir;
std::vector<std::string> fs_searchpaths; // searched in order

bool FS_ValidGameName(const std::string &game)
{
    return !game.empty() && game != "." && game.find('/') == std::string::npos &&
           game.find('\\') == std::string::npos && game.find("..") == std::string::npos;
}

// Reads a whole regular file, or reports why not (-1, nothing allocated).
int FS_ReadFile(int fd, const char *path, long long size, void **out)
{
    auto length = static_cast<size_t>(size);
    auto *buffer = static_cast<char *>(malloc(length + 1));
    if (!buffer) {
        Con_Printf("LoadFile: no memory for \"%s\"\n", path);
        return -1;
    }
    size_t have = 0;
    while (have < length) {
        ssize_t got = read(fd, buffer + have, length - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Con_Printf("LoadFile: could not read \"%s\"\n", path);
            free(buffer);
            return -1;
        }
        if (got == 0)
            break; // shrank while we read it: keep what is there
        have += static_cast<size_t>(got);
    }
    buffer[have] = '\0';
    *out = buffer;
    return static_cast<int>(have);
}

} // namespace

bool FS_CreatePath(const std::string &directory)
{
    if (directory.empty())
        return false;
    for (size_t slash = directory.find('/', 1); ; slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info;
    return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void FS_Init()
{
    const char *base_text = Cvar_VariableString("basedir");
    std::string base = *base_text ? base_text : ".";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string game = Cvar_VariableString("game");
    if (!FS_ValidGameName(game))
        Host_Error(ERRLVL_FATAL, "bad game name \"%s\"", game.c_str());

    // The user's directory (the base directory unless an installed korrin
    // chose another) holds the game directory korrin writes; the base
    // directory's content is searched after it.
    const char *user_text = Cvar_VariableString("userdir");
    std::string user = *user_text ? user_text : base;
    while (user.size() > 1 && user.back() == '/')
        user.pop_back();

    fs_gamedir = user + "/" + game;
    fs_searchpaths.clear();
    fs_searchpaths.push_back(fs_gamedir);
    if (user != base)
        fs_searchpaths.push_back(base + "/" + game);
    if (game != "base") {
        if (user != base)
            fs_searchpaths.push_back(user + "/base");
        fs_searchpaths.push_back(base + "/base");
    }
    if (!FS_CreatePath(fs_gamedir))
        Con_Printf("Could not create the game directory %s\n", fs_gamedir.c_str());
}

void FS_Shutdown()
{
    fs_searchpaths.clear();
    fs_searchpaths.shrink_to_fit();
    fs_gamedir.clear();
    fs_gamedir.shrink_to_fit();
}

const std::string &FS_GameDirPath()
{
    // Something may have removed it since start-up.
    struct stat info;
    if (!fs_gamedir.empty() && stat(fs_gamedir.c_str(), &info) != 0)
        FS_CreatePath(fs_gamedir);
    return fs_gamedir;
}

char *FS_Gamedir()
{
    return const_cast<char *>(FS_GameDirPath().c_str());
}

bool FS_ValidGamePath(const char *path)
{
    return path && path[0] != '\0' && path[0] != '/' && !strstr(path, "..") && !strchr(path, '\\');
}

int FS_LoadFile(const char *path, void **out)
{
    if (out)
        *out = nullptr;
    if (!FS_ValidGamePath(path)) {
        Con_Printf("LoadFile: refused path \"%s\"\n", path ? path : "(null)");
        return -1;
    }
    for (const std::string &directory : fs_searchpaths) {
        std::string full = directory + "/" + path;
        // Non-blocking: a FIFO at a game path must not hang the host.
        int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            continue;
        }
        if (info.st_size > kFsMaxFileSize) {
            close(fd);
            Con_Printf("LoadFile: \"%s\" is larger than 1 GiB, refused\n", path);
            return -1;
        }
        int length = static_cast<int>(info.st_size);
        if (out)
            length = FS_ReadFile(fd, path, info.st_size, out);
        close(fd);
        return length;
    }
    return -1;
}

void FS_FreeFile(void *buffer)
{
    free(buffer);
}
