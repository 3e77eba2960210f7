// PNG writer: signature, IHDR, one IDAT compressed with zlib, IEND.
#include "kit/kit_png.h"

#include <zlib.h>

namespace kit {

namespace {

void put_u32_be(Bytes &out, std::uint32_t v)
{
    // Most significant byte first: i = 3 shifts by 24 bits and i = 0 by none, so 640 (0x280) is
    // appended as 00 00 02 80.
    for (int i = 3; i >= 0; i--)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void chunk(Bytes &out, const char type[4], const Bytes &body)
{
    put_u32_be(out, static_cast<std::uint32_t>(body.size()));
    // Taken after the length is written, because the CRC covers the type and body but not the
    // length.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put_u32_be(out, static_cast<std::uint32_t>(crc));
}

} // namespace

bool png_write(const ImageRgba &img, Bytes &out)
{
    // The cast comes first so that the product is computed in size_t, not int; the row copies
    // below rely on this match to stay within texels.
    if (img.width <= 0 || img.height <= 0 || img.texels.size() != static_cast<std::size_t>(img.width) * img.height * 4)
        return false;
    Bytes raw;
    const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
    // One filter byte precedes each row: a 2 x 2 picture needs (8 + 1) * 2 = 18 bytes.
    raw.reserve((stride + 1) * img.height);
    for (int y = 0; y < img.height; y++) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), img.texels.begin() + static_cast<std::ptrdiff_t>(y * stride),
                   img.texels.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    // compress2 replaced the worst-case capacity in packed_size with the real length; without this
    // cut, unused bytes would end up in IDAT.
    packed.resize(packed_size);

    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_u32_be(header, static_cast<std::uint32_t>(img.width));
    put_u32_be(header, static_cast<std::uint32_t>(img.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter method, no interlace
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", {});
    out = std::move(file);
    return true;
}

} // namespace kit
