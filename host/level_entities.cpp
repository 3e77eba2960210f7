// The level's placed entities: their keys read as the content tools write
// them, and their state at a scene time. Every motion is a function of the
// time alone (frames, a door's cycle, a turn), which is what lets a replay
// draw the same frames each time.
#include "level_entities.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Angles for a door that opens straight up or down instead of along a yaw.
constexpr float kDoorUp = -1.0f;
constexpr float kDoorDown = -2.0f;
// The palette has 255 colours; 255 is the transparent index.
constexpr int kMaxPaletteColor = 254;
// A larger count is not cut down to this; Whole refuses it and the emitter gets its default count.
constexpr int kMaxEmitterCount = 1024;

// Reads one entity's keys and says what it could not use.
struct KeyReader {
    // The reader borrows the entity and the warnings list, so both must outlive it.
    // Lvl_ReadEntities makes a fresh one for each entity.
    const MapEntity &entity;
    std::string_view classname;
    std::vector<std::string> &warnings;

    void Warn(std::string_view what, std::string_view value) const
    {
        warnings.push_back(std::string(classname) + ": " + std::string(what) + " \"" + std::string(value) + "\"");
    }
    std::string_view Value(std::string_view key) const { return Ent_Value(entity, key); }

    // A vector the entity must have; false (with a warning) leaves it out.
    bool Required(std::string_view key, Vec3 &out) const
    {
        if (Ent_Vector(Value(key), out))
            return true;
        Warn("no " + std::string(key) + ", left out:", Value(key));
        return false;
    }
    // The file a model or sprite is drawn from and where it stands, both
    // required.
    bool ModelAndOrigin(std::string &path, Vec3 &origin) const
    {
        // The path is filled in before the origin is checked, so it may be set even when this
        // returns false. Callers drop the whole record in that case.
        path = Value("model");
        if (path.empty()) {
            Warn("no model, left out:", "");
            return false;
        }
        return Required("origin", origin);
    }
    // A value in [low, high], or the default (with a warning when the
    // value is there but unusable). Whole numbers are read without
    // decimals.
    template <typename T>
    T Ranged(std::string_view key, T fallback, T low, T high, bool (*read)(std::string_view, T &)) const
    {
        // A missing key gives the default silently. A value outside the range is replaced by the
        // default and not moved to the nearest limit: an alpha of "2" on a model ends as 1 because
        // that is its default.
        const std::string_view text = Value(key);
        T value = fallback;
        if (text.empty())
            return fallback;
        if (!read(text, value) || value < low || value > high) {
            Warn(std::string(key) + " is not a number in range, using the default:", text);
            return fallback;
        }
        return value;
    }
    float Number(std::string_view key, float fallback, float low, float high) const
    {
        return Ranged(key, fallback, low, high, Ent_Number);
    }
    int Whole(std::string_view key, int fallback, int low, int high) const
    {
        return Ranged(key, fallback, low, high, Ent_Integer);
    }
    // "frames" "FIRST LAST", else the still "frame".
    FrameRange Frames() const
    {
        const std::string_view text = Value("frames");
        if (!text.empty()) {
            // "0 39" gives frames 0 to 39 with both ends included. A backwards pair such as "5 2"
            // is refused, since Lvl_FrameOf counts on first not being above last.
            const size_t blank = text.find(' ');
            FrameRange range;
            if (blank != std::string_view::npos && Ent_Integer(text.substr(0, blank), range.first) &&
                Ent_Integer(text.substr(blank + 1), range.last) && range.first >= 0 && range.first <= range.last)
                return range;
            Warn("frames is no \"FIRST LAST\", using the frame:", text);
        }
        // A still picture is a range whose two ends are equal; Lvl_FrameAt recognises it by that
        // and does not blend.
        const int frame = Whole("frame", 0, 0, 1 << 20);
        return {frame, frame};
    }
    // Below 1 the entity is drawn translucent.
    void Alpha(float fallback, int &flags, float &alpha) const
    {
        alpha = Number("alpha", fallback, 0.0f, 1.0f);
        if (alpha < 1.0f)
            flags |= ENTF_TRANSLUCENT;
    }
};

// Gives the flag of the one shell an entity may name. The name has to match exactly, including its
// lower case; an unknown one warns and the model is drawn without a shell.
int Lvl_ShellFlag(const KeyReader &keys)
{
    static constexpr struct {
        std::string_view name;
        int flag;
    } kShells[] = {{"red", ENTF_SHELL_RED},
                   {"green", ENTF_SHELL_GREEN},
                   {"blue", ENTF_SHELL_BLUE},
                   {"gold", ENTF_SHELL_GOLD},
                   {"pale", ENTF_SHELL_PALE}};
    const std::string_view text = keys.Value("shell");
    if (text.empty())
        return 0;
    for (const auto &shell : kShells)
        if (shell.name == text)
            return shell.flag;
    keys.Warn("no such shell, none:", text);
    return 0;
}

void Lvl_ReadModel(const KeyReader &keys, LevelEntities &out)
{
    LevelModel model;
    if (!keys.ModelAndOrigin(model.path, model.origin))
        return;
    model.yaw = keys.Number("angle", 0.0f, -1e6f, 1e6f);
    model.skin = keys.Whole("skin", 0, 0, 1 << 20);
    model.frames = keys.Frames();
    // Must come before Alpha, which adds the translucent flag to what is already there. In the
    // other order this assignment would wipe it out.
    model.flags = Lvl_ShellFlag(keys);
    keys.Alpha(1.0f, model.flags, model.alpha);
    out.models.push_back(std::move(model));
}

// Sprites have no yaw, skin or shell here, so those keys are passed over without a warning.
void Lvl_ReadSprite(const KeyReader &keys, LevelEntities &out)
{
    LevelSprite sprite;
    if (!keys.ModelAndOrigin(sprite.path, sprite.origin))
        return;
    sprite.frames = keys.Frames();
    keys.Alpha(1.0f, sprite.flags, sprite.alpha);
    out.sprites.push_back(std::move(sprite));
}

void Lvl_ReadBeam(const KeyReader &keys, LevelEntities &out)
{
    LevelBeam beam;
    // The test stops at the first point that fails, so a beam lacking both gets a single warning,
    // about its origin.
    if (!keys.Required("origin", beam.start) || !keys.Required("end", beam.end))
        return;
    beam.color = keys.Whole("color", beam.color, 0, kMaxPaletteColor);
    // Widths from 0 to 10000 are accepted, then rounded to the nearest whole number and raised to
    // at least 1: 0.4 becomes 1 and 2.5 becomes 3.
    const float width = keys.Number("width", static_cast<float>(beam.width), 0.0f, 1e4f);
    // The module takes the width as a whole number of units.
    beam.width = std::max(1, static_cast<int>(std::lround(width)));
    beam.alpha = keys.Number("alpha", beam.alpha, 0.0f, 1.0f);
    out.beams.push_back(beam);
}

void Lvl_ReadEmitter(const KeyReader &keys, LevelEntities &out)
{
    // Each effect brings its own palette colour, used when the entity gives no usable "color".
    static constexpr struct {
        std::string_view name;
        EmitterEffect effect;
        int color;
    } kEffects[] = {{"fountain", EmitterEffect::Fountain, 152},
                    {"sparks", EmitterEffect::Sparks, 242},
                    {"embers", EmitterEffect::Embers, 244}};
    LevelEmitter emitter;
    const std::string_view effect = keys.Value("effect");
    const auto known = std::find_if(std::begin(kEffects), std::end(kEffects),
                                    [effect](const auto &e) { return e.name == effect; });
    // There is no default effect, so an entity without the key is left out just like one with an
    // unknown name.
    if (known == std::end(kEffects)) {
        keys.Warn("no such effect, left out:", effect);
        return;
    }
    if (!keys.Required("origin", emitter.origin))
        return;
    emitter.effect = known->effect;
    emitter.count = keys.Whole("count", emitter.count, 1, kMaxEmitterCount);
    emitter.color = keys.Whole("color", known->color, 0, kMaxPaletteColor);
    out.emitters.push_back(emitter);
}

// The direction a door opens along.
Vec3 Lvl_DoorDirection(float angle)
{
    // The two special angles are compared exactly, so a yaw of one degree below zero has to be
    // written as 359 and two below as 358. Other values turn counterclockwise from +x: 90 opens
    // along +y.
    if (angle == kDoorUp)
        return {0.0f, 0.0f, 1.0f};
    if (angle == kDoorDown)
        return {0.0f, 0.0f, -1.0f};
    const double radians = static_cast<double>(angle) * std::numbers::pi / 180.0;
    return {static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians)), 0.0f};
}

void Lvl_ReadDoor(const KeyReader &keys, const WorldFileModel &bounds, LevelBrush &door)
{
    door.motion = BrushMotion::Door;
    door.direction = Lvl_DoorDirection(keys.Number("angle", 0.0f, -1e6f, 1e6f));
    // The lower limit keeps the speed above zero, because Lvl_DoorOffset divides the travel by it.
    door.speed = keys.Number("speed", 100.0f, 1e-3f, 1e6f);
    door.wait = keys.Number("wait", 3.0f, 0.0f, 1e6f);
    const float lip = keys.Number("lip", 8.0f, -1e6f, 1e6f);
    // The door moves by its own size along the direction, less the lip that stays showing. A door
    // 64 by 8 by 96 with a lip of 8 travels 56 along x and 88 straight up. At 45 degrees both
    // sides count in part: 0.707 * (64 + 8) - 8, about 42.9.
    float travel = -lip;
    for (int i = 0; i < 3; ++i)
        travel += std::fabs(door.direction[static_cast<size_t>(i)]) * (bounds.maxs[i] - bounds.mins[i]);
    // A lip larger than the door gives a travel of 0, and Lvl_DoorOffset then keeps the door shut.
    // A negative lip makes it move farther than its own size.
    door.travel = std::isfinite(travel) ? std::max(travel, 0.0f) : 0.0f;
    const std::string_view link = keys.Value("area_link");
    if (!link.empty()) {
        // The link is meaningful only while has_link is true; a refused text leaves it at its
        // default.
        door.has_link = Lvl_ParseAreaLink(link, door.link);
        if (!door.has_link)
            keys.Warn("area_link is no pair of areas, none:", link);
    }
}

void Lvl_ReadRotating(const KeyReader &keys, const WorldFileModel &bounds, LevelBrush &brush)
{
    brush.motion = BrushMotion::Rotating;
    // Degrees per second. A negative speed turns the other way and 0 holds the brush still.
    brush.speed = keys.Number("speed", 90.0f, -1e6f, 1e6f);
    const std::string_view axis = keys.Value("axis");
    // Turning about z changes the yaw, about y the pitch, about x the roll.
    brush.angle = axis == "x" ? 2 : axis == "y" ? 0 : 1;
    if (!axis.empty() && axis != "x" && axis != "y" && axis != "z")
        keys.Warn("axis is none of x, y and z, using z:", axis);
    // The middle of the model's bounds is worked out first, so it stands as the pivot when the map
    // gives none. Adding two huge bounds can overflow to infinity, and that axis then falls back
    // to 0.
    for (int i = 0; i < 3; ++i) {
        const float centre = (bounds.mins[i] + bounds.maxs[i]) / 2.0f;
        brush.pivot[static_cast<size_t>(i)] = std::isfinite(centre) ? centre : 0.0f;
    }
    const std::string_view pivot = keys.Value("pivot");
    if (!pivot.empty() && !Ent_Vector(pivot, brush.pivot))
        keys.Warn("pivot is no point, using the centre:", pivot);
}

// Brush entities name their inline model "*n"; each model is placed once.
void Lvl_ReadBrush(const KeyReader &keys, std::span<const WorldFileModel> models, LevelEntities &out)
{
    const std::string_view name = keys.Value("model");
    int number = 0;
    // The caller has already seen the leading '*', so there is a character to skip: "*3" asks for
    // model 3. The number has to be below the size of models because it indexes that list further
    // down.
    if (!Ent_Integer(name.substr(1), number) || number < 1 || static_cast<size_t>(number) >= models.size()) {
        keys.Warn("no such inline model, left out:", name);
        return;
    }
    // A second entity naming the same model is dropped without a warning; the first one in the map
    // keeps it.
    if (std::any_of(out.brushes.begin(), out.brushes.end(),
                    [number](const LevelBrush &known) { return known.model == number; }))
        return;
    LevelBrush brush;
    brush.classname = keys.classname;
    brush.model = number;
    const WorldFileModel &bounds = models[static_cast<size_t>(number)];
    // Only the remaining classes read "origin". Doors and rotating brushes have theirs worked out
    // from the time in Lvl_PlaceBrush.
    if (keys.classname == "func_door") {
        Lvl_ReadDoor(keys, bounds, brush);
    } else if (keys.classname == "func_rotating") {
        Lvl_ReadRotating(keys, bounds, brush);
    } else {
        Ent_Vector(keys.Value("origin"), brush.origin);
    }
    out.brushes.push_back(std::move(brush));
}

// Whole steps and the fraction into the current one; times that are not
// finite count as 0.
void Lvl_Steps(float time, long long &step, double &into)
{
    // The floor keeps the fraction at or above 0 and below 1 before time zero as well: 12.5 steps
    // split into 12 and 0.5, and -0.25 into -1 and 0.75.
    const double steps = std::isfinite(time) ? static_cast<double>(time) * kLevelFrameRate : 0.0;
    const double whole = std::floor(steps);
    step = static_cast<long long>(whole);
    into = steps - whole;
}

int Lvl_FrameOf(FrameRange range, long long step)
{
    // Counted in long long so that the sum cannot overflow an int.
    const long long count = static_cast<long long>(range.last) - range.first + 1;
    if (count <= 1)
        return range.first;
    // In C++ the remainder of a negative step is negative, so count is added and the remainder
    // taken again. In the range 2 to 5, step 7 gives frame 5, and so does step -1.
    return range.first + static_cast<int>(((step % count) + count) % count);
}

// Where in its repeating cycle a time falls.
double Lvl_Phase(float time, double period)
{
    // The result counts up from the start of the cycle, for negative times too: -1 in a period of
    // 8 falls at 7. The period must be above zero, which Lvl_DoorOffset checks before it calls.
    const double t = std::isfinite(time) ? static_cast<double>(time) : 0.0;
    return t - std::floor(t / period) * period;
}

// The rotation the module applies to a brush entity turned by `degrees` on
// one angle, applied to a point.
Vec3 Lvl_Rotate(const Vec3 &p, int angle, double degrees)
{
    // The signs have to agree with the module's, or the pivot would wander as a brush turns. At 90
    // degrees yaw takes +x to +y, pitch takes +x to -z and roll takes +y to +z.
    const double radians = degrees * std::numbers::pi / 180.0;
    const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
    switch (angle) {
    case 0: // pitch, about y
        return {p[0] * c + p[2] * s, p[1], -p[0] * s + p[2] * c};
    case 2: // roll, about x
        return {p[0], p[1] * c - p[2] * s, p[1] * s + p[2] * c};
    default: // yaw, about z
        return {p[0] * c - p[1] * s, p[0] * s + p[1] * c, p[2]};
    }
}

void Lvl_Clear(SceneEntity &out)
{
    // The model pointer is the one thing carried over, so a caller may set it before placing the
    // entity. All else is reset, which lets the same SceneEntity be filled again each frame. Alpha
    // is set to 1 for brushes and the hand, whose functions set none.
    Model *model = out.model;
    out = SceneEntity{};
    out.model = model;
    out.alpha = 1.0f;
}

void Lvl_SetVector(float out[3], const Vec3 &v)
{
    std::copy(v.begin(), v.end(), out);
}

} // namespace

// Sorts the entities into one list per kind, each in map order. The '*' test comes first, so
// whatever names an inline model is read as a brush, even a misc_model. Other classes are passed
// over without a warning.
LevelEntities Lvl_ReadEntities(const std::vector<MapEntity> &entities, std::span<const WorldFileModel> models,
                               std::vector<std::string> &warnings)
{
    LevelEntities out;
    for (const MapEntity &entity : entities) {
        const std::string_view classname = Ent_Value(entity, "classname");
        const KeyReader keys{entity, classname, warnings};
        if (Ent_Value(entity, "model").starts_with('*'))
            Lvl_ReadBrush(keys, models, out);
        else if (classname == "misc_model")
            Lvl_ReadModel(keys, out);
        else if (classname == "misc_sprite")
            Lvl_ReadSprite(keys, out);
        else if (classname == "misc_beam")
            Lvl_ReadBeam(keys, out);
        else if (classname == "misc_particles")
            Lvl_ReadEmitter(keys, out);
    }
    return out;
}

FrameBlend Lvl_FrameAt(FrameRange range, float time)
{
    long long step = 0;
    double into = 0.0;
    if (range.first == range.last)
        return {range.first, range.first, 0.0f};
    // The entity moves from the current step's frame to the next one, and the last value is the
    // share of the older frame. In the range 0 to 3, step 12.25 blends from frame 0 to frame 1
    // with 0.75 of the old one left. The last frame blends back into the first.
    Lvl_Steps(time, step, into);
    return {Lvl_FrameOf(range, step + 1), Lvl_FrameOf(range, step), static_cast<float>(1.0 - into)};
}

float Lvl_DoorOffset(const LevelBrush &door, float time)
{
    // With a travel of 56, a speed of 100 and a wait of 3, moving takes 0.56 seconds and the cycle
    // 7.12. The door is shut until 3, half open (28) at 3.28, fully open from 3.56 to 6.56, and at
    // 28 again on its way back at 6.84.
    const double moving = door.travel / door.speed;
    const double period = 2.0 * door.wait + 2.0 * moving;
    // Has to precede Lvl_Phase: no travel together with no wait makes a period of 0, which would
    // be divided by there. Written as a negated comparison, the test turns away NaN too.
    if (door.travel <= 0.0f || !(period > 0.0))
        return 0.0f;
    // Closed, opening, open, closing.
    const double phase = Lvl_Phase(time, period);
    double offset = 0.0;
    if (phase < door.wait)
        offset = 0.0;
    else if (phase < door.wait + moving)
        offset = (phase - door.wait) * door.speed;
    else if (phase < 2.0 * door.wait + moving)
        offset = door.travel;
    else
        offset = door.travel - (phase - 2.0 * door.wait - moving) * door.speed;
    // Rounding near the ends of a stroke could carry the offset slightly past them; the clamp
    // keeps it between shut and fully open.
    return static_cast<float>(std::clamp(offset, 0.0, static_cast<double>(door.travel)));
}

bool Lvl_DoorClosed(const LevelBrush &door, float time)
{
    // Closed means fully shut. The door counts as open from the first bit of movement until it is
    // back at 0, and one without travel stays closed.
    return Lvl_DoorOffset(door, time) <= 0.0f;
}

void Lvl_PlaceModel(const LevelModel &model, float time, SceneEntity &out)
{
    Lvl_Clear(out);
    Lvl_SetVector(out.origin, model.origin);
    // The module blends the two origins as it blends the frames.
    Lvl_SetVector(out.old_origin, model.origin);
    // Index 1 is the yaw; pitch and roll stay as Lvl_Clear left them.
    out.angles[1] = model.yaw;
    const FrameBlend blend = Lvl_FrameAt(model.frames, time);
    out.frame = blend.frame;
    out.old_frame = blend.old_frame;
    out.back_lerp = blend.back_lerp;
    out.skin_number = model.skin;
    out.flags = model.flags;
    out.alpha = model.alpha;
}

void Lvl_PlaceSprite(const LevelSprite &sprite, float time, SceneEntity &out)
{
    Lvl_Clear(out);
    Lvl_SetVector(out.origin, sprite.origin);
    Lvl_SetVector(out.old_origin, sprite.origin);
    long long step = 0;
    double into = 0.0;
    Lvl_Steps(time, step, into);
    // Sprites change picture in whole steps. Giving both frames the same number leaves nothing to
    // blend, so the fraction is not used.
    out.frame = out.old_frame = Lvl_FrameOf(sprite.frames, step);
    out.flags = sprite.flags;
    out.alpha = sprite.alpha;
}

void Lvl_PlaceBeam(const LevelBeam &beam, SceneEntity &out)
{
    Lvl_Clear(out);
    // Lvl_Clear keeps the model, and a beam has none, so a pointer left from an earlier use must
    // go.
    out.model = nullptr;
    // A beam borrows the fields of an ordinary entity: the two origins are its ends, the frame is
    // its width and the skin number its palette colour. It is flagged translucent even at full
    // alpha.
    Lvl_SetVector(out.origin, beam.start);
    Lvl_SetVector(out.old_origin, beam.end);
    out.frame = beam.width;
    out.skin_number = beam.color;
    out.alpha = beam.alpha;
    out.flags = ENTF_BEAM | ENTF_TRANSLUCENT;
}

void Lvl_PlaceBrush(const LevelBrush &brush, float time, SceneEntity &out)
{
    Lvl_Clear(out);
    Vec3 origin = brush.origin;
    if (brush.motion == BrushMotion::Door) {
        // The origin is a shift from where the door was built, so a shut door has its origin at
        // zero.
        origin = brush.direction * Lvl_DoorOffset(brush, time);
    } else if (brush.motion == BrushMotion::Rotating) {
        // Full turns are taken off in double, which keeps the angle fine after a long time: 90
        // degrees per second for 5 seconds is 450, drawn as 90. For a pivot at (100, 0, 0) that
        // yaw would carry it to (0, 100, 0), so the origin becomes (100, -100, 0) and the pivot
        // stays in place.
        const double t = std::isfinite(time) ? static_cast<double>(time) : 0.0;
        const double degrees = std::fmod(static_cast<double>(brush.speed) * t, 360.0);
        out.angles[brush.angle] = static_cast<float>(degrees);
        // Turned about the world's origin, the brushes are carried back so
        // that the pivot stays where it is.
        origin = brush.pivot - Lvl_Rotate(brush.pivot, brush.angle, degrees);
    }
    Lvl_SetVector(out.origin, origin);
    Lvl_SetVector(out.old_origin, origin);
}

void Lvl_PlaceHand(const Vec3 &eye, const Vec3 &angles, float time, SceneEntity &out)
{
    Lvl_Clear(out);
    Lvl_SetVector(out.origin, eye);
    Lvl_SetVector(out.old_origin, eye);
    // Taking over all three view angles makes the hand turn with the eye.
    Lvl_SetVector(out.angles, angles);
    // The hand loops through frames 0 to kLevelHandFrames - 1 by the scene time alone, blended in
    // the same way as a placed model.
    const FrameBlend blend = Lvl_FrameAt({0, kLevelHandFrames - 1}, time);
    out.frame = blend.frame;
    out.old_frame = blend.old_frame;
    out.back_lerp = blend.back_lerp;
    out.flags = ENTF_HAND_MODEL | ENTF_DEPTH_SQUEEZE;
}
