// Header and lump checks of the world map file. The records of
// <vendril/world_file.h> have the file's layout and this host runs on
// little-endian machines only, so a record copied out is ready to use.
#include "map_file.h"

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the host reads map files in place");

namespace {

// Indexed by lump number, so the order is fixed. A larger WORLD_LUMP_COUNT needs more names here:
// missing ones would be null pointers, which the error messages turn into strings.
constexpr const char *kLumpNames[WORLD_LUMP_COUNT] = {
    "entities", "planes", "vertices", "visibility", "nodes", "texture mappings", "faces",
    "lighting", "leaves", "leaf faces", "lump 10", "edges", "surface edges", "models",
    "lump 14", "lump 15", "lump 16", "lump 17", "lump 18",
};

} // namespace

const char *MapFile_LumpName(int index)
{
    return index >= 0 && index < WORLD_LUMP_COUNT ? kLumpNames[index] : "unknown lump";
}

bool MapFile_Open(MapBytes bytes, MapFileView &view, std::string &error)
{
    if (bytes.size() < sizeof(WorldFileHeader)) {
        error = "shorter than a map header";
        return false;
    }
    WorldFileHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(&header.magic, WORLD_FILE_MAGIC, 4) != 0) {
        error = "not a world map";
        return false;
    }
    if (header.version != WORLD_FILE_VERSION) {
        error = "version " + std::to_string(header.version) + ", not " + std::to_string(WORLD_FILE_VERSION);
        return false;
    }
    // The view is written only after every check has passed. It refers to the caller's bytes
    // without copying them, so they must outlive it.
    view.bytes = bytes;
    view.header = header;
    return true;
}

bool MapFile_Lump(const MapFileView &view, int index, MapBytes &out, std::string &error)
{
    if (index < 0 || index >= WORLD_LUMP_COUNT) {
        error = "no such lump";
        return false;
    }
    const WorldFileLump &lump = view.header.lumps[index];
    const uint64_t size = view.bytes.size();
    // Negative values are refused before the casts, and the offset is checked before it is
    // subtracted, so the subtraction cannot wrap. In a file of 1000 bytes, offset 900 with length
    // 200 fails, as only 100 bytes remain; offset 1000 with length 0 passes as an empty lump.
    if (lump.offset < 0 || lump.length < 0 || static_cast<uint64_t>(lump.offset) > size ||
        static_cast<uint64_t>(lump.length) > size - static_cast<uint64_t>(lump.offset)) {
        error = std::string(MapFile_LumpName(index)) + " lump lies outside the file";
        return false;
    }
    out = view.bytes.subspan(static_cast<size_t>(lump.offset), static_cast<size_t>(lump.length));
    return true;
}
