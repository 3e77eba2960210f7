// The host's own collision: the world's tree (planes, nodes and leaves) read
// from a map file with every index checked, the leaf and contents at a point,
// and a box swept through the tree that stops where it would first enter a
// blocking leaf. Brush entities (doors) block through their own trees, moved
// to where the level has put them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "map_file.h"
#include "vec3.h"

// Leaf contents bits the content tools write.
enum : int {
    CONTENTS_SOLID = 0x1,
    CONTENTS_WINDOW = 0x2,
    CONTENTS_LAVA = 0x8,
    CONTENTS_SLIME = 0x10,
    CONTENTS_WATER = 0x20
};
// What a body cannot pass, and what it swims in.
constexpr int kContentsBlocking = CONTENTS_SOLID | CONTENTS_WINDOW;
constexpr int kContentsLiquid = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER;

// Trees deeper than this are refused: the walks recurse once per level.
constexpr int kCollisionMaxDepth = 1024;

struct CollisionPlane {
    Vec3 normal;
    float dist;
};

struct CollisionNode {
    int plane;
    int children[2]; // front, back: >= 0 a node, v < 0 leaf -1 - v
};

struct CollisionLeaf {
    int contents;
    int area; // 0 when the file's number is outside 0 .. WORLD_MAX_AREAS - 1
    Vec3 mins, maxs;
};

// An inline model whose tree is damaged has this root: it blocks nothing.
constexpr int kCollisionNoTree = 1 << 30;

struct CollisionMap {
    std::vector<CollisionPlane> planes;
    std::vector<CollisionNode> nodes;
    std::vector<CollisionLeaf> leaves;
    int root = 0; // a child reference, as in a node
    // The root of every model of the file, the world's first: a child
    // reference, or kCollisionNoTree.
    std::vector<int> model_roots;
};

// An inline model's tree placed in the level: its brushes lie at their place
// in the world, moved by offset.
struct CollisionMover {
    int model = 0; // 1 .. the file's models - 1
    Vec3 offset{};
};

// What a body moves through: the world's tree and the movers on it. A map of
// none lets everything through.
struct CollisionWorld {
    CollisionWorld(const CollisionMap *map_ = nullptr, std::span<const CollisionMover> movers_ = {})
        : map(map_), movers(movers_)
    {
    }
    const CollisionMap *map;
    std::span<const CollisionMover> movers;
};

struct CollisionTrace {
    float fraction = 1.0f;  // of the way from start to end the box got
    Vec3 end{};             // where it got to
    Vec3 normal{};          // of the surface it stopped at
    bool start_solid = false; // the box started inside a blocking leaf
    bool all_solid = false;   // ...and never left it
};

// Reads the world's tree from a map file. False, with the reason in error
// and the map left empty, when the file is damaged: an index out of range,
// a node reached twice, a tree deeper than kCollisionMaxDepth, a number that
// is not finite. The trees of the inline models are checked the same way;
// one that fails gets kCollisionNoTree and the load goes on.
bool CM_Load(MapBytes file, CollisionMap &map, std::string &error);

// Whether inline model n has a tree to block with.
bool CM_ModelHasTree(const CollisionMap &map, int model);

// The leaf holding a point (points on a plane belong to its front).
const CollisionLeaf &CM_PointLeaf(const CollisionMap &map, const Vec3 &point);
int CM_PointContents(const CollisionMap &map, const Vec3 &point);

// Sweeps the box [mins, maxs] around start to end against the leaves whose
// contents share a bit with mask. The box stops a little short of what it
// hits; a box that starts inside such a leaf may still move out of it.
CollisionTrace CM_BoxTrace(const CollisionMap &map, const Vec3 &start, const Vec3 &end, const Vec3 &mins,
                           const Vec3 &maxs, int mask);

// The same sweep through one mover's tree.
CollisionTrace CM_MoverTrace(const CollisionMap &map, const CollisionMover &mover, const Vec3 &start,
                             const Vec3 &end, const Vec3 &mins, const Vec3 &maxs, int mask);

// The sweep through the world and its movers, stopping at the first of
// them. A mover the box starts inside does not stop it: a door that closed
// on a body lets it walk out instead of holding it.
CollisionTrace CM_WorldTrace(const CollisionWorld &world, const Vec3 &start, const Vec3 &end, const Vec3 &mins,
                             const Vec3 &maxs, int mask);
