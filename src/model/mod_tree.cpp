// The world loader's tree and visibility: the compressed cluster rows, the
// leaves with their clusters, areas and faces, and the nodes, which must
// form trees (every walk of the world, per frame or per query, relies on
// reaching a leaf).
#include <cstring>
#include <vector>

#include "model/mod_brush.h"

namespace {

int Mod_ClusterCount(const Model *model)
{
    if (!model->visibility)
        return 0;
    int32_t clusters;
    std::memcpy(&clusters, model->visibility, sizeof clusters);
    return clusters;
}

// A child reference: v >= 0 is node v, v < 0 is leaf -1 - v.
WorldNode *Mod_Child(const Model *model, int node, int32_t v)
{
    if (v >= 0) {
        if (v >= model->num_nodes)
            Mod_BadMap(model, "node %d has a bad child (node %d)", node, v);
        return &model->nodes[v];
    }
    const int64_t leaf = -1 - static_cast<int64_t>(v);
    if (leaf >= model->num_leafs)
        Mod_BadMap(model, "node %d has a bad child (leaf %lld)", node, static_cast<long long>(leaf));
    return reinterpret_cast<WorldNode *>(&model->leafs[leaf]);
}

// The nodes must form trees: no node is the child of two nodes or of
// itself further down, or every walk of the tree (parents, visibility,
// drawing, point queries) would run forever.
void Mod_CheckTrees(const Model *model)
{
    const int count = model->num_nodes;
    WorldNode *nodes = model->nodes;
    std::vector<uint8_t> parents(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        for (WorldNode *child : nodes[i].children) {
            if (child->contents != -1)
                continue;
            const auto j = static_cast<size_t>(child - nodes);
            if (parents[j]++ || j == 0)
                Mod_BadMap(model, "node tree loops (node %zu is reached twice)", j);
        }
    }
    // With one parent at most, the nodes no root reaches lie on loops. The
    // walks of a frame recurse as deep as a tree goes, so depth is bounded.
    std::vector<std::pair<WorldNode *, int>> stack;
    int reached = 0;
    for (int i = 0; i < count; ++i) {
        if (parents[static_cast<size_t>(i)])
            continue;
        stack.push_back({&nodes[i], 1});
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            if (depth > WORLD_MAX_TREE_DEPTH)
                Mod_BadMap(model, "node tree deeper than %d nodes", WORLD_MAX_TREE_DEPTH);
            ++reached;
            for (WorldNode *child : node->children)
                if (child->contents == -1)
                    stack.push_back({child, depth + 1});
        }
    }
    if (reached != count)
        Mod_BadMap(model, "node tree loops (%d of %d nodes lie on a loop)", count - reached, count);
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

} // namespace

void Mod_LoadVisibility(WorldLoad &load)
{
    Model *model = load.model;
    const MapBytes bytes = Mod_LumpBytes(load, WORLD_LUMP_VISIBILITY);
    if (bytes.empty()) {
        model->visibility = nullptr;
        return;
    }

    int32_t clusters = 0;
    if (!MapRead_LongAt(bytes, 0, &clusters) || clusters < 0 || clusters > WORLD_MAX_CLUSTERS ||
        bytes.size() < WORLD_VIS_COUNT_SIZE + WORLD_VIS_CLUSTER_SIZE * static_cast<size_t>(clusters))
        Mod_BadMap(model, "bad visibility header (%d clusters in %zu bytes)", clusters, bytes.size());

    auto *out = static_cast<uint8_t *>(Mod_Alloc(model, static_cast<int64_t>(bytes.size()), 1, "visibility"));
    std::memcpy(out, bytes.data(), bytes.size());
    model->visibility = out;

    const auto put = [out](size_t at, int32_t value) { std::memcpy(out + at, &value, 4); };
    put(0, clusters);

    // Every row must expand to its full length without reading past the
    // lump or writing past the row buffer. Honest rows are at most twice
    // their length (a zero run costs two bytes and stands for at least
    // one), which also bounds the time this check takes.
    const size_t row = (static_cast<size_t>(clusters) + 7) >> 3;
    const size_t longest = 2 * row + 2;
    for (int32_t c = 0; c < clusters; ++c) {
        const size_t entry = WORLD_VIS_COUNT_SIZE + WORLD_VIS_CLUSTER_SIZE * static_cast<size_t>(c);
        int32_t offsets[2] = {0, 0};
        MapRead_LongAt(bytes, entry, &offsets[0]);
        MapRead_LongAt(bytes, entry + 4, &offsets[1]);
        put(entry, offsets[0]);
        put(entry + 4, offsets[1]);

        if (offsets[0] < 0 || static_cast<size_t>(offsets[0]) >= bytes.size())
            Mod_BadMap(model, "visibility row %d starts outside the lump", c);
        const MapBytes in = bytes.subspan(static_cast<size_t>(offsets[0]));
        size_t read = 0;
        size_t written = 0;
        do {
            if (read >= in.size() || read >= longest)
                Mod_BadMap(model, "visibility row %d runs past its data", c);
            if (in[read]) {
                ++read;
                ++written;
                continue;
            }
            if (read + 1 >= in.size())
                Mod_BadMap(model, "visibility row %d runs past its data", c);
            written += in[read + 1];
            read += 2;
            if (written > WORLD_MAX_VIS_ROW)
                Mod_BadMap(model, "visibility row %d is longer than %d bytes", c, WORLD_MAX_VIS_ROW);
        } while (written < row);
    }
}

void Mod_LoadLeafs(WorldLoad &load)
{
    Model *model = load.model;
    const auto lump = Mod_RecordLump<WorldFileLeaf>(load, WORLD_LUMP_LEAVES);
    if (lump.Count() > static_cast<size_t>(WORLD_MAX_LEAVES))
        Mod_BadMap(model, "too many leaves (%zu, at most %d)", lump.Count(), WORLD_MAX_LEAVES);
    const int count = static_cast<int>(lump.Count());
    WorldLeaf *out = Mod_AllocArray<WorldLeaf>(load, count, "leaves");
    model->leafs = out;
    model->num_leafs = count;
    const int clusters = Mod_ClusterCount(model);

    for (int i = 0; i < count; ++i) {
        const WorldFileLeaf in = lump.At(i);
        WorldLeaf &leaf = out[i];
        // -1 marks a node; a leaf carrying it would be walked as one.
        leaf.contents = LittleLong(in.contents);
        if (leaf.contents == -1)
            Mod_BadMap(model, "leaf %d has the contents of a node", i);
        leaf.cluster = LittleShort(in.cluster);
        if (leaf.cluster < -1 || (model->visibility && leaf.cluster >= clusters))
            Mod_BadMap(model, "leaf %d has a bad cluster (%d of %d)", i, leaf.cluster, clusters);
        leaf.area = LittleShort(in.area);
        if (leaf.area < 0 || leaf.area >= WORLD_MAX_AREAS)
            Mod_BadMap(model, "leaf %d has a bad area (%d, at most %d)", i, leaf.area, WORLD_MAX_AREAS - 1);
        for (int a = 0; a < 3; ++a) {
            leaf.mins[a] = LittleShort(in.mins[a]);
            leaf.maxs[a] = LittleShort(in.maxs[a]);
        }
        // The frustum test of a box assumes its corners in order.
        if (!Mod_BoundsInOrder(leaf.mins, leaf.maxs))
            Mod_BadMap(model, "leaf %d has its bounds inside out", i);

        const int first = LittleShort(in.first_leaf_face);
        const int faces = LittleShort(in.num_leaf_faces);
        if (first < 0 || faces < 0 || first + faces > model->num_leaf_surfaces)
            Mod_BadMap(model, "leaf %d has bad faces (first %d, count %d)", i, first, faces);
        leaf.first_leaf_surface = model->leaf_surfaces + first;
        leaf.num_leaf_surfaces = faces;
    }
}

void Mod_LoadNodes(WorldLoad &load)
{
    Model *model = load.model;
    const auto lump = Mod_RecordLump<WorldFileNode>(load, WORLD_LUMP_NODES);
    const int count = static_cast<int>(lump.Count());
    if (count < 1)
        Mod_BadMap(model, "has no nodes");
    WorldNode *out = Mod_AllocArray<WorldNode>(load, count, "nodes");
    model->nodes = out;
    model->num_nodes = count;

    for (int i = 0; i < count; ++i) {
        const WorldFileNode in = lump.At(i);
        WorldNode &node = out[i];
        for (int a = 0; a < 3; ++a) {
            node.mins[a] = LittleShort(in.mins[a]);
            node.maxs[a] = LittleShort(in.maxs[a]);
        }
        if (!Mod_BoundsInOrder(node.mins, node.maxs))
            Mod_BadMap(model, "node %d has its bounds inside out", i);

        const int32_t plane = LittleLong(in.plane);
        if (plane < 0 || plane >= model->num_planes)
            Mod_BadMap(model, "node %d has a bad plane number (%d)", i, plane);
        node.plane = &model->planes[plane];

        node.first_surface = LittleUShort(in.first_face);
        node.num_surfaces = LittleUShort(in.num_faces);
        if (node.first_surface + node.num_surfaces > model->num_surfaces)
            Mod_BadMap(model, "node %d has bad faces (first %d, count %d)", i, node.first_surface,
                       node.num_surfaces);

        node.contents = -1;
        node.children[0] = Mod_Child(model, i, LittleLong(in.children[0]));
        node.children[1] = Mod_Child(model, i, LittleLong(in.children[1]));
    }

    // A frame walks each node once and chains the faces it holds: a face in
    // two nodes would be chained onto itself.
    std::vector<int> owner(static_cast<size_t>(model->num_surfaces), -1);
    for (int i = 0; i < count; ++i) {
        for (int f = out[i].first_surface; f < out[i].first_surface + out[i].num_surfaces; ++f) {
            int &node = owner[static_cast<size_t>(f)];
            if (node >= 0)
                Mod_BadMap(model, "face %d lies in nodes %d and %d", f, node, i);
            node = i;
        }
    }

    Mod_CheckTrees(model);
    Mod_SetParent(&out[0], nullptr);
}
