// Test-side world maps: a small box room built in memory, record by record,
// that tests load as it is or damage one field at a time; and the fixture
// that starts the module on the test GL driver so maps load with their
// textures.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "testgl/testgl.h"
#include "xserver.h"

namespace worldmap {

inline void PutU8(std::string &out, int value) { out.push_back(static_cast<char>(value & 0xff)); }
inline void PutLe16(std::string &out, int value)
{
    PutU8(out, value);
    PutU8(out, value >> 8);
}
inline void PutLe32(std::string &out, int64_t value)
{
    PutLe16(out, static_cast<int>(value & 0xffff));
    PutLe16(out, static_cast<int>((value >> 16) & 0xffff));
}
inline void PutFloat(std::string &out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutLe32(out, bits);
}
inline void SetLe32(std::string &out, size_t at, int64_t value)
{
    std::string word;
    PutLe32(word, value);
    out.replace(at, 4, word);
}

struct PlaneRec {
    float normal[3];
    float dist;
    int type;
};
struct NodeRec {
    int plane;
    int children[2];
    int16_t mins[3], maxs[3];
    uint16_t first_face, num_faces;
};
struct TexRec {
    float s[4], t[4];
    int flags;
    std::string name; // up to 32 bytes, stored without a terminator when 32
    int next;
};
struct FaceRec {
    int16_t plane, side;
    int32_t first_edge;
    int16_t num_edges;
    int16_t texinfo;
    uint8_t styles[4];
    int32_t light;
};
struct LeafRec {
    int contents;
    int16_t cluster, area;
    int16_t mins[3], maxs[3];
    int16_t first_face, num_faces;
};
struct ModelRec {
    float mins[3], maxs[3], origin[3];
    int head_node, first_face, num_faces;
};

enum Lump {
    kPlanes = 1, kVertexes = 2, kVisibility = 3, kNodes = 4, kTexinfo = 5, kFaces = 6,
    kLighting = 7, kLeafs = 8, kLeafFaces = 9, kEdges = 11, kSurfEdges = 12, kModels = 13,
};
constexpr int kNumLumps = 19;
constexpr size_t kHeaderSize = 160;

// A map as records; Build() lays it out as a file.
struct MapSource {
    int version = 38;
    std::vector<PlaneRec> planes;
    std::vector<std::array<float, 3>> vertexes;
    std::string visibility;
    std::vector<NodeRec> nodes;
    std::vector<TexRec> texinfo;
    std::vector<FaceRec> faces;
    std::string lighting;
    std::vector<LeafRec> leafs;
    std::vector<int16_t> leaf_faces;
    std::vector<std::array<uint16_t, 2>> edges;
    std::vector<int32_t> surfedges;
    std::vector<ModelRec> models;
    std::map<int, std::string> raw; // lumps given as bytes, replacing the records

    // Appends a polygon face over the given vertices; `reversed` stores
    // each edge backwards and references it negatively.
    int AddFace(const std::vector<int> &verts, int plane, int texinfo_index, int light,
                bool reversed = false, int side = 0)
    {
        FaceRec face{};
        face.plane = static_cast<int16_t>(plane);
        face.side = static_cast<int16_t>(side);
        face.first_edge = static_cast<int32_t>(surfedges.size());
        face.num_edges = static_cast<int16_t>(verts.size());
        face.texinfo = static_cast<int16_t>(texinfo_index);
        face.styles[0] = light >= 0 ? 0 : 255;
        face.styles[1] = face.styles[2] = face.styles[3] = 255;
        face.light = light;
        for (size_t k = 0; k < verts.size(); ++k) {
            const auto a = static_cast<uint16_t>(verts[k]);
            const auto b = static_cast<uint16_t>(verts[(k + 1) % verts.size()]);
            const auto index = static_cast<int32_t>(edges.size());
            if (reversed) {
                edges.push_back({b, a});
                surfedges.push_back(-index);
            } else {
                edges.push_back({a, b});
                surfedges.push_back(index);
            }
        }
        faces.push_back(face);
        return static_cast<int>(faces.size()) - 1;
    }

    std::string Lump(int index) const
    {
        if (auto found = raw.find(index); found != raw.end())
            return found->second;
        std::string out;
        switch (index) {
        case kPlanes:
            for (const PlaneRec &p : planes) {
                for (float f : p.normal)
                    PutFloat(out, f);
                PutFloat(out, p.dist);
                PutLe32(out, p.type);
            }
            break;
        case kVertexes:
            for (const auto &v : vertexes)
                for (float f : v)
                    PutFloat(out, f);
            break;
        case kVisibility:
            return visibility;
        case kNodes:
            for (const NodeRec &n : nodes) {
                PutLe32(out, n.plane);
                PutLe32(out, n.children[0]);
                PutLe32(out, n.children[1]);
                for (int16_t v : n.mins)
                    PutLe16(out, v);
                for (int16_t v : n.maxs)
                    PutLe16(out, v);
                PutLe16(out, n.first_face);
                PutLe16(out, n.num_faces);
            }
            break;
        case kTexinfo:
            for (const TexRec &t : texinfo) {
                for (float f : t.s)
                    PutFloat(out, f);
                for (float f : t.t)
                    PutFloat(out, f);
                PutLe32(out, t.flags);
                PutLe32(out, 0);
                std::string name = t.name.substr(0, 32);
                name.resize(32, '\0');
                out += name;
                PutLe32(out, t.next);
            }
            break;
        case kFaces:
            for (const FaceRec &f : faces) {
                PutLe16(out, f.plane);
                PutLe16(out, f.side);
                PutLe32(out, f.first_edge);
                PutLe16(out, f.num_edges);
                PutLe16(out, f.texinfo);
                for (uint8_t s : f.styles)
                    PutU8(out, s);
                PutLe32(out, f.light);
            }
            break;
        case kLighting:
            return lighting;
        case kLeafs:
            for (const LeafRec &l : leafs) {
                PutLe32(out, l.contents);
                PutLe16(out, l.cluster);
                PutLe16(out, l.area);
                for (int16_t v : l.mins)
                    PutLe16(out, v);
                for (int16_t v : l.maxs)
                    PutLe16(out, v);
                PutLe16(out, l.first_face);
                PutLe16(out, l.num_faces);
                PutLe32(out, 0);
            }
            break;
        case kLeafFaces:
            for (int16_t f : leaf_faces)
                PutLe16(out, f);
            break;
        case kEdges:
            for (const auto &e : edges) {
                PutLe16(out, e[0]);
                PutLe16(out, e[1]);
            }
            break;
        case kSurfEdges:
            for (int32_t e : surfedges)
                PutLe32(out, e);
            break;
        case kModels:
            for (const ModelRec &m : models) {
                for (float f : m.mins)
                    PutFloat(out, f);
                for (float f : m.maxs)
                    PutFloat(out, f);
                for (float f : m.origin)
                    PutFloat(out, f);
                PutLe32(out, m.head_node);
                PutLe32(out, m.first_face);
                PutLe32(out, m.num_faces);
            }
            break;
        default:
            break;
        }
        return out;
    }

    std::string Build() const
    {
        std::string file = "KBSP";
        PutLe32(file, version);
        file.resize(kHeaderSize, '\0');
        for (int i = 0; i < kNumLumps; ++i) {
            const std::string bytes = Lump(i);
            while (file.size() % 4)
                file.push_back('\0');
            SetLe32(file, 8 + 8 * i, static_cast<int64_t>(file.size()));
            SetLe32(file, 12 + 8 * i, static_cast<int64_t>(bytes.size()));
            file += bytes;
        }
        return file;
    }
};

// Offset of lump `index` in a built file.
inline size_t LumpOffset(const std::string &file, int index)
{
    uint32_t value;
    std::memcpy(&value, file.data() + 8 + 8 * index, 4);
    return value;
}

// Samples of a face's lightmap: smax x tmax colours per style.
inline std::string Samples(int smax, int tmax, uint8_t value)
{
    return std::string(static_cast<size_t>(smax) * tmax * 3, static_cast<char>(value));
}

// The box room. It is split at x = 128 into two halves, one cluster each:
//   node 0 (x = 128): front node 1, back node 2
//   node 1 (x = 256): front leaf 0 (solid), back leaf 2 (cluster 1, area 1)
//   node 2 (x = 0):   front leaf 1 (cluster 0, area 0), back leaf 0
//   node 3 (x = 128): the door's tree, leaf 3 in front, leaf 0 behind.
// Faces: 0 the lit floor (z = 0), 1 the lit wall at x = 0 (edges stored
// backwards), 2 a pool of water at z = 32, 3 the sky ceiling (z = 128,
// plane facing down), 4 the door (lit, translucent). Cluster 0 sees both
// clusters, cluster 1 only itself.
inline MapSource BoxRoom()
{
    MapSource m;
    m.planes = {
        {{1, 0, 0}, 128, 0}, {{1, 0, 0}, 256, 0}, {{1, 0, 0}, 0, 0},
        {{0, 0, 1}, 0, 2},   {{0, 0, 1}, 32, 2},  {{0, 0, -1}, -128, 2},
    };
    m.vertexes = {
        {0, 0, 0},     {256, 0, 0},   {256, 256, 0},  {0, 256, 0},  // floor 0-3
        {0, 256, 128}, {0, 0, 128},                                 // wall tops 4-5
        {0, 0, 32},    {128, 0, 32},  {128, 128, 32}, {0, 128, 32}, // pool 6-9
        {256, 0, 128}, {256, 256, 128},                             // ceiling 10-11
        {128, 0, 0},   {128, 8, 0},   {128, 8, 64},   {128, 0, 64}, // door 12-15
    };
    m.texinfo = {
        {{1, 0, 0, 0}, {0, 1, 0, 0}, 0, "floor", 0},
        {{0, 1, 0, 0}, {0, 0, 1, 0}, 0, "wall", 0},
        {{1, 0, 0, 0}, {0, 1, 0, 0}, 0x8, "water", 0},
        {{1, 0, 0, 0}, {0, 1, 0, 0}, 0x4, "sky", 0},
        {{0, 1, 0, 0}, {0, 0, 1, 0}, 0x10, "door", 0},
    };
    // Lightmaps: floor 17 x 17, wall 17 x 9, door 2 x 5.
    m.lighting = Samples(17, 17, 10) + Samples(17, 9, 20) + Samples(2, 5, 30);
    m.edges.push_back({0, 0}); // edge 0 is never referenced
    m.AddFace({0, 1, 2, 3}, 3, 0, 0);
    m.AddFace({0, 5, 4, 3}, 2, 1, 17 * 17 * 3, true);
    m.AddFace({6, 7, 8, 9}, 4, 2, -1);
    m.AddFace({5, 4, 11, 10}, 5, 3, -1, false, 1);
    m.AddFace({12, 13, 14, 15}, 0, 4, 17 * 17 * 3 + 17 * 9 * 3);
    m.leaf_faces = {0, 1, 2, 3, 0, 3, 4};
    m.leafs = {
        {1, -1, 0, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {0, 0, 0, {0, 0, 0}, {128, 256, 128}, 0, 4},
        {0, 1, 1, {128, 0, 0}, {256, 256, 128}, 4, 2},
        {0, -1, 0, {128, 0, 0}, {136, 8, 64}, 6, 1},
    };
    m.nodes = {
        {0, {1, 2}, {0, 0, 0}, {256, 256, 128}, 0, 1},
        {1, {-1, -3}, {128, 0, 0}, {256, 256, 128}, 0, 0},
        {2, {-2, -1}, {0, 0, 0}, {128, 256, 128}, 1, 1},
        {0, {-4, -1}, {128, 0, 0}, {136, 8, 64}, 4, 1},
    };
    // Two clusters, rows of one byte: 0x03 and 0x02.
    PutLe32(m.visibility, 2);
    PutLe32(m.visibility, 20);
    PutLe32(m.visibility, 20);
    PutLe32(m.visibility, 21);
    PutLe32(m.visibility, 21);
    m.visibility += "\x03\x02";
    m.models = {
        {{0, 0, 0}, {256, 256, 128}, {0, 0, 0}, 0, 0, 4},
        {{0, 0, 0}, {10, 10, 10}, {128, 4, 32}, 3, 4, 1},
    };
    return m;
}

// ---------------------------------------------------------------- module start

// The start-up pictures' palette: index i is (i, 255 - i, i / 2).
inline std::array<uint8_t, 3> StartupPalette(int index)
{
    return {static_cast<uint8_t>(index), static_cast<uint8_t>(255 - index),
            static_cast<uint8_t>(index / 2)};
}

// A wall texture of one colour.
inline std::string WalFile(int width, int height)
{
    std::string file(32, 'n');
    PutLe32(file, width);
    PutLe32(file, height);
    PutLe32(file, 100);
    file.resize(100, '\0');
    file.append(static_cast<size_t>(width) * height, '\x02');
    return file;
}

// Lines of /proc/self/maps: the process's memory mappings.
inline int MappingCount()
{
    std::ifstream in("/proc/self/maps");
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// The test GL driver that start-up loaded, for its call counters.
struct TestGl {
    void *handle = dlopen(TestDriverPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ~TestGl()
    {
        if (handle)
            dlclose(handle);
    }
    TestGl() = default;
    TestGl(const TestGl &) = delete;
    TestGl &operator=(const TestGl &) = delete;
    template <typename Fn>
    Fn Get(const char *name) const
    {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
    void Reset() const { Get<testgl_reset_fn>("testgl_reset")(); }
    uint64_t Count(const char *name) const
    {
        return Get<testgl_call_count_fn>("testgl_call_count")(name);
    }
};

// The module started on the test GL driver on a private X server, with the
// start-up pictures served; maps are added to host.files by each test.
class WorldModule : public ModuleOnX {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started) << server->error;
        ServeStartupFiles(host, StartupPalette, '\x01');
        host.Set("gl_driver", TestDriverPath());
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        running = true;
        gl = std::make_unique<TestGl>();
        ASSERT_NE(gl->handle, nullptr) << dlerror();
    }

    void TearDown() override
    {
        gl.reset();
        if (running)
            R_Shutdown();
        // Every file the module loaded went back to the host.
        EXPECT_EQ(host.open_files, 0);
    }

    RecordingHost host;
    bool running = false;
    std::unique_ptr<TestGl> gl;
};

} // namespace worldmap
