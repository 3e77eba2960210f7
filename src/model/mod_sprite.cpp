// The sprite loader: copies the header and frame records of a sprite file
// into its hunk with the integers converted, and looks up each frame's
// picture. A sprite whose frames do not fit its file, or that claims more
// frames than the model's table holds or fewer than none, is refused with a
// message naming it.
#include <cstdio>
#include <cstring>

#include <vendril/sprite_file.h>

#include "image/image.h"
#include "model/map_reader.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "sys/k_sys.h"

namespace {

// The records' fields are words; a wider alignment would pad a file that
// fills the hunk out of it.
constexpr int kCopyAlign = alignof(int32_t);


} // namespace

void Mod_LoadSpriteModel(Model *model, const uint8_t *buffer, int length)
{
    const MapBytes file(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    SpriteFileHeader header;
    if (!MapRead_At(file, 0, &header))
        Mod_Refuse("Mod_LoadSpriteModel", model, "too short for its header (%zu bytes)", file.size());
    header.magic = LittleLong(header.magic);
    header.version = LittleLong(header.version);
    header.num_frames = LittleLong(header.num_frames);

    if (header.version != SPRITE_VERSION)
        Com_Error(ERRLVL_ABORT, "%s has wrong version number (%i should be %i)", model->name,
                  header.version, SPRITE_VERSION);
    if (header.num_frames > SPRITE_MAX_FRAMES)
        Com_Error(ERRLVL_ABORT, "%s has too many frames (%i > %i)", model->name, header.num_frames,
                  SPRITE_MAX_FRAMES);
    if (header.num_frames < 0)
        Mod_Refuse("Mod_LoadSpriteModel", model, "a negative frame count (%d)", header.num_frames);
    const size_t records = sizeof header + header.num_frames * sizeof(SpriteFileFrame);
    if (file.size() < records)
        Mod_Refuse("Mod_LoadSpriteModel", model, "%d frames do not fit its %zu bytes", header.num_frames, file.size());

    // The copy is the whole file, as it always was; only the records are
    // read from it.
    auto *copy = static_cast<uint8_t *>(Hunk_TryAllocAligned(static_cast<long long>(file.size()), kCopyAlign));
    if (!copy)
        Mod_Refuse("Mod_LoadSpriteModel", model, "too large for its memory (%zu bytes)", file.size());
    std::memcpy(copy, &header, sizeof header);
    auto *frames = reinterpret_cast<SpriteFileFrame *>(copy + sizeof header);
    for (int i = 0; i < header.num_frames; ++i) {
        SpriteFileFrame frame{};
        MapRead_At(file, sizeof header + i * sizeof frame, &frame);
        frame.width = LittleLong(frame.width);
        frame.height = LittleLong(frame.height);
        frame.origin_x = LittleLong(frame.origin_x);
        frame.origin_y = LittleLong(frame.origin_y);
        if (!std::memchr(frame.name, '\0', sizeof frame.name))
            Mod_Refuse("Mod_LoadSpriteModel", model, "the name of frame %d does not end", i);
        frames[i] = frame;
    }
    model->file_copy = copy;
    model->type = MODEL_SPRITE;
    Mod_RegisterSpriteFrames(model);
}

void Mod_RegisterSpriteFrames(Model *model)
{
    const auto &header = *static_cast<const SpriteFileHeader *>(model->file_copy);
    const auto *frames = reinterpret_cast<const SpriteFileFrame *>(&header + 1);
    for (int i = 0; i < header.num_frames; ++i)
        model->skins[i] = GL_FindImage(frames[i].name, IMG_SPRITE);
}
