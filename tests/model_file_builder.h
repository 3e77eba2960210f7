// Test-side keyframe models and sprites: small valid files built field by
// field, little-endian, in the formats' own layouts, which tests load as they
// are or damage one field at a time, and the scene that shows one alone. The
// defaults are the smallest files the loaders accept with something in every
// block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vendril/alias_file.h>
#include <vendril/scene.h>
#include <vendril/sprite_file.h>

namespace modelfile {

inline void Put32(std::string &out, int64_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}
inline void Put16(std::string &out, int value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
inline void PutFloat(std::string &out, float value) { Put32(out, std::bit_cast<uint32_t>(value)); }
// A fixed-size name field: the text, then NULs up to size bytes (none when
// the text fills it).
inline void PutName(std::string &out, const std::string &text, size_t size)
{
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    out += field;
}
// Replaces the 32-bit word at a byte offset.
inline void Set32(std::string &file, size_t at, int64_t value)
{
    std::string word;
    Put32(word, value);
    file.replace(at, 4, word);
}
inline int32_t Get32(const std::string &file, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])) << (8 * i);
    return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------- keyframe models

struct CommandVertex {
    float s, t;
    int32_t vertex;
};

struct AliasFrameSource {
    float scale[3] = {1, 1, 1};
    float translate[3] = {0, 0, 0};
    std::string name = "frame";
    std::vector<AliasFilePackedVertex> vertices;
};

struct AliasSource {
    int32_t version = ALIAS_VERSION;
    int32_t skin_width = 8, skin_height = 8;
    std::vector<std::string> skins = {"models/thing/skin.pcx"};
    std::vector<AliasFileTexCoord> texcoords = {{0, 0}, {8, 0}, {8, 8}};
    std::vector<AliasFileTriangle> triangles = {{{0, 1, 2}, {0, 1, 2}}};
    std::vector<AliasFrameSource> frames;
    std::vector<int32_t> commands; // words of the command list, its 0 included

    // Appends a strip (fan false) or a fan of the given vertices.
    void AddPrimitive(bool fan, const std::vector<CommandVertex> &vertices)
    {
        const auto count = static_cast<int32_t>(vertices.size());
        commands.push_back(fan ? -count : count);
        for (const CommandVertex &v : vertices) {
            commands.push_back(std::bit_cast<int32_t>(v.s));
            commands.push_back(std::bit_cast<int32_t>(v.t));
            commands.push_back(v.vertex);
        }
    }

    // Header, skin names, texture coordinates, triangles, frames and the
    // command list, in that order, each block right after the last.
    std::string Build() const
    {
        const int64_t vertices = frames.empty() ? 0 : static_cast<int64_t>(frames[0].vertices.size());
        const int64_t frame_size = int64_t{sizeof(AliasFileFrameHeader)} + vertices * 4;
        const int64_t skins_at = sizeof(AliasFileHeader);
        const int64_t texcoords_at = skins_at + static_cast<int64_t>(skins.size()) * ALIAS_SKIN_NAME_SIZE;
        const int64_t triangles_at = texcoords_at + static_cast<int64_t>(texcoords.size()) * 4;
        const int64_t frames_at = triangles_at + static_cast<int64_t>(triangles.size()) * 12;
        const int64_t commands_at = frames_at + static_cast<int64_t>(frames.size()) * frame_size;
        const int64_t end = commands_at + static_cast<int64_t>(commands.size()) * 4;

        std::string out;
        for (int64_t word : {int64_t{ALIAS_FILE_ID}, int64_t{version}, int64_t{skin_width},
                             int64_t{skin_height}, frame_size, static_cast<int64_t>(skins.size()), vertices,
                             static_cast<int64_t>(texcoords.size()), static_cast<int64_t>(triangles.size()),
                             static_cast<int64_t>(commands.size()), static_cast<int64_t>(frames.size()),
                             skins_at, texcoords_at, triangles_at, frames_at, commands_at, end})
            Put32(out, word);
        for (const std::string &skin : skins)
            PutName(out, skin, ALIAS_SKIN_NAME_SIZE);
        for (const AliasFileTexCoord &st : texcoords) {
            Put16(out, st.s);
            Put16(out, st.t);
        }
        for (const AliasFileTriangle &triangle : triangles) {
            for (int16_t v : triangle.vertex)
                Put16(out, v);
            for (int16_t st : triangle.texcoord)
                Put16(out, st);
        }
        for (const AliasFrameSource &frame : frames) {
            for (float f : frame.scale)
                PutFloat(out, f);
            for (float f : frame.translate)
                PutFloat(out, f);
            PutName(out, frame.name, ALIAS_FRAME_NAME_SIZE);
            for (const AliasFilePackedVertex &v : frame.vertices)
                out.append({static_cast<char>(v.position[0]), static_cast<char>(v.position[1]),
                            static_cast<char>(v.position[2]), static_cast<char>(v.normal)});
        }
        for (int32_t word : commands)
            Put32(out, word);
        return out;
    }
};

// One triangle of three vertices in two frames (the second a step further
// along x), drawn as a fan.
inline AliasSource SmallModel()
{
    AliasSource model;
    AliasFrameSource frame;
    frame.vertices = {{{0, 0, 0}, 0}, {{0, 10, 0}, 1}, {{0, 0, 10}, 2}};
    model.frames.push_back(frame);
    frame.name = "frame2";
    frame.translate[0] = 1;
    model.frames.push_back(frame);
    model.AddPrimitive(true, {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}});
    model.commands.push_back(0);
    return model;
}

// A model of n vertices, all at the origin, and one triangle.
inline AliasSource ModelOfVertices(int n)
{
    AliasSource model = SmallModel();
    model.frames.resize(1);
    model.frames[0].vertices.assign(static_cast<size_t>(n), AliasFilePackedVertex{{0, 0, 0}, 0});
    return model;
}


// ---------------------------------------------------------------- sprites

struct SpriteFrameSource {
    int32_t width = 16, height = 16;
    int32_t origin_x = 8, origin_y = 8;
    std::string name = "sprites/thing_0.pcx";
};

struct SpriteSource {
    int32_t version = SPRITE_VERSION;
    std::vector<SpriteFrameSource> frames = {{}};

    std::string Build() const
    {
        std::string out;
        Put32(out, SPRITE_FILE_ID);
        Put32(out, version);
        Put32(out, static_cast<int64_t>(frames.size()));
        for (const SpriteFrameSource &frame : frames) {
            for (int32_t word : {frame.width, frame.height, frame.origin_x, frame.origin_y})
                Put32(out, word);
            PutName(out, frame.name, SPRITE_NAME_SIZE);
        }
        return out;
    }
};

// A sprite of n frames, frame i naming sprites/thing_i.pcx.
inline SpriteSource SpriteOfFrames(int n)
{
    SpriteSource sprite;
    sprite.frames.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        sprite.frames[static_cast<size_t>(i)].name = "sprites/thing_" + std::to_string(i) + ".pcx";
    return sprite;
}

// ---------------------------------------------------------------- drawing one

// A scene without a world of width x height pixels, the view at the origin
// looking along +x, and one entity of the model 100 units ahead.
struct LoneEntityScene {
    SceneEntity entity{};
    SceneDef scene{};

    LoneEntityScene(Model *model, int width, int height)
    {
        entity.model = model;
        entity.origin[0] = 100;
        scene.width = width;
        scene.height = height;
        scene.fov_horizontal = 90;
        scene.fov_vertical = 73.74f;
        scene.flags = SCENEF_NO_WORLD;
        scene.entity_count = 1;
        scene.entities = &entity;
    }
    LoneEntityScene(const LoneEntityScene &) = delete;
    LoneEntityScene &operator=(const LoneEntityScene &) = delete;
};

} // namespace modelfile
