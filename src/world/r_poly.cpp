// Drawing polygons of ordinary world surfaces: one vertex per edge, each
// with its wall-texture coordinates and its coordinates in the surface's
// lightmap page, carved from the world's hunk while the world loads.
#include "image/image.h"
#include "model/model.h"
#include "world/world.h"

void GL_BuildPolygonFromSurface(Surface *surface)
{
    const Model *world = currentmodel;
    const int count = surface->num_edges;
    if (count < 0)
        return;

    auto *poly = static_cast<GlPoly *>(
        Mod_HunkAlloc(static_cast<int>(GlPoly_Size(count))));
    poly->next = surface->polys;
    poly->flags = surface->flags;
    poly->num_verts = count;
    surface->polys = poly;

    const TexInfo *tex = surface->texinfo;
    const float width = static_cast<float>(tex->image->width);
    const float height = static_cast<float>(tex->image->height);
    // A page spans this many texture units each way.
    constexpr float kPageUnits = static_cast<float>(BLOCK_WIDTH * LIGHTMAP_TEXEL_UNITS);

    for (int i = 0; i < count; ++i) {
        const float *p = Mod_SurfaceVertex(*world, *surface, i);
        float *v = poly->verts[i];

        const float s = DotProduct(p, tex->axis_s) + tex->axis_s[3];
        const float t = DotProduct(p, tex->axis_t) + tex->axis_t[3];

        v[0] = p[0];
        v[1] = p[1];
        v[2] = p[2];
        v[3] = s / width;
        v[4] = t / height;

        // The 8 puts each sample at the centre of its texel.
        float ls = s - surface->texture_mins[0];
        ls += static_cast<float>(surface->lightmap_s * LIGHTMAP_TEXEL_UNITS);
        ls += LIGHTMAP_TEXEL_UNITS / 2;
        v[5] = ls / kPageUnits;

        float lt = t - surface->texture_mins[1];
        lt += static_cast<float>(surface->lightmap_t * LIGHTMAP_TEXEL_UNITS);
        lt += LIGHTMAP_TEXEL_UNITS / 2;
        v[6] = lt / kPageUnits;
    }
}
