// World map files (.bsp): the records of every lump the module reads, the
// writer that lays them out and a reader that never trusts the file. The
// checker, mapinfo, the picture and the tests all work on the records the
// reader fills. The file's layout, its limits and its constants are
// vendril/world_file.h's; lumps 10 and 14 to 18 are written empty.
#pragma once

#include "kit/kit_bytes.h"

#include <vendril/world_file.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kit {

// Record sizes of the fixed-size lumps; 0 for the others.
std::size_t bsp_record_size(int lump);

// A leaf's cluster is a signed 16-bit number: the visibility lump may count
// more clusters, but no leaf can name one past 32767.
inline constexpr int BSP_MAX_CLUSTER_NUMBERS = 32768;

struct BspPlane {
    float normal[3];
    float dist;
    std::int32_t type; // 0, 1, 2 along x, y, z; 3 and up otherwise
};

struct BspNode {
    std::int32_t plane;
    std::int32_t children[2]; // >= 0 node, < 0 leaf -1 - v
    std::int16_t mins[3], maxs[3];
    std::uint16_t first_face, num_faces;
};

struct BspTexinfo {
    float vecs[2][4];
    std::int32_t flags;
    std::int32_t value;
    std::string name;  // at most 32 characters, stored without a NUL when 32
    std::int32_t next; // next frame, 0 or negative for none
    bool name_terminated = true;
};

struct BspFace {
    std::int32_t plane; // sign-extended 16-bit
    std::int32_t side;
    std::int32_t first_edge;
    std::int32_t num_edges; // sign-extended 16-bit
    std::int32_t texinfo;   // sign-extended 16-bit
    std::uint8_t styles[4];
    std::int32_t light_offset;
};

struct BspLeaf {
    std::int32_t contents;
    std::int32_t cluster; // sign-extended 16-bit
    std::int32_t area;
    std::int16_t mins[3], maxs[3];
    std::int32_t first_leaf_face; // sign-extended 16-bit
    std::int32_t num_leaf_faces;
};

struct BspEdge {
    std::uint16_t v[2];
};

struct BspModel {
    float mins[3], maxs[3], origin[3];
    std::int32_t head_node, first_face, num_faces;
};

struct BspData {
    std::string entities;
    std::vector<BspPlane> planes;
    std::vector<std::array<float, 3>> vertices;
    Bytes visibility;
    std::vector<BspNode> nodes;
    std::vector<BspTexinfo> texinfo;
    std::vector<BspFace> faces;
    Bytes lighting;
    std::vector<BspLeaf> leaves;
    std::vector<std::int32_t> leaf_faces; // sign-extended 16-bit
    std::vector<BspEdge> edges;
    std::vector<std::int32_t> surfedges;
    std::vector<BspModel> models;
};

// Lays the records out as a file. Values go into their fields as they are;
// the compiler and the checker keep them in range.
Bytes bsp_write(const BspData &data);

// The same in two steps, for files made on purpose to be wrong: the bytes
// of every lump, then the file made of lumps and a version.
using BspLumps = std::array<Bytes, WORLD_LUMP_COUNT>;
BspLumps bsp_write_lumps(const BspData &data);
Bytes bsp_write_file(const BspLumps &lumps, std::int32_t version = WORLD_FILE_VERSION);

// Where each lump lies in the file the reader was given.
struct BspLumpInfo {
    std::uint32_t offset = 0, length = 0;
};

// Reads the header and every lump the module reads, converting fields as
// the module does (16-bit fields sign-extended where it sign-extends them).
// Problems with the header, a lump outside the file or a length that is not
// a multiple of its record size are reported and end the read (false).
bool bsp_read(ByteView file, BspData &data, Report *rep, std::array<BspLumpInfo, WORLD_LUMP_COUNT> *lumps = nullptr);

// A face's texture bounds as the module's loader computes them: the s and t
// of every vertex in single precision, the minimum rounded down and the
// maximum up to a multiple of 16. Faces whose edges or vertices lie outside
// their arrays get ok = false; bounds the loader's 16-bit fields do not
// hold (a start outside -32768 ... 32767 or a size past 32767, which it
// refuses as "Bad surface extents") get in_range = false.
struct FaceExtents {
    bool ok = false;
    bool in_range = false;
    int mins[2] = {0, 0};
    int extents[2] = {0, 0};
    int smax = 0, tmax = 0; // lightmap samples: (extents >> 4) + 1
};
FaceExtents bsp_face_extents(const BspData &data, const BspFace &face);

// The vertex of surface-edge entry `i` of a face as the extents step reads
// it (reference 0 forward), or -1 when out of range.
int bsp_face_vertex(const BspData &data, const BspFace &face, int i);

// True when a face gets a lightmap: its mapping has no sky, warp or alpha
// flag.
bool bsp_face_lit(const BspData &data, const BspFace &face);

// Number of leading style slots that are not 255.
int bsp_face_style_count(const BspFace &face);

// The leaf holding a point, walking from node 0 as the module does (a point
// on a plane goes to the back). -1 when the walk leaves the arrays or takes
// more steps than there are nodes.
int bsp_point_leaf(const BspData &data, const float point[3]);

// The leaves under a model's head node, each once, front subtrees first;
// references outside the arrays are passed over and a node reached twice is
// walked once.
std::vector<int> bsp_model_leaves(const BspData &data, int model);

// The number of clusters in the visibility lump, 0 when it is empty or too
// short to hold the count.
int bsp_cluster_count(const BspData &data);

// Expands cluster `cluster`'s row into `row` ((C + 7) / 8 bytes). False when
// the offset table, the row or a zero run lies outside the lump.
bool bsp_cluster_row(const BspData &data, int cluster, std::vector<std::uint8_t> &row);

// The entity text as key/value blocks: { "key" "value" ... } ... False with
// `error` set ("line N: ...") when the text is not made of such blocks.
struct BspEntity {
    std::vector<std::pair<std::string, std::string>> keys;
    const std::string *get(const std::string &key) const;
};
bool bsp_parse_entities(const std::string &text, std::vector<BspEntity> &out, std::string &error);

// Compresses one row with the zero-run code.
void bsp_compress_row(const std::uint8_t *row, std::size_t length, Bytes &out);

} // namespace kit
