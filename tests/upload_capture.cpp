// The module's texture uploads and deletions, recorded on their way to the
// driver.
#include "upload_capture.h"

#include <cstdlib>

#include "glbind/kgl.h"
#include "ref/r_state.h"

namespace {

// While an UploadCapture lives, three entries of the module's GL table lead to the Capture
// functions here, which record into the object through this pointer and then call the saved entry.
// The table must be filled before a capture starts and not be reloaded during its life, since the
// destructor writes the saved entries back.
UploadCapture *capture;
decltype(kglTexImage2D) forward_tex_image;
decltype(kglTexSubImage2D) forward_tex_sub_image;
decltype(kglDeleteTextures) forward_delete_textures;

// Takes the texture from the module's own state, not from GL, so a bind made without updating
// gl_state is not seen.
int BoundTexture() { return gl_state.bound_texture[gl_state.active_unit]; }

std::vector<uint8_t> Texels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels)
{
    if (!pixels || format != GL_RGBA || type != GL_UNSIGNED_BYTE || width < 0 || height < 0)
        return {};
    // Reads the rows as tightly packed, 2 by 2 pixels being 16 bytes, and copies them so that the
    // record does not depend on the caller's buffer.
    const auto *p = static_cast<const uint8_t *>(pixels);
    return std::vector<uint8_t>(p, p + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

void CaptureTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                       GLint border, GLenum format, GLenum type, const GLvoid *pixels)
{
    // The mipmap level is not kept: each level of a texture adds its own record with the same
    // texnum.
    capture->uploads.push_back({BoundTexture(), internal_format, 0, 0, width, height, false,
                                Texels(width, height, format, type, pixels)});
    forward_tex_image(target, level, internal_format, width, height, border, format, type, pixels);
}

void CaptureTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                          GLenum format, GLenum type, const GLvoid *pixels)
{
    // The 0 stands for the internal format, which a sub-image call does not carry.
    capture->uploads.push_back(
        {BoundTexture(), 0, x, y, width, height, true, Texels(width, height, format, type, pixels)});
    forward_tex_sub_image(target, level, x, y, width, height, format, type, pixels);
}

void CaptureDeleteTextures(GLsizei n, const GLuint *names)
{
    capture->deleted.insert(capture->deleted.end(), names, names + n);
    forward_delete_textures(n, names);
}

} // namespace

UploadCapture::UploadCapture()
{
    // Two captures would hand the calls to each other.
    if (capture)
        std::abort();
    // Set before the table changes, because the Capture functions use it unchecked.
    capture = this;
    forward_tex_image = kglTexImage2D;
    forward_tex_sub_image = kglTexSubImage2D;
    forward_delete_textures = kglDeleteTextures;
    kglTexImage2D = CaptureTexImage2D;
    kglTexSubImage2D = CaptureTexSubImage2D;
    kglDeleteTextures = CaptureDeleteTextures;
}

UploadCapture::~UploadCapture()
{
    kglTexImage2D = forward_tex_image;
    kglTexSubImage2D = forward_tex_sub_image;
    kglDeleteTextures = forward_delete_textures;
    capture = nullptr;
}
