// Tests of the picture file decoders (PCX, TGA, JPEG) and the wall-texture
// header reader, on files built byte by byte here, good and damaged. Every
// test checks that the host's file buffer was given back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "byte_writer.h"
#include "image/img_decode.h"
#include "jpeg_writer.h"
#include "recording_host.h"
#include "stderr_capture.h"

namespace {

// ---------------------------------------------------------------- helpers

std::string Repeat(int count, int value) { return std::string(count, static_cast<char>(value)); }

// Stands in an output before a call, to see that the decoder replaces it
// (and releases what it held: LeakSanitizer would see it otherwise).
ImgBuffer Unwritten()
{
    // One byte is enough, because the tests look at whether the pointer became null or was
    // replaced. A decoder that failed without clearing its output would leave this buffer there
    // and be caught.
    return Img_Allocate(1);
}

using Rgba = std::array<uint8_t, 4>;

Rgba TexelAt(const unsigned char *texels, int width, int x, int y)
{
    // Four bytes a texel, rows top first without padding: x 2, y 1 in a picture 3 wide starts at
    // byte (3 + 2) * 4 = 20.
    const unsigned char *p = texels + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The host is a member, so each test gets a fresh one, installed before its body runs. TearDown
// runs while that host still lives, and also after a failed ASSERT has left the body early, so the
// buffer count is checked on those paths too.
class DecoderTest : public ::testing::Test {
protected:
    RecordingHost host;

    void TearDown() override { EXPECT_EQ(host.open_files, 0) << "a file buffer was not released"; }
};

// ---------------------------------------------------------------- PCX

struct PcxHeaderFields {
    int manufacturer = 0x0a;
    int version = 5;
    int encoding = 1;
    int bits = 8;
    // The last column and row rather than counts: xmax 3 makes a picture 4 pixels wide, and the
    // defaults give a single pixel.
    int xmax = 0;
    int ymax = 0;
};

// The 768 bytes are 256 colours of three channels. The pattern begins 3, 10, 17 and repeats after
// 192 bytes, so a palette read a few bytes off its place compares unequal.
std::string PcxPalette()
{
    std::string palette;
    for (int i = 0; i < 768; ++i)
        PutU8(palette, (i * 7 + 3) % 0xc0); // never a run byte
    return palette;
}

// Header, run-length data, the marker byte and a palette.
std::string PcxFile(const PcxHeaderFields &h, const std::string &data,
                    const std::string &palette = PcxPalette())
{
    std::string file;
    PutU8(file, h.manufacturer);
    PutU8(file, h.version);
    PutU8(file, h.encoding);
    PutU8(file, h.bits);
    // The first column and row are 0, which makes the width xmax + 1 and the height ymax + 1.
    PutLe16(file, 0);
    PutLe16(file, 0);
    PutLe16(file, h.xmax);
    PutLe16(file, h.ymax);
    // The rest of the fixed 128-byte header stays zero, so a picture that loads here was decoded
    // without help from those later fields.
    file.resize(128, '\0');
    return file + data + '\x0c' + palette;
}

// Load serves the bytes under one fixed path and decodes them into the members, which the tests
// then compare. It does not reset width and height; a test that needs them unset between cases
// does that itself.
class PcxTest : public DecoderTest {
protected:
    ImgBuffer pixels;
    ImgBuffer palette;
    int width = -1;
    int height = -1;

    void Load(const std::string &file)
    {
        // In a loop over cases this also frees the result of the case before, so no case can pass
        // on an earlier one's pixels.
        pixels = Unwritten();
        palette = Unwritten();
        host.files["pics/x.pcx"] = file;
        LoadPCX("pics/x.pcx", &pixels, &palette, &width, &height);
    }
    std::string Pixels() const
    {
        // One byte a pixel, a palette index. Without a picture the sizes mean nothing, so the
        // result is empty.
        return pixels ? std::string(reinterpret_cast<const char *>(pixels.get()), width * height)
                      : "";
    }
};

// `data` is the run-length stream alone, without header, marker or palette; `expected` holds the
// palette indices row after row.
struct PcxDecodeCase {
    const char *what;
    int xmax, ymax;
    std::string data;
    std::string expected;
};

// A byte with both top bits set is a run whose low six bits are its length. In the first case c3
// 07 gives three 07 and the literal 05 fills the row of four; then c2 c5 gives two c5, and 80 and
// bf, which lack the second bit, stand for themselves.
TEST_F(PcxTest, DecodesRunsAndLiterals)
{
    // In the second case the row is 3 wide: c5 09 asks for five, three are kept, and 01 opens the
    // next row. In the third, c0 44 uses up both bytes for no pixel. The last has no data, so the
    // marker 0c and the palette bytes 3 and 10 become the pixels.
    const PcxDecodeCase cases[] = {
        {"a run then a literal; top-bit-only bytes are literals", 3, 1,
         "\xc3\x07\x05"
         "\xc2\xc5\x80\xbf",
         "\x07\x07\x07\x05"
         "\xc5\xc5\x80\xbf"},
        {"the part of a run past the row end is dropped", 2, 1, "\xc5\x09\x01\x02\x03",
         "\x09\x09\x09\x01\x02\x03"},
        {"a run of length zero writes nothing", 1, 0, std::string("\xc0\x44\x01\x02", 4),
         "\x01\x02"},
        {"the bytes after the data, marker and palette included, decode as pixels", 2, 0, "",
         std::string("\x0c", 1) + PcxPalette().substr(0, 2)},
    };
    for (const PcxDecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Load(PcxFile({.xmax = c.xmax, .ymax = c.ymax}, c.data));
        ASSERT_NE(pixels, nullptr);
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(width, c.xmax + 1);
        EXPECT_EQ(height, c.ymax + 1);
        EXPECT_EQ(Pixels(), c.expected);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(palette.get()), 768), PcxPalette());
    }
    // The printed text gathers over all the cases, so one look at the end covers them.
    EXPECT_EQ(host.printed, "");
}

// 640 by 480 is the largest size accepted; RejectsBadFiles has the sizes one step beyond it in
// either direction.
TEST_F(PcxTest, LoadsTheLargestPicture)
{
    // Ten runs of 63, the longest a run byte can say, make 630 pixels, and ca adds 10 more for a
    // row of 640.
    std::string row;
    for (int i = 0; i < 10; ++i)
        row += "\xff\x21"; // 63 pixels of 0x21
    row += "\xca\x22";     // the last 10 of 0x22
    std::string data;
    for (int y = 0; y < 480; ++y)
        data += row;
    Load(PcxFile({.xmax = 639, .ymax = 479}, data));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // Column 629 is the last one the runs of 0x21 cover, so these two checks also catch rows that
    // drifted.
    EXPECT_EQ(pixels[479 * 640 + 629], 0x21);
    EXPECT_EQ(pixels[479 * 640 + 639], 0x22);
}

// These files are refused as a whole, so the palette is null as well, unlike in
// DataRunningOutKeepsOnlyThePalette, where the header is sound.
TEST_F(PcxTest, RejectsBadFiles)
{
    // 700 bytes cover a row of 641 pixels or 481 rows of one, so those cases fail on the size and
    // not for want of data. A width field of 0xffff read as signed would be -1 and give a width of
    // 0. The shortest case is 895 bytes, one less than the header and palette need.
    const std::string pixel_data = Repeat(700, 1);
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"641 pixels wide", PcxFile({.xmax = 640, .ymax = 0}, pixel_data)},
        {"481 rows high", PcxFile({.xmax = 0, .ymax = 480}, pixel_data)},
        {"width field read as unsigned", PcxFile({.xmax = 0xffff, .ymax = 0}, pixel_data)},
        {"manufacturer", PcxFile({.manufacturer = 0x0b}, "\x01")},
        {"version", PcxFile({.version = 4}, "\x01")},
        {"encoding", PcxFile({.encoding = 0}, "\x01")},
        {"bits per pixel", PcxFile({.bits = 4}, "\x01")},
        {"too short for header and palette", PcxFile({}, "").substr(0, 128 + 767)},
        {"a header only", PcxFile({}, "").substr(0, 128)},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.printed.clear();
        // Cleared for each case, since the comparisons below expect exactly one message at one
        // level.
        host.print_levels.clear();
        width = height = -1;
        Load(c.file);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(palette, nullptr);
        EXPECT_EQ(host.printed, "Bad pcx file pics/x.pcx\n");
        EXPECT_EQ(host.print_levels, std::vector<int>{PRINTLVL_NORMAL});
        // Checked inside the loop so that a buffer kept back is blamed on its own case; TearDown
        // could tell only the total.
        EXPECT_EQ(host.open_files, 0);
    }
}

TEST_F(PcxTest, MissingFileIsReportedAtDetailLevel)
{
    // Load would put a file in place, so this test primes the outputs and calls the decoder
    // itself. The message is the one for a damaged file, and the level alone tells the two apart.
    pixels = Unwritten();
    palette = Unwritten();
    LoadPCX("pics/none.pcx", &pixels, &palette, &width, &height);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(host.printed, "Bad pcx file pics/none.pcx\n");
    EXPECT_EQ(host.print_levels, std::vector<int>{PRINTLVL_DETAIL});
}

// The palette is taken from the end of the file whatever becomes of the pixels, so it must survive
// when decoding them fails.
TEST_F(PcxTest, DataRunningOutKeepsOnlyThePalette)
{
    // Pairs of 0xc0 are empty runs: a palette of them adds no pixels, and
    // after one literal it ends on a run byte without its value.
    const std::string empty_runs = "\x01" + Repeat(767, 0xc0);
    // The first case needs 64 * 64 = 4096 pixels from 779 bytes. In the second, 05 is one pixel,
    // c0 swallows the marker as the value of an empty run, and 01 is the second pixel of four. The
    // 767 bytes left make 383 empty runs and a last c0 with nothing after it.
    const struct {
        const char *what;
        std::string file;
        std::string palette;
    } cases[] = {
        {"pixels run out", PcxFile({.xmax = 63, .ymax = 63}, Repeat(10, 1)), PcxPalette()},
        {"the last run has no value", PcxFile({.xmax = 3, .ymax = 0}, "\x05\xc0", empty_runs),
         empty_runs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.printed.clear();
        host.print_levels.clear();
        Load(c.file);
        EXPECT_EQ(pixels, nullptr);
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(palette.get()), 768), c.palette);
        EXPECT_EQ(host.printed, "PCX file pics/x.pcx was malformed");
        EXPECT_EQ(host.print_levels, std::vector<int>{PRINTLVL_DETAIL});
    }
}

// A caller may pass null for the palette, width and height it does not want, and still gets its
// pixels.
TEST_F(DecoderTest, PcxOutputsMayBeOmitted)
{
    host.files["pics/x.pcx"] = PcxFile({.xmax = 1, .ymax = 0}, "\x05\x06");
    ImgBuffer pixels;
    LoadPCX("pics/x.pcx", &pixels, nullptr, nullptr, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[1], 6);
}

// ---------------------------------------------------------------- TGA

struct TgaFields {
    int id_length = 0;
    int colormap_type = 0;
    // Types 1, 2 and 3 are colour-mapped, true-colour and grey; 9, 10 and 11 are the same three
    // run-length encoded. The defaults describe one uncompressed 24-bit pixel.
    int type = 2;
    int colormap_first = 0;
    int colormap_length = 0;
    int colormap_size = 0;
    int width = 1;
    int height = 1;
    int pixel_size = 24;
    int attributes = 0x20; // top row first
};

// Writes the 18 header bytes in file order. The id, the colour map and the pixels follow in that
// order, and the tests append them.
std::string TgaHeaderBytes(const TgaFields &f)
{
    std::string out;
    PutU8(out, f.id_length);
    PutU8(out, f.colormap_type);
    PutU8(out, f.type);
    PutLe16(out, f.colormap_first);
    PutLe16(out, f.colormap_length);
    PutU8(out, f.colormap_size);
    // The picture's origin, x and then y, is left at zero.
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe16(out, f.width);
    PutLe16(out, f.height);
    PutU8(out, f.pixel_size);
    PutU8(out, f.attributes);
    return out;
}

// 5:5:5 colour, low byte first, with the top bit as given.
std::string Pack16(const Rgba &c, bool top_bit)
{
    // Five bits a channel, red highest: {248, 8, 128} gives 31, 1 and 16, which pack to 0x7c30, or
    // 0xfc30 with the top bit set, and are stored as 30 7c or 30 fc.
    const int value = ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3) | (top_bit ? 0x8000 : 0);
    std::string out;
    PutLe16(out, value);
    return out;
}

// A pixel value in the file's layout. 16-bit values leave the alpha bit
// clear: true-colour pixels are opaque regardless.
std::string EncodePixel(const Rgba &c, int pixel_size)
{
    // An 8-bit pixel carries the red channel as its grey level. The 24-bit and 32-bit layouts
    // store blue first, so the channels are written in reverse.
    switch (pixel_size) {
    case 8:
        return std::string(1, static_cast<char>(c[0]));
    case 15:
    case 16:
        return Pack16(c, false);
    case 24:
        return {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
    default:
        return {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0]),
                static_cast<char>(c[3])};
    }
}

// What LoadTGA should make of a pixel written by EncodePixel; the two must change together.
Rgba DecodedPixel(const Rgba &c, int pixel_size)
{
    switch (pixel_size) {
    case 8:
        return {c[0], c[0], c[0], 255};
    case 15:
    case 16:
        // The three bits lost in packing come back as zeros, without stretching to the full range:
        // 255 reads back as 248.
        return {static_cast<uint8_t>(c[0] & 0xf8), static_cast<uint8_t>(c[1] & 0xf8),
                static_cast<uint8_t>(c[2] & 0xf8), 255};
    case 24:
        return {c[0], c[1], c[2], 255};
    default:
        return c;
    }
}

// Run-length packets over values in file order: runs of equal values
// become run packets, everything else raw packets, at most 128 pixels each.
std::string RunLengthEncode(const std::vector<std::string> &values)
{
    // Each string is one whole pixel, so the packets count pixels whatever their size in bytes.
    // The values a a b c c become 81 a, 00 b, 81 c.
    std::string out;
    size_t i = 0;
    while (i < values.size()) {
        size_t run = 1;
        while (i + run < values.size() && run < 128 && values[i + run] == values[i])
            ++run;
        if (run >= 2) {
            // The top bit marks a run and the low seven bits hold the length less one, so the
            // longest run, 128, is written as ff.
            PutU8(out, 0x80 | static_cast<int>(run - 1));
            out += values[i];
            i += run;
            continue;
        }
        size_t raw = 1;
        // The raw packet ends before a value that equals its successor, leaving that pair to start
        // a run packet on the next round.
        while (i + raw < values.size() && raw < 128 &&
               (i + raw + 1 >= values.size() || values[i + raw] != values[i + raw + 1]))
            ++raw;
        PutU8(out, static_cast<int>(raw - 1));
        for (size_t k = 0; k < raw; ++k)
            out += values[i + k];
        i += raw;
    }
    return out;
}

// At uses the width from the last Load, so a test must know that texels is not null before it
// looks at a texel.
class TgaTest : public DecoderTest {
protected:
    ImgBuffer texels;
    int width = -1;
    int height = -1;

    void Load(const std::string &file)
    {
        texels = Unwritten();
        host.files["pics/x.tga"] = file;
        LoadTGA("pics/x.tga", &texels, &width, &height);
    }
    Rgba At(int x, int y) const { return TexelAt(texels.get(), width, x, y); }
};

// The picture the layout tests store: distinct pixels, except rows 2 and 3
// which share one colour so that run packets cross a row end.
Rgba LayoutColour(int x, int y)
{
    if (y == 2 || y == 3)
        return {200, 96, 40, 77};
    // Three is the picture's width in the layout tests, so n numbers the pixels. The colour
    // channels here and in the shared colour are multiples of 8, which 5-bit channels keep
    // exactly; the alpha is not, and counts at 32 bits alone.
    const int n = x + 3 * y;
    return {static_cast<uint8_t>(8 + 8 * n), static_cast<uint8_t>(240 - 8 * n),
            static_cast<uint8_t>(16 * y + 8 * x), static_cast<uint8_t>(10 * n + 1)};
}

// Runs 160 pictures: four types, five pixel sizes, two row directions and four interleaves. The
// expected texels depend on the pixel size and not on the type, so a type 2 file with 8-bit pixels
// reads as grey and a type 3 file with 32-bit pixels as colour.
TEST_F(TgaTest, DecodesEveryUnmappedTypeSizeAndRowLayout)
{
    constexpr int kWidth = 3;
    constexpr int kHeight = 5;
    // File row k holds picture row order[k], for picture rows stored top first.
    const struct {
        int interleave;
        // Interleave 1 stores the even rows and then the odd ones. Interleave 2 steps by four:
        // rows 0 and 4, then 1, 2 and 3. Five rows make the passes unequal in length, so a wrong
        // step between passes misplaces a row.
        std::array<int, kHeight> order;
    } layouts[] = {
        {0, {0, 1, 2, 3, 4}},
        {1, {0, 2, 4, 1, 3}},
        {2, {0, 4, 1, 2, 3}},
        {3, {0, 1, 2, 3, 4}}, // not an interleave: plain order
    };
    for (int type : {2, 3, 10, 11}) {
        for (int pixel_size : {8, 15, 16, 24, 32}) {
            for (bool top_first : {true, false}) {
                for (const auto &layout : layouts) {
                    SCOPED_TRACE(testing::Message() << "type " << type << ", " << pixel_size
                                                    << " bits, top first " << top_first
                                                    << ", interleave " << layout.interleave);
                    std::vector<std::string> values;
                    for (int k = 0; k < kHeight; ++k) {
                        const int top_row = layout.order[k];
                        // In a bottom-first file the interleave counts from the bottom, so the
                        // order is mirrored: 0, 2, 4, 1, 3 becomes 4, 2, 0, 3, 1.
                        const int row = top_first ? top_row : kHeight - 1 - top_row;
                        for (int x = 0; x < kWidth; ++x)
                            values.push_back(EncodePixel(LayoutColour(x, row), pixel_size));
                    }
                    std::string body;
                    if (type >= 9) {
                        // In plain order the six equal pixels of rows 2 and 3 become one packet,
                        // so the decoder has to carry a run over the row end and follow the row
                        // direction while inside it.
                        body = RunLengthEncode(values);
                    } else {
                        for (const std::string &v : values)
                            body += v;
                    }
                    // Bit 5 gives the row direction and the two bits above it the interleave: top
                    // first with interleave 2 is 0x20 | 0x80 = 0xa0.
                    const int attributes = (top_first ? 0x20 : 0) | (layout.interleave << 6);
                    Load(TgaHeaderBytes({.type = type, .width = kWidth, .height = kHeight,
                                         .pixel_size = pixel_size, .attributes = attributes}) +
                         body);
                    ASSERT_NE(texels, nullptr);
                    EXPECT_EQ(width, kWidth);
                    EXPECT_EQ(height, kHeight);
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x)
                            EXPECT_EQ(At(x, y), DecodedPixel(LayoutColour(x, y), pixel_size))
                                << "at " << x << "," << y;
                }
            }
        }
    }
    EXPECT_EQ(host.printed, "");
}

// Spells out two rows by hand, so the row direction is pinned without the mirroring arithmetic of
// the layout test.
TEST_F(TgaTest, BottomUpPictureStartsWithTheLastFileRow)
{
    const std::string first = EncodePixel({10, 20, 30, 0}, 24);
    const std::string last = EncodePixel({40, 50, 60, 0}, 24);
    Load(TgaHeaderBytes({.height = 2, .attributes = 0}) + first + last);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(At(0, 0), (Rgba{40, 50, 60, 255}));
    EXPECT_EQ(At(0, 1), (Rgba{10, 20, 30, 255}));
}

// The two pixels differ in the top bit alone and must come out equal. In a 16-bit colour map the
// same bit does decide the alpha, as MakeEntry shows.
TEST_F(TgaTest, SixteenBitTrueColourIsAlwaysOpaque)
{
    const Rgba colour{248, 8, 128, 0};
    Load(TgaHeaderBytes({.width = 2, .pixel_size = 16}) + Pack16(colour, false) +
         Pack16(colour, true));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(At(0, 0), (Rgba{248, 8, 128, 255}));
    EXPECT_EQ(At(1, 0), (Rgba{248, 8, 128, 255}));
}

// The picture is 3 wide and 2 high. Packet 84 repeats a pixel five times, filling row 0 and two
// pixels of row 1. Packet 06 announces seven literals where the picture has room for six, and the
// seventh is dropped without spoiling the result.
TEST_F(TgaTest, RunLengthPacketsSpanRows)
{
    const Rgba a{1, 2, 3, 4}, b{5, 6, 7, 8}, c{9, 10, 11, 12}, d{13, 14, 15, 16};
    auto px = [](const Rgba &colour) { return EncodePixel(colour, 32); };
    const struct {
        const char *what;
        std::string packets;
        std::array<Rgba, 6> expected;
    } cases[] = {
        {"0x81 repeats twice, 0x01 gives two literals",
         "\x81" + px(a) + std::string(1, '\x01') + px(b) + px(c) + "\x81" + px(d),
         {a, a, b, c, d, d}},
        {"a run across the row end", "\x84" + px(a) + std::string(1, '\x00') + px(b),
         {a, a, a, a, a, b}},
        {"a raw packet across the row end, longer than the picture",
         "\x06" + px(a) + px(b) + px(c) + px(d) + px(a) + px(b) + px(c),
         {a, b, c, d, a, b}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Load(TgaHeaderBytes({.type = 10, .width = 3, .height = 2, .pixel_size = 32}) +
             c.packets);
        ASSERT_NE(texels, nullptr);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(At(i % 3, i / 3), c.expected[i]) << "pixel " << i;
    }
}

// A colour-map entry of the given size and the texel it stands for.
struct MapEntry {
    std::string bytes;
    Rgba texel;
};

// Gives entry n both as file bytes and as the texel a lookup must return. The colour channels are
// multiples of 8, so a 16-bit entry loses nothing.
MapEntry MakeEntry(int entry_size, int n)
{
    const Rgba c{static_cast<uint8_t>(8 * n + 16), static_cast<uint8_t>(200 - 8 * n),
                 static_cast<uint8_t>(64 + 8 * n), static_cast<uint8_t>(3 * n + 7)};
    switch (entry_size) {
    case 8:
        return {std::string(1, static_cast<char>(c[0])), {c[0], c[0], c[0], 255}};
    case 16: {
        // Even entries set the top bit and are opaque, odd ones leave it clear and are
        // transparent, so the test sees both.
        const bool opaque = n % 2 == 0;
        return {Pack16(c, opaque), {c[0], c[1], c[2], static_cast<uint8_t>(opaque ? 255 : 0)}};
    }
    case 24:
        return {EncodePixel(c, 24), {c[0], c[1], c[2], 255}};
    default:
        return {EncodePixel(c, 32), c};
    }
}

TEST_F(TgaTest, MappedPicturesLookUpTheirColourMap)
{
    constexpr int kEntries = 4;
    // The indices are out of order and use all four entries; the three equal ones at the end give
    // type 9 a run packet as well as a raw one.
    const int indices[] = {2, 0, 3, 1, 1, 1};
    for (int type : {1, 9}) {
        for (int entry_size : {8, 16, 24, 32}) {
            for (int pixel_size : {8, 15, 16}) {
                SCOPED_TRACE(testing::Message() << "type " << type << ", " << entry_size
                                                << "-bit map, " << pixel_size << "-bit pixels");
                std::string map;
                for (int n = 0; n < kEntries; ++n)
                    map += MakeEntry(entry_size, n).bytes;
                std::vector<std::string> values;
                for (int index : indices) {
                    // The high byte of a 16-bit index plays no part.
                    std::string v(1, static_cast<char>(index));
                    // With the extra byte, index 2 is stored as 02 7f. A decoder that used all 16
                    // bits would look up 0x7f02, far past the four entries.
                    if (pixel_size != 8)
                        v += '\x7f';
                    values.push_back(v);
                }
                std::string body;
                if (type == 9) {
                    body = RunLengthEncode(values);
                } else {
                    for (const std::string &v : values)
                        body += v;
                }
                // The map lies between the header and the pixels, and its length in bytes follows
                // from the entry size, so a misjudged entry size also shifts the pixels.
                Load(TgaHeaderBytes({.colormap_type = 1, .type = type, .colormap_length = kEntries,
                                     .colormap_size = entry_size, .width = 3, .height = 2,
                                     .pixel_size = pixel_size}) +
                     map + body);
                ASSERT_NE(texels, nullptr);
                for (int i = 0; i < 6; ++i)
                    EXPECT_EQ(At(i % 3, i / 3), MakeEntry(entry_size, indices[i]).texel)
                        << "pixel " << i;
            }
        }
    }
}

// The header says the map starts at index 5, yet the first entry is found at 0 and the second at
// 1. Index 5, where the header would have put the first entry, reads as zero.
TEST_F(TgaTest, ColourMapFillsFromItsFirstPositionWhateverTheFirstIndex)
{
    const MapEntry e0 = MakeEntry(24, 0), e1 = MakeEntry(24, 1);
    Load(TgaHeaderBytes({.colormap_type = 1, .type = 1, .colormap_first = 5, .colormap_length = 2,
                         .colormap_size = 24, .width = 4, .pixel_size = 8}) +
         e0.bytes + e1.bytes + std::string("\x00\x01\x05\xff", 4));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(At(0, 0), e0.texel);
    EXPECT_EQ(At(1, 0), e1.texel);
    // Positions the map never reached are zero.
    EXPECT_EQ(At(2, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(At(3, 0), (Rgba{0, 0, 0, 0}));
}

TEST_F(TgaTest, ColourMapSizeLimit)
{
    // The limit applies to the first index plus the length, although the first index does not move
    // the entries: 0 + 16382 loads, while 1 + 16382 and 16000 + 383 both make 16383 and are
    // refused.
    const struct {
        int first, length;
        bool loads;
    } cases[] = {
        {0, 16382, true},
        {1, 16382, false},
        {16000, 383, false},
        {65535, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.length);
        Load(TgaHeaderBytes({.colormap_type = 1, .type = 1, .colormap_first = c.first,
                             .colormap_length = c.length, .colormap_size = 8, .pixel_size = 8}) +
             Repeat(c.length, 0x40) + std::string(1, '\0'));
        EXPECT_EQ(texels != nullptr, c.loads);
        if (texels) {
            EXPECT_EQ(At(0, 0), (Rgba{0x40, 0x40, 0x40, 255}));
        }
    }
    // A map over the limit is refused without a message, unlike the damaged files further down.
    EXPECT_EQ(host.printed, "");
}

TEST_F(TgaTest, UnusedColourMapAndIdAreSkipped)
{
    // `before_pixels` is what the decoder has to step over: three 24-bit entries are 9 bytes, and
    // two 15-bit entries are 4, as each takes two whole bytes. The run-length case ends in 00, the
    // packet byte announcing one literal. With map type 0 the length and size fields are ignored
    // and nothing is skipped.
    const struct {
        const char *what;
        TgaFields fields;
        std::string before_pixels;
    } cases[] = {
        {"true-colour with a 24-bit map", {.colormap_type = 1, .colormap_length = 3, .colormap_size = 24},
         Repeat(9, 0x55)},
        {"true-colour with a 15-bit map", {.colormap_type = 1, .colormap_length = 2, .colormap_size = 15},
         Repeat(4, 0x55)},
        {"run-length true-colour with a map",
         {.colormap_type = 1, .type = 10, .colormap_length = 1, .colormap_size = 32},
         Repeat(4, 0x55) + std::string(1, '\0')},
        {"an id", {.id_length = 5}, "hello"},
        {"an id and a map", {.id_length = 2, .colormap_type = 1, .colormap_length = 1, .colormap_size = 8},
         "id\x55"},
        {"a map type without a map", {.colormap_type = 0, .colormap_length = 3, .colormap_size = 24}, ""},
        {"colour-mapped type without a map reads grey", {.type = 1, .pixel_size = 8}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int size = c.fields.pixel_size;
        Load(TgaHeaderBytes(c.fields) + c.before_pixels + EncodePixel({120, 130, 140, 150}, size));
        ASSERT_NE(texels, nullptr);
        EXPECT_EQ(At(0, 0), DecodedPixel({120, 130, 140, 150}, size));
    }
}

// A format the decoder does not support goes through the host's Error, while damaged data in a
// supported format is printed and yields null; see DamagedFilesYieldNoPicture.
TEST_F(TgaTest, UnsupportedPicturesRaiseErrors)
{
    const std::string type_error = "LoadTGA: Only type 1 (map), 2 (RGB), 3 (mono), 9 (RLEmap), "
                                   "10 (RLERGB), 11 (RLEmono) TGA images supported\n";
    const std::string size_error =
        "LoadTGA: Only 8, 15, 16, 24 and 32 bit images (with colormaps) supported\n";
    const std::string map_error = "LoadTGA: Only 8, 16, 24 and 32 bit colormaps supported\n";
    // Type 255 with 12-bit pixels breaks two rules and reports the type, which fixes the order of
    // the checks. A 15-bit map is an error here because the picture uses it; skipped in a
    // true-colour file, the same size is accepted.
    const struct {
        TgaFields fields;
        std::string message;
    } cases[] = {
        {{.type = 0}, type_error},
        {{.type = 4}, type_error},
        {{.type = 32}, type_error},
        {{.type = 255, .pixel_size = 12}, type_error},
        {{.pixel_size = 0}, size_error},
        {{.pixel_size = 12}, size_error},
        {{.type = 9, .pixel_size = 33}, size_error},
        {{.colormap_type = 1, .type = 1, .colormap_length = 1, .colormap_size = 15, .pixel_size = 8},
         map_error},
        {{.colormap_type = 1, .type = 9, .colormap_length = 1, .colormap_size = 0, .pixel_size = 8},
         map_error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        host.files["pics/x.tga"] = TgaHeaderBytes(c.fields) + Repeat(64, 0);
        ImgBuffer result;
        // Error leaves by an exception and does not return to the decoder, so the file buffer has
        // to be released on that way out as well. ExpectHostError gives level -1 when nothing was
        // raised, which fails the next check.
        const HostErrorRaised raised =
            ExpectHostError([&] { LoadTGA("pics/x.tga", &result, nullptr, nullptr); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_EQ(raised.message, c.message);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(host.open_files, 0);
    }
}

// Most cases stop just short of what their header promises, so a bounds check that is off by one
// shows.
TEST_F(TgaTest, DamagedFilesYieldNoPicture)
{
    const std::string pixel = EncodePixel({1, 2, 3, 4}, 32);
    const TgaFields two_by_two{.width = 2, .height = 2, .pixel_size = 32};
    const TgaFields rle = {.type = 10, .width = 2, .height = 2, .pixel_size = 32};
    const TgaFields mapped = {.colormap_type = 1, .type = 1, .colormap_length = 4,
                              .colormap_size = 24, .pixel_size = 8};
    const std::string truncated = "LoadTGA: pics/x.tga is truncated\n";
    // The map needs 4 * 3 = 12 bytes and has 11; the raw picture needs 16 and has 15. Packet 82
    // covers three of four pixels, and the next packet is missing or lacks half its value. In the
    // 200-wide picture the first packet of 128 pixels is whole and the second runs dry. The
    // 8193-wide file has all its pixels, so its size alone is at fault, while 8192 by 8192 passes
    // the size check and then runs out.
    const struct {
        const char *what;
        std::string file;
        std::string message;
    } cases[] = {
        {"empty", "", truncated},
        {"header cut short", TgaHeaderBytes({}).substr(0, 17), truncated},
        {"id past the end", TgaHeaderBytes({.id_length = 10}) + "abc", truncated},
        {"colour map cut short", TgaHeaderBytes(mapped) + Repeat(11, 1), truncated},
        {"unused colour map cut short",
         TgaHeaderBytes({.colormap_type = 1, .colormap_length = 4, .colormap_size = 24}) +
             Repeat(11, 1),
         truncated},
        {"raw pixels one byte short",
         TgaHeaderBytes(two_by_two) + pixel + pixel + pixel + pixel.substr(0, 3), truncated},
        {"packet byte missing", TgaHeaderBytes(rle) + "\x82" + pixel, truncated},
        {"run value cut short", TgaHeaderBytes(rle) + "\x82" + pixel + "\x80" + pixel.substr(0, 2),
         truncated},
        {"raw packet cut short",
         TgaHeaderBytes({.type = 10, .width = 200, .pixel_size = 32}) + "\x7f" + Repeat(512, 9) +
             "\x7f" + Repeat(100, 9),
         truncated},
        {"zero width", TgaHeaderBytes({.width = 0}) + pixel, "LoadTGA: pics/x.tga: bad size 0x1\n"},
        {"zero height", TgaHeaderBytes({.height = 0}) + pixel, "LoadTGA: pics/x.tga: bad size 1x0\n"},
        {"wider than the limit", TgaHeaderBytes({.width = 8193}) + Repeat(8193 * 3, 0),
         "LoadTGA: pics/x.tga: bad size 8193x1\n"},
        {"huge picture in a small file", TgaHeaderBytes({.type = 10, .width = 8192, .height = 8192}) +
                                             "\xff" + pixel,
         truncated},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.printed.clear();
        Load(c.file);
        EXPECT_EQ(texels, nullptr);
        EXPECT_EQ(host.printed, c.message);
        EXPECT_EQ(host.open_files, 0);
    }
}

// A missing TGA or JPEG file says nothing at all, where LoadPCX prints a message at detail level.
TEST_F(TgaTest, MissingFileIsSilent)
{
    texels = Unwritten();
    LoadTGA("pics/none.tga", &texels, &width, &height);
    EXPECT_EQ(texels, nullptr);
    EXPECT_EQ(host.printed, "");
}

// ---------------------------------------------------------------- JPEG

// Left half one colour, right half another.
JpegPicture TwoColours(int width, int height, const std::vector<uint8_t> &left,
                       const std::vector<uint8_t> &right, J_COLOR_SPACE space = JCS_RGB)
{
    // The number of components comes from `left`; `right` must have as many, or the samples would
    // not fill whole pixels.
    JpegPicture picture{width, height, static_cast<int>(left.size()), space, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (uint8_t v : (x < width / 2 ? left : right))
                picture.samples.push_back(v);
    return picture;
}

// The seed is fixed, so the file is the same on each run. Noise compresses badly, which leaves
// plenty of scan data for the tests that cut a file in the middle of it.
JpegPicture Noise(int width, int height)
{
    JpegPicture picture{width, height, 3, JCS_RGB, {}};
    uint32_t seed = 12345;
    for (int i = 0; i < width * height * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Taken from the middle bits, because the low bits of such a generator repeat after a
        // short period.
        picture.samples.push_back(static_cast<uint8_t>(seed >> 16));
    }
    return picture;
}

constexpr uint8_t kFrameMarker = 0xc0; // baseline frame header
constexpr uint8_t kScanMarker = 0xda;

// Returns the place of the 0xff byte before the marker, the first such pair in the file. In a
// frame header the length follows at +2, the height at +5 and the width at +7, each two bytes with
// the high one first; the tests below patch those places.
size_t FindMarker(const std::string &file, uint8_t marker)
{
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (static_cast<uint8_t>(file[i]) == 0xff && static_cast<uint8_t>(file[i + 1]) == marker)
            return i;
    return std::string::npos;
}

// JPEG is lossy, so the colour may be off by up to 4 a channel. The alpha is not in the file and
// must be exactly 255.
void ExpectNear(const Rgba &texel, int r, int g, int b)
{
    EXPECT_NEAR(texel[0], r, 4);
    EXPECT_NEAR(texel[1], g, 4);
    EXPECT_NEAR(texel[2], b, 4);
    EXPECT_EQ(texel[3], 255);
}

class JpgTest : public DecoderTest {
protected:
    ImgBuffer texels;
    int width = -1;
    int height = -1;

    void Load(const std::string &file)
    {
        texels = Unwritten();
        host.files["pics/x.jpg"] = file;
        LoadJPG("pics/x.jpg", &texels, &width, &height);
    }
    Rgba At(int x, int y) const { return TexelAt(texels.get(), width, x, y); }
};

TEST_F(JpgTest, DecodesAJfifPicture)
{
    Load(Compress(TwoColours(16, 8, {200, 40, 30}, {20, 60, 220})));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    for (int y = 0; y < 8; ++y) {
        // Columns 1 and 14 lie well away from the change of colour at column 8, where compression
        // could blend the halves.
        ExpectNear(At(1, y), 200, 40, 30);
        ExpectNear(At(14, y), 20, 60, 220);
    }
    EXPECT_EQ(host.printed, "");
}

TEST_F(JpgTest, DecodesAProgressivePicture)
{
    JpegPicture picture = TwoColours(32, 16, {10, 200, 90}, {250, 250, 250});
    picture.progressive = true;
    Load(Compress(picture));
    ASSERT_NE(texels, nullptr);
    ExpectNear(At(0, 15), 10, 200, 90);
    ExpectNear(At(31, 0), 250, 250, 250);
}

TEST_F(JpgTest, RejectsOtherIdentifiers)
{
    std::string exif = Compress(TwoColours(8, 8, {1, 2, 3}, {4, 5, 6}));
    // Bytes 6 to 9 hold the identifier, after the start marker, the segment marker and its length.
    // The rest stays a sound picture, so it is the name that gets it refused. The 9-byte case ends
    // inside the identifier.
    exif.replace(6, 4, "Exif");
    const std::string cases[] = {exif, exif.substr(0, 9), ""};
    for (const std::string &file : cases) {
        host.printed.clear();
        Load(file);
        EXPECT_EQ(texels, nullptr);
        EXPECT_EQ(host.printed, "Invalid JPEG header: pics/x.jpg\n");
    }
}

TEST_F(JpgTest, TruncatedPictureKeepsItsSize)
{
    const std::string full = Compress(Noise(64, 64));
    const size_t scan = FindMarker(full, kScanMarker);
    ASSERT_NE(scan, std::string::npos);
    // Keeps the headers and half of what follows the scan marker. The library makes up the missing
    // rows, so a picture of full size comes back along with the warning.
    Load(full.substr(0, scan + (full.size() - scan) / 2));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    EXPECT_NE(host.printed.find("Premature end of JPEG data\n"), std::string::npos);
}

// The library asks for more data once for every marker it still expects;
// a file cut inside its tables is told of once, not once per marker.
TEST_F(JpgTest, ACutInsideTheTablesIsToldOnce)
{
    const std::string full = Compress(Noise(16, 16));
    // 0xc4 marks a Huffman table. Six bytes keep the marker, its length and two bytes of the
    // table, so the data ends inside it, before any picture data.
    const size_t huffman = FindMarker(full, 0xc4);
    ASSERT_NE(huffman, std::string::npos);
    Load(full.substr(0, huffman + 6));
    EXPECT_EQ(texels, nullptr);
    size_t told = 0;
    for (size_t at = host.printed.find("Premature end of JPEG data\n"); at != std::string::npos;
         at = host.printed.find("Premature end of JPEG data\n", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << host.printed;
}

// The library's warnings would go to the process's standard error; they
// reach the host's console, naming the decoder.
TEST_F(JpgTest, WarningsGoToTheConsole)
{
    std::string file = Compress(Noise(16, 16));
    const size_t scan = FindMarker(file, kScanMarker);
    ASSERT_NE(scan, std::string::npos);
    // Three bytes that form no marker, put just before the scan marker. The library skips them
    // with a warning, and the picture still decodes.
    file.insert(scan, "\x01\x02\x03");
    // Started just before the decode and ended right after it, so the text holds what the decoder
    // wrote to standard error and nothing else.
    StderrCapture error_output;
    Load(file);
    EXPECT_EQ(error_output.Finish(), "");
    EXPECT_NE(texels, nullptr);
    EXPECT_NE(host.printed.find("LoadJPG: Corrupt JPEG data: 3 extraneous bytes before marker 0xda\n"),
              std::string::npos)
        << host.printed;
}

// One component is neither of the layouts the decoder takes, three or four, so a sound grey file
// is turned down.
TEST_F(JpgTest, GreyscaleIsRefused)
{
    Load(Compress(TwoColours(8, 8, {30}, {220}, JCS_GRAYSCALE)));
    EXPECT_EQ(texels, nullptr);
    EXPECT_EQ(host.printed, "Invalid JPEG colour components\n");
}

// The last channel is 255, no black, in both halves, so the other three should come through as
// red, green and blue unchanged.
TEST_F(JpgTest, FourComponentPicturesDecodeToRgb)
{
    // The library marks CMYK files with an Adobe segment, whose channels
    // are stored inverted: 255 is no ink.
    Load(Compress(TwoColours(16, 8, {255, 255, 255, 255}, {200, 100, 50, 255}, JCS_CMYK)));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    ExpectNear(At(0, 0), 255, 255, 255);
    ExpectNear(At(15, 7), 200, 100, 50);
}

TEST_F(JpgTest, CorruptStreamsYieldNoPicture)
{
    const std::string good = Compress(Noise(32, 32));
    const size_t frame = FindMarker(good, kFrameMarker);
    const size_t scan = FindMarker(good, kScanMarker);
    ASSERT_NE(frame, std::string::npos);
    ASSERT_NE(scan, std::string::npos);
    // The first segment's length counts its own two bytes but not the two of the marker. With the
    // start marker and segment marker before it, a length of 16 puts the end at byte 20.
    const size_t app0_end = 4 + ((static_cast<uint8_t>(good[4]) << 8) | static_cast<uint8_t>(good[5]));

    std::string zero_width = good;
    zero_width[frame + 7] = 0;
    zero_width[frame + 8] = 0;
    std::string bad_frame_length = good;
    // A length of 2 covers the length field alone and leaves no room for the frame's own fields.
    bad_frame_length[frame + 2] = 0;
    bad_frame_length[frame + 3] = 2;
    // A second frame header inside the picture data is found only after every
    // row has been decoded into the texel buffer.
    std::string second_frame = good.substr(0, scan + (good.size() - scan) / 2) +
                               good.substr(frame, scan - frame) + "\xff\xd9";
    std::string garbage = good.substr(0, app0_end);
    // A remainder of 251 is at most 250, so no 0xff occurs and the decoder finds no marker in the
    // garbage.
    for (int i = 0; i < 300; ++i)
        garbage.push_back(static_cast<char>((i * 37) % 251 == 0xff ? 0 : (i * 37) % 251));

    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"garbage after the JFIF segment", garbage},
        {"zero width", zero_width},
        {"bogus segment length", bad_frame_length},
        {"a second frame after the rows", second_frame},
        {"no frame at all", good.substr(0, app0_end)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.printed.clear();
        Load(c.file);
        EXPECT_EQ(texels, nullptr);
        // The wording after the prefix depends on which check in the library gave up, so the
        // prefix alone is compared.
        EXPECT_NE(host.printed.find("LoadJPG: "), std::string::npos) << host.printed;
        EXPECT_EQ(host.open_files, 0);
    }
}

TEST_F(JpgTest, OversizePicturesAreRefusedBeforeDecoding)
{
    std::string file = Compress(Noise(16, 16));
    const size_t frame = FindMarker(file, kFrameMarker);
    ASSERT_NE(frame, std::string::npos);
    // Width 9000, big-endian, in the frame header.
    file[frame + 7] = static_cast<char>(9000 >> 8);
    // 9000 is 0x2328, written as 23 28. The scan still holds a picture 16 wide, so decoding it at
    // this width would bring warnings; the exact message shows that the size was refused first.
    file[frame + 8] = static_cast<char>(9000 & 0xff);
    Load(file);
    EXPECT_EQ(texels, nullptr);
    EXPECT_EQ(host.printed, "LoadJPG: pics/x.jpg: bad size 9000x16\n");
}

// A small file can name many scans, and each one costs a pass over the picture, so the decoder
// stops after 256.
TEST_F(JpgTest, EndlessScansAreCutOff)
{
    // A valid progressive script of 384 scans: every coefficient of every
    // component sent in two bit steps.
    std::vector<jpeg_scan_info> scans;
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass sends all bits but the lowest (0, 1), the second adds that bit (1, 0).
        // Each pass has 3 scans for the first coefficients and 3 * 63 = 189 for the others, 192
        // together and 384 in two passes.
        const int ah = pass, al = 1 - pass;
        for (int comp = 0; comp < 3; ++comp)
            scans.push_back({1, {comp}, 0, 0, ah, al});
        for (int comp = 0; comp < 3; ++comp)
            for (int k = 1; k < 64; ++k)
                scans.push_back({1, {comp}, k, k, ah, al});
    }
    JpegPicture picture = Noise(8, 8);
    // The picture borrows this array, so the vector has to outlive the call to Compress and must
    // not grow after this line.
    picture.scans = scans.data();
    picture.scan_count = static_cast<int>(scans.size());
    Load(Compress(picture));
    EXPECT_EQ(texels, nullptr);
    EXPECT_EQ(host.printed, "LoadJPG: more than 256 scans\n");
}

TEST_F(JpgTest, MissingFileIsSilent)
{
    texels = Unwritten();
    LoadJPG("pics/none.jpg", &texels, &width, &height);
    EXPECT_EQ(texels, nullptr);
    EXPECT_EQ(host.printed, "");
}

// Calls the source's functions directly, as the library would while decoding, to test the edges of
// the block without needing a file that reaches them.
TEST_F(DecoderTest, MemorySourceStaysInsideItsBlock)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before the decompressor is created, since creation
    // itself reports errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    const uint8_t block[10] = {};
    jpeg_mem_src(&cinfo, std::span<const uint8_t>(block));
    jpeg_source_mgr *src = cinfo.src;
    EXPECT_EQ(src->next_input_byte, block);
    EXPECT_EQ(src->bytes_in_buffer, 10u);

    src->skip_input_data(&cinfo, 4);
    EXPECT_EQ(src->next_input_byte, block + 4);
    EXPECT_EQ(src->bytes_in_buffer, 6u);
    // A negative skip must change nothing; taken as unsigned it would be a huge step forward.
    src->skip_input_data(&cinfo, -3);
    EXPECT_EQ(src->bytes_in_buffer, 6u);
    // A skip past the end stops at the end, with no bytes left, instead of letting the count wrap.
    src->skip_input_data(&cinfo, 1000);
    EXPECT_EQ(src->next_input_byte, block + 10);
    EXPECT_EQ(src->bytes_in_buffer, 0u);

    // Once the block is used up, the source supplies an end-of-image marker, ff d9, so that the
    // library finishes instead of waiting for more data.
    ASSERT_TRUE(src->fill_input_buffer(&cinfo));
    ASSERT_EQ(src->bytes_in_buffer, 2u);
    EXPECT_EQ(src->next_input_byte[0], 0xff);
    EXPECT_EQ(src->next_input_byte[1], JPEG_EOI);
    EXPECT_EQ(host.printed, "Premature end of JPEG data\n");
    jpeg_destroy_decompress(&cinfo);
}

// ---------------------------------------------------------------- WAL header

std::string WalFile(int64_t width, int64_t height, int64_t offset, size_t size)
{
    // Thirty-two bytes of name, then width, height and offset at 32, 36 and 40, so the fields end
    // at byte 44. The final resize pads with pixel bytes or cuts the file to the size asked for.
    std::string file(32, 'n');
    PutLe32(file, width);
    PutLe32(file, height);
    PutLe32(file, offset);
    file.resize(size, '\x07');
    return file;
}

TEST(WalHeader, ReadsSizeAndPixels)
{
    // Offset 100 leaves a gap after the fields, and 100 + 4 * 2 = 108 ends exactly at the end of
    // the file, the tightest fit that must be accepted.
    const std::string file = WalFile(4, 2, 100, 108);
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    WalHeader header;
    ASSERT_TRUE(Wal_ReadHeader({bytes, file.size()}, header));
    EXPECT_EQ(header.width, 4);
    EXPECT_EQ(header.height, 2);
    EXPECT_EQ(header.offset, 100);
    // The pixels are a view into the file's bytes and not a copy, so the file has to outlive the
    // header.
    EXPECT_EQ(header.pixels.data(), bytes + 100);
    EXPECT_EQ(header.pixels.size(), 8u);
}

TEST(WalHeader, RejectsDamagedHeaders)
{
    // With the pixels at 44, a 4 by 2 picture needs 52 bytes, and the second case has 51. The last
    // case's area is 65536 * 65536 = 2^32, which is 0 in 32 bits and would seem to fit any file.
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"shorter than the fields", WalFile(4, 2, 44, 52).substr(0, 43)},
        {"pixels one byte past the end", WalFile(4, 2, 44, 51)},
        {"offset past the end", WalFile(1, 1, 1000, 52)},
        {"negative offset", WalFile(1, 1, -1, 52)},
        {"zero width", WalFile(0, 2, 44, 52)},
        {"negative height", WalFile(4, -2, 44, 52)},
        {"area wrapping 32 bits", WalFile(65536, 65536, 44, 52)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WalHeader header;
        // A mark to show that a refused header leaves the caller's struct as it was, here by its
        // width.
        header.width = 77;
        EXPECT_FALSE(Wal_ReadHeader(
            {reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size()}, header));
        EXPECT_EQ(header.width, 77);
    }
}

} // namespace
