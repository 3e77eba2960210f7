// PNG reading with libpng's simplified interface, which keeps all of its
// state in one record and reports errors through it instead of a long jump
// out of our code.
#include "kit/kit_png_read.h"

#include <png.h>

namespace kit {

bool png_read(ByteView file, ImageRgba &out, std::string &error)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
        error = std::string("not a readable PNG: ") + img.message;
        png_image_free(&img);
        return false;
    }
    if (img.width == 0 || img.height == 0 || img.width > PNG_MAX_SIZE || img.height > PNG_MAX_SIZE) {
        error = "PNG of " + std::to_string(img.width) + " x " + std::to_string(img.height) + " pixels is too large";
        png_image_free(&img);
        return false;
    }
    img.format = PNG_FORMAT_RGBA;
    ImageRgba pic = rgba_make(static_cast<int>(img.width), static_cast<int>(img.height));
    if (!png_image_finish_read(&img, nullptr, pic.texels.data(), 0, nullptr)) {
        error = std::string("damaged PNG: ") + img.message;
        png_image_free(&img);
        return false;
    }
    out = std::move(pic);
    return true;
}

} // namespace kit
