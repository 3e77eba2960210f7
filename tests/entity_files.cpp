// Keyframe models, sprites and PCX pictures written byte by byte for the
// entity drawing tests (see entity_files.h).
#include "entity_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module_fixture.h"

namespace entitytest {

namespace {

// Builds model, sprite and picture files in memory as strings, by appending raw structs and bytes
// in file order. AddBox works out six sides and passes each to AddFace, which appends four
// vertices to every frame and one primitive to the AliasSource. AliasFile then turns that source
// into bytes: it counts everything first, fixes the offsets from the counts, and writes the
// sections in the same order. SpriteFile and Pcx are independent of that path and hold no state
// between calls.
constexpr float kNormals[ALIAS_NORMALS][3] = {
#include <vendril/alias_normals.inc>
};

// Skin size written in the header; drawing reads the picture's own.
constexpr int kSkinSide = 8;

// Copies the value's bytes as they lie in memory, padding and native byte order included, so T
// must be trivially copyable and laid out exactly as the file wants it.
template <typename T>
void Put(std::string &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Plus(const Vec3 &a, const Vec3 &b, float k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }

} // namespace

// Picks the row with the largest cosine to the direction, which need not be of unit length. A zero
// direction makes each dot a NaN, no comparison succeeds, and row 0 comes back.
int NormalRow(const Vec3 &direction)
{
    int best = 0;
    // Lower than the cosine of any two unit vectors, so the first row is taken; the strict
    // comparison below then keeps the lowest row on a tie.
    float best_dot = -2;
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                   direction[2] * direction[2]);
    for (int i = 0; i < ALIAS_NORMALS; ++i) {
        const float dot = (kNormals[i][0] * direction[0] + kNormals[i][1] * direction[1] +
                           kNormals[i][2] * direction[2]) / length;
        if (dot > best_dot) {
            best_dot = dot;
            best = i;
        }
    }
    return best;
}

Vec3 NormalOf(int row) { return {kNormals[row][0], kNormals[row][1], kNormals[row][2]}; }

int AliasTriangles(const AliasSource &source)
{
    int triangles = 0;
    for (const AliasPrimitive &p : source.primitives)
        triangles += static_cast<int>(p.vertices.size()) - 2;
    return triangles;
}

// Needs at least one frame, since at(0) throws otherwise, and a vertex in each. The vertex count
// comes from frame 0 and sizes all of them, so frames of differing lengths would put the later
// offsets out of step with the bytes.
std::string AliasFile(const AliasSource &source)
{
    const int num_vertices = static_cast<int>(source.frames.at(0).size());
    const int num_frames = static_cast<int>(source.frames.size());
    const int num_skins = static_cast<int>(source.skins.size());
    // The command count is in 4-byte words and starts at 1 for the closing zero. Each primitive
    // adds a count word and three words per vertex (s, t, index): one four-cornered face gives 1 +
    // 1 + 12 = 14 words, or 56 bytes.
    int num_texcoords = 0, num_commands = 1;
    for (const AliasPrimitive &p : source.primitives) {
        num_texcoords += static_cast<int>(p.vertices.size());
        num_commands += 1 + 3 * static_cast<int>(p.vertices.size());
    }
    const int num_triangles = AliasTriangles(source);
    const int frame_size =
        static_cast<int>(sizeof(AliasFileFrameHeader) + sizeof(AliasFilePackedVertex) * num_vertices);

    AliasFileHeader h{};
    h.magic = ALIAS_FILE_ID;
    h.version = ALIAS_VERSION;
    h.skin_width = h.skin_height = kSkinSide;
    h.frame_size = frame_size;
    h.num_skins = num_skins;
    h.num_vertices = num_vertices;
    h.num_texcoords = num_texcoords;
    h.num_triangles = num_triangles;
    h.num_commands = num_commands;
    h.num_frames = num_frames;
    // Each offset is the previous one plus the size of the section before it, so this chain and
    // the order of the writes below must change together.
    h.skins_offset = sizeof h;
    h.texcoords_offset = h.skins_offset + ALIAS_SKIN_NAME_SIZE * num_skins;
    h.triangles_offset = h.texcoords_offset + static_cast<int>(sizeof(AliasFileTexCoord)) * num_texcoords;
    h.frames_offset = h.triangles_offset + static_cast<int>(sizeof(AliasFileTriangle)) * num_triangles;
    h.commands_offset = h.frames_offset + frame_size * num_frames;
    h.end_offset = h.commands_offset + 4 * num_commands;

    std::string file;
    Put(file, h);
    for (const std::string &skin : source.skins) {
        char name[ALIAS_SKIN_NAME_SIZE] = {};
        // Copies at most one byte less than the field into a zeroed array, so a long name is cut
        // but still terminated, and each entry keeps its fixed size.
        std::strncpy(name, skin.c_str(), sizeof name - 1);
        file.append(name, sizeof name);
    }
    // One texture coordinate is written per primitive vertex, without sharing, in whole skin
    // units: a fraction of 1 becomes 8.
    for (const AliasPrimitive &p : source.primitives)
        for (const auto &st : p.st)
            Put(file, AliasFileTexCoord{static_cast<int16_t>(st[0] * kSkinSide),
                                        static_cast<int16_t>(st[1] * kSkinSide)});
    int first_texcoord = 0;
    for (const AliasPrimitive &p : source.primitives) {
        for (size_t k = 2; k < p.vertices.size(); ++k) {
            // The corners of triangle k - 2, as GL takes them.
            size_t a = p.fan ? 0 : k - 2, b = k - 1, c = k;
            // Every second strip triangle would wind the other way, so its first two corners trade
            // places: k = 3 gives corners 2, 1, 3 instead of 1, 2, 3.
            if (!p.fan && k % 2)
                std::swap(a, b);
            AliasFileTriangle t{};
            const size_t corners[3] = {a, b, c};
            for (int i = 0; i < 3; ++i) {
                t.vertex[i] = static_cast<int16_t>(p.vertices[corners[i]]);
                // Vertices are named by model index, but texture coordinates by their place in the
                // list written above. Corner 2 of a second four-cornered primitive is therefore
                // entry 4 + 2 = 6.
                t.texcoord[i] = static_cast<int16_t>(first_texcoord + corners[i]);
            }
            Put(file, t);
        }
        first_texcoord += static_cast<int>(p.vertices.size());
    }
    for (int f = 0; f < num_frames; ++f) {
        const std::vector<AliasVertex> &vertices = source.frames[f];
        AliasFileFrameHeader frame{};
        for (int k = 0; k < 3; ++k) {
            // Each axis is measured separately. With positions from -8 to 8, translate is -8 and
            // scale 16 / 255, so -8 packs to 0 and 8 to 255.
            float low = vertices[0].position[k], high = low;
            for (const AliasVertex &v : vertices) {
                low = std::min(low, v.position[k]);
                high = std::max(high, v.position[k]);
            }
            frame.translate[k] = low;
            frame.scale[k] = (high - low) / 255.0f;
        }
        std::snprintf(frame.name, sizeof frame.name, "frame%d", f);
        Put(file, frame);
        for (const AliasVertex &v : vertices) {
            AliasFilePackedVertex packed{};
            // A frame that is flat along an axis has scale 0 there; it stores 0 rather than
            // dividing by zero, and translate alone gives the position.
            for (int k = 0; k < 3; ++k)
                packed.position[k] = frame.scale[k] > 0
                    ? static_cast<uint8_t>(std::lround((v.position[k] - frame.translate[k]) / frame.scale[k]))
                    : 0;
            packed.normal = static_cast<uint8_t>(v.normal);
            Put(file, packed);
        }
    }
    for (const AliasPrimitive &p : source.primitives) {
        const auto n = static_cast<int32_t>(p.vertices.size());
        // The sign tells the primitives apart: 4 starts a strip of four vertices, -4 a fan of
        // four.
        Put(file, p.fan ? -n : n);
        for (size_t i = 0; i < p.vertices.size(); ++i)
            Put(file, AliasFileCommandVertex{p.st[i][0], p.st[i][1], p.vertices[i]});
    }
    // A count of zero ends the command list; this is the extra word num_commands started with.
    Put(file, int32_t{0});
    return file;
}

// A negative normal_row selects the table row nearest the normal. The normal affects nothing else:
// the corners come from centre, right and up, so the caller must make those agree with it.
void AddFace(AliasSource &source, const Vec3 &centre, const Vec3 &normal, const Vec3 &right, const Vec3 &up,
             bool fan, int normal_row)
{
    const int row = normal_row >= 0 ? normal_row : NormalRow(normal);
    const Vec3 top_right = Plus(Plus(centre, right), up), bottom_right = Plus(Plus(centre, right), up, -1);
    const Vec3 bottom_left = Plus(Plus(centre, right, -1), up, -1), top_left = Plus(Plus(centre, right, -1), up);
    if (source.frames.empty())
        source.frames.emplace_back();
    // Read before the corners are appended, and valid as an index for every frame only while all
    // frames hold equally many vertices.
    const int first = static_cast<int>(source.frames[0].size());
    for (auto &frame : source.frames)
        for (const Vec3 &p : {top_right, bottom_right, bottom_left, top_left})
            frame.push_back({p, row});
    // Clockwise from in front: a fan around the top right corner, or a
    // strip zig-zagging from it.
    AliasPrimitive p;
    p.fan = fan;
    if (fan) {
        p.vertices = {first, first + 1, first + 2, first + 3};
        p.st = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    } else {
        // The last two corners trade places against the fan, because a strip's second triangle
        // reuses the edge between its second and third vertices. The skin coordinates are
        // reordered with them.
        p.vertices = {first, first + 1, first + 3, first + 2};
        p.st = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    }
    source.primitives.push_back(std::move(p));
}

// Adds 24 vertices, four per side, so that corners shared by three sides can still carry a
// different normal for each.
void AddBox(AliasSource &source, const Vec3 &centre, const Vec3 &half)
{
    const Vec3 z{0, 0, 1};
    const Vec3 x{1, 0, 0};
    struct Side {
        Vec3 normal, up;
    };
    // The top and bottom take x as their up direction, since z is parallel to their normals and
    // the cross product would be zero.
    const Side sides[] = {{{1, 0, 0}, z}, {{-1, 0, 0}, z}, {{0, 1, 0}, z},
                          {{0, -1, 0}, z}, {{0, 0, 1}, x}, {{0, 0, -1}, x}};
    bool fan = true;
    for (const Side &side : sides) {
        // Seen from in front, looking against the normal, with `up` up.
        const Vec3 look{-side.normal[0], -side.normal[1], -side.normal[2]};
        const Vec3 right = Cross(look, side.up);
        Vec3 face_centre = centre, scaled_right{}, scaled_up{};
        // Scaling by component works because the directions lie along the axes. For half sizes 8,
        // 4, 2 the +x side moves 8 along x, with right (0, 4, 0) and up (0, 0, 2).
        for (int k = 0; k < 3; ++k) {
            face_centre[k] += side.normal[k] * half[k];
            scaled_right[k] = right[k] * half[k];
            scaled_up[k] = side.up[k] * half[k];
        }
        AddFace(source, face_centre, side.normal, scaled_right, scaled_up, fan);
        fan = !fan;
    }
}

// Frames only name their pictures; no pixels are stored. The name field starts zeroed and its last
// byte is never written, so a long name is cut but stays terminated.
std::string SpriteFile(const std::vector<SpriteFrameSource> &frames)
{
    std::string file;
    Put(file, SpriteFileHeader{SPRITE_FILE_ID, SPRITE_VERSION, static_cast<int32_t>(frames.size())});
    for (const SpriteFrameSource &f : frames) {
        SpriteFileFrame frame{f.width, f.height, f.origin_x, f.origin_y, {}};
        std::strncpy(frame.name, f.picture.c_str(), sizeof frame.name - 1);
        Put(file, frame);
    }
    return file;
}

// Never merges equal pixels into runs. The number of indices is not checked against width and
// height, so the caller must supply a full picture.
std::string Pcx(int width, int height, const std::vector<uint8_t> &indices)
{
    std::string file = PcxHeader(width, height);
    for (uint8_t index : indices) {
        // Values with the two top bits set are run counts unless counted.
        if (index >= 0xc0)
            file += '\xc1';
        file += static_cast<char>(index);
    }
    // The marker byte that PCX readers expect directly before the 256 palette colours at the end
    // of the file.
    file += '\x0c';
    for (int i = 0; i < 256; ++i)
        for (uint8_t c : GreyRamp(i))
            file += static_cast<char>(c);
    return file;
}

} // namespace entitytest
