// Lightmap composition: turns a surface's light samples, one grid per light
// style, into RGBA texels for the current scene (each style scaled by its
// colour, plus the dynamic lights that reach the surface), in the texel
// layout the lightmap mode needs; and the cache of the style brightness a
// surface was last built with.
#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The scale of each channel of a style: its colour times gl_modulate.
struct StyleScale {
    float c[3];
    bool Unit() const { return c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f; }
};

StyleScale R_StyleScale(const Surface *surface, int slot, float modulate)
{
    const LightStyle &style = r_newrefdef.light_styles[surface->styles[slot]];
    return {{style.rgb[0] * modulate, style.rgb[1] * modulate, style.rgb[2] * modulate}};
}

float R_Modulate() { return gl_modulate ? gl_modulate->value : 1.0f; }

// True when every style in use has the scale 1 in every channel: the light
// is then the sum of the sample bytes, whole numbers that need no floats.
bool R_StylesAtUnitScale(const Surface *surface, int styles)
{
    const float modulate = R_Modulate();
    for (int m = 0; m < styles; ++m)
        if (!R_StyleScale(surface, m, modulate).Unit())
            return false;
    return true;
}

// Fills the first size samples of s_blocklights from the surface's grids.
void R_AccumulateSamples(const Surface *surface, int size, int styles)
{
    float *const bl = s_blocklights;
    const int count = size * 3;
    const float modulate = R_Modulate();
    const uint8_t *lightmap = surface->samples;

    if (styles == 1) {
        const StyleScale scale = R_StyleScale(surface, 0, modulate);
        if (scale.Unit()) {
            for (int i = 0; i < count; ++i)
                bl[i] = lightmap[i];
        } else {
            for (int i = 0; i < count; i += 3) {
                bl[i + 0] = lightmap[i + 0] * scale.c[0];
                bl[i + 1] = lightmap[i + 1] * scale.c[1];
                bl[i + 2] = lightmap[i + 2] * scale.c[2];
            }
        }
        return;
    }

    std::fill(bl, bl + count, 0.0f);
    for (int m = 0; m < styles; ++m, lightmap += count) {
        const StyleScale scale = R_StyleScale(surface, m, modulate);
        if (scale.Unit()) {
            for (int i = 0; i < count; ++i)
                bl[i] += lightmap[i];
        } else {
            for (int i = 0; i < count; i += 3) {
                bl[i + 0] += lightmap[i + 0] * scale.c[0];
                bl[i + 1] += lightmap[i + 1] * scale.c[1];
                bl[i + 2] += lightmap[i + 2] * scale.c[2];
            }
        }
    }
}

// The light of each sample in whole units, what the texels are made from:
// s_blocklights truncated. Styles at unit scale are summed from the sample
// bytes instead (the same numbers, since such float sums are exact).
int s_blocklight_units[BLOCKLIGHT_SIDE * BLOCKLIGHT_SIDE * 3];

// The light of a sample of several styles at unit scale: the sum of the
// styles' bytes, read in place (styles lie count bytes apart), with the
// shape of a pointer over the summed samples.
template <int kStyles>
struct SummedBytes {
    const uint8_t *at;
    ptrdiff_t count;

    int operator[](int k) const
    {
        int sum = at[k];
        for (int m = 1; m < kStyles; ++m)
            sum += at[k + m * count];
        return sum;
    }
    SummedBytes &operator+=(int n)
    {
        at += n;
        return *this;
    }
};

void R_TruncateBlocklights(int size)
{
    const int count = size * 3;
    for (int i = 0; i < count; ++i)
        s_blocklight_units[i] = std::max(K_TruncateToInt(s_blocklights[i]), 0);
}

// How light becomes a texel, by lightmap mode.
enum class TexelLayout {
    Colour,         // '0': r, g, b, brightness
    Desaturated,    // '0' with gl_coloredlightmaps in [0, 1): colours pulled to their grey
    ColourDarkness, // 'C': colour darkened in the texel, darkness in alpha
    Brightness,     // 'I', 'L': brightness in red and alpha
    Darkness,       // anything else: darkness in alpha alone
};

TexelLayout R_TexelLayout(float *saturation)
{
    switch (R_MonoLightmapChar(0)) {
    case '0':
        *saturation = gl_coloredlightmaps ? gl_coloredlightmaps->value : 1.0f;
        return *saturation >= 0.0f && *saturation < 1.0f ? TexelLayout::Desaturated : TexelLayout::Colour;
    case 'C': return TexelLayout::ColourDarkness;
    case 'I':
    case 'L': return TexelLayout::Brightness;
    default: return TexelLayout::Darkness;
    }
}

#if defined(__SSE2__)
// Four colour texels from four samples of bytes: each sample with its
// largest channel as alpha (bytes are never overbright). Reads 16 bytes at
// light, of which the first 12 are the samples.
void R_StoreFourColourTexels(const uint8_t *light, uint8_t *out)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(light));
    // One sample in each 32-bit lane, its top byte cleared.
    const __m128i low = _mm_unpacklo_epi32(bytes, _mm_srli_si128(bytes, 3));
    const __m128i high = _mm_unpacklo_epi32(_mm_srli_si128(bytes, 6), _mm_srli_si128(bytes, 9));
    const __m128i rgb = _mm_and_si128(_mm_unpacklo_epi64(low, high), _mm_set1_epi32(0x00ffffff));
    // The lowest byte of each lane becomes max(r, g, b).
    __m128i largest = _mm_max_epu8(rgb, _mm_srli_epi32(rgb, 8));
    largest = _mm_max_epu8(largest, _mm_srli_epi32(rgb, 16));
    const __m128i texels = _mm_or_si128(rgb, _mm_slli_epi32(largest, 24));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), texels);
}
#endif

// Writes tmax rows of smax texels from light, three non-negative units a
// sample (bytes, ints or summed bytes); one instance per layout keeps the
// mode out of the texel loop.
template <TexelLayout layout, typename Light>
void R_StoreTexels(Light light, int smax, int tmax, uint8_t *dest, int stride, float saturation)
{
#if defined(__SSE2__)
    // The samples of a single style at unit scale, in the default layout:
    // the load's common case, four texels at a time while the 16 bytes
    // read stay inside the samples. A row's last texels go as the row's
    // last four, writing again the same texels before them.
    constexpr bool kFourAtATime = layout == TexelLayout::Colour && std::is_same_v<Light, const uint8_t *>;
    Light end = light;
    if constexpr (kFourAtATime)
        end += static_cast<ptrdiff_t>(smax) * tmax * 3;
#endif
    for (int t = 0; t < tmax; ++t, dest += stride) {
        uint8_t *out = dest;
        int s = 0;
#if defined(__SSE2__)
        if constexpr (kFourAtATime) {
            const uint8_t *const row = light;
            const auto fits = [row, end](int from) { return end - (row + 3 * from) >= 16; };
            for (; s + 4 <= smax && fits(s); s += 4)
                R_StoreFourColourTexels(row + 3 * s, dest + LIGHTMAP_BYTES * s);
            if (s < smax && smax >= 4 && fits(smax - 4)) {
                R_StoreFourColourTexels(row + 3 * (smax - 4), dest + LIGHTMAP_BYTES * (smax - 4));
                s = smax;
            }
            light = row + 3 * s;
            out = dest + LIGHTMAP_BYTES * s;
        }
#endif
        for (; s < smax; ++s, light += 3, out += LIGHTMAP_BYTES) {
            int r = light[0];
            int g = light[1];
            int b = light[2];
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

            if constexpr (layout == TexelLayout::Desaturated) {
                const int avg = (r + g + b) / 3;
                r = static_cast<int>(static_cast<float>(avg) + saturation * static_cast<float>(r - avg));
                g = static_cast<int>(static_cast<float>(avg) + saturation * static_cast<float>(g - avg));
                b = static_cast<int>(static_cast<float>(avg) + saturation * static_cast<float>(b - avg));
            }
            if constexpr (layout == TexelLayout::Colour || layout == TexelLayout::Desaturated) {
                out[0] = static_cast<uint8_t>(r);
                out[1] = static_cast<uint8_t>(g);
                out[2] = static_cast<uint8_t>(b);
                out[3] = static_cast<uint8_t>(a);
            } else if constexpr (layout == TexelLayout::ColourDarkness) {
                const int alpha = 255 - (r + g + b) / 3;
                out[0] = static_cast<uint8_t>(static_cast<float>(r * alpha) * (1.0f / 255.0f));
                out[1] = static_cast<uint8_t>(static_cast<float>(g * alpha) * (1.0f / 255.0f));
                out[2] = static_cast<uint8_t>(static_cast<float>(b * alpha) * (1.0f / 255.0f));
                out[3] = static_cast<uint8_t>(alpha);
            } else if constexpr (layout == TexelLayout::Brightness) {
                out[0] = static_cast<uint8_t>(a);
                out[1] = 0;
                out[2] = 0;
                out[3] = static_cast<uint8_t>(a);
            } else {
                out[0] = 0;
                out[1] = 0;
                out[2] = 0;
                out[3] = static_cast<uint8_t>(255 - a);
            }
        }
    }
}

template <typename Light>
void R_StoreTexels(Light light, int smax, int tmax, uint8_t *dest, int stride)
{
    float saturation = 1.0f;
    switch (R_TexelLayout(&saturation)) {
    case TexelLayout::Colour:
        return R_StoreTexels<TexelLayout::Colour>(light, smax, tmax, dest, stride, saturation);
    case TexelLayout::Desaturated:
        return R_StoreTexels<TexelLayout::Desaturated>(light, smax, tmax, dest, stride, saturation);
    case TexelLayout::ColourDarkness:
        return R_StoreTexels<TexelLayout::ColourDarkness>(light, smax, tmax, dest, stride, saturation);
    case TexelLayout::Brightness:
        return R_StoreTexels<TexelLayout::Brightness>(light, smax, tmax, dest, stride, saturation);
    case TexelLayout::Darkness:
        return R_StoreTexels<TexelLayout::Darkness>(light, smax, tmax, dest, stride, saturation);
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
        std::fill(s_blocklight_units, s_blocklight_units + size * 3, 255);
        R_StoreTexels(static_cast<const int *>(s_blocklight_units), smax, tmax, dest, stride);
        return true;
    }

    const int styles = Surface_StyleCount(*surface);
    const bool dynamic = surface->dlight_frame == r_framecount;
    if (!dynamic && R_StylesAtUnitScale(surface, styles)) {
        // Every lightmap of a load (at gl_modulate 1), and a frame's whose
        // styles stand at their neutral colour with no dynamic light.
        const uint8_t *samples = surface->samples;
        const ptrdiff_t count = static_cast<ptrdiff_t>(size) * 3;
        switch (styles) {
        case 1: R_StoreTexels(samples, smax, tmax, dest, stride); break;
        case 2: R_StoreTexels(SummedBytes<2>{samples, count}, smax, tmax, dest, stride); break;
        case 3: R_StoreTexels(SummedBytes<3>{samples, count}, smax, tmax, dest, stride); break;
        case 4: R_StoreTexels(SummedBytes<4>{samples, count}, smax, tmax, dest, stride); break;
        default:
            // No style at all: no light.
            std::fill(s_blocklight_units, s_blocklight_units + count, 0);
            R_StoreTexels(static_cast<const int *>(s_blocklight_units), smax, tmax, dest, stride);
            break;
        }
        return true;
    }

    R_AccumulateSamples(surface, size, styles);
    if (dynamic)
        R_AddDynamicLights(surface);
    R_TruncateBlocklights(size);
    R_StoreTexels(static_cast<const int *>(s_blocklight_units), smax, tmax, dest, stride);
    return true;
}
