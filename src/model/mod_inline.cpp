// The world's inline models: the model records of the map's last lump, and
// the table of Model records ("*1", "*2", ...) the host draws brush entities
// with. The table is filled only from a world whose submodels all passed
// their checks, and cleared when that world goes, so no handle to it ever
// points into a released hunk.
#include <cmath>
#include <cstring>

#include "model/mod_brush.h"

namespace {

float RadiusFromBounds(const float mins[3], const float maxs[3])
{
    vec3_t corner;
    for (int i = 0; i < 3; ++i)
        corner[i] = std::fabs(mins[i]) > std::fabs(maxs[i]) ? std::fabs(mins[i]) : std::fabs(maxs[i]);
    return VectorLength(corner);
}

} // namespace

void Mod_LoadSubmodels(WorldLoad &load)
{
    Model *model = load.model;
    const auto lump = Mod_RecordLump<WorldFileModel>(load, WORLD_LUMP_MODELS);
    if (lump.Count() < 1 || lump.Count() > static_cast<size_t>(WORLD_MAX_MODELS))
        Mod_BadMap(model, "bad model count (%zu, 1 to %d)", lump.Count(), WORLD_MAX_MODELS);
    const int count = static_cast<int>(lump.Count());
    Submodel *out = Mod_AllocArray<Submodel>(load, count, "models");
    model->submodels = out;
    model->num_submodels = count;

    for (int i = 0; i < count; ++i) {
        const WorldFileModel in = lump.At(i);
        Submodel &sub = out[i];
        for (int a = 0; a < 3; ++a) {
            sub.mins[a] = LittleFloat(in.mins[a]) - 1;
            sub.maxs[a] = LittleFloat(in.maxs[a]) + 1;
        }
        // Brush entities are culled by these bounds (or the radius they
        // give) moved to where the entity stands: they must be points of a
        // world the tree can describe, in order.
        for (int a = 0; a < 3; ++a)
            if (!(sub.mins[a] >= -kMaxModelCoordinate && sub.maxs[a] <= kMaxModelCoordinate))
                Mod_BadMap(model, "model %d has bounds outside the world", i);
        if (!Mod_BoundsInOrder(sub.mins, sub.maxs))
            Mod_BadMap(model, "model %d has its bounds inside out", i);
        sub.radius = RadiusFromBounds(sub.mins, sub.maxs);
        sub.head_node = LittleLong(in.head_node);
        sub.first_face = LittleLong(in.first_face);
        sub.num_faces = LittleLong(in.num_faces);
        if (sub.first_face < 0 || sub.num_faces < 0 ||
            static_cast<int64_t>(sub.first_face) + sub.num_faces > model->num_surfaces)
            Mod_BadMap(model, "model %d has bad faces (first %d, count %d)", i, sub.first_face, sub.num_faces);
    }

    // Every head node is checked before the inline table is touched.
    for (int i = 0; i < count; ++i)
        if (out[i].head_node < 0 || out[i].head_node >= model->num_nodes)
            Com_Error(ERRLVL_ABORT, "Inline model %i has bad firstnode", i);
}

void Mod_SetupInlineModels(Model *world)
{
    for (int i = 0; i < world->num_submodels; ++i) {
        const Submodel &sub = world->submodels[i];
        Model &inline_model = mod_inline[i];
        inline_model = *world;
        inline_model.first_model_surface = sub.first_face;
        inline_model.num_model_surfaces = sub.num_faces;
        inline_model.first_node = sub.head_node;
        VectorCopy(sub.maxs, inline_model.maxs);
        VectorCopy(sub.mins, inline_model.mins);
        inline_model.radius = sub.radius;
        if (i == 0)
            *world = inline_model;
    }
}

void Mod_ClearInlineModels()
{
    std::memset(mod_inline, 0, sizeof mod_inline);
}
