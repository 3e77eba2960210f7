// The world map file as the host reads it for itself: the header checked,
// each lump found inside the file, and a lump's records copied out whole.
// Everything the host learns from a map's bytes goes through here.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <vendril/world_file.h>

using MapBytes = std::span<const unsigned char>;

struct MapFileView {
    MapBytes bytes;
    WorldFileHeader header{};
};

// False, with the reason in error, when the bytes are not a world map of the
// version the module reads.
bool MapFile_Open(MapBytes bytes, MapFileView &view, std::string &error);

// The bytes of lump `index`; false with a reason when they do not lie inside
// the file.
bool MapFile_Lump(const MapFileView &view, int index, MapBytes &out, std::string &error);

// The lump's name for messages ("planes", "nodes", ...).
const char *MapFile_LumpName(int index);

// Copies the records of lump `index`; false with a reason when its length
// is not a whole number of records or it holds more than `limit`.
template <typename Record>
bool MapFile_Records(const MapFileView &view, int index, size_t limit, std::vector<Record> &out, std::string &error)
{
    MapBytes lump;
    if (!MapFile_Lump(view, index, lump, error))
        return false;
    if (lump.size() % sizeof(Record) != 0) {
        error = std::string(MapFile_LumpName(index)) + " lump is not a whole number of records";
        return false;
    }
    const size_t count = lump.size() / sizeof(Record);
    if (count > limit) {
        error = std::string("too many ") + MapFile_LumpName(index);
        return false;
    }
    out.resize(count);
    if (count > 0)
        std::memcpy(out.data(), lump.data(), count * sizeof(Record));
    return true;
}
