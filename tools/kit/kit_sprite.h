// Sprites: flat pictures that face the viewer, up to 32 frames, each naming
// its own picture with the quad's size and the point drawn at the entity's
// origin. The file's layout and limits are vendril/sprite_file.h's.
#pragma once

#include "kit/kit_bytes.h"

#include <vendril/sprite_file.h>

#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Sprites are named for their format: sprites/NAME.krs.
inline constexpr std::string_view SPRITE_EXTENSION = ".krs";

struct SpriteFrame {
    int width = 0, height = 0;
    int origin_x = 0, origin_y = 0;
    std::string name; // 5 to 63 characters
};

struct Sprite {
    std::vector<SpriteFrame> frames;
};

// False (with `error` set) for no frames or more than 32, a size that is not
// positive, or a name that is too short to name a picture or too long for
// its field.
bool sprite_write(const Sprite &sprite, Bytes &out, std::string &error);

// Reads the frames and reports every inconsistency: a short header, the
// magic, the version, a frame count outside 1 ... 32, a file shorter or
// longer than its frame records, sizes that are not positive, names without
// their NUL or that name no picture. True when the module would load the
// file and read no byte past its end.
bool sprite_read(ByteView file, Sprite &sprite, Report *rep);

// The `check` entry: sprite_read, plus each frame's size against its
// picture when that is found in the game directory the file lies in.
void sprite_check(std::string_view path, ByteView data, Report &rep);

} // namespace kit
