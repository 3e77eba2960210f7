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

constexpr std::size_t record_sizes[BSP_LUMPS] = {
    0,  // entities
    20, // planes
    12, // vertices
    0,  // visibility
    28, // nodes
    76, // texture mapping
    20, // faces
    1,  // lighting
    28, // leaves
    2,  // leaf faces
    0,  // (not read)
    4,  // edges
    4,  // surface edges
    48, // models
    0,  0, 0, 0, 0,
};

constexpr int lumps_read[] = {LUMP_PLANES,   LUMP_VERTICES, LUMP_VISIBILITY, LUMP_NODES, LUMP_TEXINFO,   LUMP_FACES,
                              LUMP_LIGHTING, LUMP_LEAVES,   LUMP_LEAF_FACES, LUMP_EDGES, LUMP_SURFEDGES, LUMP_MODELS};

constexpr const char *lump_names[BSP_LUMPS] = {
    "entities", "planes",  "vertices",   "visibility", "nodes",   "texture mapping", "faces",
    "lighting", "leaves",  "leaf faces", "lump 10",    "edges",   "surface edges",   "models",
    "lump 14",  "lump 15", "lump 16",    "lump 17",    "lump 18",
};

std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bits_float(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void put_float(Bytes &out, float f) { put_u32(out, float_bits(f)); }
void put_s16(Bytes &out, int v) { put_u16(out, static_cast<unsigned>(v) & 0xFFFF); }
void put_s32(Bytes &out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }

float get_float(ByteView b, std::size_t at) { return bits_float(get_u32(b, at)); }
std::int32_t get_s16(ByteView b, std::size_t at) { return static_cast<std::int16_t>(get_u16(b, at)); }

} // namespace

std::size_t bsp_record_size(int lump) { return lump >= 0 && lump < BSP_LUMPS ? record_sizes[lump] : 0; }

Bytes bsp_write(const BspData &d)
{
    Bytes lumps[BSP_LUMPS];

    Bytes &ent = lumps[LUMP_ENTITIES];
    ent.assign(d.entities.begin(), d.entities.end());
    ent.push_back(0);

    for (const BspPlane &p : d.planes) {
        for (float n : p.normal)
            put_float(lumps[LUMP_PLANES], n);
        put_float(lumps[LUMP_PLANES], p.dist);
        put_s32(lumps[LUMP_PLANES], p.type);
    }
    for (const auto &v : d.vertices)
        for (float c : v)
            put_float(lumps[LUMP_VERTICES], c);
    lumps[LUMP_VISIBILITY] = d.visibility;
    for (const BspNode &n : d.nodes) {
        Bytes &o = lumps[LUMP_NODES];
        put_s32(o, n.plane);
        put_s32(o, n.children[0]);
        put_s32(o, n.children[1]);
        for (int v : n.mins)
            put_s16(o, v);
        for (int v : n.maxs)
            put_s16(o, v);
        put_u16(o, n.first_face);
        put_u16(o, n.num_faces);
    }
    for (const BspTexinfo &t : d.texinfo) {
        Bytes &o = lumps[LUMP_TEXINFO];
        for (const auto &vec : t.vecs)
            for (float f : vec)
                put_float(o, f);
        put_s32(o, t.flags);
        put_s32(o, t.value);
        std::size_t n = std::min<std::size_t>(t.name.size(), 31);
        o.insert(o.end(), t.name.begin(), t.name.begin() + static_cast<std::ptrdiff_t>(n));
        put_zeros(o, 32 - n);
        put_s32(o, t.next);
    }
    for (const BspFace &f : d.faces) {
        Bytes &o = lumps[LUMP_FACES];
        put_s16(o, f.plane);
        put_s16(o, f.side);
        put_s32(o, f.first_edge);
        put_s16(o, f.num_edges);
        put_s16(o, f.texinfo);
        for (std::uint8_t s : f.styles)
            put_u8(o, s);
        put_s32(o, f.light_offset);
    }
    lumps[LUMP_LIGHTING] = d.lighting;
    for (const BspLeaf &l : d.leaves) {
        Bytes &o = lumps[LUMP_LEAVES];
        put_s32(o, l.contents);
        put_s16(o, l.cluster);
        put_s16(o, l.area);
        for (int v : l.mins)
            put_s16(o, v);
        for (int v : l.maxs)
            put_s16(o, v);
        put_s16(o, l.first_leaf_face);
        put_s16(o, l.num_leaf_faces);
        put_u16(o, 0);
        put_u16(o, 0);
    }
    for (std::int32_t f : d.leaf_faces)
        put_s16(lumps[LUMP_LEAF_FACES], f);
    for (const BspEdge &e : d.edges) {
        put_u16(lumps[LUMP_EDGES], e.v[0]);
        put_u16(lumps[LUMP_EDGES], e.v[1]);
    }
    for (std::int32_t e : d.surfedges)
        put_s32(lumps[LUMP_SURFEDGES], e);
    for (const BspModel &m : d.models) {
        Bytes &o = lumps[LUMP_MODELS];
        for (float f : m.mins)
            put_float(o, f);
        for (float f : m.maxs)
            put_float(o, f);
        for (float f : m.origin)
            put_float(o, f);
        put_s32(o, m.head_node);
        put_s32(o, m.first_face);
        put_s32(o, m.num_faces);
    }

    Bytes file;
    file.insert(file.end(), {'K', 'B', 'S', 'P'});
    put_u32(file, BSP_VERSION);
    put_zeros(file, 8 * BSP_LUMPS);
    for (int i = 0; i < BSP_LUMPS; i++) {
        while (file.size() % 4)
            file.push_back(0);
        set_u32(file, 8 + 8 * i, static_cast<std::uint32_t>(file.size()));
        set_u32(file, 12 + 8 * i, static_cast<std::uint32_t>(lumps[i].size()));
        file.insert(file.end(), lumps[i].begin(), lumps[i].end());
    }
    return file;
}

bool bsp_read(ByteView file, BspData &d, Report *rep, std::array<BspLumpInfo, BSP_LUMPS> *lump_info)
{
    d = BspData{};
    if (file.size() < BSP_HEADER_SIZE) {
        report(rep, "truncated header: %zu bytes, the header takes %zu", file.size(), BSP_HEADER_SIZE);
        return false;
    }
    if (std::memcmp(file.data(), "KBSP", 4) != 0) {
        report(rep, "not a world map: the file does not start with \"KBSP\"");
        return false;
    }
    std::uint32_t version = get_u32(file, 4);
    if (version != BSP_VERSION) {
        report(rep, "wrong version number %d (should be %u)", static_cast<std::int32_t>(version), BSP_VERSION);
        return false;
    }
    std::array<BspLumpInfo, BSP_LUMPS> info{};
    bool ok = true;
    for (int i = 0; i < BSP_LUMPS; i++) {
        info[i].offset = get_u32(file, 8 + 8 * i);
        info[i].length = get_u32(file, 12 + 8 * i);
    }
    if (lump_info)
        *lump_info = info;

    auto lump_ok = [&](int i) {
        const BspLumpInfo &l = info[i];
        if (static_cast<std::int32_t>(l.offset) < 0 || static_cast<std::int32_t>(l.length) < 0 ||
            std::uint64_t{l.offset} + l.length > file.size()) {
            report(rep, "%s lump (offset %d, length %d) lies outside the %zu-byte file", lump_names[i],
                   static_cast<std::int32_t>(l.offset), static_cast<std::int32_t>(l.length), file.size());
            return false;
        }
        std::size_t size = record_sizes[i];
        if (size > 1 && l.length % size) {
            report(rep, "funny lump size: %s lump of %u bytes is not a multiple of %zu", lump_names[i], l.length, size);
            return false;
        }
        return true;
    };
    bool have[BSP_LUMPS] = {};
    for (int i : lumps_read) {
        have[i] = lump_ok(i);
        ok = ok && have[i];
    }
    have[LUMP_ENTITIES] = lump_ok(LUMP_ENTITIES);

    auto count = [&](int i) { return have[i] ? info[i].length / record_sizes[i] : 0u; };
    auto base = [&](int i) { return static_cast<std::size_t>(info[i].offset); };

    if (have[LUMP_ENTITIES]) {
        const char *p = reinterpret_cast<const char *>(file.data() + base(LUMP_ENTITIES));
        d.entities.assign(p, strnlen(p, info[LUMP_ENTITIES].length));
    }
    for (std::uint32_t i = 0, n = count(LUMP_PLANES); i < n; i++) {
        std::size_t at = base(LUMP_PLANES) + 20 * i;
        BspPlane p{};
        for (int k = 0; k < 3; k++)
            p.normal[k] = get_float(file, at + 4 * k);
        p.dist = get_float(file, at + 12);
        p.type = file[at + 16]; // only the low byte is kept
        d.planes.push_back(p);
    }
    for (std::uint32_t i = 0, n = count(LUMP_VERTICES); i < n; i++) {
        std::size_t at = base(LUMP_VERTICES) + 12 * i;
        d.vertices.push_back({get_float(file, at), get_float(file, at + 4), get_float(file, at + 8)});
    }
    if (have[LUMP_VISIBILITY])
        d.visibility.assign(file.begin() + base(LUMP_VISIBILITY),
                            file.begin() + base(LUMP_VISIBILITY) + info[LUMP_VISIBILITY].length);
    for (std::uint32_t i = 0, n = count(LUMP_NODES); i < n; i++) {
        std::size_t at = base(LUMP_NODES) + 28 * i;
        BspNode nd{};
        nd.plane = get_s32(file, at);
        nd.children[0] = get_s32(file, at + 4);
        nd.children[1] = get_s32(file, at + 8);
        for (int k = 0; k < 3; k++) {
            nd.mins[k] = static_cast<std::int16_t>(get_u16(file, at + 12 + 2 * k));
            nd.maxs[k] = static_cast<std::int16_t>(get_u16(file, at + 18 + 2 * k));
        }
        nd.first_face = static_cast<std::uint16_t>(get_u16(file, at + 24));
        nd.num_faces = static_cast<std::uint16_t>(get_u16(file, at + 26));
        d.nodes.push_back(nd);
    }
    for (std::uint32_t i = 0, n = count(LUMP_TEXINFO); i < n; i++) {
        std::size_t at = base(LUMP_TEXINFO) + 76 * i;
        BspTexinfo t{};
        for (int k = 0; k < 8; k++)
            t.vecs[k / 4][k % 4] = get_float(file, at + 4 * k);
        t.flags = get_s32(file, at + 32);
        t.value = get_s32(file, at + 36);
        const char *name = reinterpret_cast<const char *>(file.data() + at + 40);
        std::size_t len = strnlen(name, 32);
        t.name.assign(name, len);
        t.name_terminated = len < 32;
        t.next = get_s32(file, at + 72);
        d.texinfo.push_back(std::move(t));
    }
    for (std::uint32_t i = 0, n = count(LUMP_FACES); i < n; i++) {
        std::size_t at = base(LUMP_FACES) + 20 * i;
        BspFace f{};
        f.plane = get_s16(file, at);
        f.side = get_s16(file, at + 2);
        f.first_edge = get_s32(file, at + 4);
        f.num_edges = get_s16(file, at + 8);
        f.texinfo = get_s16(file, at + 10);
        for (int k = 0; k < 4; k++)
            f.styles[k] = file[at + 12 + k];
        f.light_offset = get_s32(file, at + 16);
        d.faces.push_back(f);
    }
    if (have[LUMP_LIGHTING])
        d.lighting.assign(file.begin() + base(LUMP_LIGHTING),
                          file.begin() + base(LUMP_LIGHTING) + info[LUMP_LIGHTING].length);
    for (std::uint32_t i = 0, n = count(LUMP_LEAVES); i < n; i++) {
        std::size_t at = base(LUMP_LEAVES) + 28 * i;
        BspLeaf l{};
        l.contents = get_s32(file, at);
        l.cluster = get_s16(file, at + 4);
        l.area = get_s16(file, at + 6);
        for (int k = 0; k < 3; k++) {
            l.mins[k] = static_cast<std::int16_t>(get_u16(file, at + 8 + 2 * k));
            l.maxs[k] = static_cast<std::int16_t>(get_u16(file, at + 14 + 2 * k));
        }
        l.first_leaf_face = get_s16(file, at + 20);
        l.num_leaf_faces = get_s16(file, at + 22);
        d.leaves.push_back(l);
    }
    for (std::uint32_t i = 0, n = count(LUMP_LEAF_FACES); i < n; i++)
        d.leaf_faces.push_back(get_s16(file, base(LUMP_LEAF_FACES) + 2 * i));
    for (std::uint32_t i = 0, n = count(LUMP_EDGES); i < n; i++) {
        std::size_t at = base(LUMP_EDGES) + 4 * i;
        d.edges.push_back(BspEdge{
            {static_cast<std::uint16_t>(get_u16(file, at)), static_cast<std::uint16_t>(get_u16(file, at + 2))}});
    }
    for (std::uint32_t i = 0, n = count(LUMP_SURFEDGES); i < n; i++)
        d.surfedges.push_back(get_s32(file, base(LUMP_SURFEDGES) + 4 * i));
    for (std::uint32_t i = 0, n = count(LUMP_MODELS); i < n; i++) {
        std::size_t at = base(LUMP_MODELS) + 48 * i;
        BspModel m{};
        for (int k = 0; k < 3; k++) {
            m.mins[k] = get_float(file, at + 4 * k);
            m.maxs[k] = get_float(file, at + 12 + 4 * k);
            m.origin[k] = get_float(file, at + 24 + 4 * k);
        }
        m.head_node = get_s32(file, at + 36);
        m.first_face = get_s32(file, at + 40);
        m.num_faces = get_s32(file, at + 44);
        d.models.push_back(m);
    }
    return ok;
}

int bsp_face_vertex(const BspData &d, const BspFace &f, int i)
{
    std::int64_t at = std::int64_t{f.first_edge} + i;
    if (at < 0 || at >= static_cast<std::int64_t>(d.surfedges.size()))
        return -1;
    std::int32_t e = d.surfedges[static_cast<std::size_t>(at)];
    if (e == INT32_MIN)
        return -1;
    std::int32_t index = e >= 0 ? e : -e;
    if (index >= static_cast<std::int32_t>(d.edges.size()))
        return -1;
    int v = d.edges[index].v[e >= 0 ? 0 : 1];
    return v < static_cast<int>(d.vertices.size()) ? v : -1;
}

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
    for (int j = 0; j < 2; j++) {
        float bmin = std::floor(mins[j] / 16);
        float bmax = std::ceil(maxs[j] / 16);
        if (!(std::fabs(bmin) < 1e6f && std::fabs(bmax) < 1e6f))
            return out;
        out.mins[j] = static_cast<std::int16_t>(static_cast<int>(bmin) * 16);
        out.extents[j] = static_cast<std::int16_t>(static_cast<int>(bmax - bmin) * 16);
    }
    out.smax = (out.extents[0] >> 4) + 1;
    out.tmax = (out.extents[1] >> 4) + 1;
    out.ok = true;
    return out;
}

bool bsp_face_lit(const BspData &d, const BspFace &f)
{
    if (f.texinfo < 0 || f.texinfo >= static_cast<int>(d.texinfo.size()))
        return false;
    return !(d.texinfo[f.texinfo].flags & (0x4 | 0x8 | 0x10 | 0x20));
}

int bsp_face_style_count(const BspFace &f)
{
    int n = 0;
    while (n < MAX_LIGHTMAP_STYLES && f.styles[n] != STYLE_NONE)
        n++;
    return n;
}

int bsp_point_leaf(const BspData &d, const float p[3])
{
    if (d.nodes.empty())
        return -1;
    std::int32_t ref = 0;
    for (std::size_t steps = 0; steps <= d.nodes.size(); steps++) {
        if (ref < 0) {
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
        ref = n.children[dist > 0 ? 0 : 1];
    }
    return -1;
}

int bsp_cluster_count(const BspData &d) { return d.visibility.size() >= 4 ? get_s32(d.visibility, 0) : 0; }

bool bsp_cluster_row(const BspData &d, int cluster, std::vector<std::uint8_t> &row)
{
    const Bytes &vis = d.visibility;
    int clusters = bsp_cluster_count(d);
    if (clusters <= 0 || clusters > BSP_MAX_CLUSTERS || cluster < 0 || cluster >= clusters)
        return false;
    std::size_t table_end = 4 + 8 * static_cast<std::size_t>(clusters);
    if (table_end > vis.size())
        return false;
    std::int32_t offset = get_s32(vis, 4 + 8 * static_cast<std::size_t>(cluster));
    if (offset < 0 || static_cast<std::size_t>(offset) >= vis.size())
        return false;
    std::size_t length = (static_cast<std::size_t>(clusters) + 7) / 8;
    row.assign(length, 0);
    std::size_t in = static_cast<std::size_t>(offset), out = 0;
    while (out < length) {
        if (in >= vis.size())
            return false;
        std::uint8_t b = vis[in++];
        if (b) {
            row[out++] = b;
            continue;
        }
        if (in >= vis.size())
            return false;
        std::size_t run = vis[in++];
        if (out + run > length) {
            // A run may end the row early but must not pass the module's
            // 8192-byte buffer; the expanded bytes past the row are unused.
            if (out + run > 8192)
                return false;
            run = length - out;
        }
        out += run; // the row is already zero there
    }
    return true;
}

const std::string *BspEntity::get(const std::string &key) const
{
    for (const auto &kv : keys)
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

bool bsp_parse_entities(const std::string &text, std::vector<BspEntity> &out, std::string &error)
{
    out.clear();
    int line = 1;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            if (text[i] == '\n')
                line++;
            i++;
        }
    };
    auto quoted = [&](std::string &s) {
        if (i >= text.size() || text[i] != '"')
            return false;
        std::size_t end = text.find('"', i + 1);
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
            if (text[i] == '}') {
                i++;
                break;
            }
            std::string key, value;
            if (!quoted(key))
                return fail("expected a quoted key");
            skip_space();
            if (!quoted(value))
                return fail("expected a quoted value");
            e.keys.emplace_back(std::move(key), std::move(value));
        }
        out.push_back(std::move(e));
    }
    return true;
}

void bsp_compress_row(const std::uint8_t *row, std::size_t length, Bytes &out)
{
    for (std::size_t i = 0; i < length;) {
        if (row[i]) {
            out.push_back(row[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i < length && !row[i] && run < 255) {
            run++;
            i++;
        }
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(run));
    }
}

} // namespace kit
