// libFuzzer target for the world loader: every input is served as a world
// map and loaded by a registration pass on the module started over the null
// GL, with the real surface builder: lightmaps placed in the atlas and
// composed, drawing polygons built, liquid faces subdivided. Every wall
// texture it names is served as a small wall picture. A map that loads is
// walked the way the frame code walks it (leaves, nodes, visibility rows,
// animation chains, parents, point queries) and drawn from a few eyes; it
// must draw without an error. A map that is refused must leave no open
// hunk, no file, no slot and no image behind. Either way the next input
// starts from the same registry.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_module.h"

namespace {

volatile uint8_t sink;

void Touch(const void *p, size_t n)
{
    const auto *bytes = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        sink = sink + bytes[i];
}

// A wall texture of 16 x 16 texels.
std::string SmallWall()
{
    std::string file(32, 'w');
    const int32_t fields[] = {16, 16, 100};
    file.append(reinterpret_cast<const char *>(fields), sizeof fields);
    file.resize(100, '\0');
    file.append(16 * 16, '\2');
    return file;
}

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
        for (const GlPoly *poly = s.polys; poly; poly = poly->next)
            Touch(poly->verts, sizeof poly->verts[0] * static_cast<size_t>(poly->num_verts));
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

// Draws the world from its centre and from inside its first leaves, with
// every light style lit, a dynamic light and the inline models as
// entities.
void DrawWorld(Model *world)
{
    static LightStyle styles[256];
    for (LightStyle &style : styles)
        style = {{1, 1, 1}, 1};
    static unsigned char areas[WORLD_MAX_AREAS / 8];
    memset(areas, 0xff, sizeof areas);
    DynamicLight light{{0, 0, 0}, {1, 0.5f, 0.25f}, 200};
    SceneEntity entities[4] = {};
    int entity_count = 0;
    for (int i = 1; i < world->num_submodels && entity_count < 4; ++i)
        entities[entity_count++].model = &mod_inline[i];

    float eyes[5][3];
    int eye_count = 0;
    for (int a = 0; a < 3; ++a)
        eyes[0][a] = (world->mins[a] + world->maxs[a]) * 0.5f;
    ++eye_count;
    for (int i = 1; i < world->num_leafs && eye_count < 5; ++i) {
        for (int a = 0; a < 3; ++a)
            eyes[eye_count][a] = (world->leafs[i].mins[a] + world->leafs[i].maxs[a]) * 0.5f;
        ++eye_count;
    }
    for (int e = 0; e < eye_count; ++e) {
        SceneDef scene{};
        scene.width = 640;
        scene.height = 480;
        scene.fov_horizontal = 90;
        scene.fov_vertical = 73.74f;
        memcpy(scene.view_origin, eyes[e], sizeof scene.view_origin);
        scene.view_angles[1] = 45.0f * static_cast<float>(e);
        scene.time = 1.5f * static_cast<float>(e);
        scene.area_bits = areas;
        scene.light_styles = styles;
        scene.entity_count = entity_count;
        scene.entities = entities;
        memcpy(light.origin, eyes[e], sizeof light.origin);
        scene.light_count = 1;
        scene.lights = &light;
        R_BeginFrame(0);
        R_RenderFrame(&scene);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x7fffffff)
        return 0;
    static int images_at_start = -1;
    if (images_at_start < 0) {
        FuzzModule_Serve(nullptr, 0, nullptr);
        fuzz_files["pics/colormap.pcx"] = FuzzModule_SmallPcx();
        fuzz_files["pics/conchars.pcx"] = FuzzModule_SmallPcx();
        fuzz_any_wall = SmallWall();
        FuzzModule_Start();
        images_at_start = FuzzModule_UsedImages();
    }
    FuzzModule_Serve(data, size, "maps/fuzz.bsp");

    bool loaded = false;
    try {
        R_BeginRegistration("fuzz");
        R_RegisterModel("maps/fuzz.bsp");
        R_EndRegistration();
        loaded = true;
    } catch (const FuzzHostError &) {
    }
    if (open_files != 0 || membase != nullptr)
        abort(); // a load left its file or its hunk behind
    if (!loaded) {
        if (mod_known[0].name[0] || mod_known[0].hunk)
            abort(); // a refused load left its slot half filled
        if (FuzzModule_UsedImages() != images_at_start)
            abort(); // or images it made
        return 0;
    }

    Model *world = &mod_known[0];
    WalkWorld(world);
    try {
        DrawWorld(world);
    } catch (const FuzzHostError &) {
        abort(); // a world that loads must draw
    }

    // The next pass asks for nothing of this one.
    ++registration_sequence;
    R_EndRegistration();
    if (mod_known[0].hunk || FuzzModule_UsedImages() != images_at_start)
        abort();
    return 0;
}
