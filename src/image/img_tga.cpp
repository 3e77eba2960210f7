// The Truevision TGA decoder: colour-mapped, true-colour and greyscale
// pictures, raw or run-length encoded, in either row order and with two- or
// four-way row interleave, turned into 32-bit texels.
//
// Unsupported kinds of picture are raised through the host's Error, which
// leaves by unwinding through this code, so everything held at that moment
// sits in an owner that releases it (the file in a HostFile).
#include "image/img_decode.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image/img_bytes.h"
#include "ref/r_host.h"

namespace {

constexpr size_t kTgaHeaderSize = 18;
// The colour map may not reach this many entries (first index + length + 1).
constexpr unsigned kTgaMaxColourMap = 16383;
// Pixel values index the map with one byte, so entries past 255 are read
// over but never looked up.
constexpr size_t kTgaMapLookups = 256;
// A run-length packet covers at most this many pixels.
constexpr uint64_t kTgaMaxPacket = 128;

struct TgaHeader {
    uint8_t id_length;
    uint8_t colormap_type;
    uint8_t image_type;
    uint16_t colormap_index;
    uint16_t colormap_length;
    uint8_t colormap_size;
    uint16_t width;
    uint16_t height;
    uint8_t pixel_size;
    uint8_t attributes;
};

using Texel = std::array<uint8_t, 4>;
using ColourMap = std::array<Texel, kTgaMapLookups>;

TgaHeader TGA_ReadHeader(ByteReader &in)
{
    TgaHeader header{};
    header.id_length = in.U8();
    header.colormap_type = in.U8();
    header.image_type = in.U8();
    header.colormap_index = in.Le16();
    header.colormap_length = in.Le16();
    header.colormap_size = in.U8();
    in.Le16(); // x origin
    in.Le16(); // y origin
    header.width = in.Le16();
    header.height = in.Le16();
    header.pixel_size = in.U8();
    header.attributes = in.U8();
    return header;
}

bool TGA_IsRunLength(int type) { return type == 9 || type == 10 || type == 11; }

// Five bits each of red, green and blue, stored low byte first; the top bit
// is the alpha the caller asks for.
Texel TGA_Colour16(uint8_t lo, uint8_t hi, uint8_t alpha)
{
    return {static_cast<uint8_t>((hi << 1) & 0xf8),
            static_cast<uint8_t>((((hi & 3) << 3) | (lo >> 5)) << 3),
            static_cast<uint8_t>((lo << 3) & 0xff), alpha};
}

Texel TGA_MapEntry(std::span<const uint8_t> v, int entry_size)
{
    switch (entry_size) {
    case 8:
        return {v[0], v[0], v[0], 255};
    case 16:
        return TGA_Colour16(v[0], v[1], (v[1] & 0x80) ? 255 : 0);
    case 24:
        return {v[2], v[1], v[0], 255};
    default:
        return {v[2], v[1], v[0], v[3]};
    }
}

// One pixel value from the file; a mapped picture looks its index up in the
// map. 24- and 32-bit values carry no index and stand for themselves.
Texel TGA_PixelValue(std::span<const uint8_t> v, int pixel_size, const ColourMap *map)
{
    switch (pixel_size) {
    case 8:
        if (map)
            return (*map)[v[0]];
        return {v[0], v[0], v[0], 255};
    case 15:
    case 16:
        if (map)
            return (*map)[v[0]];
        return TGA_Colour16(v[0], v[1], 255);
    case 24:
        return {v[2], v[1], v[0], 255};
    default:
        return {v[2], v[1], v[0], v[3]};
    }
}

// Hands out the picture's pixels in file order, following run-length packets
// across row ends.
struct TgaPixels {
    ByteReader &in;
    int pixel_size;
    size_t value_bytes;
    bool run_length;
    const ColourMap *map;
    int packet_left = 0;
    bool packet_is_run = false;
    Texel run_value{};

    // False when the data runs out.
    bool Next(Texel &out)
    {
        if (!run_length)
            return Value(out);
        if (packet_left == 0) {
            const uint8_t packet = in.U8();
            if (in.ran_out)
                return false;
            packet_left = (packet & 0x7f) + 1;
            packet_is_run = packet >= 0x80;
            if (packet_is_run && !Value(run_value))
                return false;
        }
        --packet_left;
        if (packet_is_run) {
            out = run_value;
            return true;
        }
        return Value(out);
    }

    bool Value(Texel &out)
    {
        std::span<const uint8_t> v = in.Take(value_bytes);
        if (v.empty())
            return false;
        out = TGA_PixelValue(v, pixel_size, map);
        return true;
    }
};

// Fills the picture row by row in file order. Bit 5 of the attributes puts
// the first file row at the top; bits 6 and 7 interleave the rows two or four
// ways.
bool TGA_DecodeRows(TgaPixels &pixels, const TgaHeader &header, unsigned char *texels)
{
    const int w = header.width;
    const int h = header.height;
    const bool top_first = (header.attributes & 0x20) != 0;
    const int interleave = (header.attributes >> 6) & 3;
    const int step = interleave == 2 ? 4 : interleave == 1 ? 2 : 1;

    int t = 0;
    int base = 0;
    for (int produced = 0; produced < h; ++produced) {
        const int row = top_first ? t : h - 1 - t;
        if (row < 0 || row >= h)
            return false;
        unsigned char *out = texels + static_cast<size_t>(row) * static_cast<size_t>(w) * 4;
        for (int x = 0; x < w; ++x, out += 4) {
            Texel texel;
            if (!pixels.Next(texel))
                return false;
            out[0] = texel[0];
            out[1] = texel[1];
            out[2] = texel[2];
            out[3] = texel[3];
        }
        t += step;
        if (t >= h) {
            ++base;
            t = base;
        }
    }
    return true;
}

// Whether the data left can possibly hold the picture: every pixel value for
// raw pictures, the fewest packets that could cover it for run-length ones.
bool TGA_DataCanHold(const ByteReader &in, const TgaHeader &header, size_t value_bytes)
{
    const uint64_t area = static_cast<uint64_t>(header.width) * header.height;
    uint64_t needed = area * value_bytes;
    if (TGA_IsRunLength(header.image_type))
        needed = (area + kTgaMaxPacket - 1) / kTgaMaxPacket * (1 + value_bytes);
    return needed <= in.Remaining();
}

} // namespace

void LoadTGA(const char *name, ImgBuffer *texels, int *width, int *height)
{
    texels->reset();

    HostFile file(name);
    if (!file.Loaded())
        return;

    ByteReader in(file.Bytes());
    if (!in.Has(kTgaHeaderSize)) {
        Com_Printf("LoadTGA: %s is truncated\n", name);
        return;
    }
    const TgaHeader header = TGA_ReadHeader(in);

    const int type = header.image_type;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        Com_Error(ERRLVL_ABORT, "LoadTGA: Only type 1 (map), 2 (RGB), 3 (mono), 9 (RLEmap), 10 "
                                "(RLERGB), 11 (RLEmono) TGA images supported\n");
    const int pixel_size = header.pixel_size;
    if (pixel_size != 8 && pixel_size != 15 && pixel_size != 16 && pixel_size != 24 &&
        pixel_size != 32)
        Com_Error(ERRLVL_ABORT,
                  "LoadTGA: Only 8, 15, 16, 24 and 32 bit images (with colormaps) supported\n");

    const bool mapped = (type == 1 || type == 9) && header.colormap_type == 1;
    if (mapped) {
        const int entry_size = header.colormap_size;
        if (entry_size != 8 && entry_size != 16 && entry_size != 24 && entry_size != 32)
            Com_Error(ERRLVL_ABORT, "LoadTGA: Only 8, 16, 24 and 32 bit colormaps supported\n");
        if (unsigned{header.colormap_index} + header.colormap_length + 1 > kTgaMaxColourMap)
            return;
    }

    in.Skip(header.id_length);

    // The map is filled from position 0 in file order whatever its first
    // index; positions it does not reach stay zero. A map that an unmapped
    // picture carries is stepped over so that the pixels start where they
    // are.
    ColourMap map{};
    if (header.colormap_type == 1) {
        const size_t entry_bytes = (header.colormap_size + 7u) / 8u;
        for (size_t i = 0; i < header.colormap_length; ++i) {
            std::span<const uint8_t> entry = in.Take(entry_bytes);
            if (mapped && i < kTgaMapLookups && !entry.empty())
                map[i] = TGA_MapEntry(entry, header.colormap_size);
        }
    }

    if (in.ran_out) {
        Com_Printf("LoadTGA: %s is truncated\n", name);
        return;
    }
    if (header.width == 0 || header.height == 0 || header.width > IMG_MAX_SIDE ||
        header.height > IMG_MAX_SIDE) {
        Com_Printf("LoadTGA: %s: bad size %dx%d\n", name, header.width, header.height);
        return;
    }
    const size_t value_bytes = (pixel_size + 7u) / 8u;
    if (!TGA_DataCanHold(in, header, value_bytes)) {
        Com_Printf("LoadTGA: %s is truncated\n", name);
        return;
    }

    ImgBuffer picture(static_cast<unsigned char *>(
        calloc(static_cast<size_t>(header.width) * header.height, 4)));
    if (!picture) {
        Com_Printf("LoadTGA: %s: bad size %dx%d\n", name, header.width, header.height);
        return;
    }

    TgaPixels pixels{in, pixel_size, value_bytes, TGA_IsRunLength(type), mapped ? &map : nullptr};
    if (!TGA_DecodeRows(pixels, header, picture.get())) {
        Com_Printf("LoadTGA: %s is truncated\n", name);
        return;
    }

    if (width)
        *width = header.width;
    if (height)
        *height = header.height;
    *texels = std::move(picture);
}
