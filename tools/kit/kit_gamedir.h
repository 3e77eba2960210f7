// Finding the files that a content file names by game path (a model's skins,
// a sprite's frame pictures) when it lies somewhere inside a game directory.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// A game path a file of the kit may name: relative, 5 characters or more and
// shorter than its `field` (its NUL included), without ".." or backslashes.
bool game_path_ok(std::string_view path, std::size_t field = 64);

// The extension of the last name of a path, its dot included; empty when it
// has none.
std::string_view extension(std::string_view path);

// Tries `game_path` under the directory of `file_path` and under each of its
// parents in turn; true with `found` set at the first that exists. A game
// path that is absolute or climbs with ".." is never looked up.
bool gamedir_find(std::string_view file_path, std::string_view game_path, std::string &found);

// A game path the module would load as a picture: ending in .pcx, .tga, .jpg
// or .wal, compared as the module does, in lower case only.
bool picture_path_known(std::string_view game_path);

// The size of the picture in the file at `path`, read as the kind its
// extension names (.pcx, .wal, .tga, .jpg); false when it cannot be.
bool picture_file_size(const std::string &path, int &width, int &height);

} // namespace kit
