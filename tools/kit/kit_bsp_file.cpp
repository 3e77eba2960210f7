// World map file writer and reader, and the loader's own computations on
// the records (face extents, the point's leaf, visibility rows).
#include "kit/kit_bsp_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace kit {

namespace {

// The lumps that must be sound for bsp_read to succeed, in the order their errors are reported.
// The entity text is left out because it is checked separately and does not decide the result.
constexpr int lumps_read[] = {WORLD_LUMP_PLANES,     WORLD_LUMP_VERTICES, WORLD_LUMP_VISIBILITY,
                              WORLD_LUMP_NODES,      WORLD_LUMP_TEXINFO,  WORLD_LUMP_FACES,
                              WORLD_LUMP_LIGHTING,   WORLD_LUMP_LEAVES,   WORLD_LUMP_LEAF_FACES,
                              WORLD_LUMP_EDGES,      WORLD_LUMP_SURFEDGES, WORLD_LUMP_MODELS};

// Indexed by lump number, so the order must follow the WORLD_LUMP values. The names appear in the
// error reports.
constexpr const char *lump_names[WORLD_LUMP_COUNT] = {
    "entities", "planes",  "vertices",   "visibility", "nodes",   "texture mapping", "faces",
    "lighting", "leaves",  "leaf faces", "lump 10",    "edges",   "surface edges",   "models",
    "lump 14",  "lump 15", "lump 16",    "lump 17",    "lump 18",
};

// Both arrays must have the same element type and length, so a field whose size differs between
// the file record and the memory record fails to compile instead of being cut short.
template <typename T, std::size_t N>
void copy_array(T (&to)[N], const T (&from)[N])
{
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

// The records of a fixed-size lump, each read by `read` from its file
// record.
template <typename Record, typename Out, typename Read>
void read_records(ByteView file, const BspLumpInfo &lump, bool have, std::vector<Out> &out, Read read)
{
    // A lump that failed its check leaves the list empty. The loop itself does not test against
    // the file size and relies on lump_ok for that.
    if (!have)
        return;
    for (std::size_t at = lump.offset, end = at + lump.length; at + sizeof(Record) <= end; at += sizeof(Record))
        out.push_back(read(get_record<Record>(file, at)));
}

} // namespace

// Zero means the lump has no fixed record, as with the entity text and the visibility data.
// Lighting is plain bytes and counts as size 1. The caller takes a remainder only for sizes above
// 1, which also keeps it from dividing by zero.
std::size_t bsp_record_size(int lump)
{
    switch (lump) {
    case WORLD_LUMP_PLANES: return sizeof(WorldFilePlane);
    case WORLD_LUMP_VERTICES: return sizeof(WorldFileVertex);
    case WORLD_LUMP_NODES: return sizeof(WorldFileNode);
    case WORLD_LUMP_TEXINFO: return sizeof(WorldFileTexInfo);
    case WORLD_LUMP_FACES: return sizeof(WorldFileFace);
    case WORLD_LUMP_LIGHTING: return 1;
    case WORLD_LUMP_LEAVES: return sizeof(WorldFileLeaf);
    case WORLD_LUMP_LEAF_FACES: return sizeof(WorldFileLeafFace);
    case WORLD_LUMP_EDGES: return sizeof(WorldFileEdge);
    case WORLD_LUMP_SURFEDGES: return sizeof(WorldFileSurfEdge);
    case WORLD_LUMP_MODELS: return sizeof(WorldFileModel);
    default: return 0;
    }
}

// Turns the records in memory into one byte block per lump, without offsets; bsp_write_file places
// them. Lumps that have no counterpart in BspData stay empty.
BspLumps bsp_write_lumps(const BspData &d)
{
    BspLumps lumps;

    Bytes &ent = lumps[WORLD_LUMP_ENTITIES];
    ent.assign(d.entities.begin(), d.entities.end());
    // The text is closed with a zero byte, so even an empty text gives a lump of one byte.
    // bsp_read ends the text at that zero.
    ent.push_back(0);

    for (const BspPlane &p : d.planes) {
        WorldFilePlane r{};
        copy_array(r.normal, p.normal);
        r.dist = p.dist;
        r.type = p.type;
        put_record(lumps[WORLD_LUMP_PLANES], r);
    }
    for (const auto &v : d.vertices) {
        WorldFileVertex r{};
        std::copy(v.begin(), v.end(), r.position);
        put_record(lumps[WORLD_LUMP_VERTICES], r);
    }
    lumps[WORLD_LUMP_VISIBILITY] = d.visibility;
    for (const BspNode &n : d.nodes) {
        WorldFileNode r{};
        r.plane = n.plane;
        copy_array(r.children, n.children);
        copy_array(r.mins, n.mins);
        copy_array(r.maxs, n.maxs);
        r.first_face = n.first_face;
        r.num_faces = n.num_faces;
        put_record(lumps[WORLD_LUMP_NODES], r);
    }
    for (const BspTexinfo &t : d.texinfo) {
        WorldFileTexInfo r{};
        std::copy(std::begin(t.vecs[0]), std::end(t.vecs[0]), r.axis_s);
        std::copy(std::begin(t.vecs[1]), std::end(t.vecs[1]), r.axis_t);
        r.flags = t.flags;
        r.value = t.value;
        // Copies at most the size of the field and adds no terminator. A shorter name is followed
        // by the zeros of the cleared record, while one that fills the field has none, which
        // bsp_read notes in name_terminated.
        t.name.copy(r.texture, sizeof r.texture);
        r.next_frame = t.next;
        put_record(lumps[WORLD_LUMP_TEXINFO], r);
    }
    for (const BspFace &f : d.faces) {
        WorldFileFace r{};
        // Plane, side, edge count and mapping go into 16-bit fields without a test, so the caller
        // must have kept them at 32767 or below.
        r.plane = static_cast<std::int16_t>(f.plane);
        r.side = static_cast<std::int16_t>(f.side);
        r.first_edge = f.first_edge;
        r.num_edges = static_cast<std::int16_t>(f.num_edges);
        r.texinfo = static_cast<std::int16_t>(f.texinfo);
        copy_array(r.styles, f.styles);
        r.light_offset = f.light_offset;
        put_record(lumps[WORLD_LUMP_FACES], r);
    }
    lumps[WORLD_LUMP_LIGHTING] = d.lighting;
    for (const BspLeaf &l : d.leaves) {
        WorldFileLeaf r{};
        r.contents = l.contents;
        // The cluster, the area and the leaf-face run are narrowed to 16 bits in the same way, and
        // the same limit falls on the caller.
        r.cluster = static_cast<std::int16_t>(l.cluster);
        r.area = static_cast<std::int16_t>(l.area);
        copy_array(r.mins, l.mins);
        copy_array(r.maxs, l.maxs);
        r.first_leaf_face = static_cast<std::int16_t>(l.first_leaf_face);
        r.num_leaf_faces = static_cast<std::int16_t>(l.num_leaf_faces);
        put_record(lumps[WORLD_LUMP_LEAVES], r);
    }
    for (std::int32_t f : d.leaf_faces)
        put_record(lumps[WORLD_LUMP_LEAF_FACES], static_cast<WorldFileLeafFace>(f));
    for (const BspEdge &e : d.edges) {
        WorldFileEdge r{};
        copy_array(r.vertex, e.v);
        put_record(lumps[WORLD_LUMP_EDGES], r);
    }
    for (std::int32_t e : d.surfedges)
        put_record(lumps[WORLD_LUMP_SURFEDGES], static_cast<WorldFileSurfEdge>(e));
    for (const BspModel &m : d.models) {
        WorldFileModel r{};
        copy_array(r.mins, m.mins);
        copy_array(r.maxs, m.maxs);
        copy_array(r.origin, m.origin);
        r.head_node = m.head_node;
        r.first_face = m.first_face;
        r.num_faces = m.num_faces;
        put_record(lumps[WORLD_LUMP_MODELS], r);
    }
    return lumps;
}

// Takes finished lumps and a free choice of version, so a file can also be put together from lumps
// that did not come from bsp_write_lumps.
Bytes bsp_write_file(const BspLumps &lumps, std::int32_t version)
{
    WorldFileHeader header{};
    header.magic = WORLD_FILE_ID;
    header.version = version;
    // Holds the place of the header, whose offsets are known only once the lumps have been laid
    // out behind it.
    Bytes file(sizeof header, 0);
    for (int i = 0; i < WORLD_LUMP_COUNT; i++) {
        // Each lump starts on a multiple of 4. The padding belongs to no lump: one of 5 bytes at
        // offset 200 keeps length 5, and the next starts at 208.
        while (file.size() % 4)
            file.push_back(0);
        header.lumps[i].offset = static_cast<std::int32_t>(file.size());
        header.lumps[i].length = static_cast<std::int32_t>(lumps[i].size());
        file.insert(file.end(), lumps[i].begin(), lumps[i].end());
    }
    Bytes head;
    put_record(head, header);
    // Overwrites the zeros at the front. It must write exactly the bytes reserved above, or it
    // would run into the first lump or leave a gap.
    std::copy(head.begin(), head.end(), file.begin());
    return file;
}

Bytes bsp_write(const BspData &d) { return bsp_write_file(bsp_write_lumps(d)); }

// A bad header ends the read at once with d empty and lump_info untouched. A bad lump only makes
// the result false: the others are still read, so a caller can go on checking what is there.
bool bsp_read(ByteView file, BspData &d, Report *rep, std::array<BspLumpInfo, WORLD_LUMP_COUNT> *lump_info)
{
    d = BspData{};
    if (file.size() < sizeof(WorldFileHeader)) {
        report(rep, "truncated header: %zu bytes, the header takes %zu", file.size(), sizeof(WorldFileHeader));
        return false;
    }
    const auto header = get_record<WorldFileHeader>(file, 0);
    if (header.magic != WORLD_FILE_ID) {
        report(rep, "not a world map: the file does not start with \"" WORLD_FILE_MAGIC "\"");
        return false;
    }
    if (header.version != WORLD_FILE_VERSION) {
        report(rep, "wrong version number %d (should be %d)", header.version, WORLD_FILE_VERSION);
        return false;
    }
    std::array<BspLumpInfo, WORLD_LUMP_COUNT> info{};
    bool ok = true;
    for (int i = 0; i < WORLD_LUMP_COUNT; i++) {
        // Kept as unsigned for the offset arithmetic; lump_ok casts back to signed to refuse
        // negative values.
        info[i].offset = static_cast<std::uint32_t>(header.lumps[i].offset);
        info[i].length = static_cast<std::uint32_t>(header.lumps[i].length);
    }
    if (lump_info)
        *lump_info = info;

    // Tests the place first and the record size second, and reports only the first of the two for
    // a lump. An empty lump passes if its offset lies within the file or at its end.
    auto lump_ok = [&](int i) {
        const BspLumpInfo &l = info[i];
        if (static_cast<std::int32_t>(l.offset) < 0 || static_cast<std::int32_t>(l.length) < 0 ||
            std::uint64_t{l.offset} + l.length > file.size()) {
            report(rep, "%s lump (offset %d, length %d) lies outside the %zu-byte file", lump_names[i],
                   static_cast<std::int32_t>(l.offset), static_cast<std::int32_t>(l.length), file.size());
            return false;
        }
        std::size_t size = bsp_record_size(i);
        if (size > 1 && l.length % size) {
            report(rep, "funny lump size: %s lump of %u bytes is not a multiple of %zu", lump_names[i], l.length, size);
            return false;
        }
        return true;
    };
    bool have[WORLD_LUMP_COUNT] = {};
    for (int i : lumps_read) {
        // The check runs before the result is combined, so one bad lump does not hide the reports
        // on those after it.
        have[i] = lump_ok(i);
        ok = ok && have[i];
    }
    // A misplaced entity lump is reported but does not change ok; the text is then simply empty.
    have[WORLD_LUMP_ENTITIES] = lump_ok(WORLD_LUMP_ENTITIES);

    auto bytes = [&](int i) {
        return have[i] ? Bytes(file.begin() + info[i].offset, file.begin() + info[i].offset + info[i].length)
                       : Bytes{};
    };

    if (have[WORLD_LUMP_ENTITIES]) {
        const char *p = reinterpret_cast<const char *>(file.data() + info[WORLD_LUMP_ENTITIES].offset);
        // Stops at the first zero byte or at the end of the lump, so a text without a terminator
        // does not run on into the following data.
        d.entities.assign(p, strnlen(p, info[WORLD_LUMP_ENTITIES].length));
    }
    read_records<WorldFilePlane>(file, info[WORLD_LUMP_PLANES], have[WORLD_LUMP_PLANES], d.planes,
                                 [](const WorldFilePlane &r) {
                                     BspPlane p{};
                                     copy_array(p.normal, r.normal);
                                     p.dist = r.dist;
                                     p.type = r.type & 0xff; // only the low byte is kept
                                     return p;
                                 });
    read_records<WorldFileVertex>(file, info[WORLD_LUMP_VERTICES], have[WORLD_LUMP_VERTICES], d.vertices,
                                  [](const WorldFileVertex &r) {
                                      return std::array<float, 3>{r.position[0], r.position[1], r.position[2]};
                                  });
    d.visibility = bytes(WORLD_LUMP_VISIBILITY);
    read_records<WorldFileNode>(file, info[WORLD_LUMP_NODES], have[WORLD_LUMP_NODES], d.nodes,
                                [](const WorldFileNode &r) {
                                    BspNode n{};
                                    n.plane = r.plane;
                                    copy_array(n.children, r.children);
                                    copy_array(n.mins, r.mins);
                                    copy_array(n.maxs, r.maxs);
                                    n.first_face = r.first_face;
                                    n.num_faces = r.num_faces;
                                    return n;
                                });
    read_records<WorldFileTexInfo>(file, info[WORLD_LUMP_TEXINFO], have[WORLD_LUMP_TEXINFO], d.texinfo,
                                   [](const WorldFileTexInfo &r) {
                                       BspTexinfo t{};
                                       copy_array(t.vecs[0], r.axis_s);
                                       copy_array(t.vecs[1], r.axis_t);
                                       t.flags = r.flags;
                                       t.value = r.value;
                                       std::size_t len = strnlen(r.texture, sizeof r.texture);
                                       t.name.assign(r.texture, len);
                                       // A name that fills the whole field has no room for a zero.
                                       // It is kept in full, and the flag lets a caller tell it
                                       // from a terminated one.
                                       t.name_terminated = len < sizeof r.texture;
                                       t.next = r.next_frame;
                                       return t;
                                   });
    read_records<WorldFileFace>(file, info[WORLD_LUMP_FACES], have[WORLD_LUMP_FACES], d.faces,
                                [](const WorldFileFace &r) {
                                    BspFace f{};
                                    f.plane = r.plane;
                                    f.side = r.side;
                                    f.first_edge = r.first_edge;
                                    f.num_edges = r.num_edges;
                                    f.texinfo = r.texinfo;
                                    copy_array(f.styles, r.styles);
                                    f.light_offset = r.light_offset;
                                    return f;
                                });
    d.lighting = bytes(WORLD_LUMP_LIGHTING);
    read_records<WorldFileLeaf>(file, info[WORLD_LUMP_LEAVES], have[WORLD_LUMP_LEAVES], d.leaves,
                                [](const WorldFileLeaf &r) {
                                    BspLeaf l{};
                                    l.contents = r.contents;
                                    l.cluster = r.cluster;
                                    l.area = r.area;
                                    copy_array(l.mins, r.mins);
                                    copy_array(l.maxs, r.maxs);
                                    l.first_leaf_face = r.first_leaf_face;
                                    l.num_leaf_faces = r.num_leaf_faces;
                                    return l;
                                });
    read_records<WorldFileLeafFace>(file, info[WORLD_LUMP_LEAF_FACES], have[WORLD_LUMP_LEAF_FACES], d.leaf_faces,
                                    [](WorldFileLeafFace r) { return std::int32_t{r}; });
    read_records<WorldFileEdge>(file, info[WORLD_LUMP_EDGES], have[WORLD_LUMP_EDGES], d.edges,
                                [](const WorldFileEdge &r) { return BspEdge{{r.vertex[0], r.vertex[1]}}; });
    read_records<WorldFileSurfEdge>(file, info[WORLD_LUMP_SURFEDGES], have[WORLD_LUMP_SURFEDGES], d.surfedges,
                                    [](WorldFileSurfEdge r) { return std::int32_t{r}; });
    read_records<WorldFileModel>(file, info[WORLD_LUMP_MODELS], have[WORLD_LUMP_MODELS], d.models,
                                 [](const WorldFileModel &r) {
                                     BspModel m{};
                                     copy_array(m.mins, r.mins);
                                     copy_array(m.maxs, r.maxs);
                                     copy_array(m.origin, r.origin);
                                     m.head_node = r.head_node;
                                     m.first_face = r.first_face;
                                     m.num_faces = r.num_faces;
                                     return m;
                                 });
    return ok;
}

// A surface edge is an edge index whose sign gives the direction: 7 yields the first vertex of
// edge 7, -7 its second. Edge 0 has no negative form and can be walked forward only. The result is
// -1 when a step of the chain points outside its list, but i is not compared with the face's edge
// count.
int bsp_face_vertex(const BspData &d, const BspFace &f, int i)
{
    // Added in 64 bits, because first_edge comes straight from the file and may lie near the limit
    // of 32 bits.
    std::int64_t at = std::int64_t{f.first_edge} + i;
    if (at < 0 || at >= static_cast<std::int64_t>(d.surfedges.size()))
        return -1;
    std::int32_t e = d.surfedges[static_cast<std::size_t>(at)];
    // The smallest 32-bit integer has no positive counterpart, so it must be caught before the
    // negation below.
    if (e == INT32_MIN)
        return -1;
    std::int32_t index = e >= 0 ? e : -e;
    if (index >= static_cast<std::int32_t>(d.edges.size()))
        return -1;
    int v = d.edges[index].v[e >= 0 ? 0 : 1];
    return v < static_cast<int>(d.vertices.size()) ? v : -1;
}

// Has two kinds of failure. A broken reference returns before ok is set, while a face whose
// numbers do not fit gets ok but loses in_range. Callers have to look at both before using the
// grid.
FaceExtents bsp_face_extents(const BspData &d, const BspFace &f)
{
    FaceExtents out;
    if (f.texinfo < 0 || f.texinfo >= static_cast<int>(d.texinfo.size()) || f.num_edges < 0)
        return out;
    const BspTexinfo &tex = d.texinfo[f.texinfo];
    // Single precision throughout, as the loader computes them: the rounding
    // of these sums decides the sample grid.
    float mins[2] = {999999.0f, 999999.0f};
    float maxs[2] = {-99999.0f, -99999.0f};
    for (int i = 0; i < f.num_edges; i++) {
        int v = bsp_face_vertex(d, f, i);
        if (v < 0)
            return out;
        const auto &p = d.vertices[v];
        for (int j = 0; j < 2; j++) {
            const float *a = tex.vecs[j];
            float val = p[0] * a[0] + p[1] * a[1] + p[2] * a[2] + a[3];
            if (val < mins[j])
                mins[j] = val;
            if (val > maxs[j])
                maxs[j] = val;
        }
    }
    out.in_range = true;
    for (int j = 0; j < 2; j++) {
        // Rounds outward to whole steps of 16. Values from 5 to 50 give bmin 0 and bmax 4, so the
        // minimum is 0 and the extent 64. Held as double, the results can be tested for range
        // before they are cast to int.
        const double bmin = std::floor(mins[j] / 16.0f);
        const double bmax = std::ceil(maxs[j] / 16.0f);
        const double texture_min = bmin * 16, extent = (bmax - bmin) * 16;
        // A face without edges still has its start values: 999999 gives a minimum of 999984 and
        // fails here. The test is written as a negation so that a value that is not a number would
        // fail too.
        if (!(texture_min >= -32768 && texture_min <= 32767 && extent >= 0 && extent <= 32767)) {
            out.in_range = false;
            continue;
        }
        out.mins[j] = static_cast<int>(texture_min);
        out.extents[j] = static_cast<int>(extent);
    }
    // One sample more than there are steps, since both ends carry one: an extent of 64 is 4 steps
    // and 5 samples.
    out.smax = (out.extents[0] >> 4) + 1;
    out.tmax = (out.extents[1] >> 4) + 1;
    out.ok = true;
    return out;
}

// A face with an invalid texture mapping counts as unlit, so the flags are not read through a bad
// index.
bool bsp_face_lit(const BspData &d, const BspFace &f)
{
    if (f.texinfo < 0 || f.texinfo >= static_cast<int>(d.texinfo.size()))
        return false;
    return !(d.texinfo[f.texinfo].flags & (TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66));
}

// Counts up to the first unused slot; a style stored after a gap is not counted.
int bsp_face_style_count(const BspFace &f)
{
    int n = 0;
    while (n < WORLD_MAX_STYLES && f.styles[n] != WORLD_STYLE_NONE)
        n++;
    return n;
}

// Walks down from node 0, so it answers for the tree rooted there and not for that of another
// model. Returns -1 for an empty tree or a reference that leads outside the lists.
int bsp_point_leaf(const BspData &d, const float p[3])
{
    if (d.nodes.empty())
        return -1;
    std::int32_t ref = 0;
    // A path without a loop passes each node at most once and needs one more turn to resolve the
    // leaf, hence the <=. A tree that loops runs out of steps and ends in -1.
    for (std::size_t steps = 0; steps <= d.nodes.size(); steps++) {
        if (ref < 0) {
            // Negative references name leaves, shifted by one so that leaf 0 can be told from node
            // 0: -1 is leaf 0 and -3 is leaf 2.
            std::int64_t leaf = -1 - std::int64_t{ref};
            return leaf < static_cast<std::int64_t>(d.leaves.size()) ? static_cast<int>(leaf) : -1;
        }
        if (ref >= static_cast<std::int32_t>(d.nodes.size()))
            return -1;
        const BspNode &n = d.nodes[ref];
        if (n.plane < 0 || n.plane >= static_cast<std::int32_t>(d.planes.size()))
            return -1;
        const BspPlane &pl = d.planes[n.plane];
        float dist = p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist;
        // A point exactly on the plane goes to the second child, the back side.
        ref = n.children[dist > 0 ? 0 : 1];
    }
    return -1;
}

// Walks the model's tree with its own stack instead of recursion, so a deep tree cannot exhaust
// the call stack. References outside the lists are passed over without a report, and a bad model
// number gives an empty list. The head node may itself be a negative leaf reference.
std::vector<int> bsp_model_leaves(const BspData &d, int model)
{
    std::vector<int> out;
    if (model < 0 || model >= static_cast<int>(d.models.size()))
        return out;
    std::vector<char> node_seen(d.nodes.size(), 0), leaf_seen(d.leaves.size(), 0);
    std::vector<std::int32_t> stack{d.models[model].head_node};
    while (!stack.empty()) {
        const std::int32_t ref = stack.back();
        stack.pop_back();
        if (ref < 0) {
            const std::int64_t leaf = -1 - std::int64_t{ref};
            if (leaf < static_cast<std::int64_t>(d.leaves.size()) && !leaf_seen[leaf]++)
                out.push_back(static_cast<int>(leaf));
        } else if (ref < static_cast<std::int32_t>(d.nodes.size()) && !node_seen[ref]++) {
            // The second child is pushed first so that the first is taken off first, which gives
            // the leaves front side before back.
            stack.push_back(d.nodes[ref].children[1]);
            stack.push_back(d.nodes[ref].children[0]);
        }
    }
    return out;
}

// The number is returned as the file has it and may be negative or far too large; callers must
// test it, as bsp_cluster_row does. A lump too short to hold it counts as zero clusters.
int bsp_cluster_count(const BspData &d) { return d.visibility.size() >= 4 ? get_s32(d.visibility, 0) : 0; }

// Expands one visibility row to one bit per cluster. When the cluster or its offset is refused,
// row is left as it was; when the packed data turns out bad, row holds what was expanded so far,
// so it is of use only after a true result.
bool bsp_cluster_row(const BspData &d, int cluster, std::vector<std::uint8_t> &row)
{
    const Bytes &vis = d.visibility;
    int clusters = bsp_cluster_count(d);
    if (clusters <= 0 || clusters > WORLD_MAX_CLUSTERS || cluster < 0 || cluster >= clusters)
        return false;
    // The lump starts with the count, then 8 bytes per cluster, of which the first four are the
    // row's offset from the start of the lump. For 10 clusters the table ends at 84, and cluster 3
    // has its entry at 28. This test also covers the read of the offset below.
    std::size_t table_end = 4 + 8 * static_cast<std::size_t>(clusters);
    if (table_end > vis.size())
        return false;
    std::int32_t offset = get_s32(vis, 4 + 8 * static_cast<std::size_t>(cluster));
    if (offset < 0 || static_cast<std::size_t>(offset) >= vis.size())
        return false;
    // Rounded up to whole bytes: 10 clusters take 2.
    std::size_t length = (static_cast<std::size_t>(clusters) + 7) / 8;
    row.assign(length, 0);
    std::size_t in = static_cast<std::size_t>(offset), out = 0;
    // The loader reads a row for at most twice its length and two bytes:
    // an honest row never needs more (a zero run costs two bytes and
    // stands for at least one).
    const std::size_t longest = 2 * length + 2;
    while (out < length) {
        if (in >= vis.size() || in - static_cast<std::size_t>(offset) >= longest)
            return false;
        std::uint8_t b = vis[in++];
        // A nonzero byte stands for itself, and a zero is followed by the number of zeros it
        // stands for. The packed bytes 5, 0, 3, 1 expand to 5, 0, 0, 0, 1.
        if (b) {
            row[out++] = b;
            continue;
        }
        if (in >= vis.size())
            return false;
        // A run of 0 consumes input without filling the row, so the loop depends on the limits on
        // the input, not on the output, to come to an end.
        std::size_t run = vis[in++];
        if (out + run > length) {
            // A run may end the row early but must not pass the module's
            // 8192-byte buffer; the expanded bytes past the row are unused.
            if (out + run > WORLD_MAX_VIS_ROW)
                return false;
            run = length - out;
        }
        out += run; // the row is already zero there
    }
    return true;
}

// Returns the first value when a key occurs more than once. The pointer leads into the entity's
// own list and holds only while that list is unchanged; null means the key is absent, which
// differs from a key with an empty value.
const std::string *BspEntity::get(const std::string &key) const
{
    for (const auto &kv : keys)
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

// Reads a series of blocks in braces, each holding pairs of quoted strings. Empty text succeeds
// with no entities. On failure, out keeps the entities completed before the error, and error is
// written only then.
bool bsp_parse_entities(const std::string &text, std::vector<BspEntity> &out, std::string &error)
{
    out.clear();
    int line = 1;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            // Lines are counted here alone, which is enough because a quoted string may not
            // contain a line break.
            if (text[i] == '\n')
                line++;
            i++;
        }
    };
    auto quoted = [&](std::string &s) {
        // On failure the position does not move, so the message names the line where the string
        // should have begun.
        if (i >= text.size() || text[i] != '"')
            return false;
        std::size_t end = text.find('"', i + 1);
        // There are no escapes: the next quote ends the string. When no line break follows, find
        // returns the largest possible value and the comparison lets the string through.
        if (end == std::string::npos || text.find('\n', i + 1) < end)
            return false;
        s = text.substr(i + 1, end - i - 1);
        i = end + 1;
        return true;
    };
    auto fail = [&](const char *what) {
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    for (skip_space(); i < text.size(); skip_space()) {
        if (text[i] != '{')
            return fail("expected '{'");
        i++;
        BspEntity e;
        for (;;) {
            skip_space();
            if (i >= text.size())
                return fail("entity is not closed");
            // A block closed at once is accepted and gives an entity without keys.
            if (text[i] == '}') {
                i++;
                break;
            }
            std::string key, value;
            if (!quoted(key))
                return fail("expected a quoted key");
            // Line breaks count as space too, so a value may stand on the line after its key.
            skip_space();
            if (!quoted(value))
                return fail("expected a quoted value");
            e.keys.emplace_back(std::move(key), std::move(value));
        }
        out.push_back(std::move(e));
    }
    return true;
}

// Packs a row in the form bsp_cluster_row expands and appends it, so the caller must note the size
// of out beforehand as the row's offset. A row byte costs at most two packed bytes, which stays
// within the reader's limit.
void bsp_compress_row(const std::uint8_t *row, std::size_t length, Bytes &out)
{
    for (std::size_t i = 0; i < length;) {
        if (row[i]) {
            out.push_back(row[i++]);
            continue;
        }
        std::size_t run = 0;
        // The count has to fit in one byte, so longer runs are split: 300 zeros become 0, 255, 0,
        // 45. Zeros at the end of the row are written out as well, because the reader goes on
        // until the row is full.
        while (i < length && !row[i] && run < 255) {
            run++;
            i++;
        }
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(run));
    }
}

} // namespace kit
