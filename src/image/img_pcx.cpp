// The 8-bit picture formats: the PCX decoder (run-length encoded pixels with
// a 256-colour palette at the end of the file) and the header reader of the
// ".wal" wall textures.
#include "image/img_decode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/img_bytes.h"
#include "ref/r_host.h"

namespace {

constexpr size_t kPcxHeaderSize = 128;
constexpr size_t kPcxPaletteSize = 768;
constexpr unsigned kPcxMaxXmax = 639;
constexpr unsigned kPcxMaxYmax = 479;

struct PcxHeader {
    uint8_t manufacturer;
    uint8_t version;
    uint8_t encoding;
    uint8_t bits_per_pixel;
    uint16_t xmax;
    uint16_t ymax;
};

PcxHeader PCX_ReadHeader(ByteReader &in)
{
    PcxHeader header{};
    header.manufacturer = in.U8At(0);
    header.version = in.U8At(1);
    header.encoding = in.U8At(2);
    header.bits_per_pixel = in.U8At(3);
    // xmin, ymin, the resolutions, bytes per line and the palette type are
    // ignored: every row decodes exactly xmax + 1 pixels.
    header.xmax = in.Le16At(8);
    header.ymax = in.Le16At(10);
    return header;
}

bool PCX_HeaderValid(const PcxHeader &header)
{
    return header.manufacturer == 0x0a && header.version == 5 && header.encoding == 1 &&
           header.bits_per_pixel == 8 && header.xmax <= kPcxMaxXmax && header.ymax <= kPcxMaxYmax;
}

// Decodes width × height pixels from the run-length data. False when the
// data ends before the picture is complete.
bool PCX_Decode(ByteReader &in, unsigned char *out, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        unsigned char *row = out + static_cast<size_t>(y) * static_cast<size_t>(width);
        int x = 0;
        while (x < width) {
            int value = in.U8();
            int run = 1;
            if ((value & 0xc0) == 0xc0) {
                run = value & 0x3f;
                value = in.U8();
            }
            if (in.ran_out)
                return false;
            // Whatever of the run passes the row's end is dropped; the next
            // row starts on its own first pixel.
            while (run-- > 0 && x < width)
                row[x++] = static_cast<unsigned char>(value);
        }
    }
    return true;
}

} // namespace

void LoadPCX(const char *name, ImgBuffer *pixels, ImgBuffer *palette, int *width, int *height)
{
    if (pixels)
        pixels->reset();
    if (palette)
        palette->reset();

    HostFile file(name);
    if (!file.Loaded()) {
        Com_DPrintf(PRINTLVL_DETAIL, "Bad pcx file %s\n", name);
        return;
    }

    ByteReader in(file.Bytes());
    const PcxHeader header = PCX_ReadHeader(in);
    if (in.data.size() < kPcxHeaderSize + kPcxPaletteSize || !PCX_HeaderValid(header)) {
        Com_Printf("Bad pcx file %s\n", name);
        return;
    }

    const int w = header.xmax + 1;
    const int h = header.ymax + 1;
    ImgBuffer picture = Img_Allocate(static_cast<size_t>(w) * h);
    ImgBuffer colours = Img_Allocate(kPcxPaletteSize);
    if (!picture || !colours) {
        Com_Printf("Bad pcx file %s\n", name);
        return;
    }
    memcpy(colours.get(), in.data.last(kPcxPaletteSize).data(), kPcxPaletteSize);
    if (width)
        *width = w;
    if (height)
        *height = h;

    // The run-length data goes on to the end of the file: the palette's own
    // bytes are decoded as pixels when the picture needs them.
    in.pos = kPcxHeaderSize;
    if (!PCX_Decode(in, picture.get(), w, h)) {
        Com_DPrintf(PRINTLVL_DETAIL, "PCX file %s was malformed", name);
        picture.reset();
    }

    if (pixels)
        *pixels = std::move(picture);
    if (palette)
        *palette = std::move(colours);
}

bool Wal_ReadHeader(std::span<const uint8_t> file, WalHeader &out)
{
    constexpr size_t kWalFieldsEnd = 44;
    if (file.size() < kWalFieldsEnd)
        return false;
    ByteReader in(file);
    const int32_t width = static_cast<int32_t>(in.Le32At(32));
    const int32_t height = static_cast<int32_t>(in.Le32At(36));
    const int32_t offset = static_cast<int32_t>(in.Le32At(40));
    if (width <= 0 || height <= 0 || offset < 0)
        return false;
    // Both sides are below 2^31, so the area fits 64 bits.
    const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t start = static_cast<uint64_t>(offset);
    if (start > file.size() || area > file.size() - start)
        return false;
    out.width = width;
    out.height = height;
    out.offset = offset;
    out.pixels = file.subspan(static_cast<size_t>(start), static_cast<size_t>(area));
    return true;
}
