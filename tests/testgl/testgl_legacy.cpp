// The legacy extensions of forwarding mode on top of the real GL's ARB
// multitexture and RGBA textures (see testgl_legacy.h for what is and is
// not emulated).
#include "testgl_legacy.h"
#include "testgl_state.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace testgl {
namespace {

// Extension enums, not in every GL header.
constexpr GLenum kSharedTexturePaletteExt = 0x81FB;
constexpr GLenum kColorIndex8Ext = 0x80E5;

constexpr int kPaletteEntries = 256;
// Largest colour-index upload expanded (64 MiB of RGBA); beyond it the
// upload fails as out of memory rather than take the test's memory.
constexpr size_t kMaxExpandedTexels = size_t{4096} * 4096;

using Entry = std::array<GLubyte, 4>;
std::array<Entry, kPaletteEntries> shared_palette;
bool shared_palette_enabled = false;
GLenum pending_error = GL_NO_ERROR;
// Grows to the largest upload and stays, so that uploads do not allocate.
std::vector<GLubyte> expanded;

std::string extensions;
const GLubyte *extensions_source = nullptr;

// Like GL, the first error stays until it is read.
void Raise(GLenum error)
{
    if (pending_error == GL_NO_ERROR)
        pending_error = error;
}

GLenum ArbUnit(GLenum unit)
{
    const int index = State_SgisUnit(unit);
    // Not an SGIS unit: the real GL refuses it.
    return index >= 0 ? kTexture0Arb + static_cast<GLenum>(index) : unit;
}

// The pixel-store state that applies to an upload's source bytes.
struct Unpack {
    GLint alignment = 4;
    GLint row_length = 0;
    GLint skip_rows = 0;
    GLint skip_pixels = 0;
    bool operator==(const Unpack &) const = default;
};

Unpack ReadUnpack(const RealGl &gl)
{
    Unpack unpack;
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &unpack.alignment);
    gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack.row_length);
    gl.GetIntegerv(GL_UNPACK_SKIP_ROWS, &unpack.skip_rows);
    gl.GetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpack.skip_pixels);
    return unpack;
}

void WriteUnpack(const RealGl &gl, const Unpack &unpack)
{
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, unpack.alignment);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, unpack.row_length);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, unpack.skip_rows);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, unpack.skip_pixels);
}

// Index rows as the real GL would read them, expanded into tight RGBA rows.
void Expand(const GLubyte *indices, GLsizei width, GLsizei height, const Unpack &unpack)
{
    const size_t alignment = unpack.alignment > 0 ? static_cast<size_t>(unpack.alignment) : 1;
    const size_t row_pixels =
        unpack.row_length > 0 ? static_cast<size_t>(unpack.row_length) : static_cast<size_t>(width);
    const size_t stride = (row_pixels + alignment - 1) / alignment * alignment;
    const size_t first = static_cast<size_t>(unpack.skip_rows > 0 ? unpack.skip_rows : 0) * stride +
                         static_cast<size_t>(unpack.skip_pixels > 0 ? unpack.skip_pixels : 0);
    GLubyte *out = expanded.data();
    for (GLsizei y = 0; y < height; ++y) {
        const GLubyte *row = indices + first + static_cast<size_t>(y) * stride;
        for (GLsizei x = 0; x < width; ++x, out += 4)
            memcpy(out, shared_palette[row[x]].data(), 4);
    }
}

} // namespace

void Legacy_Reset()
{
    shared_palette.fill(Entry{0, 0, 0, 255});
    shared_palette_enabled = false;
    pending_error = GL_NO_ERROR;
}

void Legacy_SelectTexture(const RealGl &gl, GLenum unit)
{
    if (!gl.ActiveTextureARB)
        return;
    gl.ActiveTextureARB(ArbUnit(unit));
    // SGIS has one selector for the whole unit, arrays included.
    if (gl.ClientActiveTextureARB)
        gl.ClientActiveTextureARB(ArbUnit(unit));
}

void Legacy_MTexCoord2f(const RealGl &gl, GLenum unit, GLfloat s, GLfloat t)
{
    if (gl.MultiTexCoord2fARB)
        gl.MultiTexCoord2fARB(ArbUnit(unit), s, t);
}

void Legacy_ColorTable(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                       GLenum type, const GLvoid *table)
{
    bool keeps_alpha = false;
    switch (internal_format) {
    case GL_RGB: case GL_RGB8: case 3: keeps_alpha = false; break;
    case GL_RGBA: case GL_RGBA8: case 4: keeps_alpha = true; break;
    default: Raise(GL_INVALID_ENUM); return;
    }
    const size_t components = format == GL_RGB ? 3 : format == GL_RGBA ? 4 : 0;
    if (target != kSharedTexturePaletteExt || components == 0 || type != GL_UNSIGNED_BYTE) {
        Raise(GL_INVALID_ENUM);
        return;
    }
    if (width != kPaletteEntries) {
        Raise(GL_INVALID_VALUE);
        return;
    }
    if (!table)
        return;
    const auto *bytes = static_cast<const GLubyte *>(table);
    for (int i = 0; i < kPaletteEntries; ++i) {
        const GLubyte *source = bytes + i * components;
        const GLubyte alpha = keeps_alpha && components == 4 ? source[3] : GLubyte{255};
        shared_palette[i] = Entry{source[0], source[1], source[2], alpha};
    }
}

void Legacy_SetGlobalPalette(const GLuint *palette)
{
    if (!palette)
        return;
    for (int i = 0; i < kPaletteEntries; ++i) {
        const GLuint argb = palette[i];
        shared_palette[i] = Entry{static_cast<GLubyte>(argb >> 16), static_cast<GLubyte>(argb >> 8),
                                  static_cast<GLubyte>(argb), static_cast<GLubyte>(argb >> 24)};
    }
}

bool Legacy_SetCapability(GLenum cap, bool enable)
{
    if (cap != kSharedTexturePaletteExt)
        return false;
    shared_palette_enabled = enable;
    return true;
}

bool Legacy_IsEnabled(GLenum cap, GLboolean &answer)
{
    if (cap != kSharedTexturePaletteExt)
        return false;
    answer = shared_palette_enabled ? GL_TRUE : GL_FALSE;
    return true;
}

bool Legacy_TexImage2D(const RealGl &gl, GLenum target, GLint level, GLint internal_format,
                       GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type,
                       const GLvoid *pixels)
{
    if (internal_format != static_cast<GLint>(kColorIndex8Ext) || format != GL_COLOR_INDEX)
        return false;
    if (type != GL_UNSIGNED_BYTE) {
        Raise(GL_INVALID_ENUM);
        return true;
    }
    GLint max_size = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const GLsizei limit = max_size + 2; // room for a border
    if (width < 0 || height < 0 || width > limit || height > limit || !pixels) {
        // The real GL judges the size and makes an empty texture or refuses.
        gl.TexImage2D(target, level, GL_RGBA8, width, height, border, GL_RGBA, GL_UNSIGNED_BYTE,
                      nullptr);
        return true;
    }
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (texels > kMaxExpandedTexels) {
        Raise(GL_OUT_OF_MEMORY);
        return true;
    }
    if (expanded.size() < texels * 4)
        expanded.resize(texels * 4);

    const Unpack unpack = ReadUnpack(gl);
    Expand(static_cast<const GLubyte *>(pixels), width, height, unpack);
    // The RGBA rows are tight; the source's pixel-store state must not
    // apply to them.
    const Unpack tight;
    if (unpack != tight)
        WriteUnpack(gl, tight);
    gl.TexImage2D(target, level, GL_RGBA8, width, height, border, GL_RGBA, GL_UNSIGNED_BYTE,
                  expanded.data());
    if (unpack != tight)
        WriteUnpack(gl, unpack);
    return true;
}

GLenum Legacy_TakeError()
{
    const GLenum error = pending_error;
    pending_error = GL_NO_ERROR;
    return error;
}

const GLubyte *Legacy_Extensions(const RealGl &gl)
{
    const GLubyte *real = gl.GetString(GL_EXTENSIONS);
    if (!real)
        return nullptr;
    if (real != extensions_source) {
        extensions_source = real;
        extensions = reinterpret_cast<const char *>(real);
        if (!extensions.empty() && extensions.back() != ' ')
            extensions += ' ';
        extensions += kLegacyExtensions;
    }
    return reinterpret_cast<const GLubyte *>(extensions.c_str());
}

} // namespace testgl
