// Little-endian byte access and the problem list that the kit's readers and
// checkers fill. Every content file the module reads is little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kit {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline void put_u8(Bytes &out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
inline void put_u16(Bytes &out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes &out, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_zeros(Bytes &out, std::size_t n) { out.insert(out.end(), n, 0); }

// Readers: callers check the size first; these never look past `at + width`.
inline unsigned get_u16(ByteView b, std::size_t at)
{
    return static_cast<unsigned>(b[at]) | static_cast<unsigned>(b[at + 1]) << 8;
}
inline std::uint32_t get_u32(ByteView b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::int32_t get_s32(ByteView b, std::size_t at) { return static_cast<std::int32_t>(get_u32(b, at)); }
inline void set_u16(Bytes &b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set_u32(Bytes &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// File records (the structs of vendril/*_file.h) as stored. Their layout is
// the file's, so on the little-endian hosts the kit runs on a record is its
// bytes; get_record's caller checks that the record lies inside the buffer.
template <typename Record>
void put_record(Bytes &out, const Record &record)
{
    static_assert(std::endian::native == std::endian::little, "file records are little-endian");
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&record);
    out.insert(out.end(), bytes, bytes + sizeof record);
}
template <typename Record>
Record get_record(ByteView b, std::size_t at)
{
    static_assert(std::endian::native == std::endian::little, "file records are little-endian");
    Record record;
    std::memcpy(&record, b.data() + at, sizeof record);
    return record;
}

// What a reader found wrong with a file, one line per problem. A reader given
// no report still refuses what it cannot decode, it just says nothing.
struct Report {
    std::vector<std::string> problems;
    std::string summary; // what the file is, for a clean result ("PCX 128 x 128")
};

[[gnu::format(printf, 2, 3)]] void report(Report *rep, const char *fmt, ...);

} // namespace kit
