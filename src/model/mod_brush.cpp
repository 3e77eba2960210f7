// The world map loader: turns a map file into the in-memory world, lump by
// lump, inside the world's hunk, and places each face's lightmap and polygon
// on the way. Maps reach players from servers, so nothing in the file is
// trusted: every count, index, run and offset is checked before it is used,
// and a damaged file stops the load with a message naming the map and what
// is wrong. The registry frees what a stopped load had taken.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/image.h"
#include "model/map_reader.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "sys/k_sys.h"

namespace {

constexpr int kBrushVersion = 38;
constexpr size_t kHeaderSize = 160;
constexpr int kNumLumps = 19;

enum MapLumpIndex {
    LUMP_PLANES = 1,
    LUMP_VERTEXES = 2,
    LUMP_VISIBILITY = 3,
    LUMP_NODES = 4,
    LUMP_TEXINFO = 5,
    LUMP_FACES = 6,
    LUMP_LIGHTING = 7,
    LUMP_LEAFS = 8,
    LUMP_LEAFFACES = 9,
    LUMP_EDGES = 11,
    LUMP_SURFEDGES = 12,
    LUMP_MODELS = 13,
};

// File record sizes.
constexpr size_t kPlaneSize = 20;
constexpr size_t kVertexSize = 12;
constexpr size_t kNodeSize = 28;
constexpr size_t kTexInfoSize = 76;
constexpr size_t kFaceSize = 20;
constexpr size_t kLeafSize = 28;
constexpr size_t kLeafFaceSize = 2;
constexpr size_t kEdgeSize = 4;
constexpr size_t kSurfEdgeSize = 4;
constexpr size_t kModelSize = 48;

constexpr int kMaxSurfEdges = 255999;
constexpr int kTextureNameSize = 32;

// Vertices further out than this are refused: node and leaf bounds are
// 16-bit, so no playable map reaches it, and the liquid cutter's work grows
// with a face's size.
constexpr float kMaxCoordinate = 131072.0F;

// Lightmap limits of the atlas and the composer: a lightmap narrower than a
// page's 128 columns (the packer never uses the last one), at most a page
// high, and at most 867 samples.
constexpr int kMaxLightmapWidth = 127;
constexpr int kMaxLightmapHeight = 128;
constexpr int kMaxLightmapSamples = 867;

// Liquid subdivision: 64-unit cells, at most 60 input vertices.
constexpr float kWarpCell = 64.0F;
constexpr int kMaxWarpVerts = 60;
constexpr int kMaxWarpPieceVerts = 64;

// Start of the file being loaded; lump offsets are relative to it.
MapBytes mod_base;
// The directory of the file being loaded, in host order.
int32_t mod_lump_offset[kNumLumps];
int32_t mod_lump_length[kNumLumps];

[[noreturn]] VENDRIL_PRINTF(1, 2) void Mod_BadMap(const char *format, ...)
{
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    Com_Error(ERRLVL_ABORT, "Mod_LoadBrushModel: %s: %s", loadmodel->name, what);
}

// The bytes of lump `index`, which must lie inside the file.
MapBytes Mod_LumpBytes(int index)
{
    MapBytes bytes;
    if (!MapRead_Range(mod_base, mod_lump_offset[index], mod_lump_length[index], &bytes))
        Mod_BadMap("lump %d (offset %d, length %d) lies outside the file (%zu bytes)", index,
                   mod_lump_offset[index], mod_lump_length[index], mod_base.size());
    return bytes;
}

// A fixed-size lump: inside the file and a whole number of records.
template <size_t Size>
MapLump<Size> Mod_RecordLump(int index)
{
    const MapBytes bytes = Mod_LumpBytes(index);
    if (bytes.size() % Size)
        Com_Error(ERRLVL_ABORT, "MOD_LoadBmodel: funny lump size in %s", loadmodel->name);
    return MapLump<Size>{bytes};
}

// Room left in the open hunk.
int64_t Mod_HunkRoom()
{
    return static_cast<int64_t>(maxhunksize) - 4 - curhunksize;
}

int64_t Mod_HunkPiece(int64_t bytes)
{
    return (bytes + 31) & ~int64_t{31};
}

// Hunk pieces start 4 bytes past a 32-byte boundary (the hunk's header
// comes first); records holding pointers or 64-bit values need more.
constexpr int64_t kRecordAlign = 16;

// count records of `size` bytes from the hunk, aligned for any record. A
// world that does not fit is refused here rather than by the hunk, whose
// overflow is fatal.
void *Mod_Alloc(int64_t count, size_t size, const char *what)
{
    const int64_t bytes = count * static_cast<int64_t>(size);
    const auto end = reinterpret_cast<uintptr_t>(Hunk_Alloc(0));
    const auto pad = static_cast<int64_t>((kRecordAlign - end % kRecordAlign) % kRecordAlign);
    if (bytes < 0 || Mod_HunkPiece(pad + bytes) > Mod_HunkRoom())
        Mod_BadMap("too large for its memory (%s)", what);
    return static_cast<unsigned char *>(Hunk_Alloc(static_cast<int>(pad + bytes))) + pad;
}

template <typename T>
T *Mod_AllocArray(int64_t count, const char *what)
{
    return static_cast<T *>(Mod_Alloc(count, sizeof(T), what));
}

// The number of leading style slots in use (255 ends them).
int Mod_StyleCount(const uint8_t styles[4])
{
    int count = 0;
    while (count < 4 && styles[count] != 255)
        ++count;
    return count;
}

// ---------------------------------------------------------------- lumps

void Mod_LoadVertexes()
{
    const auto lump = Mod_RecordLump<kVertexSize>(LUMP_VERTEXES);
    const int count = static_cast<int>(lump.Count());
    MapVertex *out = Mod_AllocArray<MapVertex>(count, "vertices");
    loadmodel->vertexes = out;
    loadmodel->num_vertexes = count;

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        out[i].position[0] = MapRead_Float<0>(in);
        out[i].position[1] = MapRead_Float<4>(in);
        out[i].position[2] = MapRead_Float<8>(in);
        for (float c : out[i].position)
            if (!(std::fabs(c) <= kMaxCoordinate))
                Mod_BadMap("vertex %d lies outside the world", i);
    }
}

void Mod_LoadEdges()
{
    const auto lump = Mod_RecordLump<kEdgeSize>(LUMP_EDGES);
    const int count = static_cast<int>(lump.Count());
    MapEdge *out = Mod_AllocArray<MapEdge>(count, "edges");
    loadmodel->edges = out;
    loadmodel->num_edges = count;

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        out[i].vertex[0] = MapRead_UShort<0>(in);
        out[i].vertex[1] = MapRead_UShort<2>(in);
        if (out[i].vertex[0] >= loadmodel->num_vertexes ||
            out[i].vertex[1] >= loadmodel->num_vertexes)
            Mod_BadMap("edge %d has a bad vertex number", i);
    }
}

void Mod_LoadSurfedges()
{
    const auto lump = Mod_RecordLump<kSurfEdgeSize>(LUMP_SURFEDGES);
    const size_t count = lump.Count();
    if (count < 1 || count > static_cast<size_t>(kMaxSurfEdges))
        Com_Error(ERRLVL_ABORT, "MOD_LoadBmodel: bad surfedges count in %s: %i", loadmodel->name,
                  static_cast<int>(count));
    int *out = Mod_AllocArray<int>(static_cast<int64_t>(count), "surface edges");
    loadmodel->surfedges = out;
    loadmodel->num_surfedges = static_cast<int>(count);

    for (size_t i = 0; i < count; ++i) {
        const int32_t e = MapRead_Long<0>(lump.Record(i));
        // Negative references walk edge -e backwards; the most negative
        // value has no positive counterpart.
        const int64_t edge = e < 0 ? -static_cast<int64_t>(e) : e;
        if (edge >= loadmodel->num_edges)
            Mod_BadMap("surface edge %zu has a bad edge number (%d)", i, e);
        out[i] = e;
    }
}

void Mod_LoadLighting()
{
    const MapBytes bytes = Mod_LumpBytes(LUMP_LIGHTING);
    if (bytes.empty()) {
        loadmodel->light_data = nullptr;
        return;
    }
    auto *out = static_cast<uint8_t *>(Mod_Alloc(static_cast<int64_t>(bytes.size()), 1, "lighting"));
    std::memcpy(out, bytes.data(), bytes.size());
    loadmodel->light_data = out;
}

void Mod_LoadPlanes()
{
    const auto lump = Mod_RecordLump<kPlaneSize>(LUMP_PLANES);
    const int count = static_cast<int>(lump.Count());
    Plane *out = Mod_AllocArray<Plane>(count, "planes");
    loadmodel->planes = out;
    loadmodel->num_planes = count;

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        Plane &plane = out[i];
        plane.normal[0] = MapRead_Float<0>(in);
        plane.normal[1] = MapRead_Float<4>(in);
        plane.normal[2] = MapRead_Float<8>(in);
        plane.dist = MapRead_Float<12>(in);
        plane.type = static_cast<uint8_t>(MapRead_Long<16>(in) & 0xff);
        plane.sign_bits = 0;
        for (int j = 0; j < 3; ++j)
            if (plane.normal[j] < 0)
                plane.sign_bits |= static_cast<uint8_t>(1 << j);
    }
}

void Mod_LoadTexinfo()
{
    const auto lump = Mod_RecordLump<kTexInfoSize>(LUMP_TEXINFO);
    const int count = static_cast<int>(lump.Count());
    TexInfo *out = Mod_AllocArray<TexInfo>(count, "texture mappings");
    loadmodel->texinfo = out;
    loadmodel->num_texinfo = count;

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        TexInfo &tex = out[i];
        tex.axis_s[0] = MapRead_Float<0>(in);
        tex.axis_s[1] = MapRead_Float<4>(in);
        tex.axis_s[2] = MapRead_Float<8>(in);
        tex.axis_s[3] = MapRead_Float<12>(in);
        tex.axis_t[0] = MapRead_Float<16>(in);
        tex.axis_t[1] = MapRead_Float<20>(in);
        tex.axis_t[2] = MapRead_Float<24>(in);
        tex.axis_t[3] = MapRead_Float<28>(in);
        tex.flags = MapRead_Long<32>(in);

        const int32_t next = MapRead_Long<72>(in);
        if (next > 0) {
            if (next >= count)
                Mod_BadMap("texture mapping %d has a bad next frame (%d)", i, next);
            tex.next_frame = &out[next];
        } else {
            tex.next_frame = nullptr;
        }

        // The name need not end inside its 32 bytes.
        const auto name = MapRead_Bytes<40, kTextureNameSize>(in);
        char texture[kTextureNameSize + 1] = {};
        std::memcpy(texture, name.data(), name.size());
        char path[64];
        std::snprintf(path, sizeof path, "textures/%s.wal", texture);
        tex.image = GL_FindImage(path, IMG_WALL);
        if (!tex.image) {
            ri.Print(PRINTLVL_NORMAL, "Couldn't load %s\n", path);
            tex.image = r_notexture;
        }
    }

    // Frame counts. A chain that runs into a loop without coming back to
    // its start would never end; the walk stops after as many steps as
    // there are records, which is as long as any honest cycle.
    for (int i = 0; i < count; ++i) {
        int frames = 1;
        for (const TexInfo *step = out[i].next_frame; step && step != &out[i]; step = step->next_frame) {
            if (frames == count)
                break;
            ++frames;
        }
        out[i].num_frames = frames;
    }
}

// The texture-space bounds of a face, and its box in the world. Values that
// do not fit the 16-bit fields (or are no numbers at all) are refused for
// faces whose extents are used; liquids get fixed extents afterwards.
void CalcSurfaceExtents(Surface *surface, int face, float box_mins[3], float box_maxs[3])
{
    float mins[2] = {999999, 999999};
    float maxs[2] = {-99999, -99999};
    for (int a = 0; a < 3; ++a) {
        box_mins[a] = 999999;
        box_maxs[a] = -999999;
    }

    const TexInfo *tex = surface->texinfo;
    for (int i = 0; i < surface->num_edges; ++i) {
        const int e = loadmodel->surfedges[surface->first_edge + i];
        const MapVertex *v = e >= 0 ? &loadmodel->vertexes[loadmodel->edges[e].vertex[0]]
                                    : &loadmodel->vertexes[loadmodel->edges[-e].vertex[1]];
        for (int a = 0; a < 3; ++a) {
            box_mins[a] = std::fmin(box_mins[a], v->position[a]);
            box_maxs[a] = std::fmax(box_maxs[a], v->position[a]);
        }
        for (int a = 0; a < 2; ++a) {
            const float *axis = a == 0 ? tex->axis_s : tex->axis_t;
            const float val = v->position[0] * axis[0] + v->position[1] * axis[1] +
                              v->position[2] * axis[2] + axis[3];
            if (val < mins[a])
                mins[a] = val;
            if (val > maxs[a])
                maxs[a] = val;
        }
    }

    if (tex->flags & TEXF_WARP)
        return;

    for (int a = 0; a < 2; ++a) {
        const double bmin = std::floor(mins[a] / 16);
        const double bmax = std::ceil(maxs[a] / 16);
        const double texture_min = bmin * 16;
        const double extent = (bmax - bmin) * 16;
        if (!(texture_min >= -32768 && texture_min <= 32767 && extent >= 0 && extent <= 32767))
            Mod_BadMap("face %d: Bad surface extents", face);
        surface->texture_mins[a] = static_cast<short>(texture_min);
        surface->extents[a] = static_cast<short>(extent);
    }
}

// An upper bound of the hunk bytes the liquid cutter takes for a face: the
// pieces of a convex face cut along the 64-unit grid lines that cross its
// box, each the face clipped to one cell.
int64_t Mod_WarpBudget(const Surface &surface, const float mins[3], const float maxs[3])
{
    double lines[3];
    for (int a = 0; a < 3; ++a)
        lines[a] = std::floor((maxs[a] - mins[a]) / kWarpCell) + 1;
    const double pieces = 1 + lines[0] + lines[1] + lines[2] + lines[0] * lines[1] +
                          lines[1] * lines[2] + lines[0] * lines[2];
    const int verts = std::min(surface.num_edges + 6, kMaxWarpPieceVerts) + 2;
    const double piece = static_cast<double>(
        Mod_HunkPiece(kRecordAlign + static_cast<int64_t>(sizeof(GlPoly) + sizeof(float) * VERTEXSIZE * verts)));
    const double total = pieces * piece;
    return total > 1e15 ? int64_t{1} << 50 : static_cast<int64_t>(total);
}

void Mod_LoadFaces()
{
    const auto lump = Mod_RecordLump<kFaceSize>(LUMP_FACES);
    const int count = static_cast<int>(lump.Count());
    Surface *out = Mod_AllocArray<Surface>(count, "faces");
    loadmodel->surfaces = out;
    loadmodel->num_surfaces = count;
    const int64_t light_size = loadmodel->light_data ? mod_lump_length[LUMP_LIGHTING] : 0;

    currentmodel = loadmodel;
    GL_BeginBuildingLightmaps(loadmodel);

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        Surface *surface = &out[i];

        surface->first_edge = MapRead_Long<4>(in);
        surface->num_edges = MapRead_Short<8>(in);
        surface->flags = 0;
        surface->polys = nullptr;
        if (surface->num_edges < 3 || surface->first_edge < 0 ||
            static_cast<int64_t>(surface->first_edge) + surface->num_edges > loadmodel->num_surfedges)
            Mod_BadMap("face %d has bad edges (first %d, count %d)", i, surface->first_edge,
                       surface->num_edges);

        const int plane = MapRead_Short<0>(in);
        if (plane < 0 || plane >= loadmodel->num_planes)
            Mod_BadMap("face %d has a bad plane number (%d)", i, plane);
        surface->plane = &loadmodel->planes[plane];
        if (MapRead_Short<2>(in) != 0)
            surface->flags |= SURFF_BACKSIDE;

        const int texinfo = MapRead_Short<10>(in);
        if (texinfo < 0 || texinfo >= loadmodel->num_texinfo)
            Com_Error(ERRLVL_ABORT, "MOD_LoadBmodel: bad texinfo number");
        surface->texinfo = &loadmodel->texinfo[texinfo];
        const int tex_flags = surface->texinfo->flags;

        float box_mins[3], box_maxs[3];
        CalcSurfaceExtents(surface, i, box_mins, box_maxs);

        const auto styles = MapRead_Bytes<12, 4>(in);
        std::copy(styles.begin(), styles.end(), surface->styles);

        const int smax = Surface_LightmapWidth(*surface);
        const int tmax = Surface_LightmapHeight(*surface);
        const bool lit = !(tex_flags & (TEXF_SKY | TEXF_WARP | TEXF_ALPHA33 | TEXF_ALPHA66));
        if (lit && (smax > kMaxLightmapWidth || tmax > kMaxLightmapHeight ||
                    smax * tmax > kMaxLightmapSamples))
            Mod_BadMap("face %d: Bad surface extents (%d x %d lightmap)", i, smax, tmax);

        // The samples: one block of smax x tmax colours per style in use,
        // all inside the lighting lump. A liquid's samples are never read.
        const int32_t light = MapRead_Long<16>(in);
        if (light == -1) {
            surface->samples = nullptr;
        } else {
            const int64_t needed = (tex_flags & TEXF_WARP)
                                       ? 0
                                       : static_cast<int64_t>(Mod_StyleCount(surface->styles)) *
                                             smax * tmax * 3;
            if (light < 0 || light > light_size || needed > light_size - light)
                Mod_BadMap("face %d has a bad light offset (%d)", i, light);
            surface->samples = loadmodel->light_data ? loadmodel->light_data + light : nullptr;
        }

        if (tex_flags & TEXF_WARP) {
            surface->flags |= SURFF_WARPED;
            surface->extents[0] = surface->extents[1] = 16384;
            surface->texture_mins[0] = surface->texture_mins[1] = -8192;
            if (surface->num_edges <= kMaxWarpVerts &&
                Mod_WarpBudget(*surface, box_mins, box_maxs) > Mod_HunkRoom())
                Mod_BadMap("too large for its memory (liquid face %d)", i);
            GL_SubdivideSurface(surface);
        }

        if (lit)
            GL_CreateSurfaceLightmap(surface);

        if (!(tex_flags & TEXF_WARP)) {
            const int64_t poly =
                sizeof(GlPoly) + sizeof(float) * VERTEXSIZE * static_cast<int64_t>(surface->num_edges);
            if (Mod_HunkPiece(poly + kRecordAlign) > Mod_HunkRoom())
                Mod_BadMap("too large for its memory (polygon of face %d)", i);
            GL_BuildPolygonFromSurface(surface);
        }
    }

    GL_EndBuildingLightmaps();
}

void Mod_LoadMarksurfaces()
{
    const auto lump = Mod_RecordLump<kLeafFaceSize>(LUMP_LEAFFACES);
    const int count = static_cast<int>(lump.Count());
    Surface **out = Mod_AllocArray<Surface *>(count, "leaf faces");
    loadmodel->leaf_surfaces = out;
    loadmodel->num_leaf_surfaces = count;

    for (int i = 0; i < count; ++i) {
        const int j = MapRead_Short<0>(lump.Record(i));
        if (j < 0 || j >= loadmodel->num_surfaces)
            Com_Error(ERRLVL_ABORT, "Mod_ParseMarksurfaces: bad surface number");
        out[i] = &loadmodel->surfaces[j];
    }
}

void Mod_LoadVisibility()
{
    const MapBytes bytes = Mod_LumpBytes(LUMP_VISIBILITY);
    if (bytes.empty()) {
        loadmodel->visibility = nullptr;
        return;
    }

    int32_t clusters = 0;
    if (!MapRead_LongAt(bytes, 0, &clusters) || clusters < 0 || clusters > MAX_MAP_CLUSTERS ||
        bytes.size() < 4 + 8 * static_cast<size_t>(clusters))
        Mod_BadMap("bad visibility header (%d clusters in %zu bytes)", clusters, bytes.size());

    auto *out = static_cast<uint8_t *>(Mod_Alloc(static_cast<int64_t>(bytes.size()), 1, "visibility"));
    std::memcpy(out, bytes.data(), bytes.size());
    loadmodel->visibility = out;

    const auto put = [out](size_t word, int32_t value) { std::memcpy(out + 4 * word, &value, 4); };
    put(0, clusters);

    // Every row must expand to its full length without reading past the
    // lump or writing past the row buffer. Honest rows are at most twice
    // their length (a zero run costs two bytes and stands for at least
    // one), which also bounds the time this check takes.
    const size_t row = (static_cast<size_t>(clusters) + 7) >> 3;
    const size_t longest = 2 * row + 2;
    for (int32_t c = 0; c < clusters; ++c) {
        int32_t offsets[2] = {0, 0};
        MapRead_LongAt(bytes, 4 + 8 * static_cast<size_t>(c), &offsets[0]);
        MapRead_LongAt(bytes, 8 + 8 * static_cast<size_t>(c), &offsets[1]);
        put(1 + 2 * c, offsets[0]);
        put(2 + 2 * c, offsets[1]);

        if (offsets[0] < 0 || static_cast<size_t>(offsets[0]) >= bytes.size())
            Mod_BadMap("visibility row %d starts outside the lump", c);
        const MapBytes in = bytes.subspan(static_cast<size_t>(offsets[0]));
        size_t read = 0;
        size_t written = 0;
        do {
            if (read >= in.size() || read >= longest)
                Mod_BadMap("visibility row %d runs past its data", c);
            if (in[read]) {
                ++read;
                ++written;
                continue;
            }
            if (read + 1 >= in.size())
                Mod_BadMap("visibility row %d runs past its data", c);
            written += in[read + 1];
            read += 2;
            if (written > MAX_VIS_ROW)
                Mod_BadMap("visibility row %d is longer than %d bytes", c, MAX_VIS_ROW);
        } while (written < row);
    }
}

int Mod_ClusterCount()
{
    if (!loadmodel->visibility)
        return 0;
    int32_t clusters;
    std::memcpy(&clusters, loadmodel->visibility, sizeof clusters);
    return clusters;
}

void Mod_LoadLeafs()
{
    const auto lump = Mod_RecordLump<kLeafSize>(LUMP_LEAFS);
    if (lump.Count() > static_cast<size_t>(MAX_MAP_LEAFS))
        Mod_BadMap("too many leaves (%zu, at most %d)", lump.Count(), MAX_MAP_LEAFS);
    const int count = static_cast<int>(lump.Count());
    WorldLeaf *out = Mod_AllocArray<WorldLeaf>(count, "leaves");
    loadmodel->leafs = out;
    loadmodel->num_leafs = count;
    const int clusters = Mod_ClusterCount();

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        WorldLeaf &leaf = out[i];
        // -1 marks a node; a leaf carrying it would be walked as one.
        leaf.contents = MapRead_Long<0>(in);
        if (leaf.contents == -1)
            Mod_BadMap("leaf %d has the contents of a node", i);
        leaf.cluster = MapRead_Short<4>(in);
        if (leaf.cluster < -1 || (loadmodel->visibility && leaf.cluster >= clusters))
            Mod_BadMap("leaf %d has a bad cluster (%d of %d)", i, leaf.cluster, clusters);
        leaf.area = MapRead_Short<6>(in);
        if (leaf.area < 0 || leaf.area >= MAX_MAP_AREAS)
            Mod_BadMap("leaf %d has a bad area (%d, at most %d)", i, leaf.area, MAX_MAP_AREAS - 1);
        leaf.mins[0] = MapRead_Short<8>(in);
        leaf.mins[1] = MapRead_Short<10>(in);
        leaf.mins[2] = MapRead_Short<12>(in);
        leaf.maxs[0] = MapRead_Short<14>(in);
        leaf.maxs[1] = MapRead_Short<16>(in);
        leaf.maxs[2] = MapRead_Short<18>(in);

        const int first = MapRead_Short<20>(in);
        const int faces = MapRead_Short<22>(in);
        if (first < 0 || faces < 0 || first + faces > loadmodel->num_leaf_surfaces)
            Mod_BadMap("leaf %d has bad faces (first %d, count %d)", i, first, faces);
        leaf.first_leaf_surface = loadmodel->leaf_surfaces + first;
        leaf.num_leaf_surfaces = faces;
    }
}

// A child reference: v >= 0 is node v, v < 0 is leaf -1 - v.
WorldNode *Mod_Child(int node, int32_t v)
{
    if (v >= 0) {
        if (v >= loadmodel->num_nodes)
            Mod_BadMap("node %d has a bad child (node %d)", node, v);
        return &loadmodel->nodes[v];
    }
    const int64_t leaf = -1 - static_cast<int64_t>(v);
    if (leaf >= loadmodel->num_leafs)
        Mod_BadMap("node %d has a bad child (leaf %lld)", node, static_cast<long long>(leaf));
    return reinterpret_cast<WorldNode *>(&loadmodel->leafs[leaf]);
}

// The nodes must form trees: no node is the child of two nodes or of
// itself further down, or every walk of the tree (parents, visibility,
// drawing, point queries) would run forever.
void Mod_CheckTrees()
{
    const int count = loadmodel->num_nodes;
    WorldNode *nodes = loadmodel->nodes;
    std::vector<uint8_t> parents(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        for (WorldNode *child : nodes[i].children) {
            if (child->contents != -1)
                continue;
            const auto j = static_cast<size_t>(child - nodes);
            if (parents[j]++ || j == 0)
                Mod_BadMap("node tree loops (node %zu is reached twice)", j);
        }
    }
    // With one parent at most, the nodes no root reaches lie on loops.
    std::vector<WorldNode *> stack;
    int reached = 0;
    for (int i = 0; i < count; ++i) {
        if (parents[static_cast<size_t>(i)])
            continue;
        stack.push_back(&nodes[i]);
        while (!stack.empty()) {
            WorldNode *node = stack.back();
            stack.pop_back();
            ++reached;
            for (WorldNode *child : node->children)
                if (child->contents == -1)
                    stack.push_back(child);
        }
    }
    if (reached != count)
        Mod_BadMap("node tree loops (%d of %d nodes lie on a loop)", count - reached, count);
}

// Links every node and leaf of the tree under `root` to its parent.
void Mod_SetParent(WorldNode *root, WorldNode *parent)
{
    std::vector<WorldNode *> stack;
    root->parent = parent;
    stack.push_back(root);
    while (!stack.empty()) {
        WorldNode *node = stack.back();
        stack.pop_back();
        if (node->contents != -1)
            continue;
        for (WorldNode *child : node->children) {
            child->parent = node;
            stack.push_back(child);
        }
    }
}

void Mod_LoadNodes()
{
    const auto lump = Mod_RecordLump<kNodeSize>(LUMP_NODES);
    const int count = static_cast<int>(lump.Count());
    if (count < 1)
        Mod_BadMap("has no nodes");
    WorldNode *out = Mod_AllocArray<WorldNode>(count, "nodes");
    loadmodel->nodes = out;
    loadmodel->num_nodes = count;

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        WorldNode &node = out[i];
        node.mins[0] = MapRead_Short<12>(in);
        node.mins[1] = MapRead_Short<14>(in);
        node.mins[2] = MapRead_Short<16>(in);
        node.maxs[0] = MapRead_Short<18>(in);
        node.maxs[1] = MapRead_Short<20>(in);
        node.maxs[2] = MapRead_Short<22>(in);

        const int32_t plane = MapRead_Long<0>(in);
        if (plane < 0 || plane >= loadmodel->num_planes)
            Mod_BadMap("node %d has a bad plane number (%d)", i, plane);
        node.plane = &loadmodel->planes[plane];

        node.first_surface = MapRead_UShort<24>(in);
        node.num_surfaces = MapRead_UShort<26>(in);
        if (node.first_surface + node.num_surfaces > loadmodel->num_surfaces)
            Mod_BadMap("node %d has bad faces (first %d, count %d)", i, node.first_surface,
                       node.num_surfaces);

        node.contents = -1;
        node.children[0] = Mod_Child(i, MapRead_Long<4>(in));
        node.children[1] = Mod_Child(i, MapRead_Long<8>(in));
    }

    Mod_CheckTrees();
    Mod_SetParent(&out[0], nullptr);
}

float RadiusFromBounds(const float mins[3], const float maxs[3])
{
    vec3_t corner;
    for (int i = 0; i < 3; ++i)
        corner[i] = std::fabs(mins[i]) > std::fabs(maxs[i]) ? std::fabs(mins[i]) : std::fabs(maxs[i]);
    return VectorLength(corner);
}

void Mod_LoadSubmodels()
{
    const auto lump = Mod_RecordLump<kModelSize>(LUMP_MODELS);
    if (lump.Count() < 1 || lump.Count() > static_cast<size_t>(MAX_MAP_MODELS))
        Mod_BadMap("bad model count (%zu, 1 to %d)", lump.Count(), MAX_MAP_MODELS);
    const int count = static_cast<int>(lump.Count());
    Submodel *out = Mod_AllocArray<Submodel>(count, "models");
    loadmodel->submodels = out;
    loadmodel->num_submodels = count;

    for (int i = 0; i < count; ++i) {
        const auto in = lump.Record(i);
        Submodel &sub = out[i];
        sub.mins[0] = MapRead_Float<0>(in) - 1;
        sub.mins[1] = MapRead_Float<4>(in) - 1;
        sub.mins[2] = MapRead_Float<8>(in) - 1;
        sub.maxs[0] = MapRead_Float<12>(in) + 1;
        sub.maxs[1] = MapRead_Float<16>(in) + 1;
        sub.maxs[2] = MapRead_Float<20>(in) + 1;
        sub.radius = RadiusFromBounds(sub.mins, sub.maxs);
        sub.head_node = MapRead_Long<36>(in);
        sub.first_face = MapRead_Long<40>(in);
        sub.num_faces = MapRead_Long<44>(in);
        if (sub.first_face < 0 || sub.num_faces < 0 ||
            static_cast<int64_t>(sub.first_face) + sub.num_faces > loadmodel->num_surfaces)
            Mod_BadMap("model %d has bad faces (first %d, count %d)", i, sub.first_face,
                       sub.num_faces);
    }
}

} // namespace

void *Mod_HunkAlloc(int size)
{
    if (!loadmodel || !membase || size < 0)
        Com_Error(ERRLVL_ABORT, "Mod_HunkAlloc: bad size %d", size);
    return Mod_Alloc(size, 1, "polygons");
}

void Mod_LoadBrushModel(Model *model, const uint8_t *buffer, int length)
{
    loadmodel = model;
    loadmodel->type = MODEL_BRUSH;
    if (loadmodel != &mod_known[0])
        Com_Error(ERRLVL_ABORT, "Loaded a brush model after the world");

    mod_base = MapBytes(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    if (mod_base.size() < kHeaderSize)
        Mod_BadMap("too short for its header (%zu bytes)", mod_base.size());

    int32_t version = 0;
    MapRead_LongAt(mod_base, 4, &version);
    if (version != kBrushVersion)
        Com_Error(ERRLVL_ABORT, "Mod_LoadBrushModel: %s has wrong version number (%i should be %i)",
                  model->name, version, kBrushVersion);

    for (int i = 0; i < kNumLumps; ++i) {
        MapRead_LongAt(mod_base, 8 + 8 * static_cast<size_t>(i), &mod_lump_offset[i]);
        MapRead_LongAt(mod_base, 12 + 8 * static_cast<size_t>(i), &mod_lump_length[i]);
    }

    Mod_LoadVertexes();
    Mod_LoadEdges();
    Mod_LoadSurfedges();
    Mod_LoadLighting();
    Mod_LoadPlanes();
    Mod_LoadTexinfo();
    Mod_LoadFaces();
    Mod_LoadMarksurfaces();
    Mod_LoadVisibility();
    Mod_LoadLeafs();
    Mod_LoadNodes();
    Mod_LoadSubmodels();

    for (int i = 0; i < model->num_submodels; ++i) {
        const Submodel &sub = model->submodels[i];
        Model &inline_model = mod_inline[i];
        inline_model = *model;
        inline_model.first_model_surface = sub.first_face;
        inline_model.num_model_surfaces = sub.num_faces;
        inline_model.first_node = sub.head_node;
        if (sub.head_node < 0 || sub.head_node >= model->num_nodes)
            Com_Error(ERRLVL_ABORT, "Inline model %i has bad firstnode", i);
        VectorCopy(sub.maxs, inline_model.maxs);
        VectorCopy(sub.mins, inline_model.mins);
        inline_model.radius = sub.radius;
        if (i == 0)
            *model = inline_model;
    }

    mod_base = {};
}
