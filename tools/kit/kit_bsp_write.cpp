// Assembling the records of a world map from the compiled models.
#include "kit/kit_bsp_write.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace kit {

namespace {

// Rounds outward, down for a minimum and up for a maximum, so the whole-number box still encloses
// the real one: -12.5 becomes -13 and 12.5 becomes 13. The clamp comes before the cast because
// converting a double outside the 16-bit range is undefined; 40000 is stored as 32767.
std::int16_t bound16(double v, bool up)
{
    double r = up ? std::ceil(v) : std::floor(v);
    return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

void set_bounds(const Box &b, std::int16_t mins[3], std::int16_t maxs[3])
{
    for (int i = 0; i < 3; i++) {
        mins[i] = bound16(b.mins[i], false);
        maxs[i] = bound16(b.maxs[i], true);
    }
}

// Corners nearer each other than this are one vertex, and coordinates
// within kWholeSnap of a whole number are that number: what rounding
// separates in the compiler's double precision, the file's floats join.
constexpr double kWeld = 0.01;
// With this, 63.9996 becomes 64 and 63.99 stays as it is.
constexpr double kWholeSnap = 1e-3;
// Vertices are filed in cells of an eighth of a unit, each looked up with
// its neighbours, so that welding needs no search.
constexpr double kWeldCells = 8;

using WeldKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
// Hashes a cell by folding its three numbers one inside the other, so that their order counts:
// mix(0) is 0, and (1, 0, 0) gives mix(1) where (0, 1, 0) gives mix(mix(1)). Negative cell numbers
// wrap to large unsigned ones, which is well defined.
struct WeldHash {
    static std::uint64_t mix(std::uint64_t x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    std::size_t operator()(const WeldKey &k) const
    {
        return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(std::get<0>(k)) ^
                                            mix(static_cast<std::uint64_t>(std::get<1>(k)) ^
                                                mix(static_cast<std::uint64_t>(std::get<2>(k))))));
    }
};

// Rounds down rather than toward zero, so every cell has the same width: -0.05 goes to cell -1 and
// 0.05 to cell 0. Truncating would put both in a cell twice as wide.
std::int64_t weld_cell(double v) { return static_cast<std::int64_t>(std::floor(v * kWeldCells)); }

// The plane type the module reads: 0 to 2 along an axis, else 3 plus the
// axis it leans along most.
int plane_type(const Plane &p)
{
    const int axis = plane_axis(p);
    return axis >= 0 ? axis : 3 + plane_dominant_axis(p);
}

// Nodes on the longest way from `head` down to a leaf.
int tree_depth(const BspData &d, int head)
{
    // Depth counts nodes and not the leaf at the end: a node with two leaves gives 1. The walk
    // keeps its own stack, so a very deep tree, which is what the caller is looking for, can't
    // exhaust the call stack.
    int deepest = 0;
    std::vector<std::pair<int, int>> stack{{head, 1}};
    while (!stack.empty()) {
        const auto [ref, depth] = stack.back();
        stack.pop_back();
        if (ref < 0)
            continue;
        deepest = std::max(deepest, depth);
        for (int c : d.nodes[ref].children)
            stack.push_back({c, depth + 1});
    }
    return deepest;
}

// Builds the file's records model by model. For each model, emit writes nodes and leaves, add_face
// makes faces with polygons of vertex numbers, mend_t_junctions adds corners to those polygons and
// emit_edges turns them into edges. Planes, vertices, edges and mappings are shared by all models
// through the lookup tables here. An object serves one run, since the tables describe the records
// already in d_.
class Assembler {
public:
    // Keeps references to both arguments, which must outlive the object; d_ is the data inside
    // out, so records land in the caller's result directly.
    Assembler(const AssembleInput &in, Assembled &out) : in_(in), out_(out), d_(out.data) {}
    bool run(std::string &error);

private:
    const AssembleInput &in_;
    Assembled &out_;
    BspData &d_;
    // Normal and distance as the file's floats -> index in d_.planes.
    std::map<std::array<float, 4>, int> planes_;
    // Cell -> the vertices filed in it, as indexes in d_.vertices.
    std::unordered_map<WeldKey, std::vector<int>, WeldHash> weld_;
    std::unordered_map<std::uint32_t, int> edges_; // (first << 16 | second) -> edge
    // Runs parallel to d_.edges, one entry for each edge.
    std::vector<char> edge_reversed_;              // edge already walked backwards by a face
    // Bytes of the mapping and flags, then the name -> index in d_.texinfo.
    std::map<std::string, int> texinfo_;
    std::map<std::string, std::pair<int, int>> animated_; // name -> (cycle, position)

    int plane(const Plane &p);
    int vertex(const Vec3 &p);
    std::int32_t edge(int a, int b);
    int texinfo(const FacePiece &f);
    int texinfo_record(const float vecs[2][4], std::uint32_t flags, const std::string &name);
    int emit(const Tree &t, int ref, const std::vector<char> &solid, std::vector<int> &node_map,
             std::vector<int> &leaf_map, bool world);
    bool add_face(const FacePiece &f, int plane_index);
    void mend_t_junctions(int first_face);
    void emit_edges(int first_face);
    // Entry i belongs to d_.faces[i]; add_face appends to both together, and the two later steps
    // rely on it.
    std::vector<std::vector<int>> polygons_; // vertex numbers of each face, until its edges are made
};

// Looks the plane up after rounding to float, so planes that differ only in double precision share
// one record, as the file couldn't tell them apart.
int Assembler::plane(const Plane &p)
{
    const std::array<float, 4> key{static_cast<float>(p.normal[0]), static_cast<float>(p.normal[1]),
                                   static_cast<float>(p.normal[2]), static_cast<float>(p.dist)};
    auto [it, added] = planes_.emplace(key, static_cast<int>(d_.planes.size()));
    if (added)
        d_.planes.push_back(BspPlane{{key[0], key[1], key[2]}, key[3], plane_type(p)});
    return it->second;
}

// Returns the number of an existing vertex within kWeld along every axis, or adds a new one. The
// first corner to arrive fixes the position, and later ones near it take its number without moving
// it.
int Assembler::vertex(const Vec3 &p)
{
    std::array<float, 3> v;
    for (int k = 0; k < 3; k++) {
        const double whole = std::round(p[k]);
        v[k] = static_cast<float>(std::fabs(p[k] - whole) < kWholeSnap ? whole : p[k]);
        // Negative zero compares equal to 0 and is replaced by plain zero, so equal coordinates
        // also have equal bytes in the file.
        if (v[k] == 0)
            v[k] = 0;
    }
    // The cells a vertex within kWeld of this one can lie in: one or two
    // along each axis.
    std::int64_t lo[3], hi[3];
    // At x = 1.0 the span 0.99 to 1.01 covers cells 7 and 8, so both are searched; at 1.05 it
    // stays within cell 8. Cells are wider than twice kWeld, which keeps this to at most eight
    // cells in all.
    for (int k = 0; k < 3; k++) {
        lo[k] = weld_cell(v[k] - kWeld);
        hi[k] = weld_cell(v[k] + kWeld);
    }
    const WeldKey cell{weld_cell(v[0]), weld_cell(v[1]), weld_cell(v[2])};
    for (std::int64_t x = lo[0]; x <= hi[0]; x++)
        for (std::int64_t y = lo[1]; y <= hi[1]; y++)
            for (std::int64_t z = lo[2]; z <= hi[2]; z++) {
                auto it = weld_.find({x, y, z});
                if (it == weld_.end())
                    continue;
                for (int index : it->second) {
                    const auto &q = d_.vertices[index];
                    if (std::fabs(q[0] - v[0]) < kWeld && std::fabs(q[1] - v[1]) < kWeld &&
                        std::fabs(q[2] - v[2]) < kWeld)
                        return index;
                }
            }
    const int index = static_cast<int>(d_.vertices.size());
    d_.vertices.push_back(v);
    // Filed only under the cell of its own position; the neighbour search above makes up for that.
    weld_[cell].push_back(index);
    return index;
}

// Returns the entry for the surface-edge list: the edge's number when walked from a to b, negated
// when an earlier face's edge is walked backwards. The lookup key packs both vertices into 32
// bits, so it needs vertex numbers that fit in 16.
std::int32_t Assembler::edge(int a, int b)
{
    // A face walking b -> a shares the edge a -> b of an earlier face once.
    auto back = edges_.find(static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a));
    // Each edge is lent out backwards once. If faces walk 3 -> 7, 7 -> 3 and 7 -> 3 again, the
    // first makes edge n, the second returns -n and the third gets an edge of its own.
    if (back != edges_.end() && !edge_reversed_[back->second]) {
        edge_reversed_[back->second] = 1;
        return -back->second;
    }
    int index = static_cast<int>(d_.edges.size());
    d_.edges.push_back(BspEdge{{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)}});
    edge_reversed_.push_back(0);
    // When the same direction is already filed, emplace keeps the older entry, so the newer edge
    // is never found for sharing.
    edges_.emplace(static_cast<std::uint32_t>(a) << 16 | static_cast<std::uint32_t>(b), index);
    return index;
}

// Returns the record with exactly these vectors, flags and name, adding it if there is none. The
// next link is left out of the key, and texinfo sets it afterwards.
int Assembler::texinfo_record(const float vecs[2][4], std::uint32_t flags, const std::string &name)
{
    // The vectors and flags take a fixed number of bytes and the name comes last, so two different
    // records can't run together into the same key.
    std::string key(reinterpret_cast<const char *>(vecs), sizeof(float) * 8);
    key.append(reinterpret_cast<const char *>(&flags), sizeof flags);
    key += name;
    auto [it, added] = texinfo_.emplace(key, static_cast<int>(d_.texinfo.size()));
    if (added) {
        BspTexinfo t{};
        std::memcpy(t.vecs, vecs, sizeof t.vecs);
        t.flags = static_cast<std::int32_t>(flags);
        t.value = 0;
        t.name = name;
        t.next = 0;
        d_.texinfo.push_back(std::move(t));
    }
    return it->second;
}

int Assembler::texinfo(const FacePiece &f)
{
    const SideTexture &side_tex = in_.mappings[f.mapping];
    float vecs[2][4];
    face_texture_vectors(side_tex, in_.planes[f.plane].normal, vecs);
    // Filled by run before any face is made; a name that isn't found there has a single still
    // record.
    auto anim = animated_.find(side_tex.name);
    if (anim == animated_.end())
        return texinfo_record(vecs, side_tex.flags, side_tex.name);
    // Every frame of the cycle with the same mapping, each linked to the next.
    const std::vector<std::string> &cycle = in_.animations[anim->second.first];
    std::vector<int> frames;
    for (const std::string &name : cycle)
        frames.push_back(texinfo_record(vecs, side_tex.flags, name));
    // The last frame links back to the first: records 4, 5 and 6 get the links 5, 6 and 4. Doing
    // this again for another face with the same mapping finds the same records and writes the same
    // links.
    for (std::size_t i = 0; i < frames.size(); i++)
        d_.texinfo[frames[i]].next = frames[(i + 1) % frames.size()];
    // The face starts at the frame its own side names, not at the start of the cycle: a side with
    // the second texture of 4, 5, 6 gets 5.
    return frames[anim->second.second];
}

// Writes the subtree under ref in the file's order, parent first and then the front and back
// subtrees, and returns its reference: a node's index, or -1 - index for a leaf. It fills node_map
// and leaf_map from tree numbers to file numbers; what lies beneath a collapsed solid node keeps
// its -1 there.
int Assembler::emit(const Tree &t, int ref, const std::vector<char> &solid, std::vector<int> &node_map,
                    std::vector<int> &leaf_map, bool world)
{
    auto add_leaf = [&](int contents, const Box &box, int area) {
        BspLeaf l{};
        l.contents = contents;
        // Stays -1 for solid leaves and for models other than the world; run numbers the world's
        // open leaves once the tree is written.
        l.cluster = -1;
        l.area = world && !(contents & CONTENTS_SOLID) ? area : 0;
        set_bounds(box, l.mins, l.maxs);
        d_.leaves.push_back(l);
        // The new leaf is the last one, so minus the count equals -1 - index: the third leaf has
        // index 2 and reference -3.
        return -static_cast<int>(d_.leaves.size());
    };
    if (ref < 0) {
        int leaf = tree_ref_leaf(ref);
        const int area = in_.world_leaf_area.empty() ? 1 : in_.world_leaf_area[leaf];
        int child = add_leaf(t.leaves[leaf].contents, t.leaves[leaf].box, area);
        // Turns the reference back into an index: -3 gives 2.
        leaf_map[leaf] = -1 - child;
        return child;
    }
    const TreeNode &n = t.nodes[ref];
    // Both sides are solid all the way down, so one solid leaf with the node's box replaces the
    // whole subtree.
    if (solid[ref])
        return add_leaf(CONTENTS_SOLID, n.box, 0);
    // The index is taken before the children are written, which puts the root of each model at its
    // head node and every parent before its children.
    int index = static_cast<int>(d_.nodes.size());
    node_map[ref] = index;
    BspNode node{};
    node.plane = plane(n.split);
    set_bounds(n.box, node.mins, node.maxs);
    d_.nodes.push_back(node);
    int front = emit(t, n.children[0], solid, node_map, leaf_map, world);
    int back = emit(t, n.children[1], solid, node_map, leaf_map, world);
    // The children are set through the index and only now, because the recursive calls append to
    // d_.nodes and may move it; a reference held across them would dangle.
    d_.nodes[index].children[0] = front;
    d_.nodes[index].children[1] = back;
    return index;
}

// Adds the face and its polygon of welded corners, or returns false and adds no face when fewer
// than three corners remain. The edge fields stay 0 until emit_edges fills them, since the polygon
// may still gain corners.
bool Assembler::add_face(const FacePiece &f, int plane_index)
{
    // The polygon runs clockwise seen from the side the face looks toward:
    // the module culls the other polygon. A sliver whose corners weld
    // together has nothing to draw.
    std::vector<int> corners;
    for (const Vec3 &p : f.polygon) {
        const int v = vertex(p);
        // Drops a corner equal to the one before it or to the first, which closes the loop: 5, 5,
        // 6, 7, 5 becomes 5, 6, 7.
        if (corners.empty() || (corners.back() != v && corners.front() != v))
            corners.push_back(v);
    }
    if (corners.size() < 3)
        return false;
    BspFace face{};
    face.plane = plane_index;
    // The low bit of the compiler's plane number tells which way the face looks; the plane itself
    // is the node's, passed in by the caller.
    face.side = f.plane & 1;
    face.texinfo = texinfo(f);
    std::memset(face.styles, WORLD_STYLE_NONE, sizeof face.styles);
    // Marks the face as having no light data; 0 would be a real offset.
    face.light_offset = -1;
    d_.faces.push_back(face);
    polygons_.push_back(std::move(corners));
    return true;
}

void Assembler::mend_t_junctions(int first_face)
{
    // A face edge takes in the vertices of other faces that lie inside it,
    // so that neighbouring polygons share their corners and the rasteriser
    // leaves no cracks between them. Vertices on axis-parallel lines are
    // found by their line; the few sloped edges search the vertices in
    // their x range.
    using Line = std::tuple<int, float, float>;
    std::map<Line, std::vector<std::pair<float, int>>> lines;
    std::vector<std::pair<float, int>> by_x;
    // Collects corners from this model's polygons alone, so vertices of other models, or those
    // left behind by dropped slivers, never split an edge here.
    std::vector<char> seen(d_.vertices.size(), 0);
    for (std::size_t f = first_face; f < polygons_.size(); f++)
        for (int v : polygons_[f]) {
            if (seen[v])
                continue;
            seen[v] = 1;
            const auto &p = d_.vertices[v];
            // Each vertex is filed under three lines, one along each axis, keyed by its other two
            // coordinates. The match is exact, which works because vertex has already snapped and
            // welded the coordinates.
            for (int k = 0; k < 3; k++)
                lines[Line{k, p[(k + 1) % 3], p[(k + 2) % 3]}].emplace_back(p[k], v);
            by_x.emplace_back(p[0], v);
        }
    for (auto &[line, points] : lines)
        std::sort(points.begin(), points.end());
    std::sort(by_x.begin(), by_x.end());
    std::vector<std::pair<double, int>> inside;
    for (std::size_t f = first_face; f < polygons_.size(); f++) {
        const std::vector<int> &poly = polygons_[f];
        const std::int32_t flags = d_.texinfo[d_.faces[f].texinfo].flags;
        const bool warped = flags & TEXF_WARP, sky = flags & TEXF_SKY;
        std::vector<int> mended;
        for (std::size_t i = 0; i < poly.size(); i++) {
            const auto &a = d_.vertices[poly[i]];
            const auto &b = d_.vertices[poly[(i + 1) % poly.size()]];
            mended.push_back(poly[i]);
            // Two equal coordinates mean the edge runs along axis k, the one that differs.
            int same = 0, k = 0;
            for (int j = 0; j < 3; j++) {
                if (a[j] == b[j])
                    same++;
                else
                    k = j;
            }
            inside.clear();
            if (same == 2) {
                auto it = lines.find(Line{k, a[(k + 1) % 3], a[(k + 2) % 3]});
                if (it == lines.end())
                    continue;
                const auto &points = it->second;
                const float lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
                // The paired numbers shut out both ends: (lo, INT32_MAX) sorts after every vertex
                // at lo and (hi, -1) before every vertex at hi. For an edge from x = 0 to 64 with
                // a vertex at 32 on its line, only the 32 is taken.
                auto first = std::upper_bound(points.begin(), points.end(), std::make_pair(lo, INT32_MAX));
                auto last = std::lower_bound(points.begin(), points.end(), std::make_pair(hi, -1));
                // Measured from a and not from the lower end, so that sorting gives the order in
                // which the polygon walks the edge, even when it runs toward smaller coordinates.
                for (auto p = first; p != last; ++p)
                    inside.emplace_back(std::fabs(p->first - a[k]), p->second);
            } else {
                const Vec3 pa{a[0], a[1], a[2]}, pb{b[0], b[1], b[2]};
                const Vec3 ab = pb - pa;
                const double len2 = vec_dot(ab, ab);
                // Widened by kWeld because a vertex may lie that far off the line, and so slightly
                // outside the edge's own x range.
                const float lo = std::min(a[0], b[0]) - static_cast<float>(kWeld),
                            hi = std::max(a[0], b[0]) + static_cast<float>(kWeld);
                for (auto p = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(lo, -1));
                     p != by_x.end() && p->first <= hi; ++p) {
                    if (p->second == poly[i] || p->second == poly[(i + 1) % poly.size()])
                        continue;
                    const auto &q = d_.vertices[p->second];
                    const Vec3 pq{q[0] - pa[0], q[1] - pa[1], q[2] - pa[2]};
                    // The position along the edge, 0 at a and 1 at b; values outside that open
                    // range lie beyond the ends. The vertex is then kept if its distance from the
                    // line is at most kWeld.
                    const double t = vec_dot(pq, ab) / len2;
                    if (t <= 0 || t >= 1 || vec_length(pq - ab * t) > kWeld)
                        continue;
                    inside.emplace_back(t, p->second);
                }
            }
            std::sort(inside.begin(), inside.end());
            for (const auto &[t, v] : inside)
                mended.push_back(v);
        }
        // The liquid subdivider and the sky clipper take polygons of
        // limited size; their faces keep the cracks rather than grow past it.
        std::size_t limit = warped ? std::size_t{WORLD_WARP_MAX_EDGES} : sky ? std::size_t{WORLD_SKY_MAX_EDGES} : SIZE_MAX;
        // Either all the corners found are taken in or none: past the limit the original polygon
        // stays whole. Since only existing vertices are inserted, the lists built above stay valid
        // whatever the order of the faces.
        if (mended.size() <= limit)
            polygons_[f] = std::move(mended);
    }
}

// Gives each face one contiguous run in the surface-edge list, closing the polygon with the edge
// from its last corner to its first. It has to follow the mending, because two neighbours share an
// edge only if both have the same corners along it.
void Assembler::emit_edges(int first_face)
{
    for (std::size_t f = first_face; f < polygons_.size(); f++) {
        const std::vector<int> &poly = polygons_[f];
        BspFace &face = d_.faces[f];
        face.first_edge = static_cast<std::int32_t>(d_.surfedges.size());
        face.num_edges = static_cast<std::int32_t>(poly.size());
        for (std::size_t i = 0; i < poly.size(); i++)
            d_.surfedges.push_back(edge(poly[i], poly[(i + 1) % poly.size()]));
    }
}

// Writes all models in order, the first being the world, then holds the totals to the format's
// limits. On false the output is only partly filled or breaks a limit, and must not be used.
bool Assembler::run(std::string &error)
{
    for (int c = 0; c < static_cast<int>(in_.animations.size()); c++)
        for (int i = 0; i < static_cast<int>(in_.animations[c].size()); i++)
            animated_[in_.animations[c][i]] = {c, i};

    // Edge 0 cannot be walked backwards (-0 is 0), so it is never used.
    d_.edges.push_back(BspEdge{{0, 0}});
    // Keeps the flags in step with d_.edges, whose entry 0 was just added by hand and isn't filed
    // in edges_.
    edge_reversed_.push_back(1);
    d_.entities = in_.entities;

    for (int m = 0; m < static_cast<int>(in_.models.size()); m++) {
        const CompiledModel &cm = in_.models[m];
        const Tree &t = cm.tree;
        const bool world = m == 0;

        std::vector<char> solid(t.nodes.size(), 0);
        auto child_solid = [&](int ref) {
            return ref < 0 ? (t.leaves[tree_ref_leaf(ref)].contents & CONTENTS_SOLID) != 0 : solid[ref] != 0;
        };
        // Goes from the last node to the first so that both children are settled before their
        // parent, which counts on children being stored after their parent in the tree.
        for (int i = static_cast<int>(t.nodes.size()) - 1; i >= 0; i--)
            solid[i] = child_solid(t.nodes[i].children[0]) && child_solid(t.nodes[i].children[1]);

        std::vector<int> node_map(t.nodes.size(), -1), leaf_map(t.leaves.size(), -1);
        int head = static_cast<int>(d_.nodes.size());
        if (t.root < 0 || solid[t.root]) {
            // A model needs a node: split its one region down the middle.
            int contents = t.root < 0 ? t.leaves[tree_ref_leaf(t.root)].contents : CONTENTS_SOLID;
            Box front = t.box, back = t.box;
            double mid = std::floor((t.box.mins[0] + t.box.maxs[0]) / 2);
            // The plane faces along +x, so the front half is the one with the larger x: a box from
            // 0 to 64 splits at 32 into a front of 32 to 64 and a back of 0 to 32.
            front.mins[0] = back.maxs[0] = mid;
            BspNode node{};
            node.plane = plane(Plane{{1, 0, 0}, mid});
            set_bounds(t.box, node.mins, node.maxs);
            d_.nodes.push_back(node);
            for (int s = 0; s < 2; s++) {
                BspLeaf l{};
                l.contents = contents;
                l.cluster = -1;
                l.area = world && !(contents & CONTENTS_SOLID) ? 1 : 0;
                set_bounds(s == 0 ? front : back, l.mins, l.maxs);
                d_.leaves.push_back(l);
                d_.nodes[head].children[s] = -static_cast<int>(d_.leaves.size());
            }
            if (t.root < 0)
                leaf_map[tree_ref_leaf(t.root)] = static_cast<int>(d_.leaves.size()) - 1;
        } else {
            emit(t, t.root, solid, node_map, leaf_map, world);
        }

        // Faces in node order, each node's faces together.
        std::vector<const FacePiece *> pieces;
        for (const FacePiece &f : cm.faces) {
            // -1 in either map means emit folded that part into a solid leaf, where no face can
            // belong.
            if (node_map[f.node] < 0 || leaf_map[f.leaf] < 0) {
                error = "internal error: a face lies on a collapsed part of the tree";
                return false;
            }
            pieces.push_back(&f);
        }
        // A node names its faces by a first index and a count, so they must be consecutive. The
        // sort is stable, so faces of one node keep the compiler's order.
        std::stable_sort(pieces.begin(), pieces.end(),
                         [&](const FacePiece *a, const FacePiece *b) { return node_map[a->node] < node_map[b->node]; });
        const int first_face = static_cast<int>(d_.faces.size());
        // Indexed by file leaf and sized for all leaves so far; those of earlier models stay empty
        // here and are skipped below, which leaves their records alone.
        std::vector<std::vector<int>> leaf_faces(d_.leaves.size());
        for (const FacePiece *f : pieces) {
            BspNode &node = d_.nodes[node_map[f->node]];
            int index = static_cast<int>(d_.faces.size());
            // Tested before the face is added, as both node fields are unsigned 16-bit: one more
            // would wrap the count to 0, or cut the index short.
            if (node.num_faces == 65535 || index > 65535) {
                error = "the map has more than 65535 faces";
                return false;
            }
            // A dropped sliver takes no index, so the node's run of faces has no gap.
            if (!add_face(*f, node.plane))
                continue;
            if (node.num_faces == 0)
                node.first_face = static_cast<std::uint16_t>(index);
            node.num_faces++;
            leaf_faces[leaf_map[f->leaf]].push_back(index);
        }
        // Measured on the file's nodes, after solid subtrees have been folded away, so only the
        // depth the module will walk counts.
        if (int depth = tree_depth(d_, head); depth > WORLD_MAX_TREE_DEPTH) {
            error = "model " + std::to_string(m) + "'s tree is " + std::to_string(depth) +
                    " nodes deep; the module walks trees at most " + std::to_string(WORLD_MAX_TREE_DEPTH) + " deep";
            return false;
        }
        // Needs every face of the model in place, since a corner of any of them may lie on
        // another's edge.
        mend_t_junctions(first_face);
        emit_edges(first_face);
        for (std::size_t l = 0; l < leaf_faces.size(); l++) {
            if (leaf_faces[l].empty())
                continue;
            BspLeaf &leaf = d_.leaves[l];
            leaf.first_leaf_face = static_cast<std::int32_t>(d_.leaf_faces.size());
            leaf.num_leaf_faces = static_cast<std::int32_t>(leaf_faces[l].size());
            if (leaf.first_leaf_face > 32767 || leaf.num_leaf_faces > 32767) {
                error = "too many leaf faces: a leaf's list would start past entry 32767";
                return false;
            }
            d_.leaf_faces.insert(d_.leaf_faces.end(), leaf_faces[l].begin(), leaf_faces[l].end());
        }

        BspModel model{};
        for (int i = 0; i < 3; i++) {
            model.mins[i] = static_cast<float>(cm.bounds.mins[i]);
            model.maxs[i] = static_cast<float>(cm.bounds.maxs[i]);
        }
        model.head_node = head;
        model.first_face = first_face;
        model.num_faces = static_cast<std::int32_t>(d_.faces.size()) - first_face;
        d_.models.push_back(model);

        if (world) {
            // Cells that end up with no open leaf in the file keep -1.
            out_.cell_cluster.assign(t.cells.size(), -1);
            // A cluster for each cell one can stand in, numbered in file
            // order of its first such leaf.
            std::vector<std::pair<int, int>> order;
            for (int l = 0; l < static_cast<int>(t.leaves.size()); l++)
                if (leaf_map[l] >= 0 && !(t.leaves[l].contents & CONTENTS_SOLID))
                    order.emplace_back(leaf_map[l], l);
            std::sort(order.begin(), order.end());
            for (auto [file_leaf, l] : order) {
                // Leaves of one cell share its cluster: file leaves 3, 5 and 8 in cells 7, 2 and 7
                // get clusters 0, 1 and 0.
                int &cluster = out_.cell_cluster[t.leaves[l].cell];
                if (cluster < 0)
                    cluster = out_.clusters++;
                d_.leaves[file_leaf].cluster = cluster;
            }
        }
    }

    // Record 0 cannot take part in a cycle (a link to 0 ends the chain): give
    // the cycle a still copy in front of it.
    if (!d_.texinfo.empty() && d_.texinfo[0].next > 0) {
        BspTexinfo still = d_.texinfo[0];
        still.next = 0;
        d_.texinfo.insert(d_.texinfo.begin(), still);
        for (std::size_t i = 1; i < d_.texinfo.size(); i++)
            if (d_.texinfo[i].next > 0)
                d_.texinfo[i].next++;
        for (BspFace &f : d_.faces)
            f.texinfo++;
    }

    struct Limit {
        const char *what;
        std::size_t count, max;
    };
    // Faces store plane and mapping numbers in signed 16-bit fields, so 32768 records, numbered 0
    // to 32767, are the most they can name. Edge numbers are negated in the surface-edge list and
    // must fit a signed 32-bit value. The totals are tested only here, after all records are
    // built, so fields narrowed on the way are still refused.
    const Limit limits[] = {
        {"vertices", d_.vertices.size(), WORLD_MAX_VERTICES},
        {"faces", d_.faces.size(), WORLD_MAX_FACES},
        {"planes", d_.planes.size(), 32768},
        {"texture mappings", d_.texinfo.size(), 32768},
        {"leaves", d_.leaves.size(), WORLD_MAX_LEAVES},
        // A leaf's cluster is a signed 16-bit number.
        {"clusters", static_cast<std::size_t>(out_.clusters), BSP_MAX_CLUSTER_NUMBERS},
        {"models", d_.models.size(), WORLD_MAX_MODELS},
        {"surface edges", d_.surfedges.size(), WORLD_MAX_SURFEDGES},
        {"edges", d_.edges.size(), 1u << 31},
    };
    for (const Limit &l : limits)
        if (l.count > l.max) {
            error = "the map has " + std::to_string(l.count) + " " + l.what + ", more than the " +
                    std::to_string(l.max) + " a map may have";
            return false;
        }
    if (d_.faces.empty()) {
        error = "the map has no faces: nothing can be seen from any open space";
        return false;
    }
    return true;
}

} // namespace

// Starts from an empty result, so nothing from an earlier call is mixed in and the record numbers
// begin afresh.
bool bsp_assemble(const AssembleInput &in, Assembled &out, std::string &error)
{
    out = Assembled{};
    Assembler a(in, out);
    return a.run(error);
}

} // namespace kit
