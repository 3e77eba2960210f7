// Keyframe models and sprites through registration passes on Mesa: a model
// the next pass drops is freed with its skins, one it keeps keeps its hunk
// and its skins, and a model or sprite whose picture is missing draws the
// missing-texture image in front of the view instead of its own.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "entity/r_alias.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "model_file_builder.h"
#include "module_fixture.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "sys/k_sys.h"
#include "world_map_builder.h"

using namespace modelfile;

namespace {

// Index 1, the colour of every flat picture, is pure green; the rest grey.
std::array<uint8_t, 3> GreenOne(int index)
{
    if (index == 1)
        return {0, 255, 0};
    const auto level = static_cast<uint8_t>(index);
    return {level, level, level};
}

// An 8 x 8 skin of index 1 but for its top-left texel. Skins are
// flood-filled from that texel: a skin of one colour would come out all
// background.
std::string GreenSkin()
{
    std::string file = PcxHeader(8, 8);
    file += '\2';
    file.append(63, '\1');
    file += '\x0c';
    file.append(768, '\0');
    return file;
}

class ModelsOnMesa : public ModuleOnMesa {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started) << server->error;
        ServeStartupFiles(host, GreenOne);
        host.Set("gl_driver", "libGL.so.1");
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        running = true;
        host.files["maps/box.bsp"] = worldmap::BoxRoom().Build();
    }

    void TearDown() override
    {
        if (running)
            R_Shutdown();
        EXPECT_EQ(host.open_files, 0);
    }

    // One pass of the box room and the given models.
    void Pass(std::initializer_list<const char *> models)
    {
        R_BeginRegistration("box");
        R_RegisterModel("maps/box.bsp");
        for (const char *name : models)
            R_RegisterModel(name);
        R_EndRegistration();
    }

    long Loads(const std::string &path) const
    {
        return std::count(host.loaded_paths.begin(), host.loaded_paths.end(), path);
    }

    RecordingHost host;
    bool running = false;
};

AliasSource ModelWithSkins(std::initializer_list<const char *> skins)
{
    AliasSource model = SmallModel();
    model.skins.assign(skins.begin(), skins.end());
    return model;
}

TEST_F(ModelsOnMesa, APassFreesTheModelsItDropsWithTheirSkins)
{
    host.files["models/a.krp"] = ModelWithSkins({"models/a/skin.pcx", "models/shared.pcx"}).Build();
    host.files["models/b.krp"] = ModelWithSkins({"models/shared.pcx"}).Build();
    host.files["sprites/c.krs"] = SpriteOfFrames(2).Build();
    for (const char *picture : {"models/a/skin.pcx", "models/shared.pcx", "sprites/thing_0.pcx",
                                "sprites/thing_1.pcx"})
        host.files[picture] = FlatPcx(8, 8, GreenOne);

    Pass({"models/a.krp", "models/b.krp", "sprites/c.krs"});
    Model *a = R_RegisterModel("models/a.krp");
    Model *c = R_RegisterModel("sprites/c.krs");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    Image *own = a->skins[0];
    Image *shared = a->skins[1];
    Image *frame = c->skins[1];
    for (const Image *image : {own, shared, frame}) {
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(Image_IsLive(image)) << image->name;
    }

    Pass({"models/b.krp"});
    for (const Model *dropped : {a, c}) {
        EXPECT_STREQ(dropped->name, "");
        EXPECT_EQ(dropped->type, MODEL_BAD);
        EXPECT_EQ(dropped->hunk, nullptr);
    }
    EXPECT_FALSE(Image_IsLive(own)) << "the dropped model's own skin is freed";
    EXPECT_STREQ(own->name, "");
    EXPECT_FALSE(Image_IsLive(frame)) << "the dropped sprite's frames are freed";
    EXPECT_TRUE(Image_IsLive(shared)) << "a skin the kept model uses stays";
    EXPECT_STREQ(shared->name, "models/shared.pcx");
    EXPECT_EQ(membase, nullptr);
}

TEST_F(ModelsOnMesa, APassKeepsTheModelsItAsksForAgain)
{
    host.files["models/a.krp"] = ModelWithSkins({"models/a/skin.pcx"}).Build();
    host.files["models/a/skin.pcx"] = FlatPcx(8, 8, GreenOne);

    Pass({"models/a.krp"});
    Model *a = R_RegisterModel("models/a.krp");
    ASSERT_NE(a, nullptr);
    void *hunk = a->hunk;
    const int hunk_size = a->hunk_size;
    Image *skin = a->skins[0];
    ASSERT_NE(skin, nullptr);

    for (int pass = 0; pass < 3; ++pass) {
        Pass({"models/a.krp"});
        EXPECT_EQ(R_RegisterModel("models/a.krp"), a);
        EXPECT_EQ(a->hunk, hunk);
        EXPECT_EQ(a->hunk_size, hunk_size);
        EXPECT_EQ(a->skins[0], skin);
        EXPECT_TRUE(Image_IsLive(skin));
        EXPECT_EQ(skin->sequence, registration_sequence);
    }
    EXPECT_EQ(Loads("models/a.krp"), 1);
    EXPECT_EQ(Loads("models/a/skin.pcx"), 1);
}

// ---------------------------------------------------------------- drawing

// A 64-unit square facing the view from 100 units ahead, drawn as two fans
// of opposite winding so one faces the view whichever way faces are culled,
// every vertex with the normal the model's shading lights most.
AliasSource SquareModel(std::initializer_list<const char *> skins)
{
    const float *row = r_avertexnormal_dots[0];
    const auto brightest = static_cast<uint8_t>(std::max_element(row, row + ALIAS_NORMALS) - row);
    AliasSource model = SmallModel();
    model.skins.assign(skins.begin(), skins.end());
    model.frames.resize(1);
    AliasFrameSource &frame = model.frames[0];
    frame.translate[1] = frame.translate[2] = -32;
    frame.vertices = {{{0, 0, 0}, brightest}, {{0, 64, 0}, brightest}, {{0, 64, 64}, brightest},
                      {{0, 0, 64}, brightest}};
    model.commands = {};
    model.AddPrimitive(true, {{0, 1, 0}, {1, 1, 1}, {1, 0, 2}, {0, 0, 3}});
    model.AddPrimitive(true, {{0, 0, 3}, {1, 0, 2}, {1, 1, 1}, {0, 1, 0}});
    model.commands.push_back(0);
    return model;
}

struct Colours {
    int red = 0;   // pixels with red and no green
    int green = 0; // pixels with green and no red
};

// Draws the entity alone in a scene without a world and counts the colours
// of the middle of the view.
Colours DrawAlone(Model *model)
{
    LoneEntityScene lone(model, vid.width, vid.height);
    lone.entity.flags = ENTF_FULLBRIGHT;
    R_BeginFrame(0);
    R_RenderFrame(&lone.scene);
    constexpr int kSide = 24;
    uint8_t pixels[kSide * kSide * 4] = {};
    kglReadBuffer(GL_BACK);
    kglReadPixels(vid.width / 2 - kSide / 2, vid.height / 2 - kSide / 2, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE,
                  pixels);
    GLimp_EndFrame();

    Colours counted;
    for (int i = 0; i < kSide * kSide; ++i) {
        const uint8_t r = pixels[4 * i], g = pixels[4 * i + 1];
        counted.red += r > 0 && g == 0;
        counted.green += g > 0 && r == 0;
    }
    return counted;
}

TEST_F(ModelsOnMesa, AMissingPictureDrawsTheMissingTextureImage)
{
    host.files["models/skinned.krp"] = SquareModel({"models/square/skin.pcx"}).Build();
    host.files["models/bare.krp"] = SquareModel({"models/square/none.pcx"}).Build();
    host.files["models/skinless.krp"] = SquareModel({}).Build();
    host.files["models/square/skin.pcx"] = GreenSkin();
    SpriteSource sprite = SpriteOfFrames(1);
    sprite.frames[0] = {32, 32, 16, 16, "sprites/shown.pcx"};
    host.files["sprites/shown.krs"] = sprite.Build();
    sprite.frames[0].name = "sprites/none.pcx";
    host.files["sprites/bare.krs"] = sprite.Build();
    host.files["sprites/shown.pcx"] = FlatPcx(8, 8, GreenOne);

    struct Case {
        const char *model;
        bool own_picture; // else the missing-texture image, red on black
    };
    const Case cases[] = {
        {"models/skinned.krp", true}, {"models/bare.krp", false}, {"models/skinless.krp", false},
        {"sprites/shown.krs", true},  {"sprites/bare.krs", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Model *model = R_RegisterModel(c.model);
        ASSERT_NE(model, nullptr);
        const Colours seen = DrawAlone(model);
        if (c.own_picture) {
            EXPECT_GT(seen.green, 0);
            EXPECT_EQ(seen.red, 0);
        } else {
            EXPECT_GT(seen.red, 0);
            EXPECT_EQ(seen.green, 0);
        }
        EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

} // namespace
