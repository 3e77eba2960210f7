// libFuzzer target for the picture decoders: every input is served as a PCX,
// a TGA and a JPEG file (and read as a ".wal" header) through a minimal host
// that hands out exact-size copies, so AddressSanitizer sees any read past
// the file, and that checks each file buffer comes back exactly once.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/img_decode.h"
#include "fuzz_host.h"
#include "ref/r_host.h"

namespace {

void CheckReleased()
{
    if (open_files != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x7fffffff)
        return 0;
    FuzzHost_Serve(data, size);

    ImgBuffer pixels;
    ImgBuffer palette;
    int width = 0;
    int height = 0;
    LoadPCX("fuzz.pcx", &pixels, &palette, &width, &height);
    if (pixels && width > 0 && height > 0) // touch every pixel the decoder claims
        pixels[width * height - 1] ^= 1;
    pixels.reset();
    palette.reset();
    CheckReleased();

    ImgBuffer texels;
    try {
        LoadTGA("fuzz.tga", &texels, &width, &height);
    } catch (const FuzzHostError &) {
    }
    if (texels)
        texels[static_cast<size_t>(width) * height * 4 - 1] ^= 1;
    texels.reset();
    CheckReleased();

    LoadJPG("fuzz.jpg", &texels, &width, &height);
    if (texels)
        texels[static_cast<size_t>(width) * height * 4 - 1] ^= 1;
    texels.reset();
    CheckReleased();

    WalHeader wal;
    if (Wal_ReadHeader({data, size}, wal) && !wal.pixels.empty()) {
        volatile uint8_t last = wal.pixels.back();
        (void)last;
    }
    return 0;
}
