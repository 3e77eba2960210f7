// `vendril-kit mappic`: a picture of a world map seen from straight above.
// Upward-facing faces are painted with their lightmaps (all styles at full
// strength; sky, liquid and translucent faces in marker colours), higher
// floors over lower ones; every face's outline is drawn on top, inline
// models in yellow, and placed entities are marked (spawn points green,
// lights yellow, others magenta).
#pragma once

#include "kit/kit_bsp_file.h"
#include "kit/kit_geometry.h"
#include "kit/kit_image.h"

#include <span>

namespace kit {

// `max_size` bounds the longer side of the picture in pixels. A leaking
// map's faces that look out into the space around the map are left out, so
// that its rooms show; its leak trail, when given, is drawn over it in red
// from a ring at the entity that leaks.
ImageRgba map_render_top(const BspData &data, int max_size, std::span<const Vec3> trail = {});

} // namespace kit
