// The keyframe-model loader: copies a model file into its hunk with every
// field converted, keeping each block at its offset so the header's offsets
// stay valid in the copy, and looks up its skins. Models reach players from
// servers, so beyond the format's own checks every offset, count, frame size,
// command-list word and vertex index is checked against the file before the
// drawer trusts it; a damaged file stops the load with a message naming it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <vendril/alias_file.h>

#include "image/image.h"
#include "model/map_reader.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "sys/k_sys.h"

namespace {

constexpr int64_t kHeaderSize = sizeof(AliasFileHeader);
// The copy starts where any of its records can be read: no field is wider
// than a word. Any wider and the padding would keep data of the hunk's full
// size out of it.
constexpr int kCopyAlign = alignof(int32_t);
constexpr int64_t kCommandVertexWords = sizeof(AliasFileCommandVertex) / sizeof(int32_t);


// A block of count records of size bytes at offset must lie between the
// header and end_offset, on a boundary its fields can be read at.
void CheckBlock(const Model *model, const AliasFileHeader &h, const char *what, int32_t offset,
                int64_t count, int64_t size, int64_t align)
{
    const int64_t bytes = count * size;
    if (offset < kHeaderSize || offset % align || offset > h.end_offset || bytes > h.end_offset - offset)
        Mod_Refuse("Mod_LoadAliasModel", model, "its %s do not lie inside the file", what);
}

AliasFileHeader ConvertHeader(const AliasFileHeader &in)
{
    AliasFileHeader out;
    const auto *from = reinterpret_cast<const int32_t *>(&in);
    auto *to = reinterpret_cast<int32_t *>(&out);
    for (size_t i = 0; i < sizeof out / sizeof(int32_t); ++i)
        to[i] = LittleLong(from[i]);
    return out;
}

void CheckHeader(const Model *model, const AliasFileHeader &h, size_t file_size)
{
    if (h.skin_height > ALIAS_MAX_SKIN_HEIGHT)
        Com_Error(ERRLVL_ABORT, "model %s has a skin taller than %d", model->name, ALIAS_MAX_SKIN_HEIGHT);
    if (h.num_vertices <= 0)
        Com_Error(ERRLVL_ABORT, "model %s has no vertices", model->name);
    if (h.num_vertices > ALIAS_MAX_VERTICES)
        Com_Error(ERRLVL_ABORT, "model %s has too many vertices", model->name);
    if (h.num_texcoords <= 0)
        Com_Error(ERRLVL_ABORT, "model %s has no st vertices", model->name);
    if (h.num_triangles <= 0)
        Com_Error(ERRLVL_ABORT, "model %s has no triangles", model->name);
    if (h.num_frames <= 0)
        Com_Error(ERRLVL_ABORT, "model %s has no frames", model->name);

    if (h.num_skins < 0 || h.num_skins > ALIAS_MAX_SKINS)
        Mod_Refuse("Mod_LoadAliasModel", model, "%d skins (0 to %d fit)", h.num_skins, ALIAS_MAX_SKINS);
    if (h.num_commands < 1)
        Mod_Refuse("Mod_LoadAliasModel", model, "no command list");
    if (h.end_offset < kHeaderSize || static_cast<uint64_t>(h.end_offset) > file_size)
        Mod_Refuse("Mod_LoadAliasModel", model, "its data (%d bytes) does not fit the file (%zu bytes)", h.end_offset, file_size);
    const int64_t vertex_bytes = int64_t{h.num_vertices} * int64_t{sizeof(AliasFilePackedVertex)};
    if (h.frame_size < int64_t{sizeof(AliasFileFrameHeader)} + vertex_bytes)
        Mod_Refuse("Mod_LoadAliasModel", model, "frames of %d bytes cannot hold %d vertices", h.frame_size, h.num_vertices);
    // Every frame's floats are read where they lie.
    if (h.frame_size % 4)
        Mod_Refuse("Mod_LoadAliasModel", model, "frames of %d bytes are not a whole number of words", h.frame_size);

    CheckBlock(model, h, "skin names", h.skins_offset, h.num_skins, ALIAS_SKIN_NAME_SIZE, 1);
    CheckBlock(model, h, "texture coordinates", h.texcoords_offset, h.num_texcoords,
               sizeof(AliasFileTexCoord), alignof(AliasFileTexCoord));
    CheckBlock(model, h, "triangles", h.triangles_offset, h.num_triangles, sizeof(AliasFileTriangle),
               alignof(AliasFileTriangle));
    CheckBlock(model, h, "frames", h.frames_offset, h.num_frames, h.frame_size, 4);
    CheckBlock(model, h, "commands", h.commands_offset, h.num_commands, sizeof(int32_t), 4);
}

template <typename Record>
Record *At(uint8_t *copy, int64_t offset)
{
    return reinterpret_cast<Record *>(copy + offset);
}

void CopyTexCoordsAndTriangles(const Model *model, const AliasFileHeader &h, MapBytes file, uint8_t *copy)
{
    for (int i = 0; i < h.num_texcoords; ++i) {
        AliasFileTexCoord st{};
        MapRead_At(file, h.texcoords_offset + i * sizeof st, &st);
        st.s = LittleShort(st.s);
        st.t = LittleShort(st.t);
        *At<AliasFileTexCoord>(copy, h.texcoords_offset + i * sizeof st) = st;
    }
    for (int i = 0; i < h.num_triangles; ++i) {
        AliasFileTriangle triangle{};
        MapRead_At(file, h.triangles_offset + i * sizeof triangle, &triangle);
        for (int k = 0; k < 3; ++k) {
            triangle.vertex[k] = LittleShort(triangle.vertex[k]);
            triangle.texcoord[k] = LittleShort(triangle.texcoord[k]);
            if (triangle.vertex[k] < 0 || triangle.vertex[k] >= h.num_vertices ||
                triangle.texcoord[k] < 0 || triangle.texcoord[k] >= h.num_texcoords)
                Mod_Refuse("Mod_LoadAliasModel", model, "triangle %d names a vertex or texture coordinate it does not have", i);
        }
        *At<AliasFileTriangle>(copy, h.triangles_offset + i * sizeof triangle) = triangle;
    }
}

void CopyFrames(const Model *model, const AliasFileHeader &h, MapBytes file, uint8_t *copy)
{
    for (int f = 0; f < h.num_frames; ++f) {
        const int64_t at = h.frames_offset + int64_t{f} * h.frame_size;
        AliasFileFrameHeader frame{};
        MapRead_At(file, static_cast<size_t>(at), &frame);
        for (int k = 0; k < 3; ++k) {
            frame.scale[k] = LittleFloat(frame.scale[k]);
            frame.translate[k] = LittleFloat(frame.translate[k]);
            // Positions that are no numbers cannot be drawn, culled or lit.
            if (!std::isfinite(frame.scale[k]) || !std::isfinite(frame.translate[k]))
                Mod_Refuse("Mod_LoadAliasModel", model, "frame %d has a scale or offset that is no number", f);
        }
        *At<AliasFileFrameHeader>(copy, at) = frame;

        const int64_t vertices = at + int64_t{sizeof frame};
        std::memcpy(copy + vertices, file.data() + vertices, h.num_vertices * sizeof(AliasFilePackedVertex));
        const auto *packed = At<AliasFilePackedVertex>(copy, vertices);
        for (int v = 0; v < h.num_vertices; ++v)
            if (packed[v].normal >= ALIAS_NORMALS)
                Mod_Refuse("Mod_LoadAliasModel", model, "frame %d vertex %d has normal %d past the table of %d", f, v,
                         packed[v].normal, ALIAS_NORMALS);
    }
}

// Converts the command list into the copy, checking that each primitive's
// vertices fit the list, that each names a vertex of the model and that
// the list ends.
void CopyCommands(const Model *model, const AliasFileHeader &h, MapBytes file, uint8_t *copy)
{
    auto *words = At<int32_t>(copy, h.commands_offset);
    for (int i = 0; i < h.num_commands; ++i) {
        int32_t word = 0;
        MapRead_At(file, h.commands_offset + i * sizeof word, &word);
        words[i] = LittleLong(word);
    }

    int64_t at = 0;
    while (true) {
        if (at >= h.num_commands)
            Mod_Refuse("Mod_LoadAliasModel", model, "its command list does not end");
        const int64_t count = words[at++];
        if (count == 0)
            return;
        const int64_t vertices = count > 0 ? count : -count;
        if (vertices * kCommandVertexWords > h.num_commands - at)
            Mod_Refuse("Mod_LoadAliasModel", model, "a strip or fan of %lld vertices runs past its command list",
                     static_cast<long long>(vertices));
        const auto *v = reinterpret_cast<const AliasFileCommandVertex *>(words + at);
        for (int64_t i = 0; i < vertices; ++i)
            if (v[i].vertex < 0 || v[i].vertex >= h.num_vertices)
                Mod_Refuse("Mod_LoadAliasModel", model, "its command list names vertex %d of %d", v[i].vertex, h.num_vertices);
        at += vertices * kCommandVertexWords;
    }
}

} // namespace

void Mod_LoadAliasModel(Model *model, const uint8_t *buffer, int length)
{
    const MapBytes file(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    AliasFileHeader stored;
    if (!MapRead_At(file, 0, &stored))
        Mod_Refuse("Mod_LoadAliasModel", model, "too short for its header (%zu bytes)", file.size());
    const AliasFileHeader h = ConvertHeader(stored);
    if (h.version != ALIAS_VERSION)
        Com_Error(ERRLVL_ABORT, "%s has wrong version number (%i should be %i)", model->name, h.version,
                  ALIAS_VERSION);
    CheckHeader(model, h, file.size());

    auto *copy = static_cast<uint8_t *>(Hunk_TryAllocAligned(h.end_offset, kCopyAlign));
    if (!copy)
        Mod_Refuse("Mod_LoadAliasModel", model, "too large for its memory (%d bytes)", h.end_offset);
    *At<AliasFileHeader>(copy, 0) = h;
    CopyTexCoordsAndTriangles(model, h, file, copy);
    CopyFrames(model, h, file, copy);
    model->type = MODEL_ALIAS;
    CopyCommands(model, h, file, copy);

    std::memcpy(copy + h.skins_offset, file.data() + h.skins_offset, h.num_skins * ALIAS_SKIN_NAME_SIZE);
    for (int i = 0; i < h.num_skins; ++i) {
        char *name = reinterpret_cast<char *>(copy + h.skins_offset + i * ALIAS_SKIN_NAME_SIZE);
        if (!std::memchr(name, '\0', ALIAS_SKIN_NAME_SIZE))
            Mod_Refuse("Mod_LoadAliasModel", model, "the name of skin %d does not end", i);
    }
    model->file_copy = copy;
    Mod_RegisterAliasSkins(model);
}

void Mod_RegisterAliasSkins(Model *model)
{
    const auto &h = *static_cast<const AliasFileHeader *>(model->file_copy);
    const auto *names = static_cast<const char *>(model->file_copy) + h.skins_offset;
    for (int i = 0; i < h.num_skins; ++i)
        model->skins[i] = GL_FindImage(names + i * ALIAS_SKIN_NAME_SIZE, IMG_SKIN);
}
