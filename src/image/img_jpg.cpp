// The JPEG decoder: JFIF files decoded by libjpeg from memory into 32-bit
// texels, with the memory data source the decoder reads through.
//
// libjpeg reports a corrupt stream through its error manager's error_exit,
// whose standard version ends the process. A picture from a server must not
// be able to do that, so error_exit is replaced by one that jumps back into
// JPG_Decode, which releases what it allocated and yields no picture. That
// jump crosses only libjpeg's C frames; JPG_Decode keeps everything it must
// release in a JpegDecode record that lives in its caller's frame, so nothing
// it relies on after the jump is a local changed since setjmp.
#include "image/img_decode.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "image/img_bytes.h"
#include "ref/r_host.h"
#include "sys/sys_jpeg.h"

namespace {

// Progressive files can repeat scans without end, each pass over the whole
// picture; real ones have a dozen or so.
constexpr int kJpgMaxScans = 256;

struct JpegDecode {
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
    jpeg_progress_mgr progress;
    unsigned char *texels;
    unsigned char *row;
};

void JPG_Progress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    j_decompress_ptr decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > kJpgMaxScans) {
        JpegErrorTrap &trap = JpegTrap_Of(cinfo);
        snprintf(trap.message, sizeof trap.message, "more than %d scans", kJpgMaxScans);
        JpegTrap_Fail(cinfo);
    }
}

void jpg_null(j_decompress_ptr) {}

// The memory source, and whether it has told of a stream cut short.
struct MemorySource {
    jpeg_source_mgr manager; // first, so the library's pointer is the source's
    bool reported_end;
};

// Called only once the whole file has been consumed: an end-of-image marker
// lets the library finish on the data at hand. The library may ask again
// for every marker it still expects; the cut is told once.
boolean jpg_fill_input_buffer(j_decompress_ptr cinfo)
{
    static const JOCTET end_of_image[2] = {0xff, JPEG_EOI};
    auto *source = reinterpret_cast<MemorySource *>(cinfo->src);
    if (!source->reported_end)
        Com_Printf("Premature end of JPEG data\n");
    source->reported_end = true;
    cinfo->src->next_input_byte = end_of_image;
    cinfo->src->bytes_in_buffer = sizeof end_of_image;
    return TRUE;
}

void jpg_skip_input_data(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    const size_t skipped =
        static_cast<unsigned long>(count) < src->bytes_in_buffer ? static_cast<size_t>(count)
                                                                 : src->bytes_in_buffer;
    src->next_input_byte += skipped;
    src->bytes_in_buffer -= skipped;
}

// Four-component pictures come out of the library as CMYK. Files that carry
// an Adobe marker store the channels inverted, as Adobe's programs write
// them.
void JPG_CmykToRgb(const unsigned char *in, unsigned char *out, bool inverted)
{
    for (int i = 0; i < 3; ++i) {
        const unsigned ink = inverted ? in[i] : 255u - in[i];
        const unsigned key = inverted ? in[3] : 255u - in[3];
        out[i] = static_cast<unsigned char>((ink * key + 127) / 255);
    }
}

void JPG_ConvertRow(const unsigned char *row, unsigned char *out, JDIMENSION width, int components,
                    bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, out += 4, row += components) {
        if (components == 4) {
            JPG_CmykToRgb(row, out, inverted);
        } else {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
        }
        out[3] = 255;
    }
}

bool JPG_SizeAcceptable(JDIMENSION width, JDIMENSION height)
{
    return width > 0 && height > 0 && width <= IMG_MAX_SIDE && height <= IMG_MAX_SIDE;
}

// Decodes the file into d.texels; false (with nothing left allocated but the
// record itself) on any failure. The record's fields are the only state that
// outlives a library error.
bool JPG_Decode(JpegDecode &d, std::span<const uint8_t> data, const char *name, int *width,
                int *height)
{
    memset(&d.cinfo, 0, sizeof d.cinfo);
    d.texels = nullptr;
    d.row = nullptr;
    d.cinfo.err = JpegTrap_Install(d.trap, "LoadJPG");
    d.progress = {};
    d.progress.progress_monitor = JPG_Progress;

    if (setjmp(d.trap.jump) != 0) {
        Com_Printf("LoadJPG: %s\n", d.trap.message);
        free(d.row);
        free(d.texels);
        d.row = nullptr;
        d.texels = nullptr;
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }

    jpeg_create_decompress(&d.cinfo);
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data);
    jpeg_read_header(&d.cinfo, TRUE);
    // Refused before the library sizes its own buffers from the header.
    if (!JPG_SizeAcceptable(d.cinfo.image_width, d.cinfo.image_height)) {
        Com_Printf("LoadJPG: %s: bad size %ux%u\n", name, d.cinfo.image_width,
                   d.cinfo.image_height);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    jpeg_start_decompress(&d.cinfo);

    const int components = d.cinfo.output_components;
    if (components != 3 && components != 4) {
        Com_Printf("Invalid JPEG colour components\n");
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    const JDIMENSION w = d.cinfo.output_width;
    const JDIMENSION h = d.cinfo.output_height;
    if (!JPG_SizeAcceptable(w, h)) {
        Com_Printf("LoadJPG: %s: bad size %ux%u\n", name, w, h);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }

    const size_t out_stride = static_cast<size_t>(w) * 4;
    d.texels = static_cast<unsigned char *>(malloc(out_stride * h));
    if (!d.texels) {
        Com_Printf("Insufficient memory for JPEG buffer\n");
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    if (width)
        *width = static_cast<int>(w);
    if (height)
        *height = static_cast<int>(h);

    // One whole decoded row, at the component count the library delivers.
    d.row = static_cast<unsigned char *>(malloc(static_cast<size_t>(w) * components));
    if (!d.row) {
        Com_Printf("Insufficient memory for JPEG scanline buffer\n");
        free(d.texels);
        d.texels = nullptr;
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }

    const bool inverted = d.cinfo.saw_Adobe_marker != 0;
    while (d.cinfo.output_scanline < h) {
        const JDIMENSION y = d.cinfo.output_scanline;
        JSAMPROW rows[1] = {d.row};
        // The memory source never suspends, so every call delivers a row.
        if (jpeg_read_scanlines(&d.cinfo, rows, 1) != 1) {
            snprintf(d.trap.message, sizeof d.trap.message, "no scanline %u", y);
            JpegTrap_Fail(reinterpret_cast<j_common_ptr>(&d.cinfo));
        }
        JPG_ConvertRow(d.row, d.texels + y * out_stride, w, components, inverted);
    }

    free(d.row);
    d.row = nullptr;
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

} // namespace

void jpeg_mem_src(jpeg_decompress_struct *cinfo, std::span<const uint8_t> data)
{
    if (!cinfo->src) {
        cinfo->src = static_cast<jpeg_source_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
    }
    reinterpret_cast<MemorySource *>(cinfo->src)->reported_end = false;
    jpeg_source_mgr *src = cinfo->src;
    src->init_source = jpg_null;
    src->fill_input_buffer = jpg_fill_input_buffer;
    src->skip_input_data = jpg_skip_input_data;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = jpg_null;
    src->next_input_byte = data.data();
    src->bytes_in_buffer = data.size();
}

void LoadJPG(const char *name, ImgBuffer *texels, int *width, int *height)
{
    texels->reset();

    HostFile file(name);
    if (!file.Loaded())
        return;

    std::span<const uint8_t> data = file.Bytes();
    if (data.size() < 10 || memcmp(data.data() + 6, "JFIF", 4) != 0) {
        Com_Printf("Invalid JPEG header: %s\n", name);
        return;
    }

    JpegDecode decode;
    if (JPG_Decode(decode, data, name, width, height))
        texels->reset(decode.texels);
}
