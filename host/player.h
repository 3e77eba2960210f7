// The player's body as the host moves it through a level: a box that walks
// on floors under gravity, slides along walls, steps up stairs, jumps,
// crouches and swims, or flies through everything in noclip. Movement is in
// world units per second and does not depend on the frame rate.
#pragma once

#include "collision.h"
#include "vec3.h"

// The standing box around the player's origin, and how far above the origin
// the eye is; crouching lowers the top of the box and the eye.
constexpr Vec3 kPlayerMins{-16.0f, -16.0f, -24.0f};
constexpr Vec3 kPlayerMaxs{16.0f, 16.0f, 32.0f};
constexpr float kPlayerCrouchTop = 4.0f;
constexpr float kPlayerEyeHeight = 22.0f;
constexpr float kPlayerCrouchEyeHeight = 0.0f;
// The highest ledge a walk climbs without a jump.
constexpr float kPlayerStepHeight = 18.0f;
// World units per second squared, and the speed a jump leaves the floor at.
constexpr float kPlayerGravity = 800.0f;
constexpr float kPlayerJumpSpeed = 270.0f;
// The fastest the wish of a movement command may be, units per second.
constexpr float kPlayerMaxSpeed = 400.0f;

// What the player wants this frame: speeds along the view's forward, right
// and up (positive up jumps or swims up, negative crouches or dives), and
// where the view looks.
struct PlayerWish {
    float forward = 0.0f, side = 0.0f, up = 0.0f;
    Vec3 angles{};
};

struct PlayerState {
    Vec3 origin{};
    Vec3 velocity{};
    bool on_ground = false;
    bool crouched = false;
    bool noclip = false;
    bool jump_held = false;   // up was held at the last jump; let go to jump again
    int water_level = 0;      // 0 dry, 1 feet, 2 waist, 3 eyes under liquid
    float water_jump_time = 0.0f; // seconds left of a climb out of a liquid
};

// Puts the player at a spawn point, standing on whatever lies below within a
// step; a point inside a wall is nudged upward when that frees it.
void PM_Spawn(PlayerState &player, const Vec3 &origin, const CollisionWorld &world);

// Moves the player over `seconds` (at most a quarter of a second counts)
// through the world and its movers as they stand. Without a map the player
// flies as in noclip.
void PM_Move(PlayerState &player, const PlayerWish &wish, float seconds, const CollisionWorld &world);

// Where the player's eye is.
Vec3 PM_EyePosition(const PlayerState &player);
