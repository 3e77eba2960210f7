// libFuzzer target for the frame: the module runs over the null GL with a
// kit map, its inline models, every kit keyframe model and sprite and the
// sky loaded once, from the game directory VENDRIL_FUZZ_BASE (by default
// the fuzz build's own). Each input is a few frames a host could send:
// scenes whose rectangle, field of view, eye, tint, time, flags, area bits
// and light styles come from the input, with entities (any loaded model or
// none, any frame, skin number, skin handle, flags, origin, angles, alpha
// and interpolation), dynamic lights and particles, every float possibly
// not finite; some settings the frame reads changed between frames; the
// sky turned; and the 2D calls of an overlay. A scene may be refused with
// an error; nothing may crash or read outside what it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_module.h"
#include "image/draw.h"
#include "platform/glw.h"

#ifndef VENDRIL_FUZZ_BASE
#define VENDRIL_FUZZ_BASE "base"
#endif

namespace {

std::vector<Model *> models;  // what entities may show; none included
std::vector<Image *> skins;   // what entities may wear; none included
std::vector<std::string> pictures;

// Settings an input may change, put back before the next one.
constexpr const char *kSwitches[] = {"r_fullbright", "gl_lightmap", "r_lerpmodels", "gl_shadows",
                                     "gl_flashblend", "gl_dynamic", "r_drawentities", "gl_polyblend",
                                     "gl_cull", "r_novis", "r_nocull", "gl_showtris", "r_drawworld",
                                     "gl_monolightmap", "gl_modulate", "hand", "gl_saturatelighting",
                                     "gl_scale"};
std::vector<std::string> switch_defaults;

void Start()
{
    const char *base = getenv("VENDRIL_FUZZ_BASE");
    FuzzModule_Serve(nullptr, 0, nullptr);
    if (!FuzzModule_AddGameDirectory(base ? base : VENDRIL_FUZZ_BASE)) {
        fprintf(stderr, "fuzz_scene: cannot read the game directory %s\n", base ? base : VENDRIL_FUZZ_BASE);
        abort();
    }
    FuzzModule_Start();

    const char *map = fuzz_files.count("maps/demo.bsp") ? "demo" : "test_rooms";
    R_BeginRegistration(map);
    models.push_back(nullptr);
    models.push_back(R_RegisterModel((std::string("maps/") + map + ".bsp").c_str()));
    for (int i = 1; i < r_worldmodel->num_submodels; ++i)
        models.push_back(R_RegisterModel(("*" + std::to_string(i)).c_str()));
    skins.push_back(nullptr);
    int keyframe_models = 0, sprites = 0;
    for (const auto &entry : fuzz_files) {
        const std::string &path = entry.first;
        const size_t length = path.size();
        const auto ends = [&](const char *end) {
            return length > strlen(end) && path.compare(length - strlen(end), std::string::npos, end) == 0;
        };
        if (ends(".krp") || ends(".krs")) {
            Model *model = R_RegisterModel(path.c_str());
            keyframe_models += model && model->type == MODEL_ALIAS;
            sprites += model && model->type == MODEL_SPRITE;
            models.push_back(model);
        }
        else if (path.rfind("models/", 0) == 0 && ends(".pcx"))
            skins.push_back(R_RegisterSkin(path.c_str()));
        else if (path.rfind("pics/", 0) == 0 && ends(".pcx"))
            pictures.push_back(path.substr(5, length - 9));
    }
    float axis[3] = {0, 0, 1};
    R_SetSky("kitsky", 0, axis);
    R_EndRegistration();
    // A handle of a slot that holds no model, as a stale one would.
    models.push_back(&mod_known[MAX_MOD_KNOWN - 1]);
    // One of a slot freed since.
    skins.push_back(&gltextures[MAX_GLTEXTURES - 1]);
    for (const char *name : kSwitches)
        switch_defaults.push_back(FuzzGetVar(name, "0", 0)->string);
    if (keyframe_models == 0 || sprites == 0 || pictures.empty()) {
        fprintf(stderr, "fuzz_scene: the game directory lacks the kit's models or pictures\n");
        abort();
    }
}

float AnyFloat(FuzzedDataProvider &in, float low, float high)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return in.ConsumeFloatingPoint<float>(); // anything, not finite included
    case 1: return in.ConsumeBool() ? 1.0f / 0.0f : 0.0f / 0.0f;
    default: return in.ConsumeFloatingPointInRange(low, high);
    }
}

void Vector(FuzzedDataProvider &in, float *v, float low, float high)
{
    for (int i = 0; i < 3; ++i)
        v[i] = AnyFloat(in, low, high);
}

int AnyInt(FuzzedDataProvider &in, int low, int high)
{
    return in.ConsumeIntegralInRange(0, 5) == 0 ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(low, high);
}

// A list of `count` records from the input, or none, as a host might give.
template <typename Record, typename Fill>
Record *List(FuzzedDataProvider &in, std::vector<Record> &storage, int &count, int most, Fill fill)
{
    count = in.ConsumeIntegralInRange(-2, most);
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        return nullptr;
    storage.assign(count > 0 ? static_cast<size_t>(count) : 0, Record{});
    for (Record &record : storage)
        fill(record);
    return storage.empty() ? nullptr : storage.data();
}

void Frame(FuzzedDataProvider &in)
{
    static std::vector<SceneEntity> entities;
    static std::vector<DynamicLight> lights;
    static std::vector<SceneParticle> particles;
    static LightStyle styles[256];
    static unsigned char areas[WORLD_MAX_AREAS / 8];

    SceneDef scene{};
    scene.x = AnyInt(in, -50, 700);
    scene.y = AnyInt(in, -50, 500);
    scene.width = AnyInt(in, -10, 800);
    scene.height = AnyInt(in, -10, 600);
    scene.fov_horizontal = AnyFloat(in, -10, 200);
    scene.fov_vertical = AnyFloat(in, -10, 200);
    Vector(in, scene.view_origin, -2000, 2000);
    Vector(in, scene.view_angles, -720, 720);
    for (float &b : scene.blend)
        b = AnyFloat(in, -0.5f, 1.5f);
    scene.time = AnyFloat(in, 0, 1000);
    scene.flags = in.ConsumeBool() ? in.ConsumeIntegral<int>() : 0;
    if (in.ConsumeBool()) {
        for (unsigned char &a : areas)
            a = in.ConsumeIntegral<unsigned char>();
        scene.area_bits = areas;
    }
    if (in.ConsumeBool()) {
        for (LightStyle &style : styles) {
            for (float &c : style.rgb)
                c = in.ConsumeBool() ? AnyFloat(in, 0, 4) : 1.0f;
            style.brightness = style.rgb[0];
        }
        scene.light_styles = styles;
    }
    scene.entities = List(in, entities, scene.entity_count, 48, [&](SceneEntity &e) {
        e.model = models[in.ConsumeIntegralInRange<size_t>(0, models.size() - 1)];
        Vector(in, e.angles, -720, 720);
        Vector(in, e.origin, -2000, 2000);
        e.frame = AnyInt(in, -2, 40);
        Vector(in, e.old_origin, -2000, 2000);
        e.old_frame = AnyInt(in, -2, 40);
        e.back_lerp = AnyFloat(in, -0.5f, 1.5f);
        e.skin_number = AnyInt(in, -2, 8);
        e.alpha = AnyFloat(in, -0.5f, 1.5f);
        e.skin = skins[in.ConsumeIntegralInRange<size_t>(0, skins.size() - 1)];
        e.flags = in.ConsumeIntegral<int>();
    });
    scene.lights = List(in, lights, scene.light_count, 40, [&](DynamicLight &l) {
        Vector(in, l.origin, -2000, 2000);
        Vector(in, l.color, -1, 2);
        l.intensity = AnyFloat(in, -100, 1000);
    });
    scene.particles = List(in, particles, scene.particle_count, 3000, [&](SceneParticle &p) {
        Vector(in, p.origin, -2000, 2000);
        p.color_index = AnyInt(in, -2, 260);
        p.alpha = AnyFloat(in, -0.5f, 1.5f);
    });

    static constexpr const char *kValues[] = {"0", "1", "2", "-1", "1.5", "nan"};
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i)
        FuzzSetVar(in.PickValueInArray(kSwitches), in.PickValueInArray(kValues));
    if (in.ConsumeBool()) {
        float axis[3];
        Vector(in, axis, -1, 1);
        R_SetSky("kitsky", AnyFloat(in, -100, 100), axis);
    }

    R_BeginFrame(0);
    R_RenderFrame(&scene);

    // The overlay.
    const std::string &picture = pictures[in.ConsumeIntegralInRange<size_t>(0, pictures.size() - 1)];
    Draw_Pic(AnyInt(in, -100, 700), AnyInt(in, -100, 500), picture.c_str());
    Draw_StretchPic(AnyInt(in, -100, 700), AnyInt(in, -100, 500), AnyInt(in, -10, 900), AnyInt(in, -10, 700),
                    picture.c_str());
    Draw_Char(AnyInt(in, -10, 650), AnyInt(in, -10, 490), in.ConsumeIntegral<int>());
    Draw_Fill(AnyInt(in, -100, 700), AnyInt(in, -100, 500), AnyInt(in, -10, 900), AnyInt(in, -10, 700),
              in.ConsumeIntegral<int>());
    Draw_TileClear(AnyInt(in, -100, 700), AnyInt(in, -100, 500), AnyInt(in, -10, 900), AnyInt(in, -10, 700),
                   picture.c_str());
    if (in.ConsumeBool())
        Draw_FadeScreen();
    const int cols = in.ConsumeIntegralInRange(-1, 320);
    const int rows = in.ConsumeIntegralInRange(-1, 240);
    std::vector<unsigned char> raw(cols > 0 && rows > 0 ? static_cast<size_t>(cols) * rows : 1, 7);
    Draw_StretchRaw(AnyInt(in, -100, 700), AnyInt(in, -100, 500), AnyInt(in, -10, 900), AnyInt(in, -10, 700),
                    cols, rows, raw.data());
    GLimp_EndFrame();
}

} // namespace

// Once, before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzModule_Serve(nullptr, 0, nullptr);
    for (size_t i = 0; i < switch_defaults.size(); ++i)
        FuzzSetVar(kSwitches[i], switch_defaults[i].c_str());
    float axis[3] = {0, 0, 1};
    R_SetSky("kitsky", 0, axis);
    FuzzedDataProvider in(data, size);
    for (int frame = 0; frame < 4 && in.remaining_bytes() > 0; ++frame) {
        try {
            Frame(in);
        } catch (const FuzzHostError &) {
        }
        if (open_files != 0 || membase != nullptr)
            abort();
    }
    return 0;
}
