// Small worlds drawn for real: map source text compiled in memory by the
// content kit, wall textures of flat colours or simple patterns and sky
// pictures served from memory through the recording host, the module
// started on Mesa in a 320 x 240 window, and each view read back from the
// frame it was drawn into. Expected colours are worked out from the test
// palette below, never by asking the module.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <vendril/scene.h>

#include "module_fixture.h"
#include "recording_host.h"

namespace worldtest {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Rgb &c);

// True when every channel differs by at most tolerance.
bool Near(const Rgb &a, const Rgb &b, int tolerance);

// The palette the tests serve as pics/colormap.pcx. The named indices have
// every channel at most 127, so the texture intensity of 2 doubles them
// without clipping; every other index is a grey level.
enum PaletteIndex : int {
    kRed = 1,    // (120, 30, 20)
    kGreen = 2,  // (20, 110, 40)
    kBlue = 3,   // (30, 50, 125)
    kYellow = 4, // (115, 100, 10)
    kCyan = 5,   // (10, 90, 100)
    kPurple = 6, // (90, 20, 110)
    kGrey = 7,   // (100, 100, 100)
    kOrange = 8, // (127, 60, 0)
    // Filled over the whole window before a view is drawn: where it shows,
    // the view drew nothing.
    kBackdrop = 250, // (255, 0, 255)
};
Rgb PaletteColour(int index);

// The start-up intensity of textures that are mipmapped (wall textures):
// each channel times 2, 255 at most. Gamma is 1, so its table is the
// identity.
inline constexpr int kIntensity = 2;
Rgb WallUpload(int index);
// A wall's colour times a grey lightmap texel as an 8-bit blend makes it.
Rgb Lit(const Rgb &wall, int light);

// A wall texture of one palette index everywhere.
std::string FlatWal(int width, int height, int index);
// A wall texture from its indices, rows from the top.
std::string Wal(int width, int height, const std::vector<uint8_t> &indices);
// A 32-bit true-colour TGA from its pixels, rows from the top (the file
// stores them from the bottom, as its header says), opaque unless `alpha`
// gives each pixel's.
std::string Tga(int width, int height, const std::vector<Rgb> &pixels, const std::vector<uint8_t> &alpha = {});

// The sky pictures ServeSky makes: 8 x 8 texels in quadrants of a colour at
// full strength (top left), three quarters (top right), half (bottom left)
// and a quarter (bottom right), so that a view shows which way up and
// which way round a picture lies.
enum Quadrant { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
Rgb SkyShade(const Rgb &colour, Quadrant quadrant);

// Compiles a map source with the content kit; on failure the test fails
// and the result is empty.
std::string CompileMap(std::string_view source, bool vis = true);

// A frame read back from the window, rows from the top.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Rgb At(int x, int y) const;
    Rgb Centre() const { return At(width / 2, height / 2); }
};

// Pixels of b farther than tolerance from the same pixels of a.
int DifferentPixels(const Frame &a, const Frame &b, int tolerance);

// Every pixel of the rectangle is near colour; reports the first few that
// are not.
void ExpectRegion(const Frame &frame, int x0, int y0, int x1, int y1, const Rgb &colour, int tolerance);

// Where a world point shows in a full-window view of the fixture's size:
// pixel x, y from the top left (as the scene's rectangle counts), computed
// from the view's angles on the test side.
struct Pixel {
    int x, y;
};
Pixel Project(const std::array<float, 3> &eye, const std::array<float, 3> &angles,
              const std::array<float, 3> &point);

// The pixel lies in the frame and is near colour.
void ExpectPixel(const Frame &frame, Pixel p, const Rgb &colour, int tolerance);

// The window the fixture opens (gl_mode 0) and the fields of view of a
// full-window scene: 90 degrees across, and down as the aspect gives.
inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr float kFovX = 90.0f;
inline constexpr float kFovY = 73.739795f;

// The ways of drawing the world and its brush entities, which must all give
// the frames of the first: two texture units, one, and two units drawing
// in batches.
struct DrawingWay {
    const char *what;
    bool multitexture;
    const char *batch; // gl_batch_world
};
inline constexpr DrawingWay kDrawingWays[] = {
    {"two units", true, "0"},
    {"one unit", false, "0"},
    {"two units in batches", true, "1"},
};

// The module on Mesa with the files of small worlds served from memory.
class WorldOnMesa : public ModuleOnMesa {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the module with two texture units, or with one
    // (gl_ext_multitexture 0). Settings made before this stay in force.
    void Start(bool multitexture = true);
    void Stop();
    // Stops and starts again, for settings read only at start-up.
    void Restart(bool multitexture = true);

    void ServeWall(const std::string &name, int index, int size = 16);
    // The walls of the test rooms, one colour a side: grey (the solid
    // around them), east red, west green, north blue, south yellow,
    // ceiling cyan, floor grey.
    void ServeRoomWalls();
    void ServeWall(const std::string &name, int width, int height, const std::vector<uint8_t> &indices);
    // Six sky pictures env/NAME{rt,bk,lf,ft,up,dn}.tga of these colours.
    void ServeSky(const std::string &name, const std::array<Rgb, 6> &colours);

    // Compiles the source, serves it as maps/NAME.bsp and runs a
    // registration pass for it (loaded afresh even under the same name).
    void LoadMap(const std::string &name, std::string_view source, bool vis = true);

    // A full-window scene at eye with angles (pitch, yaw, roll), lit by
    // styles (all neutral until a test changes them).
    SceneDef View(const std::array<float, 3> &eye, const std::array<float, 3> &angles, float time = 0);
    // Draws the scene over the backdrop and reads the frame back.
    Frame Render(SceneDef scene);
    // The counters the module printed for the last view with r_speeds 1:
    // polygons of the world, and -1 when no line was printed.
    int LastWorldPolys(size_t printed_from) const;

    RecordingHost host;
    bool running = false;
    std::array<LightStyle, 256> styles{};
};

} // namespace worldtest
