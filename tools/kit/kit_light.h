// Lightmaps. Every face the module lights gets a grid of samples, one per
// 16 x 16 texels, sized exactly as the module's loader sizes it from the
// face's texture bounds. Each sample sits on the face (pulled inside its
// edges and lifted one unit off it) and adds every point light that reaches
// it unblocked by solid space; a light fades linearly to nothing at its
// intensity's distance and is weakened at grazing angles. Lights of style 0
// and the map's ambient level make the base block; other styles get blocks
// of their own, up to four blocks per face.
#pragma once

#include "kit/kit_bsp.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_map_source.h"

#include <span>
#include <string>
#include <vector>

namespace kit {

struct LightStats {
    int lit_faces = 0;
    long samples = 0;
    int dropped_styles = 0; // styles that reached a face already holding four
};

// Fills data.lighting and every lit face's styles and sample offset; faces
// the module does not light keep offset -1. `world` blocks the light.
// `threads` 0 uses every processor.
void light_build(BspData &data, const Tree &world, std::span<const SourceLight> lights, double ambient, int threads,
                 LightStats *stats);

} // namespace kit
