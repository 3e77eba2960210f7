// Small worlds drawn for real on Mesa (see world_fixture.h): the test
// palette and the colours it gives after upload and lighting, the wall
// texture and TGA files, the kit compile, the projection of world points to
// pixels, and the fixture that starts the module and reads frames back.
#include "world_fixture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "glbind/kgl.h"
#include "image/draw.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_source.h"
#include "model/model.h"
#include "platform/glw.h"
#include "ref/r_local.h"
#include "world/world.h"

namespace worldtest {

namespace {

// Builds the inputs of small test worlds in memory, runs the module on them and checks the pixels
// that come back. A test serves textures and skies into host.files, calls Start, then LoadMap,
// then passes the result of View to Render, which returns a Frame for the Expect functions.
// Expected colours follow a separate path from the same palette table, through WallUpload and Lit,
// while Project finds the pixel to look at. The fixture's host, running flag and light styles are
// shared by its methods, and Start must succeed before a map is loaded or drawn.
struct Named {
    int index;
    Rgb colour;
};
constexpr Named kNamed[] = {
    {kRed, {120, 30, 20}},   {kGreen, {20, 110, 40}}, {kBlue, {30, 50, 125}},
    {kYellow, {115, 100, 10}}, {kCyan, {10, 90, 100}}, {kPurple, {90, 20, 110}},
    {kGrey, {100, 100, 100}}, {kOrange, {127, 60, 0}}, {kBackdrop, {255, 0, 255}},
};

std::array<uint8_t, 3> TestPalette(int index)
{
    const Rgb c = PaletteColour(index);
    return {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
}

void PutLe16(std::string &out, int value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// Low half first, so 320 (0x140) is written as the bytes 40 01 00 00.
void PutLe32(std::string &out, uint32_t value)
{
    PutLe16(out, static_cast<int>(value & 0xffff));
    PutLe16(out, static_cast<int>(value >> 16));
}

// The sky picture suffixes, in the order of the colours ServeSky takes.
constexpr const char *kSkySuffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

} // namespace

std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

bool Near(const Rgb &a, const Rgb &b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// An index outside the table becomes its own grey level, so 16 gives (16, 16, 16), while 250 is in
// the table and gives the backdrop colour.
Rgb PaletteColour(int index)
{
    for (const Named &named : kNamed)
        if (named.index == index)
            return named.colour;
    return {index, index, index};
}

// Grey 100 becomes 200 and orange's 127 becomes 254; the cap matters for indices above 127 that
// are grey levels, where 200 would give 400 and is held at 255.
Rgb WallUpload(int index)
{
    const Rgb c = PaletteColour(index);
    auto boost = [](int v) { return std::min(v * kIntensity, 255); };
    return {boost(c.r), boost(c.g), boost(c.b)};
}

Rgb Lit(const Rgb &wall, int light)
{
    // Adding 127 before the division rounds to the nearest value: 200 under light 128 is 25727 /
    // 255 = 100, and light 255 gives v back unchanged.
    auto times = [&](int v) { return (v * light + 127) / 255; };
    return {times(wall.r), times(wall.g), times(wall.b)};
}

std::string Wal(int width, int height, const std::vector<uint8_t> &indices)
{
    // Name, size, the offsets of four mip levels and the rest of the
    // 100-byte header; the module reads level 0 alone, so the smaller
    // levels are left out and their offsets 0.
    std::string file(32, '\0');
    file.replace(0, 4, "test");
    PutLe32(file, static_cast<uint32_t>(width));
    PutLe32(file, static_cast<uint32_t>(height));
    // The level 0 offset equals the header size, because the indices are appended directly after
    // the header.
    PutLe32(file, 100);
    file.resize(100, '\0');
    file.append(indices.begin(), indices.end());
    return file;
}

std::string FlatWal(int width, int height, int index)
{
    return Wal(width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, static_cast<uint8_t>(index)));
}

std::string Tga(int width, int height, const std::vector<Rgb> &pixels, const std::vector<uint8_t> &alpha)
{
    // The zero bytes declare no image ID and no colour map, so the pixels follow the 18-byte
    // header at once.
    std::string file(18, '\0');
    file[2] = 2; // uncompressed true colour
    file[12] = static_cast<char>(width & 0xff);
    file[13] = static_cast<char>(width >> 8);
    file[14] = static_cast<char>(height & 0xff);
    file[15] = static_cast<char>(height >> 8);
    file[16] = 32;
    file[17] = 8; // 8 alpha bits, rows from the bottom
    // Pixels and alpha are both indexed from the top row, so walking y downwards puts the bottom
    // row first, as the descriptor byte promises. Each texel is stored as blue, green, red, alpha.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const Rgb &c = pixels[static_cast<size_t>(y) * width + x];
            file += static_cast<char>(c.b);
            file += static_cast<char>(c.g);
            file += static_cast<char>(c.r);
            file += static_cast<char>(alpha.empty() ? 255 : alpha[static_cast<size_t>(y) * width + x]);
        }
    return file;
}

Rgb SkyShade(const Rgb &colour, Quadrant quadrant)
{
    // The enum order sets the strength: quadrants 0 to 3 give 4, 3, 2 and 1 quarters, so a channel
    // of 100 becomes 100, 75, 50 or 25.
    const int quarters = 4 - static_cast<int>(quadrant);
    return {colour.r * quarters / 4, colour.g * quarters / 4, colour.b * quarters / 4};
}

std::string CompileMap(std::string_view source, bool vis)
{
    kit::MapSource parsed;
    std::string error;
    if (!kit::map_parse(source, "test.map", parsed, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    kit::CompileOptions options;
    options.vis = vis;
    // Test maps are small, and ctest runs many tests side by side.
    options.threads = 1;
    kit::Bytes bytes;
    kit::CompileStats stats;
    if (!kit::map_compile(parsed, options, bytes, stats, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    // A leak fails the test but still returns the compiled bytes, unlike the two errors above,
    // whose empty result stops LoadMap.
    if (stats.leaked)
        ADD_FAILURE() << "the test map leaks";
    return std::string(bytes.begin(), bytes.end());
}

Rgb Frame::At(int x, int y) const
{
    // The rows in rgb lie as glReadPixels delivers them, bottom first, so y is flipped here: pixel
    // (0, 0) of a 320 x 240 frame starts at 239 * 320 * 3 = 229440. Nothing is range-checked, so x
    // and y must lie inside the frame.
    const size_t at = (static_cast<size_t>(height - 1 - y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

int DifferentPixels(const Frame &a, const Frame &b, int tolerance)
{
    // Frames of different sizes have no matching pixels, so all of a's pixels count as different.
    if (a.width != b.width || a.height != b.height)
        return a.width * a.height;
    int different = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(a.rgb[i + c] - b.rgb[i + c]) > tolerance) {
                ++different;
                // Leaving the channel loop counts a pixel once, even when several of its channels
                // differ.
                break;
            }
    return different;
}

// x1 and y1 are exclusive. The counter rises only on a mismatch, and reports stop after three so
// that a wholly wrong region doesn't flood the log.
void ExpectRegion(const Frame &frame, int x0, int y0, int x1, int y1, const Rgb &colour, int tolerance)
{
    int wrong = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!Near(frame.At(x, y), colour, tolerance) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << frame.At(x, y) << ", expected "
                              << colour;
}

void ExpectPixel(const Frame &frame, Pixel p, const Rgb &colour, int tolerance)
{
    // The assertion returns before At could index outside the buffer.
    ASSERT_TRUE(p.x >= 0 && p.x < frame.width && p.y >= 0 && p.y < frame.height) << p.x << "," << p.y;
    EXPECT_TRUE(Near(frame.At(p.x, p.y), colour, tolerance))
        << "pixel " << p.x << "," << p.y << " is " << frame.At(p.x, p.y) << ", expected " << colour;
}

// Turns pitch, yaw and roll in degrees into forward, right and up axes, then divides by depth.
// With all angles 0 these are +x, -y and +z: from the origin, point (100, 49, 0) has depth 100 and
// right -49, so x = 160 * (1 - 0.49) = 81.6, giving pixel (81, 120). The point must lie in front
// of the eye, since depth 0 divides by zero and a negative depth mirrors the result.
Pixel Project(const std::array<float, 3> &eye, const std::array<float, 3> &angles,
              const std::array<float, 3> &point)
{
    const double k = std::numbers::pi / 180.0;
    const double sp = std::sin(angles[0] * k), cp = std::cos(angles[0] * k);
    const double sy = std::sin(angles[1] * k), cy = std::cos(angles[1] * k);
    const double sr = std::sin(angles[2] * k), cr = std::cos(angles[2] * k);
    const double forward[3] = {cp * cy, cp * sy, -sp};
    const double right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    const double up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = point[i] - eye[i];
    auto dot = [&](const double *v) { return d[0] * v[0] + d[1] * v[1] + d[2] * v[2]; };
    const double depth = dot(forward);
    const double half_x = std::tan(kFovX * k / 2), half_y = std::tan(kFovY * k / 2);
    const double x = kWidth / 2.0 * (1 + dot(right) / depth / half_x);
    const double y = kHeight / 2.0 * (1 - dot(up) / depth / half_y);
    // Floor, unlike a plain cast, sends -0.5 to -1, so a point just outside the left or top edge
    // is rejected by ExpectPixel instead of landing on pixel 0.
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

// Leaves the module stopped, so that a test can change settings and serve files before it calls
// Start.
void WorldOnMesa::SetUp()
{
    ServeStartupFiles(host, TestPalette);
    for (LightStyle &style : styles)
        style = {{1, 1, 1}, 1};
}

void WorldOnMesa::TearDown()
{
    // The module has to shut down before the count is checked, as files it still holds would
    // otherwise be counted as open.
    Stop();
    EXPECT_EQ(host.open_files, 0) << "every file the module loaded went back to the host";
}

void WorldOnMesa::Start(bool multitexture)
{
    ASSERT_TRUE(started) << server->error;
    host.Set("gl_driver", "libGL.so.1");
    host.Set("gl_mode", "0");
    host.Set("gl_ext_multitexture", multitexture ? "1" : "0");
    ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
    // Set before the remaining checks, so that TearDown still shuts the module down when one of
    // them fails.
    running = true;
    ASSERT_EQ(vid.width, kWidth);
    ASSERT_EQ(vid.height, kHeight);
    // The entry point shows which path is active: it must be set with two units and null with one.
    ASSERT_EQ(kglMTexCoord2fSGIS != nullptr, multitexture) << "Mesa offers GL_ARB_multitexture";
}

// Clearing the flag makes a second call harmless, as when a test stops the module itself and
// TearDown follows.
void WorldOnMesa::Stop()
{
    if (running)
        R_Shutdown();
    running = false;
}

// The argument isn't remembered from the earlier start: a plain Restart() goes back to two units.
void WorldOnMesa::Restart(bool multitexture)
{
    Stop();
    Start(multitexture);
}

void WorldOnMesa::ServeWall(const std::string &name, int index, int size)
{
    host.files["textures/" + name + ".wal"] = FlatWal(size, size, index);
}

// The floor and the surrounding solid share one grey, so colour alone can't tell them apart.
void WorldOnMesa::ServeRoomWalls()
{
    ServeWall("grey", kGrey);
    ServeWall("east", kRed);
    ServeWall("west", kGreen);
    ServeWall("north", kBlue);
    ServeWall("south", kYellow);
    ServeWall("ceiling", kCyan);
    ServeWall("floor", kGrey);
}

void WorldOnMesa::ServeWall(const std::string &name, int width, int height, const std::vector<uint8_t> &indices)
{
    host.files["textures/" + name + ".wal"] = Wal(width, height, indices);
}

void WorldOnMesa::ServeSky(const std::string &name, const std::array<Rgb, 6> &colours)
{
    constexpr int kSide = 8;
    for (int k = 0; k < 6; ++k) {
        std::vector<Rgb> pixels;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pixels.push_back(SkyShade(colours[k], static_cast<Quadrant>((y >= kSide / 2) * 2 + (x >= kSide / 2))));
        host.files["env/" + name + kSkySuffixes[k] + ".tga"] = Tga(kSide, kSide, pixels);
    }
}

void WorldOnMesa::LoadMap(const std::string &name, std::string_view source, bool vis)
{
    const std::string file = CompileMap(source, vis);
    ASSERT_FALSE(file.empty());
    host.files["maps/" + name + ".bsp"] = file;
    // Has to be set before the registration begins, so that a map of the same name is loaded again
    // rather than kept.
    host.Set("flushmap", "1");
    R_BeginRegistration(name.c_str());
    // The world stays only when the pass registers it too, as a host does.
    ASSERT_EQ(R_RegisterModel(("maps/" + name + ".bsp").c_str()), r_worldmodel);
    R_EndRegistration();
    // Also catches a failed load, since two null pointers would pass the comparison above.
    ASSERT_NE(r_worldmodel, nullptr);
}

SceneDef WorldOnMesa::View(const std::array<float, 3> &eye, const std::array<float, 3> &angles, float time)
{
    SceneDef scene{};
    scene.width = kWidth;
    scene.height = kHeight;
    scene.fov_horizontal = kFovX;
    scene.fov_vertical = kFovY;
    for (int i = 0; i < 3; ++i) {
        scene.view_origin[i] = eye[i];
        scene.view_angles[i] = angles[i];
    }
    scene.time = time;
    // Points into the fixture rather than copying, so a change to styles between View and Render
    // still takes effect, and the scene must not outlive the fixture.
    scene.light_styles = styles.data();
    return scene;
}

Frame WorldOnMesa::Render(SceneDef scene)
{
    R_BeginFrame(0);
    Draw_Fill(0, 0, vid.width, vid.height, kBackdrop);
    R_RenderFrame(&scene);

    Frame frame;
    frame.width = vid.width;
    frame.height = vid.height;
    frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
    // Rows must be packed without padding for At's arithmetic. The default alignment of 4 happens
    // to suit 320 pixels (960 bytes), but would pad a 322-pixel row from 966 to 968.
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(0, 0, frame.width, frame.height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
    EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Ends the frame only after the read, because the back buffer's contents are undefined once
    // buffers are swapped.
    GLimp_EndFrame();
    return frame;
}

// Pass the length of host.printed from before the render; a last match older than that gives -1,
// so an earlier view's count is never returned.
int WorldOnMesa::LastWorldPolys(size_t printed_from) const
{
    const std::string line_end = " wpoly ";
    const size_t at = host.printed.rfind(line_end);
    if (at == std::string::npos || at < printed_from)
        return -1;
    const size_t start = host.printed.rfind('\n', at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    // The count is the number that opens the line, so a line starting "  12 wpoly " gives 12. The
    // maximum keeps the parse from starting in text printed before printed_from.
    return std::atoi(host.printed.c_str() + std::max(from, printed_from));
}

} // namespace worldtest
