// The wall textures the kit's maps use, made procedurally and quantised to
// the project's palette. `vendril-kit textures DIR` writes
// textures/NAME.wal for each; the maps' sky box is the content's "kitsky".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kit {

std::span<const std::string_view> texture_names();
bool texture_known(std::string_view name);

bool textures_write(const std::string &outdir, std::string &error);

} // namespace kit
