// Whole-file reading and writing for the kit's commands.
#pragma once

#include "kit/kit_bytes.h"

#include <string>

namespace kit {

// Reads the whole file; false (and `error` set) when it cannot.
bool file_read(const std::string &path, Bytes &out, std::string &error);

// Writes through a temporary file renamed into place, creating the missing
// directories, so a failed run never leaves half a picture behind.
bool file_write(const std::string &path, ByteView data, std::string &error);

// False with `missing` set to the first directory of the path that does
// not exist, for commands that create no directories unless asked to.
bool file_parent_exists(const std::string &path, std::string &missing);

// Removes a file if it is there; false only when it is there and stays.
bool file_remove(const std::string &path);

} // namespace kit
