// Sprite writer and reader.
#include "kit/kit_sprite.h"

#include "kit/kit_gamedir.h"

#include <cstdio>
#include <cstring>

namespace kit {

// Converts sprites between memory and a file of one SpriteFileHeader followed directly by one
// fixed-size SpriteFileFrame per frame. The writer checks each frame first and builds the bytes in
// a local buffer, so `out` keeps its old contents on failure. The reader separates problems that
// stop it from those it only reports. The check entry runs that reader and then compares each
// frame's size with its picture on disk.
bool sprite_write(const Sprite &sprite, Bytes &out, std::string &error)
{
    char text[160];
    if (sprite.frames.empty() || sprite.frames.size() > static_cast<std::size_t>(SPRITE_MAX_FRAMES)) {
        std::snprintf(text, sizeof text, "%zu frames, not 1 ... %d", sprite.frames.size(), SPRITE_MAX_FRAMES);
        error = text;
        return false;
    }
    for (std::size_t i = 0; i < sprite.frames.size(); i++) {
        const SpriteFrame &f = sprite.frames[i];
        if (f.width <= 0 || f.height <= 0) {
            std::snprintf(text, sizeof text, "frame %zu has size %d x %d", i, f.width, f.height);
            error = text;
            return false;
        }
        // More than 4 characters leaves at least one before an ending such as ".pcx", and staying
        // below SPRITE_NAME_SIZE leaves room for the NUL. An embedded NUL is refused because the
        // reader stops at the first one and would return a shorter name.
        if (f.name.size() <= 4 || f.name.size() >= SPRITE_NAME_SIZE || f.name.find('\0') != std::string::npos) {
            std::snprintf(text, sizeof text, "frame %zu name \"%.80s\" must have 5 to %d characters", i, f.name.c_str(),
                          SPRITE_NAME_SIZE - 1);
            error = text;
            return false;
        }
    }
    Bytes b;
    SpriteFileHeader header{};
    header.magic = SPRITE_FILE_ID;
    header.version = SPRITE_VERSION;
    header.num_frames = static_cast<std::int32_t>(sprite.frames.size());
    put_record(b, header);
    for (const SpriteFrame &f : sprite.frames) {
        // The record starts zeroed because copy() writes no terminator: the zero bytes after the
        // name are its NUL.
        SpriteFileFrame r{};
        r.width = f.width;
        r.height = f.height;
        r.origin_x = f.origin_x;
        r.origin_y = f.origin_y;
        f.name.copy(r.name, sizeof r.name);
        put_record(b, r);
    }
    out = std::move(b);
    return true;
}

bool sprite_read(ByteView file, Sprite &sprite, Report *rep)
{
    // Clearing first means a refused file leaves `sprite` empty, since frames are added only after
    // the last failing check.
    sprite = Sprite{};
    if (file.size() < sizeof(SpriteFileHeader)) {
        report(rep, "truncated header: %zu bytes, need %zu", file.size(), sizeof(SpriteFileHeader));
        return false;
    }
    const auto header = get_record<SpriteFileHeader>(file, 0);
    if (header.magic != SPRITE_FILE_ID) {
        report(rep, "no " SPRITE_FILE_MAGIC " magic");
        return false;
    }
    // Version, count and size problems are gathered here, so one run reports all of them before
    // giving up.
    bool loads = true;
    std::int32_t version = header.version, count = header.num_frames;
    if (version != SPRITE_VERSION) {
        report(rep, "version %d, not %d", version, SPRITE_VERSION);
        loads = false;
    }
    if (count > SPRITE_MAX_FRAMES) {
        report(rep, "%d frames, more than %d", count, SPRITE_MAX_FRAMES);
        loads = false;
    } else if (count <= 0) {
        // The module loads it, but has nothing to draw.
        report(rep, "%d frames, need at least 1", count);
    }
    if (file.size() > SPRITE_HUNK_SIZE) {
        report(rep, "%zu bytes, more than the module's %d-byte hunk", file.size(), SPRITE_HUNK_SIZE);
        loads = false;
    }
    if (!loads)
        return false;
    // A negative count becomes 0, so the cast below cannot turn it into a huge size. With a count
    // of -1, `need` is the header alone and the rest is reported as trailing bytes.
    int frames = count < 0 ? 0 : count;
    std::size_t need = sizeof(SpriteFileHeader) + sizeof(SpriteFileFrame) * static_cast<std::size_t>(frames);
    if (file.size() < need) {
        report(rep, "frame records truncated: %zu bytes, %d frames need %zu", file.size(), frames, need);
        return false;
    }
    if (file.size() > need)
        report(rep, "%zu bytes after the last frame record", file.size() - need);

    for (int i = 0; i < frames; i++) {
        const auto r = get_record<SpriteFileFrame>(file, sizeof(SpriteFileHeader) + sizeof(SpriteFileFrame) * i);
        SpriteFrame f;
        f.width = r.width;
        f.height = r.height;
        f.origin_x = r.origin_x;
        f.origin_y = r.origin_y;
        // strnlen keeps the scan inside the field when no NUL is present; a result of
        // SPRITE_NAME_SIZE means exactly that.
        std::size_t n = strnlen(r.name, SPRITE_NAME_SIZE);
        f.name.assign(r.name, n);
        if (f.width <= 0 || f.height <= 0)
            report(rep, "frame %d has size %d x %d", i, f.width, f.height);
        // Only the first matching name problem is reported, and the frame is kept whichever it is.
        if (n == SPRITE_NAME_SIZE)
            report(rep, "frame %d name is not NUL-terminated", i);
        else if (n <= 4)
            report(rep, "frame %d name \"%s\" is too short to name an image", i, f.name.c_str());
        else if (!picture_path_known(f.name))
            report(rep, "frame %d name \"%s\" does not end in .pcx, .tga, .jpg or .wal", i, f.name.c_str());
        sprite.frames.push_back(std::move(f));
    }
    return true;
}

void sprite_check(std::string_view path, ByteView data, Report &rep)
{
    Sprite sprite;
    if (!sprite_read(data, sprite, &rep))
        return;
    int found = 0;
    for (std::size_t i = 0; i < sprite.frames.size(); i++) {
        const SpriteFrame &f = sprite.frames[i];
        std::string at;
        int w, h;
        // A picture that is not found, or whose size cannot be read, is not reported; it only
        // lowers the count in the summary.
        if (!gamedir_find(path, f.name, at) || !picture_file_size(at, w, h))
            continue;
        found++;
        if (w != f.width || h != f.height)
            report(&rep, "frame %zu is %d x %d, its picture %s is %d x %d", i, f.width, f.height, f.name.c_str(), w, h);
    }
    char text[120];
    std::snprintf(text, sizeof text, "sprite: %zu frame%s (%d pictures found)", sprite.frames.size(),
                  sprite.frames.size() == 1 ? "" : "s", found);
    rep.summary = text;
}

} // namespace kit
