// Texture uploads and deletions on their way from the module to the GL
// driver, caught by putting the test's own functions into the module's GL
// entry-point table for as long as a capture lives: each upload with the
// texture it went to and the RGBA texels it sent.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <vector>

struct PageUpload {
    int texnum, internal_format, x, y, width, height;
    bool sub_image;
    std::vector<uint8_t> texels; // empty unless the image was sent as RGBA bytes
};

// One capture at a time; the driver still receives every call.
class UploadCapture {
public:
    UploadCapture();
    ~UploadCapture();
    UploadCapture(const UploadCapture &) = delete;
    UploadCapture &operator=(const UploadCapture &) = delete;

    std::vector<PageUpload> uploads;
    std::vector<GLuint> deleted;
};
