// A bounds-checked reader over the bytes of a world map file. The file comes
// from outside (a server hands maps to players), so every lump is checked to
// lie inside the file before it is looked at, and a record is only ever
// copied whole out of a lump it lies in, into the file's own record layout
// (vendril/world_file.h), whose fields the caller then converts to host
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "game/k_shared.h"

using MapBytes = std::span<const uint8_t>;

inline uint16_t LittleUShort(uint16_t value)
{
    return static_cast<uint16_t>(LittleShort(static_cast<int16_t>(value)));
}

// A lump seen as an array of file records. The record count is the lump's
// length divided by the record size; whether the length was an exact
// multiple is the caller's check.
template <typename Record>
struct MapLump {
    static_assert(std::is_trivially_copyable_v<Record>, "file records are copied as bytes");

    MapBytes bytes;

    size_t Count() const { return bytes.size() / sizeof(Record); }
    // Record i, fields as stored; the caller has taken i below Count(). An
    // index past the end yields a zero record instead of a read outside the
    // lump (it cannot happen in the loops that use it).
    Record At(size_t i) const
    {
        Record record{};
        if (i < Count())
            std::memcpy(&record, bytes.data() + i * sizeof(Record), sizeof record);
        return record;
    }
};

// The record at a byte offset of a buffer, or false when it does not lie
// wholly inside it.
template <typename Record>
inline bool MapRead_At(MapBytes bytes, size_t offset, Record *out)
{
    static_assert(std::is_trivially_copyable_v<Record>, "file records are copied as bytes");
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Record))
        return false;
    std::memcpy(out, bytes.data() + offset, sizeof(Record));
    return true;
}

// A 32-bit little-endian word at a byte offset of a buffer, or false when the
// word does not lie wholly inside it.
inline bool MapRead_LongAt(MapBytes bytes, size_t offset, int32_t *out)
{
    int32_t value;
    if (!MapRead_At(bytes, offset, &value))
        return false;
    *out = LittleLong(value);
    return true;
}

// The part of the file that a directory entry (offset, length) names, or
// false when the entry is negative or reaches past the end of the file.
inline bool MapRead_Range(MapBytes file, int32_t offset, int32_t length, MapBytes *out)
{
    if (offset < 0 || length < 0)
        return false;
    const auto start = static_cast<size_t>(offset);
    const auto size = static_cast<size_t>(length);
    if (start > file.size() || file.size() - start < size)
        return false;
    *out = file.subspan(start, size);
    return true;
}
