// JFIF JPEG pictures through libjpeg, for photographic substitutes of PCX
// and WAL pictures. The module accepts only files with the JFIF identifier
// and three colour components.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

namespace kit {

// Writes a baseline JFIF file of three components (alpha is dropped).
// `quality` is libjpeg's 1 ... 100. False on an empty picture or when the
// library reports an error.
bool jpeg_write(const ImageRgba &image, int quality, Bytes &out);

// Decodes a file into RGBA texels (alpha 255) and reports what the module
// would refuse (no JFIF identifier, other than three components) and every
// error or warning of the library (damaged or truncated data).
bool jpeg_read(ByteView file, ImageRgba &image, Report *rep);

} // namespace kit
