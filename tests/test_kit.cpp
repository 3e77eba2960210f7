// Tests of vendril-kit's library: the picture writers and readers, the
// palette and its 16-bit table, the console font, the base content and the
// checker's findings on damaged files.
#include "kit/kit_base.h"
#include "kit/kit_check.h"
#include "kit/kit_file.h"
#include "kit/kit_font.h"
#include "kit/kit_jpeg.h"
#include "kit/kit_palette.h"
#include "kit/kit_pcx.h"
#include "kit/kit_tga.h"
#include "kit/kit_wal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <sys/wait.h>

using namespace kit;

namespace {

// Deterministic pseudo-random bytes for test pictures.
std::uint8_t noise(std::uint32_t i, std::uint32_t seed)
{
    std::uint32_t h = (i + 1) * 2654435761u ^ seed * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<std::uint8_t>(h >> 24);
}

// Random indices with long runs in places, including values with both top
// bits set, which a PCX must encode as runs.
Image8 test_image8(int w, int h, std::uint32_t seed)
{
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

Report check(std::string_view path, ByteView data)
{
    Report rep;
    check_bytes(path, data, rep);
    return rep;
}

std::string joined(const Report &rep)
{
    std::string all;
    for (const std::string &p : rep.problems)
        all += p + "\n";
    return all;
}

// --- PCX -------------------------------------------------------------------

struct SizeCase {
    int w, h;
    friend void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.w << "x" << c.h; }
};

class PcxRoundTrip : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PcxRoundTrip, ReadsBackPixelsAndPaletteWithNoProblems)
{
    auto [w, h] = GetParam();
    Image8 img = test_image8(w, h, w * 7 + h);
    Palette pal = test_palette(w);
    Bytes file;
    ASSERT_TRUE(pcx_write(img, pal, file));
    EXPECT_EQ(file[file.size() - 769], 0x0C);

    Image8 back;
    Palette back_pal{};
    Report rep;
    ASSERT_TRUE(pcx_read(file, back, back_pal, &rep)) << joined(rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, img.pixels);
    EXPECT_EQ(back_pal, pal);
}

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
    const std::uint8_t expected[] = {0xC0 | 63, 0x41, 0xC0 | 37, 0x41, 0xC0 | 63, 0x41, 0xC0 | 37, 0x41, 0x0C};
    ASSERT_EQ(file.size(), PCX_HEADER_SIZE + sizeof expected + 768);
    EXPECT_EQ(0, std::memcmp(file.data() + PCX_HEADER_SIZE, expected, sizeof expected));
}

// --- TGA -------------------------------------------------------------------

// What the module makes of a texel written at a pixel size.
Rgba tga_expected(const std::uint8_t *t, int bits)
{
    switch (bits) {
    case 8: {
        auto g = static_cast<std::uint8_t>((t[0] * 77 + t[1] * 150 + t[2] * 29 + 128) >> 8);
        return {g, g, g, 255};
    }
    case 15:
    case 16:
        return {static_cast<std::uint8_t>(t[0] & 0xF8), static_cast<std::uint8_t>(t[1] & 0xF8),
                static_cast<std::uint8_t>(t[2] & 0xF8), 255};
    case 24:
        return {t[0], t[1], t[2], 255};
    default:
        return {t[0], t[1], t[2], t[3]};
    }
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

TEST_P(TgaRoundTrip, ReadsBackWhatTheModuleWouldSee)
{
    auto [type, bits, top_first] = GetParam();
    // 150 wide: rows longer than one RLE packet of 128.
    ImageRgba img = test_rgba(150, 7, type * 31 + bits);
    Bytes file;
    ASSERT_TRUE(tga_write(img, TgaFormat{type, bits, 0, top_first}, file));
    EXPECT_EQ(file[2], type);
    EXPECT_EQ(file[16], bits);
    EXPECT_EQ((file[17] & 0x20) != 0, top_first);

    ImageRgba back;
    Report rep;
    ASSERT_TRUE(tga_read(file, back, &rep)) << joined(rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    ASSERT_EQ(back.width, img.width);
    ASSERT_EQ(back.height, img.height);
    for (std::size_t i = 0; i < img.texels.size() / 4; i++) {
        Rgba want = tga_expected(&img.texels[i * 4], bits);
        Rgba got{back.texels[i * 4], back.texels[i * 4 + 1], back.texels[i * 4 + 2], back.texels[i * 4 + 3]};
        ASSERT_EQ(got, want) << "texel " << i;
    }
}

// Every type with every pixel size it takes, in both row orders.
std::vector<TgaCase> tga_cases()
{
    std::vector<TgaCase> cases;
    for (bool top_first : {false, true}) {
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

struct TgaMapCase {
    int type, map_bits;
    bool top_first;
    friend void PrintTo(const TgaMapCase &c, std::ostream *os)
    {
        *os << "type " << c.type << ", " << c.map_bits << "-bit map" << (c.top_first ? ", top first" : "");
    }
};

class TgaMappedRoundTrip : public ::testing::TestWithParam<TgaMapCase> {};

TEST_P(TgaMappedRoundTrip, ReadsBackTheMapEntries)
{
    auto [type, map_bits, top_first] = GetParam();
    std::vector<Rgba> map(200);
    for (std::size_t i = 0; i < map.size(); i++)
        map[i] = Rgba{noise(i, 1), noise(i, 2), noise(i, 3), static_cast<std::uint8_t>(i % 2 ? 255 : 10)};
    Image8 img = test_image8(131, 5, 9);
    for (auto &v : img.pixels)
        v = static_cast<std::uint8_t>(v % map.size());
    Bytes file;
    ASSERT_TRUE(tga_write_mapped(img, map, TgaFormat{type, 8, map_bits, top_first}, file));

    ImageRgba back;
    Report rep;
    ASSERT_TRUE(tga_read(file, back, &rep)) << joined(rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    for (std::size_t i = 0; i < img.pixels.size(); i++) {
        Rgba m = map[img.pixels[i]];
        std::uint8_t t[4] = {m.r, m.g, m.b, m.a};
        Rgba want = tga_expected(t, map_bits);
        if (map_bits == 16) // a map entry's top bit is its alpha
            want.a = m.a >= 128 ? 255 : 0;
        Rgba got{back.texels[i * 4], back.texels[i * 4 + 1], back.texels[i * 4 + 2], back.texels[i * 4 + 3]};
        ASSERT_EQ(got, want) << "pixel " << i;
    }
}

std::vector<TgaMapCase> tga_map_cases()
{
    std::vector<TgaMapCase> cases;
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
    EXPECT_FALSE(tga_write(img, TgaFormat{2, 8, 0, false}, file));
    EXPECT_FALSE(tga_write(img, TgaFormat{3, 24, 0, false}, file));
    EXPECT_FALSE(tga_write(img, TgaFormat{1, 8, 24, false}, file));
    EXPECT_FALSE(tga_write(img, TgaFormat{4, 32, 0, false}, file));
    EXPECT_FALSE(tga_write_mapped(idx, map, TgaFormat{1, 8, 24, false}, file)) << "index 3 is past a 3-entry map";
    EXPECT_FALSE(tga_write_mapped(image8_make(2, 2), map, TgaFormat{1, 8, 12, false}, file));
    EXPECT_TRUE(file.empty());
}

// Hand-made files, for the reader's packet and alpha rules.
Bytes tga_header(int type, int bits, int w, int h, int attributes, int map_type = 0, int map_len = 0,
                 int map_bits = 0)
{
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
    for (std::uint8_t v : {0x81, 7, 0x02, 1, 2, 3, 0x80, 9})
        put_u8(f, v);
    ImageRgba img;
    Report rep;
    ASSERT_TRUE(tga_read(f, img, &rep)) << joined(rep);
    const std::uint8_t want[] = {7, 7, 1, 2, 3, 9};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(img.texels[i * 4], want[i]) << i;
}

TEST(TgaRead, SixteenBitAlphaComesFromMapEntriesOnly)
{
    // True colour: bit 15 clear still gives alpha 255.
    Bytes rgb = tga_header(2, 16, 1, 1, 0);
    put_u16(rgb, 0x7FFF);
    ImageRgba img;
    ASSERT_TRUE(tga_read(rgb, img, nullptr));
    EXPECT_EQ(img.texels[3], 255);
    EXPECT_EQ(img.texels[0], 0xF8);

    // A 16-bit map entry with bit 15 clear gives alpha 0, set gives 255.
    Bytes mapped = tga_header(1, 8, 2, 1, 0, 1, 2, 16);
    put_u16(mapped, 0x7FFF);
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
    EXPECT_EQ(img.texels[4], 30);
    EXPECT_EQ(img.texels[8], 20);
    EXPECT_EQ(img.texels[12], 40);
}

// --- JPEG ------------------------------------------------------------------

TEST(Jpeg, WritesJfifThatDecodesCloseToTheSource)
{
    ImageRgba img = rgba_make(48, 40);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++) {
            std::uint8_t *t = &img.texels[(y * 48 + x) * 4];
            t[0] = static_cast<std::uint8_t>(x * 5);
            t[1] = static_cast<std::uint8_t>(y * 6);
            t[2] = 128;
            t[3] = 17; // dropped: JPEG has no alpha
        }
    Bytes file;
    ASSERT_TRUE(jpeg_write(img, 95, file));
    ASSERT_GT(file.size(), 10u);
    EXPECT_EQ(0, std::memcmp(file.data() + 6, "JFIF", 4));

    ImageRgba back;
    Report rep;
    ASSERT_TRUE(jpeg_read(file, back, &rep)) << joined(rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    ASSERT_EQ(back.width, 48);
    ASSERT_EQ(back.height, 40);
    long error = 0;
    for (std::size_t i = 0; i < img.texels.size(); i++) {
        if (i % 4 == 3)
            EXPECT_EQ(back.texels[i], 255);
        else
            error += std::abs(back.texels[i] - img.texels[i]);
    }
    EXPECT_LT(error / double(48 * 40 * 3), 4.0);
}

TEST(Jpeg, RefusesEmptyPictures)
{
    Bytes file;
    EXPECT_FALSE(jpeg_write(ImageRgba{}, 90, file));
}

// --- WAL -------------------------------------------------------------------

TEST(Wal, RoundTripKeepsHeaderFieldsAndLevelZero)
{
    WalTexture t;
    t.name = "metal/panel_3";
    t.next_name = "metal/panel_4";
    t.flags = 0x10;
    t.contents = 0x20;
    t.value = 300;
    t.image = test_image8(37, 11, 4);
    Bytes file;
    ASSERT_TRUE(wal_write(t, file));
    ASSERT_EQ(get_u32(file, 32), 37u);
    ASSERT_EQ(get_u32(file, 36), 11u);
    // Levels follow one another: 37x11, 18x5, 9x2, 4x1.
    EXPECT_EQ(get_u32(file, 40), 100u);
    EXPECT_EQ(get_u32(file, 44), 100u + 37 * 11);
    EXPECT_EQ(get_u32(file, 48), 100u + 37 * 11 + 18 * 5);
    EXPECT_EQ(get_u32(file, 52), 100u + 37 * 11 + 18 * 5 + 9 * 2);
    EXPECT_EQ(file.size(), 100u + 37 * 11 + 18 * 5 + 9 * 2 + 4 * 1);

    WalTexture back;
    Report rep;
    ASSERT_TRUE(wal_read(file, back, &rep)) << joined(rep);
    EXPECT_TRUE(rep.problems.empty()) << joined(rep);
    EXPECT_EQ(back.name, t.name);
    EXPECT_EQ(back.next_name, t.next_name);
    EXPECT_EQ(back.flags, t.flags);
    EXPECT_EQ(back.contents, t.contents);
    EXPECT_EQ(back.value, t.value);
    EXPECT_EQ(back.image.width, 37);
    EXPECT_EQ(back.image.pixels, t.image.pixels);
}

TEST(Wal, RefusesNamesThatDoNotFitTheirField)
{
    WalTexture t;
    t.image = image8_make(8, 8);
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
        for (int s = 1; s < PAL_SHADES; s++)
            EXPECT_GT(sum(s), sum(s - 1)) << "ramp " << r << " shade " << s;
    }
}

TEST(Palette, SixteenToEightMapsEachPaletteColourNearItself)
{
    const Palette &p = pal_base();
    Bytes table = pal_16to8(p);
    ASSERT_EQ(table.size(), 65536u);
    for (std::uint8_t v : table)
        ASSERT_NE(v, PAL_TRANSPARENT);
    for (int i = 0; i < PAL_TRANSPARENT; i++) {
        int cell = pal_565(p[i].r, p[i].g, p[i].b);
        Rgb centre = pal_565_centre(cell);
        Rgb got = p[table[cell]];
        // The entry is at least as near the cell's centre as the colour
        // itself, hence within twice the cell's half-diagonal (4, 2, 4) of it.
        EXPECT_LE(pal_distance2(got, centre), pal_distance2(p[i], centre)) << "index " << i;
        EXPECT_LE(pal_distance2(got, p[i]), 4 * (16 + 4 + 16)) << "index " << i;
    }
}

TEST(Palette, CellCentresUseTheFiveSixFiveLayout)
{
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
    for (int c = 33; c <= 126; c++) {
        bool lit = false;
        for (std::uint8_t row : f[c])
            lit = lit || row;
        EXPECT_TRUE(lit) << "character " << c;
        EXPECT_TRUE(shapes.insert(f[c]).second) << "character " << c << " looks like another";
    }
    for (std::uint8_t row : f[' '])
        EXPECT_EQ(row, 0);
}

TEST(Font, PictureHoldsGlyphsAndShadowsOnTransparency)
{
    // Codes 128-255 repeat the shapes of 0-127 (font_pixel masks the code)
    // in the highlight ink.
    EXPECT_NE(font_ink_normal().body, font_ink_highlight().body);
    Image8 img = font_conchars();
    ASSERT_EQ(img.width, 128);
    ASSERT_EQ(img.height, 128);
    const FontBitmap &f = font_glyphs();
    for (int code = 0; code < 256; code++) {
        FontInk ink = code < 128 ? font_ink_normal() : font_ink_highlight();
        ASSERT_NE(ink.body, PAL_TRANSPARENT);
        ASSERT_NE(ink.shadow, PAL_TRANSPARENT);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                std::uint8_t v = img.pixels[((code >> 4) * 8 + y) * 128 + (code & 15) * 8 + x];
                bool body = font_pixel(f, code, x, y);
                bool shadow = !body && x > 0 && y > 0 && font_pixel(f, code, x - 1, y - 1);
                std::uint8_t want = body ? ink.body : shadow ? ink.shadow : PAL_TRANSPARENT;
                ASSERT_EQ(v, want) << "code " << code << " at " << x << "," << y;
            }
    }
}

// --- Base content and the checker ----------------------------------------

class BaseContent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/vendril-kit-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::string error;
        ASSERT_TRUE(base_write(dir, error)) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    static Bytes load(std::string_view path)
    {
        Bytes b;
        std::string error;
        EXPECT_TRUE(file_read(dir + "/" + std::string(path), b, error)) << error;
        return b;
    }

    static inline std::string dir;
};

TEST_F(BaseContent, CheckAcceptsEveryFileItWrites)
{
    for (std::string_view path : base_paths()) {
        Report rep;
        EXPECT_TRUE(check_file(dir + "/" + std::string(path), rep)) << path;
        EXPECT_TRUE(rep.problems.empty()) << path << ":\n" << joined(rep);
        EXPECT_FALSE(rep.summary.empty()) << path;
    }
}

TEST_F(BaseContent, FilesTheModuleNeedsHaveTheirShapes)
{
    Image8 img;
    Palette pal;
    ASSERT_TRUE(pcx_read(load("pics/colormap.pcx"), img, pal, nullptr));
    EXPECT_EQ(pal, pal_base());

    ASSERT_TRUE(pcx_read(load("pics/conchars.pcx"), img, pal, nullptr));
    EXPECT_EQ(img.pixels, font_conchars().pixels);

    ASSERT_TRUE(pcx_read(load("pics/conback.pcx"), img, pal, nullptr));
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 240);
    for (std::uint8_t v : img.pixels)
        ASSERT_NE(v, PAL_TRANSPARENT) << "the console background is opaque";

    EXPECT_EQ(load("pics/16to8.dat"), pal_16to8(pal_base()));

    ImageRgba rgba;
    ASSERT_TRUE(tga_read(load("pics/test_rgba.tga"), rgba, nullptr));
    EXPECT_EQ(rgba.texels[3], 0) << "transparent corner";
    EXPECT_GT(rgba.texels[(32 * 64 + 32) * 4 + 3], 240) << "nearly opaque centre";
}

struct Damage {
    const char *name;
    const char *path;                // picks the kind of file
    std::function<Bytes()> make;
    const char *expect;              // part of one reported problem
    friend void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }
};

Bytes good_pcx()
{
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
    b.resize(n);
    return b;
}

const Damage damages[] = {
    {"PcxTruncatedHeader", "a.pcx", [] { return cut(good_pcx(), 100); }, "truncated header"},
    {"PcxRleRunsPastTheEnd", "a.pcx", [] { return cut(good_pcx(), 160); }, "runs past the end"},
    {"PcxTooWide", "a.pcx",
     [] {
         Bytes b = good_pcx();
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
         set_u16(b, 66, 18);
         return b;
     },
     "bytes per line is 18"},
    {"PcxRunCrossesARow", "a.pcx",
     [] {
         Bytes b;
         pcx_write(image8_make(4, 2, 9), Palette{}, b); // C4 09 C4 09
         b[PCX_HEADER_SIZE] = 0xC6;                      // 6 pixels into a 4-pixel row
         b[PCX_HEADER_SIZE + 2] = 0xC2;
         return b;
     },
     "cross the end of their row"},
    {"PcxDataRunsIntoPalette", "a.pcx",
     [] {
         Bytes b;
         pcx_write(image8_make(4, 1, 9), Palette{}, b); // C4 09, then the marker
         b[PCX_HEADER_SIZE] = 0xC2;                      // 2 pixels: 0x09 and the marker
         return b;
     },
     "runs into the palette"},
    {"PcxUnusedBytes", "a.pcx",
     [] {
         Bytes b = good_pcx();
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
         set_u16(b, 5, 3);  // three entries, the fourth's bytes now read as pixels
         return b;
     },
     "index past the 3-entry colour map"},
    {"TgaMappedWithoutMap", "a.tga",
     [] {
         Bytes b = good_tga();
         b[2] = 1;
         b[16] = 8;
         return b;
     },
     "without a colour map"},
    {"WalTruncatedHeader", "a.wal", [] { return cut(good_wal(), 20); }, "truncated header"},
    {"WalOffsetPastTheEnd", "a.wal",
     [] {
         Bytes b = good_wal();
         set_u32(b, 40, static_cast<std::uint32_t>(b.size() - 10));
         return b;
     },
     "mip level 0"},
    {"WalOffsetInsideHeader", "a.wal",
     [] {
         Bytes b = good_wal();
         set_u32(b, 40, 12);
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
         set_u32(b, 32, 0x7FFFFFFF);
         set_u32(b, 36, 0x7FFFFFFF);
         return b;
     },
     "runs past the end"},
    {"TableWrongSize", "pics/16to8.dat", [] { return Bytes(65535); }, "65535 bytes, not 65536"},
    {"TableHasTransparent", "pics/16to8.dat",
     [] {
         Bytes b(65536, 3);
         b[77] = 255;
         return b;
     },
     "the first is cell 77"},
    {"JpegNotJfif", "a.jpg",
     [] {
         Bytes b = good_jpeg();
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
    EXPECT_NE(joined(rep).find(d.expect), std::string::npos) << "problems found:\n" << joined(rep);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckDamage, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BaseContent, TableCheckComparesWithThePaletteBesideIt)
{
    Bytes table = load("pics/16to8.dat");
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
    const char *build = std::getenv("VENDRIL_BUILD_DIR");
    std::string tool = std::string(build ? build : ".") + "/vendril-kit";
    if (!std::filesystem::exists(tool))
        GTEST_SKIP() << tool << " is not built";
    std::string damaged = dir + "/damaged.pcx";
    std::string error;
    Bytes bad = cut(good_pcx(), 100);
    ASSERT_TRUE(file_write(damaged, bad, error)) << error;
    auto run = [&](const std::string &args) {
        int status = std::system((tool + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("check " + dir + "/pics/conchars.pcx " + dir + "/pics/test_wall.wal"), 0);
    EXPECT_EQ(run("check " + dir + "/pics/conchars.pcx " + damaged), 1);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("frobnicate"), 2);
}

} // namespace
