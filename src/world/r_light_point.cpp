// The light at a point, for models that no lightmap lights: the lightmap
// colour of the first lit surface straight below the point, traced down the
// world tree, plus the dynamic lights near it. The trace also leaves where
// it met the floor in lightspot, where a model's shadow lies.
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "ref/r_settings.h"
#include "ref/r_state.h"
#include "world/world.h"

namespace {

// How far below the point the trace looks for a floor.
constexpr float kTraceDepth = 2048.0f;

vec3_t pointcolor;

enum TraceResult { kNothingLit = -1, kNoSamples = 0, kSampled = 1 };

// The sample of a surface at point mid, when the point lies on its
// lightmap: kSampled with pointcolor set; kNoSamples for a surface without
// samples, which is drawn full bright, and pointcolor white to match; or
// kNothingLit when mid is off the surface.
int SampleSurface(const Surface &surface, const float mid[3])
{
    const TexInfo *tex = surface.texinfo;
    const int s = K_TruncateToInt(DotProduct(mid, tex->axis_s) + tex->axis_s[3]);
    const int t = K_TruncateToInt(DotProduct(mid, tex->axis_t) + tex->axis_t[3]);
    // In 64 bits: a point far out gives coordinates that saturate, and
    // their distance from a corner below zero would not fit an int.
    const int64_t ds_far = static_cast<int64_t>(s) - surface.texture_mins[0];
    const int64_t dt_far = static_cast<int64_t>(t) - surface.texture_mins[1];
    if (ds_far < 0 || dt_far < 0 || ds_far > surface.extents[0] || dt_far > surface.extents[1])
        return kNothingLit;
    int ds = static_cast<int>(ds_far);
    int dt = static_cast<int>(dt_far);
    if (!surface.samples) {
        VectorSet(pointcolor, 1, 1, 1);
        return kNoSamples;
    }

    ds >>= 4;
    dt >>= 4;
    const int smax = Surface_LightmapWidth(surface);
    const int tmax = Surface_LightmapHeight(surface);
    const uint8_t *sample = surface.samples + (dt * smax + ds) * 3;
    const float modulate = gl_modulate->value;
    VectorClear(pointcolor);
    for (int m = 0; m < Surface_StyleCount(surface); ++m, sample += smax * tmax * 3) {
        const float *rgb = r_newrefdef.light_styles[surface.styles[m]].rgb;
        for (int c = 0; c < 3; ++c)
            pointcolor[c] += sample[c] * modulate * rgb[c] * (1.0f / 255);
    }
    return kSampled;
}

} // namespace

int RecursiveLightPoint(const WorldNode *node, const float start[3], const float end[3])
{
    // Where the part of the segment beyond the last plane crossed starts.
    vec3_t beyond;
    while (node && node->contents == -1) {
        const Plane *plane = node->plane;
        const float front = DotProduct(start, plane->normal) - plane->dist;
        const float back = DotProduct(end, plane->normal) - plane->dist;
        const int side = front < 0;
        if ((back < 0) == side) {
            node = node->children[side];
            continue;
        }

        const float frac = front / (front - back);
        vec3_t mid;
        for (int j = 0; j < 3; ++j)
            mid[j] = start[j] + (end[j] - start[j]) * frac;

        // Something nearer the start wins.
        const int nearer = RecursiveLightPoint(node->children[side], start, mid);
        if (nearer >= 0)
            return nearer;

        VectorCopy(mid, lightspot);
        const Surface *surface = r_worldmodel->surfaces + node->first_surface;
        for (int i = 0; i < node->num_surfaces; ++i, ++surface) {
            // Sky and liquids carry no light of their own: the trace goes
            // through them. The loader marks liquids only, so the sky is
            // known by its mapping.
            if ((surface->flags & (SURFF_SKY | SURFF_WARPED)) || (surface->texinfo->flags & TEXF_SKY))
                continue;
            const int result = SampleSurface(*surface, mid);
            if (result != kNothingLit)
                return result;
        }

        // The rest of the segment, beyond the plane.
        node = node->children[1 - side];
        VectorCopy(mid, beyond);
        start = beyond;
    }
    return kNothingLit;
}

void R_LightPoint(const float point[3], float colour_out[3])
{
    if (!r_worldmodel || !r_worldmodel->light_data) {
        colour_out[0] = colour_out[1] = colour_out[2] = 1.0f;
        return;
    }

    const vec3_t end = {point[0], point[1], point[2] - kTraceDepth};
    const int result = RecursiveLightPoint(r_worldmodel->nodes, point, end);
    if (result == kNothingLit)
        VectorClear(colour_out);
    else
        VectorCopy(pointcolor, colour_out);

    for (int i = 0; i < r_newrefdef.light_count; ++i) {
        const DynamicLight &light = r_newrefdef.lights[i];
        vec3_t to_light;
        VectorSubtract(point, light.origin, to_light);
        const float add = (light.intensity - VectorLength(to_light)) * (1.0f / 256);
        if (add > 0) {
            for (int c = 0; c < 3; ++c)
                colour_out[c] += light.color[c] * add;
        }
    }

    const float modulate = gl_modulate->value;
    for (int c = 0; c < 3; ++c)
        colour_out[c] *= modulate;
}
