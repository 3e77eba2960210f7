// libFuzzer target for the keyframe-model and sprite loaders: every input
// that starts with either magic is loaded through the registry, the way
// R_RegisterModel loads one. A model that loads is then read the way the
// drawers read it: every frame with its vertices and their normals, the
// command list through the drawer's own walk, every skin name; a sprite's
// frame records and names. The loaded copy lies in a hunk, which the
// sanitizers do not watch, so every read is checked against the copy's
// bounds here. A refused file must leave no open hunk, no file and no slot.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vendril/alias_file.h>
#include <vendril/sprite_file.h>

#include "entity/r_alias.h"
#include "fuzz_host.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "sys/k_sys.h"

// What the loaders and the registry use from the rest of the module.
int registration_sequence = 1;
Image *r_notexture;
int r_viewcluster, r_viewcluster2, r_oldviewcluster, r_oldviewcluster2;
// The drawer's blended vertices, which its command walk indexes.
float s_lerped[ALIAS_MAX_VERTICES][4];

namespace {

Image fuzz_image;
volatile uint8_t sink;

// The drawer's command walk opens and closes a primitive through these.
int primitives;
void FuzzBegin(GLenum mode)
{
    if (mode != GL_TRIANGLE_STRIP && mode != GL_TRIANGLE_FAN)
        abort();
    ++primitives;
}
void FuzzEnd() {}

void TouchFloat(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    sink = sink + static_cast<uint8_t>(bits);
}

// Aborts unless [p, p + n) lies inside [begin, end).
void Inside(const void *p, size_t n, const uint8_t *begin, const uint8_t *end)
{
    const auto *at = static_cast<const uint8_t *>(p);
    if (at < begin || at > end || static_cast<size_t>(end - at) < n)
        abort();
    for (size_t i = 0; i < n; ++i)
        sink = sink + at[i];
}

void ReadAlias(const Model &model)
{
    const auto *copy = static_cast<const uint8_t *>(model.file_copy);
    const auto &h = *static_cast<const AliasFileHeader *>(model.file_copy);
    const uint8_t *end = copy + h.end_offset;
    if (static_cast<const uint8_t *>(model.hunk) > copy ||
        end > static_cast<const uint8_t *>(model.hunk) + model.hunk_size)
        abort(); // the copy is not inside its hunk
    if (h.num_vertices < 1 || h.num_vertices > ALIAS_MAX_VERTICES || h.num_frames < 1 || h.num_skins < 0 ||
        h.num_skins > MAX_MODEL_SKINS)
        abort();

    for (int f = 0; f < h.num_frames; ++f) {
        const AliasFileFrameHeader *frame = AliasFrame(h, f);
        Inside(frame, sizeof *frame, copy, end);
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(frame->scale[k]) || !std::isfinite(frame->translate[k]))
                abort();
        const AliasFilePackedVertex *verts = AliasFrameVertices(frame);
        Inside(verts, sizeof *verts * h.num_vertices, copy, end);
        for (int v = 0; v < h.num_vertices; ++v) {
            if (verts[v].normal >= ALIAS_NORMALS)
                abort(); // a shell would read past the normal table
            TouchFloat(r_avertexnormals[verts[v].normal][0]);
        }
    }

    // The walk reads a count word per primitive, three words per vertex and
    // the closing 0; all of them must lie inside the list.
    Inside(copy + h.commands_offset, sizeof(int32_t) * h.num_commands, copy, end);
    primitives = 0;
    long vertices = 0;
    AliasWalkCommands(h, [&](int index, float s, float t) {
        if (index < 0 || index >= h.num_vertices)
            abort();
        TouchFloat(s_lerped[index][0]);
        TouchFloat(s);
        TouchFloat(t);
        ++vertices;
    });
    if (primitives + 3 * vertices + 1 > h.num_commands)
        abort();

    for (int i = 0; i < h.num_skins; ++i) {
        const uint8_t *name = copy + h.skins_offset + i * ALIAS_SKIN_NAME_SIZE;
        Inside(name, ALIAS_SKIN_NAME_SIZE, copy, end);
        if (!memchr(name, '\0', ALIAS_SKIN_NAME_SIZE))
            abort();
    }
}

void ReadSprite(const Model &model)
{
    const auto *copy = static_cast<const uint8_t *>(model.file_copy);
    const uint8_t *end = static_cast<const uint8_t *>(model.hunk) + model.hunk_size;
    const auto &header = *static_cast<const SpriteFileHeader *>(model.file_copy);
    Inside(&header, sizeof header, copy, end);
    if (header.num_frames < 0 || header.num_frames > MAX_MODEL_SKINS)
        abort();
    const auto *frames = reinterpret_cast<const SpriteFileFrame *>(&header + 1);
    for (int i = 0; i < header.num_frames; ++i) {
        Inside(&frames[i], sizeof frames[i], copy, end);
        if (!memchr(frames[i].name, '\0', sizeof frames[i].name))
            abort();
    }
}

} // namespace

void (*kglBegin)(GLenum) = FuzzBegin;
void (*kglEnd)() = FuzzEnd;

// The image registry the loaders look skins and frame pictures up in.
Image *GL_FindImage(const char *name, ImageType)
{
    sink = sink + static_cast<uint8_t>(strlen(name));
    return &fuzz_image;
}
void GL_FreeUnusedImages() {}
// A refused load gives back the images it made; this registry makes none.
ImageMark GL_MarkImages() { return {}; }
void GL_FreeImagesSince(const ImageMark &) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 0x7fffffff)
        return 0;
    int32_t id;
    memcpy(&id, data, sizeof id);
    id = LittleLong(id);
    if (id != ALIAS_FILE_ID && id != SPRITE_FILE_ID)
        return 0; // the world loader has a target of its own
    FuzzHost_Serve(data, size);
    r_notexture = &fuzz_image;

    Model *model = nullptr;
    try {
        model = Mod_ForName("models/fuzz", true);
    } catch (const FuzzHostError &) {
    }
    if (open_files != 0 || membase != nullptr)
        abort(); // a load left its file or its hunk behind
    if (!model) {
        if (mod_known[0].name[0] || mod_known[0].hunk)
            abort(); // a refused load left its slot half filled
        return 0;
    }
    if (model->type == MODEL_ALIAS)
        ReadAlias(*model);
    else if (model->type == MODEL_SPRITE)
        ReadSprite(*model);
    else
        abort();
    Mod_Free(model);
    return 0;
}
