// The test GL driver in forwarding mode, under the module on a private X
// server: the module draws real pixels through it while its calls are still
// counted, the GL strings stay the test's to choose, and the legacy
// extensions it emulates over Mesa draw what Mesa's own paths draw: SGIS
// multitexture a two-unit quad and whole world frames as ARB does, 8-bit
// pictures through the shared and the 3Dfx palette as through RGBA.
// Colour-index uploads read their rows as GL does; palettes the emulation
// cannot keep are refused.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "glbind/kgl.h"
#include "image/draw.h"
#include "image/image.h"
#include "model/model.h"
#include "module_fixture.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "testgl/testgl_legacy.h"
#include "world_map_builder.h"
#include "xserver.h"

namespace {

using Colour = std::array<uint8_t, 3>;

// Extension enums, not in every GL header.
constexpr GLenum kSharedTexturePaletteExt = 0x81FB;
// The internal format UploadIndices asks for, so that the texels go in as one-byte indices and
// come back through the current palette.
constexpr GLint kColorIndex8Ext = 0x80E5;

// The game palette: green tells the indices of each red step apart, so that
// every index has a 5-6-5 colour of its own (see Table16to8).
Colour PaletteColour(int index)
{
    // Index 37 gives (218, 225, 146). Green wraps at 256, so index 44 has green 4. Eight
    // neighbouring indices share the top five bits of red, and green steps of 5 still differ once
    // cut to six bits.
    return {static_cast<uint8_t>(255 - index), static_cast<uint8_t>((index * 5 + 40) & 255),
            static_cast<uint8_t>(128 + index / 2)};
}

// Red sits in the low five bits, green in the next six and blue in the top five. Index 37 gives 27
// + (56 << 5) + (18 << 11) = 38683.
int Key565(const Colour &c) { return (c[0] >> 3) | ((c[1] >> 2) << 5) | ((c[2] >> 3) << 11); }

// The 16-to-8 table as the content tool's would be for the palette's own
// colours: each finds its index again. Index 255 is transparent and never
// goes through the table.
std::string Table16to8()
{
    // One byte for each possible 16-bit key. Keys that belong to no palette colour stay 0, so a
    // colour that arrives changed would most likely show as index 0.
    std::string table(65536, '\0');
    for (int i = 0; i < 255; ++i)
        table[static_cast<size_t>(Key565(PaletteColour(i)))] = static_cast<char>(i);
    return table;
}

// Palette indices of the pictures.
constexpr int kBackground = 3;
constexpr int kFill = 37;
constexpr int kLeftIndex = 20;
constexpr int kRightIndex = 60;

// A picture of square blocks of one index each, the top-left one `first`
// and then one more per block along the rows.
struct BlockPicture {
    const char *name;
    int width, height, block, first;

    // Integer division finds the block. In kScrapPicture the pixel (5, 9) lies in block row 2 of
    // four-block rows, column 1, so its index is 10 + 2 * 4 + 1 = 19.
    int IndexAt(int x, int y) const { return first + (y / block) * (width / block) + x / block; }
};
// Sixteen blocks, indices 10 to 25.
constexpr BlockPicture kScrapPicture{"blocks", 16, 16, 4, 10}; // small: lands in the scrap
// Four rows of eight blocks, indices 60 to 91. They share no index with the scrap picture, so a
// mix-up between the two textures shows.
constexpr BlockPicture kOwnPicture{"wide", 64, 32, 8, 60};     // has its own texture
// A block as large as the picture gives one index throughout, so the multitexture test can expect
// a single colour whatever the texture coordinates.
constexpr BlockPicture kLeftPicture{"left", 64, 64, 64, kLeftIndex};
constexpr BlockPicture kRightPicture{"right", 64, 64, 64, kRightIndex};

// Builds a whole 8-bit PCX in memory: header, run-length coded rows, then the palette as the last
// 769 bytes, marker included.
std::string PcxOf(const BlockPicture &picture)
{
    std::string file = PcxHeader(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const int index = picture.IndexAt(x, y);
            // PCX takes a byte with both top bits set as a run count, so such an index has to
            // follow a count of its own: index 200 (0xc8) is stored as c1 c8.
            if ((index & 0xc0) == 0xc0)
                file += '\xc1'; // a run of one
            file += static_cast<char>(index);
        }
    // This marker byte tells a PCX reader that 256 RGB triples follow.
    file += '\x0c';
    for (int i = 0; i < 256; ++i)
        for (uint8_t c : PaletteColour(i))
            file += static_cast<char>(c);
    return file;
}

// The colour buffer as GL holds it, addressed with y down from the top.
struct Frame {
    int width = 0, height = 0;
    // Four bytes per pixel with the bottom row first, the order in which glReadPixels delivers
    // them.
    std::vector<uint8_t> rgba;

    Colour At(int x, int y) const
    {
        // Flips y. In a frame 4 wide and 3 high, At(1, 0) reads row 2 of the buffer, at byte (2 *
        // 4 + 1) * 4 = 36. Nothing checks the range, so x and y must lie inside the frame.
        const size_t at = (static_cast<size_t>(height - 1 - y) * width + x) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2]};
    }
};

// Needs a running module, since it uses the module's GL pointer and the current video size. Call
// it before the buffers are swapped, because GL leaves the back buffer undefined afterwards.
Frame ReadFrame()
{
    Frame frame{vid.width, vid.height, {}};
    frame.rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
    // RGBA rows are a multiple of four bytes long, so GL's default pack alignment adds no padding
    // and the buffer size above is exact.
    kglReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    return frame;
}

std::string Describe(const Colour &c)
{
    // std::to_string takes the bytes as integers; streamed directly, a uint8_t would print as a
    // character.
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

bool Near(const Colour &a, const Colour &b, int tolerance)
{
    // Each channel has to be within the tolerance by itself. The bytes are promoted to int before
    // the subtraction, so 3 - 5 is -2 and does not wrap.
    for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > tolerance)
            return false;
    return true;
}

// Every pixel of the rectangle [x0, x1) × [y0, y1) is `expected(x, y)`;
// reports the first few that are not.
template <typename Expected>
void ExpectArea(const Frame &frame, int x0, int y0, int x1, int y1, Expected expected,
                int tolerance = 0)
{
    // Counts only mismatches, as the increment is reached after Near has failed. After five
    // reports the scan goes on silently, which keeps a wholly wrong frame from flooding the log.
    int wrong = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!Near(frame.At(x, y), expected(x, y), tolerance) && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << Describe(frame.At(x, y))
                              << ", expected " << Describe(expected(x, y));
}

// Where the pictures go.
constexpr int kPictureX = 100, kPictureY = 60;
constexpr int kScrapX = 200, kScrapY = 60;
constexpr int kQuadX = 20, kQuadY = 120, kQuadSide = 32;

// Fixture that prepares the environment and the game files but leaves starting the module to each
// test. A test may call Start and Stop several times to compare runs with different extension
// strings within one X server session.
class ForwardedDriver : public ModuleOnMesa {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started) << server->error;
        // The default for the tests here; the last one replaces it with a library name that does
        // not exist before it calls R_Init.
        setenv("VENDRIL_TESTGL_FORWARD", "libGL.so.1", 1);
        // The served palette comes from the same function the tests compute their expected colours
        // with, so the two cannot drift apart.
        ServeStartupFiles(host, PaletteColour);
        host.files["pics/16to8.dat"] = Table16to8();
        for (const BlockPicture &picture : {kScrapPicture, kOwnPicture, kLeftPicture, kRightPicture})
            host.files[std::string("pics/") + picture.name + ".pcx"] = PcxOf(picture);
    }

    void TearDown() override
    {
        // A failed ASSERT can leave a test with the module still running, so it is shut down here,
        // before the driver handle is released.
        Stop();
        gl.reset();
        // Environment variables belong to the process, so whatever a test chose would otherwise
        // carry over into the next one.
        for (const char *name : {"VENDRIL_TESTGL_FORWARD", "VENDRIL_TESTGL_EXTENSIONS",
                                 "VENDRIL_TESTGL_RENDERER"})
            unsetenv(name);
        EXPECT_EQ(host.open_files, 0);
    }

    // Starts the module on the driver; `extensions` chooses the extension
    // string, none leaves the driver's own.
    void Start(const char *extensions = nullptr)
    {
        // A null pointer clears the variable instead of leaving it alone, because an earlier Start
        // in the same test may have set it. This must happen before R_Init.
        if (extensions)
            setenv("VENDRIL_TESTGL_EXTENSIONS", extensions, 1);
        else
            unsetenv("VENDRIL_TESTGL_EXTENSIONS");
        host.Set("gl_driver", TestDriverPath());
        // A failed ASSERT returns from Start alone, not from the calling test. `running` is then
        // still false, so Stop will not shut down a module that did not start.
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        running = true;
        // Made after R_Init has succeeded and then kept across later restarts; the check below is
        // repeated on every Start.
        if (!gl)
            gl = std::make_unique<TestGl>();
        ASSERT_TRUE(gl->Loaded());
    }

    // Does nothing when the module is not running, so a test can stop it and TearDown can call
    // this again.
    void Stop()
    {
        if (running)
            R_Shutdown();
        running = false;
    }

    // The same 2D frame for every driver: a background, a fill and two
    // 8-bit pictures, one with its own texture and one in the scrap.
    Frame DrawPictures()
    {
        // Order matters: the background covers the whole screen and the rest is drawn over it. The
        // frame is read before any swap, and the positions need a screen of at least 216 by 92
        // pixels.
        R_BeginFrame(0);
        Draw_Fill(0, 0, vid.width, vid.height, kBackground);
        Draw_Fill(20, 10, 30, 20, kFill);
        Draw_Pic(kPictureX, kPictureY, kOwnPicture.name);
        Draw_Pic(kScrapX, kScrapY, kScrapPicture.name);
        return ReadFrame();
    }

    RecordingHost host;
    // True from a successful R_Init until Stop.
    bool running = false;
    // Null until the first successful Start, so a test that starts the module without Start must
    // check it before use.
    std::unique_ptr<TestGl> gl;
};

void ExpectPicture(const Frame &frame, const BlockPicture &picture, int x0, int y0)
{
    // Turns screen positions back into picture positions. With kOwnPicture at (100, 60), screen
    // pixel (109, 70) is picture pixel (9, 10), index 60 + 1 * 8 + 1 = 69.
    ExpectArea(frame, x0, y0, x0 + picture.width, y0 + picture.height,
               [&](int x, int y) { return PaletteColour(picture.IndexAt(x - x0, y - y0)); });
}

TEST_F(ForwardedDriver, ModuleDrawsRealPixelsAndEveryCallIsCounted)
{
    Start();
    EXPECT_STRNE(gl_config.gl_renderer, "vendril test driver");
    // Drops the calls made during start-up, so the counts below belong to this one frame.
    gl->Reset();
    const Frame frame = DrawPictures();
    GLimp_EndFrame();

    // Only the corner above and to the left of the fill, which begins at (20, 10).
    ExpectArea(frame, 0, 0, 20, 10, [](int, int) { return PaletteColour(kBackground); });
    ExpectArea(frame, 20, 10, 50, 30, [](int, int) { return PaletteColour(kFill); });
    ExpectPicture(frame, kOwnPicture, kPictureX, kPictureY);
    ExpectPicture(frame, kScrapPicture, kScrapX, kScrapY);
    EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Two fills and two pictures.
    EXPECT_EQ(gl->Count("glBegin"), 4u);
    // The one read is the ReadFrame inside DrawPictures.
    EXPECT_EQ(gl->Count("glReadPixels"), 1u);
    EXPECT_EQ(gl->Count("glXSwapBuffers"), 1u);
}

TEST_F(ForwardedDriver, StringsAreMesasUnlessTheTestChoosesThem)
{
    const std::string legacy = testgl::kLegacyExtensions;
    struct Case {
        const char *what;
        const char *extensions; // none: the driver's own
        const char *renderer;   // none: the driver's own
        bool real_extensions, legacy_extensions;
    };
    // Choosing the extensions replaces the whole string, with nothing appended, while choosing the
    // renderer leaves the extension string as it was.
    const Case cases[] = {
        {"nothing chosen", nullptr, nullptr, true, true},
        {"extensions chosen", "GL_SGIS_multitexture", nullptr, false, false},
        {"renderer chosen", nullptr, "Acme Accelerator", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.renderer)
            setenv("VENDRIL_TESTGL_RENDERER", c.renderer, 1);
        else
            unsetenv("VENDRIL_TESTGL_RENDERER");
        Start(c.extensions);
        // Copied into strings because the comparisons run after the module has been shut down.
        const std::string extensions = gl_config.gl_extensions;
        const std::string renderer = gl_config.gl_renderer;
        Stop();

        if (c.extensions) {
            EXPECT_EQ(extensions, c.extensions);
        }
        EXPECT_EQ(extensions.find("GL_ARB_multitexture") != std::string::npos, c.real_extensions);
        // Checks that the legacy list is the tail of the string. The strict size test demands
        // something in front of it and also keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(extensions.size() > legacy.size() &&
                      extensions.compare(extensions.size() - legacy.size(), legacy.size(), legacy) == 0,
                  c.legacy_extensions);
        if (c.renderer) {
            EXPECT_EQ(renderer, c.renderer);
        } else {
            EXPECT_NE(renderer, "vendril test driver");
        }
    }
}

TEST_F(ForwardedDriver, BothMultitextureExtensionsModulateTheSecondUnit)
{
    struct Case {
        const char *extensions;
        GLenum unit0;
        const char *coordinate_function;
    };
    const Case cases[] = {
        {"GL_SGIS_multitexture", 0x835E, "glMTexCoord2fSGIS"},
        {"GL_ARB_multitexture", 0x84C0, "glMultiTexCoord2fARB"},
        // Both offered: ARB wins.
        {"GL_ARB_multitexture GL_SGIS_multitexture", 0x84C0, "glMultiTexCoord2fARB"},
    };
    const Colour left = PaletteColour(kLeftIndex);
    const Colour right = PaletteColour(kRightIndex);
    // Modulation multiplies the channels as fractions of 255, and adding 127 rounds to nearest.
    // (235, 140, 138) times (195, 84, 158) gives (180, 46, 86).
    Colour product{};
    for (int k = 0; k < 3; ++k)
        product[k] = static_cast<uint8_t>((left[k] * right[k] + 127) / 255);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.extensions);
        Start(c.extensions);
        // The module picks its unit enums from the extension it found, so these two checks show
        // which one it chose.
        EXPECT_EQ(KGL_TEXTURE0, c.unit0);
        EXPECT_EQ(KGL_TEXTURE1, c.unit0 + 1);
        R_BeginFrame(0);
        Draw_Fill(0, 0, vid.width, vid.height, kBackground);
        // Looked up again after every Start, because texture numbers belong to the run that loaded
        // them.
        const Image *left_image = Draw_FindPic(kLeftPicture.name);
        const Image *right_image = Draw_FindPic(kRightPicture.name);
        ASSERT_NE(left_image, nullptr);
        ASSERT_NE(right_image, nullptr);

        // Reset after the pictures are loaded and before the quad, so the count below covers these
        // four corners alone.
        gl->Reset();
        GL_EnableMultitexture(1);
        GL_MBind(KGL_TEXTURE0, left_image->texnum);
        GL_MBind(KGL_TEXTURE1, right_image->texnum);
        // Texture environment state belongs to the active unit, so this call has to keep its place
        // after the bind to the second unit.
        GL_TexEnv(GL_MODULATE);
        kglBegin(GL_QUADS);
        // Each corner serves as texture coordinate and as position: {1, 0} becomes the vertex (52,
        // 120).
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto &corner : corners) {
            // Both coordinates come before the vertex, which takes whatever is current when it is
            // issued. The same pointer serves either extension; the count below shows which GL
            // function it reaches.
            kglMTexCoord2fSGIS(KGL_TEXTURE0, corner[0], corner[1]);
            kglMTexCoord2fSGIS(KGL_TEXTURE1, corner[0], corner[1]);
            kglVertex2f(kQuadX + corner[0] * kQuadSide, kQuadY + corner[1] * kQuadSide);
        }
        kglEnd();
        GL_EnableMultitexture(0);
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Four corners with two units each.
        EXPECT_EQ(gl->Count(c.coordinate_function), 8u);

        // One step of tolerance leaves room for GL rounding the product differently.
        ExpectArea(ReadFrame(), kQuadX, kQuadY, kQuadX + kQuadSide, kQuadY + kQuadSide,
                   [&](int, int) { return product; }, 1);
        Stop();
    }
}

TEST_F(ForwardedDriver, PalettedPicturesShowTheSamePixelsAsRgbaOnes)
{
    struct Case {
        const char *what;
        const char *extensions;
        const char *palette_function; // none: the RGBA path
    };
    const Case cases[] = {
        {"RGBA", "", nullptr},
        {"shared palette", "GL_EXT_paletted_texture GL_EXT_shared_texture_palette", "glColorTableEXT"},
        {"3Dfx global palette", "3DFX_set_global_palette", "gl3DfxSetPaletteEXT"},
    };
    // Filled by the first case, so the RGBA row has to stay first in the table; the paletted
    // frames must then equal it byte for byte.
    std::vector<uint8_t> rgba_frame;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.extensions);
        const Frame frame = DrawPictures();
        const bool paletted = c.palette_function != nullptr;
        const Image *own = Draw_FindPic(kOwnPicture.name);
        ASSERT_NE(own, nullptr);
        // Without this check a paletted case could pass by quietly taking the RGBA path, since the
        // pixels are meant to be equal.
        EXPECT_EQ(own->paletted, paletted ? 1 : 0);
        if (paletted) {
            EXPECT_GE(gl->Count(c.palette_function), 1u);
            EXPECT_TRUE(kglIsEnabled(kSharedTexturePaletteExt));
        }
        // The module prints GL errors it meets itself, and reading an error clears it, so the
        // query below would miss those.
        EXPECT_EQ(host.printed.find("glGetError()"), std::string::npos) << host.printed;
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ExpectPicture(frame, kOwnPicture, kPictureX, kPictureY);
        ExpectPicture(frame, kScrapPicture, kScrapX, kScrapY);
        if (rgba_frame.empty())
            rgba_frame = frame.rgba;
        else
            EXPECT_TRUE(frame.rgba == rgba_frame) << "the frame differs from the RGBA one";
        Stop();
    }
}

// A texture of one level uploaded as colour indices, read back as RGBA.
std::vector<uint8_t> UploadIndices(GLsizei width, GLsizei height, const std::vector<uint8_t> &source)
{
    constexpr GLuint kTexture = 60000; // clear of the module's names
    kglBindTexture(GL_TEXTURE_2D, kTexture);
    // Reads `source` under the unpack state the caller has set, so the vector must cover any
    // skipped rows and padding too.
    kglTexImage2D(GL_TEXTURE_2D, 0, kColorIndex8Ext, width, height, 0, GL_COLOR_INDEX, GL_UNSIGNED_BYTE,
                  source.data());
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    kglPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Frees the name, so the next call starts from a fresh texture. The binding falls back to
    // texture 0.
    kglDeleteTextures(1, &kTexture);
    return texels;
}

std::vector<uint8_t> Opaque(const Colour &c) { return {c[0], c[1], c[2], 255}; }

TEST_F(ForwardedDriver, ColourIndexUploadsReadTheirRowsAsGlDoes)
{
    Start("GL_EXT_paletted_texture GL_EXT_shared_texture_palette");
    struct Case {
        const char *what;
        GLint alignment, row_length, skip_pixels, skip_rows;
    };
    const Case cases[] = {
        {"tight rows", 1, 0, 0, 0},
        {"rows padded to four bytes", 4, 0, 0, 0},
        {"rows padded to eight bytes", 8, 0, 0, 0},
        {"a part of a wider picture", 2, 7, 2, 1},
    };
    constexpr GLsizei kWidth = 3, kHeight = 2;
    // Differs from the picture's indices, 10 to 15, so a read from padding or from outside the
    // part gives a wrong colour.
    constexpr int kFiller = 7;
    auto index_at = [](int x, int y) { return 10 + y * kWidth + x; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int row = c.row_length ? c.row_length : kWidth;
        // Rounds the row up to the alignment: 3 becomes 4 at alignment 4 and 8 at alignment 8, and
        // a row length of 7 becomes 8 at alignment 2.
        const int stride = (row + c.alignment - 1) / c.alignment * c.alignment;
        // In the last case the part begins at 1 * 8 + 2 = 10, so texel (0, 1), index 13, lies at
        // byte 18 of 26.
        const int first = c.skip_rows * stride + c.skip_pixels;
        std::vector<uint8_t> source(static_cast<size_t>(first + stride * kHeight), kFiller);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                source[static_cast<size_t>(first + y * stride + x)] =
                    static_cast<uint8_t>(index_at(x, y));
        kglPixelStorei(GL_UNPACK_ALIGNMENT, c.alignment);
        kglPixelStorei(GL_UNPACK_ROW_LENGTH, c.row_length);
        kglPixelStorei(GL_UNPACK_SKIP_PIXELS, c.skip_pixels);
        kglPixelStorei(GL_UNPACK_SKIP_ROWS, c.skip_rows);

        const std::vector<uint8_t> texels = UploadIndices(kWidth, kHeight, source);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t at = static_cast<size_t>(y * kWidth + x) * 4;
                EXPECT_EQ(std::vector<uint8_t>(texels.begin() + at, texels.begin() + at + 4),
                          Opaque(PaletteColour(index_at(x, y))))
                    << "texel " << x << "," << y;
            }
        // The source's pixel-store state is the test's again.
        GLint alignment = 0, row_length = -1;
        // The starting values 0 and -1 occur in no case, so a query that wrote nothing would fail
        // the comparison.
        kglGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        kglGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        EXPECT_EQ(alignment, c.alignment);
        EXPECT_EQ(row_length, c.row_length);
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Back to GL's defaults.
    kglPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    kglPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    kglPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    kglPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

TEST_F(ForwardedDriver, ColourTablesTheEmulationCannotKeepAreRefused)
{
    Start("GL_EXT_paletted_texture GL_EXT_shared_texture_palette");
    ASSERT_NE(kglColorTableEXT, nullptr);
    struct Case {
        const char *what;
        GLenum target, internal_format;
        GLsizei width;
        GLenum format, type;
        GLenum error;
    };
    constexpr GLenum kShared = kSharedTexturePaletteExt;
    // Each row departs in one argument from the form the module's palette takes here: shared
    // target, RGB, 256 entries of RGB bytes.
    const Case cases[] = {
        {"a texture's own palette", GL_TEXTURE_2D, GL_RGB, 256, GL_RGB, GL_UNSIGNED_BYTE,
         GL_INVALID_ENUM},
        {"fewer entries", kShared, GL_RGB, 128, GL_RGB, GL_UNSIGNED_BYTE, GL_INVALID_VALUE},
        {"float entries", kShared, GL_RGB, 256, GL_RGB, GL_FLOAT, GL_INVALID_ENUM},
        {"luminance entries", kShared, GL_RGB, 256, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_INVALID_ENUM},
        {"luminance palette", kShared, GL_LUMINANCE, 256, GL_RGB, GL_UNSIGNED_BYTE, GL_INVALID_ENUM},
    };
    // The largest read would be 256 RGB floats, 3072 bytes, and this holds 4096.
    const std::vector<float> white(256 * 4, 1.0f); // big enough for every case
    constexpr int kProbe = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kglColorTableEXT(c.target, c.internal_format, c.width, c.format, c.type, white.data());
        EXPECT_EQ(kglGetError(), c.error);
        // glGetError clears the flag it returns, so a second clean answer shows that the call
        // raised a single error.
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // The palette is still the game's.
        EXPECT_EQ(UploadIndices(1, 1, {kProbe}), Opaque(PaletteColour(kProbe)));
    }
}

// A wall texture of diagonal stripes of four far-apart indices, so that the
// texture coordinates show.
std::string StripedWal(int side)
{
    // Only the full-size pixels are replaced; the rest of the file stays as WalFile made it.
    // Stripes are four texels wide with indices 30, 90, 150 and 210: at (5, 4), 9 / 4 = 2 gives
    // 150. The pattern repeats every 16 texels, so a side of 32 tiles without a seam.
    constexpr size_t kWalPixels = 100; // where WalFile puts them
    std::string file = worldmap::WalFile(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            file[kWalPixels + static_cast<size_t>(y * side + x)] =
                static_cast<char>(30 + 60 * (((x + y) / 4) % 4));
    return file;
}

TEST_F(ForwardedDriver, WorldFramesOfTheLegacyMultitextureMatchMesasOwn)
{
    for (const char *name : {"floor", "wall", "water", "door"})
        host.files[std::string("textures/") + name + ".wal"] = StripedWal(32);
    worldmap::MapSource room = worldmap::BoxRoom();
    // Lightmaps that vary across each face.
    for (size_t i = 0; i < room.lighting.size(); ++i)
        room.lighting[i] = static_cast<char>(60 + (i * 7) % 150);
    host.files["maps/box.bsp"] = room.Build();

    std::vector<LightStyle> styles(256, LightStyle{{1, 1, 1}, 1});
    // Loads the map and draws one frame. It runs anew after each start, with the same view and
    // time, so that the frames can be compared byte for byte.
    auto draw = [&] {
        R_BeginRegistration("box");
        R_RegisterModel("maps/box.bsp"); // the world stays only when registered
        R_EndRegistration();
        SceneDef scene{};
        scene.width = vid.width;
        scene.height = vid.height;
        scene.fov_horizontal = 90;
        // Matches 90 degrees across on a 4:3 screen: 2 * atan(3 / 4) is 73.74 degrees.
        scene.fov_vertical = 73.74f;
        const float origin[3] = {100, 128, 60}, angles[3] = {25, 200, 0};
        std::copy(origin, origin + 3, scene.view_origin);
        std::copy(angles, angles + 3, scene.view_angles);
        // Fixed, so that anything that moves with time stands at the same point in every run.
        scene.time = 1.5f;
        // The scene holds only a pointer, so `styles` lives outside the lambda and outlasts the
        // drawing.
        scene.light_styles = styles.data();
        R_BeginFrame(0);
        R_RenderFrame(&scene);
        return ReadFrame();
    };

    struct Case {
        const char *what;
        bool on_driver;
        const char *extensions;
        const char *coordinate_function;
    };
    const Case cases[] = {
        {"Mesa", false, nullptr, nullptr},
        {"ARB on the driver", true, "GL_ARB_multitexture", "glMultiTexCoord2fARB"},
        {"SGIS on the driver", true, "GL_SGIS_multitexture", "glMTexCoord2fSGIS"},
    };
    std::vector<uint8_t> mesa_frame;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.on_driver) {
            Start(c.extensions);
        } else {
            // Start would select the test driver, so this case loads Mesa directly and sets
            // `running` itself for Stop to act on.
            host.Set("gl_driver", "libGL.so.1");
            ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
            running = true;
        }
        // Still null in the first case, which does not go through Start.
        if (gl)
            gl->Reset();
        const Frame frame = draw();
        // Shows that the world really went through the multitexture path under test; equal pixels
        // alone would not prove it.
        if (c.coordinate_function) {
            EXPECT_GT(gl->Count(c.coordinate_function), 0u);
        }
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Stop();
        // The Mesa row must stay first, as its frame is the reference for the others.
        if (mesa_frame.empty()) {
            mesa_frame = frame.rgba;
            // The view shows the lit, textured room, not a cleared screen.
            std::set<Colour> colours;
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    colours.insert(frame.At(x, y));
            // Two blank frames would also be equal, so the reference itself has to show a varied
            // picture.
            EXPECT_GT(colours.size(), 20u);
        } else {
            EXPECT_TRUE(frame.rgba == mesa_frame) << "the frame differs from Mesa's own";
        }
    }
}

TEST_F(ForwardedDriver, ALibraryThatCannotBeLoadedStopsStartUp)
{
    setenv("VENDRIL_TESTGL_FORWARD", "libvendril-no-such-gl.so", 1);
    host.Set("gl_driver", TestDriverPath());
    EXPECT_NE(R_Init(nullptr, nullptr), 1);
    // Called directly because `running` was not set, so Stop in TearDown would skip the clean-up
    // after the failed start.
    R_Shutdown();
}

} // namespace
