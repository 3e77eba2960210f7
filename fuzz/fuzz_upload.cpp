// libFuzzer target for the texture upload path: each input is a short
// script of image creations on the module started over the null GL: 8- and
// 32-bit pixels of any size handed to GL_LoadPic as every image type (skins
// are flood-filled, small pictures go to the scrap, the rest are resampled,
// light-scaled, mipmapped and uploaded, paletted where the shared palette
// is on), picture files decoded and uploaded through GL_FindImage, and the
// resampler, flood fill and mipmapper called on their own with exact-size
// buffers. Settings that steer the uploads come from the input too. After
// each input the registry is shut down and started again, and nothing may
// be left open.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_module.h"
#include "image/draw.h"

namespace {

// Sides above this only cost time: every upload is clamped to 256 texels
// and the 8-bit path refuses more than 512 x 256.
constexpr int kLargestSide = 1100;
constexpr size_t kLargestPicture = 1u << 18;

constexpr ImageType kTypes[] = {IMG_SKIN, IMG_SPRITE, IMG_WALL, IMG_PIC, IMG_SKY};
constexpr const char *kPictureNames[] = {"pics/fuzz.pcx", "pics/fuzz.tga", "pics/fuzz.jpg",
                                         "textures/fuzz.wal"};

void Start()
{
    FuzzModule_Serve(nullptr, 0, nullptr);
    fuzz_files["pics/colormap.pcx"] = FuzzModule_SmallPcx();
    fuzz_files["pics/conchars.pcx"] = FuzzModule_SmallPcx();
    std::string table(65536, '\0');
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<char>(i * 7);
    fuzz_files["pics/16to8.dat"] = table;
    FuzzGlExtensions extensions;
    extensions.shared_palette = true; // the 16-to-8 table is loaded
    FuzzModule_Start(extensions);
}

// `count` bytes from the input, repeated when it runs short.
std::vector<uint8_t> Pixels(FuzzedDataProvider &in, size_t count)
{
    std::vector<uint8_t> pixels = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, count));
    if (pixels.empty())
        pixels.push_back(0);
    size_t filled = pixels.size();
    pixels.resize(count > filled ? count : filled);
    while (filled < count) {
        const size_t more = filled < count - filled ? filled : count - filled;
        memcpy(pixels.data() + filled, pixels.data(), more);
        filled += more;
    }
    return pixels;
}

// A side of a picture: mostly small, now and then past every limit of the
// upload (the scrap's 63, the 256 clamp, the 8-bit path's 512 x 256, the
// resampler's 1024 columns).
int Side(FuzzedDataProvider &in)
{
    return in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(-1, kLargestSide)
                                                : in.ConsumeIntegralInRange(-1, 70);
}

void LoadPic(FuzzedDataProvider &in, int serial)
{
    const ImageType type = in.PickValueInArray(kTypes);
    const int bits = in.ConsumeBool() ? 8 : 32;
    const int width = Side(in);
    const int height = Side(in);
    const size_t texels = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
    if (texels * (bits / 8) > kLargestPicture)
        return;
    std::vector<uint8_t> pixels = Pixels(in, texels * (bits / 8));
    const std::string name = "pics/load" + std::to_string(serial) + (in.ConsumeBool() ? ".pcx" : ".tga");
    Image *image = GL_LoadPic(name.c_str(), texels ? pixels.data() : nullptr, width, height, type, bits);
    if (image && !Image_IsLive(image))
        abort(); // a made image must hold its slot
    if (image && type == IMG_PIC)
        Draw_StretchPic(0, 0, 32, 32, ("/" + name).c_str());
}

void FindPicture(FuzzedDataProvider &in)
{
    const char *name = in.PickValueInArray(kPictureNames);
    const ImageType type = in.PickValueInArray(kTypes);
    fuzz_files[name] = in.ConsumeRandomLengthString(1 << 16);
    Image *image = GL_FindImage(name, type);
    fuzz_files.erase(name);
    if (image && image != r_notexture && !Image_IsLive(image))
        abort();
}

void Resample(FuzzedDataProvider &in)
{
    const int in_width = Side(in);
    const int in_height = Side(in);
    const int out_width = Side(in);
    const int out_height = Side(in);
    if (static_cast<int64_t>(in_width) * in_height > 1 << 18 || static_cast<int64_t>(out_width) * out_height > 1 << 18)
        return;
    const size_t in_texels = in_width > 0 && in_height > 0 ? static_cast<size_t>(in_width) * in_height : 1;
    const size_t out_texels = out_width > 0 && out_height > 0 ? static_cast<size_t>(out_width) * out_height : 1;
    std::vector<uint8_t> source = Pixels(in, in_texels * 4);
    std::vector<unsigned> texels(in_texels);
    memcpy(texels.data(), source.data(), in_texels * 4);
    std::vector<unsigned> out(out_texels);
    GL_ResampleTexture(texels.data(), in_width, in_height, out.data(), out_width, out_height);
    GL_MipMap(reinterpret_cast<unsigned char *>(texels.data()), in_width, in_height);
    GL_LightScaleTexture(texels.data(), in_width, in_height, in.ConsumeBool());
    std::vector<unsigned char> indices(in_texels);
    GL_BuildPalettedTexture(indices.data(), reinterpret_cast<unsigned char *>(texels.data()), in_width,
                            in_height);
}

void FloodFill(FuzzedDataProvider &in)
{
    const int width = Side(in);
    const int height = Side(in);
    const size_t texels = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 1;
    if (texels > kLargestPicture)
        return;
    std::vector<uint8_t> indices = Pixels(in, texels);
    R_FloodFillSkin(indices.data(), width, height);
}

void SetSettings(FuzzedDataProvider &in)
{
    static constexpr const char *kPicmips[] = {"0", "1", "2", "-3", "40", "nan"};
    static constexpr const char *kModes[] = {"GL_LINEAR_MIPMAP_NEAREST", "GL_NEAREST", "gl_linear",
                                             "nonsense"};
    FuzzSetVar("gl_picmip", in.PickValueInArray(kPicmips));
    FuzzSetVar("gl_round_down", in.ConsumeBool() ? "1" : "0");
    FuzzSetVar("gl_ext_palettedtexture", in.ConsumeBool() ? "1" : "0");
    GL_TextureMode(in.PickValueInArray(kModes));
    kglColorTableEXT = in.ConsumeBool() ? fuzz_gl::NullColorTable : nullptr;
}

} // namespace

// Once, before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzModule_Serve(nullptr, 0, nullptr);
    FuzzedDataProvider in(data, size);
    SetSettings(in);

    for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
        try {
            switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: LoadPic(in, step); break;
            case 1: FindPicture(in); break;
            case 2: Resample(in); break;
            default: FloodFill(in); break;
            }
        } catch (const FuzzHostError &) {
        }
        // The 16-to-8 table is the one file kept.
        if (open_files != (gl_state.palette_16to8 ? 1 : 0))
            abort(); // a file was not given back
    }

    // Everything made goes, the scrap with it, and the registry starts
    // again as a restart starts it.
    kglColorTableEXT = fuzz_gl::NullColorTable;
    GL_ShutdownImages();
    if (FuzzModule_UsedImages() != 0 || open_files != 0)
        abort();
    GL_InitImages();
    R_InitParticleTexture();
    Draw_InitLocal();
    return 0;
}
