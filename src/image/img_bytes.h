// Bounds-checked access to the bytes of a picture file. Picture files come
// from servers and packs the player does not control, so the decoders read
// every field through a ByteReader: a read past the end yields zero and sets
// `ran_out` instead of touching memory outside the file.
//
// HostFile holds a buffer from the host's LoadFile and gives it back with
// FreeFile exactly once, on every return and when a host Error unwinds
// through the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "game/k_shared.h"
#include "ref/r_host.h"

struct ByteReader {
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool ran_out = false; // a read or skip wanted bytes the data does not hold

    explicit ByteReader(std::span<const uint8_t> bytes, size_t start = 0) : data(bytes), pos(start)
    {
        if (start > bytes.size()) {
            pos = bytes.size();
            ran_out = true;
        }
    }

    size_t Remaining() const { return data.size() - pos; }
    bool Has(size_t count) const { return count <= Remaining(); }

    // Moves on by count bytes; past the end it stops there and marks the
    // reader.
    bool Skip(size_t count)
    {
        if (!Has(count)) {
            pos = data.size();
            ran_out = true;
            return false;
        }
        pos += count;
        return true;
    }

    // The next count bytes, or an empty span (and the mark) when fewer are
    // left; the position moves past them either way.
    std::span<const uint8_t> Take(size_t count)
    {
        if (!Has(count)) {
            Skip(count);
            return {};
        }
        std::span<const uint8_t> taken = data.subspan(pos, count);
        pos += count;
        return taken;
    }

    uint8_t U8()
    {
        if (pos >= data.size()) {
            ran_out = true;
            return 0;
        }
        return data[pos++];
    }

    uint16_t Le16()
    {
        const uint16_t value = Le16At(pos);
        Skip(2);
        return value;
    }

    uint32_t Le32()
    {
        const uint32_t value = Le32At(pos);
        Skip(4);
        return value;
    }

    // Reads at an absolute offset; the position is left alone.
    uint8_t U8At(size_t offset)
    {
        if (offset >= data.size()) {
            ran_out = true;
            return 0;
        }
        return data[offset];
    }

    uint16_t Le16At(size_t offset)
    {
        int16_t raw = 0;
        if (!CopyAt(offset, &raw, sizeof raw))
            return 0;
        return static_cast<uint16_t>(LittleShort(raw));
    }

    uint32_t Le32At(size_t offset)
    {
        int32_t raw = 0;
        if (!CopyAt(offset, &raw, sizeof raw))
            return 0;
        return static_cast<uint32_t>(LittleLong(raw));
    }

private:
    bool CopyAt(size_t offset, void *out, size_t size)
    {
        if (offset > data.size() || size > data.size() - offset) {
            ran_out = true;
            return false;
        }
        std::memcpy(out, data.data() + offset, size);
        return true;
    }
};

// A file loaded through the host, released when the holder goes away.
struct HostFile {
    void *buffer = nullptr;
    int length = -1;

    explicit HostFile(const char *name) { length = ri.LoadFile(name, &buffer); }
    ~HostFile()
    {
        if (buffer)
            ri.FreeFile(buffer);
    }
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;

    bool Loaded() const { return buffer != nullptr && length >= 0; }
    std::span<const uint8_t> Bytes() const
    {
        if (!Loaded())
            return {};
        return {static_cast<const uint8_t *>(buffer), static_cast<size_t>(length)};
    }
};
