// Collision against the world's tree. Every leaf is a convex cell bounded by
// the planes of the nodes above it, so a box swept into a blocking leaf is
// clipped against that cell: each of those planes, pushed out by the box's
// extent along its normal, and the leaf's bounds as extra planes so that
// corners of slanted cells do not let a box through. The descent visits only
// the leaves the swept box can touch, and keeps the path of planes on a
// fixed stack: a trace allocates nothing.
#include "collision.h"

#include <algorithm>
#include <cmath>

namespace {

// Boxes stop this far in front of a surface, so that the next move starts
// clear of it despite rounding.
constexpr float kDistEpsilon = 1.0f / 32.0f;
// A node's side is visited when the swept box comes this close to it: more
// leaves to clip, never a missed one.
constexpr float kSideMargin = 0.125f;
// The file's leaf bounds are whole numbers; pushed out by this much they
// surely hold the cell.
constexpr float kBoundsSlack = 1.0f;
// Leaves, nodes and planes a file may hold; well above any map the tools
// write, small enough to keep a damaged count from taking the memory.
constexpr size_t kMaxPlanes = 1 << 20;
constexpr size_t kMaxNodes = 1 << 20;

bool CM_Finite(const Vec3 &v, float d) { return IsFinite(v) && std::isfinite(d); }

bool CM_ValidChild(const CollisionMap &map, int child)
{
    if (child >= 0)
        return static_cast<size_t>(child) < map.nodes.size();
    return static_cast<size_t>(-1 - static_cast<long long>(child)) < map.leaves.size();
}

// Each node reached once from the root, no deeper than the walks allow.
bool CM_CheckTree(const CollisionMap &map, int root, std::string &error)
{
    struct Visit {
        int child;
        int depth;
    };
    std::vector<Visit> stack{{root, 1}};
    std::vector<bool> seen(map.nodes.size(), false);
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        if (visit.child < 0)
            continue;
        if (visit.depth > kCollisionMaxDepth) {
            error = "tree deeper than " + std::to_string(kCollisionMaxDepth) + " nodes";
            return false;
        }
        const size_t index = static_cast<size_t>(visit.child);
        if (seen[index]) {
            error = "node " + std::to_string(index) + " is reached twice";
            return false;
        }
        seen[index] = true;
        for (int child : map.nodes[index].children)
            stack.push_back({child, visit.depth + 1});
    }
    return true;
}

bool CM_ReadTree(const MapFileView &view, CollisionMap &map, std::string &error)
{
    std::vector<WorldFilePlane> planes;
    std::vector<WorldFileNode> nodes;
    std::vector<WorldFileLeaf> leaves;
    std::vector<WorldFileModel> models;
    if (!MapFile_Records(view, WORLD_LUMP_PLANES, kMaxPlanes, planes, error) ||
        !MapFile_Records(view, WORLD_LUMP_NODES, kMaxNodes, nodes, error) ||
        !MapFile_Records(view, WORLD_LUMP_LEAVES, WORLD_MAX_LEAVES, leaves, error) ||
        !MapFile_Records(view, WORLD_LUMP_MODELS, WORLD_MAX_MODELS, models, error))
        return false;
    if (leaves.empty()) {
        error = "no leaves";
        return false;
    }
    if (models.empty()) {
        error = "no world model";
        return false;
    }

    map.planes.reserve(planes.size());
    for (const WorldFilePlane &plane : planes) {
        const CollisionPlane read{{plane.normal[0], plane.normal[1], plane.normal[2]}, plane.dist};
        if (!CM_Finite(read.normal, read.dist)) {
            error = "plane " + std::to_string(map.planes.size()) + " is not finite";
            return false;
        }
        map.planes.push_back(read);
    }
    map.leaves.reserve(leaves.size());
    for (const WorldFileLeaf &leaf : leaves) {
        CollisionLeaf read{leaf.contents, leaf.area >= 0 && leaf.area < WORLD_MAX_AREAS ? leaf.area : 0, {}, {}};
        for (int i = 0; i < 3; ++i) {
            read.mins[i] = static_cast<float>(std::min(leaf.mins[i], leaf.maxs[i])) - kBoundsSlack;
            read.maxs[i] = static_cast<float>(std::max(leaf.mins[i], leaf.maxs[i])) + kBoundsSlack;
        }
        map.leaves.push_back(read);
    }
    map.nodes.reserve(nodes.size());
    for (const WorldFileNode &node : nodes)
        map.nodes.push_back({node.plane, {node.children[0], node.children[1]}});
    for (size_t i = 0; i < map.nodes.size(); ++i) {
        const CollisionNode &node = map.nodes[i];
        if (node.plane < 0 || static_cast<size_t>(node.plane) >= map.planes.size()) {
            error = "node " + std::to_string(i) + " has no plane " + std::to_string(node.plane);
            return false;
        }
        for (int child : node.children)
            if (!CM_ValidChild(map, child)) {
                error = "node " + std::to_string(i) + " has a child out of range";
                return false;
            }
    }

    // A world without nodes is one leaf.
    const int head = models[0].head_node;
    if (map.nodes.empty()) {
        map.root = -1;
    } else if (head < 0 || static_cast<size_t>(head) >= map.nodes.size()) {
        error = "the world's head node " + std::to_string(head) + " is out of range";
        return false;
    } else {
        map.root = head;
    }
    if (!CM_CheckTree(map, map.root, error))
        return false;

    // An inline model's tree is only ever walked from its own head node.
    map.model_roots.reserve(models.size());
    map.model_roots.push_back(map.root);
    for (size_t i = 1; i < models.size(); ++i) {
        const int model_head = models[i].head_node;
        std::string ignored;
        const bool usable = model_head >= 0 && static_cast<size_t>(model_head) < map.nodes.size() &&
                            CM_CheckTree(map, model_head, ignored);
        map.model_roots.push_back(usable ? model_head : kCollisionNoTree);
    }
    return true;
}

// ------------------------------------------------------------ tracing

struct PathStep {
    int plane;
    int side; // 0: the cell lies in front of the plane
};

struct TraceWork {
    TraceWork(const CollisionMap &map_, const Vec3 &start_, const Vec3 &end_, const Vec3 &mins_,
              const Vec3 &maxs_, int mask_)
        : map(map_), start(start_), end(end_), mins(mins_), maxs(maxs_), mask(mask_)
    {
    }
    const CollisionMap &map;
    Vec3 start, end, mins, maxs;
    int mask;
    int depth = 0;
    PathStep path[kCollisionMaxDepth]; // the nodes above the current one
    CollisionTrace result;
};

// The corner of the box that leads into a plane with this outward normal,
// as an offset from the box's centre point.
float CM_LeadingOffset(const Vec3 &normal, const Vec3 &mins, const Vec3 &maxs)
{
    float offset = 0.0f;
    for (int i = 0; i < 3; ++i)
        offset += normal[i] * (normal[i] < 0.0f ? maxs[i] : mins[i]);
    return offset;
}

// The sweep against one convex cell, its sides given as outward normals and
// distances: the cell is every point p with p . normal <= dist on all of
// them.
struct CellClip {
    float enter = -1.0f;
    float leave = 1.0f;
    Vec3 enter_normal{};
    bool starts_out = false;
    bool ends_out = false;
    bool missed = false;

    void Side(const TraceWork &w, const Vec3 &normal, float dist)
    {
        if (missed)
            return;
        const float pushed = dist - CM_LeadingOffset(normal, w.mins, w.maxs);
        const float d1 = Dot(w.start, normal) - pushed;
        const float d2 = Dot(w.end, normal) - pushed;
        if (d1 > 0.0f)
            starts_out = true;
        if (d2 > 0.0f)
            ends_out = true;
        // Outside this side all the way: the cell is never entered.
        if (d1 > 0.0f && d2 >= d1) {
            missed = true;
            return;
        }
        if (d1 <= 0.0f && d2 <= 0.0f)
            return;
        if (d1 > d2) {
            const float f = (d1 - kDistEpsilon) / (d1 - d2);
            if (f > enter) {
                enter = f;
                enter_normal = normal;
            }
        } else {
            leave = std::min(leave, (d1 + kDistEpsilon) / (d1 - d2));
        }
    }
};

void CM_ClipToLeaf(TraceWork &w, const CollisionLeaf &leaf)
{
    CellClip clip;
    for (int i = 0; i < w.depth && !clip.missed; ++i) {
        const CollisionPlane &plane = w.map.planes[static_cast<size_t>(w.path[i].plane)];
        if (w.path[i].side == 0)
            clip.Side(w, plane.normal * -1.0f, -plane.dist);
        else
            clip.Side(w, plane.normal, plane.dist);
    }
    for (int axis = 0; axis < 3 && !clip.missed; ++axis) {
        Vec3 normal{};
        normal[axis] = 1.0f;
        clip.Side(w, normal, leaf.maxs[axis]);
        normal[axis] = -1.0f;
        clip.Side(w, normal, -leaf.mins[axis]);
    }
    if (clip.missed)
        return;
    CollisionTrace &result = w.result;
    if (!clip.starts_out) {
        result.start_solid = true;
        if (!clip.ends_out) {
            result.all_solid = true;
            result.fraction = 0.0f;
        }
        return;
    }
    if (clip.enter < clip.leave && clip.enter > -1.0f && clip.enter < result.fraction) {
        result.fraction = std::max(clip.enter, 0.0f);
        result.normal = clip.enter_normal;
    }
}

void CM_TraceDown(TraceWork &w, int child);

CollisionTrace CM_TraceFrom(const CollisionMap &map, int root, const Vec3 &start, const Vec3 &end, const Vec3 &mins,
                            const Vec3 &maxs, int mask)
{
    TraceWork work(map, start, end, mins, maxs, mask);
    if (!map.leaves.empty() && root != kCollisionNoTree)
        CM_TraceDown(work, root);
    CollisionTrace result = work.result;
    result.end = start + (end - start) * result.fraction;
    return result;
}

void CM_TraceDown(TraceWork &w, int child)
{
    if (child < 0) {
        const CollisionLeaf &leaf = w.map.leaves[static_cast<size_t>(-1 - child)];
        if (leaf.contents & w.mask)
            CM_ClipToLeaf(w, leaf);
        return;
    }
    const CollisionNode &node = w.map.nodes[static_cast<size_t>(child)];
    const CollisionPlane &plane = w.map.planes[static_cast<size_t>(node.plane)];
    const float d1 = Dot(w.start, plane.normal) - plane.dist;
    const float d2 = Dot(w.end, plane.normal) - plane.dist;
    float low = 0.0f, high = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float a = plane.normal[i] * w.mins[i], b = plane.normal[i] * w.maxs[i];
        low += std::min(a, b);
        high += std::max(a, b);
    }
    // The depth was checked at load: the path never overflows.
    if (std::max(d1, d2) + high >= -kSideMargin) {
        w.path[w.depth++] = {node.plane, 0};
        CM_TraceDown(w, node.children[0]);
        --w.depth;
    }
    if (std::min(d1, d2) + low < kSideMargin) {
        w.path[w.depth++] = {node.plane, 1};
        CM_TraceDown(w, node.children[1]);
        --w.depth;
    }
}

} // namespace

bool CM_Load(MapBytes file, CollisionMap &map, std::string &error)
{
    map = CollisionMap{};
    MapFileView view;
    if (MapFile_Open(file, view, error) && CM_ReadTree(view, map, error))
        return true;
    map = CollisionMap{};
    return false;
}

const CollisionLeaf &CM_PointLeaf(const CollisionMap &map, const Vec3 &point)
{
    static const CollisionLeaf kNoLeaf{};
    if (map.leaves.empty())
        return kNoLeaf;
    int child = map.root;
    while (child >= 0) {
        const CollisionNode &node = map.nodes[static_cast<size_t>(child)];
        const CollisionPlane &plane = map.planes[static_cast<size_t>(node.plane)];
        child = node.children[Dot(point, plane.normal) - plane.dist >= 0.0f ? 0 : 1];
    }
    return map.leaves[static_cast<size_t>(-1 - child)];
}

int CM_PointContents(const CollisionMap &map, const Vec3 &point)
{
    return CM_PointLeaf(map, point).contents;
}

bool CM_ModelHasTree(const CollisionMap &map, int model)
{
    return model >= 1 && static_cast<size_t>(model) < map.model_roots.size() &&
           map.model_roots[static_cast<size_t>(model)] != kCollisionNoTree;
}

CollisionTrace CM_BoxTrace(const CollisionMap &map, const Vec3 &start, const Vec3 &end, const Vec3 &mins,
                           const Vec3 &maxs, int mask)
{
    return CM_TraceFrom(map, map.root, start, end, mins, maxs, mask);
}

CollisionTrace CM_MoverTrace(const CollisionMap &map, const CollisionMover &mover, const Vec3 &start,
                             const Vec3 &end, const Vec3 &mins, const Vec3 &maxs, int mask)
{
    if (!CM_ModelHasTree(map, mover.model) || !IsFinite(mover.offset)) {
        CollisionTrace clear;
        clear.end = end;
        return clear;
    }
    const int root = map.model_roots[static_cast<size_t>(mover.model)];
    CollisionTrace result = CM_TraceFrom(map, root, start - mover.offset, end - mover.offset, mins, maxs, mask);
    result.end = start + (end - start) * result.fraction;
    return result;
}

CollisionTrace CM_WorldTrace(const CollisionWorld &world, const Vec3 &start, const Vec3 &end, const Vec3 &mins,
                             const Vec3 &maxs, int mask)
{
    if (!world.map) {
        CollisionTrace clear;
        clear.end = end;
        return clear;
    }
    CollisionTrace result = CM_BoxTrace(*world.map, start, end, mins, maxs, mask);
    for (const CollisionMover &mover : world.movers) {
        const CollisionTrace hit = CM_MoverTrace(*world.map, mover, start, end, mins, maxs, mask);
        if (hit.start_solid || hit.fraction >= result.fraction)
            continue;
        result.fraction = hit.fraction;
        result.normal = hit.normal;
    }
    result.end = start + (end - start) * result.fraction;
    return result;
}
