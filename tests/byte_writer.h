// Little-endian byte writers for the files tests build byte by byte.
#pragma once

#include <cstdint>
#include <string>

inline void PutU8(std::string &out, int value) { out.push_back(static_cast<char>(value & 0xff)); }
inline void PutLe16(std::string &out, int value)
{
    PutU8(out, value);
    PutU8(out, value >> 8);
}
inline void PutLe32(std::string &out, int64_t value)
{
    PutLe16(out, static_cast<int>(value & 0xffff));
    PutLe16(out, static_cast<int>((value >> 16) & 0xffff));
}
