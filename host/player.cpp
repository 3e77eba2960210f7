// Player movement. A frame is cut into short steps of equal length, so that
// friction, acceleration and gravity come out the same at any frame rate;
// each step accelerates the body toward what the player wishes, then moves
// it by sliding along whatever it hits, trying the same move a stair higher
// and keeping whichever got further.
#include "player.h"

#include <algorithm>
#include <cmath>

namespace {

// Frames longer than this (a stall) move the player as if they were this long.
constexpr float kMaxFrame = 0.25f;
// The longest movement step; short enough that a fall is not felt in steps.
constexpr float kMaxStep = 1.0f / 125.0f;
// A surface whose normal points up at least this much is a floor.
constexpr float kFloorNormal = 0.7f;
// How far below the box a floor still carries it.
constexpr float kGroundProbe = 0.25f;
// Rising faster than this leaves the floor (a jump), however close it is.
constexpr float kLeaveGroundSpeed = 180.0f;
// Acceleration in multiples of the wished speed per second.
constexpr float kGroundAccel = 10.0f;
constexpr float kAirAccel = 1.0f;
constexpr float kSwimAccel = 4.0f;
// Friction: speed lost per second as a multiple of the speed, never less
// than kStopSpeed's worth on the floor, so that a walk comes to a stop.
constexpr float kFriction = 6.0f;
constexpr float kStopSpeed = 100.0f;
constexpr float kLiquidFriction = 1.0f; // per level of immersion
// Crouching walks and swimming moves at part of the speed.
constexpr float kCrouchSpeedScale = 0.5f;
constexpr float kSwimSpeedScale = 0.7f;
// A still swimmer sinks at this speed.
constexpr float kSinkSpeed = 60.0f;
// Climbing out of a liquid onto a ledge: the push up and forward and how
// long the controls wait for it.
constexpr float kWaterJumpSpeed = 300.0f;
constexpr float kWaterJumpPush = 60.0f;
constexpr float kWaterJumpTime = 0.6f;
// How far ahead of the box a ledge is looked for.
constexpr float kLedgeReach = 8.0f;
// Bounces of one slide, and the planes it may meet.
constexpr int kSlideBumps = 4;
constexpr int kSlidePlanes = 5;
// Sliding along a plane also pushes off it a little, so that the next trace
// does not start on it.
constexpr float kOverbounce = 1.001f;
// A spawn point inside a wall is tried again this much higher each time, up
// to a step.
constexpr float kNudge = 0.125f;

Vec3 PM_Maxs(const PlayerState &player)
{
    Vec3 maxs = kPlayerMaxs;
    if (player.crouched)
        maxs[2] = kPlayerCrouchTop;
    return maxs;
}

CollisionTrace PM_Trace(const CollisionWorld &world, const PlayerState &player, const Vec3 &start, const Vec3 &end)
{
    return CM_WorldTrace(world, start, end, kPlayerMins, PM_Maxs(player), kContentsBlocking);
}

bool PM_Fits(const CollisionWorld &world, const Vec3 &at, const Vec3 &maxs)
{
    return !CM_WorldTrace(world, at, at, kPlayerMins, maxs, kContentsBlocking).start_solid;
}

Vec3 PM_Flat(Vec3 v)
{
    v[2] = 0.0f;
    const float length = Length(v);
    return length > 0.0f ? v * (1.0f / length) : Vec3{};
}

float PM_FlatDistanceSquared(const Vec3 &a, const Vec3 &b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

Vec3 PM_ClipVelocity(const Vec3 &velocity, const Vec3 &normal)
{
    Vec3 out = velocity - normal * (Dot(velocity, normal) * kOverbounce);
    for (float &c : out)
        if (std::fabs(c) < 0.01f)
            c = 0.0f;
    return out;
}

void PM_Accelerate(PlayerState &player, const Vec3 &direction, float speed, float accel, float seconds)
{
    const float missing = speed - Dot(player.velocity, direction);
    if (missing <= 0.0f)
        return;
    player.velocity = player.velocity + direction * std::min(accel * seconds * speed, missing);
}

void PM_Friction(PlayerState &player, float seconds)
{
    Vec3 &v = player.velocity;
    const float speed = player.on_ground && player.water_level < 2 ? std::hypot(v[0], v[1]) : Length(v);
    if (speed < 0.5f) {
        v[0] = v[1] = 0.0f;
        return;
    }
    float drop = 0.0f;
    if (player.on_ground && player.water_level < 2)
        drop += std::max(speed, kStopSpeed) * kFriction * seconds;
    drop += speed * kLiquidFriction * static_cast<float>(player.water_level) * seconds;
    v = v * (std::max(speed - drop, 0.0f) / speed);
}

// Moves along the velocity, sliding along what it hits.
void PM_SlideMove(PlayerState &player, float seconds, const CollisionWorld &world)
{
    const Vec3 original = player.velocity;
    Vec3 planes[kSlidePlanes];
    int plane_count = 0;
    float time_left = seconds;
    for (int bump = 0; bump < kSlideBumps; ++bump) {
        const CollisionTrace trace =
            PM_Trace(world, player, player.origin, player.origin + player.velocity * time_left);
        if (trace.all_solid) {
            player.velocity = {};
            return;
        }
        if (trace.fraction > 0.0f)
            player.origin = trace.end;
        if (trace.fraction >= 1.0f)
            return;
        time_left -= time_left * trace.fraction;
        if (plane_count == kSlidePlanes) {
            player.velocity = {};
            return;
        }
        planes[plane_count++] = trace.normal;

        // A velocity along every plane met so far; in a crease of two, along
        // the crease; in a corner, none.
        bool found = false;
        for (int i = 0; i < plane_count && !found; ++i) {
            const Vec3 clipped = PM_ClipVelocity(player.velocity, planes[i]);
            found = true;
            for (int j = 0; j < plane_count; ++j)
                if (j != i && Dot(clipped, planes[j]) < 0.0f)
                    found = false;
            if (found)
                player.velocity = clipped;
        }
        if (!found) {
            if (plane_count != 2) {
                player.velocity = {};
                return;
            }
            Vec3 crease = Cross(planes[0], planes[1]);
            const float length = Length(crease);
            if (length == 0.0f) {
                player.velocity = {};
                return;
            }
            crease = crease * (1.0f / length);
            player.velocity = crease * Dot(crease, player.velocity);
        }
        // Turned back on itself: stop rather than shake in a corner.
        if (Dot(player.velocity, original) <= 0.0f) {
            player.velocity = {};
            return;
        }
    }
}

// The slide, and the same slide from a step higher, set down again; the one
// that got further along the floor wins.
void PM_StepSlideMove(PlayerState &player, float seconds, const CollisionWorld &world)
{
    const Vec3 start = player.origin;
    const Vec3 start_velocity = player.velocity;
    const bool can_step = player.on_ground || player.water_level > 0;
    PM_SlideMove(player, seconds, world);
    if (!can_step)
        return;
    const Vec3 down = player.origin;
    const Vec3 down_velocity = player.velocity;

    const CollisionTrace up = PM_Trace(world, player, start, start + Vec3{0.0f, 0.0f, kPlayerStepHeight});
    if (up.all_solid || up.end[2] <= start[2])
        return;
    player.origin = up.end;
    player.velocity = start_velocity;
    PM_SlideMove(player, seconds, world);
    const float raised = up.end[2] - start[2];
    const CollisionTrace land =
        PM_Trace(world, player, player.origin, player.origin - Vec3{0.0f, 0.0f, raised + kGroundProbe});
    const bool landed = !land.all_solid && land.fraction < 1.0f && land.normal[2] >= kFloorNormal;
    if (!landed || PM_FlatDistanceSquared(land.end, start) <= PM_FlatDistanceSquared(down, start)) {
        player.origin = down;
        player.velocity = down_velocity;
        return;
    }
    player.origin = land.end;
    player.velocity[2] = down_velocity[2];
}

void PM_Categorize(PlayerState &player, const CollisionWorld &world)
{
    const Vec3 &o = player.origin;
    const float waist = (kPlayerMins[2] + PM_Maxs(player)[2]) / 2.0f;
    const float eye = player.crouched ? kPlayerCrouchEyeHeight : kPlayerEyeHeight;
    player.water_level = 0;
    if (CM_PointContents(*world.map, o + Vec3{0.0f, 0.0f, kPlayerMins[2] + 1.0f}) & kContentsLiquid) {
        player.water_level = 1;
        if (CM_PointContents(*world.map, o + Vec3{0.0f, 0.0f, waist}) & kContentsLiquid) {
            player.water_level = 2;
            if (CM_PointContents(*world.map, o + Vec3{0.0f, 0.0f, eye}) & kContentsLiquid)
                player.water_level = 3;
        }
    }

    player.on_ground = false;
    if (player.velocity[2] > kLeaveGroundSpeed)
        return;
    const CollisionTrace trace = PM_Trace(world, player, o, o - Vec3{0.0f, 0.0f, kGroundProbe});
    if (trace.all_solid || trace.fraction >= 1.0f || trace.normal[2] < kFloorNormal)
        return;
    player.on_ground = true;
    player.origin = trace.end;
    if (player.velocity[2] < 0.0f)
        player.velocity[2] = 0.0f;
}

void PM_Crouch(PlayerState &player, const PlayerWish &wish, const CollisionWorld &world)
{
    const bool wanted = wish.up < 0.0f && player.water_level < 2;
    if (wanted)
        player.crouched = true;
    else if (player.crouched && PM_Fits(world, player.origin, kPlayerMaxs))
        player.crouched = false;
}

// A swimmer pushing against a wall whose top is within reach climbs out.
void PM_CheckWaterJump(PlayerState &player, const PlayerWish &wish, const CollisionWorld &world)
{
    if (player.water_jump_time > 0.0f || player.water_level != 2 || wish.forward <= 0.0f)
        return;
    const Vec3 ahead = PM_Flat(View_Axes(wish.angles).forward);
    const Vec3 probe = player.origin + ahead * (kPlayerMaxs[0] + kLedgeReach);
    if (!(CM_PointContents(*world.map, probe) & kContentsBlocking))
        return;
    if (CM_PointContents(*world.map, probe + Vec3{0.0f, 0.0f, kPlayerEyeHeight}) & kContentsBlocking)
        return;
    player.velocity = ahead * kWaterJumpPush;
    player.velocity[2] = kWaterJumpSpeed;
    player.water_jump_time = kWaterJumpTime;
}

Vec3 PM_WishVelocity(const PlayerWish &wish, bool flat)
{
    const ViewAxes axes = View_Axes(wish.angles);
    const Vec3 forward = flat ? PM_Flat(axes.forward) : axes.forward;
    const Vec3 right = flat ? PM_Flat(axes.right) : axes.right;
    Vec3 velocity = forward * wish.forward + right * wish.side;
    if (!flat)
        velocity[2] += wish.up;
    const float speed = Length(velocity);
    if (speed > kPlayerMaxSpeed)
        velocity = velocity * (kPlayerMaxSpeed / speed);
    return velocity;
}

void PM_Fly(PlayerState &player, const PlayerWish &wish, float seconds)
{
    player.velocity = PM_WishVelocity(wish, false);
    player.origin = player.origin + player.velocity * seconds;
    player.on_ground = false;
    player.water_level = 0;
}

void PM_Swim(PlayerState &player, const PlayerWish &wish, float seconds, const CollisionWorld &world)
{
    Vec3 wished = PM_WishVelocity(wish, false);
    if (wish.forward == 0.0f && wish.side == 0.0f && wish.up == 0.0f)
        wished[2] = -kSinkSpeed;
    const float speed = Length(wished);
    const Vec3 direction = speed > 0.0f ? wished * (1.0f / speed) : Vec3{};
    PM_Friction(player, seconds);
    PM_Accelerate(player, direction, speed * kSwimSpeedScale, kSwimAccel, seconds);
    PM_StepSlideMove(player, seconds, world);
}

void PM_Walk(PlayerState &player, const PlayerWish &wish, float seconds, const CollisionWorld &world)
{
    if (wish.up <= 0.0f)
        player.jump_held = false;
    else if (player.on_ground && !player.jump_held) {
        player.velocity[2] = kPlayerJumpSpeed;
        player.on_ground = false;
        player.jump_held = true;
    }

    const Vec3 wished = PM_WishVelocity(wish, true);
    float speed = Length(wished);
    const Vec3 direction = speed > 0.0f ? wished * (1.0f / speed) : Vec3{};
    if (player.crouched)
        speed *= kCrouchSpeedScale;
    if (player.water_jump_time > 0.0f) {
        // Climbing: the wish carries the body onto the ledge once it is
        // above it.
        PM_Accelerate(player, direction, speed, kGroundAccel, seconds);
    } else if (player.on_ground) {
        player.velocity[2] = 0.0f;
        PM_Friction(player, seconds);
        PM_Accelerate(player, direction, speed, kGroundAccel, seconds);
    } else {
        PM_Accelerate(player, direction, speed, kAirAccel, seconds);
    }

    // Half the pull before the move and half after: a fall is exact for
    // any step length.
    const bool falling = !player.on_ground;
    if (falling)
        player.velocity[2] -= kPlayerGravity * seconds / 2.0f;
    PM_StepSlideMove(player, seconds, world);
    if (falling)
        player.velocity[2] -= kPlayerGravity * seconds / 2.0f;
}

// A body stuck inside a wall (a damaged map, a crouch let go under a low
// ceiling by other means) moves freely until it is out.
bool PM_Stuck(const PlayerState &player, const CollisionWorld &world)
{
    return !PM_Fits(world, player.origin, PM_Maxs(player));
}

void PM_Step(PlayerState &player, const PlayerWish &wish, float seconds, const CollisionWorld &world)
{
    PM_Categorize(player, world);
    PM_Crouch(player, wish, world);
    if (PM_Stuck(player, world)) {
        PM_Fly(player, wish, seconds);
        return;
    }
    const bool was_on_ground = player.on_ground;
    player.water_jump_time = std::max(0.0f, player.water_jump_time - seconds);
    if (player.water_level >= 2 && player.water_jump_time <= 0.0f) {
        PM_CheckWaterJump(player, wish, world);
        if (player.water_jump_time <= 0.0f) {
            PM_Swim(player, wish, seconds, world);
            PM_Categorize(player, world);
            return;
        }
    }
    PM_Walk(player, wish, seconds, world);
    PM_Categorize(player, world);

    // Walking down stairs keeps the feet on them instead of hopping off
    // each step.
    if (was_on_ground && !player.on_ground && player.velocity[2] <= 0.0f && player.water_level < 2) {
        const CollisionTrace trace = PM_Trace(world, player, player.origin,
                                              player.origin - Vec3{0.0f, 0.0f, kPlayerStepHeight});
        if (!trace.all_solid && trace.fraction < 1.0f && trace.normal[2] >= kFloorNormal) {
            player.origin = trace.end;
            PM_Categorize(player, world);
        }
    }
}

} // namespace

void PM_Spawn(PlayerState &player, const Vec3 &origin, const CollisionWorld &world)
{
    const bool noclip = player.noclip;
    player = PlayerState{};
    player.noclip = noclip;
    player.origin = origin;
    if (!world.map)
        return;
    for (float lift = 0.0f; lift <= kPlayerStepHeight; lift += kNudge)
        if (PM_Fits(world, origin + Vec3{0.0f, 0.0f, lift}, kPlayerMaxs)) {
            player.origin = origin + Vec3{0.0f, 0.0f, lift};
            break;
        }
    const CollisionTrace drop = PM_Trace(world, player, player.origin,
                                         player.origin - Vec3{0.0f, 0.0f, kPlayerStepHeight});
    if (!drop.start_solid && drop.fraction < 1.0f && drop.normal[2] >= kFloorNormal)
        player.origin = drop.end;
    PM_Categorize(player, world);
}

void PM_Move(PlayerState &player, const PlayerWish &wish, float seconds, const CollisionWorld &world)
{
    if (!(seconds > 0.0f))
        return;
    seconds = std::min(seconds, kMaxFrame);
    const int steps = static_cast<int>(std::ceil(seconds / kMaxStep));
    const float step = seconds / static_cast<float>(steps);
    for (int i = 0; i < steps; ++i) {
        if (player.noclip || !world.map) {
            PM_Fly(player, wish, step);
            player.crouched = false;
        } else {
            PM_Step(player, wish, step, world);
        }
    }
}

Vec3 PM_EyePosition(const PlayerState &player)
{
    return player.origin + Vec3{0.0f, 0.0f, player.crouched ? kPlayerCrouchEyeHeight : kPlayerEyeHeight};
}
