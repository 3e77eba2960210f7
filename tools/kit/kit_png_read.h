// Reading PNG pictures through libpng, the usual format of pictures painted
// in other programs, for conversion into the module's formats.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

#include <string>

namespace kit {

// Pictures wider or taller than this are refused before any pixel memory is
// taken.
inline constexpr int PNG_MAX_SIZE = 8192;

// Any PNG colour type and depth, converted to 8-bit RGBA (grey and palette
// pictures expanded, transparency chunks turned into alpha). False with
// `error` set when libpng finds the file damaged or it is too large.
bool png_read(ByteView file, ImageRgba &image, std::string &error);

} // namespace kit
