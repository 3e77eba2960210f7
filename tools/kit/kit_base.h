// The base content: the pictures the module needs to start and draw, made
// from the palette, the font and procedural patterns in this program.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kit {

// Game paths written by base_write, relative to the output directory.
std::span<const std::string_view> base_paths();

// Writes every file of base_paths() under `outdir`; false with `error` set
// when one cannot be written.
bool base_write(const std::string &outdir, std::string &error);

} // namespace kit
