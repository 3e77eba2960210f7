// Particle emitters as functions of time. A slot's cycle and its age in it
// come from the scene time; the launch of that cycle (direction, speed,
// place) from a hash, so the same time always gives the same picture.
#include "particles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// Units a second squared, pulling thrown particles down.
constexpr float kGravity = 400.0f;

// A fountain throws up at this speed, with up to the sideways one; a cycle
// lasts until the throw falls back to where it started, so every slot is
// always in the air.
constexpr float kFountainUp = 160.0f;
constexpr float kFountainSideways = 40.0f;
constexpr double kFountainCycle = 2.0 * kFountainUp / kGravity;

// Sparks: a burst of every slot at once each cycle, out over the upper half
// at up to kSparkSpeed, each dying after kSparkLife plus up to as much again.
constexpr double kSparkCycle = 1.0;
constexpr float kSparkSpeed = 150.0f;
constexpr float kSparkSlowest = 0.4f; // of kSparkSpeed
constexpr float kSparkLife = 0.3f;

// Embers rise from within kEmberReach of the origin at kEmberRise plus up
// to as much again, wandering sideways a little, for one cycle each.
constexpr double kEmberCycle = 2.0;
constexpr float kEmberReach = 32.0f;
constexpr float kEmberRise = 20.0f;
constexpr float kEmberWander = 6.0f;

constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;

std::uint32_t Part_Mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Numbers in [0, 1) drawn for one launch.
struct LaunchDraws {
    std::uint32_t state;
    LaunchDraws(unsigned seed, int slot, long long cycle)
        : state(Part_Mix(seed * 0x10001U ^
                         Part_Mix(static_cast<std::uint32_t>(slot) ^
                                  Part_Mix(static_cast<std::uint32_t>(cycle) ^
                                           static_cast<std::uint32_t>(static_cast<unsigned long long>(cycle) >> 32)))))
    {
    }
    float Next()
    {
        state = Part_Mix(state + 0x9e3779b9U);
        return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    }
};

// Which cycle a slot is in at a time, and how far into it; slots are spread
// over the cycle by `stagger`.
struct SlotAge {
    long long cycle;
    float age;
};
SlotAge Part_Age(double time, double cycle, int slot, int count, bool stagger)
{
    const double shifted = time + (stagger ? cycle * slot / count : 0.0);
    const double whole = std::floor(shifted / cycle);
    return {static_cast<long long>(whole), static_cast<float>(shifted - whole * cycle)};
}

struct Particle {
    Vec3 origin;
    float alpha;
};

Particle Part_Fountain(const Vec3 &from, float age, LaunchDraws &draws)
{
    const float sideways = kFountainSideways * std::sqrt(draws.Next());
    const float heading = kTurn * draws.Next();
    const Vec3 velocity{sideways * std::cos(heading), sideways * std::sin(heading), kFountainUp};
    Vec3 at = from + velocity * age;
    at[2] -= 0.5f * kGravity * age * age;
    return {at, 1.0f - 0.5f * age / static_cast<float>(kFountainCycle)};
}

// False when this launch has died already.
bool Part_Spark(const Vec3 &from, float age, LaunchDraws &draws, Particle &out)
{
    const float life = kSparkLife * (1.0f + draws.Next());
    if (age >= life)
        return false;
    const float up = draws.Next(); // uniform over the upper half of the sphere
    const float around = std::sqrt(std::max(0.0f, 1.0f - up * up));
    const float heading = kTurn * draws.Next();
    const float speed = kSparkSpeed * (kSparkSlowest + (1.0f - kSparkSlowest) * draws.Next());
    const Vec3 velocity = Vec3{around * std::cos(heading), around * std::sin(heading), up} * speed;
    Vec3 at = from + velocity * age;
    at[2] -= 0.5f * kGravity * age * age;
    out = {at, 1.0f - age / life};
    return true;
}

Particle Part_Ember(const Vec3 &from, float age, LaunchDraws &draws)
{
    const float reach = kEmberReach * std::sqrt(draws.Next());
    const float heading = kTurn * draws.Next();
    const Vec3 start = from + Vec3{reach * std::cos(heading), reach * std::sin(heading), 0.0f};
    const Vec3 velocity{kEmberWander * (2.0f * draws.Next() - 1.0f), kEmberWander * (2.0f * draws.Next() - 1.0f),
                        kEmberRise * (1.0f + draws.Next())};
    return {start + velocity * age, 1.0f - age / static_cast<float>(kEmberCycle)};
}

} // namespace

int Part_Emit(const LevelEmitter &emitter, unsigned seed, float time, std::span<SceneParticle> out)
{
    const double t = std::isfinite(time) ? static_cast<double>(time) : 0.0;
    const int count = std::min(emitter.count, static_cast<int>(std::min<size_t>(out.size(), kMaxLevelParticles)));
    int written = 0;
    for (int slot = 0; slot < count; ++slot) {
        Particle particle{};
        SlotAge age{};
        switch (emitter.effect) {
        case EmitterEffect::Fountain: {
            age = Part_Age(t, kFountainCycle, slot, emitter.count, true);
            LaunchDraws draws(seed, slot, age.cycle);
            particle = Part_Fountain(emitter.origin, age.age, draws);
            break;
        }
        case EmitterEffect::Sparks: {
            age = Part_Age(t, kSparkCycle, slot, emitter.count, false);
            LaunchDraws draws(seed, slot, age.cycle);
            if (!Part_Spark(emitter.origin, age.age, draws, particle))
                continue;
            break;
        }
        case EmitterEffect::Embers: {
            age = Part_Age(t, kEmberCycle, slot, emitter.count, true);
            LaunchDraws draws(seed, slot, age.cycle);
            particle = Part_Ember(emitter.origin, age.age, draws);
            break;
        }
        }
        SceneParticle &p = out[static_cast<size_t>(written++)];
        std::copy(particle.origin.begin(), particle.origin.end(), p.origin);
        p.color_index = emitter.color;
        p.alpha = std::clamp(particle.alpha, 0.0f, 1.0f);
    }
    return written;
}
