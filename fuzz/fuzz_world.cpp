// libFuzzer target for the world loader: every input is served as a world
// map and loaded through the registry, the way R_BeginRegistration loads
// one, with a surface builder of its own that reads what the real lightmap
// and liquid code read (every sample block, every polygon vertex); a map
// that loads is then walked the way the frame code walks it (leaves, nodes,
// visibility rows, animation chains, parents, point queries). A map that is refused must
// leave no open hunk, no file and no slot behind.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/image.h"
#include "model/model.h"
#include "fuzz_host.h"
#include "ref/r_host.h"
#include "ref/r_local.h"
#include "sys/k_sys.h"

// What the loader and the registry use from the rest of the module.
int registration_sequence = 1;
Image *r_notexture;
int r_viewcluster, r_viewcluster2, r_oldviewcluster, r_oldviewcluster2;

namespace {

Image fuzz_image;
volatile uint8_t sink;

ConsoleVar fuzz_var;
ConsoleVar *FuzzGetVar(const char *, const char *, int) { return &fuzz_var; }

void Touch(const void *p, size_t n)
{
    const auto *bytes = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        sink = sink + bytes[i];
}

// The fuzz target's own surface builder: it reads what the real lightmap
// and liquid code read (every sample block, every polygon vertex) and takes
// its polygons from the world's hunk the same way.
void FuzzCreateLightmap(Surface *s)
{
    const int smax = Surface_LightmapWidth(*s);
    const int tmax = Surface_LightmapHeight(*s);
    if (smax < 1 || smax > WORLD_LIGHTMAP_MAX_WIDTH || tmax < 1 || tmax > WORLD_LIGHTMAP_MAX_HEIGHT ||
        smax * tmax > WORLD_LIGHTMAP_MAX_SAMPLES)
        abort(); // the atlas or the composer would refuse it
    if (s->samples)
        Touch(s->samples, static_cast<size_t>(Surface_StyleCount(*s)) * smax * tmax * 3);
}

void FuzzBuildPolygon(Surface *s)
{
    const int n = s->num_edges;
    auto *poly = static_cast<GlPoly *>(Mod_HunkAlloc(static_cast<int>(GlPoly_Size(n))));
    poly->next = s->polys;
    poly->num_verts = n;
    s->polys = poly;
    for (int i = 0; i < n; ++i) {
        const float *v = Mod_SurfaceVertex(*loadmodel, *s, i);
        for (int a = 0; a < 3; ++a)
            poly->verts[i][a] = v[a];
        poly->verts[i][3] = DotProduct(v, s->texinfo->axis_s) / s->texinfo->image->width;
    }
}

void FuzzSubdivide(Surface *s)
{
    if (s->num_edges > WORLD_WARP_MAX_EDGES)
        Com_Error(ERRLVL_ABORT, "numverts = %i", s->num_edges);
    for (int i = 0; i < s->num_edges; ++i)
        Touch(Mod_SurfaceVertex(*loadmodel, *s, i), 3 * sizeof(float));
    auto *poly = static_cast<GlPoly *>(Mod_HunkAlloc(static_cast<int>(GlPoly_Size(0))));
    poly->next = s->polys;
    s->polys = poly;
}

const SurfaceBuilder fuzz_surface_builder = {
    [](Model *) {}, FuzzCreateLightmap, FuzzBuildPolygon, FuzzSubdivide, [] {}, [] {},
};

} // namespace

// The image registry the loader looks wall textures up in.
Image *GL_FindImage(const char *name, ImageType)
{
    Touch(name, strlen(name));
    return &fuzz_image;
}
void GL_FreeUnusedImages() {}

namespace {

// Walks a loaded world the way the drawing and lighting code does.
void WalkWorld(Model *world)
{
    int clusters = 0;
    if (world->visibility)
        memcpy(&clusters, world->visibility, 4);
    const size_t row = (static_cast<size_t>(clusters) + 7) / 8;

    for (int i = 0; i < world->num_leafs; ++i) {
        const WorldLeaf &leaf = world->leafs[i];
        for (int k = 0; k < leaf.num_leaf_surfaces; ++k)
            Touch(leaf.first_leaf_surface[k], sizeof(Surface));
        if (leaf.area < 0 || leaf.area >= WORLD_MAX_AREAS)
            abort();
        if (leaf.cluster >= 0 && world->visibility)
            Touch(Mod_ClusterPVS(leaf.cluster, world), row);
        // Up the parents to a root, as the visibility marking does.
        int steps = 0;
        for (const WorldNode *node = leaf.parent; node; node = node->parent)
            if (++steps > world->num_nodes)
                abort();
    }
    for (int i = 0; i < world->num_nodes; ++i) {
        const WorldNode &node = world->nodes[i];
        Touch(node.plane, sizeof(Plane));
        Touch(node.children[0], sizeof(WorldLeaf) < sizeof(WorldNode) ? sizeof(WorldLeaf) : sizeof(WorldNode));
        Touch(world->surfaces + node.first_surface, sizeof(Surface) * node.num_surfaces);
    }
    for (int i = 0; i < world->num_texinfo; ++i) {
        const TexInfo *tex = &world->texinfo[i];
        for (int f = 0; f < world->texinfo[i].num_frames; ++f) {
            Touch(tex->image, sizeof(Image));
            tex = tex->next_frame ? tex->next_frame : &world->texinfo[i];
        }
    }
    for (int i = 0; i < world->num_surfaces; ++i) {
        const Surface &s = world->surfaces[i];
        if ((s.flags & SURFF_WARPED) || !s.samples)
            continue;
        // The point-light sampler reads inside the first style's block and
        // steps a block per style.
        const size_t block = static_cast<size_t>(Surface_LightmapWidth(s)) * Surface_LightmapHeight(s) * 3;
        Touch(s.samples, block * Surface_StyleCount(s));
    }
    for (int i = 0; i < world->num_submodels; ++i) {
        const Model &sub = mod_inline[i];
        Touch(&world->nodes[sub.first_node], sizeof(WorldNode));
        Touch(world->surfaces + sub.first_model_surface, sizeof(Surface) * sub.num_model_surfaces);
    }
    // Point queries end in a leaf.
    const float points[][3] = {{0, 0, 0}, {100, -50, 20}, {-3000, 2000, 512}};
    for (const auto &p : points)
        Touch(Mod_PointInLeaf(p, world), sizeof(WorldLeaf));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x7fffffff)
        return 0;
    FuzzHost_Serve(data, size);
    ri.GetVar = FuzzGetVar;
    fuzz_image.width = fuzz_image.height = 64;
    r_notexture = &fuzz_image;
    Mod_Init(fuzz_surface_builder);

    Model *world = nullptr;
    try {
        world = Mod_ForName("maps/fuzz.bsp", true);
    } catch (const FuzzHostError &) {
    }
    if (open_files != 0 || membase != nullptr)
        abort(); // a load left its file or its hunk behind
    if (!world) {
        if (mod_known[0].name[0] || mod_known[0].hunk)
            abort(); // a refused load left its slot half filled
        return 0;
    }
    WalkWorld(world);
    Mod_Free(world);
    return 0;
}
