// Test-side world maps: a small box room built in memory, record by record,
// and laid out by the content tool's writer, that tests load as it is or
// damage one field at a time; and the fixture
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

#include <vendril/world_file.h>

#include "kit/kit_bsp_file.h"
#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "testgl_client.h"
#include "xserver.h"

namespace worldmap {

using kit::Bytes;

inline void PutLe32(Bytes &out, int64_t value) { kit::put_u32(out, static_cast<uint32_t>(value)); }
inline void SetLe32(Bytes &out, size_t at, int64_t value) { kit::set_u32(out, at, static_cast<uint32_t>(value)); }
inline void SetLe32(std::string &out, size_t at, int64_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
inline void Append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// A map as the content tool's records, laid out by the tool's writer; a
// test damages a record, gives a lump as raw bytes or gives another version.
struct MapSource : kit::BspData {
    int version = WORLD_FILE_VERSION;
    std::map<int, Bytes> raw; // lumps given as bytes, replacing the records

    // Appends a polygon face over the given vertices; `reversed` stores
    // each edge backwards and references it negatively.
    int AddFace(const std::vector<int> &verts, int plane, int texinfo_index, int light,
                bool reversed = false, int side = 0)
    {
        kit::BspFace face{};
        face.plane = plane;
        face.side = side;
        face.first_edge = static_cast<int32_t>(surfedges.size());
        face.num_edges = static_cast<int32_t>(verts.size());
        face.texinfo = texinfo_index;
        face.styles[0] = light >= 0 ? 0 : WORLD_STYLE_NONE;
        face.styles[1] = face.styles[2] = face.styles[3] = WORLD_STYLE_NONE;
        face.light_offset = light;
        for (size_t k = 0; k < verts.size(); ++k) {
            const auto a = static_cast<uint16_t>(verts[k]);
            const auto b = static_cast<uint16_t>(verts[(k + 1) % verts.size()]);
            const auto index = static_cast<int32_t>(edges.size());
            if (reversed) {
                edges.push_back({{b, a}});
                surfedges.push_back(-index);
            } else {
                edges.push_back({{a, b}});
                surfedges.push_back(index);
            }
        }
        faces.push_back(face);
        return static_cast<int>(faces.size()) - 1;
    }

    std::string Build() const
    {
        kit::BspLumps lumps = kit::bsp_write_lumps(*this);
        for (const auto &[index, bytes] : raw)
            lumps[index] = bytes;
        const Bytes file = kit::bsp_write_file(lumps, version);
        return std::string(file.begin(), file.end());
    }
};

// Offset of lump `index` in a built file.
inline size_t LumpOffset(const std::string &file, int index)
{
    uint32_t value;
    std::memcpy(&value, file.data() + offsetof(WorldFileHeader, lumps) + sizeof(WorldFileLump) * index, 4);
    return value;
}

// Samples of a face's lightmap: smax x tmax colours per style.
inline Bytes Samples(int smax, int tmax, uint8_t value)
{
    return Bytes(static_cast<size_t>(smax) * tmax * 3, value);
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
    m.vertices = {
        {0, 0, 0},     {256, 0, 0},   {256, 256, 0},  {0, 256, 0},  // floor 0-3
        {0, 256, 128}, {0, 0, 128},                                 // wall tops 4-5
        {0, 0, 32},    {128, 0, 32},  {128, 128, 32}, {0, 128, 32}, // pool 6-9
        {256, 0, 128}, {256, 256, 128},                             // ceiling 10-11
        {128, 0, 0},   {128, 8, 0},   {128, 8, 64},   {128, 0, 64}, // door 12-15
    };
    m.texinfo = {
        {{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0, "floor", 0},
        {{{0, 1, 0, 0}, {0, 0, 1, 0}}, 0, 0, "wall", 0},
        {{{1, 0, 0, 0}, {0, 1, 0, 0}}, TEXF_WARP, 0, "water", 0},
        {{{1, 0, 0, 0}, {0, 1, 0, 0}}, TEXF_SKY, 0, "sky", 0},
        {{{0, 1, 0, 0}, {0, 0, 1, 0}}, TEXF_ALPHA33, 0, "door", 0},
    };
    // Lightmaps: floor 17 x 17, wall 17 x 9, door 2 x 5.
    m.lighting = Samples(17, 17, 10);
    Append(m.lighting, Samples(17, 9, 20));
    Append(m.lighting, Samples(2, 5, 30));
    m.edges.push_back({{0, 0}}); // edge 0 is never referenced
    m.AddFace({0, 1, 2, 3}, 3, 0, 0);
    m.AddFace({0, 5, 4, 3}, 2, 1, 17 * 17 * 3, true);
    m.AddFace({6, 7, 8, 9}, 4, 2, -1);
    m.AddFace({5, 4, 11, 10}, 5, 3, -1, false, 1);
    m.AddFace({12, 13, 14, 15}, 0, 4, 17 * 17 * 3 + 17 * 9 * 3);
    m.leaf_faces = {0, 1, 2, 3, 0, 3, 4};
    m.leaves = {
        {CONTF_SOLID, -1, 0, {0, 0, 0}, {0, 0, 0}, 0, 0},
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
    m.visibility.push_back(0x03);
    m.visibility.push_back(0x02);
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
    Bytes file(32, 'n');
    PutLe32(file, width);
    PutLe32(file, height);
    PutLe32(file, 100);
    file.resize(100, 0);
    file.resize(file.size() + static_cast<size_t>(width) * height, 2);
    return std::string(file.begin(), file.end());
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
        ASSERT_TRUE(gl->Loaded()) << dlerror();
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
