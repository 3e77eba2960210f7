// JPEG writer and reader. libjpeg reports errors through a callback that must
// not return; ours jumps back to the call with longjmp, so the functions that
// call setjmp keep every C++ object they own outside the guarded stretch.
#include "kit/kit_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace kit {

namespace {

// Far beyond any picture the module uploads; keeps a hostile header from
// asking for gigabytes.
constexpr std::size_t JPEG_MAX_PIXELS = std::size_t{8192} * 8192;

// The library knows only the address of `mgr`, which it hands back as cinfo->err. The callbacks
// cast that address to the whole record to reach the other fields, which works only while `mgr`
// stays the first member.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    Report *rep;
    int warnings;
};

// The message is formatted before the jump because its code and parameters are held in cinfo,
// which the code after setjmp destroys.
void jpeg_error_exit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    report(err->rep, "JPEG library error: %s", text);
    std::longjmp(err->jump, 1);
}

// Returning lets the library carry on after a warning. Only the first one is reported, so a badly
// damaged file does not flood the report; later ones are just counted.
void jpeg_emit(j_common_ptr cinfo, int level)
{
    // Level -1 is a warning (damaged or truncated data); higher levels are
    // trace messages.
    if (level >= 0)
        return;
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    if (err->warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        cinfo->err->format_message(cinfo, text);
        report(err->rep, "JPEG data damaged: %s", text);
    }
}

// Both callbacks are set after jpeg_std_error, which fills in the whole manager and would
// overwrite them. `jump` is not set here: the caller must run setjmp before any library call that
// can fail.
JpegError *jpeg_errors(JpegError &err, Report *rep)
{
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.emit_message = jpeg_emit;
    err.rep = rep;
    err.warnings = 0;
    return &err;
}

// The compressor's part, free of C++ objects across setjmp.
bool jpeg_compress(const std::uint8_t *rgb, int w, int h, int quality, unsigned char **buffer,
                   unsigned long *length)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = &jpeg_errors(err, nullptr)->mgr;
    // setjmp gives 0 when first passed and 1 when jpeg_error_exit jumps back, so this block runs
    // only after an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // Given a null buffer, the library allocates one with malloc and grows it as needed; the
    // caller frees it.
    jpeg_mem_dest(&cinfo, buffer, length);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also set a quality of
    // their own, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are packed without padding: at a width of 100, row 2 starts at byte 600. The cast
        // drops const only to fit the library's type.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// The decompressor's part: fills `texels` (width x height x 4, allocated with
// malloc here) or leaves it null.
bool jpeg_decompress(const std::uint8_t *data, std::size_t size, Report *rep, std::uint8_t **texels, int *w,
                     int *h, int *components)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Both pointers change after setjmp, and without volatile their values would be indeterminate
    // after a longjmp. Starting at null makes the frees below harmless when the error comes before
    // the allocations.
    std::uint8_t *volatile out = nullptr;
    std::uint8_t *volatile row = nullptr;
    cinfo.err = &jpeg_errors(err, rep)->mgr;
    if (setjmp(err.jump)) {
        std::free(out);
        std::free(row);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    *w = static_cast<int>(cinfo.output_width);
    *h = static_cast<int>(cinfo.output_height);
    *components = cinfo.output_components;
    const std::size_t n = static_cast<std::size_t>(*w) * *h;
    const int comps = cinfo.output_components;
    // The size comes from the file's header, so it is checked before anything is allocated for it.
    // Exactly 8192 x 8192 still passes and takes 256 MiB of texels. Jumping reuses the cleanup
    // above.
    if (n > JPEG_MAX_PIXELS) {
        report(rep, "picture of %d x %d too large to decode", *w, *h);
        std::longjmp(err.jump, 1);
    }
    // The extra byte sizes here and below avoid asking for zero bytes, which may return null and
    // look like a failed allocation.
    out = static_cast<std::uint8_t *>(std::calloc(n ? n * 4 : 1, 1));
    row = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(*w) * comps + 1));
    if (!out || !row) {
        report(rep, "picture of %d x %d too large to decode", *w, *h);
        std::longjmp(err.jump, 1);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Computed before the read, because jpeg_read_scanlines moves output_scanline on.
        std::uint8_t *dst = out + static_cast<std::size_t>(cinfo.output_scanline) * *w * 4;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < *w; x++) {
            const std::uint8_t *s = row + x * comps;
            dst[x * 4 + 0] = s[0];
            // With fewer than three components the first is repeated, so a grey sample of 90
            // becomes 90, 90, 90, 255. A fourth component is ignored.
            dst[x * 4 + 1] = comps >= 3 ? s[1] : s[0];
            dst[x * 4 + 2] = comps >= 3 ? s[2] : s[0];
            dst[x * 4 + 3] = 255;
        }
    }
    // This can still raise an error and jump back, so `row` is freed only afterwards; freed
    // earlier, it would be freed twice.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    *texels = out;
    return true;
}

} // namespace

bool jpeg_write(const ImageRgba &image, int quality, Bytes &out)
{
    int w = image.width, h = image.height;
    // 65500 is libjpeg's own limit on a side. The exact size test keeps the copy below inside
    // `texels`.
    if (w <= 0 || h <= 0 || w > 65500 || h > 65500 || image.texels.size() != static_cast<std::size_t>(w) * h * 4)
        return false;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; i++)
        std::memcpy(&rgb[i * 3], &image.texels[i * 4], 3);
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    bool ok = jpeg_compress(rgb.data(), w, h, quality < 1 ? 1 : quality > 100 ? 100 : quality, &buffer, &length);
    // `out` is replaced only on success and keeps its old content otherwise.
    if (ok)
        out.assign(buffer, buffer + length);
    std::free(buffer);
    return ok;
}

// A missing identifier or a wrong component count still leaves a decoded picture in `image`,
// though the result is false. Without the start marker, or after a library error, `image` is left
// untouched. Library warnings alone do not make the result false.
bool jpeg_read(ByteView file, ImageRgba &image, Report *rep)
{
    bool usable = true;
    // The identifier follows the two-byte start marker, the two-byte segment marker and the
    // two-byte length, hence offset 6.
    if (file.size() < 10 || std::memcmp(file.data() + 6, "JFIF", 4) != 0) {
        report(rep, "no JFIF identifier at bytes 6 to 9");
        usable = false;
    }
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) {
        report(rep, "no start-of-image marker");
        return false;
    }
    std::uint8_t *texels = nullptr;
    int w = 0, h = 0, components = 0;
    if (!jpeg_decompress(file.data(), file.size(), rep, &texels, &w, &h, &components))
        return false;
    if (components != 3) {
        report(rep, "%d colour components, not 3", components);
        usable = false;
    }
    image.width = w;
    image.height = h;
    image.texels.assign(texels, texels + static_cast<std::size_t>(w) * h * 4);
    std::free(texels);
    return usable;
}

} // namespace kit
