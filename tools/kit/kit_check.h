// `vendril-kit check`: finds what is wrong with a content file. Each kind of
// file has one entry in a table (how to recognise its path, how to check its
// bytes); world maps have theirs in kit_bsp_check, alias models in
// kit_alias and sprites in kit_sprite.
#pragma once

#include "kit/kit_bytes.h"

#include <span>
#include <string>
#include <string_view>

namespace kit {

struct CheckKind {
    const char *name;                                       // "PCX picture"
    bool (*matches)(std::string_view path);
    void (*check)(std::string_view path, ByteView data, Report &rep);
};

std::span<const CheckKind> check_kinds();
// The kind that handles a path, or null.
const CheckKind *check_kind_for(std::string_view path);

// Checks bytes as the file at `path` (which picks the kind, and is where
// companion files such as the palette beside 16to8.dat are looked for).
// False when no kind handles the path; `rep` then says so.
bool check_bytes(std::string_view path, ByteView data, Report &rep);
// Reads and checks a file.
bool check_file(const std::string &path, Report &rep);

} // namespace kit
