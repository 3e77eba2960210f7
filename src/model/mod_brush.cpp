// The world map loader: turns a map file into the in-memory world, lump by
// lump, inside the world's hunk, and has each face's lightmap and polygon
// made on the way. Maps reach players from servers, so nothing in the file
// is trusted: every count, index, run and offset is checked before it is
// used, and a damaged file stops the load with a message naming the map and
// what is wrong. The registry frees what a stopped load had taken.
//
// The steps live by concern: lump access and the plain lumps in
// mod_lumps.cpp, faces in mod_surfaces.cpp, the tree and visibility in
// mod_tree.cpp, the inline models in mod_inline.cpp.
#include "model/mod_brush.h"
#include "sys/k_sys.h"

void *Mod_HunkAlloc(int size)
{
    if (!loadmodel || !membase || size < 0)
        Com_Error(ERRLVL_ABORT, "Mod_HunkAlloc: bad size %d", size);
    return Mod_Alloc(loadmodel, size, 1, "polygons");
}

void Mod_LoadBrushModel(Model *model, const uint8_t *buffer, int length, const SurfaceBuilder &builder)
{
    loadmodel = model;
    model->type = MODEL_BRUSH;
    if (model != &mod_known[0])
        Com_Error(ERRLVL_ABORT, "Loaded a brush model after the world");

    WorldLoad load{};
    load.model = model;
    load.file = MapBytes(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    load.builder = &builder;

    WorldFileHeader header;
    if (!MapRead_At(load.file, 0, &header))
        Mod_BadMap(model, "too short for its header (%zu bytes)", load.file.size());
    const int32_t version = LittleLong(header.version);
    if (version != WORLD_FILE_VERSION)
        Com_Error(ERRLVL_ABORT, "Mod_LoadBrushModel: %s has wrong version number (%i should be %i)",
                  model->name, version, WORLD_FILE_VERSION);
    for (int i = 0; i < WORLD_LUMP_COUNT; ++i) {
        load.lumps[i].offset = LittleLong(header.lumps[i].offset);
        load.lumps[i].length = LittleLong(header.lumps[i].length);
    }

    Mod_LoadVertexes(load);
    Mod_LoadEdges(load);
    Mod_LoadSurfedges(load);
    Mod_LoadLighting(load);
    Mod_LoadPlanes(load);
    Mod_LoadTexinfo(load);
    Mod_LoadFaces(load);
    Mod_LoadMarksurfaces(load);
    Mod_LoadVisibility(load);
    Mod_LoadLeafs(load);
    Mod_LoadNodes(load);
    Mod_LoadSubmodels(load);
    Mod_SetupInlineModels(model);
}
