// The level's particle emitters: fountains, bursts of sparks and drifting
// embers. Each emitter owns `count` slots; a slot launches one particle per
// cycle, its launch drawn from a hash of the emitter, the slot and the
// cycle, and its place follows from its age in closed form (a throw under
// gravity, a drift). Nothing is kept from frame to frame, so a scene time
// always gives the same particles whatever frames came before, and filling
// them allocates nothing.
#pragma once

#include <span>

#include <vendril/scene.h>

#include "level_entities.h"

// The most particles a level shows at once; emitters beyond it get fewer.
constexpr int kMaxLevelParticles = 4096;

// The emitter's particles alive at a scene time, written from the front of
// out (as many as fit); returns how many. `seed` tells emitters apart.
int Part_Emit(const LevelEmitter &emitter, unsigned seed, float time, std::span<SceneParticle> out);
