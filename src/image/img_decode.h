// Picture file decoders: PCX, TGA and JPEG files fetched through the host's
// LoadFile, and the header check of the 8-bit wall-texture format.
//
// Each decoder gives the host's file buffer back before it returns. Pixel,
// texel and palette buffers it hands out are owners (ImgBuffer), released
// when the caller drops them, also when an Error unwinds through it. 8-bit
// pictures are one palette index
// per pixel, 32-bit pictures four bytes red, green, blue, alpha per texel,
// both row by row from the top; a palette is 768 bytes of red, green, blue.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

struct jpeg_decompress_struct;

struct ImgFree {
    void operator()(unsigned char *buffer) const { free(buffer); }
};
// A buffer from malloc that a decoder hands to its caller.
using ImgBuffer = std::unique_ptr<unsigned char[], ImgFree>;

// An owner of a block from malloc, none when the allocation failed.
inline ImgBuffer Img_Allocate(size_t bytes)
{
    return ImgBuffer(static_cast<unsigned char *>(malloc(bytes)));
}

// Largest width or height LoadTGA and LoadJPG accept; bigger pictures are
// refused before anything is allocated for them.
constexpr int IMG_MAX_SIDE = 8192;

// An 8-bit run-length encoded PCX picture with its palette. On failure both
// outputs are empty, except that a picture whose data runs out still yields
// its palette. Any output pointer may be null when the caller does not want
// that result.
void LoadPCX(const char *name, ImgBuffer *pixels, ImgBuffer *palette, int *width, int *height);

// A Truevision TGA picture as 32-bit texels; *texels is empty on failure.
// Unsupported image types, pixel sizes and colour-map entry sizes are raised
// through the host's Error at ERRLVL_ABORT. width and height may be null.
void LoadTGA(const char *name, ImgBuffer *texels, int *width, int *height);

// A JFIF JPEG picture as 32-bit texels; *texels is empty on failure. Errors the
// library finds in the stream are printed and yield no picture.
void LoadJPG(const char *name, ImgBuffer *texels, int *width, int *height);

// Makes the decompressor read from a block of memory. libjpeg-turbo ships a
// three-argument jpeg_mem_src of its own; this one takes the block as a span
// and ends a stream that stops early with an end-of-image marker.
void jpeg_mem_src(jpeg_decompress_struct *cinfo, std::span<const uint8_t> data);

// The fields of a ".wal" wall texture the module uses.
struct WalHeader {
    int width = 0;
    int height = 0;
    int offset = 0;                  // start of the full-size pixels in the file
    std::span<const uint8_t> pixels; // width × height palette indices, inside the file
};

// Reads the header of a ".wal" file. False, with `out` untouched, when the
// file is too short for the header, a size is not positive, or the
// full-size pixels do not lie wholly inside the file.
bool Wal_ReadHeader(std::span<const uint8_t> file, WalHeader &out);
