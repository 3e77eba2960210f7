// WAL writer and reader.
#include "kit/kit_wal.h"

#include <algorithm>
#include <cstring>

namespace kit {

namespace {

// Sizes halve rounding down but stop at one texel: a width of 5 gives 5, 2, 1, 1 for levels 0 to
// 3. Writer and reader both size levels with this, so their offsets agree.
int wal_level_size(int size, int level) { return std::max(1, size >> level); }

// The name must be shorter than the field, or the unsigned padding count wraps round; wal_write
// checks this first. The padding then holds at least one zero, which ends the name.
void wal_put_name(Bytes &out, const std::string &name)
{
    out.insert(out.end(), name.begin(), name.end());
    put_zeros(out, WAL_NAME_SIZE - name.size());
}

// Each smaller level keeps the top-left texel of every 2 x 2 block: palette
// indices cannot be averaged without the palette, and a point-sampled level
// keeps the texture's own colours.
Image8 wal_shrink(const Image8 &src, int level)
{
    Image8 out = image8_make(wal_level_size(src.width, level), wal_level_size(src.height, level));
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++) {
            // Samples the full-size picture directly, not the level before: at level 2, x = 1
            // reads column 4.
            int sx = std::min(src.width - 1, x << level), sy = std::min(src.height - 1, y << level);
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                src.pixels[static_cast<std::size_t>(sy) * src.width + sx];
        }
    return out;
}

// The caller must make sure the whole field lies inside the file. A field with no NUL is reported
// and still returned, as all 32 characters.
std::string wal_get_name(ByteView file, std::size_t at, const char *what, Report *rep)
{
    const char *p = reinterpret_cast<const char *>(file.data() + at);
    std::size_t n = strnlen(p, WAL_NAME_SIZE);
    if (n == WAL_NAME_SIZE)
        report(rep, "%s field is not NUL-terminated", what);
    return std::string(p, n);
}

} // namespace

bool wal_write(const WalTexture &t, Bytes &out)
{
    const Image8 &img = t.image;
    if (img.width <= 0 || img.height <= 0 || img.width > 65536 || img.height > 65536 ||
        img.pixels.size() != static_cast<std::size_t>(img.width) * img.height ||
        t.name.size() >= WAL_NAME_SIZE || t.next_name.size() >= WAL_NAME_SIZE)
        return false;

    // Built apart from `out`, which a refused texture therefore leaves as it was.
    Bytes file;
    wal_put_name(file, t.name);
    put_u32(file, static_cast<std::uint32_t>(img.width));
    put_u32(file, static_cast<std::uint32_t>(img.height));
    std::size_t offset = WAL_HEADER_SIZE;
    // Offsets are worked out before any pixels are written, so the levels must be appended below
    // in this same order. A 64 x 64 picture gives 100, 4196, 5220 and 5476, and `offset` ends as
    // the file size, 5540.
    for (int level = 0; level < WAL_MIP_LEVELS; level++) {
        put_u32(file, static_cast<std::uint32_t>(offset));
        offset += static_cast<std::size_t>(wal_level_size(img.width, level)) * wal_level_size(img.height, level);
    }
    wal_put_name(file, t.next_name);
    put_u32(file, t.flags);
    put_u32(file, t.contents);
    put_u32(file, t.value);
    file.reserve(offset);
    file.insert(file.end(), img.pixels.begin(), img.pixels.end());
    for (int level = 1; level < WAL_MIP_LEVELS; level++) {
        Image8 mip = wal_shrink(img, level);
        file.insert(file.end(), mip.pixels.begin(), mip.pixels.end());
    }
    out = std::move(file);
    return true;
}

bool wal_read(ByteView file, WalTexture &t, Report *rep)
{
    const std::size_t size = file.size();
    // From 44 to 99 bytes the file can still yield level 0; the names, flags and smaller levels
    // are then skipped.
    if (size < 44) {
        report(rep, "truncated header: %zu bytes, the width, height and pixel offset end at byte 44", size);
        return false;
    }
    // Read as signed, so a size with its top bit set fails the test below as negative.
    std::int32_t w = get_s32(file, 32), h = get_s32(file, 36);
    std::uint32_t offsets[WAL_MIP_LEVELS] = {get_u32(file, 40), 0, 0, 0};
    bool full_header = size >= WAL_HEADER_SIZE;
    if (!full_header)
        report(rep, "short header: %zu bytes, a full header takes %zu", size, WAL_HEADER_SIZE);
    if (w <= 0 || h <= 0) {
        report(rep, "bad size %d x %d", w, h);
        return false;
    }

    bool ok = true;
    for (int level = 0; level < WAL_MIP_LEVELS; level++) {
        if (level > 0) {
            if (!full_header)
                break;
            offsets[level] = get_u32(file, 40 + 4 * level);
        }
        // In 64 bits, two 31-bit sizes multiplied plus a 32-bit offset cannot overflow the end
        // check.
        std::uint64_t bytes = static_cast<std::uint64_t>(wal_level_size(w, level)) * wal_level_size(h, level);
        std::uint64_t end = offsets[level] + bytes;
        if (offsets[level] < (full_header ? WAL_HEADER_SIZE : 44))
            report(rep, "mip level %d offset %u lies inside the header", level, offsets[level]);
        if (end > size) {
            report(rep, "mip level %d (%llu bytes at offset %u) runs past the end of the %zu-byte file", level,
                   static_cast<unsigned long long>(bytes), offsets[level], size);
            // Only level 0 decides success; a smaller level past the end is just reported.
            ok = ok && level > 0;
        }
    }
    // Filled in before the result is known, so a false return can leave these fields changed.
    if (full_header) {
        t.name = wal_get_name(file, 0, "name", rep);
        t.next_name = wal_get_name(file, 56, "next-frame name", rep);
        t.flags = get_u32(file, 88);
        t.contents = get_u32(file, 92);
        t.value = get_u32(file, 96);
    }
    if (!ok)
        return false;
    // Reached only once level 0 is known to fit, so the sizes claimed by the header are backed by
    // real bytes before memory is taken.
    t.image = image8_make(w, h);
    std::memcpy(t.image.pixels.data(), file.data() + offsets[0], t.image.pixels.size());
    return true;
}

} // namespace kit
