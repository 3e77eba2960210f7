// Frames that once drew what their scene did not hold or never ended: the
// frame after one an error stopped part-way (a host leaves Error and goes
// on drawing, so nothing the stopped frame began may reach the next one),
// and a translucent brush model drawn twice in a frame. On the test GL
// driver with the box room loaded.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "world_map_builder.h"

using namespace worldmap;

namespace {

class FrameFaults : public WorldModule {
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

    // The door, a brush entity whose one face is translucent.
    static SceneEntity Door()
    {
        SceneEntity door{};
        door.model = R_RegisterModel("*1");
        return door;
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
TEST_F(FrameFaults, AFrameAfterAnErrorDrawsOnlyItsOwnScene)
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
    SceneEntity entities[2] = {Door(), {}};
    entities[1].model = &mod_known[MAX_MOD_KNOWN - 1];
    SceneDef stopped = RoomScene();
    stopped.entity_count = 2;
    stopped.entities = entities;
    const HostErrorRaised raised = ExpectHostError([&] { PrimitivesOf(stopped); });
    EXPECT_EQ(raised.message, "Bad modeltype");
    EXPECT_EQ(PrimitivesOf(empty), nothing);
    EXPECT_EQ(PrimitivesOf(RoomScene()), room);
}

// The translucent pass draws each surface at its place in the world, once:
// chained a second time for a second entity, the door's face would be
// chained onto itself and the frame would never end.
TEST_F(FrameFaults, ATranslucentBrushModelDrawnTwiceIsDrawnOnce)
{
    SceneEntity doors[2] = {Door(), Door()};
    doors[1].origin[2] = 8;
    SceneDef scene = RoomScene();
    scene.entity_count = 1;
    scene.entities = doors;
    const uint64_t once = PrimitivesOf(scene);
    scene.entity_count = 2;
    EXPECT_EQ(PrimitivesOf(scene), once);
}

} // namespace
