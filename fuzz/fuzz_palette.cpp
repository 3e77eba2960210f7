// libFuzzer target for the colour tables: the input gives the palette
// picture (pics/colormap.pcx), the 16-to-8 table (pics/16to8.dat, repeated
// from a piece of the input or cut short), the gamma and intensity settings
// and the renderer kind, and the image tables are built from them as
// start-up builds them, on the null GL with the shared palette or the 3Dfx
// global palette in use. The tables are then used: a raw-frame palette set
// from the input, the texture palette handed over, and 8-bit and 32-bit
// pictures uploaded through the palette and the 16-to-8 table. Every file
// must come back, whether or not the tables could be built.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_module.h"

namespace {

constexpr size_t k16to8Size = 65536;

void Set3dfxPalette(GLuint *) {}

std::string Table(FuzzedDataProvider &in)
{
    const std::string piece = in.ConsumeRandomLengthString(512);
    const size_t length = in.ConsumeBool() ? k16to8Size : in.ConsumeIntegralInRange<size_t>(0, k16to8Size + 16);
    if (piece.empty())
        return std::string(length, '\0');
    std::string table = piece;
    while (table.size() < length)
        table += table;
    table.resize(length);
    return table;
}

} // namespace

// Once, before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzModule_Serve(nullptr, 0, nullptr);
    R_Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzModule_Serve(nullptr, 0, nullptr);
    FuzzedDataProvider in(data, size);

    static constexpr const char *kNumbers[] = {"1", "0.5", "2", "3.7", "0", "-1", "300", "nan", "inf", "1e30"};
    FuzzSetVar("vid_gamma", in.PickValueInArray(kNumbers));
    FuzzSetVar("intensity", in.PickValueInArray(kNumbers));
    FuzzSetVar("gl_ext_palettedtexture", in.ConsumeBool() ? "1" : "0");
    const bool three_dfx = in.ConsumeBool();
    gl_config.renderer = three_dfx ? GLR_VOODOO : GLR_OTHER;
    fuzz_files["pics/16to8.dat"] = Table(in);
    std::vector<uint8_t> raw_palette = in.ConsumeBytes<uint8_t>(768);
    raw_palette.resize(768);
    std::vector<uint8_t> pixels = in.ConsumeBytes<uint8_t>(16 * 16 * 4);
    pixels.resize(16 * 16 * 4);
    fuzz_files["pics/colormap.pcx"] = in.ConsumeRemainingBytesAsString();

    FuzzGlExtensions extensions;
    extensions.shared_palette = true;
    FuzzNullGl_Install(extensions);
    if (three_dfx) {
        kgl3DfxSetPaletteEXT = Set3dfxPalette;
        kglColorTableEXT = Fake_glColorTableEXT;
    }

    try {
        GL_InitImages();
        R_SetPalette(raw_palette.data());
        R_SetPalette(nullptr);
        GL_SetTexturePalette(d_8to24table);
        GL_LoadPic("pics/fuzz8.pcx", pixels.data(), 16, 16, IMG_WALL, 8);
        GL_LoadPic("pics/fuzz32.tga", pixels.data(), 16, 16, IMG_SKIN, 32);
        GL_LoadPic("pics/sky.pcx", pixels.data(), 16, 16, IMG_SKY, 8);
    } catch (const FuzzHostError &) {
    }
    if (open_files > 1 || (open_files == 1 && !gl_state.palette_16to8))
        abort(); // only the 16-to-8 table is kept, and only while in use
    GL_ShutdownImages();
    if (open_files != 0 || gl_state.palette_16to8)
        abort();
    return 0;
}
