// PNG pictures for the kit's previews: 8-bit RGBA, one zlib stream, no
// filtering. Only written, never read by the module.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

namespace kit {

// False for an empty picture or one whose texels do not match its size.
bool png_write(const ImageRgba &image, Bytes &out);

} // namespace kit
