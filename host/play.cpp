// The player: each frame the movement command and view angles of the input
// code become a wish, the body moves by it through the level's tree, and the
// camera sits at its eye. "noclip" lets the body fly through everything;
// "viewpos" prints where the camera is.
#include "play.h"

#include <algorithm>

#include "cmd.h"
#include "console.h"
#include "input.h"
#include "map.h"
#include "player.h"

namespace {

// A frame longer than this (a stall, a module restart) advances the level's
// clock by this much only.
constexpr float kMaxFrameSeconds = 0.25f;

PlayerState play_player;
double play_time = 0.0;
bool play_camera_set = false; // a replay placed the camera for this frame
PlayCamera play_camera;

PlayCamera Play_PlayerCamera()
{
    return {PM_EyePosition(play_player), {in_view_angles[0], in_view_angles[1], in_view_angles[2]},
            static_cast<float>(play_time)};
}

void Play_Noclip_f()
{
    play_player.noclip = !play_player.noclip;
    play_player.velocity = {};
    Con_Printf("noclip %s\n", play_player.noclip ? "on" : "off");
}

void Play_Viewpos_f()
{
    const PlayCamera camera = Play_Camera();
    Con_Printf("viewpos: %.2f %.2f %.2f %.2f %.2f %.2f\n", camera.eye[0], camera.eye[1], camera.eye[2],
               camera.angles[0], camera.angles[1], camera.angles[2]);
}

} // namespace

void Play_Init()
{
    Cmd_AddCommand("noclip", Play_Noclip_f);
    Cmd_AddCommand("viewpos", Play_Viewpos_f);
}

void Play_Spawn(const Vec3 &origin, float yaw)
{
    PM_Spawn(play_player, origin, Map_CollisionWorld(0.0f));
    in_view_angles[0] = 0.0f;
    in_view_angles[1] = yaw;
    in_view_angles[2] = 0.0f;
    play_time = 0.0;
    play_camera_set = false;
}

void Play_Frame(float seconds)
{
    play_camera_set = false;
    if (!Map_Active())
        return;
    seconds = std::clamp(seconds, 0.0f, kMaxFrameSeconds);
    const PlayerWish wish{static_cast<float>(in_last_command.forward_move),
                          static_cast<float>(in_last_command.side_move),
                          static_cast<float>(in_last_command.up_move),
                          {in_view_angles[0], in_view_angles[1], in_view_angles[2]}};
    PM_Move(play_player, wish, seconds, Map_CollisionWorld(static_cast<float>(play_time)));
    play_time += seconds;
}

void Play_SetCamera(const PlayCamera &camera)
{
    play_camera = camera;
    play_camera_set = true;
}

PlayCamera Play_Camera()
{
    return play_camera_set ? play_camera : Play_PlayerCamera();
}
