// Procedural pictures: wall textures that tile, model skins, sprite frames
// and the six faces of a sky box, painted in full colour from seeded noise
// (the same picture on every run and machine) and turned into palette
// indices where a format needs them.
#pragma once

#include "kit/kit_image.h"

#include <span>
#include <string>
#include <string_view>

namespace kit {

struct PaintSpec {
    std::string pattern;
    int width = 0, height = 0;
    unsigned seed = 0;
    double phase = 0;    // 0 ... 1 through an animation (sprite patterns)
    int cells_x = 1;     // "crate": the picture is a grid of boards, one per
    int cells_y = 1;     // face of a box skin
};

// Patterns, by name:
//   bricks metal stone wood water slime lava   wall textures, tiling
//   crate hide crystal tool                    model skins (crate tiles too;
//                                              tool is the tool shape's)
//   flare blast smoke                          sprite frames, transparent
//                                              round the edge, animated by
//                                              `phase`
std::span<const std::string_view> paint_patterns();

// Largest picture painted; the kit's formats take far less.
inline constexpr int PAINT_MAX_SIZE = 4096;

// False with `error` set for an unknown pattern or a size outside
// 1 ... PAINT_MAX_SIZE.
bool paint(const PaintSpec &pattern, ImageRgba &out, std::string &error);

// Palette indices: a texel with alpha below 128 becomes the transparent index
// 255, any other the nearest colour among 0 ... 254 (pal_nearest). With
// `dither` an ordered 4 x 4 pattern is added first, for smooth gradients.
Image8 paint_quantise(const ImageRgba &image, const Palette &palette, bool dither = false);

// Sky box faces in the order the module loads them: the picture suffixes
// and, for each, the direction through its texels.
inline constexpr std::string_view SKY_SUFFIXES[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

struct SkyDir {
    double x, y, z;
};
// The direction, in world axes (x forward, y left, z up; not normalised),
// that the module's sky box shows at texture coordinate (u, v) of face
// `suffix` (an index into SKY_SUFFIXES): u runs right, v down.
SkyDir sky_direction(int suffix, double u, double v);

// One face of a sky: a gradient from a warm haze at the horizon to deep blue
// overhead, a sun glow, and clouds that thin out toward the horizon; below
// the horizon a darker haze. Painted from the direction of each texel, so the
// six faces meet without seams.
ImageRgba paint_sky_face(int suffix, int size, unsigned seed);

} // namespace kit
