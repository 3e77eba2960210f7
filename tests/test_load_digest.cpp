// What a world load makes, held to digests taken when the loader was known
// good: every record of the world and its inline models (pointers as
// indices, pieces as offsets in the hunk), every polygon vertex, and every
// texel of the lightmap pages as the module sent them to GL. The maps are
// the content tool's; the lightmap modes and scales that change the texels
// are each loaded once on the largest map. A load that places, composes,
// orders or lays out anything differently fails here, naming which of the
// three differs.
//
// After a deliberate change to the content tool's maps or to what a load
// makes, the new digests are printed by the failing case, ready to paste.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include <vendril/world_file.h>

#include "image/image.h"
#include "model/model.h"
#include "upload_capture.h"
#include "world/world.h"
#include "world_map_builder.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- digests

// FNV-1a, 64 bits, over a stream of integers, float bit patterns and bytes.
class Digest {
public:
    // Folds each byte in by xor first and multiply second, the FNV-1a order; swapping the two
    // steps would give different digests. A size of zero leaves the hash as it was, so callers
    // that hash data of varying length put the length in as well.
    void Bytes(const void *data, size_t size)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ULL;
        }
    }
    // Widens the value to eight bytes, so a field whose type changes width but keeps its value
    // digests the same. The bytes go in as the machine stores them, which ties the expected
    // digests to one byte order.
    void Int(int64_t value) { Bytes(&value, sizeof value); }
    void Float(float value)
    {
        // The bit pattern is hashed, not the numeric value: 0.0 and -0.0 differ here, and so do
        // two results that are one rounding step apart.
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Int(bits);
    }
    void Floats(const float *values, int count)
    {
        for (int i = 0; i < count; ++i)
            Float(values[i]);
    }
    void Text(const char *text)
    {
        Bytes(text, std::strlen(text));
        // Closes the string, so that "ab" then "c" cannot digest like "a" then "bc".
        Int(0);
    }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Position of a record in its array, -1 for none.
template <typename T>
int64_t Index(const T *record, const T *array)
{
    // The subtraction counts in records, so the address the array happened to get drops out and
    // the result is the same from run to run.
    return record ? record - array : -1;
}

// A node or leaf as the file names children: node n, or -1 - leaf n.
int64_t TreeIndex(const WorldNode *node, const Model &world)
{
    // Null needs a value of its own, since -1 already means leaf 0.
    if (!node)
        return INT64_MIN;
    // A contents of -1 marks a node; a record with another value is really a leaf reached through
    // a node pointer.
    if (node->contents == -1)
        return node - world.nodes;
    // The cast back to leaf type makes the subtraction count in leaves. Leaf 0 gives -1 and leaf 4
    // gives -5, so leaves stay below zero and nodes at or above it.
    return -1 - (reinterpret_cast<const WorldLeaf *>(node) - world.leafs);
}

// The order records, polygons, texels is relied on by the braces in Load, by the rows of kMapCases
// and by the line ExpectDigests prints.
struct LoadDigests {
    uint64_t records = 0, polygons = 0, texels = 0;
};

// Reads a loaded world without changing it. It keeps references, so the model and the header must
// outlive it. The header is needed for the lengths of the two lumps that LumpCopy hashes.
class WorldDigest {
public:
    WorldDigest(const Model &world, const WorldFileHeader &header) : world_(world), header_(header) {}

    // Walks the arrays in a fixed order, and that order is part of the result: moving a block or a
    // field here changes the digests even when the loader has not changed. The lengths go in
    // first, through ModelRecord, so an array that grows or shrinks shows too.
    uint64_t Records() const
    {
        Digest d;
        ModelRecord(d, world_);
        // The inline models sit in a global array parallel to the submodels, so they have to be
        // read while this world is still the registered one.
        for (int i = 0; i < world_.num_submodels; ++i)
            ModelRecord(d, mod_inline[i]);
        for (int i = 0; i < world_.num_submodels; ++i) {
            const Submodel &sub = world_.submodels[i];
            d.Floats(sub.mins, 3);
            d.Floats(sub.maxs, 3);
            d.Float(sub.radius);
            d.Int(sub.head_node);
            d.Int(sub.first_face);
            d.Int(sub.num_faces);
        }
        for (int i = 0; i < world_.num_planes; ++i) {
            const Plane &plane = world_.planes[i];
            d.Floats(plane.normal, 3);
            d.Float(plane.dist);
            d.Int(plane.type);
            d.Int(plane.sign_bits);
        }
        for (int i = 0; i < world_.num_vertexes; ++i)
            d.Floats(world_.vertexes[i].position, 3);
        for (int i = 0; i < world_.num_edges; ++i) {
            d.Int(world_.edges[i].vertex[0]);
            d.Int(world_.edges[i].vertex[1]);
        }
        for (int i = 0; i < world_.num_surfedges; ++i)
            d.Int(world_.surfedges[i]);
        for (int i = 0; i < world_.num_texinfo; ++i) {
            const TexInfo &tex = world_.texinfo[i];
            d.Floats(tex.axis_s, 4);
            d.Floats(tex.axis_t, 4);
            d.Int(tex.flags);
            d.Int(tex.num_frames);
            // The link to the next frame becomes an index into the same array, -1 where there is
            // none.
            d.Int(Index(tex.next_frame, world_.texinfo));
            // The image is described by name and size, because its address says nothing that holds
            // from one run to the next. Each texinfo must have an image by now, as the pointer is
            // followed unchecked.
            d.Text(tex.image->name);
            d.Int(tex.image->width);
            d.Int(tex.image->height);
        }
        for (int i = 0; i < world_.num_surfaces; ++i)
            SurfaceRecord(d, world_.surfaces[i]);
        // The entries are pointers to surfaces, so their positions are hashed; this pins the order
        // of surfaces within a leaf.
        for (int i = 0; i < world_.num_leaf_surfaces; ++i)
            d.Int(Index(world_.leaf_surfaces[i], world_.surfaces));
        for (int i = 0; i < world_.num_leafs; ++i) {
            const WorldLeaf &leaf = world_.leafs[i];
            TreeRecord(d, leaf);
            d.Int(leaf.cluster);
            d.Int(leaf.area);
            d.Int(Index(leaf.first_leaf_surface, world_.leaf_surfaces));
            d.Int(leaf.num_leaf_surfaces);
        }
        for (int i = 0; i < world_.num_nodes; ++i) {
            const WorldNode &node = world_.nodes[i];
            TreeRecord(d, node);
            d.Int(Index(node.plane, world_.planes));
            d.Int(TreeIndex(node.children[0], world_));
            d.Int(TreeIndex(node.children[1], world_));
            d.Int(node.first_surface);
            d.Int(node.num_surfaces);
        }
        LumpCopy(d, world_.visibility, WORLD_LUMP_VISIBILITY);
        LumpCopy(d, world_.light_data, WORLD_LUMP_LIGHTING);
        return d.Value();
    }

    // Follows the polygon list of each surface in link order. The offsets pin where a piece was
    // placed, and the floats pin what was written there.
    uint64_t Polygons() const
    {
        Digest d;
        for (int i = 0; i < world_.num_surfaces; ++i) {
            for (const GlPoly *poly = world_.surfaces[i].polys; poly; poly = poly->next) {
                d.Int(HunkOffset(poly));
                d.Int(HunkOffset(poly->chain));
                d.Int(poly->num_verts);
                d.Int(poly->flags);
                // Vertices are hashed by bit pattern across their full VERTEXSIZE floats, so a
                // change in the last bit of one coordinate is a difference.
                for (int v = 0; v < poly->num_verts; ++v)
                    d.Floats(poly->verts[v], VERTEXSIZE);
            }
            // Ends the surface's list. Without it, two polygons on one surface and none on the
            // next would digest like one on each.
            d.Int(-1);
        }
        return d.Value();
    }

private:
    // Distance in bytes from the start of the world's hunk, or -1 for null. Inline models are
    // measured from the same base, so an array they share with the world gets the same offset in
    // both records.
    int64_t HunkOffset(const void *piece) const
    {
        return piece ? static_cast<const char *>(piece) - static_cast<const char *>(world_.hunk) : -1;
    }

    // The fields of a world or inline model record; its arrays are the
    // world's, placed in the world's hunk.
    void ModelRecord(Digest &d, const Model &model) const
    {
        d.Text(model.name);
        d.Int(model.type);
        d.Floats(model.mins, 3);
        d.Floats(model.maxs, 3);
        d.Float(model.radius);
        d.Int(model.first_model_surface);
        d.Int(model.num_model_surfaces);
        d.Int(model.first_node);
        d.Int(model.hunk_size);
        d.Int(HunkOffset(model.hunk));
        // Pairs each array with its count, so that one loop can hash them whatever their element
        // type. The last three have no count here and pass 0; for visibility and light_data the
        // contents are hashed later by LumpCopy.
        const std::pair<int, const void *> arrays[] = {
            {model.num_submodels, model.submodels},     {model.num_planes, model.planes},
            {model.num_leafs, model.leafs},             {model.num_vertexes, model.vertexes},
            {model.num_edges, model.edges},             {model.num_nodes, model.nodes},
            {model.num_texinfo, model.texinfo},         {model.num_surfaces, model.surfaces},
            {model.num_surfedges, model.surfedges},     {model.num_leaf_surfaces, model.leaf_surfaces},
            {0, model.visibility},                      {0, model.light_data},
            {0, model.file_copy},
        };
        for (const auto &[count, array] : arrays) {
            d.Int(count);
            d.Int(HunkOffset(array));
        }
    }

    // The fields nodes and leaves share.
    template <typename Record>
    void TreeRecord(Digest &d, const Record &record) const
    {
        d.Int(record.contents);
        d.Int(record.visible_frame);
        d.Floats(record.mins, 3);
        d.Floats(record.maxs, 3);
        // A record without a parent, such as the root, contributes INT64_MIN.
        d.Int(TreeIndex(record.parent, world_));
    }

    // Takes in the frame numbers, chains and dynamic light fields too, so the values a fresh load
    // leaves in them are held as firmly as the geometry.
    void SurfaceRecord(Digest &d, const Surface &surface) const
    {
        d.Int(surface.visible_frame);
        d.Int(Index(surface.plane, world_.planes));
        d.Int(surface.flags);
        d.Int(surface.first_edge);
        d.Int(surface.num_edges);
        for (int a = 0; a < 2; ++a) {
            d.Int(surface.texture_mins[a]);
            d.Int(surface.extents[a]);
        }
        d.Int(surface.lightmap_s);
        d.Int(surface.lightmap_t);
        d.Int(surface.dynamic_s);
        d.Int(surface.dynamic_t);
        // Ties the surface to the head of the list that Polygons() walks, or -1 if it has no
        // polygons.
        d.Int(HunkOffset(surface.polys));
        d.Int(Index(surface.texture_chain, world_.surfaces));
        d.Int(Index(surface.lightmap_chain, world_.surfaces));
        d.Int(Index(surface.texinfo, world_.texinfo));
        d.Int(surface.dlight_frame);
        d.Int(surface.dlight_bits);
        d.Int(surface.lightmap_page);
        // Here sizeof measures the array inside the record, so the unused style slots are hashed
        // along with the used ones.
        d.Bytes(surface.styles, sizeof surface.styles);
        d.Floats(surface.built_style_light, WORLD_MAX_STYLES);
        // Both pointers are to bytes, so this is a byte offset into the light data, -1 for a
        // surface without samples.
        d.Int(Index(surface.samples, world_.light_data));
    }

    // A lump the world holds a copy of, all of it.
    void LumpCopy(Digest &d, const uint8_t *copy, int lump) const
    {
        // The header is still as it was read from the file, in little-endian order, so the length
        // is converted before use.
        const int32_t length = LittleLong(header_.lumps[lump].length);
        // A missing copy gives -1, which keeps it apart from a copy of an empty lump, whose length
        // is 0.
        d.Int(copy ? length : -1);
        if (copy)
            d.Bytes(copy, static_cast<size_t>(length));
    }

    const Model &world_;
    const WorldFileHeader &header_;
};

// Hashes the uploads in the order they were captured, with their place, size and format, so the
// same texels sent to another spot or in another order give another digest.
uint64_t TexelDigest(const std::vector<PageUpload> &uploads, int pages)
{
    Digest d;
    d.Int(pages);
    for (const PageUpload &upload : uploads) {
        d.Int(upload.texnum);
        d.Int(upload.internal_format);
        d.Int(upload.x);
        d.Int(upload.y);
        d.Int(upload.width);
        d.Int(upload.height);
        d.Int(upload.sub_image);
        // The byte count goes in before the bytes, which fixes where one upload ends and the next
        // begins.
        d.Int(static_cast<int64_t>(upload.texels.size()));
        d.Bytes(upload.texels.data(), upload.texels.size());
    }
    return d.Value();
}

// ---------------------------------------------------------------- loading

struct Setting {
    // Both strings are borrowed, not copied, so they must last until the load is done; the tables
    // below use literals.
    const char *name, *value;
};

// Fixture for both groups of cases: it fills the host's file table from the built game directory,
// then Load runs one registration and digests the outcome.
class LoadDigest : public worldmap::WorldModule {
protected:
    void SetUp() override
    {
        // The base setup has to come first, as the textures are added to the host it prepares.
        WorldModule::SetUp();
        // The wall textures give the polygons their texture coordinates.
        const fs::path base = fs::path(BuildDir()) / "base";
        // Files are keyed by their path below base with forward slashes, so base/textures/a/b
        // becomes textures/a/b. If the folder is missing the iterator throws, and the test fails
        // in setup.
        for (const auto &entry : fs::recursive_directory_iterator(base / "textures"))
            if (entry.is_regular_file())
                host.files[entry.path().lexically_relative(base).generic_string()] = ReadFile(entry.path());
    }

    static std::string ReadFile(const fs::path &path)
    {
        // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as
        // an empty string, which for a map is caught by the size check in Load.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Loads maps/NAME.bsp of the build's game directory with the settings
    // and digests what the load made.
    std::optional<LoadDigests> Load(const std::string &name, std::initializer_list<Setting> settings = {})
    {
        const fs::path map = fs::path(BuildDir()) / "base" / "maps" / (name + ".bsp");
        // The function returns a value, so the ASSERT macros cannot be used in it; it records a
        // failure and returns an empty optional, which the caller must test.
        if (!fs::exists(map)) {
            ADD_FAILURE() << map << " has not been built";
            return std::nullopt;
        }
        const std::string file = ReadFile(map);
        WorldFileHeader header{};
        if (file.size() < sizeof header) {
            ADD_FAILURE() << map << " is too short";
            return std::nullopt;
        }
        // Copied out because the string's bytes carry no promise of alignment for the header type.
        std::memcpy(&header, file.data(), sizeof header);
        host.files["maps/" + name + ".bsp"] = file;
        // Settings go in before registration starts, so that the lightmaps are composed under
        // them.
        for (const Setting &setting : settings)
            host.Set(setting.name, setting.value);

        // Texels a page does not cover go up as the staging image held
        // them; they are the load's own only from a known start.
        std::memset(gl_lms.buffer, 0, sizeof gl_lms.buffer);
        // Marks the end of the earlier output, so the checks below look at the messages of this
        // load alone.
        const size_t printed = host.printed.size();
        // Has to exist before registration begins, so that the load's page uploads are captured.
        UploadCapture capture;
        R_BeginRegistration(name.c_str());
        const Model *world = r_worldmodel;
        // A model with an empty name counts as no world, just like a null pointer.
        if (!world || !world->name[0]) {
            ADD_FAILURE() << name << " did not load: " << host.printed.substr(printed);
            return std::nullopt;
        }
        // A load can report a file it could not read and still finish. This is an EXPECT, so the
        // digests are still computed and compared afterwards.
        EXPECT_EQ(host.printed.find("Couldn't load", printed), std::string::npos) << host.printed.substr(printed);

        const WorldDigest digest(*world, header);
        // The uploads are digested while the capture is still in scope, and the page number is
        // read after the load has settled it.
        return LoadDigests{digest.Records(), digest.Polygons(),
                           TexelDigest(capture.uploads, gl_lms.current_page)};
    }
};

// Uses EXPECT for the three comparisons, so one run reports every part that differs.
void ExpectDigests(const LoadDigests &got, const LoadDigests &want, const std::string &what)
{
    EXPECT_EQ(got.records, want.records) << what << ": the records differ";
    EXPECT_EQ(got.polygons, want.polygons) << what << ": the polygons differ";
    EXPECT_EQ(got.texels, want.texels) << what << ": the page texels differ";
    // Prints all three values even if one differs, so the whole row of the table can be replaced.
    // Zero padding to 16 digits keeps them aligned.
    if (got.records != want.records || got.polygons != want.polygons || got.texels != want.texels)
        std::printf("%s: {0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL}\n", what.c_str(),
                    got.records, got.polygons, got.texels);
}

// ---------------------------------------------------------------- the cases

struct MapCase {
    // Bare map name; Load adds the folder and the extension.
    const char *map;
    LoadDigests want;
};

// GoogleTest finds this through the namespace of MapCase. Without it the parameter would be
// printed as raw bytes, pointer included, which can change from run to run.
void PrintTo(const MapCase &c, std::ostream *out) { *out << c.map; }

class KitMaps : public LoadDigest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(KitMaps, LoadAsBefore)
{
    // Without a started module there is nothing to load with, so the test stops here and shows the
    // server's error.
    ASSERT_TRUE(started) << server->error;
    const MapCase &c = GetParam();
    const std::optional<LoadDigests> got = Load(c.map);
    // Guards the dereference below; Load has already recorded why there is no result.
    ASSERT_TRUE(got);
    ExpectDigests(*got, c.want, c.map);
}

// Records, polygons, page texels.
const MapCase kMapCases[] = {
    {"test_box", {0xb49c4b3328d838fdULL, 0x35acee3df5936147ULL, 0x68580731ce90a217ULL}},
    {"test_rooms", {0x9045b1ac2f51b13dULL, 0xf473f6b0d266805fULL, 0xbd40275ca441dbc9ULL}},
    {"demo", {0x2d875bf33e042e88ULL, 0xbe64e215d706ad55ULL, 0x874d48854541c3ceULL}},
    {"bench", {0x76968eb41a1beb65ULL, 0x44a632d8072d7cd0ULL, 0x12d316bcf5c74aedULL}},
};

// The map name becomes the end of the test name, as in Maps/KitMaps.LoadAsBefore/test_box, so it
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Maps, KitMaps, ::testing::ValuesIn(kMapCases),
                         [](const auto &info) { return std::string(info.param.map); });

// The lightmap modes and scales, on the benchmark map: its faces carry up to
// four styles, and a scale above 1 makes many texels overbright.
struct ModeCase {
    // Names the test. The setting cannot do that: gl_monolightmap occurs in several rows, and a
    // value such as 0.4 holds a character that test names may not have.
    const char *name;
    Setting setting;
    uint64_t texels;
};

void PrintTo(const ModeCase &c, std::ostream *out) { *out << c.setting.name << " " << c.setting.value; }

class BenchModes : public LoadDigest, public ::testing::WithParamInterface<ModeCase> {};

// Compares the texels alone. Load digests the records and polygons as well, but those are held by
// KitMaps, without a changed setting.
TEST_P(BenchModes, ComposeAsBefore)
{
    ASSERT_TRUE(started) << server->error;
    const ModeCase &c = GetParam();
    const std::optional<LoadDigests> got = Load("bench", {c.setting});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->texels, c.texels) << c.setting.name << " " << c.setting.value << ": the page texels differ";
    if (got->texels != c.texels)
        std::printf("%s: 0x%016" PRIx64 "ULL\n", c.name, got->texels);
}

// Each row changes one setting, so a failing row points at one path through the lightmap code.
// Values are passed on as the strings written here, letter case included.
const ModeCase kModeCases[] = {
    {"Modulate", {"gl_modulate", "1.7"}, 0x324663bf7655710aULL},
    {"Saturation", {"gl_coloredlightmaps", "0.4"}, 0x98eba56323506b4eULL},
    {"ColourAndDarkness", {"gl_monolightmap", "c"}, 0x4b13ed8f2b78f739ULL},
    {"Intensity", {"gl_monolightmap", "I"}, 0xc080501fdddb6792ULL},
    {"Luminance", {"gl_monolightmap", "L"}, 0x31618edce268c1c2ULL},
    {"Darkness", {"gl_monolightmap", "A"}, 0xf3c53952a8cf031eULL},
};

INSTANTIATE_TEST_SUITE_P(Modes, BenchModes, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
