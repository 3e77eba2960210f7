// World rendering passes, lighting and water as the frame sequence calls
// them.
#pragma once

#include <cstdint>

#include <vendril/scene.h>
#include <vendril/world_file.h>

struct GlPoly;
struct Image;
struct Model;
struct Surface;
struct SurfaceBuilder;
struct TexInfo;
struct WorldNode;

// The water-ripple sine table, halved once when the module first starts.
extern float r_turbsin[256];

// ---------------------------------------------------------------- world pass

// Marks the leaves and nodes visible from the view's clusters; again only
// when the view moved into another cluster.
void R_MarkLeaves();
// Draws the sky box, the opaque world and its lightmaps.
void R_DrawWorld();
// The walk of the marked tree, near side first.
void R_RecursiveWorldNode(WorldNode *node);
// The image of the current animation frame of a texture mapping, stepped
// by currententity's frame.
Image *R_TextureAnimation(const TexInfo *texinfo);
// Draws and empties the texture chains.
void DrawTextureChains();
// Multiplies the current matrix by a perspective projection of vertical
// field fovy degrees, shifted sideways for the eye of a stereo pair.
void MYgluPerspective(double fovy, double aspect, double z_near, double z_far);
// True when the box lies wholly outside the view frustum.
bool R_CullBox(const float mins[3], const float maxs[3]);
// Multiplies the model-view matrix by the entity's placement.
void R_RotateForEntity(const SceneEntity *entity);

// ---------------------------------------------------------------- surfaces

// Texture s offset of flowing surfaces at the scene's time.
float R_FlowScroll();
void DrawGLPoly(const GlPoly *poly);
void DrawGLFlowingPoly(const Surface *surface);
// Draws the polygons along chain with their lightmap coordinates, moved by
// the offsets.
void DrawGLPolyChain(const GlPoly *poly, float s_offset, float t_offset);
// One unit: the wall texture now, the surface filed under its page.
void R_RenderBrushPoly(Surface *surface);
// Two units: texture and lightmap in one pass.
void GL_RenderLightmappedPoly(Surface *surface);
// Blends the filed lightmaps over the walls drawn with one unit.
void R_BlendLightmaps();

// Where a surface's lightmap comes from this frame: its page as it is, its
// page after a lasting change of its light is composed into it, or the
// dynamic page, for light that changes every frame.
enum class LightmapSource { Page, Rebuilt, RebuiltDynamic };
LightmapSource R_CheckLightmap(const Surface &surface);
// Composes the surface's lightmap for the scene's light into its own page,
// bound on the active unit, and records the light it was built with; false
// when the composer refuses the surface.
bool R_RebuildOwnLightmap(Surface *surface);
// Draws the translucent world surfaces gathered during the frame.
void R_DrawAlphaSurfaces();
// Chains a translucent surface for that pass, once a frame.
void R_ChainTranslucent(Surface *surface);
// Outlines the triangles of the surfaces filed under pages (gl_showtris).
void R_DrawTriangleOutlines();

// Draws a brush entity; currentmodel is its inline model.
void R_DrawBrushModel(SceneEntity *entity);

// ---------------------------------------------------------------- batched world surfaces
//
// With gl_batch_world set and two units with texture-coordinate arrays of
// their own, the surfaces of the world and of its brush entities are drawn
// by lightmap page and texture from vertex arrays instead of one polygon at
// a time.

// True when the world's surfaces are drawn in batches now; the arrays of a
// world are built the first time.
bool R_BeginWorldBatches();
// Files a surface the walk or a brush entity reached for the batches; false
// for one the batches do not draw, which is drawn on its own.
bool R_BatchWorldSurface(Surface *surface);
// Draws and empties the batches, with the units set up as for the two-unit
// drawer.
void R_DrawWorldBatches();
// Builds the arrays for a world whose surfaces are all made, when the
// setting is on, so that its frames do not; null for none.
void R_PrepareWorldBatches(const Model *world);
// Lets go of the arrays: the world they were built for is going.
void R_ForgetWorldBatches();

// ---------------------------------------------------------------- sky

// Names the sky and loads its six pictures; rotate in degrees a second.
void R_SetSky(const char *name, float rotate, float *axis);
// Forgets the sky's pictures (their images are gone).
void R_ForgetSky();
void R_ClearSkyBox();
// Widens the covered rectangles by a visible sky surface.
void R_AddSkySurface(const Surface *surface);
void R_DrawSkyBox();

// ---------------------------------------------------------------- lights

// The stamp of surfaces marked by this frame's dynamic lights.
extern int r_dlightframecount;
// Marks the world surfaces the scene's dynamic lights reach.
void R_PushDlights();
// Marks the surfaces under node that light may reach with bit.
void R_MarkLights(const DynamicLight *light, int bit, WorldNode *node);
// Draws dynamic lights as glows when flash-blending is on.
void R_RenderDlights();
// The light at a point, three channels.
void R_LightPoint(const float point[3], float colour_out[3]);
// The trace of R_LightPoint: -1 when nothing lit was crossed, 0 for a
// surface without samples, 1 with the colour sampled.
int RecursiveLightPoint(const WorldNode *node, const float start[3], const float end[3]);

// ---------------------------------------------------------------- lightmap atlas
//
// Lit surfaces share 128 x 128 pages of RGBA texels. Page 0 is the dynamic
// page, refilled during frames with the lightmaps that change; pages 1 to
// 127 hold the static lightmaps of the world, filled while it loads. Page p
// is GL texture gl_state.lightmap_base + p.

inline constexpr int BLOCK_WIDTH = WORLD_LIGHTMAP_PAGE;  // texels of a page, across
inline constexpr int BLOCK_HEIGHT = WORLD_LIGHTMAP_PAGE; // and down
inline constexpr int LIGHTMAP_BYTES = 4; // red, green, blue, alpha
inline constexpr int MAX_LIGHTMAPS = WORLD_LIGHTMAP_PAGES; // page numbers, the dynamic page included
// Texture units per texel: a page spans 2048 units each way.
inline constexpr int LIGHTMAP_TEXEL_UNITS = WORLD_LIGHTMAP_TEXEL_UNITS;
inline constexpr int MAX_LIGHTSTYLES = 256;

struct LightmapState {
    int internal_format; // GL internal format of the pages, chosen per world
    int current_page;    // the static page being filled, 1..127
    // Per-frame lists of surfaces by page, linked through
    // Surface::lightmap_chain; list 0 is the dynamic page's.
    Surface *page_surfaces[MAX_LIGHTMAPS];
    // For each column of the page being filled, the rows used from the top.
    int allocated[BLOCK_WIDTH];
    // Staging image of the page being filled, rows of BLOCK_WIDTH texels.
    uint8_t buffer[BLOCK_WIDTH * BLOCK_HEIGHT * LIGHTMAP_BYTES];
};

extern LightmapState gl_lms;
// Neutral style values the world's lightmaps are composed with while it
// loads.
extern LightStyle lightstyles[MAX_LIGHTSTYLES];
// Page textures that exist from page 0 up, over every world built so far.
extern int lm_page_textures;

// Character index of gl_monolightmap, upper-cased ('\0' past its end):
// the first names the lightmap format ('0' colour, 'L' luminance, 'I'
// intensity, 'A' darkness in alpha, 'C' colour with darkness in alpha),
// lower case naming the same format as upper case.
char R_MonoLightmapChar(int index);

// Empties the column table.
void LM_InitBlock();
// Places a w x h rectangle on the page being filled: true with its corner
// in *x, *y, false (the table unchanged) when it does not fit.
bool LM_AllocBlock(int w, int h, int *x, int *y);
// Uploads the staging image: the rows in use into the dynamic page, or the
// whole image as the current static page, which then advances.
void LM_UploadBlock(bool dynamic);

// Starts a world's lightmap pages.
void GL_BeginBuildingLightmaps(Model *model);
// Places and composes the surface's lightmap.
void GL_CreateSurfaceLightmap(Surface *surface);
// Builds the drawing polygon of an ordinary surface.
void GL_BuildPolygonFromSurface(Surface *surface);
// Uploads the last page.
void GL_EndBuildingLightmaps();
// Releases whatever the lightmap building made for a world whose load was
// abandoned part-way; harmless when nothing is being built.
void GL_AbortBuildingLightmaps();

// What the world loader asks of this renderer while faces load: the
// functions above and GL_SubdivideSurface.
extern const SurfaceBuilder r_surface_builder;

// ---------------------------------------------------------------- lightmap composition

// Largest lightmap the composer takes, in samples.
inline constexpr int MAX_BLOCKLIGHT_SAMPLES = WORLD_LIGHTMAP_MAX_SAMPLES;
// The staging grid of the composer: 34 x 34 samples of red, green, blue.
inline constexpr int BLOCKLIGHT_SIDE = 34;
extern float s_blocklights[BLOCKLIGHT_SIDE * BLOCKLIGHT_SIDE * 3];

// Why the composer refuses a surface (a sky, liquid or translucent one, or
// one larger than its grid), none when it takes it. The world loader raises
// the reason as an error, so a loaded world has no such surface.
const char *R_LightmapRefusal(const Surface &surface);
// Composes the surface's lightmap for the current scene: tmax rows of smax
// RGBA texels written at dest, rows stride bytes apart. False, with nothing
// written, for a surface the composer refuses.
bool R_BuildLightMap(Surface *surface, uint8_t *dest, int stride);
// Remembers the brightness of each style the surface was just built with.
void R_SetCacheState(Surface *surface);

// ---------------------------------------------------------------- liquids

// The surface being cut into pieces by GL_SubdivideSurface.
extern Surface *warpface;
// Most vertices a polygon may have when it reaches the cutter, and room of
// each side of a cut.
inline constexpr int MAX_SUBDIVIDE_VERTS = WORLD_WARP_MAX_EDGES;
inline constexpr int MAX_SUBDIVIDE_WORK_VERTS = 64;

// Cuts a warped surface into sub-polygons.
void GL_SubdivideSurface(Surface *surface);
// Bounds of count positions (three floats each).
void BoundPoly(int count, const float *vertices, float mins[3], float maxs[3]);
// Cuts the polygon along the 64-unit grid until no piece needs a cut and
// files each piece on warpface as a fan around its centre.
void SubdividePolygon(int count, const float *vertices);
// Draws the surface's fans with rippling texture coordinates, with the
// texture, colour and blending the caller set.
void EmitWaterPolys(Surface *surface);
