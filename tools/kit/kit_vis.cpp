// Portal flow. Each one-way portal first gets a rough upper bound (the
// portals reachable through leaves that lie in front of it and see it from
// behind); the exact pass then follows chains inside that bound, clipping
// each new portal by the planes that separate the source portal (cut to the
// back of the new portal) from the last portal passed. Portals are worked
// on by several threads in waves, and a finished portal's result narrows
// every later chain through it; each portal's result depends on nothing but
// the geometry and the waves before it, so the output is the same on every
// run.
#include "kit/kit_vis.h"

#include "kit/kit_parallel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <span>

namespace kit {

namespace {

constexpr int MAX_POINTS = 32;
// Points this close to the kept side of a clipping plane are kept: the
// tolerance can only add visibility.
constexpr double VIS_EPSILON = 0.05;
// Portals are worked on in this many waves, fewest candidates first.
constexpr int VIS_WAVES = 16;

struct Winding {
    int n = 0;
    Vec3 p[MAX_POINTS];
};

double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Keeps the part of `w` where n · p - dist >= -VIS_EPSILON; false when
// nothing is left. A result too big to hold leaves `w` whole, which only
// keeps more. `cut` is set when a part was taken away.
bool clip(Winding &w, const Vec3 &n, double dist, bool *cut = nullptr)
{
    double d[MAX_POINTS];
    bool out = false, in = false;
    for (int i = 0; i < w.n; i++) {
        d[i] = dot(n, w.p[i]) - dist + VIS_EPSILON;
        if (d[i] < 0)
            out = true;
        else
            in = true;
    }
    if (!out)
        return true;
    if (!in)
        return false;
    if (cut)
        *cut = true;
    Winding r;
    for (int i = 0; i < w.n; i++) {
        int j = (i + 1) % w.n;
        if (d[i] >= 0) {
            if (r.n == MAX_POINTS)
                return true;
            r.p[r.n++] = w.p[i];
        }
        if ((d[i] >= 0) != (d[j] >= 0) && d[i] != 0 && d[j] != 0) {
            if (r.n == MAX_POINTS)
                return true;
            double t = d[i] / (d[i] - d[j]);
            for (int k = 0; k < 3; k++)
                r.p[r.n].at(k) = w.p[i][k] + t * (w.p[j][k] - w.p[i][k]);
            r.n++;
        }
    }
    w = r;
    return true;
}

struct Plane {
    Vec3 n;
    double dist;
};

// Lines through both `a` and `b` continue beyond `b` only on the front of
// every plane that holds an edge of one and a vertex of the other with all
// of `a` behind it and all of `b` on or in front of it; those planes are
// added to `out`.
void separators(const Winding &a, const Winding &b, std::vector<Plane> &out)
{
    for (int family = 0; family < 2; family++) {
        const Winding &e = family == 0 ? a : b;
        const Winding &o = family == 0 ? b : a;
        for (int i = 0; i < e.n; i++) {
            const Vec3 &p0 = e.p[i];
            const Vec3 edge = sub(e.p[i + 1 < e.n ? i + 1 : 0], p0);
            for (int j = 0; j < o.n; j++) {
                Vec3 n = cross(edge, sub(o.p[j], p0));
                const double len2 = dot(n, n);
                if (len2 < 1e-18)
                    continue;
                const double len = std::sqrt(len2);
                for (double &c : n)
                    c /= len;
                double dist = dot(n, p0);
                // The side of the plane the source lies on: none when it
                // lies in the plane, and no plane when it is cut through.
                int side = 0;
                for (int k = 0; k < a.n; k++) {
                    const double d = dot(n, a.p[k]) - dist;
                    const int here = d > VIS_EPSILON ? 1 : d < -VIS_EPSILON ? -1 : 0;
                    if (here && side && here != side) {
                        side = 2;
                        break;
                    }
                    if (here)
                        side = here;
                }
                if (side == 0 || side == 2)
                    continue;
                if (side > 0) {
                    for (double &c : n)
                        c = -c;
                    dist = -dist;
                }
                bool separates = true;
                for (int k = 0; k < b.n && separates; k++)
                    separates = dot(n, b.p[k]) - dist >= -VIS_EPSILON;
                if (separates)
                    out.push_back(Plane{n, dist});
            }
        }
    }
}

// Cuts `target` to the front of every plane; false when nothing is left.
bool clip_all(Winding &target, std::span<const Plane> planes)
{
    for (const Plane &pl : planes)
        if (!clip(target, pl.n, pl.dist))
            return false;
    return true;
}

struct OneWay {
    Winding w;
    Vec3 normal; // into the cluster it leads to
    double dist;
    int src, dst;
};

bool test_bit(const std::uint64_t *bits, int i) { return (bits[i >> 6] >> (i & 63)) & 1; }
void set_bit(std::uint64_t *bits, int i) { bits[i >> 6] |= std::uint64_t{1} << (i & 63); }

class Flow {
public:
    Flow(std::vector<OneWay> portals, int clusters)
        : portals_(std::move(portals)), clusters_(clusters), leaving_(clusters),
          words_((static_cast<int>(portals_.size()) + 63) / 64),
          mightsee_(portals_.size() * static_cast<std::size_t>(words_), 0), seen_(portals_.size())
    {
        for (int i = 0; i < static_cast<int>(portals_.size()); i++)
            leaving_[portals_[i].src].push_back(i);
    }

    void run(int threads, Progress *progress);
    std::vector<std::vector<std::uint8_t>> rows() const;
    int portal_count() const { return static_cast<int>(portals_.size()); }

private:
    std::vector<OneWay> portals_;
    int clusters_;
    std::vector<std::vector<int>> leaving_;
    int words_;
    std::vector<std::uint64_t> mightsee_; // per portal, the portals it might see
    std::vector<std::vector<int>> seen_;  // per portal, the clusters seen through it

    // What one chain step keeps for the steps below it.
    struct Level {
        std::vector<std::uint64_t> might; // the portals still worth trying
        std::vector<Plane> planes;        // separators of this step's source and pass
        std::vector<Plane> own;           // separators of one portal's cut source
    };
    struct Scratch {
        std::deque<Level> levels; // a level stays where it is while deeper ones are added
        std::vector<std::uint64_t> vis; // portals seen through the portal being worked on
        std::vector<int> stack;
        std::vector<char> reached; // clusters the rough flood has entered
    };

    std::uint64_t *might_of(int p) { return &mightsee_[static_cast<std::size_t>(p) * words_]; }
    void base_flood(int p, Scratch &s);
    void flow(int base, int cluster, const Winding &source, const Winding *pass, const std::uint64_t *might, int depth,
              Scratch &s);
};

// Whether a portal may be seen through P depends on the two portals alone,
// so each cluster the flood enters needs to be looked at once.
void Flow::base_flood(int p, Scratch &s)
{
    const OneWay &P = portals_[p];
    std::uint64_t *bits = might_of(p);
    s.reached.assign(clusters_, 0);
    s.stack.assign(1, P.dst);
    s.reached[P.dst] = 1;
    while (!s.stack.empty()) {
        int cluster = s.stack.back();
        s.stack.pop_back();
        for (int q : leaving_[cluster]) {
            const OneWay &Q = portals_[q];
            bool in_front = false, behind = false;
            for (int k = 0; k < Q.w.n && !in_front; k++)
                in_front = dot(P.normal, Q.w.p[k]) - P.dist > VIS_EPSILON;
            for (int k = 0; k < P.w.n && !behind; k++)
                behind = dot(Q.normal, P.w.p[k]) - Q.dist < -VIS_EPSILON;
            if (!in_front || !behind)
                continue;
            set_bit(bits, q);
            if (!s.reached[Q.dst]) {
                s.reached[Q.dst] = 1;
                s.stack.push_back(Q.dst);
            }
        }
    }
}

void Flow::flow(int base, int cluster, const Winding &source, const Winding *pass, const std::uint64_t *might,
                int depth, Scratch &s)
{
    const OneWay &P = portals_[base];
    std::uint64_t *vis = s.vis.data();
    if (depth >= static_cast<int>(s.levels.size()))
        s.levels.push_back(Level{std::vector<std::uint64_t>(words_), {}, {}});
    Level &level = s.levels[depth];
    std::uint64_t *next = level.might.data();
    // The separators of the source and the pass are the same for every
    // portal tried here, as long as that portal's plane leaves the source
    // whole: they are found once, when first needed.
    bool have_planes = false;
    std::vector<Plane> &own = level.own; // for a source the portal's plane cut
    for (int q : leaving_[cluster]) {
        if (!test_bit(might, q))
            continue;
        const std::uint64_t *beyond = might_of(q);
        bool more = false;
        for (int w = 0; w < words_; w++) {
            next[w] = might[w] & beyond[w];
            more = more || (next[w] & ~vis[w]);
        }
        if (!more && test_bit(vis, q))
            continue; // seen already, and nothing new could be seen through it

        const OneWay &Q = portals_[q];
        Winding target = Q.w;
        if (!clip(target, P.normal, P.dist))
            continue;
        Winding src = source;
        bool cut = false;
        if (!clip(src, Vec3{-Q.normal[0], -Q.normal[1], -Q.normal[2]}, -Q.dist, &cut))
            continue;
        if (pass) {
            std::span<const Plane> planes;
            if (cut) {
                own.clear();
                separators(src, *pass, own);
                planes = own;
            } else {
                if (!have_planes) {
                    level.planes.clear();
                    separators(source, *pass, level.planes);
                    have_planes = true;
                }
                planes = level.planes;
            }
            if (!clip_all(target, planes))
                continue;
        }
        set_bit(vis, q);
        flow(base, Q.dst, src, &target, next, depth + 1, s);
    }
}

void Flow::run(int threads, Progress *progress)
{
    const int count = static_cast<int>(portals_.size());
    // The rough bound and the exact flow take a step a portal each.
    if (progress)
        progress->begin("visibility", 2L * count);
    parallel_for<Scratch>(count, threads, [&](int p, Scratch &s) {
        base_flood(p, s);
        if (progress)
            progress->step();
    });
    // Portals that may see little are quick: they go first, in waves, and
    // each finished wave's sets replace its rough ones. What a portal sees
    // holds everything a longer chain through it can reach, so later chains
    // through it try fewer portals. A portal's result depends only on the
    // waves before its own, whatever thread ran them.
    std::vector<std::pair<int, int>> order;
    for (int p = 0; p < count; p++) {
        int bits = 0;
        for (int w = 0; w < words_; w++)
            bits += __builtin_popcountll(might_of(p)[w]);
        order.emplace_back(bits, p);
    }
    std::sort(order.begin(), order.end());
    const int waves = std::min(VIS_WAVES, std::max(count, 1));
    std::vector<std::uint64_t> done;
    for (int wave = 0; wave < waves; wave++) {
        const int first = static_cast<int>(static_cast<long>(count) * wave / waves);
        const int last = static_cast<int>(static_cast<long>(count) * (wave + 1) / waves);
        done.assign(static_cast<std::size_t>(last - first) * words_, 0);
        // Within a wave the biggest start first, so the threads finish
        // together.
        parallel_for<Scratch>(last - first, threads, [&](int i, Scratch &s) {
            const int slot = last - first - 1 - i;
            const int p = order[first + slot].second;
            s.vis.assign(words_, 0);
            flow(p, portals_[p].dst, portals_[p].w, nullptr, might_of(p), 0, s);
            std::copy(s.vis.begin(), s.vis.end(), done.begin() + static_cast<std::ptrdiff_t>(slot) * words_);
            if (progress)
                progress->step();
        });
        for (int slot = 0; slot < last - first; slot++) {
            const int p = order[first + slot].second;
            const std::uint64_t *vis = &done[static_cast<std::size_t>(slot) * words_];
            std::copy(vis, vis + words_, might_of(p));
            std::vector<int> &seen = seen_[p];
            for (int w = 0; w < words_; w++)
                for (std::uint64_t bits = vis[w]; bits; bits &= bits - 1)
                    seen.push_back(portals_[w * 64 + __builtin_ctzll(bits)].dst);
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        }
    }
}

std::vector<std::vector<std::uint8_t>> Flow::rows() const
{
    const std::size_t bytes = (static_cast<std::size_t>(clusters_) + 7) / 8;
    std::vector<std::vector<std::uint8_t>> rows(clusters_, std::vector<std::uint8_t>(bytes, 0));
    auto mark = [&](int from, int to) { rows[from][to >> 3] |= static_cast<std::uint8_t>(1 << (to & 7)); };
    for (int c = 0; c < clusters_; c++) {
        mark(c, c);
        for (int p : leaving_[c]) {
            mark(c, portals_[p].dst);
            for (int seen : seen_[p])
                mark(c, seen);
        }
    }
    // Sight goes both ways, and each end's flow marks everything a line
    // from it can reach: a pair that one end did not find is hidden.
    for (int a = 0; a < clusters_; a++)
        for (int b = a + 1; b < clusters_; b++) {
            const bool ab = (rows[a][b >> 3] >> (b & 7)) & 1, ba = (rows[b][a >> 3] >> (a & 7)) & 1;
            if (ab != ba) {
                rows[a][b >> 3] &= static_cast<std::uint8_t>(~(1 << (b & 7)));
                rows[b][a >> 3] &= static_cast<std::uint8_t>(~(1 << (a & 7)));
            }
        }
    return rows;
}

} // namespace

Bytes vis_encode(std::span<const std::vector<std::uint8_t>> rows, int clusters)
{
    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(clusters));
    put_zeros(out, 8 * static_cast<std::size_t>(clusters));
    std::map<std::vector<std::uint8_t>, std::uint32_t> written; // identical rows are stored once
    for (int c = 0; c < clusters; c++) {
        const std::vector<std::uint8_t> &row = rows[c];
        auto [it, added] = written.emplace(row, static_cast<std::uint32_t>(out.size()));
        if (added)
            bsp_compress_row(row.data(), row.size(), out);
        std::uint32_t offset = it->second;
        // The second offset of each cluster is unused by the module; it
        // points at the same row.
        set_u32(out, 4 + 8 * static_cast<std::size_t>(c), offset);
        set_u32(out, 8 + 8 * static_cast<std::size_t>(c), offset);
    }
    return out;
}

Bytes vis_all_visible(int clusters)
{
    std::vector<std::vector<std::uint8_t>> rows(
        clusters, std::vector<std::uint8_t>((static_cast<std::size_t>(clusters) + 7) / 8));
    for (auto &row : rows) {
        std::fill(row.begin(), row.end(), 0xFF);
        if (clusters & 7)
            row.back() = static_cast<std::uint8_t>((1 << (clusters & 7)) - 1);
    }
    return vis_encode(rows, clusters);
}

Bytes vis_build(std::span<const Portal> portals, std::span<const int> cell_cluster, int clusters, int threads,
                VisStats *stats, Progress *progress)
{
    std::vector<OneWay> oneway;
    for (const Portal &p : portals) {
        int front = cell_cluster[p.leaf[0]], back = cell_cluster[p.leaf[1]];
        if (front < 0 || back < 0 || front == back)
            continue;
        // A portal of more corners than a winding holds passes as several
        // fans of it, which together cover the same polygon.
        const std::size_t n = p.polygon.size();
        for (std::size_t first = 1; first + 1 < n; first += MAX_POINTS - 2) {
            Winding w;
            w.p[w.n++] = p.polygon[0];
            for (std::size_t i = first; i < n && w.n < MAX_POINTS; i++)
                w.p[w.n++] = p.polygon[i];
            oneway.push_back(OneWay{w, p.plane.normal, p.plane.dist, back, front}); // from behind into the front
            oneway.push_back(OneWay{w, p.plane.normal * -1.0, -p.plane.dist, front, back}); // and back
        }
    }
    Flow flow(std::move(oneway), clusters);
    flow.run(threads, progress);
    std::vector<std::vector<std::uint8_t>> rows = flow.rows();
    if (stats) {
        stats->portals = flow.portal_count();
        long total = 0;
        for (const auto &row : rows)
            for (std::uint8_t b : row)
                total += __builtin_popcount(b);
        stats->average_visible = clusters ? static_cast<double>(total) / clusters : 0;
    }
    return vis_encode(rows, clusters);
}

} // namespace kit
