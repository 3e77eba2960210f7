// JPEG files for tests, compressed with libjpeg's own encoder (always with
// a JFIF segment), so that the module's decoder is checked against another
// program's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

struct JpegPicture {
    int width = 16;
    int height = 8;
    int components = 3;
    J_COLOR_SPACE colour_space = JCS_RGB;
    std::vector<uint8_t> samples; // width × height × components
    bool progressive = false;
    const jpeg_scan_info *scans = nullptr; // a progressive script of its own
    int scan_count = 0;
};

// Compresses the picture at quality 100.
inline std::string Compress(const JpegPicture &picture)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = picture.components;
    cinfo.in_color_space = picture.colour_space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_JFIF_header = TRUE;
    if (picture.progressive)
        jpeg_simple_progression(&cinfo);
    if (picture.scans) {
        cinfo.scan_info = picture.scans;
        cinfo.num_scans = picture.scan_count;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(picture.width) * picture.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE *>(picture.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char *>(buffer), size);
    free(buffer);
    return out;
}

