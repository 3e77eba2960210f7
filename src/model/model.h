// The model registry and the in-memory world: the records every world
// drawing pass walks (planes, vertices, edges, texture mappings, surfaces,
// the node and leaf tree, inline model descriptions), the Model record that
// holds them, the registration pass and the world queries of the frame
// set-up (which leaf holds a point, which clusters a cluster sees).
#pragma once

#include <cstdint>

#include <vendril/alias_file.h>
#include <vendril/sprite_file.h>
#include <vendril/world_file.h>

#include "game/k_shared.h"

struct Image;
struct Model;

// ---------------------------------------------------------------- world records
//
// TexInfo::flags holds the file's TEXF_ bits and WorldLeaf::contents its
// CONTF_ bits (vendril/world_file.h).

// Surface::flags bits (GlPoly::flags holds a copy).
inline constexpr int SURFF_BACKSIDE = 0x2; // the face lies on the back of its plane
inline constexpr int SURFF_SKY = 0x4;      // no lightmap; point lighting skips it
inline constexpr int SURFF_WARPED = 0x10;  // warped liquid (from TEXF_WARP)

struct MapVertex {
    vec3_t position;
};

struct MapEdge {
    uint16_t vertex[2]; // first and second vertex, indices into vertexes
};

// Texture mapping of a surface: s = p . axis + offset.
struct TexInfo {
    float axis_s[4]; // x, y, z, offset
    float axis_t[4];
    int flags;       // TEXF_ bits
    int num_frames;  // length of the animation cycle that starts here
    TexInfo *next_frame; // next record of the cycle, null for none
    Image *image;    // never null after loading
};

// A polygon ready for drawing: a header, then num_verts vertices of x, y,
// z, texture s, t, lightmap s, t. Carve one as sizeof(GlPoly) +
// num_verts * VERTEXSIZE * sizeof(float) bytes (16 + 28 n on 32-bit hosts).
inline constexpr int VERTEXSIZE = 7;
struct GlPoly {
    GlPoly *next;  // next polygon of the same surface
    GlPoly *chain; // next polygon drawn with the same lightmap
    int num_verts;
    int flags;     // copy of the surface's flags
    float verts[][VERTEXSIZE]; // num_verts entries
};

// Bytes of a polygon of num_verts vertices.
inline constexpr int64_t GlPoly_Size(int64_t num_verts)
{
    return static_cast<int64_t>(sizeof(GlPoly)) + static_cast<int64_t>(sizeof(float)) * VERTEXSIZE * num_verts;
}

// One face of the world.
struct Surface {
    int visible_frame; // r_framecount when a visible leaf last marked it
    int translucent_frame; // r_framecount when last chained for the translucent pass
    Plane *plane;
    int flags;         // SURFF_ bits
    int first_edge;    // first entry in surfedges
    int num_edges;     // edges, equal to polygon vertices
    short texture_mins[2]; // multiples of 16
    short extents[2];      // multiples of 16
    int lightmap_s, lightmap_t; // texel position in its static page
    int dynamic_s, dynamic_t;   // texel position in the dynamic page this frame
    GlPoly *polys;
    Surface *texture_chain;
    Surface *lightmap_chain;
    TexInfo *texinfo;
    int dlight_frame;
    int dlight_bits;
    int lightmap_page; // 1..126 in a loaded world; 0 without a lightmap
    uint8_t styles[WORLD_MAX_STYLES]; // WORLD_STYLE_NONE marks an empty slot
    float built_style_light[WORLD_MAX_STYLES];
    uint8_t *samples;  // inside the world's light_data, or null
};

// Lightmap size of a surface in texels, one per 16 texture units.
inline int Surface_LightmapWidth(const Surface &surface) { return (surface.extents[0] >> 4) + 1; }
inline int Surface_LightmapHeight(const Surface &surface) { return (surface.extents[1] >> 4) + 1; }
// The number of leading style slots in use, each with its block of samples.
inline int Surface_StyleCount(const Surface &surface)
{
    int count = 0;
    while (count < WORLD_MAX_STYLES && surface.styles[count] != WORLD_STYLE_NONE)
        ++count;
    return count;
}

struct WorldNode;

// Nodes and leaves share their first five fields so a child pointer can
// point at either; contents tells them apart (-1 for a node).
struct WorldNode {
    int contents;      // -1
    int visible_frame; // r_visframecount when last marked visible
    float mins[3], maxs[3];
    WorldNode *parent; // null for the root
    Plane *plane;
    WorldNode *children[2]; // front, back (nodes or leaves)
    uint16_t first_surface;
    uint16_t num_surfaces;
};

struct WorldLeaf {
    int contents; // CONTF_ bits; never -1
    int visible_frame;
    float mins[3], maxs[3];
    WorldNode *parent;
    int cluster;  // visibility cluster, -1 outside the map
    int area;
    Surface **first_leaf_surface; // into the world's leaf_surfaces
    int num_leaf_surfaces;
};

struct Submodel {
    float mins[3], maxs[3]; // widened by one unit on each side
    float radius;
    int head_node;
    int first_face;
    int num_faces;
};

// ---------------------------------------------------------------- models

enum ModelType : int32_t { MODEL_BAD = 0, MODEL_BRUSH = 1, MODEL_SPRITE = 2, MODEL_ALIAS = 3 };

inline constexpr int MAX_MOD_KNOWN = 512;
// A model's image table: one per skin of a keyframe model, one per frame of
// a sprite.
inline constexpr int MAX_MODEL_SKINS = 32;
static_assert(ALIAS_MAX_SKINS <= MAX_MODEL_SKINS && SPRITE_MAX_FRAMES <= MAX_MODEL_SKINS);

struct Model {
    char name[64]; // game path; empty for a free slot
    int registration_sequence;
    ModelType type;

    float mins[3], maxs[3];
    float radius;

    int first_model_surface, num_model_surfaces;

    int num_submodels;
    Submodel *submodels;

    int num_planes;
    Plane *planes;

    int num_leafs;
    WorldLeaf *leafs;

    int num_vertexes;
    MapVertex *vertexes;

    int num_edges;
    MapEdge *edges;

    int num_nodes;
    int first_node;
    WorldNode *nodes;

    int num_texinfo;
    TexInfo *texinfo;

    int num_surfaces;
    Surface *surfaces;

    int num_surfedges;
    int *surfedges;

    int num_leaf_surfaces;
    Surface **leaf_surfaces;

    uint8_t *visibility; // the visibility lump, header in host order; null for none
    uint8_t *light_data; // the lighting samples; null for none

    // Sprites and keyframe models: the loaded copy of the file, its header
    // first, inside the hunk.
    void *file_copy;

    Image *skins[MAX_MODEL_SKINS];

    int hunk_size; // result of Hunk_End; 0 for inline models
    void *hunk;    // result of Hunk_Begin
};

extern Model mod_known[MAX_MOD_KNOWN];
extern int mod_numknown;
// The inline models of the world in slot 0; all clear while no world is
// loaded, so a handle kept from an earlier world reads as no model.
extern Model mod_inline[WORLD_MAX_MODELS];
// The record being loaded and the byte length of its file.
extern Model *loadmodel;
extern int modfilelen;
// The row that marks every cluster visible.
extern uint8_t mod_novis[WORLD_MAX_VIS_ROW];
// The world of the current map (model slot 0), none before a map loads.
extern Model *r_worldmodel;
// The model being drawn or, while a world's faces load, the world.
extern Model *currentmodel;

// ---------------------------------------------------------------- surface building
//
// While a world's faces load, the world renderer places each lit surface's
// lightmap, builds the drawing polygon of each ordinary surface and cuts
// each liquid one. The loader asks for that through this table, which the
// module's start-up hands to Mod_Init; the loader itself knows nothing of
// the renderer.
struct SurfaceBuilder {
    // Starts a world's lightmap pages.
    void (*begin_lightmaps)(Model *world);
    // Places and composes the surface's lightmap.
    void (*create_lightmap)(Surface *surface);
    // Builds the drawing polygon of an ordinary surface.
    void (*build_polygon)(Surface *surface);
    // Cuts a warped surface into sub-polygons.
    void (*subdivide)(Surface *surface);
    // Uploads the last page.
    void (*end_lightmaps)();
    // Releases whatever the lightmap building made for a world whose load
    // was abandoned part-way; harmless when nothing is being built. Runs
    // while an error unwinds, so it must not raise.
    void (*abort_lightmaps)();
};

// How a surface edge reference of 0 is walked. The file's two readings
// differ only there: forward when a face's texture bounds are computed,
// backward when its polygons are built.
enum class EdgeZero { Forward, Backward };

// The position of vertex i of the surface (the start of its i-th edge
// reference) in the model's arrays, which the loader checked.
inline const float *Mod_SurfaceVertex(const Model &model, const Surface &surface, int i,
                                      EdgeZero zero = EdgeZero::Backward);

// Prepares the registry at start-up; the builder is used by every world
// load from then on.
void Mod_Init(const SurfaceBuilder &builder);
// The model of a game path ("*n": inline model n of the world), loading it
// when needed; null for a missing file when crash is false.
Model *Mod_ForName(const char *name, bool crash);
// Releases the model's hunk and clears the record (and, for the world, its
// inline models).
void Mod_Free(Model *model);
// Frees every loaded model.
void Mod_FreeAll();
// Console command "modellist".
void Mod_Modellist_f();

// The registration pass (exports).
void R_BeginRegistration(const char *map);
Model *R_RegisterModel(const char *name);
void R_EndRegistration();

// Loads the world file in buffer (length bytes) into model, which is
// loadmodel with its hunk open, building surfaces through the builder.
void Mod_LoadBrushModel(Model *model, const uint8_t *buffer, int length, const SurfaceBuilder &builder);
// Clears the inline models (after the world they came from is gone).
void Mod_ClearInlineModels();

// Stops the load of model with an ABORT error "LOADER: NAME: what is
// wrong", the file's name and the reason the format gives.
[[noreturn]] __attribute__((format(printf, 3, 4))) void Mod_Refuse(const char *loader, const Model *model,
                                                                   const char *format, ...);

// Loads a keyframe model (file, length bytes) into model, its hunk open.
void Mod_LoadAliasModel(Model *model, const uint8_t *buffer, int length);
// Loads a sprite into model, its hunk open.
void Mod_LoadSpriteModel(Model *model, const uint8_t *buffer, int length);
// Looks up the skins of a loaded keyframe model, or the frame pictures of a
// sprite, again: a registration pass stamps them that way.
void Mod_RegisterAliasSkins(Model *model);
void Mod_RegisterSpriteFrames(Model *model);

// A piece of the loading world's hunk, zero-filled and aligned for any
// record (Hunk_Alloc's pieces are not: they follow the hunk's 4-byte
// header). A world that outgrows its hunk stops here with an ABORT error
// naming the map, where Hunk_Alloc itself would end the program. Polygons
// built while faces load come from here.
void *Mod_HunkAlloc(int size);

// ---------------------------------------------------------------- world queries

// The leaf of the model's tree that holds the point.
WorldLeaf *Mod_PointInLeaf(const float point[3], Model *model);
// The row of clusters visible from cluster; valid until the next call.
const uint8_t *Mod_ClusterPVS(int cluster, const Model *model);
// Expands one compressed row into the module's row buffer.
const uint8_t *Mod_DecompressVis(const uint8_t *compressed, const Model *model);

inline const float *Mod_SurfaceVertex(const Model &model, const Surface &surface, int i, EdgeZero zero)
{
    const int e = model.surfedges[surface.first_edge + i];
    if (e > 0 || (e == 0 && zero == EdgeZero::Forward))
        return model.vertexes[model.edges[e].vertex[0]].position;
    return model.vertexes[model.edges[-e].vertex[1]].position;
}
