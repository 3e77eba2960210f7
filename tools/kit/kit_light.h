// Lightmaps. Every face the module lights gets a grid of samples, one per
// 16 x 16 texels, sized exactly as the module's loader sizes it from the
// face's texture bounds. Each sample sits on the face (pulled inside its
// edges and lifted one unit off it), or is the average of 4 or 9 such
// points spread over its square of texels, and adds every light that
// reaches it unblocked by solid space: point and spot lights, which fade
// linearly to nothing at their intensity's distance and are weakened at
// grazing angles; the faces of textures that give light, cut into pieces
// that each light like a point light; and the sun, which reaches only
// points that see a sky face in its direction. Lights of style 0, the sun
// and the map's ambient level make the base block; other styles get blocks
// of their own, up to four blocks per face.
#pragma once

#include "kit/kit_bsp.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_map_source.h"
#include "kit/kit_progress.h"

#include <span>
#include <string>
#include <vector>

namespace kit {

// The worldspawn's sun: light from one direction, through sky faces only.
struct SunLight {
    bool on = false;
    Vec3 toward{0, 0, 1}; // from the map toward the sun, unit length
    Vec3 colour{1, 1, 1};
    double light = 200; // added to a face that looks straight at it
};

// Reads "sun_direction", "sun_color" and "sun_light" from the worldspawn's
// keys, which the source reader has checked; the sun is on when a
// direction is given.
SunLight light_sun(const SourceEntity &world);

// The light samples of a luxel may be 1, 4 or 9.
bool light_samples_ok(int samples);

struct LightSetup {
    std::span<const SourceLight> lights;
    std::span<const SourceSurfaceLight> surfaces;
    SunLight sun;
    double ambient = 0;
    int samples = 1;
    int threads = 0; // 0 uses every processor
    Progress *progress = nullptr; // shows the faces' progress, when given
};

struct LightStats {
    int lit_faces = 0;
    long samples = 0;
    int dropped_styles = 0;        // styles that reached a face already holding four
    std::vector<int> surface_faces; // per surface light, the world faces that give it
};

// Fills data.lighting and every lit face's styles and sample offset; faces
// the module does not light keep offset -1. `world` blocks the light;
// data's own tree and faces tell where the sky is.
void light_build(BspData &data, const Tree &world, const LightSetup &setup, LightStats *stats);

// A warning when a lit mapping's texture scale puts its light samples
// closer than every 8 units on average (4 times those of scale 1 or
// more), else empty. The format ties samples to texels, so only a larger
// scale makes fewer.
std::string light_scale_warning(const SideTexture &mapping);

} // namespace kit
