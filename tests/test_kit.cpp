// Tests of vendril-kit's library: the picture writers, read back with the
// module's own decoders, and the kit's readers on hand-made files; the
// palette and its 16-bit table, the console font, the base content and the
// checker's findings on damaged files. Expected values are worked out by
// hand, never recomputed with the kit's own formulas.
#include "kit/kit_base.h"
#include "kit/kit_check.h"
#include "kit/kit_file.h"
#include "kit/kit_font.h"
#include "kit/kit_jpeg.h"
#include "kit/kit_leak.h"
#include "kit/kit_palette.h"
#include "kit/kit_pcx.h"
#include "kit/kit_png_read.h"
#include "kit/kit_tga.h"
#include "kit/kit_wal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "image/img_decode.h"
#include "kit_test_support.h"
#include "recording_host.h"
#include "scratch_dir.h"

using namespace kit;

namespace {

// Deterministic pseudo-random bytes for test pictures.
std::uint8_t noise(std::uint32_t i, std::uint32_t seed)
{
    // Unsigned arithmetic wraps by definition, so the same i and seed give the same byte on each
    // platform. The top byte is returned because multiplication mixes the high bits best.
    std::uint32_t h = (i + 1) * 2654435761u ^ seed * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<std::uint8_t>(h >> 24);
}

// Random indices with long runs in places, including values with both top
// bits set, which a PCX must encode as runs.
Image8 test_image8(int w, int h, std::uint32_t seed)
{
    // The pattern repeats after 111 pixels: 0 to 36 hold one value between 0xC0 and 0xFF chosen by
    // the seed, 37 to 110 are noise, and 111 starts the next run.
    Image8 img = image8_make(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i++)
        img.pixels[i] = (i / 37) % 3 == 0 ? static_cast<std::uint8_t>(0xC0 + seed % 64) : noise(i / (1 + i % 3), seed);
    return img;
}

// Rows of three kinds, for RLE packets of every length: one long run of 140
// texels, all different texels, and stretches of 40 of each.
ImageRgba test_rgba(int w, int h, std::uint32_t seed)
{
    ImageRgba img = rgba_make(w, h);
    for (std::size_t i = 0; i < img.texels.size() / 4; i++) {
        int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        // In rows 0, 3, 6 the first 140 texels are equal, more than the 128 one packet can hold.
        // Rows 1, 4, 7 have no planned run. Rows 2, 5, 8 alternate by 40: texels 40 to 79 are
        // equal, 80 to 119 differ.
        bool same = y % 3 == 0 ? x < 140 : y % 3 == 2 && (x / 40) % 2;
        for (int c = 0; c < 4; c++)
            img.texels[i * 4 + c] = same ? static_cast<std::uint8_t>(40 * c + seed) : noise(i * 4 + c, seed);
    }
    return img;
}

Palette test_palette(std::uint32_t seed)
{
    Palette p;
    for (int i = 0; i < 256; i++)
        p[i] = Rgb{noise(i * 3, seed), noise(i * 3 + 1, seed), noise(i * 3 + 2, seed)};
    return p;
}

// --- the module's decoders -------------------------------------------------

// A picture as the module's decoders hand it out: palette indices (PCX) or
// red, green, blue, alpha texels (TGA, JPEG), rows from the top.
struct ModulePicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> data; // empty when the decoder refused the file
    std::vector<std::uint8_t> palette;

    // For four-byte pictures only; PCX data has one byte a pixel and would be read at the wrong
    // places.
    Rgba texel(int i) const { return {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]}; }
};

enum class Decoder { Pcx, Tga, Jpeg };

// Serves file to one of the module's decoders as the host would and takes
// over what it hands back.
ModulePicture module_read(Decoder decoder, const Bytes &file)
{
    // A fresh host for each call, so the open-file count and the printed text checked at the end
    // belong to this one decode.
    RecordingHost host;
    const char *name = "pics/kit_output";
    host.files[name] = std::string(file.begin(), file.end());
    ImgBuffer data;
    ImgBuffer palette;
    ModulePicture picture;
    switch (decoder) {
    // PCX is the one kind here that hands out a palette; for the others `palette` stays empty and
    // so does picture.palette.
    case Decoder::Pcx: LoadPCX(name, &data, &palette, &picture.width, &picture.height); break;
    case Decoder::Tga: LoadTGA(name, &data, &picture.width, &picture.height); break;
    case Decoder::Jpeg: LoadJPG(name, &data, &picture.width, &picture.height); break;
    }
    // The decoders return a bare buffer without a length, so the size is worked out from the
    // reported width and height.
    const std::size_t bytes_per_pixel = decoder == Decoder::Pcx ? 1 : 4;
    if (data)
        picture.data.assign(data.get(),
                            data.get() + static_cast<std::size_t>(picture.width) * picture.height * bytes_per_pixel);
    if (palette)
        picture.palette.assign(palette.get(), palette.get() + 768);
    // Checked here so that each test that reads a picture also tests for a leaked file or a
    // warning. Both are EXPECTs, and the picture is returned even when one fails.
    EXPECT_EQ(host.open_files, 0) << "the decoder kept the host's file";
    EXPECT_EQ(host.printed, "") << "the decoder complained";
    return picture;
}

std::vector<std::uint8_t> palette_bytes(const Palette &palette)
{
    std::vector<std::uint8_t> bytes;
    for (const Rgb &c : palette)
        bytes.insert(bytes.end(), {c.r, c.g, c.b});
    return bytes;
}

// --- PCX -------------------------------------------------------------------

struct SizeCase {
    int w, h;
    // Lets a failed case show as "3x5"; without a printer GoogleTest falls back on dumping the
    // bytes of the struct.
    friend void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.w << "x" << c.h; }
};

class PcxRoundTrip : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PcxRoundTrip, TheModuleReadsBackPixelsAndPalette)
{
    auto [w, h] = GetParam();
    Image8 img = test_image8(w, h, w * 7 + h);
    Palette pal = test_palette(w);
    Bytes file;
    ASSERT_TRUE(pcx_write(img, pal, file));
    // The palette is the last 256 * 3 = 768 bytes of a PCX, and the byte 0x0C just before it marks
    // it.
    EXPECT_EQ(file[file.size() - 769], 0x0C);

    const ModulePicture back = module_read(Decoder::Pcx, file);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.data, img.pixels);
    EXPECT_EQ(back.palette, palette_bytes(pal));
}

// The sizes include the smallest picture and 640 x 480, the largest the writer takes. The last
// argument builds the test name, such as 3x5, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, PcxRoundTrip,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{3, 5}, SizeCase{64, 64}, SizeCase{200, 3},
                                           SizeCase{640, 480}),
                         [](const auto &info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

TEST(PcxWrite, RefusesPicturesTheModuleCannotRead)
{
    Palette pal{};
    Bytes file;
    // In turn: one over the width limit, one over the height limit, no picture at all, and 15
    // pixels where 4 x 4 needs 16. The check at the end shows that a refusal writes nothing to the
    // output.
    EXPECT_FALSE(pcx_write(image8_make(641, 1), pal, file));
    EXPECT_FALSE(pcx_write(image8_make(1, 481), pal, file));
    EXPECT_FALSE(pcx_write(Image8{}, pal, file));
    EXPECT_FALSE(pcx_write(Image8{4, 4, std::vector<std::uint8_t>(15)}, pal, file));
    EXPECT_TRUE(file.empty());
}

TEST(PcxWrite, LongRunsSplitAtSixtyThreeAndNeverCrossARow)
{
    // Two rows of 100 identical pixels: runs of 63 and 37 per row, so a
    // reader that carried a run into the next row would still see the same
    // value; the checker must find no crossing.
    Image8 img = image8_make(100, 2, 0x41);
    Bytes file;
    ASSERT_TRUE(pcx_write(img, Palette{}, file));
    // A count byte has its two top bits set and the count in the low six, so 63 is the most one
    // run can hold. The closing 0x0C is the palette marker, included to show that nothing lies
    // between pixels and palette.
    const std::uint8_t expected[] = {0xC0 | 63, 0x41, 0xC0 | 37, 0x41, 0xC0 | 63, 0x41, 0xC0 | 37, 0x41, 0x0C};
    ASSERT_EQ(file.size(), PCX_HEADER_SIZE + sizeof expected + 768);
    EXPECT_EQ(0, std::memcmp(file.data() + PCX_HEADER_SIZE, expected, sizeof expected));
}

// --- TGA -------------------------------------------------------------------

// The picture with every texel cut to what a pixel size keeps exactly: grey
// for 8 bits, five bits a channel for 15 and 16, and alpha only at 32. The
// module must read such a file back as this picture.
ImageRgba exact_at(int bits, ImageRgba img)
{
    // Grey copies red into the other channels. Five-bit channels lose their low three bits, so 100
    // becomes 96 and 255 becomes 248: the decoder is expected to shift the bits back up without
    // filling the low ones.
    for (std::size_t i = 0; i < img.texels.size(); i += 4) {
        std::uint8_t *t = &img.texels[i];
        if (bits == 8)
            t[1] = t[2] = t[0];
        if (bits == 15 || bits == 16)
            for (int c = 0; c < 3; c++)
                t[c] &= 0xF8;
        if (bits != 32)
            t[3] = 255;
    }
    return img;
}

struct TgaCase {
    int type, bits;
    bool top_first;
    friend void PrintTo(const TgaCase &c, std::ostream *os)
    {
        *os << "type " << c.type << ", " << c.bits << " bits" << (c.top_first ? ", top first" : "");
    }
};

class TgaRoundTrip : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaRoundTrip, TheModuleReadsBackWhatThePixelSizeKeeps)
{
    auto [type, bits, top_first] = GetParam();
    // 150 wide: rows longer than one RLE packet of 128.
    ImageRgba img = exact_at(bits, test_rgba(150, 7, type * 31 + bits));
    Bytes file;
    ASSERT_TRUE(tga_write(img, TgaFormat{type, bits, 0, top_first}, file));
    // Header byte 2 is the image type, byte 16 the pixel size, and bit 0x20 of byte 17 says that
    // the top row comes first.
    EXPECT_EQ(file[2], type);
    EXPECT_EQ(file[16], bits);
    EXPECT_EQ((file[17] & 0x20) != 0, top_first);

    const ModulePicture back = module_read(Decoder::Tga, file);
    ASSERT_EQ(back.width, img.width);
    ASSERT_EQ(back.height, img.height);
    // The decoder always hands out rows from the top, so the same comparison holds for both row
    // orders in the file.
    EXPECT_EQ(back.data, img.texels);
}

// Every type with every pixel size it takes, in both row orders.
std::vector<TgaCase> tga_cases()
{
    std::vector<TgaCase> cases;
    for (bool top_first : {false, true}) {
        // Types 2 and 10 are true colour, plain and run-length coded; 3 and 11 are the same pair
        // for grey. That makes 2 * (2 * 4 + 2) = 20 cases.
        for (int type : {2, 10})
            for (int bits : {15, 16, 24, 32})
                cases.push_back({type, bits, top_first});
        for (int type : {3, 11})
            cases.push_back({type, 8, top_first});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(TypesAndSizes, TgaRoundTrip, ::testing::ValuesIn(tga_cases()),
                         [](const auto &info) {
                             return "Type" + std::to_string(info.param.type) + "Bits" + std::to_string(info.param.bits) +
                                    (info.param.top_first ? "TopFirst" : "BottomFirst");
                         });

// Two texels, (200, 100, 50, 128) and (7, 250, 133, 0), written at each
// pixel size and as each size of colour-map entry, as the module reads
// them. Grey is (77 r + 150 g + 29 b + 128) / 256 rounded down: 31978 / 256
// gives 124 and 42024 / 256 gives 164 (163 without the rounding term).
// Five bits keep 200, 96, 48 and 0, 248, 128. A 16-bit map entry keeps
// alpha as one bit, set from 128 up.
TEST(TgaWrite, EachPixelSizeGivesTheModuleTheseTexels)
{
    ImageRgba img = rgba_make(2, 1);
    img.texels = {200, 100, 50, 128, 7, 250, 133, 0};
    const std::vector<Rgba> map = {{200, 100, 50, 128}, {7, 250, 133, 0}};
    // The mapped cases write this picture, whose two pixels pick entries 0 and 1. It thus shows
    // the same two colours as `img`, and the expected texels can be compared between the two
    // kinds.
    Image8 indices = image8_make(2, 1);
    indices.pixels = {0, 1};
    struct Case {
        const char *what;
        TgaFormat format;
        // Chooses the writer: tga_write_mapped with `indices` and `map`, or tga_write with `img`.
        bool mapped;
        std::vector<std::uint8_t> texels;
    };
    const Case cases[] = {
        {"32 bits", {2, 32, 0, false}, false, {200, 100, 50, 128, 7, 250, 133, 0}},
        {"24 bits", {2, 24, 0, false}, false, {200, 100, 50, 255, 7, 250, 133, 255}},
        {"16 bits", {2, 16, 0, false}, false, {200, 96, 48, 255, 0, 248, 128, 255}},
        {"15 bits", {10, 15, 0, false}, false, {200, 96, 48, 255, 0, 248, 128, 255}},
        {"grey", {3, 8, 0, false}, false, {124, 124, 124, 255, 164, 164, 164, 255}},
        {"32-bit map", {1, 8, 32, false}, true, {200, 100, 50, 128, 7, 250, 133, 0}},
        {"24-bit map", {1, 8, 24, false}, true, {200, 100, 50, 255, 7, 250, 133, 255}},
        {"16-bit map", {9, 8, 16, false}, true, {200, 96, 48, 255, 0, 248, 128, 0}},
        {"8-bit map", {1, 8, 8, false}, true, {124, 124, 124, 255, 164, 164, 164, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file;
        ASSERT_TRUE(c.mapped ? tga_write_mapped(indices, map, c.format, file) : tga_write(img, c.format, file));
        EXPECT_EQ(module_read(Decoder::Tga, file).data, c.texels);
    }
}

struct TgaMapCase {
    int type, map_bits;
    bool top_first;
    friend void PrintTo(const TgaMapCase &c, std::ostream *os)
    {
        *os << "type " << c.type << ", " << c.map_bits << "-bit map" << (c.top_first ? ", top first" : "");
    }
};

class TgaMappedRoundTrip : public ::testing::TestWithParam<TgaMapCase> {};

TEST_P(TgaMappedRoundTrip, TheModuleReadsBackTheMapEntries)
{
    auto [type, map_bits, top_first] = GetParam();
    // Entries the entry size keeps exactly; a 16-bit entry keeps alpha as
    // 0 or 255.
    ImageRgba colours = rgba_make(200, 1);
    for (std::size_t i = 0; i < colours.texels.size(); i++)
        colours.texels[i] = noise(static_cast<std::uint32_t>(i), 1);
    // A 16-bit entry is cut like a 15-bit texel, five bits a channel, since its alpha is set
    // separately below.
    colours = exact_at(map_bits == 16 ? 15 : map_bits, colours);
    std::vector<Rgba> map(200);
    for (std::size_t i = 0; i < map.size(); i++) {
        const std::uint8_t *t = &colours.texels[i * 4];
        // exact_at left alpha at 255 for 16 bits, so even entries are set to 0 here. Both states
        // of the alpha bit are then tested.
        map[i] = Rgba{t[0], t[1], t[2], map_bits == 16 ? static_cast<std::uint8_t>(i % 2 ? 255 : 0) : t[3]};
    }
    // 131 pixels a row is more than one packet of 128 can hold, so type 9 has to split its rows.
    Image8 img = test_image8(131, 5, 9);
    // Keeps the indices inside the 200-entry map, as the writer refuses one past its end. The
    // picture's run value 0xC9, 201, becomes 1.
    for (auto &v : img.pixels)
        v = static_cast<std::uint8_t>(v % map.size());
    Bytes file;
    ASSERT_TRUE(tga_write_mapped(img, map, TgaFormat{type, 8, map_bits, top_first}, file));

    const ModulePicture back = module_read(Decoder::Tga, file);
    ASSERT_EQ(back.width, 131);
    ASSERT_EQ(back.height, 5);
    for (std::size_t i = 0; i < img.pixels.size(); i++)
        ASSERT_EQ(back.texel(static_cast<int>(i)), map[img.pixels[i]]) << "pixel " << i;
}

std::vector<TgaMapCase> tga_map_cases()
{
    std::vector<TgaMapCase> cases;
    // Types 1 and 9 are the colour-mapped pair, plain and run-length coded: 2 * 2 * 4 = 16 cases.
    for (bool top_first : {false, true})
        for (int type : {1, 9})
            for (int map_bits : {8, 16, 24, 32})
                cases.push_back({type, map_bits, top_first});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MapSizes, TgaMappedRoundTrip, ::testing::ValuesIn(tga_map_cases()),
                         [](const auto &info) {
                             return "Type" + std::to_string(info.param.type) + "Map" +
                                    std::to_string(info.param.map_bits) +
                                    (info.param.top_first ? "TopFirst" : "BottomFirst");
                         });

TEST(TgaWrite, RefusesCombinationsTheModuleDoesNotRead)
{
    ImageRgba img = rgba_make(2, 2);
    Image8 idx = image8_make(2, 2, 3);
    std::vector<Rgba> map(3);
    Bytes file;
    // These four have a type and pixel size that do not go together, or a type the plain writer
    // does not take: 8-bit true colour, 24-bit grey, a mapped picture without its map, and the
    // undefined type 4.
    EXPECT_FALSE(tga_write(img, TgaFormat{2, 8, 0, false}, file));
    EXPECT_FALSE(tga_write(img, TgaFormat{3, 24, 0, false}, file));
    EXPECT_FALSE(tga_write(img, TgaFormat{1, 8, 24, false}, file));
    EXPECT_FALSE(tga_write(img, TgaFormat{4, 32, 0, false}, file));
    EXPECT_FALSE(tga_write_mapped(idx, map, TgaFormat{1, 8, 24, false}, file)) << "index 3 is past a 3-entry map";
    // All pixels are 0 and so inside the map, which leaves the 12-bit entry size as the reason for
    // the refusal.
    EXPECT_FALSE(tga_write_mapped(image8_make(2, 2), map, TgaFormat{1, 8, 12, false}, file));
    EXPECT_TRUE(file.empty());
}

// Hand-made files, for the reader's packet and alpha rules.
Bytes tga_header(int type, int bits, int w, int h, int attributes, int map_type = 0, int map_len = 0,
                 int map_bits = 0)
{
    // Builds the 18 header bytes in file order: no identifier text, map type, image type, then the
    // map's first entry, length and entry size, the origin at 0, 0, width, height, pixel size and
    // attributes. Map entries and pixels are appended by the caller.
    Bytes b;
    put_u8(b, 0);
    put_u8(b, map_type);
    put_u8(b, type);
    put_u16(b, 0);
    put_u16(b, map_len);
    put_u8(b, map_bits);
    put_u16(b, 0);
    put_u16(b, 0);
    put_u16(b, w);
    put_u16(b, h);
    put_u8(b, bits);
    put_u8(b, attributes);
    return b;
}

TEST(TgaRead, RunPacketsRepeatAndRawPacketsListAcrossRows)
{
    // 3 x 1 grey rows, two of them: 0x81 repeats 7 twice, 0x02 lists 1, 2, 3
    // (running into the second row), 0x80 repeats 9 once.
    Bytes f = tga_header(11, 8, 3, 2, 0x20);
    // The top bit of a packet byte marks a run, and the low seven bits hold the count less one.
    // 0x81 is therefore a run of 2, 0x02 a list of 3 and 0x80 a run of 1, together the 6 pixels of
    // the picture.
    for (std::uint8_t v : {0x81, 7, 0x02, 1, 2, 3, 0x80, 9})
        put_u8(f, v);
    ImageRgba img;
    Report rep;
    ASSERT_TRUE(tga_read(f, img, &rep)) << joined(rep);
    // By rows this is 7, 7, 1 and 2, 3, 9: the listed packet begins in the last column of the
    // first row.
    const std::uint8_t want[] = {7, 7, 1, 2, 3, 9};
    // One channel is enough for grey, so every fourth byte is looked at.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(img.texels[i * 4], want[i]) << i;
}

TEST(TgaRead, SixteenBitAlphaComesFromMapEntriesOnly)
{
    // True colour: bit 15 clear still gives alpha 255.
    Bytes rgb = tga_header(2, 16, 1, 1, 0);
    // Bit 15 is clear and all three five-bit channels are 31, which reads back as 31 * 8 = 248,
    // 0xF8.
    put_u16(rgb, 0x7FFF);
    ImageRgba img;
    ASSERT_TRUE(tga_read(rgb, img, nullptr));
    EXPECT_EQ(img.texels[3], 255);
    EXPECT_EQ(img.texels[0], 0xF8);

    // A 16-bit map entry with bit 15 clear gives alpha 0, set gives 255.
    Bytes mapped = tga_header(1, 8, 2, 1, 0, 1, 2, 16);
    put_u16(mapped, 0x7FFF);
    // Bit 15 is set, and of the colour bits only the low five, which are blue. The two index bytes
    // that follow make pixel 0 use the first entry and pixel 1 this one.
    put_u16(mapped, 0x801F);
    put_u8(mapped, 0);
    put_u8(mapped, 1);
    ASSERT_TRUE(tga_read(mapped, img, nullptr));
    EXPECT_EQ(img.texels[3], 0);
    EXPECT_EQ(img.texels[7], 255);
    EXPECT_EQ(img.texels[6], 0xF8) << "blue of 0x801F";
}

TEST(TgaRead, InterleavedRowsLandInTheirPlaces)
{
    // Two-way interleave, top first, 4 rows: file rows go to 0, 2, 1, 3.
    Bytes f = tga_header(3, 8, 1, 4, 0x20 | 0x40);
    for (std::uint8_t v : {10, 20, 30, 40})
        put_u8(f, v);
    ImageRgba img;
    ASSERT_TRUE(tga_read(f, img, nullptr));
    EXPECT_EQ(img.texels[0], 10);
    // The picture is one texel wide, so row r starts at byte r * 4. Row 1 is the third row in the
    // file and must hold 30.
    EXPECT_EQ(img.texels[4], 30);
    EXPECT_EQ(img.texels[8], 20);
    EXPECT_EQ(img.texels[12], 40);
}

// --- JPEG ------------------------------------------------------------------

TEST(Jpeg, WritesJfifThatTheModuleDecodesCloseToTheSource)
{
    ImageRgba img = rgba_make(48, 40);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++) {
            std::uint8_t *t = &img.texels[(y * 48 + x) * 4];
            // Slow gradients suit JPEG, so little is lost. The largest values are 47 * 5 = 235 and
            // 39 * 6 = 234, which do not wrap in a byte.
            t[0] = static_cast<std::uint8_t>(x * 5);
            t[1] = static_cast<std::uint8_t>(y * 6);
            t[2] = 128;
            t[3] = 17; // dropped: JPEG has no alpha
        }
    Bytes file;
    ASSERT_TRUE(jpeg_write(img, 95, file));
    ASSERT_GT(file.size(), 10u);
    // Two bytes each for the start-of-image marker, the APP0 marker and the segment length come
    // before the identifier.
    EXPECT_EQ(0, std::memcmp(file.data() + 6, "JFIF", 4));

    const ModulePicture back = module_read(Decoder::Jpeg, file);
    ASSERT_EQ(back.width, 48);
    ASSERT_EQ(back.height, 40);
    ASSERT_EQ(back.data.size(), img.texels.size());
    long error = 0;
    for (std::size_t i = 0; i < img.texels.size(); i++) {
        if (i % 4 == 3)
            EXPECT_EQ(back.data[i], 255);
        else
            error += std::abs(back.data[i] - img.texels[i]);
    }
    // The mean difference over the 48 * 40 * 3 = 5760 colour values. Alpha is left out of it,
    // since it must be exactly 255.
    EXPECT_LT(error / double(48 * 40 * 3), 4.0);
}

TEST(Jpeg, RefusesEmptyPictures)
{
    Bytes file;
    EXPECT_FALSE(jpeg_write(ImageRgba{}, 90, file));
}

// --- WAL -------------------------------------------------------------------

// A 4 x 2 texture, byte for byte: names in 32-byte fields at 0 and 56, the
// size at 32, the four level offsets from 40, flags, contents and value
// from 88, then the levels 4 x 2, 2 x 1, 1 x 1 and 1 x 1, each smaller one
// keeping the top-left texel of every 2 x 2 block.
TEST(Wal, WritesTheHeaderAndEveryLevel)
{
    WalTexture t;
    t.name = "metal/panel_3";
    t.next_name = "metal/panel_4";
    t.flags = 0x10;
    t.contents = 0x20;
    t.value = 300;
    t.image = image8_make(4, 2);
    t.image.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes file;
    ASSERT_TRUE(wal_write(t, file));

    // The rest of the 32 bytes must be zero, so leftover memory in the writer's name field would
    // fail the comparison.
    auto name_field = [](const char *name) {
        Bytes field(32, 0);
        std::memcpy(field.data(), name, std::strlen(name));
        return field;
    };
    // Numbers in the file are little-endian, spelled out here byte by byte so that the test does
    // not lean on the kit's own helpers.
    auto word = [](std::uint32_t v) {
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    Bytes expected = name_field("metal/panel_3");
    // Width and height, then the offsets: the header is 32 + 24 + 32 + 12 = 100 bytes, and levels
    // of 8, 2 and 1 texels put the next ones at 108, 110 and 111.
    for (std::uint32_t v : {4u, 2u, 100u, 108u, 110u, 111u})
        for (std::uint8_t b : word(v))
            expected.push_back(b);
    for (std::uint8_t b : name_field("metal/panel_4"))
        expected.push_back(b);
    for (std::uint32_t v : {0x10u, 0x20u, 300u})
        for (std::uint8_t b : word(v))
            expected.push_back(b);
    // The source rows are 1 2 3 4 and 5 6 7 8. Level 1 keeps columns 0 and 2 of the first row, 1
    // and 3; the last two levels both keep the 1, as a side never falls below one texel.
    for (std::uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8, 1, 3, 1, 1})
        expected.push_back(b);
    EXPECT_EQ(file, expected);
}

TEST(Wal, TheModuleFindsLevelZeroOfAnOddSize)
{
    WalTexture t;
    t.name = "w";
    t.image = test_image8(37, 11, 4);
    Bytes file;
    ASSERT_TRUE(wal_write(t, file));
    // Levels 37 x 11, 18 x 5, 9 x 2 and 4 x 1 after the 100-byte header.
    EXPECT_EQ(file.size(), 100u + 407 + 90 + 18 + 4);

    WalHeader header;
    ASSERT_TRUE(Wal_ReadHeader(std::span<const std::uint8_t>(file), header));
    EXPECT_EQ(header.width, 37);
    EXPECT_EQ(header.height, 11);
    EXPECT_EQ(header.offset, 100);
    EXPECT_EQ(Bytes(header.pixels.begin(), header.pixels.end()), t.image.pixels);
}

TEST(Wal, RefusesNamesThatDoNotFitTheirField)
{
    WalTexture t;
    t.image = image8_make(8, 8);
    // The field has 32 bytes and one of them is the terminating zero, so 31 characters are the
    // longest name that fits.
    t.name = std::string(32, 'x');
    Bytes file;
    EXPECT_FALSE(wal_write(t, file));
    t.name = std::string(31, 'x');
    EXPECT_TRUE(wal_write(t, file));
}

// --- Palette and 16to8 ---------------------------------------------------

TEST(Palette, TransparentMarkerIsUniqueAndIndexZeroIsBlack)
{
    const Palette &p = pal_base();
    EXPECT_EQ(p[PAL_TRANSPARENT], PAL_TRANSPARENT_COLOUR);
    EXPECT_EQ(p[0], (Rgb{0, 0, 0}));
    // Lower indices must not share the marker's colour, or a picture's opaque pixels could not be
    // told from transparent ones by colour.
    for (int i = 0; i < PAL_TRANSPARENT; i++)
        EXPECT_NE(p[i], PAL_TRANSPARENT_COLOUR) << "index " << i;
}

TEST(Palette, EveryColourIsDistinctAndRampsBrightenSteadily)
{
    const Palette &p = pal_base();
    std::set<std::uint32_t> seen;
    for (const Rgb &c : p)
        seen.insert(c.r << 16 | c.g << 8 | c.b);
    EXPECT_EQ(seen.size(), 256u);
    for (int r = 0; r < PAL_RAMPS; r++) {
        auto sum = [&](int s) {
            Rgb c = p[pal_index(r, s)];
            return c.r + c.g + c.b;
        };
        EXPECT_LT(sum(0), 60) << "ramp " << r << " starts near black";
        EXPECT_GT(sum(15), 300) << "ramp " << r << " ends bright";
        // Strictly brighter from shade to shade: two equal neighbours would make a visible step in
        // the ramp vanish.
        for (int s = 1; s < PAL_SHADES; s++)
            EXPECT_GT(sum(s), sum(s - 1)) << "ramp " << r << " shade " << s;
    }
}

TEST(Palette, SixteenToEightMapsEachPaletteColourNearItself)
{
    const Palette &p = pal_base();
    Bytes table = pal_16to8(p);
    ASSERT_EQ(table.size(), 65536u);
    // No cell may give the transparent index, since an opaque 16-bit colour would then turn into a
    // hole.
    for (std::uint8_t v : table)
        ASSERT_NE(v, PAL_TRANSPARENT);
    for (int i = 0; i < PAL_TRANSPARENT; i++) {
        int cell = pal_565(p[i].r, p[i].g, p[i].b);
        Rgb centre = pal_565_centre(cell);
        Rgb got = p[table[cell]];
        // The entry is at least as near the cell's centre as the colour
        // itself, hence within twice the cell's half-diagonal (4, 2, 4) of it.
        EXPECT_LE(pal_distance2(got, centre), pal_distance2(p[i], centre)) << "index " << i;
        // By the triangle inequality: both colours lie within the half-diagonal of the centre, so
        // they are at most twice that apart. The distances are squared, so the bound is 4 * 36 =
        // 144.
        EXPECT_LE(pal_distance2(got, p[i]), 4 * (16 + 4 + 16)) << "index " << i;
    }
}

// A palette of black, white and red, the rest black again, and index 255
// placed exactly on the centre (4, 2, 4) of cell 0. Cell 33808 (red 16,
// green 32, blue 16) has its centre at (132, 130, 132): 45883 from white,
// 49453 from red, 51748 from black. Cell 16's centre (132, 2, 4) is 15149
// from red and 17444 from black.
TEST(Palette, SixteenToEightTakesTheNearestColourLowestIndexFirstNeverTheMarker)
{
    Palette p{};
    p[1] = Rgb{255, 255, 255};
    p[2] = Rgb{255, 0, 0};
    p[PAL_TRANSPARENT] = Rgb{4, 2, 4};
    const Bytes table = pal_16to8(p);
    ASSERT_EQ(table.size(), 65536u);
    // Cell 0 has the marker exactly on its centre, yet must give 0: black is next at 16 + 4 + 16 =
    // 36 and is also held by 3 to 254, so the lowest index wins. Cells 65535 and 31 are full white
    // and full red.
    const std::pair<int, int> cells[] = {{0, 0}, {65535, 1}, {31, 2}, {33808, 1}, {16, 2}};
    for (auto [cell, index] : cells)
        EXPECT_EQ(table[cell], index) << "cell " << cell;
}

TEST(Palette, CellCentresUseTheFiveSixFiveLayout)
{
    // Red takes the low five bits, green the six above and blue the top five. A cell's centre is
    // the middle of its range: red 31 gives 31 * 8 + 4 = 252, green 63 gives 63 * 4 + 2 = 254.
    EXPECT_EQ(pal_565(255, 0, 0), 31);
    EXPECT_EQ(pal_565(0, 255, 0), 63 << 5);
    EXPECT_EQ(pal_565(0, 0, 255), 31 << 11);
    EXPECT_EQ(pal_565_centre(0), (Rgb{4, 2, 4}));
    EXPECT_EQ(pal_565_centre(65535), (Rgb{252, 254, 252}));
}

// --- Font ------------------------------------------------------------------

TEST(Font, EveryPrintableCharacterHasItsOwnGlyph)
{
    const FontBitmap &f = font_glyphs();
    std::set<std::array<std::uint8_t, 8>> shapes;
    // Space, code 32, is left out of the loop because it is the one character that must be blank;
    // it is checked after it.
    for (int c = 33; c <= 126; c++) {
        bool lit = false;
        for (std::uint8_t row : f[c])
            lit = lit || row;
        EXPECT_TRUE(lit) << "character " << c;
        // insert reports false when the same eight rows are already in the set, which means that
        // two characters share a shape.
        EXPECT_TRUE(shapes.insert(f[c]).second) << "character " << c << " looks like another";
    }
    for (std::uint8_t row : f[' '])
        EXPECT_EQ(row, 0);
}

// The cell of code 'L' (column 12, row 4) and of its highlighted copy 204
// (column 12, row 12), drawn by hand from the glyph: '#' the body ink, '+'
// the shadow one pixel down and to the right of the body where the body is
// not, '.' the transparent index.
TEST(Font, PictureHoldsGlyphsWithTheirShadowsOnTransparency)
{
    const char *const cell[8] = {
        ".#......", //
        ".#+.....", //
        ".#+.....", //
        ".#+.....", //
        ".#+.....", //
        ".#+.....", //
        ".#####..", //
        "..+++++.", //
    };
    const Image8 img = font_conchars();
    ASSERT_EQ(img.width, 128);
    ASSERT_EQ(img.height, 128);
    for (int code : {int{'L'}, 'L' + 128}) {
        SCOPED_TRACE(code);
        const FontInk ink = code < 128 ? font_ink_normal() : font_ink_highlight();
        // The three values have to differ before the cell is compared; otherwise a missing shadow
        // could pass as body or background.
        ASSERT_NE(ink.body, PAL_TRANSPARENT);
        ASSERT_NE(ink.shadow, PAL_TRANSPARENT);
        ASSERT_NE(ink.body, ink.shadow);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                const std::uint8_t want = cell[y][x] == '#' ? ink.body : cell[y][x] == '+' ? ink.shadow : PAL_TRANSPARENT;
                // The picture has 16 characters a row, 8 pixels each way. Both codes are in column
                // 12, so x starts at 12 * 8 = 96; the rows are 76 >> 4 = 4 and 204 >> 4 = 12.
                EXPECT_EQ(img.pixels[((code >> 4) * 8 + y) * 128 + 96 + x], want) << x << ", " << y;
            }
    }
}

// Codes 128-255 are codes 0-127 again, pixel for pixel, in the other inks.
TEST(Font, HighlightedHalfRepeatsTheShapesInItsOwnInks)
{
    const Image8 img = font_conchars();
    const FontInk normal = font_ink_normal();
    const FontInk highlight = font_ink_highlight();
    EXPECT_NE(normal.body, highlight.body);
    // Codes 0 to 127 fill eight rows of characters, 64 pixel rows, so the highlighted copy of a
    // pixel lies 64 rows below it.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            const std::uint8_t v = img.pixels[y * 128 + x];
            ASSERT_TRUE(v == normal.body || v == normal.shadow || v == PAL_TRANSPARENT) << x << ", " << y;
            // Body and shadow change ink while transparent pixels stay as they are.
            const std::uint8_t want = v == normal.body ? highlight.body : v == normal.shadow ? highlight.shadow : v;
            ASSERT_EQ(img.pixels[(y + 64) * 128 + x], want) << x << ", " << y;
        }
}

// --- Base content and the checker ----------------------------------------

class BaseContent : public ::testing::Test {
protected:
    // The content is written once and shared by the tests of this suite, so a test that needs a
    // damaged file must not change one of these in place.
    static void SetUpTestSuite()
    {
        scratch = new ScratchDir("vendril-kit-test");
        dir = scratch->str();
        ASSERT_FALSE(dir.empty());
        std::string error;
        ASSERT_TRUE(base_write(dir, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    static Bytes load(std::string_view path)
    {
        Bytes b;
        std::string error;
        // An EXPECT because ASSERT needs a function that returns nothing. When the read fails, the
        // test goes on with whatever `b` holds, and its comparisons fail too.
        EXPECT_TRUE(file_read(dir + "/" + std::string(path), b, error)) << error;
        return b;
    }

    // Static because GoogleTest makes a new fixture object for each test, while the directory has
    // to last for the whole suite.
    static inline ScratchDir *scratch = nullptr;
    static inline std::string dir;
};

TEST_F(BaseContent, CheckAcceptsEveryFileItWrites)
{
    for (std::string_view path : base_paths()) {
        Report rep;
        EXPECT_TRUE(check_file(dir + "/" + std::string(path), rep)) << path;
        EXPECT_TRUE(rep.problems.empty()) << path << ":\n" << joined(rep);
        // The checker has to say something about a good file too; an empty summary would mean the
        // file was passed over.
        EXPECT_FALSE(rep.summary.empty()) << path;
    }
}

TEST_F(BaseContent, FilesTheModuleNeedsHaveTheirShapes)
{
    const ModulePicture colormap = module_read(Decoder::Pcx, load("pics/colormap.pcx"));
    EXPECT_EQ(colormap.palette, palette_bytes(pal_base()));

    const ModulePicture conchars = module_read(Decoder::Pcx, load("pics/conchars.pcx"));
    EXPECT_EQ(conchars.width, 128);
    EXPECT_EQ(conchars.height, 128);
    EXPECT_EQ(conchars.data, font_conchars().pixels);

    const ModulePicture conback = module_read(Decoder::Pcx, load("pics/conback.pcx"));
    EXPECT_EQ(conback.width, 320);
    EXPECT_EQ(conback.height, 240);
    ASSERT_FALSE(conback.data.empty());
    for (std::uint8_t v : conback.data)
        ASSERT_NE(v, PAL_TRANSPARENT) << "the console background is opaque";

    EXPECT_EQ(load("pics/16to8.dat"), pal_16to8(pal_base()));

    const ModulePicture rgba = module_read(Decoder::Tga, load("pics/test_rgba.tga"));
    ASSERT_EQ(rgba.data.size(), 64u * 64 * 4);
    EXPECT_EQ(rgba.data[3], 0) << "transparent corner";
    // Texel (32, 32) of the 64 x 64 picture, at four bytes a texel, with alpha as the last of
    // them.
    EXPECT_GT(rgba.data[(32 * 64 + 32) * 4 + 3], 240) << "nearly opaque centre";
}

struct Damage {
    const char *name;
    const char *path;                // picks the kind of file
    // A recipe, not the bytes: the table is filled during static initialisation, and the file is
    // made only when its test runs.
    std::function<Bytes()> make;
    const char *expect;              // part of one reported problem
    friend void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }
};

Bytes good_pcx()
{
    // The builders from here on make small valid files. Each entry of the table then breaks one of
    // them, so the reported problem can be traced to that change.
    Bytes f;
    pcx_write(test_image8(16, 16, 3), test_palette(3), f);
    return f;
}
Bytes good_tga(int type = 2)
{
    Bytes f;
    tga_write(test_rgba(16, 16, 5), TgaFormat{type, 24, 0, false}, f);
    return f;
}
Bytes good_wal()
{
    WalTexture t;
    t.name = "w";
    t.image = test_image8(16, 16, 6);
    Bytes f;
    wal_write(t, f);
    return f;
}
Bytes good_jpeg()
{
    Bytes f;
    jpeg_write(test_rgba(64, 64, 8), 90, f);
    return f;
}
Bytes cut(Bytes b, std::size_t n)
{
    // Meant for shortening; an n beyond the size would pad the file with zeros.
    b.resize(n);
    return b;
}

const Damage damages[] = {
    {"PcxTruncatedHeader", "a.pcx", [] { return cut(good_pcx(), 100); }, "truncated header"},
    {"PcxRleRunsPastTheEnd", "a.pcx", [] { return cut(good_pcx(), 160); }, "runs past the end"},
    {"PcxTooWide", "a.pcx",
     [] {
         Bytes b = good_pcx();
         // Bytes 8 and 9 hold the last column, counted from 0, so 640 stands for a width of 641.
         // The last row at byte 10 works the same way.
         set_u16(b, 8, 640);
         return b;
     },
     "width 641 is over 640"},
    {"PcxTooTall", "a.pcx",
     [] {
         Bytes b = good_pcx();
         set_u16(b, 10, 480);
         return b;
     },
     "height 481 is over 480"},
    {"PcxWrongVersion", "a.pcx",
     [] {
         Bytes b = good_pcx();
         b[1] = 3;
         return b;
     },
     "version is 3"},
    {"PcxNoPaletteMarker", "a.pcx",
     [] {
         Bytes b = good_pcx();
         b[b.size() - 769] = 0;
         return b;
     },
     "palette marker"},
    {"PcxPaddedRows", "a.pcx",
     [] {
         Bytes b = good_pcx();
         // The file's rows are 16 pixels, so 18 claims two bytes of padding after each.
         set_u16(b, 66, 18);
         return b;
     },
     "bytes per line is 18"},
    {"PcxRunCrossesARow", "a.pcx",
     [] {
         Bytes b;
         pcx_write(image8_make(4, 2, 9), Palette{}, b); // C4 09 C4 09
         // 6 + 2 is still the 8 pixels of the picture, so the total is right and the broken row
         // boundary is all there is to find.
         b[PCX_HEADER_SIZE] = 0xC6;                      // 6 pixels into a 4-pixel row
         b[PCX_HEADER_SIZE + 2] = 0xC2;
         return b;
     },
     "cross the end of their row"},
    {"PcxDataRunsIntoPalette", "a.pcx",
     [] {
         Bytes b;
         pcx_write(image8_make(4, 1, 9), Palette{}, b); // C4 09, then the marker
         // The run now covers two of the row's four pixels, so a decoder looks for the others in
         // the marker and the palette byte after it.
         b[PCX_HEADER_SIZE] = 0xC2;                      // 2 pixels: 0x09 and the marker
         return b;
     },
     "runs into the palette"},
    {"PcxUnusedBytes", "a.pcx",
     [] {
         Bytes b = good_pcx();
         // Put in front of the marker, so the palette is still found at its place and the pixels
         // decode as before, with three bytes left over.
         b.insert(b.end() - 769, 3, 0x00);
         return b;
     },
     "3 unused bytes"},
    {"TgaTruncatedHeader", "a.tga", [] { return cut(good_tga(), 10); }, "truncated header"},
    {"TgaBadType", "a.tga",
     [] {
         Bytes b = good_tga();
         b[2] = 5;
         return b;
     },
     "image type 5"},
    {"TgaBadPixelSize", "a.tga",
     [] {
         Bytes b = good_tga();
         b[16] = 12;
         return b;
     },
     "pixel size 12"},
    {"TgaTruncatedPixels", "a.tga", [] { return cut(good_tga(), 18 + 16 * 16 * 3 - 5); }, "pixel data truncated"},
    {"TgaRleRunsPastTheEnd", "a.tga", [] { return cut(good_tga(10), 60); }, "runs past the end"},
    {"TgaMapTooLarge", "a.tga",
     [] {
         Bytes b;
         std::vector<Rgba> map(4);
         tga_write_mapped(image8_make(2, 2, 1), map, TgaFormat{1, 8, 24, false}, b);
         // The field at byte 3 is the first map index and the one at 5 the length: 16200 + 200 =
         // 16400 is over the limit, though neither number is alone.
         set_u16(b, 3, 16200);
         set_u16(b, 5, 200);
         return b;
     },
     "over 16383"},
    {"TgaIndexPastTheMap", "a.tga",
     [] {
         Bytes b;
         std::vector<Rgba> map(4);
         tga_write_mapped(image8_make(2, 2, 3), map, TgaFormat{1, 8, 24, false}, b);
         // The map now ends three bytes early, so the four pixels are the old entry's three bytes
         // and then a 3, which is past the last valid index 2.
         set_u16(b, 5, 3);  // three entries, the fourth's bytes now read as pixels
         return b;
     },
     "index past the 3-entry colour map"},
    {"TgaMappedWithoutMap", "a.tga",
     [] {
         Bytes b = good_tga();
         // Type 1 with 8-bit pixels is a valid pair, but the header still says that no map is
         // present.
         b[2] = 1;
         b[16] = 8;
         return b;
     },
     "without a colour map"},
    {"WalTruncatedHeader", "a.wal", [] { return cut(good_wal(), 20); }, "truncated header"},
    {"WalOffsetPastTheEnd", "a.wal",
     [] {
         Bytes b = good_wal();
         // Byte 40 holds the offset of level 0, which needs 16 * 16 = 256 bytes and finds 10.
         set_u32(b, 40, static_cast<std::uint32_t>(b.size() - 10));
         return b;
     },
     "mip level 0"},
    {"WalOffsetInsideHeader", "a.wal",
     [] {
         Bytes b = good_wal();
         set_u32(b, 40, 12);
         // With two faults in the file, the report must still name the offset that points into the
         // 100-byte header.
         set_u32(b, 36, 4000); // and far too tall for the file
         return b;
     },
     "offset 12 lies inside the header"},
    {"WalLevelPastTheEnd", "a.wal", [] { return cut(good_wal(), 100 + 256 + 64); }, "mip level 2"},
    {"WalZeroWidth", "a.wal",
     [] {
         Bytes b = good_wal();
         set_u32(b, 32, 0);
         return b;
     },
     "bad size 0 x 16"},
    {"WalHugeSize", "a.wal",
     [] {
         Bytes b = good_wal();
         // The product of the sides is about 2 to the power 62. It does not fit in 32 bits, so a
         // size check done in those would wrap and could miss the fault.
         set_u32(b, 32, 0x7FFFFFFF);
         set_u32(b, 36, 0x7FFFFFFF);
         return b;
     },
     "runs past the end"},
    {"TableWrongSize", "pics/16to8.dat", [] { return Bytes(65535); }, "65535 bytes, not 65536"},
    {"TableHasTransparent", "pics/16to8.dat",
     [] {
         Bytes b(65536, 3);
         // A single bad cell among 65536, so the expected text also tests that its position is
         // reported.
         b[77] = 255;
         return b;
     },
     "the first is cell 77"},
    {"JpegNotJfif", "a.jpg",
     [] {
         Bytes b = good_jpeg();
         // Overwrites the four letters after the six bytes of markers and length; the rest of the
         // JPEG stays valid.
         std::memcpy(b.data() + 6, "Exif", 4);
         return b;
     },
     "no JFIF identifier"},
    {"JpegTruncated", "a.jpg", [] { return cut(good_jpeg(), good_jpeg().size() / 2); }, "JPEG data damaged"},
    {"JpegNotAJpeg", "a.jpg", [] { return Bytes(40, 0x11); }, "no start-of-image marker"},
    {"UnknownKind", "a.bmp", [] { return Bytes(10); }, "unknown kind of file"},
};

class CheckDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckDamage, ReportsTheFault)
{
    const Damage &d = GetParam();
    Report rep = check(d.path, d.make());
    // One matching problem is enough. A damaged file may cause further reports, and those do not
    // fail the test.
    EXPECT_NE(joined(rep).find(d.expect), std::string::npos) << "problems found:\n" << joined(rep);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckDamage, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BaseContent, TableCheckComparesWithThePaletteBesideIt)
{
    Bytes table = load("pics/16to8.dat");
    // Altered in memory only. The path passed below is the real one, which lets the checker find
    // the palette next to it, and the file on disk stays good for the other tests.
    table[pal_565(200, 30, 30)] = 0; // black for a strong red
    std::string path = dir + "/pics/16to8.dat";
    Report rep = check(path, table);
    EXPECT_NE(joined(rep).find("not mapped to a nearest colour"), std::string::npos) << joined(rep);
}

TEST(Check, MissingFileIsReported)
{
    Report rep;
    check_file("/nonexistent/dir/x.pcx", rep);
    EXPECT_NE(joined(rep).find("cannot read"), std::string::npos);
}

// The command line: exit status 0 for clean files, 1 otherwise.
TEST_F(BaseContent, CommandExitStatusTellsCleanFromDamaged)
{
    // The build makes the tool before this test.
    const std::string tool = BuildDir() + "/vendril-kit";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    std::string damaged = dir + "/damaged.pcx";
    std::string error;
    // 100 bytes are fewer than a PCX header has, so the file is damaged whatever its pixels are.
    Bytes bad = cut(good_pcx(), 100);
    ASSERT_TRUE(file_write(damaged, bad, error)) << error;
    auto run = [&](const std::string &args) {
        int status = std::system((tool + " " + args + " >/dev/null 2>&1").c_str());
        // std::system returns a wait status, not the exit code. A tool that was killed by a signal
        // gives -1 and so matches none of the expected values.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("check " + dir + "/pics/conchars.pcx " + dir + "/pics/test_wall.wal"), 0);
    // One damaged file after a good one has to decide the status for the whole command.
    EXPECT_EQ(run("check " + dir + "/pics/conchars.pcx " + damaged), 1);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("frobnicate"), 2);
    // Status 2 stands for a command line that cannot be used. The source does not exist either, so
    // the option's value is refused before that matters.
    EXPECT_EQ(run("map " + dir + "/none.map " + dir + "/none.bsp --samples 5"), 2);
}

// The map commands on the command line: values they cannot use are refused
// with the usage, the output's directory is made only when asked, and a
// leak leaves its trail beside the map for the picture.
class MapCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
        ASSERT_FALSE(scratch.path().empty());
    }

    struct Result {
        int status;
        std::string err, out;
    };
    Result run(const std::string &args)
    {
        const std::string err_file = scratch.str() + "/stderr.txt", out_file = scratch.str() + "/stdout.txt";
        // The line goes through the shell unquoted, so paths must not contain spaces. Both output
        // files are overwritten by the next call; the text is copied into the result first.
        const int status = std::system((tool + " " + args + " >" + out_file + " 2>" + err_file).c_str());
        Bytes err, out;
        std::string error;
        file_read(err_file, err, error);
        file_read(out_file, out, error);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end()),
                std::string(out.begin(), out.end())};
    }
    std::string write_source(const std::string &name, const std::string &text)
    {
        const std::string path = scratch.str() + "/" + name;
        std::string error;
        // An existing file of that name is replaced. The leak test relies on this when it writes
        // room.map a second time with the doorway closed.
        EXPECT_TRUE(file_write(path, ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), error));
        return path;
    }

    // Everything the command writes to its terminal, standard output and
    // error alike, with its exit status.
    Result run_on_terminal(const std::string &args)
    {
        int master = -1;
        const std::string line = tool + " " + args;
        // The child gets a new pseudo-terminal as standard input, output and error. That makes the
        // tool believe it is on a terminal, and also merges both outputs into `out`, so `err`
        // stays empty.
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            // Reached only if the shell could not be started. _exit leaves without running the
            // test program's exit handlers a second time in the child; 127 is the shell's own code
            // for a command not found.
            _exit(127);
        }
        Result r{-1, {}, {}};
        if (child < 0)
            return r;
        char chunk[4096];
        // Linux ends the reading with an error instead of 0 once the child's side is closed, so
        // both stop the loop.
        for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;)
            r.out.append(chunk, static_cast<std::size_t>(n));
        close(master);
        int status = 0;
        // Waited for after the output has been read to its end. The other way round, a child that
        // fills the terminal's buffer would block and the wait would never finish.
        waitpid(child, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    const std::string tool = BuildDir() + "/vendril-kit";
    ScratchDir scratch{"kit-map-commands"};
};

// A room with a doorway through its east wall when `open`.
std::string room_source(bool open)
{
    // The solid brush reaches 16 units beyond the empty one on all sides, which makes the walls.
    // The doorway runs from x 500 to 540, through the east wall between 512 and 528 and out, so
    // the inside, where the player starts at 64 64 24, meets the outside.
    return std::string("brush { min -16 -16 -16 max 528 272 144 face concrete }\n"
                       "brush { min 0 0 0 max 512 256 128 contents empty face concrete }\n") +
           (open ? "brush { min 500 96 0 max 540 160 96 contents empty face metal_panel }\n" : "") +
           "light origin 128 128 64 intensity 300\n"
           "entity { \"classname\" \"info_player_start\" \"origin\" \"64 64 24\" }\n";
}

// A command line the tool cannot use, with the line that says why.
struct Refusal {
    const char *args; // SRC, OUT and DIR stand for a map source, its map and the scratch directory
    const char *first_line;
};

// Numbers are tried below and above their range, as words, with trailing letters and missing.
// Where the exact wording is left open, as for sky, just the beginning of the line is given.
const Refusal refusals[] = {
    {"map SRC OUT --threads 0", "vendril-kit map: --threads takes a whole number from 1 to 256, not '0'"},
    {"map SRC OUT --threads abc", "vendril-kit map: --threads takes a whole number from 1 to 256, not 'abc'"},
    {"map SRC OUT --threads 300", "vendril-kit map: --threads takes a whole number from 1 to 256, not '300'"},
    {"map SRC OUT --threads", "vendril-kit map: --threads needs a value"},
    {"map SRC OUT --samples 3", "vendril-kit map: --samples takes 1, 4 or 9, not '3'"},
    {"map SRC OUT --samples four", "vendril-kit map: --samples takes 1, 4 or 9, not 'four'"},
    {"map SRC OUT --fast", "vendril-kit map: unknown option '--fast'"},
    {"map SRC", "vendril-kit map: expected SOURCE.map and OUT.bsp"},
    {"map --novis SRC OUT", "vendril-kit map: expected SOURCE.map and OUT.bsp before the options"},
    {"genmap bench abc DIR/g.map", "vendril-kit genmap: N takes a whole number from 1 to 4096, not 'abc'"},
    {"genmap bench 0 DIR/g.map", "vendril-kit genmap: N takes a whole number from 1 to 4096, not '0'"},
    {"genmap maze 3 DIR/g.map", "vendril-kit genmap: unknown kind of map 'maze' (bench)"},
    {"genmap bench 3 DIR/g.map --fast", "vendril-kit genmap: unknown option '--fast'"},
    {"mappic OUT DIR/p.png --size 12x", "vendril-kit mappic: --size takes a whole number from 16 to 8192, not '12x'"},
    {"mappic OUT DIR/p.png --trail", "vendril-kit mappic: --trail needs a value"},
    {"mapinfo OUT --leaf 1 2 nan", "vendril-kit mapinfo: --leaf takes three numbers X Y Z"},
    {"mapinfo OUT --leaf 1 2", "vendril-kit mapinfo: --leaf takes three numbers X Y Z"},
    {"mapinfo OUT --areas --leaf 1 2 3", "vendril-kit mapinfo: give --leaf or --areas, not both"},
    {"mapinfo OUT --area", "vendril-kit mapinfo: unknown option '--area'"},
    {"check", "vendril-kit check: expected the files to check"},
    {"check OUT --quiet", "vendril-kit check: unknown option '--quiet'"},
    {"base", "vendril-kit base: expected OUTDIR"},
    {"textures DIR/t DIR/u", "vendril-kit textures: expected OUTDIR alone"},
    {"model DIR/m.txt", "vendril-kit model: too few arguments"},
    {"sky kitsky DIR size huge", "vendril-kit sky: "},
    {"frobnicate", "vendril-kit: unknown command 'frobnicate'"},
    {"--verbose", "vendril-kit: unknown option '--verbose'"},
    {"", "vendril-kit: no command given"},
    {"help frobnicate", "vendril-kit: unknown command 'frobnicate'"},
};

TEST_F(MapCommands, CommandLinesTheyCannotUseGetALineSayingWhyTheUsageAndStatusTwo)
{
    const std::string source = write_source("room.map", room_source(false));
    const std::string out = scratch.str() + "/room.bsp";
    for (const Refusal &c : refusals) {
        std::string args = c.args;
        // The marks are replaced wherever they occur, and the search begins at the front again
        // after each replacement. The paths put in must therefore not contain SRC, OUT or DIR
        // themselves.
        for (const auto &[mark, with] : {std::pair<std::string, std::string>{"SRC", source}, {"OUT", out},
                                         {"DIR", scratch.str()}})
            for (std::size_t at; (at = args.find(mark)) != std::string::npos;)
                args.replace(at, mark.size(), with);
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        // rfind with position 0 tests for a prefix, so the first line has to begin with the
        // expected text but may go on after it.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).rfind(c.first_line, 0), 0u) << args << "\n" << r.err;
        // The usage follows: the command's own, or the tool's for no command.
        const std::string command = args.substr(0, args.find(' '));
        // A space after the tool's name means that a command is speaking, as in "vendril-kit
        // map:", and its own usage must follow. A colon means the tool itself refused, as for an
        // unknown command, and the general usage is expected.
        const bool own = c.first_line[std::strlen("vendril-kit")] == ' ';
        EXPECT_NE(r.err.find(own ? "\nusage: vendril-kit " + command + " " : "\nusage: vendril-kit COMMAND ARGS\n"),
                  std::string::npos)
            << args << "\n" << r.err;
        // Errors and usage go to standard error, so a script that reads the output gets nothing.
        EXPECT_TRUE(r.out.empty()) << args << "\n" << r.out;
    }
    // None of the refused lines may have begun its work. The good line that follows uses the same
    // source, which shows that the options were the reason and not the map.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(scratch.str() + "/g.map"));
    EXPECT_EQ(run("map " + source + " " + out + " --threads 3 --samples 4").status, 0);
}

// What each help text must name: its options, and the files it reads and
// writes.
struct HelpCase {
    const char *args;
    // Command names in the general help carry a space on both sides, so that " map " is not
    // satisfied by "mapinfo" or "mappic".
    std::vector<const char *> names;
};

const HelpCase help_cases[] = {
    {"--help",
     {"usage: vendril-kit COMMAND ARGS", "COMMAND --help", " base ", " textures ", " check ", " map ", " mapinfo ",
      " mappic ", " genmap ", " model ", " sprite ", " pic ", " wal ", " pics ", " sky ", "content/maps/FORMAT.md"}},
    {"-h", {"usage: vendril-kit COMMAND ARGS", " genmap "}},
    {"map --help",
     {"usage: vendril-kit map SOURCE.map OUT.bsp", "--novis", "--nolight", "--threads N", "--samples N", "1, 4 or 9",
      "--mkdir", "reads:  SOURCE.map", "writes: OUT.bsp", "OUT.trail", "terminal"}},
    {"help map", {"usage: vendril-kit map SOURCE.map OUT.bsp", "--samples N"}},
    {"map a.map b.bsp --threads 0 --help", {"usage: vendril-kit map ", "--threads N"}},
    {"mapinfo -h", {"usage: vendril-kit mapinfo FILE.bsp", "--leaf X Y Z", "--areas", "reads:  FILE.bsp"}},
    {"mappic --help",
     {"usage: vendril-kit mappic FILE.bsp OUT.png", "--size N", "16 to 8192", "--trail FILE.trail", "writes: OUT.png"}},
    {"genmap --help", {"usage: vendril-kit genmap bench N OUT.map", "1 to 4096", "writes: OUT.map", "terminal"}},
    {"check --help", {"usage: vendril-kit check FILE...", ".bsp", ".pcx", ".wal", "16to8.dat", "exit status"}},
    {"base --help", {"usage: vendril-kit base OUTDIR", "pics/colormap.pcx", "pics/conchars.pcx"}},
    {"textures --help", {"usage: vendril-kit textures OUTDIR", "OUTDIR/textures/NAME.wal"}},
    {"model --help", {"usage: vendril-kit model SOURCE GAMEDIR", "tris.krp", "skins"}},
    {"sprite --help", {"usage: vendril-kit sprite SOURCE GAMEDIR", ".krs"}},
    {"pic --help", {"usage: vendril-kit pic OUT SOURCE...", "paint PATTERN", "from FILE", ".tga", ".jpg"}},
    {"wal --help", {"usage: vendril-kit wal OUT.wal SOURCE...", "writes: OUT.wal"}},
    {"pics --help", {"usage: vendril-kit pics LIST GAMEDIR", "GAMEDIR/PATH"}},
    {"sky --help", {"usage: vendril-kit sky NAME GAMEDIR", "size N", "seed N", "env/NAME{rt,bk,lf,ft,up,dn}"}},
};

TEST_F(MapCommands, HelpTextsNameTheirCommandsOptionsAndFiles)
{
    for (const HelpCase &c : help_cases) {
        const Result r = run(c.args);
        // Help is a success: status 0 and text on standard output. This also holds when another
        // option on the line is bad, as with --threads 0 in the table.
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_TRUE(r.err.empty()) << c.args << "\n" << r.err;
        for (const char *name : c.names)
            EXPECT_NE(r.out.find(name), std::string::npos) << c.args << " does not name " << name << "\n" << r.out;
    }
    // The line that named b.bsp asked for help as well, so it must not have compiled anything into
    // the working directory.
    EXPECT_FALSE(std::filesystem::exists("b.bsp"));
}

// The percentages a progress bar named `name` drew, in order.
std::vector<int> bar_percentages(const std::string &text, const std::string &name)
{
    std::vector<int> out;
    // A drawing starts with a carriage return and the sequence that erases to the end of the line,
    // then the name. The number is read after the closing bracket, where atoi skips spaces and
    // stops at the percent sign.
    for (std::size_t at = 0; (at = text.find("\r\033[K" + name + " ", at)) != std::string::npos;) {
        at = text.find(']', at);
        // A bar without its closing bracket has no number to read, so the collection ends there.
        if (at == std::string::npos)
            break;
        out.push_back(std::atoi(text.c_str() + at + 1));
    }
    return out;
}

// On a terminal the compiler shows its phases and bars for visibility and
// lighting, each drawn over the last and climbing to 100 %, then clears the
// line for its report; genmap shows its rooms. Written to a file or a pipe,
// none of that appears.
TEST_F(MapCommands, ProgressIsDrawnOnATerminalAndNowhereElse)
{
    const std::string source = scratch.str() + "/bench.map", out = scratch.str() + "/bench.bsp";
    const Result gen = run_on_terminal("genmap bench 40 " + source);
    EXPECT_EQ(gen.status, 0) << gen.out;
    const std::vector<int> rooms = bar_percentages(gen.out, "rooms");
    ASSERT_FALSE(rooms.empty()) << gen.out;
    EXPECT_EQ(rooms.back(), 100);
    // Carriage return, escape, '[' and 'K' are the four bytes that clear the line.
    EXPECT_EQ(gen.out.substr(gen.out.size() - 4), "\r\033[K") << "the line is left clear";

    // Compiles the map that genmap has just written, so the two steps have to run in this order.
    const Result shown = run_on_terminal("map " + source + " " + out + " --threads 3");
    EXPECT_EQ(shown.status, 0) << shown.out;
    for (const char *phase : {"\r\033[Kgeometry ...", "\r\033[Kchecking ..."})
        EXPECT_NE(shown.out.find(phase), std::string::npos) << phase << "\n" << shown.out;
    for (const char *bar : {"visibility", "lighting"}) {
        const std::vector<int> percent = bar_percentages(shown.out, bar);
        ASSERT_FALSE(percent.empty()) << bar << "\n" << shown.out;
        EXPECT_TRUE(std::is_sorted(percent.begin(), percent.end())) << bar;
        // Sorted alone would allow repeats. Together the two checks demand that the number rises
        // with each drawing, so a bar is redrawn only when its percentage has changed.
        EXPECT_EQ(std::adjacent_find(percent.begin(), percent.end()), percent.end()) << bar << ": drawn twice";
        EXPECT_EQ(percent.back(), 100) << bar;
    }
    const std::size_t report = shown.out.find(source + " -> " + out);
    ASSERT_NE(report, std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.substr(report - 4, 4), "\r\033[K") << "the report starts on a cleared line";

    // The same two commands again, this time with their output sent to files.
    const Result quiet_gen = run("genmap bench 40 " + source);
    EXPECT_EQ(quiet_gen.status, 0);
    EXPECT_EQ(quiet_gen.out, "");
    const Result quiet = run("map " + source + " " + out + " --threads 3");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    for (const Result *r : {&quiet_gen, &quiet})
        for (const std::string *text : {&r->out, &r->err}) {
            // A carriage return or an escape character would give away any drawing, whatever its
            // text.
            EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
            EXPECT_EQ(text->find('\033'), std::string::npos) << *text;
        }
    // The report must be the very first thing on standard output, with no phase lines before it.
    EXPECT_EQ(quiet.out.rfind(source + " -> " + out, 0), 0u) << quiet.out;
}

TEST_F(MapCommands, AMissingOutputDirectoryIsMadeOnlyWhenAsked)
{
    const std::string source = write_source("room.map", room_source(false));
    const std::string out = scratch.str() + "/maps/deep/room.bsp";
    const Result refused = run("map " + source + " " + out);
    // Status 1, not 2: the command line is fine and the work failed. The message names the
    // outermost missing directory, "maps", although "deep" is missing too.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the directory " + scratch.str() + "/maps does not exist (give --mkdir to create it)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.str() + "/maps"));
    // Both missing levels have to be made, not just the last one.
    EXPECT_EQ(run("map " + source + " " + out + " --mkdir").status, 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(MapCommands, ALeakWritesItsTrailWhichThePictureShowsAndASealedMapRemovesIt)
{
    const std::string out = scratch.str() + "/room.bsp", trail = scratch.str() + "/room.trail";
    const std::string pic = scratch.str() + "/room.png";
    // Counts strongly red texels in the picture, more than 200 of red and less than 80 of green
    // and blue, which is how the trail is told from the rest.
    auto red_pixels = [&] {
        Bytes png;
        std::string error;
        ImageRgba img;
        EXPECT_TRUE(file_read(pic, png, error) && png_read(png, img, error)) << error;
        long red = 0;
        for (std::size_t i = 0; i + 3 < img.texels.size(); i += 4)
            red += img.texels[i] > 200 && img.texels[i + 1] < 80 && img.texels[i + 2] < 80;
        return red;
    };
    // A leak is not a failure: the map is written and the status is 0. The trail takes the
    // output's name with .trail in place of .bsp.
    EXPECT_EQ(run("map " + write_source("room.map", room_source(true)) + " " + out).status, 0);
    ASSERT_TRUE(std::filesystem::exists(trail));
    Bytes text;
    std::string error;
    ASSERT_TRUE(file_read(trail, text, error));
    std::vector<Vec3> points;
    EXPECT_TRUE(leak_trail_read(std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), points,
                                error))
        << error;
    ASSERT_GE(points.size(), 2u);
    // The trail starts at the player start given in room_source; at least two points are needed
    // for it to be a line.
    EXPECT_EQ(points.front(), (Vec3{64, 64, 24}));
    // No --trail option is given, so mappic has to find the file beside the map by itself.
    EXPECT_EQ(run("mappic " + out + " " + pic + " --size 256").status, 0);
    EXPECT_GT(red_pixels(), 20);

    // The same source and output names with the doorway closed, so the trail from the first run is
    // still there when the compiler starts.
    EXPECT_EQ(run("map " + write_source("room.map", room_source(false)) + " " + out).status, 0);
    EXPECT_FALSE(std::filesystem::exists(trail)) << "the old trail would point at a hole that is gone";
    EXPECT_EQ(run("mappic " + out + " " + pic + " --size 256").status, 0);
    // No red at all also confirms the first count: the room itself draws none, so those pixels
    // came from the trail.
    EXPECT_EQ(red_pixels(), 0);
}

} // namespace
