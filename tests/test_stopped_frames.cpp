// Frames after a frame that an error stopped part-way: a host leaves Error
// and goes on drawing, so nothing the stopped frame began may reach the
// next one. On the test GL driver with the box room loaded.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "world_map_builder.h"

using namespace worldmap;

namespace {

class StoppedFrames : public WorldModule {
protected:
    void SetUp() override
    {
        WorldModule::SetUp();
        if (HasFatalFailure())
            return;
        host.files["maps/box.bsp"] = BoxRoom().Build();
        host.files["textures/door.wal"] = WalFile(16, 16);
        R_BeginRegistration("box");
        R_RegisterModel("maps/box.bsp");
        R_EndRegistration();
        ASSERT_EQ(host.open_files, 0);
    }

    // A view of the room from its second half, facing the door's front.
    static SceneDef RoomScene()
    {
        SceneDef scene{};
        scene.width = 640;
        scene.height = 480;
        scene.fov_horizontal = 90;
        scene.fov_vertical = 73.74f;
        scene.view_origin[0] = 200;
        scene.view_origin[1] = 4;
        scene.view_origin[2] = 40;
        scene.view_angles[1] = 180;
        return scene;
    }

    // GL primitives a frame of `scene` begins.
    uint64_t PrimitivesOf(SceneDef scene)
    {
        gl->Reset();
        R_BeginFrame(0);
        R_RenderFrame(&scene);
        return gl->Count("glBegin");
    }
};

// The entity pass stops at an entity whose handle names no model, after
// the door, drawn before it, was chained for the translucent pass. The frames
// after it draw what their own scenes hold: an empty view without the world
// draws nothing, and the room again as it drew before (chained onto itself,
// the door would never end its frame).
TEST_F(StoppedFrames, AFrameAfterAnErrorDrawsOnlyItsOwnScene)
{
    SceneDef empty{};
    empty.width = 640;
    empty.height = 480;
    empty.fov_horizontal = 90;
    empty.fov_vertical = 73.74f;
    empty.flags = SCENEF_NO_WORLD;
    const uint64_t nothing = PrimitivesOf(empty);
    const uint64_t room = PrimitivesOf(RoomScene());
    ASSERT_GT(room, nothing);

    // The door, a brush entity whose face is translucent, then a handle of
    // a slot that holds no model.
    SceneEntity entities[2] = {};
    entities[0].model = R_RegisterModel("*1");
    entities[1].model = &mod_known[MAX_MOD_KNOWN - 1];
    SceneDef stopped = RoomScene();
    stopped.entity_count = 2;
    stopped.entities = entities;
    const HostErrorRaised raised = ExpectHostError([&] { PrimitivesOf(stopped); });
    EXPECT_EQ(raised.message, "Bad modeltype");
    EXPECT_EQ(PrimitivesOf(empty), nothing);
    EXPECT_EQ(PrimitivesOf(RoomScene()), room);
}

} // namespace
