// The world loader's faces and leaf faces: each face's plane, mapping,
// texture-space bounds and samples, checked against the lumps before it; its
// lightmap and polygons are made by the surface builder as it loads, once
// the hunk is known to hold them.
#include <algorithm>
#include <cmath>

#include "model/mod_brush.h"
#include "sys/k_sys.h"

namespace {

// Liquid subdivision: 64-unit cells; the cutter's working polygons hold 64
// vertices.
constexpr float kWarpCell = 64.0F;
constexpr int kMaxWarpPieceVerts = 64;

// Texture-space bounds are rounded out to whole lightmap texels, in single
// precision as the samples were laid out.
constexpr float kTexelUnits = WORLD_LIGHTMAP_TEXEL_UNITS;

// The texture-space bounds of a face, and its box in the world. Values that
// do not fit the 16-bit fields (or are no numbers at all) are refused for
// faces whose extents are used; liquids get fixed extents afterwards.
void CalcSurfaceExtents(const Model *model, Surface *surface, int face, float box_mins[3], float box_maxs[3])
{
    float mins[2] = {999999, 999999};
    float maxs[2] = {-99999, -99999};
    for (int a = 0; a < 3; ++a) {
        box_mins[a] = 999999;
        box_maxs[a] = -999999;
    }

    const TexInfo *tex = surface->texinfo;
    for (int i = 0; i < surface->num_edges; ++i) {
        const float *v = Mod_SurfaceVertex(*model, *surface, i, EdgeZero::Forward);
        // The vertex loader refused coordinates that are no numbers.
        for (int a = 0; a < 3; ++a) {
            box_mins[a] = std::min(box_mins[a], v[a]);
            box_maxs[a] = std::max(box_maxs[a], v[a]);
        }
        for (int a = 0; a < 2; ++a) {
            const float *axis = a == 0 ? tex->axis_s : tex->axis_t;
            const float val = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2] + axis[3];
            if (val < mins[a])
                mins[a] = val;
            if (val > maxs[a])
                maxs[a] = val;
        }
    }

    if (tex->flags & TEXF_WARP)
        return;

    for (int a = 0; a < 2; ++a) {
        const double bmin = std::floor(mins[a] / kTexelUnits);
        const double bmax = std::ceil(maxs[a] / kTexelUnits);
        const double texture_min = bmin * kTexelUnits;
        const double extent = (bmax - bmin) * kTexelUnits;
        if (!(texture_min >= -32768 && texture_min <= 32767 && extent >= 0 && extent <= 32767))
            Mod_BadMap(model, "face %d: Bad surface extents", face);
        surface->texture_mins[a] = static_cast<short>(texture_min);
        surface->extents[a] = static_cast<short>(extent);
    }
}

// An upper bound of the hunk bytes the liquid cutter takes for a face: the
// pieces of a convex face cut along the 64-unit grid lines that cross its
// box, each the face clipped to one cell.
int64_t Mod_WarpBudget(const Surface &surface, const float mins[3], const float maxs[3])
{
    double lines[3];
    for (int a = 0; a < 3; ++a)
        lines[a] = std::floor((maxs[a] - mins[a]) / kWarpCell) + 1;
    const double pieces = 1 + lines[0] + lines[1] + lines[2] + lines[0] * lines[1] +
                          lines[1] * lines[2] + lines[0] * lines[2];
    const int verts = std::min(surface.num_edges + 6, kMaxWarpPieceVerts) + 2;
    const double piece = static_cast<double>(Hunk_PieceSize(kRecordAlign + GlPoly_Size(verts)));
    const double total = pieces * piece;
    return total > 1e15 ? int64_t{1} << 50 : static_cast<int64_t>(total);
}

} // namespace

void Mod_LoadFaces(WorldLoad &load)
{
    Model *model = load.model;
    const SurfaceBuilder &builder = *load.builder;
    const auto lump = Mod_RecordLump<WorldFileFace>(load, WORLD_LUMP_FACES);
    const int count = static_cast<int>(lump.Count());
    Surface *out = Mod_AllocArray<Surface>(load, count, "faces");
    model->surfaces = out;
    model->num_surfaces = count;
    const int64_t light_size = model->light_data ? load.lumps[WORLD_LUMP_LIGHTING].length : 0;

    currentmodel = model;
    builder.begin_lightmaps(model);

    for (int i = 0; i < count; ++i) {
        const WorldFileFace in = lump.At(i);
        Surface *surface = &out[i];

        surface->first_edge = LittleLong(in.first_edge);
        surface->num_edges = LittleShort(in.num_edges);
        surface->flags = 0;
        surface->polys = nullptr;
        if (surface->num_edges < 3 || surface->first_edge < 0 ||
            static_cast<int64_t>(surface->first_edge) + surface->num_edges > model->num_surfedges)
            Mod_BadMap(model, "face %d has bad edges (first %d, count %d)", i, surface->first_edge,
                       surface->num_edges);

        const int plane = LittleShort(in.plane);
        if (plane < 0 || plane >= model->num_planes)
            Mod_BadMap(model, "face %d has a bad plane number (%d)", i, plane);
        surface->plane = &model->planes[plane];
        if (LittleShort(in.side) != 0)
            surface->flags |= SURFF_BACKSIDE;

        const int texinfo = LittleShort(in.texinfo);
        if (texinfo < 0 || texinfo >= model->num_texinfo)
            Com_Error(ERRLVL_ABORT, "MOD_LoadBmodel: bad texinfo number");
        surface->texinfo = &model->texinfo[texinfo];
        const int tex_flags = surface->texinfo->flags;

        float box_mins[3], box_maxs[3];
        CalcSurfaceExtents(model, surface, i, box_mins, box_maxs);

        std::copy(std::begin(in.styles), std::end(in.styles), surface->styles);

        const int smax = Surface_LightmapWidth(*surface);
        const int tmax = Surface_LightmapHeight(*surface);
        const bool lit = !(tex_flags & (TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66));
        if (lit && (smax > WORLD_LIGHTMAP_MAX_WIDTH || tmax > WORLD_LIGHTMAP_MAX_HEIGHT ||
                    smax * tmax > WORLD_LIGHTMAP_MAX_SAMPLES))
            Mod_BadMap(model, "face %d: Bad surface extents (%d x %d lightmap)", i, smax, tmax);

        // The samples: one block of smax x tmax colours per style in use,
        // all inside the lighting lump. A liquid's samples are never read.
        const int32_t light = LittleLong(in.light_offset);
        if (light == -1) {
            surface->samples = nullptr;
        } else {
            const int64_t needed = (tex_flags & TEXF_WARP)
                                       ? 0
                                       : static_cast<int64_t>(Surface_StyleCount(*surface)) * smax * tmax * 3;
            if (light < 0 || light > light_size || needed > light_size - light)
                Mod_BadMap(model, "face %d has a bad light offset (%d)", i, light);
            surface->samples = model->light_data ? model->light_data + light : nullptr;
        }

        // The sky clipper of a frame takes no more; refused here, where an
        // error can still stop the load.
        if ((tex_flags & TEXF_SKY) && surface->num_edges > WORLD_SKY_MAX_EDGES)
            Mod_BadMap(model, "sky face %d has %d edges (at most %d)", i, surface->num_edges,
                       WORLD_SKY_MAX_EDGES);

        if (tex_flags & TEXF_WARP) {
            surface->flags |= SURFF_WARPED;
            surface->extents[0] = surface->extents[1] = 16384;
            surface->texture_mins[0] = surface->texture_mins[1] = -8192;
            if (surface->num_edges <= WORLD_WARP_MAX_EDGES &&
                Mod_WarpBudget(*surface, box_mins, box_maxs) > Hunk_Room())
                Mod_BadMap(model, "too large for its memory (liquid face %d)", i);
            builder.subdivide(surface);
        }

        if (lit)
            builder.create_lightmap(surface);

        if (!(tex_flags & TEXF_WARP)) {
            if (Hunk_PieceSize(GlPoly_Size(surface->num_edges) + kRecordAlign) > Hunk_Room())
                Mod_BadMap(model, "too large for its memory (polygon of face %d)", i);
            builder.build_polygon(surface);
        }
    }

    builder.end_lightmaps();
}

void Mod_LoadMarksurfaces(WorldLoad &load)
{
    Model *model = load.model;
    const auto lump = Mod_RecordLump<WorldFileLeafFace>(load, WORLD_LUMP_LEAF_FACES);
    const int count = static_cast<int>(lump.Count());
    Surface **out = Mod_AllocArray<Surface *>(load, count, "leaf faces");
    model->leaf_surfaces = out;
    model->num_leaf_surfaces = count;

    for (int i = 0; i < count; ++i) {
        const int j = LittleShort(lump.At(i));
        if (j < 0 || j >= model->num_surfaces)
            Com_Error(ERRLVL_ABORT, "Mod_ParseMarksurfaces: bad surface number");
        out[i] = &model->surfaces[j];
    }
}
