// The world loader's lump access and the lumps that need nothing but the
// file: vertices, edges, surface edges, lighting, planes and texture
// mappings. Every reference between them is checked as it is read.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "model/mod_brush.h"
#include "sys/k_sys.h"

namespace {

constexpr float kMaxCoordinate = WORLD_MAX_COORDINATE;

} // namespace

// Offset and length come straight from the map's directory as signed numbers, so this is the gate
// that record lumps, through Mod_RecordLump, and the lighting bytes pass before a step reads them.
// A range that fails ends the load, so a caller needs no check of its own.
MapBytes Mod_LumpBytes(const WorldLoad &load, int index)
{
    const WorldFileLump &lump = load.lumps[index];
    MapBytes bytes;
    if (!MapRead_Range(load.file, lump.offset, lump.length, &bytes))
        Mod_BadMap(load.model, "lump %d (offset %d, length %d) lies outside the file (%zu bytes)", index,
                   lump.offset, lump.length, load.file.size());
    return bytes;
}

// Takes the piece from the hunk the registry opened before the load. Callers use the result
// without a null test, because a failed request leaves through Mod_BadMap. Zero bytes is no
// special case: an empty lump still asks the hunk for a piece.
void *Mod_Alloc(const Model *model, int64_t count, size_t size, const char *what)
{
    const int64_t bytes = count * static_cast<int64_t>(size);
    void *piece = bytes < 0 ? nullptr : Hunk_TryAllocAligned(bytes, kRecordAlign);
    if (!piece)
        Mod_BadMap(model, "too large for its memory (%s)", what);
    return piece;
}

void Mod_LoadVertexes(WorldLoad &load)
{
    const auto lump = Mod_RecordLump<WorldFileVertex>(load, WORLD_LUMP_VERTICES);
    const int count = static_cast<int>(lump.Count());
    MapVertex *out = Mod_AllocArray<MapVertex>(load, count, "vertices");
    load.model->vertexes = out;
    load.model->num_vertexes = count;

    for (int i = 0; i < count; ++i) {
        const WorldFileVertex in = lump.At(i);
        for (int a = 0; a < 3; ++a) {
            out[i].position[a] = LittleFloat(in.position[a]);
            // The test is written as a negated "within" because a NaN fails every comparison: with
            // a plain "greater than" it would slip through. CalcSurfaceExtents relies on this when
            // it takes the box of a face.
            if (!(std::fabs(out[i].position[a]) <= kMaxCoordinate))
                Mod_BadMap(load.model, "vertex %d lies outside the world", i);
        }
    }
}

void Mod_LoadEdges(WorldLoad &load)
{
    const auto lump = Mod_RecordLump<WorldFileEdge>(load, WORLD_LUMP_EDGES);
    const int count = static_cast<int>(lump.Count());
    MapEdge *out = Mod_AllocArray<MapEdge>(load, count, "edges");
    load.model->edges = out;
    load.model->num_edges = count;

    for (int i = 0; i < count; ++i) {
        const WorldFileEdge in = lump.At(i);
        out[i].vertex[0] = LittleUShort(in.vertex[0]);
        out[i].vertex[1] = LittleUShort(in.vertex[1]);
        // The numbers are read as unsigned, so only the upper bound needs a test. With 100
        // vertices, 99 passes and 100 is refused. This needs the vertices loaded first.
        if (out[i].vertex[0] >= load.model->num_vertexes || out[i].vertex[1] >= load.model->num_vertexes)
            Mod_BadMap(load.model, "edge %d has a bad vertex number", i);
    }
}

void Mod_LoadSurfedges(WorldLoad &load)
{
    const auto lump = Mod_RecordLump<WorldFileSurfEdge>(load, WORLD_LUMP_SURFEDGES);
    const size_t count = lump.Count();
    // Tested while still a size_t, before the count is narrowed to int and memory is taken for it.
    if (count < 1 || count > static_cast<size_t>(WORLD_MAX_SURFEDGES))
        Com_Error(ERRLVL_ABORT, "MOD_LoadBmodel: bad surfedges count in %s: %i", load.model->name,
                  static_cast<int>(count));
    int *out = Mod_AllocArray<int>(load, static_cast<int64_t>(count), "surface edges");
    load.model->surfedges = out;
    load.model->num_surfedges = static_cast<int>(count);

    for (size_t i = 0; i < count; ++i) {
        const int32_t e = LittleLong(lump.At(i));
        // Negative references walk edge -e backwards; the most negative
        // value has no positive counterpart.
        const int64_t edge = e < 0 ? -static_cast<int64_t>(e) : e;
        // With 10 edges, 9 and -9 pass while 10 and -10 are refused.
        if (edge >= load.model->num_edges)
            Mod_BadMap(load.model, "surface edge %zu has a bad edge number (%d)", i, e);
        // The sign is kept, since it carries the direction in which the edge is walked.
        out[i] = e;
    }
}

void Mod_LoadLighting(WorldLoad &load)
{
    const MapBytes bytes = Mod_LumpBytes(load, WORLD_LUMP_LIGHTING);
    if (bytes.empty()) {
        // Mod_LoadFaces reads a null here as a light size of 0 and gives its faces null samples,
        // so lighting must be loaded before faces.
        load.model->light_data = nullptr;
        return;
    }
    auto *out = static_cast<uint8_t *>(Mod_Alloc(load.model, static_cast<int64_t>(bytes.size()), 1, "lighting"));
    // Copied because the registry frees the file buffer when the load ends, while the samples of
    // faces go on pointing into this block.
    std::memcpy(out, bytes.data(), bytes.size());
    load.model->light_data = out;
}

void Mod_LoadPlanes(WorldLoad &load)
{
    const auto lump = Mod_RecordLump<WorldFilePlane>(load, WORLD_LUMP_PLANES);
    const int count = static_cast<int>(lump.Count());
    Plane *out = Mod_AllocArray<Plane>(load, count, "planes");
    load.model->planes = out;
    load.model->num_planes = count;

    for (int i = 0; i < count; ++i) {
        const WorldFilePlane in = lump.At(i);
        Plane &plane = out[i];
        plane.sign_bits = 0;
        for (int j = 0; j < 3; ++j) {
            plane.normal[j] = LittleFloat(in.normal[j]);
            // Bit j is set when component j is below zero: a normal of (-1, 0, -0.5) gives 1 + 4 =
            // 5. Negative zero leaves its bit clear.
            if (plane.normal[j] < 0)
                plane.sign_bits |= static_cast<uint8_t>(1 << j);
        }
        plane.dist = LittleFloat(in.dist);
        // Only the low byte is kept, so 259 in the file is stored as 3.
        plane.type = static_cast<uint8_t>(LittleLong(in.type) & 0xff);
    }
}

void Mod_LoadTexinfo(WorldLoad &load)
{
    const auto lump = Mod_RecordLump<WorldFileTexInfo>(load, WORLD_LUMP_TEXINFO);
    const int count = static_cast<int>(lump.Count());
    TexInfo *out = Mod_AllocArray<TexInfo>(load, count, "texture mappings");
    load.model->texinfo = out;
    load.model->num_texinfo = count;

    for (int i = 0; i < count; ++i) {
        const WorldFileTexInfo in = lump.At(i);
        TexInfo &tex = out[i];
        for (int k = 0; k < 4; ++k) {
            tex.axis_s[k] = LittleFloat(in.axis_s[k]);
            tex.axis_t[k] = LittleFloat(in.axis_t[k]);
        }
        tex.flags = LittleLong(in.flags);

        const int32_t next = LittleLong(in.next_frame);
        // Zero and negative values both end a chain, so record 0 can never be named as a next
        // frame.
        if (next > 0) {
            if (next >= count)
                Mod_BadMap(load.model, "texture mapping %d has a bad next frame (%d)", i, next);
            // This may point at a record the loop has not filled yet. The array is already at its
            // final place, so the address holds, but chains can be walked only after this loop.
            tex.next_frame = &out[next];
        } else {
            tex.next_frame = nullptr;
        }

        // The name need not end inside its bytes.
        char texture[sizeof in.texture + 1] = {};
        std::memcpy(texture, in.texture, sizeof in.texture);
        char path[64];
        std::snprintf(path, sizeof path, "textures/%s.wal", texture);
        tex.image = GL_FindImage(path, IMG_WALL);
        if (!tex.image) {
            ri.Print(PRINTLVL_NORMAL, "Couldn't load %s\n", path);
            tex.image = r_notexture;
        }
    }

    // Frame counts. A chain that runs into a loop without coming back to
    // its start would never end; the walk stops after as many steps as
    // there are records, which is as long as any honest cycle.
    for (int i = 0; i < count; ++i) {
        // The record itself counts as the first frame. A cycle 0, 1, 2, 0 gives 3 for each record;
        // an open chain 0, 1, 2 gives 3, 2 and 1.
        int frames = 1;
        for (const TexInfo *step = out[i].next_frame; step && step != &out[i]; step = step->next_frame) {
            // With three records linked 0 to 1, 1 to 2 and 2 back to 1, the walk from 0 never
            // meets its start; it stops here with 3 frames.
            if (frames == count)
                break;
            ++frames;
        }
        out[i].num_frames = frames;
    }
}
