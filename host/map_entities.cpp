// Registering and placing the level's entities. Registration is the only
// place that allocates: it sizes the entity, particle, mover and link
// arrays for everything that loaded, so that every frame after it only
// writes into them.
#include "map_entities.h"

#include <algorithm>
#include <utility>

#include "console.h"
#include "error.h"
#include "particles.h"
#include "refload.h"

namespace {

// The hand model comes last, so that it is always among the entities the
// module draws.
constexpr size_t kMaxPlacedEntities = SCENE_MAX_ENTITIES - 1;

// The models of one pass by path, so that each is asked for (and each
// failure reported) once.
using ModelCache = std::vector<std::pair<std::string, Model *>>;

// A model the module cannot find or load is left out: its ABORT error ends
// the one registration, not the level.
Model *MapEnt_RegisterModel(ModelCache &cache, const std::string &path, const char *what)
{
    // A stored null counts as a hit: a model that failed before comes back null without another
    // call to the module or another console line.
    for (const auto &[known, model] : cache)
        if (known == path)
            return model;
    Model *model = nullptr;
    try {
        model = ref.re.R_RegisterModel(path.c_str());
        if (!model)
            Con_Printf("map: no %s %s; left out\n", what, path.c_str());
    } catch (const HostError &error) {
        if (error.level != ERRLVL_ABORT)
            throw;
        Con_Printf("map: %s %s cannot be used (%s); left out\n", what, path.c_str(), error.message.c_str());
    }
    cache.emplace_back(path, model);
    return model;
}

// Grows entities and placed together, so that one index names the same entity in both;
// MapEnt_Place and MapEnt_Print rely on that. The model may be null, as it is for beams.
void MapEnt_Add(LevelScene &scene, Model *model, LevelScene::Source source, int index)
{
    SceneEntity entity{};
    entity.model = model;
    entity.alpha = 1.0f;
    scene.entities.push_back(entity);
    scene.placed.push_back({source, index});
}

int MapEnt_ParticleRoom(const LevelEntities &things)
{
    int wanted = 0;
    for (const LevelEmitter &emitter : things.emitters)
        wanted += emitter.count;
    if (wanted > kMaxLevelParticles)
        Con_Printf("map: the emitters want %d particles; %d are shown\n", wanted, kMaxLevelParticles);
    return std::min(wanted, kMaxLevelParticles);
}

const char *MapEnt_SourceName(const LevelScene::Placed &placed, const LevelEntities &things)
{
    switch (placed.source) {
    case LevelScene::Source::Brush:
        return things.brushes[static_cast<size_t>(placed.index)].classname.c_str();
    case LevelScene::Source::Model:
        return things.models[static_cast<size_t>(placed.index)].path.c_str();
    case LevelScene::Source::Sprite:
        return things.sprites[static_cast<size_t>(placed.index)].path.c_str();
    case LevelScene::Source::Beam:
        return "misc_beam";
    case LevelScene::Source::Hand:
        return kLevelHandModel;
    }
    return "";
}

} // namespace

// Placed entities and movers hold indices into things, not copies of its records, so the later
// calls must be given the same lists in the same order. The order of adding decides what is
// dropped when there are too many.
void MapEnt_Register(LevelScene &scene, const LevelEntities &things, const CollisionMap *collision)
{
    scene = LevelScene{};
    ModelCache cache;
    const auto brush_count = static_cast<int>(things.brushes.size());
    for (int i = 0; i < brush_count; ++i) {
        const LevelBrush &brush = things.brushes[static_cast<size_t>(i)];
        // A brush whose model failed is not drawn, but the steps below still run for it: a door
        // keeps its link and can still block.
        if (Model *model = MapEnt_RegisterModel(cache, "*" + std::to_string(brush.model), "brush model"))
            MapEnt_Add(scene, model, LevelScene::Source::Brush, i);
        // Only the number of entries matters here: MapEnt_ClosedLinks overwrites the values, and
        // repeats this test so that its results fit.
        if (brush.motion == BrushMotion::Door && brush.has_link)
            scene.closed_links.push_back(brush.link);
        // Every brush that does not turn blocks where it stands.
        if (brush.motion == BrushMotion::Rotating || !collision)
            continue;
        if (!CM_ModelHasTree(*collision, brush.model)) {
            Con_Printf("map: *%d has no collision tree; it blocks nothing\n", brush.model);
            continue;
        }
        // The two arrays grow in step. Entry i of mover_brushes tells MapEnt_Movers which brush
        // drives mover i, since brushes skipped above make the numbers differ: if brush 0 rotates
        // and brush 1 is a door with a tree, mover 0 belongs to brush 1.
        scene.movers.push_back({brush.model, brush.origin});
        scene.mover_brushes.push_back(i);
    }
    for (size_t i = 0; i < things.models.size(); ++i)
        if (Model *model = MapEnt_RegisterModel(cache, things.models[i].path, "model"))
            MapEnt_Add(scene, model, LevelScene::Source::Model, static_cast<int>(i));
    for (size_t i = 0; i < things.sprites.size(); ++i)
        if (Model *model = MapEnt_RegisterModel(cache, things.sprites[i].path, "sprite"))
            MapEnt_Add(scene, model, LevelScene::Source::Sprite, static_cast<int>(i));
    for (size_t i = 0; i < things.beams.size(); ++i)
        MapEnt_Add(scene, nullptr, LevelScene::Source::Beam, static_cast<int>(i));
    // The cut takes from the end, so beams go first, then sprites, then models. Both arrays must
    // shrink alike. Movers and links are kept, so a brush cut from the picture still blocks.
    if (scene.entities.size() > kMaxPlacedEntities) {
        Con_Printf("map: %zu entities; the first %zu are shown\n", scene.entities.size(), kMaxPlacedEntities);
        scene.entities.resize(kMaxPlacedEntities);
        scene.placed.resize(kMaxPlacedEntities);
    }
    // Added after the cut, so that it cannot be cut itself and the total reaches
    // SCENE_MAX_ENTITIES at most.
    if (Model *hand = MapEnt_RegisterModel(cache, kLevelHandModel, "hand model"))
        MapEnt_Add(scene, hand, LevelScene::Source::Hand, 0);
    scene.particles.resize(static_cast<size_t>(MapEnt_ParticleRoom(things)));
}

// The scene definition receives pointers into the level scene's own arrays, not copies: they hold
// until the next MapEnt_Register replaces the arrays, and a further call here overwrites what they
// show.
void MapEnt_Place(LevelScene &scene, const LevelEntities &things, const PlayCamera &camera, SceneDef &out)
{
    const float time = camera.time;
    for (size_t i = 0; i < scene.entities.size(); ++i) {
        SceneEntity &entity = scene.entities[i];
        const auto index = static_cast<size_t>(scene.placed[i].index);
        switch (scene.placed[i].source) {
        case LevelScene::Source::Brush:
            Lvl_PlaceBrush(things.brushes[index], time, entity);
            break;
        case LevelScene::Source::Model:
            Lvl_PlaceModel(things.models[index], time, entity);
            break;
        case LevelScene::Source::Sprite:
            Lvl_PlaceSprite(things.sprites[index], time, entity);
            break;
        case LevelScene::Source::Beam:
            Lvl_PlaceBeam(things.beams[index], entity);
            break;
        case LevelScene::Source::Hand:
            Lvl_PlaceHand(camera.eye, camera.angles, time, entity);
            break;
        }
    }
    int particles = 0;
    const std::span<SceneParticle> room(scene.particles);
    // Part_Emit returns how many particles it wrote, and the next emitter goes on right behind
    // them: if 12 of 30 sparks are alive, it starts at slot 12, so the drawn ones stay contiguous.
    // Once the room is used up, later emitters get an empty span and write nothing. The emitter's
    // index is its seed, which gives two alike emitters different launches.
    for (size_t e = 0; e < things.emitters.size(); ++e)
        particles += Part_Emit(things.emitters[e], static_cast<unsigned>(e), time,
                               room.subspan(static_cast<size_t>(particles)));
    // Kept for MapEnt_Print, which works out door states for this time rather than for the moment
    // it is called.
    scene.placed_once = true;
    scene.placed_time = time;
    scene.particle_count = particles;

    out.entity_count = static_cast<int>(scene.entities.size());
    out.entities = scene.entities.empty() ? nullptr : scene.entities.data();
    out.particle_count = particles;
    out.particles = particles > 0 ? scene.particles.data() : nullptr;
}

// A door's offset is its direction scaled by Lvl_DoorOffset for the time: direction (0, 0, 1) and
// a result of 40 give (0, 0, 40). Every other mover stays at its brush's origin.
std::span<const CollisionMover> MapEnt_Movers(LevelScene &scene, const LevelEntities &things, float time)
{
    for (size_t i = 0; i < scene.movers.size(); ++i) {
        const LevelBrush &brush = things.brushes[static_cast<size_t>(scene.mover_brushes[i])];
        scene.movers[i].offset =
            brush.motion == BrushMotion::Door ? brush.direction * Lvl_DoorOffset(brush, time) : brush.origin;
    }
    return scene.movers;
}

// Packs the links of shut doors to the front: of three linked doors with the first and third shut,
// slots 0 and 1 are filled and a span of two is returned. The array keeps its size, so nothing is
// allocated. The bound on closed keeps the writes inside it even if things held more linked doors
// than at registration.
std::span<const AreaLink> MapEnt_ClosedLinks(LevelScene &scene, const LevelEntities &things, float time)
{
    size_t closed = 0;
    for (const LevelBrush &brush : things.brushes)
        if (brush.motion == BrushMotion::Door && brush.has_link && Lvl_DoorClosed(brush, time) &&
            closed < scene.closed_links.size())
            scene.closed_links[closed++] = brush.link;
    return std::span<const AreaLink>(scene.closed_links).first(closed);
}

void MapEnt_Print(const LevelScene &scene, const LevelEntities &things)
{
    if (!scene.placed_once) {
        Con_Printf("entitylist: no scene drawn yet\n");
        return;
    }
    Con_Printf("entitylist: %zu entities, %d particles at %.3f seconds\n", scene.entities.size(),
               scene.particle_count, scene.placed_time);
    for (size_t i = 0; i < scene.entities.size(); ++i) {
        const SceneEntity &e = scene.entities[i];
        const LevelScene::Placed &placed = scene.placed[i];
        std::string name = MapEnt_SourceName(placed, things);
        const char *state = "";
        if (placed.source == LevelScene::Source::Brush) {
            const LevelBrush &brush = things.brushes[static_cast<size_t>(placed.index)];
            name += " *" + std::to_string(brush.model);
            if (brush.motion == BrushMotion::Door)
                state = Lvl_DoorClosed(brush, scene.placed_time) ? " closed" : " open";
        }
        Con_Printf("%3zu %s origin %.2f %.2f %.2f angles %.2f %.2f %.2f frame %d old %d lerp %.2f skin %d "
                   "alpha %.2f flags 0x%x%s\n",
                   i, name.c_str(), e.origin[0], e.origin[1], e.origin[2], e.angles[0], e.angles[1], e.angles[2],
                   e.frame, e.old_frame, e.back_lerp, e.skin_number, e.alpha, static_cast<unsigned>(e.flags), state);
    }
}
