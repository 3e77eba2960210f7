// Lightmap composition: turns a surface's light samples, one grid per light
// style, into RGBA texels for the current scene (each style scaled by its
// colour, plus the dynamic lights that reach the surface), in the texel
// layout the lightmap mode needs; and the cache of the style brightness a
// surface was last built with.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"
#include "world/world.h"

float s_blocklights[BLOCKLIGHT_SIDE * BLOCKLIGHT_SIDE * 3];

namespace {

// Light closer to its cut-off than this adds nothing.
constexpr float kDlightCutoff = 64.0f;
// Sample distances beyond this are far outside any light; clamping keeps
// the integer falloff arithmetic in range for absurd coordinates.
constexpr float kFarSample = 1.0e9f;

// |truncate(value)|, clamped so that it stays far inside an int.
int SampleDistance(float value)
{
    const int d = K_TruncateToInt(std::clamp(value, -kFarSample, kFarSample));
    return d < 0 ? -d : d;
}

void R_AddDynamicLights(const Surface *surface)
{
    if (!r_newrefdef.lights)
        return;
    const int smax = Surface_LightmapWidth(*surface);
    const int tmax = Surface_LightmapHeight(*surface);
    const TexInfo *tex = surface->texinfo;
    const Plane *plane = surface->plane;

    for (int j = 0; j < r_newrefdef.light_count; ++j) {
        if (!(static_cast<uint32_t>(surface->dlight_bits) & (1u << (j & 31))))
            continue;
        const DynamicLight &light = r_newrefdef.lights[j];

        const float dist = DotProduct(light.origin, plane->normal) - plane->dist;
        const float rad = light.intensity - std::fabs(dist);
        // The strongest light anywhere on the plane is below the cut-off.
        if (!(rad >= kDlightCutoff))
            continue;
        const float minlight = rad - kDlightCutoff;

        float impact[3];
        for (int c = 0; c < 3; ++c)
            impact[c] = light.origin[c] - plane->normal[c] * dist;
        const float local_s =
            DotProduct(impact, tex->axis_s) + tex->axis_s[3] - surface->texture_mins[0];
        const float local_t =
            DotProduct(impact, tex->axis_t) + tex->axis_t[3] - surface->texture_mins[1];

        float *bl = s_blocklights;
        for (int t = 0; t < tmax; ++t) {
            const int td = SampleDistance(local_t - static_cast<float>(t * 16));
            for (int s = 0; s < smax; ++s, bl += 3) {
                const int sd = SampleDistance(local_s - static_cast<float>(s * 16));
                // Largest plus half the smallest: close enough to the true
                // distance without a square root.
                const int fdist = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (static_cast<float>(fdist) < minlight) {
                    const float strength = rad - static_cast<float>(fdist);
                    bl[0] += strength * light.color[0];
                    bl[1] += strength * light.color[1];
                    bl[2] += strength * light.color[2];
                }
            }
        }
    }
}

// Fills the first size samples of s_blocklights from the surface's grids.
void R_AccumulateSamples(const Surface *surface, int size)
{
    float *const bl = s_blocklights;
    const int count = size * 3;
    const int styles = Surface_StyleCount(*surface);
    const float modulate = gl_modulate ? gl_modulate->value : 1.0f;

    const uint8_t *lightmap = surface->samples;
    const LightStyle *scene_styles = r_newrefdef.light_styles;

    if (styles == 1) {
        const LightStyle &style = scene_styles[surface->styles[0]];
        const float scale[3] = {style.rgb[0] * modulate, style.rgb[1] * modulate,
                                style.rgb[2] * modulate};
        if (scale[0] == 1.0f && scale[1] == 1.0f && scale[2] == 1.0f) {
            for (int i = 0; i < count; ++i)
                bl[i] = lightmap[i];
        } else {
            for (int i = 0; i < count; i += 3) {
                bl[i + 0] = lightmap[i + 0] * scale[0];
                bl[i + 1] = lightmap[i + 1] * scale[1];
                bl[i + 2] = lightmap[i + 2] * scale[2];
            }
        }
        return;
    }

    std::fill(bl, bl + count, 0.0f);
    for (int m = 0; m < styles; ++m, lightmap += count) {
        const LightStyle &style = scene_styles[surface->styles[m]];
        const float scale[3] = {style.rgb[0] * modulate, style.rgb[1] * modulate,
                                style.rgb[2] * modulate};
        if (scale[0] == 1.0f && scale[1] == 1.0f && scale[2] == 1.0f) {
            for (int i = 0; i < count; ++i)
                bl[i] += lightmap[i];
        } else {
            for (int i = 0; i < count; i += 3) {
                bl[i + 0] += lightmap[i + 0] * scale[0];
                bl[i + 1] += lightmap[i + 1] * scale[1];
                bl[i + 2] += lightmap[i + 2] * scale[2];
            }
        }
    }
}

} // namespace

void R_SetCacheState(Surface *surface)
{
    for (int m = 0; m < Surface_StyleCount(*surface); ++m)
        surface->built_style_light[m] = r_newrefdef.light_styles[surface->styles[m]].brightness;
}

const char *R_LightmapRefusal(const Surface &surface)
{
    if (surface.texinfo->flags & (TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66))
        return "R_BuildLightMap called for non-lit surface";
    const int smax = Surface_LightmapWidth(surface);
    const int tmax = Surface_LightmapHeight(surface);
    // Negative sides come only from a broken surface; they would make a
    // positive product from two wrong numbers.
    if (smax < 1 || tmax < 1 || static_cast<unsigned>(smax * tmax) > MAX_BLOCKLIGHT_SAMPLES)
        return "Bad s_blocklights size";
    return nullptr;
}

bool R_BuildLightMap(Surface *surface, uint8_t *dest, int stride)
{
    // The world loader refused every surface this would refuse; frames
    // never raise errors.
    if (R_LightmapRefusal(*surface))
        return false;

    const int smax = Surface_LightmapWidth(*surface);
    const int tmax = Surface_LightmapHeight(*surface);
    const int size = smax * tmax;

    if (!surface->samples) {
        // Full bright, dynamic lights or not.
        std::fill(s_blocklights, s_blocklights + size * 3, 255.0f);
    } else {
        R_AccumulateSamples(surface, size);
        if (surface->dlight_frame == r_framecount)
            R_AddDynamicLights(surface);
    }

    const char mode = R_MonoLightmapChar(0);

    const float *bl = s_blocklights;
    for (int t = 0; t < tmax; ++t, dest += stride) {
        uint8_t *out = dest;
        for (int s = 0; s < smax; ++s, bl += 3, out += LIGHTMAP_BYTES) {
            int r = std::max(K_TruncateToInt(bl[0]), 0);
            int g = std::max(K_TruncateToInt(bl[1]), 0);
            int b = std::max(K_TruncateToInt(bl[2]), 0);
            int a = std::max({r, g, b});

            // Overbright: scale the largest channel down to 255 and keep
            // the hue instead of clipping each channel.
            if (a > 255) {
                const float scale = (1.0f / static_cast<float>(a)) * 255.0f;
                r = static_cast<int>(static_cast<float>(r) * scale);
                g = static_cast<int>(static_cast<float>(g) * scale);
                b = static_cast<int>(static_cast<float>(b) * scale);
                a = static_cast<int>(static_cast<float>(a) * scale);
            }

            switch (mode) {
            case '0': {
                const float saturation = gl_coloredlightmaps ? gl_coloredlightmaps->value : 1.0f;
                if (saturation >= 0.0f && saturation < 1.0f) {
                    const int avg = (r + g + b) / 3;
                    r = static_cast<int>(static_cast<float>(avg) + saturation * static_cast<float>(r - avg));
                    g = static_cast<int>(static_cast<float>(avg) + saturation * static_cast<float>(g - avg));
                    b = static_cast<int>(static_cast<float>(avg) + saturation * static_cast<float>(b - avg));
                }
                out[0] = static_cast<uint8_t>(r);
                out[1] = static_cast<uint8_t>(g);
                out[2] = static_cast<uint8_t>(b);
                out[3] = static_cast<uint8_t>(a);
                break;
            }
            case 'C': {
                // Colour kept in the texel, darkness in alpha.
                const int alpha = 255 - (r + g + b) / 3;
                out[0] = static_cast<uint8_t>(static_cast<float>(r * alpha) * (1.0f / 255.0f));
                out[1] = static_cast<uint8_t>(static_cast<float>(g * alpha) * (1.0f / 255.0f));
                out[2] = static_cast<uint8_t>(static_cast<float>(b * alpha) * (1.0f / 255.0f));
                out[3] = static_cast<uint8_t>(alpha);
                break;
            }
            case 'I':
            case 'L':
                out[0] = static_cast<uint8_t>(a);
                out[1] = 0;
                out[2] = 0;
                out[3] = static_cast<uint8_t>(a);
                break;
            default:
                out[0] = 0;
                out[1] = 0;
                out[2] = 0;
                out[3] = static_cast<uint8_t>(255 - a);
                break;
            }
        }
    }
    return true;
}
