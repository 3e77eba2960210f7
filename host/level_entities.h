// What a map places in its level besides the world: keyframe models and
// sprites that play their frames, beams, particle emitters, and brush
// entities (doors that open and close, models that turn, others that stand
// where the map puts them). Read once per map from the entity text; placed
// for a scene time into scene entities without allocating, so that the same
// time always gives the same picture.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <vendril/scene.h>
#include <vendril/world_file.h>

#include "entities.h"
#include "level_content.h"
#include "vec3.h"

// Model and sprite frames step ten times a second, as the light styles do.
constexpr float kLevelFrameRate = 10.0f;
// The first-person model and the frames of its idle sway.
constexpr const char *kLevelHandModel = "models/hand/tris.krp";
constexpr int kLevelHandFrames = 8;

// Frames first .. last, one a step from time 0 in a loop; a still frame has
// first == last.
struct FrameRange {
    int first = 0;
    int last = 0;
};

struct LevelModel {
    std::string path;
    Vec3 origin{};
    float yaw = 0.0f;
    int skin = 0;
    FrameRange frames;
    int flags = 0;      // a shell colour and ENTF_TRANSLUCENT
    float alpha = 1.0f;
};

struct LevelSprite {
    std::string path;
    Vec3 origin{};
    FrameRange frames;
    int flags = 0;      // ENTF_TRANSLUCENT
    float alpha = 1.0f;
};

struct LevelBeam {
    Vec3 start{}, end{};
    int color = 250;    // palette index
    int width = 4;      // world units
    float alpha = 0.6f;
};

enum class EmitterEffect { Fountain, Sparks, Embers };

struct LevelEmitter {
    EmitterEffect effect = EmitterEffect::Fountain;
    Vec3 origin{};
    int count = 32;     // particles alive at once
    int color = 0;      // palette index
};

enum class BrushMotion { None, Door, Rotating };

// A brush entity: inline model "*model" of the map. Its brushes sit at
// their place in the world; the entity's origin moves them from there.
struct LevelBrush {
    std::string classname;
    int model = 0;
    BrushMotion motion = BrushMotion::None;
    Vec3 origin{};            // None: where it stands
    // Door: it opens along direction by travel units at speed, resting
    // `wait` seconds open and closed; a link it cuts while it is closed.
    Vec3 direction{};
    float speed = 100.0f;     // units a second, or degrees a second turning
    float wait = 3.0f;
    float travel = 0.0f;
    bool has_link = false;
    AreaLink link;
    // Rotating: which entity angle turns (0 pitch, 1 yaw, 2 roll) about
    // the pivot.
    int angle = 1;
    Vec3 pivot{};
};

struct LevelEntities {
    std::vector<LevelBrush> brushes; // one per inline model, the first entity naming it
    std::vector<LevelModel> models;
    std::vector<LevelSprite> sprites;
    std::vector<LevelBeam> beams;
    std::vector<LevelEmitter> emitters;
};

// Reads every entity the host places; `models` are the records of the
// map's model lump (their bounds size doors and centre turning models).
// Entities it cannot place are left out and bad values read as their
// defaults, each with a line in warnings.
LevelEntities Lvl_ReadEntities(const std::vector<MapEntity> &entities, std::span<const WorldFileModel> models,
                               std::vector<std::string> &warnings);

// The frame, the frame blended from and how far back toward it, at a scene
// time.
struct FrameBlend {
    int frame = 0;
    int old_frame = 0;
    float back_lerp = 0.0f;
};
FrameBlend Lvl_FrameAt(FrameRange range, float time);

// How far a door is from its closed place at a scene time (0 .. travel),
// and whether it is at that place.
float Lvl_DoorOffset(const LevelBrush &door, float time);
bool Lvl_DoorClosed(const LevelBrush &door, float time);

// Fill every field of a scene entity but its model.
void Lvl_PlaceModel(const LevelModel &model, float time, SceneEntity &out);
void Lvl_PlaceSprite(const LevelSprite &sprite, float time, SceneEntity &out);
void Lvl_PlaceBeam(const LevelBeam &beam, SceneEntity &out);
void Lvl_PlaceBrush(const LevelBrush &brush, float time, SceneEntity &out);
// The first-person model at the view.
void Lvl_PlaceHand(const Vec3 &eye, const Vec3 &angles, float time, SceneEntity &out);
