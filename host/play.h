// The player in the current level: the body the movement keys and the mouse
// steer (through the movement command and the view angles the module's
// input fills), the level's clock, and the camera the scene is drawn from.
// A replay may put the camera elsewhere for a frame.
#pragma once

#include "vec3.h"

struct PlayCamera {
    Vec3 eye{};
    Vec3 angles{}; // pitch, yaw, roll in degrees
    float time = 0.0f; // seconds of level time
};

// Registers noclip and viewpos.
void Play_Init();

// Puts the player at a level's spawn point, looking along yaw; the level's
// clock starts again.
void Play_Spawn(const Vec3 &origin, float yaw);

// Moves the player by the last movement command over `seconds`, and the
// level's clock with it. Nothing happens without a level.
void Play_Frame(float seconds);

// Shows the next scene from this camera instead of the player's eye.
void Play_SetCamera(const PlayCamera &camera);

// What the next scene is drawn from.
PlayCamera Play_Camera();
