// A bounds-checked reader over the bytes of a world map file. The file comes
// from outside (a server hands maps to players), so every lump is checked to
// lie inside the file before it is looked at, and every record and field is
// reached through spans whose sizes are known: a field read can only land
// inside its record, and a record only inside its lump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "game/k_shared.h"

using MapBytes = std::span<const uint8_t>;

// One record of a lump, exactly Size bytes.
template <size_t Size>
using MapRecord = std::span<const uint8_t, Size>;

// Little-endian fields at a fixed offset of a record; the offset is checked
// against the record's size when the code is compiled.
template <size_t Offset, size_t Size>
inline int32_t MapRead_Long(MapRecord<Size> record)
{
    static_assert(Offset + 4 <= Size, "field runs past its record");
    int32_t value;
    std::memcpy(&value, record.data() + Offset, sizeof value);
    return LittleLong(value);
}

template <size_t Offset, size_t Size>
inline int16_t MapRead_Short(MapRecord<Size> record)
{
    static_assert(Offset + 2 <= Size, "field runs past its record");
    int16_t value;
    std::memcpy(&value, record.data() + Offset, sizeof value);
    return LittleShort(value);
}

template <size_t Offset, size_t Size>
inline uint16_t MapRead_UShort(MapRecord<Size> record)
{
    return static_cast<uint16_t>(MapRead_Short<Offset, Size>(record));
}

template <size_t Offset, size_t Size>
inline uint8_t MapRead_Byte(MapRecord<Size> record)
{
    static_assert(Offset + 1 <= Size, "field runs past its record");
    return record[Offset];
}

template <size_t Offset, size_t Size>
inline float MapRead_Float(MapRecord<Size> record)
{
    static_assert(Offset + 4 <= Size, "field runs past its record");
    float value;
    std::memcpy(&value, record.data() + Offset, sizeof value);
    return LittleFloat(value);
}

// The Count bytes of a record starting at Offset.
template <size_t Offset, size_t Count, size_t Size>
inline std::span<const uint8_t, Count> MapRead_Bytes(MapRecord<Size> record)
{
    static_assert(Offset + Count <= Size, "field runs past its record");
    return record.template subspan<Offset, Count>();
}

// A lump seen as an array of fixed-size records. The record count is the
// lump's length divided by the record size; whether the length was an exact
// multiple is the caller's check.
template <size_t Size>
struct MapLump {
    MapBytes bytes;

    size_t Count() const { return bytes.size() / Size; }
    // Record i, which the caller has taken below Count(); an index past the
    // end yields the first record of an empty view instead of a read outside
    // the lump (it cannot happen in the loops that use it).
    MapRecord<Size> Record(size_t i) const
    {
        if (i >= Count())
            return MapRecord<Size>(kEmpty, Size);
        return bytes.subspan(i * Size).template first<Size>();
    }

private:
    static inline const uint8_t kEmpty[Size] = {};
};

// A 32-bit little-endian word at a byte offset of a buffer, or false when the
// word does not lie wholly inside it.
inline bool MapRead_LongAt(MapBytes bytes, size_t offset, int32_t *out)
{
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return false;
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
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
