// The level's placed entities as the module sees them: their models and
// sprites registered in the level's registration pass, and every frame the
// scene's entities, particles, the doors as movers for collision and the
// area links they close, all in arrays sized when the level is registered.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <vendril/scene.h>

#include "collision.h"
#include "level_content.h"
#include "level_entities.h"
#include "play.h"

struct LevelScene {
    // What drives each scene entity.
    enum class Source : unsigned char { Brush, Model, Sprite, Beam, Hand };
    struct Placed {
        Source source;
        int index; // into the LevelEntities list of its kind
    };
    std::vector<SceneEntity> entities;
    std::vector<Placed> placed;            // one per entity
    std::vector<SceneParticle> particles;  // room for every emitter's count
    std::vector<CollisionMover> movers;    // the brush entities that do not turn
    std::vector<int> mover_brushes;        // the brush of each mover
    std::vector<AreaLink> closed_links;    // room for one per door with a link
    bool placed_once = false;              // MapEnt_Place ran since registration
    float placed_time = 0.0f;              // of the last MapEnt_Place
    int particle_count = 0;                // placed then
};

// Registers the brush models, keyframe models and sprites the entities
// name, and the hand model, inside an open registration pass, and sizes
// every array. Models that are missing or fail to load are left out with a
// console line.
void MapEnt_Register(LevelScene &scene, const LevelEntities &things, const CollisionMap *collision);

// Places every entity and particle for the camera's time and view.
void MapEnt_Place(LevelScene &scene, const LevelEntities &things, const PlayCamera &camera, SceneDef &out);

// The movers at a time (their offsets are kept until the next call).
std::span<const CollisionMover> MapEnt_Movers(LevelScene &scene, const LevelEntities &things, float time);

// The area links closed at a time by doors that are shut.
std::span<const AreaLink> MapEnt_ClosedLinks(LevelScene &scene, const LevelEntities &things, float time);

// Prints the entities as last placed (and as the module left them).
void MapEnt_Print(const LevelScene &scene, const LevelEntities &things);
