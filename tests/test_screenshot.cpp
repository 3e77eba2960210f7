// The "screenshot" and "screenshotjpeg" commands on Mesa's GL in a private X
// server: numbering, the TGA layout and row order, the JPEG quality and row
// order, and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <GL/gl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "glbind/kgl.h"
#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "xserver.h"

// The out-of-memory cases ask for more than any allocator can give; under
// AddressSanitizer that must come back as null instead of ending the test.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

namespace fs = std::filesystem;

// Both texts are complete lines, newline included. Tests that compare them for equality with the
// cleared print record therefore also show that nothing else was printed.
const std::string kTgaFailed = "SCR_ScreenShot_f: Couldn't create a file\n";
const std::string kJpegFailed = "GL_ScreenShot_JPG: Couldn't create a file\n";

struct Rgb {
    int r, g, b;
};

// Paints a rectangle of the back buffer, window pixels with y down.
void Paint(int x, int y, int width, int height, Rgb colour)
{
    kglEnable(GL_SCISSOR_TEST);
    // GL counts scissor rows from the bottom, so y is flipped. In a 480-row window the upper half,
    // y 0 and height 240, starts at GL row 480 - 0 - 240 = 240.
    kglScissor(x, vid.height - y - height, width, height);
    kglClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1);
    // The scissor box confines the clear; without it a second Paint would wipe out the first.
    kglClear(GL_COLOR_BUFFER_BIT);
    kglDisable(GL_SCISSOR_TEST);
    kglClearColor(0, 0, 0, 1);
}

// A file that cannot be opened gives an empty string, which the callers' size checks then report.
std::string ReadWhole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cast keeps bytes above 127 positive where char is signed: 200 would otherwise read as -56.
// at() throws if the file is shorter than the offset asked for.
int Byte(const std::string &data, size_t at) { return static_cast<unsigned char>(data.at(at)); }

// Counts regular files at every depth but not folders, so a "screenshots" folder left empty still
// counts as 0. The directory itself must exist, or the iterator throws.
int FileCount(const fs::path &dir)
{
    int count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            ++count;
    return count;
}

// A decoded JPEG: size and RGB rows from the top.
struct Jpeg {
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;
    // Stays all zero when the file could not be opened or has no table 0. It then equals no real
    // table, whose entries are at least 1.
    unsigned short luma_table[DCTSIZE2] = {};

    // Takes three bytes a pixel and checks no bounds, so callers first assert the size and the
    // component count. In a 640-wide picture, x 319 of row 2 starts at (2 * 640 + 319) * 3 = 4797.
    Rgb At(int x, int y) const
    {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }
};

// A missing file gives a Jpeg of width 0 and no pixels, which the callers' comparisons catch. A
// corrupt one ends the whole test program, because the error handler of jpeg_std_error exits.
Jpeg DecodeJpeg(const fs::path &path)
{
    Jpeg out;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return out;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // The quantisation tables are known once the header is read. They are copied here because
    // destroying the decompressor frees them.
    if (cinfo.quant_tbl_ptrs[0])
        for (int i = 0; i < DCTSIZE2; ++i)
            out.luma_table[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.components = cinfo.output_components;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.components);
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out afresh from
    // it before each call.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() +
                       static_cast<size_t>(cinfo.output_scanline) * out.width * out.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return out;
}

// The luminance quantisation table libjpeg's defaults give at a quality.
std::vector<unsigned short> LumaTableAt(int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // jpeg_set_defaults chooses its settings from the input colour space, so this has to be set
    // before it. No image is compressed; the object serves just to have the table computed.
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // TRUE holds the entries to the 1 to 255 that baseline JPEG allows.
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::vector<unsigned short> table(cinfo.quant_tbl_ptrs[0]->quantval,
                                      cinfo.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
    jpeg_destroy_compress(&cinfo);
    return table;
}

// The tolerance applies to each channel by itself. The TGA tests pass 0 for an exact match, the
// JPEG test 12 because its compression is lossy.
bool Near(const Rgb &a, const Rgb &b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Lowers the file-size limit so writes to regular files fail, the way a
// full disk makes them fail.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ kills the process that writes past the limit. Ignored, it lets the
        // write fail with an error the command can handle.
        previous_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Lowering the soft limit alone lets the destructor raise it again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the signal handler returns, so no write can meet the low
        // limit with the killing default in place.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous_handler);
    }
    rlimit saved{};
    sighandler_t previous_handler;
};

// The two colours differ by at least 80 in every channel, far beyond the JPEG tolerance, and
// neither has equal red and blue, so swapped rows or swapped channels both show.
constexpr Rgb kTop{10, 20, 200};
constexpr Rgb kBottom{200, 100, 30};

// Starting the renderer is left to the tests instead of SetUp, because one of them needs R_Init to
// fail.
class ScreenShot : public ModuleInGameDir {
protected:
    void SetUp() override
    {
        ModuleInGameDir::SetUp();
        ServeStartupFiles(host);
    }

    void Start()
    {
        // A failed ASSERT inside StartOn returns from StartOn alone, so the failure has to be
        // looked for here before a frame is begun.
        StartOn("libGL.so.1");
        if (HasFatalFailure())
            return;
        R_BeginFrame(0);
        // Drops the startup messages, so that a test can compare the whole print record with what
        // a command printed.
        host.printed.clear();
    }

    // Paints the window's upper half kTop and its lower half kBottom.
    static void PaintHalves()
    {
        Paint(0, 0, vid.width, vid.height / 2, kTop);
        // Taking the height less its half gives the lower part the extra row when the height is
        // odd.
        Paint(0, vid.height / 2, vid.width, vid.height - vid.height / 2, kBottom);
    }

    // Makes an empty file. Its size of 0 is the mark by which tests later see that a command left
    // it alone.
    void Touch(const std::string &name)
    {
        fs::create_directories(shots);
        std::ofstream(shots / name).flush();
    }

    const fs::path shots = game_dir / "screenshots";
};

TEST_F(ScreenShot, TakesTheFirstNumberWithoutAFile)
{
    Start();
    struct Case {
        std::vector<const char *> present;
        const char *expected;
    };
    // The second case has a gap at 00, which must be filled although 07 is the highest number
    // present. In the last case nothing is touched after the folder is removed, so the command has
    // to make the folder itself.
    const Case cases[] = {
        {{"korrin00.tga", "korrin01.tga"}, "korrin02.tga"},
        {{"korrin01.tga", "korrin02.tga", "korrin07.tga"}, "korrin00.tga"},
        {{}, "korrin00.tga"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove_all(shots);
        for (const char *name : c.present)
            Touch(name);
        host.printed.clear();
        host.Run("screenshot");
        EXPECT_EQ(host.printed, std::string("Wrote ") + c.expected + "\n");
        EXPECT_GT(fs::file_size(shots / c.expected), 0u);
        for (const char *name : c.present)
            EXPECT_EQ(fs::file_size(shots / name), 0u) << name << " was overwritten";
    }
}

TEST_F(ScreenShot, TgaIsBottomUpBgrWithItsHeader)
{
    Start();
    PaintHalves();
    ASSERT_TRUE(host.Run("screenshot"));
    const std::string tga = ReadWhole(shots / "korrin00.tga");
    // An 18-byte header and 640 * 480 * 3 = 921600 bytes of pixels, with nothing after them.
    ASSERT_EQ(tga.size(), 18u + 640u * 480u * 3u);

    // Bytes without a case must be 0. The sizes are stored low byte first: 640 is 128 and 2, 480
    // is 224 and 1. Type 2 is uncompressed true colour, at 24 bits a pixel.
    for (size_t i = 0; i < 18; ++i) {
        int expected = 0;
        switch (i) {
        case 2: expected = 2; break;
        case 12: expected = 640 & 0xff; break;
        case 13: expected = 640 >> 8; break;
        case 14: expected = 480 & 0xff; break;
        case 15: expected = 480 >> 8; break;
        case 16: expected = 24; break;
        }
        EXPECT_EQ(Byte(tga, i), expected) << "header byte " << i;
    }
    // The first stored row is the window's bottom row, blue byte first.
    auto stored = [&](int x, int row) {
        const size_t at = 18 + (static_cast<size_t>(row) * 640 + x) * 3;
        return Rgb{Byte(tga, at + 2), Byte(tga, at + 1), Byte(tga, at)};
    };
    // Stored rows 239 and 240 lie on either side of the seam: row 239 is window row 479 - 239 =
    // 240, the first of the lower half. A picture one row off would fail here.
    for (int x : {0, 639}) {
        EXPECT_TRUE(Near(stored(x, 0), kBottom, 0)) << stored(x, 0);
        EXPECT_TRUE(Near(stored(x, 239), kBottom, 0)) << stored(x, 239);
        EXPECT_TRUE(Near(stored(x, 240), kTop, 0)) << stored(x, 240);
        EXPECT_TRUE(Near(stored(x, 479), kTop, 0)) << stored(x, 479);
    }
}

TEST_F(ScreenShot, RowsOfAnOddWidthArePackedWithoutPadding)
{
    Start();
    // The halves are side by side here, so that a sideways shift of the rows moves the seam at
    // column 320.
    Paint(0, 0, 320, 480, kTop);
    Paint(320, 0, 320, 480, kBottom);
    const int window_width = vid.width;
    vid.width = 639; // three bytes a row short of a multiple of four
    // A row is 639 * 3 = 1917 bytes, which this alignment would pad to 1920. If the command packed
    // with it, every row would slip one more pixel, and row 100 would be 100 pixels out.
    kglPixelStorei(GL_PACK_ALIGNMENT, 8);
    host.Run("screenshot");
    vid.width = window_width;
    GLint alignment = 0;
    kglGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8); // handed back as found

    const std::string tga = ReadWhole(shots / "korrin00.tga");
    ASSERT_EQ(tga.size(), 18u + 639u * 480u * 3u);
    EXPECT_EQ(Byte(tga, 12) | Byte(tga, 13) << 8, 639);
    // Row 0 would look right even with padding; the later rows are the ones that reveal it.
    for (int row : {0, 100, 479}) {
        for (auto [x, colour] : {std::pair{0, kTop}, {319, kTop}, {320, kBottom}, {638, kBottom}}) {
            const size_t at = 18 + (static_cast<size_t>(row) * 639 + x) * 3;
            const Rgb c{Byte(tga, at + 2), Byte(tga, at + 1), Byte(tga, at)};
            EXPECT_TRUE(Near(c, colour, 0)) << "row " << row << " column " << x << ": " << c;
        }
    }
}

TEST_F(ScreenShot, JpegRunsTopRowFirst)
{
    Start();
    PaintHalves();
    host.Run("screenshotjpeg");
    EXPECT_EQ(host.printed, "Wrote korrin000.jpg\n");
    const Jpeg jpeg = DecodeJpeg(shots / "korrin000.jpg");
    ASSERT_EQ(jpeg.width, 640);
    ASSERT_EQ(jpeg.height, 480);
    ASSERT_EQ(jpeg.components, 3);
    for (int x : {0, 320, 639}) {
        // Row 0 is the window's top, the reverse of the TGA. Rows 200 and 280 keep 40 rows away
        // from the seam at 240, where compression could blur the colours.
        EXPECT_TRUE(Near(jpeg.At(x, 0), kTop, 12)) << jpeg.At(x, 0);
        EXPECT_TRUE(Near(jpeg.At(x, 200), kTop, 12)) << jpeg.At(x, 200);
        EXPECT_TRUE(Near(jpeg.At(x, 280), kBottom, 12)) << jpeg.At(x, 280);
        EXPECT_TRUE(Near(jpeg.At(x, 479), kBottom, 12)) << jpeg.At(x, 479);
    }
}

TEST_F(ScreenShot, JpegQualityIsTheSettingTruncated)
{
    Start();
    ASSERT_NE(LumaTableAt(85), LumaTableAt(86)); // the tables tell qualities apart
    // Rounding instead of truncating would give 86 for "85.9" and 41 for "40.99".
    const std::pair<const char *, int> cases[] = {{"85.9", 85}, {"85", 85}, {"40.99", 40}};
    for (auto [setting, quality] : cases) {
        SCOPED_TRACE(setting);
        // With the folder gone the next shot is number 000 again; otherwise the decoder below
        // would reread the first case's file.
        fs::remove_all(shots);
        host.Set("gl_jpg_quality", setting);
        host.Run("screenshotjpeg");
        const Jpeg jpeg = DecodeJpeg(shots / "korrin000.jpg");
        const std::vector<unsigned short> table(jpeg.luma_table, jpeg.luma_table + DCTSIZE2);
        EXPECT_EQ(table, LumaTableAt(quality));
    }
}

TEST_F(ScreenShot, EveryNumberTakenWritesNothing)
{
    Start();
    struct Case {
        const char *command;
        const char *pattern;
        int count;
        const std::string &message;
    };
    // The counts are what the digits can hold: 00 to 99 for the TGA, 000 to 999 for the JPEG.
    const Case cases[] = {
        {"screenshot", "korrin%02d.tga", 100, kTgaFailed},
        {"screenshotjpeg", "korrin%03d.jpg", 1000, kJpegFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(shots);
        for (int n = 0; n < c.count; ++n) {
            char name[32];
            snprintf(name, sizeof name, c.pattern, n);
            Touch(name);
        }
        host.printed.clear();
        host.Run(c.command);
        EXPECT_EQ(host.printed, c.message);
        // An unchanged count rules out a file under a further number, and the zero sizes below
        // rule out an overwritten one.
        EXPECT_EQ(FileCount(shots), c.count);
        for (const auto &entry : fs::directory_iterator(shots))
            EXPECT_EQ(entry.file_size(), 0u) << entry.path();
    }
}

// Every way a shot can fail leaves no file behind, and says so where a
// message is expected.
TEST_F(ScreenShot, FailuresLeaveNoFileBehind)
{
    Start();
    PaintHalves();
    auto run = [&](const char *command) {
        host.printed.clear();
        host.Run(command);
    };

    // A write that fails part-way (the disk fills up).
    const std::string jpeg_error = "GL_ScreenShot_JPG: ";
    // The JPEG case gives just the start of its message, so the check below compares no more than
    // the length of the expected text.
    for (auto [command, failed] :
         {std::pair{"screenshot", kTgaFailed}, std::pair{"screenshotjpeg", jpeg_error}}) {
        SCOPED_TRACE(std::string("write fails: ") + command);
        fs::remove_all(shots);
        {
            // 100 bytes let the file be created but are far too few for the picture. The inner
            // block ends the limit before the results are checked.
            FileSizeLimit limit(100);
            run(command);
        }
        EXPECT_EQ(host.printed.substr(0, failed.size()), failed) << host.printed;
        // Counts from the game directory, so a partial file left outside the screenshots folder
        // would be found too.
        EXPECT_EQ(FileCount(game_dir), 0);
    }

    // No memory for the pixels: the TGA says so, the JPEG stays silent.
    for (auto [command, failed] : {std::pair{"screenshot", kTgaFailed},
                                   std::pair{"screenshotjpeg", std::string()}}) {
        SCOPED_TRACE(std::string("no memory: ") + command);
        fs::remove_all(shots);
        // The claimed size asks for about 1.4e19 bytes at three a pixel. The real size is put back
        // before the checks, since vid is shared with the renderer.
        const VideoDef window = vid;
        vid.width = INT_MAX;
        vid.height = INT_MAX;
        run(command);
        vid = window;
        EXPECT_EQ(host.printed, failed);
        EXPECT_EQ(FileCount(game_dir), 0);
    }

    // The folder cannot be made: a file of its name is in the way.
    for (auto [command, failed] :
         {std::pair{"screenshot", kTgaFailed}, std::pair{"screenshotjpeg", kJpegFailed}}) {
        SCOPED_TRACE(std::string("no folder: ") + command);
        fs::remove_all(shots);
        // A regular file now holds the folder's name. It must stay empty and be the one file
        // counted; it is removed afterwards so that the next block starts from none.
        std::ofstream(shots).flush();
        run(command);
        EXPECT_EQ(host.printed, failed);
        EXPECT_EQ(fs::file_size(shots), 0u);
        EXPECT_EQ(FileCount(game_dir), 1);
        fs::remove(shots);
    }

    // A game directory so long that the file's path would be cut: the
    // folder fits 127 characters, the folder plus the file name does not.
    const std::string base = game_dir.string() + "/";
    // Pads the directory to 110 characters; base must not be longer, as the subtraction is
    // unsigned. "/screenshots" makes 122, which fits, and "/korrin00.tga" makes 135, which does
    // not.
    const fs::path long_dir = base + std::string(110 - base.size(), 'd');
    fs::create_directories(long_dir);
    host.game_dir = long_dir.string();
    for (auto [command, failed] :
         {std::pair{"screenshot", kTgaFailed}, std::pair{"screenshotjpeg", kJpegFailed}}) {
        SCOPED_TRACE(std::string("long path: ") + command);
        run(command);
        EXPECT_EQ(host.printed, failed);
        // game_dir is still the outer directory, so a file written under a cut-off name inside the
        // long one would be counted.
        EXPECT_EQ(FileCount(game_dir), 0);
    }
}

TEST_F(ScreenShot, WithoutGlNothingIsRead)
{
    // Start is not used, since it expects a working driver; here R_Init has to fail.
    ASSERT_TRUE(started) << server->error;
    host.Set("gl_driver", "libvendril-no-such-driver.so");
    ASSERT_EQ(R_Init(nullptr, nullptr), -1);
    for (auto [command, failed] :
         {std::pair{"screenshot", kTgaFailed}, std::pair{"screenshotjpeg", kJpegFailed}}) {
        SCOPED_TRACE(command);
        host.printed.clear();
        ASSERT_TRUE(host.Run(command)); // still registered
        // Without GL the commands report the same text as for a file that cannot be created.
        EXPECT_EQ(host.printed, failed);
    }
    EXPECT_FALSE(fs::exists(shots / "korrin00.tga"));
    EXPECT_FALSE(fs::exists(shots / "korrin000.jpg"));
}

} // namespace
