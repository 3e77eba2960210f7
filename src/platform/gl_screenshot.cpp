// Screenshots of the window: the "screenshot" command writes an uncompressed
// 24-bit TGA, "screenshotjpeg" a JPEG, each under the first free numbered
// name in the game directory's "screenshots" folder.
#include "platform/screenshot.h"

#include <GL/gl.h>

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "glbind/kgl.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"
#include "sys/k_sys.h"
#include "sys/sys_jpeg.h"

namespace {

// Folder and file paths are limited to 127 characters.
constexpr int kPathSize = 128;
constexpr size_t kTgaHeaderSize = 18;

const char kTgaFailed[] = "SCR_ScreenShot_f: Couldn't create a file\n";
const char kJpegFailed[] = "GL_ScreenShot_JPG: Couldn't create a file\n";

// printf into a path buffer; false when the result would not fit whole.
bool FormatPath(char (&out)[kPathSize], const char *format, ...) VENDRIL_PRINTF(2, 3);
bool FormatPath(char (&out)[kPathSize], const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(out, sizeof out, format, args);
    va_end(args);
    return length >= 0 && length < kPathSize;
}

const char *GameDirectory() { return ri.GameDir ? ri.GameDir() : nullptr; }

// Creates the folder and finds the first number whose file cannot be
// opened: file_name and path receive its name and full path. digits is 2
// for TGA (korrin00.tga ... korrin99.tga) and 3 for JPEG. False when the
// paths are too long or every number is taken.
bool ScreenShot_PickName(int digits, const char *extension, char (&file_name)[kPathSize],
                         char (&path)[kPathSize])
{
    const char *dir = GameDirectory();
    char folder[kPathSize];
    if (!dir || !FormatPath(folder, "%s/screenshots", dir))
        return false;
    Sys_Mkdir(folder);

    const int last = digits == 2 ? 99 : 999;
    for (int n = 0; n <= last; ++n) {
        if (!FormatPath(file_name, "korrin%0*d.%s", digits, n, extension))
            return false;
        // The host is asked again for every number, as it may move the game
        // directory between calls.
        dir = GameDirectory();
        if (!dir || !FormatPath(path, "%s/screenshots/%s", dir, file_name))
            return false;
        FILE *existing = fopen(path, "rb");
        if (!existing)
            return true;
        fclose(existing);
    }
    return false;
}

// Bytes of a width × height picture of 3-byte pixels plus extra; false when
// the window has no area or the size does not fit a size_t.
bool PixelBufferSize(size_t extra, size_t &out)
{
    if (vid.width <= 0 || vid.height <= 0)
        return false;
    size_t size = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(vid.width), static_cast<size_t>(vid.height),
                               &size) ||
        __builtin_mul_overflow(size, size_t{3}, &size) ||
        __builtin_add_overflow(size, extra, &size))
        return false;
    out = size;
    return true;
}

// The window's pixels as RGB rows, bottom row first, packed without row
// padding whatever the width.
void ScreenShot_ReadPixels(unsigned char *out)
{
    GLint alignment = 4;
    kglGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(0, 0, vid.width, vid.height, GL_RGB, GL_UNSIGNED_BYTE, out);
    kglPixelStorei(GL_PACK_ALIGNMENT, alignment);
}

// Both commands stay registered after a start-up that failed before the GL
// was loaded; then there is nothing to read.
bool GlLoaded() { return kglReadPixels && kglGetIntegerv && kglPixelStorei; }

// ---------------------------------------------------------------- JPEG

// Module storage rather than locals: libjpeg changes them between setjmp
// and longjmp, which leaves automatic variables indeterminate.
jpeg_compress_struct jpeg_shot;
JpegErrorTrap jpeg_shot_errors;

// Compresses the bottom-up RGB buffer into file, top row first. False when
// libjpeg reported an error (already printed).
bool ScreenShot_CompressJpeg(FILE *file, unsigned char *pixels, int quality)
{
    jpeg_shot.err = JpegTrap_Install(jpeg_shot_errors, "GL_ScreenShot_JPG");
    if (setjmp(jpeg_shot_errors.jump)) {
        Com_Printf("GL_ScreenShot_JPG: %s\n", jpeg_shot_errors.message);
        jpeg_destroy_compress(&jpeg_shot);
        return false;
    }

    jpeg_create_compress(&jpeg_shot);
    jpeg_stdio_dest(&jpeg_shot, file);
    jpeg_shot.image_width = static_cast<JDIMENSION>(vid.width);
    jpeg_shot.image_height = static_cast<JDIMENSION>(vid.height);
    jpeg_shot.input_components = 3;
    jpeg_shot.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg_shot);
    jpeg_set_quality(&jpeg_shot, quality, TRUE);
    jpeg_start_compress(&jpeg_shot, TRUE);

    const size_t row_bytes = static_cast<size_t>(vid.width) * 3;
    while (jpeg_shot.next_scanline < jpeg_shot.image_height) {
        const size_t from_bottom = jpeg_shot.image_height - 1 - jpeg_shot.next_scanline;
        JSAMPROW row = pixels + from_bottom * row_bytes;
        jpeg_write_scanlines(&jpeg_shot, &row, 1);
    }
    jpeg_finish_compress(&jpeg_shot);
    jpeg_destroy_compress(&jpeg_shot);
    return true;
}

} // namespace

void GL_ScreenShot_f()
{
    char file_name[kPathSize];
    char path[kPathSize];
    size_t size = 0;
    if (!GlLoaded() || !ScreenShot_PickName(2, "tga", file_name, path) ||
        !PixelBufferSize(kTgaHeaderSize, size)) {
        ri.Print(PRINTLVL_NORMAL, "%s", kTgaFailed);
        return;
    }

    auto *buffer = static_cast<unsigned char *>(malloc(size));
    if (!buffer) {
        ri.Print(PRINTLVL_NORMAL, "%s", kTgaFailed);
        return;
    }
    for (size_t i = 0; i < kTgaHeaderSize; ++i)
        buffer[i] = 0;
    buffer[2] = 2; // uncompressed true colour
    buffer[12] = static_cast<unsigned char>(vid.width & 0xff);
    buffer[13] = static_cast<unsigned char>((vid.width >> 8) & 0xff);
    buffer[14] = static_cast<unsigned char>(vid.height & 0xff);
    buffer[15] = static_cast<unsigned char>((vid.height >> 8) & 0xff);
    buffer[16] = 24;
    // Attribute byte 17 stays 0: rows run bottom to top, as GL returns them.

    unsigned char *pixels = buffer + kTgaHeaderSize;
    ScreenShot_ReadPixels(pixels);
    for (unsigned char *p = pixels; p < buffer + size; p += 3) {
        const unsigned char red = p[0];
        p[0] = p[2];
        p[2] = red;
    }

    FILE *file = fopen(path, "wb");
    if (!file) {
        free(buffer);
        ri.Print(PRINTLVL_NORMAL, "%s", kTgaFailed);
        return;
    }
    const bool written = fwrite(buffer, 1, size, file) == size;
    const bool closed = fclose(file) == 0;
    free(buffer);
    if (!written || !closed) {
        // A cut-off picture under a taken number would only hide the failure.
        remove(path);
        ri.Print(PRINTLVL_NORMAL, "%s", kTgaFailed);
        return;
    }
    ri.Print(PRINTLVL_NORMAL, "Wrote %s\n", file_name);
}

void GL_ScreenShot_JPG()
{
    char file_name[kPathSize];
    char path[kPathSize];
    if (!GlLoaded() || !ScreenShot_PickName(3, "jpg", file_name, path)) {
        Com_Printf("%s", kJpegFailed);
        return;
    }

    FILE *file = fopen(path, "wb");
    if (!file) {
        Com_Printf("%s", kJpegFailed);
        return;
    }

    size_t size = 0;
    unsigned char *buffer =
        PixelBufferSize(0, size) ? static_cast<unsigned char *>(malloc(size)) : nullptr;
    if (!buffer) {
        // Out of memory: the number stays free for the next attempt.
        fclose(file);
        remove(path);
        return;
    }

    ScreenShot_ReadPixels(buffer);
    const int quality = K_TruncateToInt(gl_jpg_quality->value);
    const bool compressed = ScreenShot_CompressJpeg(file, buffer, quality);
    free(buffer);
    const bool closed = fclose(file) == 0;
    if (!compressed || !closed) {
        remove(path);
        if (compressed)
            Com_Printf("%s", kJpegFailed);
        return;
    }
    Com_Printf("Wrote %s\n", file_name);
}
