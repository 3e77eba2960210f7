// Game-path look-ups beside content files.
#include "kit/kit_gamedir.h"

#include "kit/kit_file.h"
#include "kit/kit_jpeg.h"
#include "kit/kit_pcx.h"
#include "kit/kit_tga.h"
#include "kit/kit_wal.h"

#include <filesystem>
#include <system_error>

namespace kit {

// Judges game paths by their text and finds or measures the files they name. gamedir_find joins
// the game path to the directory of a content file and then to each parent in turn, so the nearest
// match wins. picture_file_size reads and decodes a whole picture to learn its size, choosing the
// reader by the last four characters.
bool game_path_ok(std::string_view p, std::size_t field)
{
    return p.size() > 4 && p.size() < field && p.front() != '/' && p.find("..") == std::string_view::npos &&
           p.find('\\') == std::string_view::npos;
}

std::string_view extension(std::string_view p)
{
    // A dot before the last slash belongs to a directory, so "a.b/c" has no extension.
    std::size_t dot = p.rfind('.'), slash = p.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return p.substr(dot);
}

bool gamedir_find(std::string_view file_path, std::string_view game_path, std::string &found)
{
    if (game_path.empty() || game_path.front() == '/' || game_path.find("..") != std::string_view::npos)
        return false;
    std::error_code ec;
    // Made absolute first, since a relative path would run out of parents too early.
    std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(file_path), ec).parent_path();
    if (ec)
        return false;
    for (int depth = 0; depth < 32; depth++) {
        std::filesystem::path candidate = dir / std::filesystem::path(game_path);
        // With an error code this does not throw; a directory that cannot be examined counts as no
        // match and the climb goes on.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            found = candidate.string();
            return true;
        }
        // The root is its own parent, which ends the climb.
        if (!dir.has_parent_path() || dir.parent_path() == dir)
            break;
        dir = dir.parent_path();
    }
    return false;
}

bool picture_path_known(std::string_view s)
{
    if (s.size() < 4)
        return false;
    std::string_view ext = s.substr(s.size() - 4);
    return ext == ".pcx" || ext == ".tga" || ext == ".jpg" || ext == ".wal";
}

bool picture_file_size(const std::string &path, int &width, int &height)
{
    // Keeps the subtraction below from wrapping round.
    if (path.size() < 4)
        return false;
    std::string_view ext = std::string_view(path).substr(path.size() - 4);
    Bytes data;
    std::string error;
    if (!file_read(path, data, error))
        return false;
    if (ext == ".pcx") {
        Image8 img;
        Palette pal;
        if (!pcx_read(data, img, pal, nullptr))
            return false;
        width = img.width;
        height = img.height;
    } else if (ext == ".wal") {
        WalTexture wal;
        if (!wal_read(data, wal, nullptr))
            return false;
        width = wal.image.width;
        height = wal.image.height;
    } else if (ext == ".tga" || ext == ".jpg") {
        ImageRgba img;
        if (!(ext == ".tga" ? tga_read(data, img, nullptr) : jpeg_read(data, img, nullptr)))
            return false;
        width = img.width;
        height = img.height;
    } else {
        return false;
    }
    return true;
}

} // namespace kit
