// Lightmaps of world surfaces: composition of samples and styles into texels
// in every lightmap mode, with saturation, modulation, overbright scaling and
// dynamic lights, also against its definition on random surfaces; the
// brightness cache; the page packer, likewise on random pages; and the atlas
// of a world being built, with its uploads recorded by the test GL driver
// after a real start-up on a private X server. Drawing polygons of ordinary
// surfaces are checked against a known square face.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "glbind/kgl.h"
#include "image/image.h"
#include "image/img_atlas.h"
#include "model/model.h"
#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "sys/k_sys.h"
#include "testgl_client.h"
#include "upload_capture.h"
#include "world/world.h"
#include "xserver.h"

namespace {

using Texel = std::array<int, 4>;

// ---------------------------------------------------------------- surfaces

// A lit surface on the plane z = 0 with s along x and t along y, one texel
// per 16 units, owning its mapping, plane and samples.
struct TestSurface {
    TexInfo tex{};
    Plane plane{};
    Image image{};
    std::vector<uint8_t> samples;
    Surface surface{};

    TestSurface(int smax, int tmax, std::array<uint8_t, 4> styles = {0, 255, 255, 255})
    {
        tex.axis_s[0] = 1.0f;
        tex.axis_t[1] = 1.0f;
        tex.num_frames = 1;
        image.width = image.height = 64;
        tex.image = &image;
        plane.normal[2] = 1.0f;
        surface.plane = &plane;
        surface.texinfo = &tex;
        surface.extents[0] = static_cast<short>((smax - 1) * 16);
        surface.extents[1] = static_cast<short>((tmax - 1) * 16);
        std::copy(styles.begin(), styles.end(), surface.styles);
    }
    TestSurface(const TestSurface &) = delete;
    TestSurface &operator=(const TestSurface &) = delete;

    void SetSamples(std::vector<uint8_t> bytes)
    {
        samples = std::move(bytes);
        surface.samples = samples.data();
    }
};

// Composes the surface into a buffer whose rows are wider than the lightmap
// and returns its texels; bytes outside the rows must stay untouched.
std::vector<Texel> Compose(Surface &surface)
{
    const int smax = Surface_LightmapWidth(surface);
    const int tmax = Surface_LightmapHeight(surface);
    const int stride = smax * 4 + 8;
    std::vector<uint8_t> out(static_cast<size_t>(stride) * tmax + 8, 0xcd);
    R_BuildLightMap(&surface, out.data(), stride);

    std::vector<Texel> texels;
    for (int t = 0; t < tmax; ++t) {
        const uint8_t *row = out.data() + t * stride;
        for (int s = 0; s < smax; ++s)
            texels.push_back({row[s * 4], row[s * 4 + 1], row[s * 4 + 2], row[s * 4 + 3]});
        for (int i = smax * 4; i < stride; ++i)
            EXPECT_EQ(row[i], 0xcd) << "row " << t << " padding byte " << i;
    }
    return texels;
}

// ---------------------------------------------------------------- composition

class Composition : public ::testing::Test {
protected:
    void SetUp() override
    {
        R_Register();
        for (LightStyle &style : styles)
            style = {{1.0f, 1.0f, 1.0f}, 1.0f};
        r_newrefdef = {};
        r_newrefdef.light_styles = styles.data();
        r_framecount = 100;
    }
    void TearDown() override { r_newrefdef = {}; }

    RecordingHost host;
    std::array<LightStyle, 256> styles{};
};

// A 2 x 2 surface lit by styles 0 and 1: style 0 is white, style 1 halves
// red, doubles green and quarters blue. The sums per texel are (20, 40, 40),
// (150, 250, 25), (256, 200, 202) (overbright) and (2, 8, 1).
TEST_F(Composition, EveryModeWritesItsTexelLayout)
{
    styles[1].rgb[0] = 0.5f;
    styles[1].rgb[1] = 2.0f;
    styles[1].rgb[2] = 0.25f;
    TestSurface lit(2, 2, {0, 1, 255, 255});
    lit.SetSamples({
        10, 20, 30, 100, 50, 0, 200, 200, 200, 0, 0, 0, // style 0
        20, 10, 40, 100, 100, 100, 112, 0, 8, 4, 4, 4,  // style 1
    });

    struct Case {
        const char *mode, *saturation;
        std::array<Texel, 4> texels;
    };
    const Case cases[] = {
        // Colour as it is; the overbright texel keeps its hue at 255.
        {"0", "1", {{{20, 40, 40, 40}, {150, 250, 25, 250}, {255, 199, 201, 255}, {2, 8, 1, 8}}}},
        {"0", "2", {{{20, 40, 40, 40}, {150, 250, 25, 250}, {255, 199, 201, 255}, {2, 8, 1, 8}}}},
        {"0", "-0.5", {{{20, 40, 40, 40}, {150, 250, 25, 250}, {255, 199, 201, 255}, {2, 8, 1, 8}}}},
        // Grey at the integer average, halfway there, alpha untouched.
        {"0", "0", {{{33, 33, 33, 40}, {141, 141, 141, 250}, {218, 218, 218, 255}, {3, 3, 3, 8}}}},
        {"0", "0.5", {{{26, 36, 36, 40}, {145, 195, 83, 250}, {236, 208, 209, 255}, {2, 5, 2, 8}}}},
        // Colour scaled by the darkness kept in alpha.
        {"C", "1", {{{17, 34, 34, 222}, {67, 111, 11, 114}, {37, 28, 29, 37}, {1, 7, 0, 252}}}},
        {"c", "1", {{{17, 34, 34, 222}, {67, 111, 11, 114}, {37, 28, 29, 37}, {1, 7, 0, 252}}}},
        // Brightness in red and alpha.
        {"I", "1", {{{40, 0, 0, 40}, {250, 0, 0, 250}, {255, 0, 0, 255}, {8, 0, 0, 8}}}},
        {"L", "1", {{{40, 0, 0, 40}, {250, 0, 0, 250}, {255, 0, 0, 255}, {8, 0, 0, 8}}}},
        {"lf", "1", {{{40, 0, 0, 40}, {250, 0, 0, 250}, {255, 0, 0, 255}, {8, 0, 0, 8}}}},
        // Darkness alone in alpha.
        {"A", "1", {{{0, 0, 0, 215}, {0, 0, 0, 5}, {0, 0, 0, 0}, {0, 0, 0, 247}}}},
        {"X", "0", {{{0, 0, 0, 215}, {0, 0, 0, 5}, {0, 0, 0, 0}, {0, 0, 0, 247}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + ", saturation " + c.saturation);
        host.Set("gl_monolightmap", c.mode);
        host.Set("gl_coloredlightmaps", c.saturation);
        const std::vector<Texel> texels = Compose(lit.surface);
        EXPECT_EQ(texels, std::vector<Texel>(c.texels.begin(), c.texels.end()));
    }
}

TEST_F(Composition, StyleColourModulationAndClamping)
{
    struct Case {
        const char *name;
        std::array<float, 3> rgb;
        const char *modulate;
        std::array<uint8_t, 3> sample;
        Texel texel;
    };
    const Case cases[] = {
        {"neutral", {1, 1, 1}, "1", {10, 20, 30}, {10, 20, 30, 30}},
        {"modulated", {1, 1, 1}, "2", {10, 20, 30}, {20, 40, 60, 60}},
        {"style times modulate is one", {0.5f, 0.5f, 0.5f}, "2", {10, 20, 30}, {10, 20, 30, 30}},
        {"coloured style", {0.5f, 1, 2}, "1", {10, 20, 30}, {5, 20, 60, 60}},
        {"negative light clamps to 0", {-1, 1, 1}, "1", {10, 20, 30}, {0, 20, 30, 30}},
        {"overbright keeps the hue", {4, 4, 4}, "1", {128, 64, 0}, {255, 127, 0, 255}},
    };
    host.Set("gl_monolightmap", "0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.Set("gl_modulate", c.modulate);
        styles[0].rgb[0] = c.rgb[0];
        styles[0].rgb[1] = c.rgb[1];
        styles[0].rgb[2] = c.rgb[2];
        TestSurface lit(1, 1);
        lit.SetSamples({c.sample.begin(), c.sample.end()});
        EXPECT_EQ(Compose(lit.surface), std::vector<Texel>{c.texel});
    }
}

TEST_F(Composition, SurfacesWithoutSamplesOrStyles)
{
    host.Set("gl_monolightmap", "0");
    r_newrefdef.light_count = 1;
    DynamicLight light{{0, 0, 10}, {1, 0, 0}, 200};
    r_newrefdef.lights = &light;

    // No samples: full white, dynamic lights or not.
    TestSurface bright(2, 1);
    bright.surface.dlight_frame = r_framecount;
    bright.surface.dlight_bits = 1;
    EXPECT_EQ(Compose(bright.surface), (std::vector<Texel>{{255, 255, 255, 255}, {255, 255, 255, 255}}));

    // Samples without a style: black.
    TestSurface dark(2, 1, {255, 255, 255, 255});
    dark.SetSamples({90, 90, 90, 90, 90, 90});
    EXPECT_EQ(Compose(dark.surface), (std::vector<Texel>{{0, 0, 0, 0}, {0, 0, 0, 0}}));

    // Four styles add up.
    TestSurface four(1, 1, {0, 1, 2, 3});
    four.SetSamples({1, 2, 3, 10, 20, 30, 100, 0, 0, 0, 0, 50});
    EXPECT_EQ(Compose(four.surface), (std::vector<Texel>{{111, 22, 83, 111}}));
}

// A light 10 units above the plane with intensity 110: 100 units of light
// at its foot, nothing beyond 36 units of approximate distance.
TEST_F(Composition, DynamicLightsFallOffWithApproximateDistance)
{
    host.Set("gl_monolightmap", "0");
    std::vector<DynamicLight> lights(34, DynamicLight{{0, 0, 0}, {1, 1, 1}, 0});
    r_newrefdef.lights = lights.data();
    r_newrefdef.light_count = static_cast<int>(lights.size());

    TestSurface lit(3, 2);
    lit.SetSamples(std::vector<uint8_t>(18, 0));
    // The light's foot lands on the first sample: texture_mins cancels the
    // light's 16 units along s.
    lit.surface.texture_mins[0] = 16;
    lit.surface.dlight_frame = r_framecount;

    const std::vector<Texel> lit_texels = {{100, 50, 0, 100}, {84, 42, 0, 84}, {68, 34, 0, 68},
                                           {84, 42, 0, 84},   {76, 38, 0, 76}, {0, 0, 0, 0}};
    const std::vector<Texel> black(6, Texel{0, 0, 0, 0});

    // rad = intensity - |height| is the light at the foot of the light.
    struct Case {
        const char *name;
        int light; // which light shines
        float height, intensity;
        int bits;
        int frame_offset;
        const std::vector<Texel> *texels;
    };
    const Case cases[] = {
        {"light 0", 0, 10, 110, 1, 0, &lit_texels},
        {"light 33 shares bit 1", 33, 10, 110, 1 << 1, 0, &lit_texels},
        {"below the plane", 0, -10, 110, 1, 0, &lit_texels},
        {"bit not set", 0, 10, 110, 1 << 2, 0, &black},
        {"stamped in another frame", 0, 10, 110, 1, -1, &black},
        {"exactly at the cut-off", 0, 10, 74, 1, 0, &black},
        {"below the cut-off", 0, 10, 73, 1, 0, &black},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (DynamicLight &l : lights)
            l.intensity = 0;
        lights[static_cast<size_t>(c.light)] = {{16, 0, c.height}, {1, 0.5f, 0}, c.intensity};
        lit.surface.dlight_bits = c.bits;
        lit.surface.dlight_frame = r_framecount + c.frame_offset;
        EXPECT_EQ(Compose(lit.surface), *c.texels);
    }
}

// The composer runs every frame and never raises: a surface it cannot
// compose is refused by the world load, with the reason the composer gives.
TEST_F(Composition, RefusesSurfacesItCannotComposeWithoutRaising)
{
    struct Case {
        const char *name;
        int flag;
        int extent_s, extent_t;
        const char *refusal; // none: accepted
    };
    const Case cases[] = {
        {"sky", TEXF_SKY, 0, 0, "R_BuildLightMap called for non-lit surface"},
        {"warp", TEXF_WARP, 0, 0, "R_BuildLightMap called for non-lit surface"},
        {"alpha33", TEXF_ALPHA33, 0, 0, "R_BuildLightMap called for non-lit surface"},
        // The flag check comes first, even for an oversized surface.
        {"alpha66, oversized", TEXF_ALPHA66, 39 * 16, 39 * 16,
         "R_BuildLightMap called for non-lit surface"},
        {"867 samples", 0, (51 - 1) * 16, (17 - 1) * 16, nullptr},
        {"870 samples", 0, (30 - 1) * 16, (29 - 1) * 16, "Bad s_blocklights size"},
        {"a side below one sample", 0, -32, 0, "Bad s_blocklights size"},
        {"two negative sides", 0, -32, -32, "Bad s_blocklights size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface surface(1, 1);
        surface.tex.flags = c.flag;
        surface.surface.extents[0] = static_cast<short>(c.extent_s);
        surface.surface.extents[1] = static_cast<short>(c.extent_t);
        const char *refusal = R_LightmapRefusal(surface.surface);
        EXPECT_STREQ(refusal, c.refusal);
        if (!c.refusal) {
            EXPECT_EQ(Compose(surface.surface).size(), 867u);
            continue;
        }
        std::vector<uint8_t> out(64, 7);
        EXPECT_FALSE(R_BuildLightMap(&surface.surface, out.data(), 4));
        EXPECT_EQ(out, std::vector<uint8_t>(64, 7)) << "nothing is written";

        // Placing the lightmap while a world loads raises the refusal.
        const HostErrorRaised raised =
            ExpectHostError([&] { GL_CreateSurfaceLightmap(&surface.surface); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_EQ(raised.message, c.refusal);
    }
}

TEST_F(Composition, CacheStateRecordsTheBrightnessOfEachStyleInUse)
{
    styles[0].brightness = 1.5f;
    styles[5].brightness = 0.25f;
    styles[7].brightness = 9.0f;
    TestSurface surface(1, 1, {0, 5, 255, 7});
    std::fill(std::begin(surface.surface.built_style_light),
              std::end(surface.surface.built_style_light), -1.0f);
    R_SetCacheState(&surface.surface);
    // The list ends at the first empty slot.
    EXPECT_EQ(surface.surface.built_style_light[0], 1.5f);
    EXPECT_EQ(surface.surface.built_style_light[1], 0.25f);
    EXPECT_EQ(surface.surface.built_style_light[2], -1.0f);
    EXPECT_EQ(surface.surface.built_style_light[3], -1.0f);
}

// The composer as its definition reads, one texel at a time with every
// setting read where the definition reads it: the oracle for random
// surfaces below.
std::vector<Texel> ReferenceCompose(const Surface &surface, const LightStyle *styles, const DynamicLight *lights,
                                    int light_count)
{
    const int smax = Surface_LightmapWidth(surface);
    const int tmax = Surface_LightmapHeight(surface);
    const int size = smax * tmax;
    std::vector<float> bl(static_cast<size_t>(size) * 3, 0.0f);
    if (!surface.samples) {
        std::fill(bl.begin(), bl.end(), 255.0f);
    } else {
        int count = 0;
        while (count < 4 && surface.styles[count] != 255)
            ++count;
        const uint8_t *lightmap = surface.samples;
        for (int m = 0; m < count; ++m, lightmap += size * 3) {
            const LightStyle &style = styles[surface.styles[m]];
            float scale[3];
            for (int c = 0; c < 3; ++c)
                scale[c] = style.rgb[c] * gl_modulate->value;
            const bool unit = scale[0] == 1.0f && scale[1] == 1.0f && scale[2] == 1.0f;
            for (int i = 0; i < size * 3; ++i) {
                const float value = unit ? lightmap[i] : lightmap[i] * scale[i % 3];
                bl[static_cast<size_t>(i)] = count == 1 ? value : bl[static_cast<size_t>(i)] + value;
            }
        }
        for (int j = 0; surface.dlight_frame == r_framecount && j < light_count; ++j) {
            if (!(surface.dlight_bits & (1 << (j % 32))))
                continue;
            const DynamicLight &light = lights[j];
            const Plane &plane = *surface.plane;
            const TexInfo &tex = *surface.texinfo;
            const float dist = DotProduct(light.origin, plane.normal) - plane.dist;
            const float rad = light.intensity - std::fabs(dist);
            if (rad < 64)
                continue;
            float impact[3];
            for (int c = 0; c < 3; ++c)
                impact[c] = light.origin[c] - plane.normal[c] * dist;
            const float local_s = DotProduct(impact, tex.axis_s) + tex.axis_s[3] - surface.texture_mins[0];
            const float local_t = DotProduct(impact, tex.axis_t) + tex.axis_t[3] - surface.texture_mins[1];
            for (int t = 0; t < tmax; ++t)
                for (int s = 0; s < smax; ++s) {
                    const int td = std::abs(static_cast<int>(local_t - static_cast<float>(16 * t)));
                    const int sd = std::abs(static_cast<int>(local_s - static_cast<float>(16 * s)));
                    const int fdist = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                    if (static_cast<float>(fdist) < rad - 64)
                        for (int c = 0; c < 3; ++c)
                            bl[static_cast<size_t>((t * smax + s) * 3 + c)] +=
                                (rad - static_cast<float>(fdist)) * light.color[c];
                }
        }
    }

    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(gl_monolightmap->string[0])));
    std::vector<Texel> texels;
    for (int i = 0; i < size; ++i) {
        int rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = std::max(static_cast<int>(bl[static_cast<size_t>(i * 3 + c)]), 0);
        int r = rgb[0], g = rgb[1], b = rgb[2];
        int a = std::max({r, g, b});
        if (a > 255) {
            const float t = (1.0f / static_cast<float>(a)) * 255.0f;
            r = static_cast<int>(static_cast<float>(r) * t);
            g = static_cast<int>(static_cast<float>(g) * t);
            b = static_cast<int>(static_cast<float>(b) * t);
            a = static_cast<int>(static_cast<float>(a) * t);
        }
        if (mode == '0') {
            const float v = gl_coloredlightmaps->value;
            if (v >= 0 && v < 1) {
                const int avg = (r + g + b) / 3;
                r = static_cast<int>(static_cast<float>(avg) + v * static_cast<float>(r - avg));
                g = static_cast<int>(static_cast<float>(avg) + v * static_cast<float>(g - avg));
                b = static_cast<int>(static_cast<float>(avg) + v * static_cast<float>(b - avg));
            }
            texels.push_back({r, g, b, a});
        } else if (mode == 'C') {
            const int alpha = 255 - (r + g + b) / 3;
            const auto dark = [alpha](int channel) {
                return static_cast<int>(static_cast<uint8_t>(static_cast<float>(channel * alpha) * (1.0f / 255.0f)));
            };
            texels.push_back({dark(r), dark(g), dark(b), alpha});
        } else if (mode == 'I' || mode == 'L') {
            texels.push_back({a, 0, 0, a});
        } else {
            texels.push_back({0, 0, 0, 255 - a});
        }
    }
    return texels;
}

// Random surfaces of every kind the composer tells apart (no samples, zero
// to four styles at unit or other scales, overbright sums, dynamic lights
// of any colour, some below the plane) in every mode, against the oracle.
TEST_F(Composition, MatchesItsDefinitionOnRandomSurfaces)
{
    std::mt19937 random(1234);
    const auto uniform = [&random](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    const std::pair<const char *, const char *> modes[] = {
        {"0", "1"}, {"0", "0.4"}, {"0", "0"}, {"0", "-0.5"}, {"0", "1.5"}, {"c", "1"},
        {"C", "0.4"}, {"I", "1"}, {"l", "1"}, {"A", "1"}, {"x", "1"}, {"", "1"},
    };
    std::vector<DynamicLight> lights(3);
    r_newrefdef.lights = lights.data();
    r_newrefdef.light_count = static_cast<int>(lights.size());

    for (int trial = 0; trial < 3000; ++trial) {
        const auto &[mode, saturation] = modes[trial % std::size(modes)];
        host.Set("gl_monolightmap", mode);
        host.Set("gl_coloredlightmaps", saturation);
        host.Set("gl_modulate", chance(50) ? "1" : std::to_string(uniform(0.5f, 2.5f)));
        for (int i = 0; i < 8; ++i)
            styles[static_cast<size_t>(i)].rgb[0] = styles[static_cast<size_t>(i)].rgb[1] =
                styles[static_cast<size_t>(i)].rgb[2] = 1.0f;
        for (int i = 0; i < 8; ++i)
            if (chance(40))
                for (float &c : styles[static_cast<size_t>(i)].rgb)
                    c = uniform(-0.5f, 3.0f);

        const int smax = 1 + static_cast<int>(random() % 18);
        const int tmax = 1 + static_cast<int>(random() % 18);
        std::array<uint8_t, 4> slots{255, 255, 255, 255};
        const int count = static_cast<int>(random() % 5);
        for (int m = 0; m < count; ++m)
            slots[static_cast<size_t>(m)] = static_cast<uint8_t>(random() % 8);
        TestSurface surface(smax, tmax, slots);
        std::vector<uint8_t> samples(static_cast<size_t>(smax * tmax * 3 * std::max(count, 1)));
        const bool bright = chance(30);
        for (uint8_t &b : samples)
            b = static_cast<uint8_t>(bright ? 200 + random() % 56 : random() % 256);
        if (!chance(10))
            surface.SetSamples(samples);
        surface.surface.texture_mins[0] = static_cast<short>(16 * (static_cast<int>(random() % 9) - 4));
        surface.surface.texture_mins[1] = static_cast<short>(16 * (static_cast<int>(random() % 9) - 4));
        surface.surface.dlight_frame = chance(40) ? r_framecount : r_framecount - 1;
        surface.surface.dlight_bits = static_cast<int>(random() % 8);
        for (DynamicLight &light : lights)
            light = {{uniform(-64, 320), uniform(-64, 320), uniform(-100, 100)},
                     {uniform(-1, 2), uniform(-1, 2), uniform(-1, 2)},
                     uniform(0, 400)};

        SCOPED_TRACE("trial " + std::to_string(trial) + ", mode \"" + mode + "\"");
        const std::vector<Texel> got = Compose(surface.surface);
        ASSERT_EQ(got, ReferenceCompose(surface.surface, styles.data(), lights.data(), 3));
    }
}

// ---------------------------------------------------------------- packer

TEST(LightmapPacker, PlacesOnTheLowestColumnsLeftmostFirst)
{
    LM_InitBlock();
    int x = -1, y = -1;
    ASSERT_TRUE(LM_AllocBlock(10, 10, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(LM_AllocBlock(20, 5, &x, &y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);
    for (int i = 0; i < BLOCK_WIDTH; ++i)
        EXPECT_EQ(gl_lms.allocated[i], i < 10 ? 10 : i < 30 ? 5 : 0) << "column " << i;
    // The first window of empty columns wins over the lower-left ones.
    ASSERT_TRUE(LM_AllocBlock(20, 4, &x, &y));
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 0);
    // A wide one rests on the window whose highest column is lowest:
    // columns 10..109 (highest 5), not 0..99 (highest 10).
    ASSERT_TRUE(LM_AllocBlock(100, 1, &x, &y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 5);
}

TEST(LightmapPacker, FillsRowsLeftToRightThenDown)
{
    LM_InitBlock();
    // Columns 0..126 take 15 blocks of 8 (the last one ends at column 119:
    // a block never starts at 120 = 128 - 8), and 16 rows of them fit.
    for (int i = 0; i < 15 * 16; ++i) {
        int x = -1, y = -1;
        ASSERT_TRUE(LM_AllocBlock(8, 8, &x, &y)) << i;
        EXPECT_EQ(x, (i % 15) * 8) << i;
        EXPECT_EQ(y, (i / 15) * 8) << i;
    }
    int x = -1, y = -1;
    EXPECT_FALSE(LM_AllocBlock(8, 8, &x, &y));
}

TEST(LightmapPacker, EdgesOfThePage)
{
    struct Case {
        const char *name;
        int w, h;
        bool fits;
    };
    const Case cases[] = {
        {"127 wide", 127, 1, true}, {"128 wide", 128, 1, false}, {"128 high", 1, 128, true},
        {"129 high", 1, 129, false}, {"no width", 0, 4, false},  {"negative width", -5, 4, false},
        {"no height", 4, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LM_InitBlock();
        int x = -1, y = -1;
        EXPECT_EQ(LM_AllocBlock(c.w, c.h, &x, &y), c.fits);
        if (c.fits) {
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
        } else {
            EXPECT_EQ(std::count(std::begin(gl_lms.allocated), std::end(gl_lms.allocated), 0),
                      BLOCK_WIDTH);
        }
    }

    // A 127-wide rectangle fits only at column 0.
    LM_InitBlock();
    gl_lms.allocated[0] = 1;
    int x = -1, y = -1;
    ASSERT_TRUE(LM_AllocBlock(127, 1, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 1);

    // One that would reach row 129 fails and leaves the table as it was.
    LM_InitBlock();
    ASSERT_TRUE(LM_AllocBlock(4, 100, &x, &y));
    const std::vector<int> before(std::begin(gl_lms.allocated), std::end(gl_lms.allocated));
    EXPECT_FALSE(LM_AllocBlock(126, 29, &x, &y));
    EXPECT_EQ(std::vector<int>(std::begin(gl_lms.allocated), std::end(gl_lms.allocated)), before);
}

// The packer as its definition reads: every start from the left, each
// taken when all its columns lie lower than the best so far; the start and
// the height it sits on.
std::pair<int, int> ReferencePlace(const std::vector<int> &filled, int height, int w)
{
    const int width = static_cast<int>(filled.size());
    int best = height, best_x = 0;
    for (int i = 0; i < width - w; ++i) {
        int highest = 0;
        bool lower = true;
        for (int j = 0; j < w && lower; ++j) {
            lower = filled[static_cast<size_t>(i + j)] < best;
            highest = std::max(highest, filled[static_cast<size_t>(i + j)]);
        }
        if (lower) {
            best_x = i;
            best = highest;
        }
    }
    return {best_x, best};
}

bool ReferencePack(std::vector<int> &filled, int height, int w, int h, int *x, int *y)
{
    const auto [best_x, best] = ReferencePlace(filled, height, w);
    if (best + h > height)
        return false;
    std::fill_n(filled.begin() + best_x, w, best + h);
    *x = best_x;
    *y = best;
    return true;
}

// The ways the packer finds a place, each held to the definition.
struct PlaceWay {
    const char *name;
    bool (*place)(std::span<const int>, int, int, int *, int *);
};

const PlaceWay kPlaceWays[] = {
    {"scan", Atlas_ScanPlace},
#if defined(__SSE2__)
    {"lanes", Atlas_LanePlace},
#endif
};

void ExpectPlacesAsDefined(const std::vector<int> &filled, int height, int w)
{
    const auto [want_x, want_y] = ReferencePlace(filled, height, w);
    for (const PlaceWay &way : kPlaceWays) {
        int x = -1, y = -1;
        const bool found = way.place(filled, height, w, &x, &y);
        ASSERT_EQ(found, want_y < height) << way.name << " " << w;
        if (found) {
            ASSERT_EQ(x, want_x) << way.name << " " << w;
            ASSERT_EQ(y, want_y) << way.name << " " << w;
        }
    }
}

// Random skylines (runs, stairs up and down, full columns, now and then
// columns below 0) and pages filled by random rectangles until they fail,
// on the lightmap page, on the scrap's size and on sizes that leave a part
// of a lane group, against the oracle: the packer and each way it places.
TEST(LightmapPacker, MatchesItsDefinitionOnRandomPages)
{
    std::mt19937 random(99);
    const auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (const int side : {128, 256, 61}) {
        SCOPED_TRACE("page of " + std::to_string(side));
        for (int trial = 0; trial < 4000; ++trial) {
            std::vector<int> filled(static_cast<size_t>(side));
            for (size_t i = 0; i < filled.size();) {
                const int run = 1 + below(24);
                const int kind = below(4);
                const int level = below(side + 1);
                for (int k = 0; k < run && i < filled.size(); ++k, ++i)
                    filled[i] = kind == 0   ? std::min(side, level + k)
                                : kind == 1 ? std::max(0, level - k)
                                : kind == 2 ? side
                                            : level;
            }
            if (trial % 7 == 0)
                for (int k = below(4); k > 0; --k)
                    filled[static_cast<size_t>(below(side))] = -1 - below(5);
            std::vector<int> want = filled;
            const int w = 1 + below(trial % 2 ? side : 24);
            const int h = 1 + below(trial % 3 ? 24 : side);
            ExpectPlacesAsDefined(filled, side, w);
            int x = -1, y = -1, want_x = -1, want_y = -1;
            const bool fits = Atlas_AllocBlock(filled, side, w, h, &x, &y);
            ASSERT_EQ(fits, ReferencePack(want, side, w, h, &want_x, &want_y)) << w << " x " << h;
            ASSERT_EQ(x, want_x) << w << " x " << h;
            ASSERT_EQ(y, want_y) << w << " x " << h;
            ASSERT_EQ(filled, want) << w << " x " << h;
        }
        for (int page = 0; page < 200; ++page) {
            std::vector<int> filled(static_cast<size_t>(side)), want = filled;
            for (bool fits = true; fits;) {
                const int w = 1 + below(page % 4 ? 18 : side);
                const int h = 1 + below(18);
                ExpectPlacesAsDefined(filled, side, w);
                int x = -1, y = -1, want_x = -1, want_y = -1;
                fits = Atlas_AllocBlock(filled, side, w, h, &x, &y);
                ASSERT_EQ(fits, ReferencePack(want, side, w, h, &want_x, &want_y));
                ASSERT_EQ(x, want_x);
                ASSERT_EQ(y, want_y);
                ASSERT_EQ(filled, want);
            }
        }
    }
}

// ---------------------------------------------------------------- polygons

class SurfacePolygon : public ::testing::Test {
protected:
    void SetUp() override
    {
        hunk = Hunk_Begin(1 << 16);
        world.vertexes = vertexes;
        world.num_vertexes = 4;
        world.edges = edges;
        world.num_edges = 4;
        world.surfedges = surfedges;
        world.num_surfedges = 4;
        // The world being loaded.
        loadmodel = currentmodel = &world;
    }
    void TearDown() override
    {
        loadmodel = currentmodel = nullptr;
        Hunk_End();
        Hunk_Free(hunk);
    }

    void *hunk = nullptr;
    Model world{};
    // The square 0..64 on x and y, walked counter-clockwise.
    MapVertex vertexes[4] = {{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}};
    // Edge 0 is walked backwards through a reference of 0, edge 3 through -3.
    MapEdge edges[4] = {{{2, 3}}, {{0, 1}}, {{1, 2}}, {{3, 2}}};
    int surfedges[4] = {1, 2, -3, 0};
};

TEST_F(SurfacePolygon, SquareFaceGetsTextureAndLightmapCoordinates)
{
    // s = x + 8, t = y - 16 on a 64 x 32 texture; the lightmap sits at
    // texel (5, 3) of its page.
    TestSurface square(6, 5);
    square.tex.axis_s[3] = 8.0f;
    square.tex.axis_t[3] = -16.0f;
    square.image.width = 64;
    square.image.height = 32;
    square.surface.first_edge = 0;
    square.surface.num_edges = 4;
    square.surface.texture_mins[0] = 0;
    square.surface.texture_mins[1] = -16;
    square.surface.lightmap_s = 5;
    square.surface.lightmap_t = 3;
    square.surface.flags = SURFF_BACKSIDE;
    GlPoly earlier{};
    square.surface.polys = &earlier;

    const int used_before = curhunksize;
    GL_BuildPolygonFromSurface(&square.surface);

    GlPoly *poly = square.surface.polys;
    ASSERT_NE(poly, &earlier);
    EXPECT_EQ(poly->next, &earlier);
    EXPECT_EQ(poly->flags, SURFF_BACKSIDE);
    ASSERT_EQ(poly->num_verts, 4);
    // Carved from the open hunk, aligned for its pointers.
    const auto *bytes = reinterpret_cast<unsigned char *>(poly);
    EXPECT_GE(bytes, membase + 4 + used_before);
    EXPECT_LE(bytes + sizeof(GlPoly) + 4 * VERTEXSIZE * sizeof(float), membase + 4 + curhunksize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(poly) % alignof(GlPoly), 0u);

    const float expected[4][VERTEXSIZE] = {
        {0, 0, 0, 0.125f, -0.5f, 96 / 2048.0f, 56 / 2048.0f},
        {64, 0, 0, 1.125f, -0.5f, 160 / 2048.0f, 56 / 2048.0f},
        {64, 64, 0, 1.125f, 1.5f, 160 / 2048.0f, 120 / 2048.0f},
        {0, 64, 0, 0.125f, 1.5f, 96 / 2048.0f, 120 / 2048.0f},
    };
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < VERTEXSIZE; ++k)
            EXPECT_FLOAT_EQ(poly->verts[i][k], expected[i][k]) << "vertex " << i << " field " << k;
}

TEST_F(SurfacePolygon, NegativeTextureMinimumMovesTheLightmapOrigin)
{
    // The vertex at s = -32 with texture_mins -32 is the lightmap's first
    // sample column: (0 + 5 * 16 + 8) / 2048.
    TestSurface face(5, 5);
    face.tex.axis_s[3] = -32.0f;
    face.surface.num_edges = 4;
    face.surface.texture_mins[0] = -32;
    face.surface.lightmap_s = 5;
    GL_BuildPolygonFromSurface(&face.surface);
    ASSERT_NE(face.surface.polys, nullptr);
    EXPECT_FLOAT_EQ(face.surface.polys->verts[0][5], 88 / 2048.0f);
}

// ---------------------------------------------------------------- the atlas on GL

class AtlasOnTestGl : public ModuleOnX {
protected:
    void Start(const char *extensions = "")
    {
        ASSERT_TRUE(started) << server->error;
        ServeStartupFiles(host);
        setenv("VENDRIL_TESTGL_EXTENSIONS", extensions, 1);
        host.Set("gl_driver", TestDriverPath());
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        running = true;
        // A new context holds no lightmap pages.
        lm_page_textures = 0;

        ASSERT_TRUE(gl.Loaded()) << dlerror();
        gl.StartRecording();

        capture.emplace();
    }

    void TearDown() override
    {
        capture.reset();
        gl.StopRecording();
        if (running)
            R_Shutdown();
        unsetenv("VENDRIL_TESTGL_EXTENSIONS");
        EXPECT_EQ(host.open_files, 0);
    }


    // A surface of smax x tmax samples, kept alive by the fixture.
    Surface *NewSurface(int smax, int tmax, int tex_flags = 0)
    {
        surfaces.push_back(std::make_unique<TestSurface>(smax, tmax));
        surfaces.back()->tex.flags = tex_flags;
        return &surfaces.back()->surface;
    }

    // The static pages uploaded whole, in order.
    std::vector<const PageUpload *> StaticPages() const
    {
        std::vector<const PageUpload *> pages;
        for (const PageUpload &upload : capture->uploads)
            if (!upload.sub_image && upload.texnum > TEXNUM_LIGHTMAPS)
                pages.push_back(&upload);
        return pages;
    }

    RecordingHost host;
    bool running = false;
    std::optional<UploadCapture> capture;
    TestGl gl;
    std::vector<std::unique_ptr<TestSurface>> surfaces;
};

// Every placed lightmap lies inside its page, off the last column, on a
// page the build uploaded, and no two of a page overlap.
void ExpectPacked(const std::vector<const Surface *> &lit, int pages)
{
    std::vector<std::vector<uint8_t>> used(static_cast<size_t>(pages) + 1,
                                           std::vector<uint8_t>(BLOCK_WIDTH * BLOCK_HEIGHT, 0));
    int overlaps = 0;
    for (const Surface *surface : lit) {
        const int smax = Surface_LightmapWidth(*surface);
        const int tmax = Surface_LightmapHeight(*surface);
        ASSERT_GE(surface->lightmap_page, 1);
        ASSERT_LE(surface->lightmap_page, pages);
        ASSERT_GE(surface->lightmap_s, 0);
        ASSERT_GE(surface->lightmap_t, 0);
        ASSERT_LE(surface->lightmap_s + smax, BLOCK_WIDTH - 1);
        ASSERT_LE(surface->lightmap_t + tmax, BLOCK_HEIGHT);
        auto &page = used[static_cast<size_t>(surface->lightmap_page)];
        for (int t = 0; t < tmax; ++t)
            for (int s = 0; s < smax; ++s)
                overlaps += page[(surface->lightmap_t + t) * BLOCK_WIDTH + surface->lightmap_s + s]++ != 0;
    }
    EXPECT_EQ(overlaps, 0);
}

TEST_F(AtlasOnTestGl, BuildCreatesTheDynamicPageAndUploadsEachStaticPageOnce)
{
    Start();
    gl_state.lightmap_base = 0;
    host.Set("gl_monolightmap", "0");

    GL_BeginBuildingLightmaps(nullptr);
    EXPECT_EQ(gl_state.lightmap_base, 1024);
    EXPECT_EQ(gl_lms.current_page, 1);
    EXPECT_EQ(r_framecount, 1);
    EXPECT_EQ(r_newrefdef.light_styles, lightstyles);
    EXPECT_EQ(lightstyles[200].brightness, 3.0f);
    EXPECT_EQ(lightstyles[200].rgb[1], 1.0f);
    ASSERT_EQ(capture->uploads.size(), 1u);
    EXPECT_EQ(capture->uploads[0].texnum, 1024);
    EXPECT_EQ(capture->uploads[0].internal_format, gl_tex_solid_format);
    EXPECT_EQ(capture->uploads[0].width, 128);
    EXPECT_EQ(capture->uploads[0].height, 128);

    // 16 x 16 lightmaps: 7 across (x stops below 112), 8 down, 56 a page.
    std::vector<const Surface *> lit;
    for (int i = 0; i < 300; ++i) {
        Surface *surface = NewSurface(16, 16);
        GL_CreateSurfaceLightmap(surface);
        EXPECT_EQ(surface->lightmap_page, 1 + i / 56) << i;
        lit.push_back(surface);
    }
    // A sky or liquid surface gets no place.
    Surface *sky = NewSurface(4, 4);
    sky->flags = SURFF_SKY;
    Surface *liquid = NewSurface(4, 4);
    liquid->flags = SURFF_WARPED;
    const std::vector<int> columns(std::begin(gl_lms.allocated), std::end(gl_lms.allocated));
    GL_CreateSurfaceLightmap(sky);
    GL_CreateSurfaceLightmap(liquid);
    EXPECT_EQ(sky->lightmap_page, 0);
    EXPECT_EQ(liquid->lightmap_page, 0);
    EXPECT_EQ(std::vector<int>(std::begin(gl_lms.allocated), std::end(gl_lms.allocated)), columns);

    GL_EndBuildingLightmaps();
    EXPECT_EQ(gl_lms.current_page, 7);

    const std::vector<const PageUpload *> pages = StaticPages();
    ASSERT_EQ(pages.size(), 6u);
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(pages[p]->texnum, 1025 + static_cast<int>(p));
        EXPECT_EQ(pages[p]->internal_format, gl_tex_solid_format);
        EXPECT_EQ(pages[p]->width, 128);
        EXPECT_EQ(pages[p]->height, 128);
    }
    ExpectPacked(lit, 6);

    // The driver saw the binds and the linear filters of every page.
    const std::vector<std::string> binds = gl.Calls("glBindTexture");
    for (int texnum = 1024; texnum <= 1030; ++texnum)
        EXPECT_NE(std::find(binds.begin(), binds.end(),
                            "glBindTexture(3553, " + std::to_string(texnum) + ")"),
                  binds.end())
            << texnum;
    const std::vector<std::string> filters = gl.Calls("glTexParameterf");
    EXPECT_EQ(std::count(filters.begin(), filters.end(), "glTexParameterf(3553, 10241, 9729)"), 7);
    EXPECT_EQ(std::count(filters.begin(), filters.end(), "glTexParameterf(3553, 10240, 9729)"), 7);
    EXPECT_EQ(gl.Calls("glTexImage2D").size(), 7u);
}

TEST_F(AtlasOnTestGl, ComposesIntoThePageAtTheSurfacePlace)
{
    Start();
    host.Set("gl_monolightmap", "0");
    GL_BeginBuildingLightmaps(nullptr);

    Surface *first = NewSurface(3, 2);
    GL_CreateSurfaceLightmap(first);
    // A 2 x 2 surface with styles 0 and 1, placed right of the first.
    surfaces.push_back(std::make_unique<TestSurface>(2, 2, std::array<uint8_t, 4>{0, 1, 255, 255}));
    TestSurface &lit = *surfaces.back();
    lit.SetSamples({10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 5, 5, 5, 0, 0, 0, 1, 1, 1, 2, 2, 2});
    std::fill(std::begin(lit.surface.built_style_light), std::end(lit.surface.built_style_light),
              -1.0f);
    GL_CreateSurfaceLightmap(&lit.surface);
    EXPECT_EQ(lit.surface.lightmap_s, 3);
    EXPECT_EQ(lit.surface.lightmap_t, 0);
    // Built at the neutral styles, and recorded so.
    EXPECT_EQ(lit.surface.built_style_light[0], 3.0f);
    EXPECT_EQ(lit.surface.built_style_light[1], 3.0f);
    EXPECT_EQ(lit.surface.built_style_light[2], -1.0f);

    GL_EndBuildingLightmaps();
    const std::vector<const PageUpload *> pages = StaticPages();
    ASSERT_EQ(pages.size(), 1u);
    const std::vector<uint8_t> &page = pages[0]->texels;
    ASSERT_EQ(page.size(), static_cast<size_t>(128 * 128 * 4));
    auto texel = [&](int s, int t) {
        const uint8_t *p = page.data() + (t * 128 + s) * 4;
        return Texel{p[0], p[1], p[2], p[3]};
    };
    // The first surface has no samples: full bright.
    EXPECT_EQ(texel(0, 0), (Texel{255, 255, 255, 255}));
    EXPECT_EQ(texel(2, 1), (Texel{255, 255, 255, 255}));
    EXPECT_EQ(texel(3, 0), (Texel{15, 25, 35, 35}));
    EXPECT_EQ(texel(4, 0), (Texel{40, 50, 60, 60}));
    EXPECT_EQ(texel(3, 1), (Texel{71, 81, 91, 91}));
    EXPECT_EQ(texel(4, 1), (Texel{3, 4, 5, 5}));
}

TEST_F(AtlasOnTestGl, PageFormatFollowsTheLightmapMode)
{
    Start();
    struct Case {
        const char *mode;
        int format;
    };
    const Case cases[] = {
        {"0", gl_tex_solid_format}, {"L", GL_LUMINANCE8},     {"lf", GL_LUMINANCE8},
        {"I", GL_INTENSITY8},       {"A", gl_tex_alpha_format}, {"a", gl_tex_alpha_format},
        {"C", gl_tex_alpha_format}, {"x", gl_tex_solid_format},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        host.Set("gl_monolightmap", c.mode);
        capture->uploads.clear();
        GL_BeginBuildingLightmaps(nullptr);
        GL_CreateSurfaceLightmap(NewSurface(2, 2));
        GL_EndBuildingLightmaps();
        ASSERT_EQ(capture->uploads.size(), 2u);
        EXPECT_EQ(capture->uploads[0].texnum, 1024);
        EXPECT_EQ(capture->uploads[0].internal_format, c.format);
        EXPECT_EQ(capture->uploads[1].texnum, 1025);
        EXPECT_EQ(capture->uploads[1].internal_format, c.format);
    }
}

TEST_F(AtlasOnTestGl, BuildRunsOnTheSecondUnitAndLeavesTheFirstActive)
{
    Start("GL_ARB_multitexture");
    GL_BeginBuildingLightmaps(nullptr);
    EXPECT_EQ(gl_state.active_unit, 1);
    GL_CreateSurfaceLightmap(NewSurface(2, 2));
    GL_EndBuildingLightmaps();
    EXPECT_EQ(gl_state.active_unit, 0);
    EXPECT_EQ(gl_state.bound_texture[1], 1025);

    const std::vector<std::string> enables = gl.Calls("glEnable");
    const std::vector<std::string> disables = gl.Calls("glDisable");
    EXPECT_NE(std::find(enables.begin(), enables.end(), "glEnable(3553)"), enables.end());
    EXPECT_NE(std::find(disables.begin(), disables.end(), "glDisable(3553)"), disables.end());
}

TEST_F(AtlasOnTestGl, DynamicUploadSendsOnlyTheRowsInUse)
{
    Start();
    gl_state.lightmap_base = 1024;
    LM_InitBlock();
    gl_lms.allocated[0] = 0;
    gl_lms.allocated[1] = 7;
    gl_lms.allocated[2] = 3;
    LM_UploadBlock(true);
    ASSERT_EQ(capture->uploads.size(), 1u);
    EXPECT_TRUE(capture->uploads[0].sub_image);
    EXPECT_EQ(capture->uploads[0].texnum, 1024);
    EXPECT_EQ(capture->uploads[0].x, 0);
    EXPECT_EQ(capture->uploads[0].y, 0);
    EXPECT_EQ(capture->uploads[0].width, 128);
    EXPECT_EQ(capture->uploads[0].height, 7);
}

TEST_F(AtlasOnTestGl, SurfaceLargerThanAPageIsFatal)
{
    Start();
    struct Case {
        int smax, tmax;
        const char *message;
    };
    const Case cases[] = {
        {128, 2, "Consecutive calls to LM_AllocBlock(128,2) failed\n"},
        {2, 129, "Consecutive calls to LM_AllocBlock(2,129) failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        GL_BeginBuildingLightmaps(nullptr);
        GL_CreateSurfaceLightmap(NewSurface(4, 4));
        Surface *huge = NewSurface(c.smax, c.tmax);
        const HostErrorRaised raised = ExpectHostError([&] { GL_CreateSurfaceLightmap(huge); });
        EXPECT_EQ(raised.level, ERRLVL_FATAL);
        EXPECT_EQ(raised.message, c.message);
        // The page being filled went up before the second try.
        EXPECT_EQ(gl_lms.current_page, 2);
        GL_AbortBuildingLightmaps();
    }
}

// A layout that fills every usable texel of a page (127 x 128): two rows
// of eleven 11 x 64 lightmaps and one 6 x 128, which arrives after the
// fifth and takes the gap beside it, the rest of the row going round it.
// Any texel the packer wastes costs a page, so three such pages take
// exactly three, and one texel more starts a fourth.
TEST_F(AtlasOnTestGl, FullPagesOfMixedSizesTakeExactlyTheirCount)
{
    Start();
    // The places on one page, in arrival order.
    struct Place {
        int w, h, s, t;
    };
    const Place page[] = {
        {11, 64, 0, 0},   {11, 64, 11, 0},  {11, 64, 22, 0},  {11, 64, 33, 0},  {11, 64, 44, 0},
        {6, 128, 55, 0},  {11, 64, 61, 0},  {11, 64, 72, 0},  {11, 64, 83, 0},  {11, 64, 94, 0},
        {11, 64, 105, 0}, {11, 64, 116, 0}, {11, 64, 0, 64},  {11, 64, 11, 64}, {11, 64, 22, 64},
        {11, 64, 33, 64}, {11, 64, 44, 64}, {11, 64, 61, 64}, {11, 64, 72, 64}, {11, 64, 83, 64},
        {11, 64, 94, 64}, {11, 64, 105, 64}, {11, 64, 116, 64},
    };
    GL_BeginBuildingLightmaps(nullptr);
    std::vector<const Surface *> lit;
    for (int p = 1; p <= 3; ++p)
        for (const Place &place : page) {
            SCOPED_TRACE(testing::Message() << "page " << p << ", " << place.w << " x " << place.h
                                            << " at " << place.s << ", " << place.t);
            Surface *surface = NewSurface(place.w, place.h);
            GL_CreateSurfaceLightmap(surface);
            EXPECT_EQ(surface->lightmap_page, p);
            EXPECT_EQ(surface->lightmap_s, place.s);
            EXPECT_EQ(surface->lightmap_t, place.t);
            lit.push_back(surface);
        }
    Surface *texel = NewSurface(1, 1);
    GL_CreateSurfaceLightmap(texel);
    EXPECT_EQ(texel->lightmap_page, 4);
    lit.push_back(texel);
    GL_EndBuildingLightmaps();
    EXPECT_EQ(StaticPages().size(), 4u);
    ExpectPacked(lit, 4);
}

// 13 x 65 lightmaps: 9 side by side fill a page, as no two fit one above
// the other.
TEST_F(AtlasOnTestGl, PageLimit)
{
    Start();
    struct Case {
        int surfaces;
        bool refused;
    };
    for (const Case c : {Case{126 * 9, false}, Case{126 * 9 + 1, true}}) {
        SCOPED_TRACE(c.surfaces);
        capture->uploads.clear();
        GL_BeginBuildingLightmaps(nullptr);
        auto build = [&] {
            for (int i = 0; i < c.surfaces; ++i)
                GL_CreateSurfaceLightmap(NewSurface(13, 65));
            GL_EndBuildingLightmaps();
        };
        if (!c.refused) {
            build();
            EXPECT_EQ(gl_lms.current_page, 127);
            EXPECT_EQ(StaticPages().size(), 126u);
            continue;
        }
        // The last page is 127: its upload raises the limit.
        const HostErrorRaised raised = ExpectHostError(build);
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_EQ(raised.message, "LM_UploadBlock() - MAX_LIGHTMAPS exceeded\n");
        ASSERT_EQ(StaticPages().size(), 127u);
        EXPECT_EQ(StaticPages().back()->texnum, 1024 + 127);
        GL_AbortBuildingLightmaps();
    }
}

TEST_F(AtlasOnTestGl, AbortedBuildLeavesNoPagesAndTheNextStartsAtTheFirst)
{
    Start("GL_ARB_multitexture");
    GL_BeginBuildingLightmaps(nullptr);
    for (int i = 0; i < 100; ++i) // two pages: the first went up, the second is being filled
        GL_CreateSurfaceLightmap(NewSurface(16, 16));
    ASSERT_EQ(gl_lms.current_page, 2);
    ASSERT_EQ(gl_state.bound_texture[1], 1025);

    GL_AbortBuildingLightmaps();
    EXPECT_EQ(capture->deleted, (std::vector<GLuint>{1024, 1025}));
    EXPECT_EQ(lm_page_textures, 0);
    EXPECT_EQ(gl_lms.current_page, 1);
    EXPECT_EQ(std::count(std::begin(gl_lms.allocated), std::end(gl_lms.allocated), 0), BLOCK_WIDTH);
    // The deleted page is no longer taken for bound, and texturing of the
    // second unit is off again.
    EXPECT_EQ(gl_state.bound_texture[1], -1);
    EXPECT_EQ(gl_state.active_unit, 0);
    const std::vector<std::string> disables = gl.Calls("glDisable");
    EXPECT_NE(std::find(disables.begin(), disables.end(), "glDisable(3553)"), disables.end());

    // Nothing is being built any more: a second abort does nothing.
    capture->deleted.clear();
    GL_AbortBuildingLightmaps();
    EXPECT_TRUE(capture->deleted.empty());

    capture->uploads.clear();
    GL_BeginBuildingLightmaps(nullptr);
    Surface *surface = NewSurface(16, 16);
    GL_CreateSurfaceLightmap(surface);
    EXPECT_EQ(surface->lightmap_page, 1);
    EXPECT_EQ(surface->lightmap_s, 0);
    EXPECT_EQ(surface->lightmap_t, 0);
    GL_EndBuildingLightmaps();
    ASSERT_EQ(capture->uploads.size(), 2u);
    EXPECT_EQ(capture->uploads[0].texnum, 1024);
    EXPECT_EQ(capture->uploads[1].texnum, 1025);

    // A finished build is not undone by a late abort.
    capture->deleted.clear();
    GL_AbortBuildingLightmaps();
    EXPECT_TRUE(capture->deleted.empty());
}

// The benchmark map the content tool compiles (the build makes it before
// this test), loaded through the world loader: every lightmap lies inside
// a page the build uploaded and overlaps no other.
TEST_F(AtlasOnTestGl, BenchmarkMapPages)
{
    const std::filesystem::path map = std::filesystem::path(BuildDir()) / "base" / "maps" / "bench.bsp";
    ASSERT_TRUE(std::filesystem::exists(map)) << map << " has not been built";

    Start();
    std::ifstream in(map, std::ios::binary);
    host.files["maps/bench.bsp"] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    R_BeginRegistration("bench");
    const Model *world = r_worldmodel;
    ASSERT_NE(world, nullptr);

    const int pages = gl_lms.current_page - 1;
    const std::vector<const PageUpload *> uploads = StaticPages();
    ASSERT_EQ(static_cast<int>(uploads.size()), pages);
    for (int p = 0; p < pages; ++p)
        EXPECT_EQ(uploads[static_cast<size_t>(p)]->texnum, 1025 + p);

    std::vector<const Surface *> lit;
    long area = 0;
    for (int i = 0; i < world->num_surfaces; ++i) {
        const Surface &surface = world->surfaces[i];
        if (surface.texinfo->flags & (TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66)) {
            EXPECT_EQ(surface.lightmap_page, 0) << i;
            continue;
        }
        lit.push_back(&surface);
        area += Surface_LightmapWidth(surface) * Surface_LightmapHeight(surface);
    }
    ASSERT_FALSE(lit.empty());
    ExpectPacked(lit, pages);
    RecordProperty("lightmap_pages", pages);
    std::printf("bench.bsp: %zu lit surfaces, %ld texels, %d lightmap pages\n", lit.size(), area,
                pages);
}

} // namespace
