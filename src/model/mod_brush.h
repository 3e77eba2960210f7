// The world map loader's steps and the record a load hands from step to
// step: the file, its lump directory in host order, the model being filled
// and the surface builder. Each step reads one lump (or a few that belong
// together) into the model, checking everything it reads against what the
// earlier steps loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/map_reader.h"
#include "model/model.h"
#include "ref/r_host.h"

struct WorldLoad {
    Model *model;        // loadmodel, its hunk open
    MapBytes file;       // the whole file
    WorldFileLump lumps[WORLD_LUMP_COUNT]; // in host order
    const SurfaceBuilder *builder;
};

// Stops the load of the map with an ABORT error naming it and what is wrong
// with it. A macro, so that the format is checked against its arguments.
#define Mod_BadMap(model, ...) Mod_Refuse("Mod_LoadBrushModel", model, __VA_ARGS__)

// True when no coordinate of mins lies above the same one of maxs (and
// none is not a number).
inline bool Mod_BoundsInOrder(const float mins[3], const float maxs[3])
{
    return mins[0] <= maxs[0] && mins[1] <= maxs[1] && mins[2] <= maxs[2];
}

// The tree's bounds are 16-bit: no part of a world lies further out than
// this, so neither may an inline model's bounds.
inline constexpr float kMaxModelCoordinate = 32768.0f + 1.0f;

// The bytes of lump `index`, which must lie inside the file.
MapBytes Mod_LumpBytes(const WorldLoad &load, int index);

// A lump of fixed-size records: inside the file and a whole number of them.
template <typename Record>
MapLump<Record> Mod_RecordLump(const WorldLoad &load, int index)
{
    const MapBytes bytes = Mod_LumpBytes(load, index);
    if (bytes.size() % sizeof(Record))
        Com_Error(ERRLVL_ABORT, "MOD_LoadBmodel: funny lump size in %s", load.model->name);
    return MapLump<Record>{bytes};
}

// Hunk pieces for records holding pointers or 64-bit values start on this
// boundary.
inline constexpr int kRecordAlign = 16;

// count records of `size` bytes from the model's hunk, aligned for any
// record. A world that does not fit is refused here rather than by the
// hunk, whose overflow is fatal.
void *Mod_Alloc(const Model *model, int64_t count, size_t size, const char *what);

template <typename T>
T *Mod_AllocArray(const WorldLoad &load, int64_t count, const char *what)
{
    return static_cast<T *>(Mod_Alloc(load.model, count, sizeof(T), what));
}

// ---------------------------------------------------------------- the steps, in load order

// mod_lumps.cpp
void Mod_LoadVertexes(WorldLoad &load);
void Mod_LoadEdges(WorldLoad &load);
void Mod_LoadSurfedges(WorldLoad &load);
void Mod_LoadLighting(WorldLoad &load);
void Mod_LoadPlanes(WorldLoad &load);
void Mod_LoadTexinfo(WorldLoad &load);

// mod_surfaces.cpp
void Mod_LoadFaces(WorldLoad &load);
void Mod_LoadMarksurfaces(WorldLoad &load);

// mod_tree.cpp
void Mod_LoadVisibility(WorldLoad &load);
void Mod_LoadLeafs(WorldLoad &load);
void Mod_LoadNodes(WorldLoad &load);

// mod_inline.cpp
void Mod_LoadSubmodels(WorldLoad &load);
// Fills the inline table from the submodels and gives the world submodel
// 0's bounds, face range and root node.
void Mod_SetupInlineModels(Model *world);
