// The 2D operations drawn by Mesa's GL in a private X server and read back
// through the module's own "screenshot" command: fills, pictures at their
// own size and stretched, tiles, console glyphs, the fade, raw 8-bit frames,
// the console background's translucency after a 3D view, the opaque-picture
// alpha-test rule and 2D under gl_scale. The paletted raw-frame upload is
// checked on the test GL driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glbind/kgl.h"
#include "image/draw.h"
#include "image/image.h"
#include "module_fixture.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "testgl_client.h"
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The game palette the tests serve as pics/colormap.pcx: red tells every
// index apart.
Rgb GameColour(int index) { return {index, (index * 5 + 40) & 255, 255 - index}; }

// Palette indices of the test pictures.
constexpr int kBackground = 3;
constexpr int kGlyph = 200;
constexpr int kConback = 50;
constexpr int kTransparent = 255;

// ------------------------------------------------------------ PCX files

// An 8-bit run-length encoded PCX picture: runs of up to 63 equal bytes, and
// every byte that looks like a run count written as a run of one.
std::string MakePcx(int width, int height, const std::vector<uint8_t> &pixels,
                    Rgb (*palette)(int) = GameColour)
{
    std::string file = PcxHeader(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width;) {
            int run = 1;
            while (x + run < width && run < 63 && row[x + run] == row[x])
                ++run;
            if (run > 1 || row[x] >= 0xc0)
                file += static_cast<char>(0xc0 | run);
            file += static_cast<char>(row[x]);
            x += run;
        }
    }
    file += '\x0c';
    for (int i = 0; i < 256; ++i) {
        const Rgb c = palette(i);
        file += static_cast<char>(c.r);
        file += static_cast<char>(c.g);
        file += static_cast<char>(c.b);
    }
    return file;
}

// A picture of square blocks of one index each: block (bx, by) has index
// first + by × blocks across + bx.
std::vector<uint8_t> Blocks(int width, int height, int block, int first)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    const int across = width / block;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(first + (y / block) * across + x / block);
    return pixels;
}

// The glyph of code c in the test font: a pattern of its own for every code.
bool GlyphBit(int c, int x, int y) { return (x * 3 + y * 5 + c) % 7 < 3; }

std::vector<uint8_t> FontPixels()
{
    std::vector<uint8_t> pixels(128 * 128);
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The two spaces are solid: if they were drawn, it would show.
                const bool set = (c & 127) == 32 || GlyphBit(c, x, y);
                pixels[static_cast<size_t>((c >> 4) * 8 + y) * 128 + (c & 15) * 8 + x] =
                    set ? kGlyph : kTransparent;
            }
    return pixels;
}

// Pictures served from memory.
struct Picture {
    const char *name;
    int width, height;
    int block;       // side of the one-colour blocks
    int first_index; // index of the top-left block
};
constexpr Picture kScrapPic{"blocks", 16, 16, 4, 10};  // small: lands in the scrap
constexpr Picture kOwnPic{"wide", 64, 32, 8, 60};      // has its own texture
constexpr Picture kTile{"tile", 64, 64, 32, 40};       // quadrants 40 … 43

int BlockIndex(const Picture &pic, int x, int y)
{
    return pic.first_index + (y / pic.block) * (pic.width / pic.block) + x / pic.block;
}

void ServeFiles(RecordingHost &host, bool with_font = true)
{
    host.files["pics/colormap.pcx"] = MakePcx(8, 8, std::vector<uint8_t>(64, 0));
    if (with_font)
        host.files["pics/conchars.pcx"] = MakePcx(128, 128, FontPixels());
    host.files["pics/16to8.dat"] = std::string(65536, '\0');
    for (const Picture &pic : {kScrapPic, kOwnPic, kTile})
        host.files[std::string("pics/") + pic.name + ".pcx"] =
            MakePcx(pic.width, pic.height,
                    Blocks(pic.width, pic.height, pic.block, pic.first_index));
    host.files["pics/conback.pcx"] = MakePcx(64, 64, std::vector<uint8_t>(64 * 64, kConback));
}

// ------------------------------------------------------------ screen

// A decoded screenshot: pixels addressed with y down from the top.
struct Screen {
    int width = 0, height = 0;
    std::string tga;

    Rgb At(int x, int y) const
    {
        const size_t row = static_cast<size_t>(height - 1 - y);
        const size_t at = 18 + (row * width + x) * 3;
        auto byte = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(tga[i])); };
        return {byte(at + 2), byte(at + 1), byte(at)};
    }
};

bool Near(const Rgb &a, const Rgb &b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

Rgb Scaled(const Rgb &c, float f)
{
    return {static_cast<int>(c.r * f + 0.5f), static_cast<int>(c.g * f + 0.5f),
            static_cast<int>(c.b * f + 0.5f)};
}

// The state every 2D operation must hand back.
void ExpectDefault2DState()
{
    EXPECT_TRUE(kglIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(kglIsEnabled(GL_ALPHA_TEST));
    EXPECT_FALSE(kglIsEnabled(GL_BLEND));
    GLfloat colour[4] = {};
    kglGetFloatv(GL_CURRENT_COLOR, colour);
    for (float component : colour)
        EXPECT_EQ(component, 1.0f);
    EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

int NormalPrints(const RecordingHost &host)
{
    int count = 0;
    for (int level : host.print_levels)
        count += level == PRINTLVL_NORMAL;
    return count;
}

SceneDef NoWorldScene(int width, int height)
{
    SceneDef scene{};
    scene.width = width;
    scene.height = height;
    scene.fov_horizontal = 90;
    scene.fov_vertical = 73.74f;
    scene.flags = SCENEF_NO_WORLD;
    return scene;
}

class DrawFixture : public ModuleInGameDir {
protected:
    void SetUp() override
    {
        ModuleInGameDir::SetUp();
        ServeFiles(host);
    }

    void TearDown() override
    {
        ModuleInGameDir::TearDown();
        gl_config.renderer = 0;
    }

    void Start(const char *driver = "libGL.so.1") { StartOn(driver); }

    // A frame with a known background.
    void BeginFrame()
    {
        R_BeginFrame(0);
        Draw_Fill(0, 0, vid.width, vid.height, kBackground);
    }

    // The window as the "screenshot" command saw it.
    Screen Shot()
    {
        const size_t before = host.printed.size();
        host.Run("screenshot");
        const fs::path path = game_dir / "screenshots" / "korrin00.tga";
        EXPECT_EQ(host.printed.substr(before), "Wrote korrin00.tga\n");
        Screen screen;
        std::ifstream in(path, std::ios::binary);
        screen.tga.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(path);
        if (screen.tga.size() >= 18) {
            screen.width = static_cast<unsigned char>(screen.tga[12]) |
                           static_cast<unsigned char>(screen.tga[13]) << 8;
            screen.height = static_cast<unsigned char>(screen.tga[14]) |
                            static_cast<unsigned char>(screen.tga[15]) << 8;
        }
        EXPECT_EQ(screen.tga.size(), 18u + static_cast<size_t>(screen.width) * screen.height * 3);
        return screen;
    }
};

// Every pixel of the rectangle (inclusive of x0, y0, exclusive of x1, y1)
// is what `expected` says; reports the first few that are not.
template <typename Expected>
void ExpectArea(const Screen &screen, int x0, int y0, int x1, int y1, Expected expected,
                int tolerance = 0)
{
    int wrong = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb want = expected(x, y);
            const Rgb got = screen.At(x, y);
            if (!Near(got, want, tolerance) && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << got << ", expected " << want;
        }
}

void ExpectSolid(const Screen &screen, int x0, int y0, int x1, int y1, Rgb colour,
                 int tolerance = 0)
{
    ExpectArea(screen, x0, y0, x1, y1, [&](int, int) { return colour; }, tolerance);
}

// ------------------------------------------------------------ Mesa

class Draw : public DrawFixture {
protected:
    void SetUp() override
    {
        DrawFixture::SetUp();
        Start();
    }
};

TEST_F(Draw, FillUsesThePaletteColourWithoutItsAlpha)
{
    const Rgb background = GameColour(kBackground);
    for (int index : {0, 37, 255}) {
        SCOPED_TRACE(index);
        BeginFrame();
        Draw_Fill(100, 50, 30, 20, index);
        ExpectDefault2DState();
        const Screen screen = Shot();
        ExpectSolid(screen, 100, 50, 130, 70, GameColour(index));
        ExpectSolid(screen, 99, 50, 100, 70, background);
        ExpectSolid(screen, 130, 50, 131, 70, background);
        ExpectSolid(screen, 100, 49, 130, 50, background);
        ExpectSolid(screen, 100, 70, 130, 71, background);
    }
}

TEST_F(Draw, FillWithAnIndexOutsideThePaletteIsFatal)
{
    R_BeginFrame(0);
    for (int index : {256, -1, 100000}) {
        SCOPED_TRACE(index);
        const HostErrorRaised raised = ExpectHostError([&] { Draw_Fill(0, 0, 8, 8, index); });
        EXPECT_EQ(raised.level, ERRLVL_FATAL);
        EXPECT_EQ(raised.message, "Draw_Fill: bad color");
    }
}

TEST_F(Draw, PicturesShowTheirTexelsAtTheirOwnSizeOrStretched)
{
    struct Case {
        const char *what;
        Picture pic;
        int scale; // 0: Draw_Pic, else Draw_StretchPic at this multiple
    };
    const Case cases[] = {
        {"scrap picture", kScrapPic, 0},
        {"own texture", kOwnPic, 0},
        {"scrap picture doubled", kScrapPic, 2},
        {"own texture doubled", kOwnPic, 2},
    };
    const Rgb background = GameColour(kBackground);
    constexpr int x = 100, y = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BeginFrame();
        const int scale = c.scale ? c.scale : 1;
        const int w = c.pic.width * scale;
        const int h = c.pic.height * scale;
        if (c.scale)
            Draw_StretchPic(x, y, w, h, c.pic.name);
        else
            Draw_Pic(x, y, c.pic.name);
        ExpectDefault2DState();
        EXPECT_EQ(scrap_dirty, 0);
        const Screen screen = Shot();

        // Inside each block (clear of the filtered seams between blocks)
        // the block's colour; at 1:1 every texel shows exactly.
        const int margin = scale == 1 ? 0 : scale;
        ExpectArea(screen, x, y, x + w, y + h, [&](int px, int py) {
            const int tx = (px - x) / scale;
            const int ty = (py - y) / scale;
            const int in_x = (px - x) % (c.pic.block * scale);
            const int in_y = (py - y) % (c.pic.block * scale);
            if (in_x < margin || in_x >= c.pic.block * scale - margin || in_y < margin ||
                in_y >= c.pic.block * scale - margin)
                return screen.At(px, py); // seam: not checked
            return GameColour(BlockIndex(c.pic, tx, ty));
        });
        ExpectSolid(screen, x - 1, y, x, y + h, background);
        ExpectSolid(screen, x + w, y, x + w + 1, y + h, background);
        ExpectSolid(screen, x, y - 1, x + w, y, background);
        ExpectSolid(screen, x, y + h, x + w, y + h + 1, background);
    }
}

TEST_F(Draw, PicturesAreFoundByShortNameOrFullPath)
{
    Image *by_short = Draw_FindPic("blocks");
    ASSERT_NE(by_short, nullptr);
    EXPECT_STREQ(by_short->name, "pics/blocks.pcx");
    EXPECT_EQ(Draw_FindPic("/pics/blocks.pcx"), by_short);
    EXPECT_EQ(Draw_FindPic("\\pics/blocks.pcx"), by_short);
    EXPECT_EQ(Draw_FindPic("missing"), nullptr);

    int width = 0, height = 0;
    Draw_GetPicSize(&width, &height, "wide");
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);

    host.print_levels.clear();
    Draw_GetPicSize(&width, &height, "missing");
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(NormalPrints(host), 0);
}

TEST_F(Draw, MissingPicturesAreReportedAndDrawNothing)
{
    BeginFrame();
    host.printed.clear();
    host.print_levels.clear();
    Draw_Pic(0, 0, "missing");
    Draw_StretchPic(0, 0, 100, 100, "missing");
    Draw_TileClear(0, 0, 100, 100, "missing");
    // The decoder may add detail lines of its own.
    EXPECT_EQ(NormalPrints(host), 3);
    const std::string report = "Can't find pic: missing\n";
    int reports = 0;
    for (size_t at = host.printed.find(report); at != std::string::npos;
         at = host.printed.find(report, at + 1))
        ++reports;
    EXPECT_EQ(reports, 3) << host.printed;
    ExpectDefault2DState();
    ExpectSolid(Shot(), 0, 0, 120, 120, GameColour(kBackground));
}

TEST_F(Draw, TilesRepeatEvery64PixelsFromTheScreenOrigin)
{
    BeginFrame();
    constexpr int x = 10, y = 20, w = 200, h = 150;
    Draw_TileClear(x, y, w, h, kTile.name);
    ExpectDefault2DState();
    const Screen screen = Shot();
    ExpectArea(screen, x, y, x + w, y + h,
               [](int px, int py) { return GameColour(BlockIndex(kTile, px % 64, py % 64)); });
    const Rgb background = GameColour(kBackground);
    ExpectSolid(screen, x - 1, y, x, y + h, background);
    ExpectSolid(screen, x + w, y, x + w + 1, y + h, background);
    ExpectSolid(screen, x, y - 1, x + w, y, background);
    ExpectSolid(screen, x, y + h, x + w, y + h + 1, background);
}

TEST_F(Draw, CharactersShowTheirGlyphs)
{
    struct Case {
        int x, y, code;
        int glyph; // the glyph expected, -1 for nothing
    };
    const Case cases[] = {
        {16, 16, 65, 65},      {32, 16, 193, 193},  {48, 16, 65 + 256, 65},
        {64, 16, -191, 65},    {80, 16, 32, -1},    {96, 16, 160, -1},
        {112, -7, 65, 65},     {128, -8, 65, -1},   {144, 16, 0, 0},
        {160, 16, 255, 255},
    };
    BeginFrame();
    for (const Case &c : cases)
        Draw_Char(c.x, c.y, c.code);
    ExpectDefault2DState();
    const Screen screen = Shot();
    const Rgb background = GameColour(kBackground);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << c.x << "," << c.y);
        const int top = c.y < 0 ? 0 : c.y;
        ExpectArea(screen, c.x, top, c.x + 8, c.y + 8, [&](int px, int py) {
            const bool set = c.glyph >= 0 && GlyphBit(c.glyph, px - c.x, py - c.y);
            return set ? GameColour(kGlyph) : background;
        });
    }
}

TEST_F(Draw, FadeDarkensTheScreenByFourFifths)
{
    BeginFrame();
    Draw_Fill(0, 0, 320, 480, 250);
    Draw_FadeScreen();
    ExpectDefault2DState();
    const Screen screen = Shot();
    ExpectSolid(screen, 0, 0, 320, 480, Scaled(GameColour(250), 0.2f), 1);
    ExpectSolid(screen, 320, 0, 640, 480, Scaled(GameColour(kBackground), 0.2f), 1);
}

// The raw-frame palette: indices 1 … 4 in four clear colours.
Rgb RawColour(int index)
{
    static constexpr Rgb colours[] = {{0, 0, 0}, {250, 20, 20}, {20, 250, 20}, {20, 20, 250},
                                      {250, 250, 20}};
    return index >= 1 && index <= 4 ? colours[index] : Rgb{0, 0, 0};
}

void SetRawPalette()
{
    unsigned char palette[768] = {};
    for (int i = 1; i <= 4; ++i) {
        palette[i * 3 + 0] = static_cast<unsigned char>(RawColour(i).r);
        palette[i * 3 + 1] = static_cast<unsigned char>(RawColour(i).g);
        palette[i * 3 + 2] = static_cast<unsigned char>(RawColour(i).b);
    }
    R_SetPalette(palette);
}

// cols × rows indices: the four quadrants 1 (top left), 2, 3 and 4.
std::vector<unsigned char> Quadrants(int cols, int rows)
{
    std::vector<unsigned char> frame(static_cast<size_t>(cols) * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            frame[static_cast<size_t>(y) * cols + x] =
                static_cast<unsigned char>(1 + (x >= cols / 2) + 2 * (y >= rows / 2));
    return frame;
}

TEST_F(Draw, RawFramesFillTheirRowsOfTheTexture)
{
    struct Case {
        const char *what;
        int cols, rows;
    };
    // 240 rows fill texture rows 0 … 239 and draw them alone (t = 240/256);
    // 512 rows are sampled down to the whole texture; two columns spread
    // over all 256.
    const Case cases[] = {{"320 x 240", 320, 240}, {"64 x 512", 64, 512}, {"2 x 240", 2, 240}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        R_BeginFrame(0);
        SetRawPalette();
        // An exact-size frame: any read past it trips AddressSanitizer.
        std::vector<unsigned char> frame = Quadrants(c.cols, c.rows);
        Draw_StretchRaw(0, 0, 640, 480, c.cols, c.rows, frame.data());
        ExpectDefault2DState();
        const Screen screen = Shot();
        // Clear of the filtered seams in the middle and at the edges, where
        // the texture repeats.
        ExpectSolid(screen, 4, 4, 300, 228, RawColour(1));
        ExpectSolid(screen, 340, 4, 636, 228, RawColour(2));
        ExpectSolid(screen, 4, 252, 300, 470, RawColour(3));
        ExpectSolid(screen, 340, 252, 636, 470, RawColour(4));
    }
}

TEST_F(Draw, RawFramesSampleColumnCentresAndRowStarts)
{
    // 512 × 512 down to 256 × 256: texture column j takes source column
    // 2j + 1 (the middle of its step), row i takes source row 2i.
    std::vector<unsigned char> frame(512 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            frame[static_cast<size_t>(y) * 512 + x] =
                static_cast<unsigned char>(1 + (x & 1) + 2 * (y & 1));
    R_BeginFrame(0);
    SetRawPalette();
    Draw_StretchRaw(0, 0, 640, 480, 512, 512, frame.data());
    ExpectSolid(Shot(), 0, 0, 640, 480, RawColour(2));
}

TEST_F(Draw, RawFramesWithoutPixelsDrawNothing)
{
    std::vector<unsigned char> frame = Quadrants(4, 4);
    struct Case {
        int cols, rows;
        unsigned char *pixels;
    };
    const Case cases[] = {{0, 4, frame.data()}, {4, 0, frame.data()}, {-4, 4, frame.data()},
                          {4, -4, frame.data()}, {4, 4, nullptr}};
    BeginFrame();
    SetRawPalette();
    Draw_Fill(0, 0, 640, 480, kBackground); // the palette change cleared the screen
    for (const Case &c : cases)
        Draw_StretchRaw(0, 0, 640, 480, c.cols, c.rows, c.pixels);
    ExpectDefault2DState();
    const Screen screen = Shot();
    for (auto [x, y] : {std::pair{10, 10}, {630, 10}, {10, 470}, {630, 470}, {320, 240}})
        EXPECT_EQ(screen.At(x, y), GameColour(kBackground)) << x << "," << y;
}

TEST_F(Draw, FirstConsoleBackgroundAfterA3DViewIsTranslucent)
{
    const Rgb conback = GameColour(kConback);
    const Rgb background = GameColour(kBackground);
    struct Case {
        const char *contrans;
        int y;
        float alpha; // of the first console background after the view
    };
    // Lowered to half the screen the console is at gl_contrans; the opacity
    // grows with the depth it reaches: contrans × (y + 480) / 240.
    const Case cases[] = {{"0.75", -240, 0.75f}, {"0.5", -240, 0.5f}, {"0.5", -360, 0.25f},
                          {"0.75", 0, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.contrans << " at " << c.y);
        host.Set("gl_contrans", c.contrans);
        R_BeginFrame(0);
        SceneDef scene = NoWorldScene(640, 480);
        R_RenderFrame(&scene); // black
        Draw_StretchPic(0, c.y, 640, 480, "conback");
        EXPECT_EQ(gl_state.view_drawn, 0);
        ExpectDefault2DState();
        // The second in the same frame is opaque.
        Draw_Fill(0, 400, 640, 80, kBackground);
        Draw_StretchPic(0, 420, 640, 40, "conback");
        const Screen screen = Shot();
        const int bottom = c.y + 480 < 400 ? c.y + 480 : 400;
        ExpectSolid(screen, 0, 0, 640, bottom, Scaled(conback, c.alpha), 1);
        ExpectSolid(screen, 0, 400, 640, 420, background);
        ExpectSolid(screen, 0, 420, 640, 460, conback);
        GLimp_EndFrame();
    }

    // Without a view in the frame, and for any name but exactly "conback",
    // the picture is opaque.
    const std::pair<bool, const char *> opaque[] = {
        {false, "conback"}, {true, "/pics/conback.pcx"}};
    for (auto [with_view, name] : opaque) {
        SCOPED_TRACE(name);
        R_BeginFrame(0);
        if (with_view) {
            SceneDef scene = NoWorldScene(640, 480);
            R_RenderFrame(&scene);
        }
        Draw_StretchPic(0, -240, 640, 480, name);
        ExpectDefault2DState();
        ExpectSolid(Shot(), 0, 0, 640, 240, conback);
        GLimp_EndFrame();
    }
    gl_state.view_drawn = 0;
}

TEST_F(Draw, OpaquePicturesSkipTheAlphaTestOnGdiAndVerite)
{
    // A current colour below the alpha reference makes the alpha test
    // visible: opaque pictures take their alpha from it.
    struct Case {
        const char *what;
        uint32_t renderer;
        bool test_off; // opaque textures drawn without the alpha test
    };
    const Case cases[] = {
        {"other", GLR_OTHER, false},
        {"gdi", GLR_GDI, true},
        {"one verite bit", 0x40000, true},
        {"gdi with another bit", GLR_GDI | GLR_OTHER, false},
    };
    const Rgb background = GameColour(kBackground);
    std::vector<unsigned char> frame = Quadrants(2, 256);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gl_config.renderer = c.renderer;
        SetRawPalette();
        BeginFrame();
        kglColor4f(1, 1, 1, 0.5f);
        Draw_Pic(10, 10, kOwnPic.name);
        Draw_StretchPic(100, 10, 16, 16, kScrapPic.name); // has transparency
        Draw_TileClear(200, 0, 64, 64, kTile.name);
        kglColor4f(1, 1, 1, 0.5f);
        Draw_StretchRaw(300, 0, 64, 64, 2, 256, frame.data());
        EXPECT_TRUE(kglIsEnabled(GL_ALPHA_TEST));
        kglColor4f(1, 1, 1, 1);
        const Screen screen = Shot();
        EXPECT_EQ(screen.At(10, 10), c.test_off ? GameColour(kOwnPic.first_index) : background);
        EXPECT_EQ(screen.At(100, 10), background);
        EXPECT_EQ(screen.At(200, 0), c.test_off ? GameColour(kTile.first_index) : background);
        EXPECT_EQ(screen.At(310, 10), c.test_off ? RawColour(1) : background);
    }
}

TEST_F(Draw, ScaleTwoPlacesHostPixelsOnTwoWindowPixels)
{
    R_Shutdown();
    running = false;
    host.Set("gl_mode", "6");
    Start();
    host.Set("gl_scale", "2");
    BeginFrame();
    Draw_Fill(256, 192, 256, 192, 37);
    Draw_Pic(0, 0, kScrapPic.name);
    const Screen screen = Shot();
    ASSERT_EQ(screen.width, 1024);
    ASSERT_EQ(screen.height, 768);
    ExpectSolid(screen, 512, 384, 1024, 768, GameColour(37));
    ExpectSolid(screen, 511, 384, 512, 768, GameColour(kBackground));
    ExpectSolid(screen, 512, 383, 1024, 384, GameColour(kBackground));
    // The 16 × 16 picture covers 32 × 32 window pixels.
    EXPECT_EQ(screen.At(2, 2), GameColour(BlockIndex(kScrapPic, 0, 0)));
    EXPECT_EQ(screen.At(29, 29), GameColour(BlockIndex(kScrapPic, 15, 15)));
    EXPECT_EQ(screen.At(33, 33), GameColour(kBackground));
}

// ------------------------------------------------------------ without a font

class DrawWithoutFont : public DrawFixture {
protected:
    void SetUp() override
    {
        DrawFixture::SetUp();
        host.files.erase("pics/conchars.pcx");
        Start();
    }
};

TEST_F(DrawWithoutFont, StartsAndCharactersDrawNothing)
{
    EXPECT_EQ(draw_chars, nullptr);
    BeginFrame();
    for (int c : {0, 65, 255})
        Draw_Char(c, 16, c);
    ExpectDefault2DState();
    ExpectSolid(Shot(), 0, 0, 300, 40, GameColour(kBackground));
}

// ------------------------------------------------------------ test driver


class DrawOnTestGl : public DrawFixture {
protected:
    void TearDown() override
    {
        DrawFixture::TearDown();
        unsetenv("VENDRIL_TESTGL_EXTENSIONS");
    }
};

TEST_F(DrawOnTestGl, RawFramesAreSentAsIndicesWithTheSharedPalette)
{
    struct Case {
        const char *extensions;
        const char *upload;
    };
    const Case cases[] = {
        {"GL_EXT_paletted_texture GL_EXT_shared_texture_palette",
         "glTexImage2D(3553, 0, 32997, 256, 256, 0, 6400, 5121, ptr)\n"},
        {"", "glTexImage2D(3553, 0, 3, 256, 256, 0, 6408, 5121, ptr)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extensions);
        setenv("VENDRIL_TESTGL_EXTENSIONS", c.extensions, 1);
        Start(TestDriverPath().c_str());
        TestGl driver;
        ASSERT_TRUE(driver.Loaded());

        std::vector<unsigned char> frame = Quadrants(320, 240);
        driver.StartRecording();
        Draw_StretchRaw(0, 0, 640, 480, 320, 240, frame.data());
        const std::string calls = driver.Recording();
        driver.StopRecording();
        EXPECT_NE(calls.find(c.upload), std::string::npos) << calls;
        // t = 240 / 256 at the bottom corners.
        EXPECT_NE(calls.find("glTexCoord2f(1, 0.9375)"), std::string::npos) << calls;
        EXPECT_NE(calls.find("glTexCoord2f(0, 0.9375)"), std::string::npos) << calls;
        R_Shutdown();
        running = false;
    }
}

} // namespace
