// World map checks, grouped by record kind. A fault repeated on many records
// is reported for the first few of them and counted for the rest.
#include "kit/kit_bsp_check.h"

#include "kit/kit_areas.h"
#include "kit/kit_bsp_file.h"
#include "kit/kit_world_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace kit {

namespace {

// A kind seen seven times gives five full lines and one closing line, "... and 2 more"; a kind
// seen exactly five times gets no closing line.
constexpr int REPORT_EACH = 5;

// Runs the checks over one map that has been read and gathers their findings in one report. Each
// check is a method; they pass results to each other through the fields, so the order in run()
// matters: visibility() sets the cluster count that leaves() compares with, and entities() fills
// the list that areas() searches.
class Checker {
public:
    Checker(const BspData &d, Report &rep) : d_(d), rep_(rep) {}
    void run();

private:
    // Both references are borrowed: the map data and the report must outlive the checker.
    const BspData &d_;
    Report &rep_;
    // Faults counted under each kind's text. Calls that pass the same text share one count, even
    // from different checks, and the text also ends the "... more" line, so it has to read as a
    // plural noun phrase.
    std::map<std::string, int> kinds_;

    // Reports under a kind: the first few of each kind in full.
    [[gnu::format(printf, 3, 4)]] void fault(const char *kind, const char *fmt, ...)
    {
        // The count goes up even when the text is dropped, so that finish() can tell how many were
        // left out.
        if (kinds_[kind]++ >= REPORT_EACH)
            return;
        // Names and entity text from the map go into these messages; vsnprintf cuts a longer one
        // to 511 characters and still ends it with a NUL.
        char text[512];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        rep_.problems.emplace_back(text);
    }
    // Adds the closing line of each kind that went over the limit. It has to run once, after the
    // last check, because it reads the final counts; the lines come out in the order of the kind
    // texts, not of the faults.
    void finish()
    {
        for (const auto &[kind, n] : kinds_)
            if (n > REPORT_EACH)
                report(&rep_, "... and %d more %s", n - REPORT_EACH, kind.c_str());
    }

    // Stays 0 until visibility() has accepted the lump's count and offset table.
    int clusters_ = 0;
    // Set by memory(), which is skipped once a problem is reported; the summary then shows 0
    // bytes.
    long long hunk_bytes_ = 0;
    int lit_faces_ = 0;
    int pages_ = 0;
    bool entities_parsed_ = false;
    // Filled by entities() and read by areas(), which keeps a pointer to one of its elements, so
    // the list must not change during that check.
    std::vector<BspEntity> ents_;

    void planes();
    void geometry();
    void texinfo();
    void faces();
    void atlas();
    void tree();
    void loader_trees();
    void leaves();
    void memory();
    void visibility();
    void models();
    void entities();
    void areas();
    void placement();
};

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Checks that each normal is a unit vector and that a plane marked as axial really lies along its
// axis.
void Checker::planes()
{
    for (std::size_t i = 0; i < d_.planes.size(); i++) {
        const BspPlane &p = d_.planes[i];
        float len = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] + p.normal[2] * p.normal[2]);
        // The finite tests are needed beside the length test: with a NaN in the normal the length
        // is NaN too, and NaN > 0.01 is false. A length of 1.005 passes, one of 1.02 does not.
        if (!finite3(p.normal) || !std::isfinite(p.dist) || std::fabs(len - 1) > 0.01f) {
            fault("planes with a bad normal", "plane %zu: normal (%g %g %g) distance %g is not a unit normal", i,
                  p.normal[0], p.normal[1], p.normal[2], p.dist);
            // The type test below means nothing for a broken normal, so such a plane gets one
            // report only.
            continue;
        }
        // Types 0, 1 and 2 stand for x, y and z. The other two components must be exactly zero,
        // with no tolerance: type 2 with (0 0.001 1) is reported. Other type values are not
        // examined here.
        if (p.type >= 0 && p.type < 3) {
            for (int k = 0; k < 3; k++)
                if (k != p.type && p.normal[k] != 0) {
                    fault("planes with a wrong type",
                          "plane %zu: type %d says the normal lies along %c, but it is (%g %g %g)", i, p.type,
                          "xyz"[p.type], p.normal[0], p.normal[1], p.normal[2]);
                    break;
                }
        }
    }
}

// Checks the index chain from the bottom up: vertices by value, edges against the vertex count,
// surface edges against the edge count. faces() then follows the chain from the other end.
void Checker::geometry()
{
    // The range test is written as "not within" rather than "beyond", because a NaN fails every
    // comparison and would slip through the plain form.
    for (std::size_t i = 0; i < d_.vertices.size(); i++)
        for (float c : d_.vertices[i])
            if (!(std::fabs(c) <= static_cast<float>(WORLD_MAX_COORDINATE))) {
                fault("vertices outside the world", "vertex %zu lies outside the world (beyond %d or not a number)", i,
                      WORLD_MAX_COORDINATE);
                // One report per vertex, even if several coordinates are out of range.
                break;
            }
    for (std::size_t i = 0; i < d_.edges.size(); i++)
        for (int k = 0; k < 2; k++)
            if (d_.edges[i].v[k] >= d_.vertices.size())
                fault("edges with a bad vertex", "edge %zu: vertex %u is not below the vertex count %zu", i,
                      d_.edges[i].v[k], d_.vertices.size());
    // This concerns the lump as a whole and can occur only once, so it goes straight to the report
    // without being counted under a kind.
    if (d_.surfedges.empty() || d_.surfedges.size() > static_cast<std::size_t>(WORLD_MAX_SURFEDGES))
        report(&rep_, "bad surfedges count: %zu (the module takes 1 to %d)", d_.surfedges.size(), WORLD_MAX_SURFEDGES);
    for (std::size_t i = 0; i < d_.surfedges.size(); i++) {
        std::int32_t e = d_.surfedges[i];
        // A surface edge is a signed edge number: 7 and -7 both name edge 7, walked in opposite
        // directions. INT32_MIN is tested first because its absolute value does not fit in 32
        // bits.
        if (e == INT32_MIN || std::abs(e) >= static_cast<std::int64_t>(d_.edges.size()))
            fault("surface edges with a bad edge", "surface edge %zu: edge %d is out of range (%zu edges)", i, e,
                  d_.edges.size());
    }
}

// Checks each mapping's name and vectors, then follows its animation links.
void Checker::texinfo()
{
    const int n = static_cast<int>(d_.texinfo.size());
    for (int i = 0; i < n; i++) {
        const BspTexinfo &t = d_.texinfo[i];
        if (!t.name_terminated)
            fault("unterminated texture names", "texture mapping %d: name is not NUL-terminated", i);
        if (t.name.empty())
            fault("empty texture names", "texture mapping %d has no texture name", i);
        for (const auto &v : t.vecs)
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3]))
                fault("mappings that are not finite", "texture mapping %d has a vector that is not finite", i);
        if (t.next >= n) {
            // Only links at or past the count are reported. Zero and negative links end a chain,
            // as the walk below treats them.
            fault("animation links out of range", "texture mapping %d: next frame %d is not below the count %d", i,
                  t.next, n);
            continue;
        }
        // The loader counts frames until the chain ends or returns here; a
        // loop that does not pass through the start never ends.
        int at = t.next, steps = 0;
        // The step limit makes the walk end on any input. A chain without a repeat has at most n
        // records, so a walk still under way after more than n steps is circling.
        while (at > 0 && at < n && at != i && steps <= n) {
            at = d_.texinfo[at].next;
            steps++;
        }
        // Reached with a valid record other than i only when the step limit stopped the walk. With
        // links 1 to 2, 2 to 3 and 3 to 2, the walk from 1 circles between 2 and 3 and is
        // reported, while those from 2 and 3 return to their start and pass.
        if (at > 0 && at < n && at != i)
            fault("animation chains that loop",
                  "texture mapping %d: its animation chain enters a loop that does not "
                  "return to it",
                  i);
    }
}

// Checks each face in stages. The early stages prove the face's texinfo, plane, edge and vertex
// numbers and leave the face on failure, because the later stages index the arrays with them
// unchecked; a new test has to go below the ones it relies on.
void Checker::faces()
{
    const int nf = static_cast<int>(d_.faces.size());
    const std::size_t light_size = d_.lighting.size();
    for (int i = 0; i < nf; i++) {
        const BspFace &f = d_.faces[i];
        if (f.texinfo < 0 || f.texinfo >= static_cast<int>(d_.texinfo.size())) {
            fault("faces with a bad texture mapping", "face %d: bad texinfo number %d (%zu records)", i, f.texinfo,
                  d_.texinfo.size());
            continue;
        }
        if (f.plane < 0 || f.plane >= static_cast<int>(d_.planes.size())) {
            fault("faces with a bad plane", "face %d: plane %d is out of range", i, f.plane);
            continue;
        }
        // The sum is taken in 64 bits so that a huge first edge cannot wrap round and seem to fit.
        if (f.num_edges < 3 || f.first_edge < 0 ||
            std::int64_t{f.first_edge} + f.num_edges > static_cast<std::int64_t>(d_.surfedges.size())) {
            fault("faces with a bad edge run", "face %d: %d edges from surface edge %d do not fit the %zu entries", i,
                  f.num_edges, f.first_edge, d_.surfedges.size());
            continue;
        }
        const int flags = d_.texinfo[f.texinfo].flags;
        bool bad_vertex = false;
        std::vector<int> verts;
        for (int k = 0; k < f.num_edges; k++) {
            // A negative result marks a reference that leaves the arrays. The whole run is
            // collected before the test, since the loops below read each entry together with its
            // successor.
            int v = bsp_face_vertex(d_, f, k);
            bad_vertex = bad_vertex || v < 0;
            verts.push_back(v);
        }
        if (bad_vertex) {
            fault("faces with a bad vertex", "face %d: an edge reference leaves the edge or vertex arrays", i);
            continue;
        }
        // The drawing polygon takes each edge's start; the edges must chain.
        bool chained = true;
        // Edge k must end where edge k + 1 starts, and the last edge where the first starts. A
        // positive reference runs from v[0] to v[1], a negative one from v[1] to v[0]. Zero has no
        // sign to tell the direction, so it breaks the chain whatever its vertices are.
        for (int k = 0; k < f.num_edges && chained; k++) {
            std::int32_t e = d_.surfedges[f.first_edge + k];
            int end = d_.edges[std::abs(e)].v[e > 0 ? 1 : 0];
            int start_next = verts[(k + 1) % f.num_edges];
            chained = e != 0 && end == start_next;
        }
        if (!chained)
            fault("faces whose edges do not chain", "face %d: its edges do not form a closed loop (or use edge 0)", i);
        // Each of the clipper's six planes can add one edge to a convex polygon, which is why the
        // message gives the limit plus six.
        if ((flags & 0x4) && f.num_edges > WORLD_SKY_MAX_EDGES)
            fault("sky faces with too many edges",
                  "face %d: sky face has %d edges; cut by the sky clipper's six planes it must stay within %d", i,
                  f.num_edges, WORLD_SKY_MAX_EDGES + 6);
        if ((flags & 0x8) && f.num_edges > WORLD_WARP_MAX_EDGES)
            fault("liquid faces with too many edges", "face %d: warped face has %d edges; the subdivider takes %d", i,
                  f.num_edges, WORLD_WARP_MAX_EDGES);

        const BspPlane &pl = d_.planes[f.plane];
        // Newell's sum: a vector along the polygon's normal, twice its area long, that points to
        // the side from which the vertices run counter-clockwise. A unit square at z = 0,
        // counter-clockwise from above, gives (0 0 2).
        double newell[3] = {0, 0, 0};
        for (int k = 0; k < f.num_edges; k++) {
            const auto &a = d_.vertices[verts[k]];
            const auto &b = d_.vertices[verts[(k + 1) % f.num_edges]];
            double dist = a[0] * pl.normal[0] + a[1] * pl.normal[1] + a[2] * pl.normal[2] - pl.dist;
            // A tenth of a unit is allowed either way, as vertices are rounded and seldom lie
            // exactly on the plane.
            if (std::fabs(dist) > 0.1) {
                fault("faces off their plane", "face %d: vertex %d lies %g units off the face's plane", i, verts[k],
                      dist);
                break;
            }
            newell[0] += (a[1] - b[1]) * (a[2] + b[2]);
            newell[1] += (a[2] - b[2]) * (a[0] + b[0]);
            newell[2] += (a[0] - b[0]) * (a[1] + b[1]);
        }
        // A face with `side` set looks against its plane's normal, so the sign is turned for it.
        // The unit square above on a plane facing up gives +2 and is reported; run clockwise it
        // gives -2 and passes. A polygon without area gives 0 and is reported too.
        double facing =
            (newell[0] * pl.normal[0] + newell[1] * pl.normal[1] + newell[2] * pl.normal[2]) * (f.side ? -1 : 1);
        if (facing >= 0)
            fault("faces wound the wrong way",
                  "face %d: its vertices run counter-clockwise seen from its front, so "
                  "the module culls it",
                  i);

        // The loader's texture bounds and samples: bounds its 16-bit fields
        // hold on every face but liquids, a lightmap the composer takes on
        // lit faces, and sample blocks inside the lighting lump on faces
        // that have an offset (a liquid's samples are never read).
        const bool warped = flags & TEXF_WARP;
        FaceExtents ext = bsp_face_extents(d_, f);
        if (!warped && !ext.in_range) {
            fault("faces with bad surface extents",
                  "face %d: Bad surface extents (its texture coordinates run past the -32768 ... 32767 texels the "
                  "module holds)",
                  i);
            continue;
        }
        // A liquid's extents may be out of range here, as the test above lets it through; one
        // sample by one keeps it clear of the size limits below.
        if (warped)
            ext.smax = ext.tmax = 1;
        if (bsp_face_lit(d_, f) && (ext.smax > WORLD_LIGHTMAP_MAX_WIDTH || ext.tmax > WORLD_LIGHTMAP_MAX_HEIGHT ||
                                    ext.smax * ext.tmax > WORLD_LIGHTMAP_MAX_SAMPLES))
            fault("lightmaps too big for the composer",
                  "face %d: %d x %d lightmap samples, more than %d (or wider than %d, taller than %d)", i, ext.smax,
                  ext.tmax, WORLD_LIGHTMAP_MAX_SAMPLES, WORLD_LIGHTMAP_MAX_WIDTH, WORLD_LIGHTMAP_MAX_HEIGHT);
        // An offset of -1 means the face has no samples, so there is no block to place in the
        // lump.
        if (f.light_offset == -1)
            continue;
        // One block of samples per light style, three bytes a sample: 2 styles of 5 x 4 samples
        // need 120 bytes. A liquid needs none, so only its offset has to lie within the lump.
        const std::int64_t need =
            warped ? 0 : static_cast<std::int64_t>(bsp_face_style_count(f)) * ext.smax * ext.tmax * 3;
        const std::int64_t size = static_cast<std::int64_t>(light_size);
        // The need is compared with what remains after the offset: in a lump of 1000 bytes, offset
        // 900 leaves 100, too few for 120.
        if (f.light_offset >= 0 && f.light_offset <= size && need <= size - f.light_offset)
            continue;
        if (light_size == 0)
            fault("faces with samples but no lighting lump", "face %d: sample offset %d but the map has no lighting", i,
                  f.light_offset);
        else
            fault("faces whose samples leave the lighting lump",
                  "face %d: %lld sample bytes at offset %d run past the %zu-byte lighting lump", i,
                  static_cast<long long>(need), f.light_offset, light_size);
    }
    // The module sizes its lightmaps from the same numbers; a lit face without
    // samples is drawn full-bright, which is allowed.
}

// Packs the lightmap of each lit face in face order, to learn how many pages the map takes. The
// result depends on that order and on how ties are settled, so the steps must stay those of the
// loader or the count will differ from the module's.
void Checker::atlas()
{
    // The loader's skyline packer, page by page.
    int allocated[WORLD_LIGHTMAP_PAGE] = {};
    int page = 1;
    bool over = false;
    // Finds the lowest place for a w x h block and takes it. `allocated` holds the height already
    // used in each column, and a block rests on the highest of the columns it spans. On an empty
    // page a 10 x 5 block goes to column 0 and raises columns 0 to 9 to 5; a second one goes to
    // column 10, where the height is still 0.
    auto alloc = [&](int w, int h) {
        int best = WORLD_LIGHTMAP_PAGE, x = 0;
        for (int i = 0; i < WORLD_LIGHTMAP_PAGE - w; i++) {
            int best2 = 0, j = 0;
            for (; j < w; j++) {
                // A column no lower than the best height so far rules this start out. As equal
                // heights lose, the leftmost of several equal places wins.
                if (allocated[i + j] >= best)
                    break;
                best2 = std::max(best2, allocated[i + j]);
            }
            if (j == w) {
                x = i;
                best = best2;
            }
        }
        // If no start was found, `best` is still the page height, so any block at least one row
        // high fails here. The page is left as it was.
        if (best + h > WORLD_LIGHTMAP_PAGE)
            return false;
        // All the columns rise to the same height; a gap under the block, above its lower columns,
        // is lost for this page.
        for (int i = 0; i < w; i++)
            allocated[x + i] = best + h;
        return true;
    };
    // Closes the current page and starts an empty one. Pages count from 1, so the page number
    // reaches 128 when the 127th page is closed.
    auto upload = [&] {
        if (++page == 128)
            over = true;
        std::fill(std::begin(allocated), std::end(allocated), 0);
    };
    for (std::size_t i = 0; i < d_.faces.size(); i++) {
        const BspFace &f = d_.faces[i];
        if (!bsp_face_lit(d_, f))
            continue;
        lit_faces_++;
        FaceExtents ext = bsp_face_extents(d_, f);
        // Such a face still counts as lit in the summary but takes no room on a page.
        if (!ext.ok)
            continue;
        // A block that does not fit the current page closes it and is tried once more on an empty
        // one; failing there, it fits no page. The size tests come first, so alloc() is not called
        // with an empty block.
        if (ext.smax <= 0 || ext.tmax <= 0 || !alloc(ext.smax, ext.tmax)) {
            upload();
            if (ext.smax <= 0 || ext.tmax <= 0 || !alloc(ext.smax, ext.tmax)) {
                fault("lightmaps that fit no page", "face %zu: a %d x %d lightmap does not fit an empty 128 x 128 page",
                      i, ext.smax, ext.tmax);
            }
        }
    }
    // The last page is still open and has to be closed to be counted. A map whose lightmaps fill
    // one page ends with page 2, so one page; a map without lit faces counts one as well.
    upload();
    pages_ = page - 1;
    if (over)
        report(&rep_, "lightmaps need %d pages; the module holds %d", pages_, WORLD_LIGHTMAP_MAX_STATIC_PAGES);
}

// The loader's own test of the nodes: no node is the child of two nodes or
// of itself further down (node 0, the world's root, of none), and every walk
// from a node no other node points at stays within the depth the drawing
// walks recurse to.
void Checker::loader_trees()
{
    const int nn = static_cast<int>(d_.nodes.size());
    std::vector<int> parents(static_cast<std::size_t>(nn), 0);
    // The count is read before it is raised, so the first arrival at a node sees zero and the
    // second is reported. Node 0 is reported on its first, since the root may have no parent at
    // all.
    for (int i = 0; i < nn; i++)
        for (std::int32_t ch : d_.nodes[i].children)
            if (ch >= 0 && ch < nn && (parents[static_cast<std::size_t>(ch)]++ || ch == 0)) {
                fault("nodes reached twice", "node tree loops (node %d is reached twice)", ch);
                // The walks below rely on each node having one parent at most; only then do they
                // end without marking the nodes they visit.
                return;
            }
    std::vector<std::pair<int, int>> stack;
    int reached = 0;
    // Starts from every node without a parent, not only from the world's root, so the trees of the
    // other models are measured too.
    for (int i = 0; i < nn; i++) {
        if (parents[static_cast<std::size_t>(i)])
            continue;
        stack.push_back({i, 1});
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            if (depth > WORLD_MAX_TREE_DEPTH) {
                fault("trees too deep", "node tree deeper than %d nodes", WORLD_MAX_TREE_DEPTH);
                return;
            }
            reached++;
            for (std::int32_t ch : d_.nodes[node].children)
                if (ch >= 0 && ch < nn)
                    stack.push_back({ch, depth + 1});
        }
    }
    // In a closed loop every node has a parent, so no walk starts there. If nodes 5 and 6 are each
    // other's child, both pass the first test, neither is reached, and the count falls two short;
    // nodes hanging below a loop are missed in the same way.
    if (reached != nn)
        fault("nodes reached twice", "node tree loops (%d of %d nodes lie on a loop)", nn - reached, nn);
}

// Checks each node's own numbers, then the shape of the trees: loader_trees() looks at the nodes,
// and the walk from the models' heads adds the leaves, which loader_trees() does not follow.
void Checker::tree()
{
    const int nn = static_cast<int>(d_.nodes.size()), nl = static_cast<int>(d_.leaves.size());
    if (nn < 1)
        report(&rep_, "has no nodes");
    bool children_ok = true;
    // Shared by the walks of all models, so a leaf that two different models reach is found as
    // well as one reached twice within a model.
    std::vector<int> node_seen(nn, 0), leaf_seen(nl, 0);
    for (int i = 0; i < nn; i++) {
        const BspNode &n = d_.nodes[i];
        if (n.plane < 0 || n.plane >= static_cast<int>(d_.planes.size()))
            fault("nodes with a bad plane", "node %d: plane %d is out of range", i, n.plane);
        if (n.first_face + n.num_faces > d_.faces.size())
            fault("nodes with a bad face run", "node %d: %u faces from face %u pass the face count %zu", i, n.num_faces,
                  n.first_face, d_.faces.size());
        else if (n.plane >= 0 && n.plane < static_cast<int>(d_.planes.size()))
            for (int f = n.first_face; f < n.first_face + n.num_faces; f++) {
                int fp = d_.faces[f].plane;
                // The faces stored with a node must lie in its splitting plane, by plane number;
                // an equal plane under another number does not count. One report per node.
                if (fp != n.plane) {
                    fault("faces that do not lie on their node's plane",
                          "node %d: face %d lies on plane %d, not on the node's plane %d", i, f, fp, n.plane);
                    break;
                }
            }
        for (int c = 0; c < 2; c++) {
            std::int32_t ch = n.children[c];
            // Child -1 is leaf 0 and child -3 is leaf 2, so the leaf number is -1 minus the
            // reference.
            if (ch >= nn || (ch < 0 && -1 - std::int64_t{ch} >= nl)) {
                fault("nodes with a bad child", "node %d: child %d is out of range (%d nodes, %d leaves)", i, ch, nn,
                      nl);
                children_ok = false;
            }
        }
    }
    // Runs only when every child number is in range, so that its counts cover whole trees.
    if (children_ok)
        loader_trees();
    // Walk each model's tree; a node or leaf met twice means a shared
    // subtree or a loop.
    for (std::size_t m = 0; m < d_.models.size(); m++) {
        std::int32_t head = d_.models[m].head_node;
        // models() reports a head node out of range; there is no tree to walk here.
        if (head < 0 || head >= nn)
            continue;
        // Each entry carries its depth: the nodes above it, itself included.
        std::vector<std::pair<std::int32_t, int>> stack{{head, 1}};
        bool too_deep = false;
        while (!stack.empty()) {
            const auto [ref, depth] = stack.back();
            stack.pop_back();
            if (ref >= 0 && depth > WORLD_MAX_TREE_DEPTH && !too_deep) {
                too_deep = true; // the loader's own walk reports it
                continue;
            }
            if (ref < 0) {
                std::int64_t l = -1 - std::int64_t{ref};
                if (l < nl && leaf_seen[l]++)
                    fault("leaves reached twice", "leaf %lld is reached twice from the models' head nodes",
                          static_cast<long long>(l));
                continue;
            }
            if (ref >= nn)
                continue;
            // A node met before is not entered again, which also ends the walk when the nodes form
            // a loop.
            if (node_seen[ref]++)
                continue; // the loader's own walk reports it
            stack.push_back({d_.nodes[ref].children[0], depth + 1});
            stack.push_back({d_.nodes[ref].children[1], depth + 1});
        }
    }
}

// Checks each leaf's numbers against the arrays and the module's limits. It has to run after
// visibility(), which supplies the cluster count.
void Checker::leaves()
{
    const int nl = static_cast<int>(d_.leaves.size());
    if (nl > WORLD_MAX_LEAVES)
        report(&rep_, "%d leaves; the module's tables hold %d", nl, WORLD_MAX_LEAVES);
    if (nl == 0)
        report(&rep_, "no leaves");
    for (std::size_t i = 0; i < d_.leaf_faces.size(); i++)
        if (d_.leaf_faces[i] < 0 || d_.leaf_faces[i] >= static_cast<int>(d_.faces.size()))
            fault("leaf faces out of range", "leaf face %zu: bad surface number %d (%zu faces)", i, d_.leaf_faces[i],
                  d_.faces.size());
    for (int i = 0; i < nl; i++) {
        const BspLeaf &l = d_.leaves[i];
        if (l.contents == -1)
            fault("leaves with node contents", "leaf %d: contents -1 would make it a node", i);
        // Cluster -1 is allowed and means none. The upper limit applies only to a map with a
        // visibility lump, as there is no count to compare with otherwise.
        if (l.cluster < -1 || (!d_.visibility.empty() && l.cluster >= clusters_))
            fault("leaves with a bad cluster", "leaf %d: cluster %d is not below the cluster count %d", i, l.cluster,
                  clusters_);
        // areas() uses the area number as an index, so this range is what keeps it inside its
        // table.
        if (l.area < 0 || l.area >= WORLD_MAX_AREAS)
            fault("leaves with a bad area", "leaf %d: area %d is outside 0 ... %d, the areas the module takes", i,
                  l.area, WORLD_MAX_AREAS - 1);
        if (l.first_leaf_face < 0 || l.num_leaf_faces < 0 ||
            l.first_leaf_face + l.num_leaf_faces > static_cast<int>(d_.leaf_faces.size()))
            fault("leaves with a bad face run", "leaf %d: %d leaf faces from entry %d pass the %zu entries", i,
                  l.num_leaf_faces, l.first_leaf_face, d_.leaf_faces.size());
        // Equal bounds pass: a leaf may be flat on an axis.
        for (int k = 0; k < 3; k++)
            if (l.mins[k] > l.maxs[k]) {
                fault("leaves with inverted bounds", "leaf %d: bounds are inverted on axis %c", i, "xyz"[k]);
                break;
            }
    }
}

// Checks the lump from its start: a 32-bit cluster count, then two 32-bit offsets per cluster,
// then the rows they point to. For cluster 3 the offsets stand at bytes 28 and 32. An empty lump
// is allowed and leaves the cluster count at 0.
void Checker::visibility()
{
    const Bytes &vis = d_.visibility;
    if (vis.empty())
        return;
    if (vis.size() < 4) {
        report(&rep_, "visibility lump of %zu bytes cannot hold its cluster count", vis.size());
        return;
    }
    int c = bsp_cluster_count(d_);
    if (c < 0 || c > WORLD_MAX_CLUSTERS) {
        report(&rep_, "visibility: %d clusters; the module takes 0 to %d", c, WORLD_MAX_CLUSTERS);
        return;
    }
    // The table ends at 4 + 8 * c, so 100 clusters need at least 804 bytes. This has to hold
    // before the loop reads any offset.
    if (4 + 8 * static_cast<std::size_t>(c) > vis.size()) {
        report(&rep_, "visibility: the offset table of %d clusters runs past the %zu-byte lump", c, vis.size());
        return;
    }
    clusters_ = c;
    std::vector<std::uint8_t> row;
    for (int i = 0; i < c; i++) {
        if (!bsp_cluster_row(d_, i, row)) {
            fault("visibility rows that leave the lump",
                  "visibility: cluster %d's row (offset %d) does not decode inside the lump", i,
                  get_s32(vis, 4 + 8 * static_cast<std::size_t>(i)));
            continue;
        }
        // One bit per cluster, lowest bit first: cluster 10 is bit 2 of byte 1.
        if (!((row[i >> 3] >> (i & 7)) & 1))
            fault("clusters that do not see themselves", "visibility: cluster %d does not see itself", i);
        // Only the second offset's place is checked; the row it points to is not decoded.
        std::int32_t second = get_s32(vis, 8 + 8 * static_cast<std::size_t>(i));
        if (second < 0 || static_cast<std::size_t>(second) >= vis.size())
            fault("second visibility offsets out of range",
                  "visibility: cluster %d's second offset %d is outside "
                  "the lump",
                  i, second);
    }
}

// Checks the number of models and each model's head node, face run and bounds.
void Checker::models()
{
    const std::size_t n = d_.models.size();
    if (n == 0)
        report(&rep_, "no models: model 0 is the world");
    if (n > static_cast<std::size_t>(WORLD_MAX_MODELS))
        report(&rep_, "%zu models; the module's inline table holds %d", n, WORLD_MAX_MODELS);
    for (std::size_t i = 0; i < n; i++) {
        const BspModel &m = d_.models[i];
        if (m.head_node < 0 || m.head_node >= static_cast<int>(d_.nodes.size()))
            fault("models with a bad head node", "Inline model %zu has bad firstnode %d (%zu nodes)", i, m.head_node,
                  d_.nodes.size());
        if (m.first_face < 0 || m.num_faces < 0 ||
            std::int64_t{m.first_face} + m.num_faces > static_cast<std::int64_t>(d_.faces.size()))
            fault("models with a bad face run", "model %zu: %d faces from face %d pass the face count %zu", i,
                  m.num_faces, m.first_face, d_.faces.size());
        // The finite test is needed first, as a NaN would pass the ordering tests.
        if (!finite3(m.mins) || !finite3(m.maxs) || m.mins[0] > m.maxs[0] || m.mins[1] > m.maxs[1] ||
            m.mins[2] > m.maxs[2])
            fault("models with bad bounds", "model %zu: bounds are not finite or inverted", i);
    }
    if (n > 0 && d_.models[0].head_node != 0)
        report(&rep_, "model 0 (the world) has head node %d; the module walks the world from node 0",
               d_.models[0].head_node);
}

// Parses the entity text and checks what each entity refers to. Without a successful parse nothing
// further can be said about the entities, so it stops there.
void Checker::entities()
{
    std::vector<BspEntity> &ents = ents_;
    std::string error;
    if (!bsp_parse_entities(d_.entities, ents, error)) {
        report(&rep_, "entity text: %s", error.c_str());
        return;
    }
    entities_parsed_ = true;
    if (ents.empty() || !ents[0].get("classname") || *ents[0].get("classname") != "worldspawn")
        report(&rep_, "entity text: the first entity is not the worldspawn");
    for (std::size_t i = 0; i < ents.size(); i++) {
        if (!ents[i].get("classname"))
            fault("entities without a classname", "entity %zu has no classname", i);
        const std::string *model = ents[i].get("model");
        // A model name that starts with '*' is the number of a model in this map; other names are
        // left alone.
        if (model && !model->empty() && (*model)[0] == '*') {
            // strtol gives 0 when no digits follow, so "*" and "*door" fall to the same test as
            // "*0", which names the world and is not allowed for an entity.
            long m = std::strtol(model->c_str() + 1, nullptr, 10);
            if (m < 1 || m >= static_cast<long>(d_.models.size()))
                fault("entities with a bad inline model", "entity %zu: inline model \"%s\" does not exist", i,
                      model->c_str());
        }
    }
}

// Open world leaves belong to an area the host can send (area 0 never is);
// the links name areas that leaves have, and a door's link is one of them.
void Checker::areas()
{
    // Indexed by area number: set for each area that at least one open world leaf belongs to.
    std::vector<char> used(WORLD_MAX_AREAS, 0);
    for (int l : bsp_model_leaves(d_, 0)) {
        const BspLeaf &leaf = d_.leaves[l];
        if (leaf.contents & CONTF_SOLID)
            continue;
        if (leaf.area == AREA_SOLID)
            fault("open leaves in area 0", "leaf %d is open but in area 0, which the host never shows", l);
        else
            used[leaf.area] = 1;
    }
    if (!entities_parsed_)
        return;
    const BspEntity *links_entity = nullptr;
    std::vector<AreaLink> links;
    for (std::size_t i = 0; i < ents_.size(); i++) {
        const std::string *cls = ents_[i].get("classname");
        if (!cls || *cls != "info_area_links")
            continue;
        // The first entity of this class supplies the links; later ones are reported and their
        // text is not read.
        if (links_entity) {
            report(&rep_, "entity %zu: a second info_area_links", i);
            continue;
        }
        links_entity = &ents_[i];
        const std::string *text = ents_[i].get("links");
        std::string error;
        if (!text) {
            report(&rep_, "entity %zu: info_area_links has no \"links\"", i);
        } else if (!area_links_parse(*text, links, error)) {
            report(&rep_, "entity %zu: %s", i, error.c_str());
        } else {
            // Sorting brings equal links side by side, where adjacent_find sees them: 1-2, 2-3,
            // 1-2 becomes 1-2, 1-2, 2-3. A copy is sorted, so the list itself keeps its order.
            std::vector<AreaLink> sorted = links;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                report(&rep_, "entity %zu: info_area_links names a link twice", i);
            for (const AreaLink &l : links)
                for (int a : {l.a, l.b})
                    if (!used[a])
                        fault("links to areas without leaves", "entity %zu: link %d-%d names area %d, which no open leaf has", i,
                              l.a, l.b, a);
        }
    }
    // A second pass, because an entity with an area_link may stand before the one that lists the
    // links.
    for (std::size_t i = 0; i < ents_.size(); i++) {
        const std::string *pair = ents_[i].get("area_link");
        if (!pair)
            continue;
        AreaLink link;
        std::string error;
        if (!area_link_parse(*pair, link, error))
            fault("entities with a bad area link", "entity %zu: %s", i, error.c_str());
        else if (!links_entity)
            fault("entities with a bad area link", "entity %zu: area_link \"%s\" but the map has no info_area_links", i,
                  pair->c_str());
        else if (std::find(links.begin(), links.end(), link) == links.end())
            fault("entities with a bad area link", "entity %zu: area_link \"%s\" is not among the map's links", i,
                  pair->c_str());
    }
}

// Every world face must look into open space: a point just in front of its
// middle must fall in a leaf that is not solid.
void Checker::placement()
{
    if (d_.models.empty())
        return;
    const BspModel &world = d_.models[0];
    // An unusable face run is a matter for models(); here it only means there is nothing to go
    // through.
    if (world.first_face < 0 ||
        std::int64_t{world.first_face} + world.num_faces > static_cast<std::int64_t>(d_.faces.size()))
        return;
    for (int i = world.first_face; i < world.first_face + world.num_faces; i++) {
        const BspFace &f = d_.faces[i];
        if (f.plane < 0 || f.plane >= static_cast<int>(d_.planes.size()) || f.num_edges < 3)
            continue;
        double c[3] = {0, 0, 0};
        bool ok = true;
        for (int k = 0; k < f.num_edges && ok; k++) {
            int v = bsp_face_vertex(d_, f, k);
            ok = v >= 0;
            // The mean of the corners lies inside a convex polygon, so the point tested is in
            // front of the face itself and not beside it.
            if (ok)
                for (int j = 0; j < 3; j++)
                    c[j] += d_.vertices[v][j] / f.num_edges;
        }
        if (!ok)
            continue;
        const BspPlane &pl = d_.planes[f.plane];
        double s = f.side ? -1 : 1;
        float p[3];
        // Half a unit off the plane, on the side the face looks to. For a plane at z = 64 facing
        // up the point is at 64.5, or at 63.5 when `side` is set. On the plane itself the tree
        // walk could end on either side.
        for (int j = 0; j < 3; j++)
            p[j] = static_cast<float>(c[j] + pl.normal[j] * s * 0.5);
        int leaf = bsp_point_leaf(d_, p);
        if (leaf < 0)
            fault("faces whose front cannot be found", "face %d: the tree walk from node 0 fails at its front", i);
        else if (d_.leaves[leaf].contents & 1)
            fault("faces looking into solid", "face %d (\"%s\"): its front at (%g %g %g) lies in solid leaf %d", i,
                  f.texinfo >= 0 && f.texinfo < static_cast<int>(d_.texinfo.size()) ? d_.texinfo[f.texinfo].name.c_str()
                                                                                    : "?",
                  p[0], p[1], p[2], leaf);
    }
}

// The world hunk, piece by piece as the loader takes it.
void Checker::memory()
{
    const WorldMemory mem = world_memory(d_);
    // Kept even when the world does not fit, so the summary can show the figure beside the
    // problem.
    hunk_bytes_ = mem.used;
    if (!mem.fits)
        report(&rep_, "%s: the module's %d-byte world memory runs out (%lld bytes short)", mem.refusal.c_str(),
               WORLD_HUNK_SIZE, mem.short_by);
}

// Runs the checks in the order their shared fields need, then closes the report with the left-out
// counts and a summary.
void Checker::run()
{
    planes();
    geometry();
    texinfo();
    visibility();
    faces();
    atlas();
    tree();
    leaves();
    models();
    entities();
    // These checks index the arrays with numbers the earlier ones have proved, so they wait for a
    // report without any problem. One put there before this checker started holds them back as
    // well.
    if (rep_.problems.empty()) {
        memory();
        areas();
        placement();
    }
    finish();
    char text[200];
    std::snprintf(text, sizeof text,
                  "world map: %zu models, %zu faces (%d lit, %d lightmap pages), %zu leaves, %d clusters, %lld bytes "
                  "of the module's world memory",
                  d_.models.size(), d_.faces.size(), lit_faces_, pages_, d_.leaves.size(), clusters_, hunk_bytes_);
    // Written whether or not there were problems; counts whose check was skipped or broke off keep
    // their starting value of 0.
    rep_.summary = text;
}

} // namespace

// Reads the file and checks what it holds, with every finding going to `rep`. If the file cannot
// be read no check runs and no summary is written. The data lives in this function, which is long
// enough for the checker that refers to it.
void bsp_check(ByteView file, Report &rep)
{
    BspData data;
    if (!bsp_read(file, data, &rep))
        return;
    Checker c(data, rep);
    c.run();
}

} // namespace kit
