// Alias model packing, strips and fans, writer and reader.
#include "kit/kit_alias.h"

#include "kit/kit_anorms.h"
#include "kit/kit_gamedir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace kit {

namespace {

// Goes through memcpy because reading a float through a pointer to an integer would break C++
// aliasing rules. The reader uses this to turn command-list words into texture coordinates.
float bits_float(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Writes the float's bit pattern through put_u32, so floats get the same byte order as the integer
// words beside them; bits_float over get_u32 is the way back.
void put_f32(Bytes &out, float f) { put_u32(out, float_bits(f)); }

// The name must not be longer than `field`, since the subtraction is unsigned and would wrap to a
// huge count of zeros. alias_validate keeps skin names shorter than their field, so at least one
// zero follows the name.
void put_name(Bytes &out, const std::string &name, std::size_t field)
{
    out.insert(out.end(), name.begin(), name.end());
    put_zeros(out, field - name.size());
}

Vec3f sub(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

bool finite(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

// Fits a box round the points and stores each axis as one byte counted from the box's low side in
// 255 equal steps. If x runs from -10 to 41, translate is -10 and scale 51 / 255 = 0.2, and x = 0
// becomes byte 50. Empty input returns the default AliasPacked. Positions are expected to be
// finite.
AliasPacked alias_pack(std::span<const Vec3f> positions)
{
    AliasPacked p;
    if (positions.empty())
        return p;
    float lo[3], hi[3];
    // Both bounds start from the first point rather than from zero, so a model that lies wholly
    // away from the origin still gets a tight box and the finest steps.
    for (int a = 0; a < 3; a++)
        lo[a] = hi[a] = vec_axis(positions[0], a);
    for (const Vec3f &v : positions)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], vec_axis(v, a));
            hi[a] = std::max(hi[a], vec_axis(v, a));
        }
    for (int a = 0; a < 3; a++) {
        vec_axis(p.translate, a) = lo[a];
        // An axis on which all points agree gets scale 0. Its bytes are then 0 and decode to
        // translate, the exact value, and the check on scale below avoids dividing by it.
        vec_axis(p.scale, a) = hi[a] > lo[a] ? (hi[a] - lo[a]) / 255.0f : 0.0f;
    }
    p.bytes.reserve(positions.size());
    for (const Vec3f &v : positions) {
        std::array<std::uint8_t, 3> b{};
        for (int a = 0; a < 3; a++) {
            float scale = vec_axis(p.scale, a);
            // Rounding against the stored float scale and translate, the
            // values the module decodes with.
            double q = scale > 0 ? std::round((static_cast<double>(vec_axis(v, a)) - lo[a]) / scale) : 0.0;
            // The clamp comes before the cast because converting a floating-point value that a
            // byte can't hold is undefined.
            b[a] = static_cast<std::uint8_t>(std::clamp(q, 0.0, 255.0));
        }
        p.bytes.push_back(b);
    }
    return p;
}

// Gives one unit normal per vertex of the frame by summing the cross products of the triangles
// round it and normalising at the end. It expects the model's own winding, counter-clockwise seen
// from outside; turned triangles would give normals that point inwards.
std::vector<Vec3f> alias_normals(const AliasModel &model, const AliasFrame &frame)
{
    std::vector<Vec3f> n(frame.positions.size());
    for (const AliasTriangle &t : model.triangles) {
        // A triangle with any index outside the frame is left out whole, so neither the positions
        // nor the sums are read out of range. Models that come through alias_write were already
        // checked for this.
        bool inside = true;
        for (int i : t.vertex)
            inside = inside && i >= 0 && static_cast<std::size_t>(i) < n.size();
        if (!inside)
            continue;
        const Vec3f &a = frame.positions[t.vertex[0]], &b = frame.positions[t.vertex[1]], &c = frame.positions[t.vertex[2]];
        // The product is left unnormalised so that large triangles weigh more in the sum. One with
        // legs 2 and 3 at a right angle adds a vector of length 6, for an area of 3.
        Vec3f f = cross(sub(b, a), sub(c, a)); // its length is twice the area
        for (int i : t.vertex) {
            n[i].x += f.x;
            n[i].y += f.y;
            n[i].z += f.z;
        }
    }
    // A vertex that no triangle uses, or whose triangles cancel out, has a sum of length 0 and
    // gets straight up instead of a division by zero.
    for (Vec3f &v : n) {
        float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        v = len > 0 ? Vec3f{v.x / len, v.y / len, v.z / len} : Vec3f{0, 0, 1};
    }
    return n;
}

// --- strips and fans ---------------------------------------------------------

namespace {

// Covers a triangle list greedily with strips and fans, each triangle exactly once and with its
// winding kept. The constructor indexes directed edges and neighbours; build() then picks a start
// triangle, lets grow() try every way of running on from it, and marks only the longest result as
// used. A run of n corners covers n - 2 triangles, so longer runs repeat fewer corners.
class StripBuilder {
public:
    explicit StripBuilder(std::span<const std::array<int, 3>> tris)
        : tris_(tris), used_(tris.size(), 0), mark_(tris.size(), 0), neighbours_(tris.size()), degree_(tris.size(), 0)
    {
        // Files every directed edge under its two corners with the code t * 3 + r: edge 2 of
        // triangle 4 is 14, and 14 / 3 and 14 % 3 give both back. This pass must finish before the
        // next one, which looks up edges of triangles with higher numbers too.
        for (std::size_t t = 0; t < tris.size(); t++)
            for (int r = 0; r < 3; r++)
                edges_[key(tris[t][r], tris[t][(r + 1) % 3])].push_back(static_cast<int>(t * 3 + r));
        // Neighbours share an edge the other way round, so that a strip or
        // fan can step from one to the other.
        for (std::size_t t = 0; t < tris.size(); t++) {
            for (int r = 0; r < 3; r++) {
                auto it = edges_.find(key(tris[t][(r + 1) % 3], tris[t][r]));
                if (it == edges_.end())
                    continue;
                // The triangle itself is skipped, as one that repeats a corner can hold an edge in
                // both directions.
                for (int e : it->second)
                    if (static_cast<std::size_t>(e / 3) != t)
                        neighbours_[t].push_back(e / 3);
            }
            // Two triangles can share more than one edge. Each neighbour is listed once, so that
            // build() lowers a degree by exactly one for each neighbour that gets covered and
            // degree_ stays a true count.
            std::sort(neighbours_[t].begin(), neighbours_[t].end());
            neighbours_[t].erase(std::unique(neighbours_[t].begin(), neighbours_[t].end()), neighbours_[t].end());
            degree_[t] = static_cast<int>(neighbours_[t].size());
        }
    }

    // Each strip or fan starts at the uncovered triangle with the fewest
    // uncovered neighbours (the lowest number on a tie): the end of a run
    // rather than its middle, from where a strip can only grow one way.
    std::vector<AliasStrip> build()
    {
        std::vector<AliasStrip> out;
        std::vector<int> members, best_members;
        // Ends because grow() always returns at least the start triangle, so `left` falls by one
        // or more each round.
        for (std::size_t left = tris_.size(); left > 0;) {
            std::size_t t = tris_.size();
            // Here tris_.size() stands for no choice yet. The strict comparison keeps the lowest
            // number on a tie, which makes the output depend on the input alone.
            for (std::size_t i = 0; i < tris_.size(); i++)
                if (!used_[i] && (t == tris_.size() || degree_[i] < degree_[t]))
                    t = i;
            AliasStrip best;
            // Tries six candidates: a strip and a fan from each of the triangle's three rotations.
            // Only a longer one replaces the best so far, so on a tie a strip wins over a fan and
            // an earlier rotation over a later one.
            for (int fan = 0; fan < 2; fan++)
                for (int r = 0; r < 3; r++) {
                    AliasStrip s = grow(static_cast<int>(t), r, fan != 0, members);
                    if (s.corners.size() > best.corners.size()) {
                        best = std::move(s);
                        best_members = members;
                    }
                }
            // Only the winner's triangles become used. The losing attempts left nothing but marks,
            // which the next grow() call makes stale. Lowering the neighbours' degrees here is
            // what steers the next choice of start.
            for (int m : best_members) {
                used_[m] = 1;
                for (int n : neighbours_[m])
                    degree_[n]--;
            }
            left -= best_members.size();
            out.push_back(std::move(best));
        }
        return out;
    }

private:
    // The order of the corners matters: 1 -> 2 and 2 -> 1 get different keys. The step through
    // uint32_t keeps a negative `b` from spreading its sign bits over the half that holds `a`.
    static std::uint64_t key(int a, int b)
    {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32 | static_cast<std::uint32_t>(b);
    }

    // An uncovered triangle, not yet in the strip being grown, with the
    // directed edge a -> b; its third corner goes to `third`.
    int find(int a, int b, int &third)
    {
        // Takes the first free triangle in input order when several share the edge. Returns -1,
        // with `third` left unset, when there is none. Corner (r + 2) % 3 is the one the edge from
        // r to r + 1 doesn't touch.
        auto it = edges_.find(key(a, b));
        if (it == edges_.end())
            return -1;
        for (int e : it->second) {
            int t = e / 3, r = e % 3;
            if (!used_[t] && mark_[t] != generation_) {
                third = tris_[t][(r + 2) % 3];
                return t;
            }
        }
        return -1;
    }

    // Grows one strip or fan from triangle `t`, with its corner `r` first, until no free triangle
    // fits the open edge. `members` is overwritten with the triangles covered, always two fewer
    // than the corners returned. It changes marks but not used_, so a result can be thrown away.
    AliasStrip grow(int t, int r, bool fan, std::vector<int> &members)
    {
        // A new generation number drops the marks of earlier attempts without clearing the array.
        // Marks start at 0 and the first attempt is 1, so nothing counts as marked at the outset.
        generation_++;
        members.assign(1, t);
        mark_[t] = generation_;
        AliasStrip s;
        s.fan = fan;
        s.corners = {tris_[t][r], tris_[t][(r + 1) % 3], tris_[t][(r + 2) % 3]};
        // Looks for the edge that the next triangle starts with when alias_strip_triangles unpacks
        // the run; the two must agree or faces would turn over. With triangles (0,1,2) and
        // (2,1,3), the strip 0 1 2 has n = 3, an odd step, so it asks for edge 2 -> 1 and appends
        // 3. The step after that is even and asks for 2 -> 3.
        for (;;) {
            std::size_t n = s.corners.size();
            int a, b, w;
            if (fan) {
                a = s.corners[0];
                b = s.corners[n - 1];
            } else if ((n - 2) % 2 == 0) {
                a = s.corners[n - 2];
                b = s.corners[n - 1];
            } else {
                a = s.corners[n - 1];
                b = s.corners[n - 2];
            }
            int next = find(a, b, w);
            if (next < 0)
                break;
            mark_[next] = generation_;
            members.push_back(next);
            s.corners.push_back(w);
        }
        return s;
    }

    // A view, not a copy: the caller's array must outlive the builder. alias_build_strips builds
    // and discards it within one statement.
    std::span<const std::array<int, 3>> tris_;
    // Set once a triangle is in an accepted strip or fan, and not cleared again.
    std::vector<std::uint8_t> used_;
    // The generation in which a triangle was last taken by grow(). Equal to generation_ means it
    // is already in the run being grown, which stops a run from passing over it twice.
    std::vector<unsigned> mark_;
    unsigned generation_ = 0;
    // Directed edge to the codes t * 3 + r of the triangles that have it. The lists keep covered
    // triangles, which find() passes over.
    std::unordered_map<std::uint64_t, std::vector<int>> edges_;
    std::vector<std::vector<int>> neighbours_;
    std::vector<int> degree_; // uncovered neighbours
};

} // namespace

std::vector<AliasStrip> alias_build_strips(std::span<const std::array<int, 3>> triangles)
{
    return StripBuilder(triangles).build();
}

// Unpacks a run into triangles of equal winding and appends them to `out` without clearing it.
// Strip 0 1 2 3 4 gives (0,1,2), (2,1,3), (2,3,4), as every second triangle has its first two
// corners swapped; as a fan it gives (0,1,2), (0,2,3), (0,3,4). Fewer than three corners give
// nothing.
void alias_strip_triangles(const AliasStrip &strip, std::vector<std::array<int, 3>> &out)
{
    const std::vector<int> &c = strip.corners;
    for (std::size_t k = 0; k + 2 < c.size(); k++) {
        if (strip.fan)
            out.push_back({c[0], c[k + 1], c[k + 2]});
        else if (k % 2 == 0)
            out.push_back({c[k], c[k + 1], c[k + 2]});
        else
            out.push_back({c[k + 1], c[k], c[k + 2]});
    }
}

// --- writer --------------------------------------------------------------------

namespace {

// Stops at the first problem and puts it in `error`. alias_write relies on these checks
// afterwards: it indexes vertices and texture coordinates and narrows them to 16 bits without
// looking again.
bool alias_validate(const AliasModel &m, std::string &error)
{
    char text[160];
    auto fail = [&](const char *fmt, auto... args) {
        // A message without arguments is copied as it is rather than used as a format string.
        // Others are cut to fit `text`.
        if constexpr (sizeof...(args) == 0) {
            error = fmt;
        } else {
            std::snprintf(text, sizeof text, fmt, args...);
            error = text;
        }
        return false;
    };
    // With the width held to 32767, a coordinate of 1.0 still lands on a pixel number that a
    // signed 16-bit field can hold.
    if (m.skin_width <= 0 || m.skin_height <= 0 || m.skin_width > 32767)
        return fail("bad skin size %d x %d", m.skin_width, m.skin_height);
    if (m.skin_height > ALIAS_MAX_SKIN_HEIGHT)
        return fail("skin height %d is over %d", m.skin_height, ALIAS_MAX_SKIN_HEIGHT);
    if (m.skins.size() > static_cast<std::size_t>(ALIAS_MAX_SKINS))
        return fail("%zu skins, at most %d", m.skins.size(), ALIAS_MAX_SKINS);
    // The upper limit leaves room for the terminating zero. A zero inside the name is refused
    // because the reader would take it for the end.
    for (const std::string &s : m.skins)
        if (s.size() <= 4 || s.size() >= ALIAS_SKIN_NAME_SIZE || s.find('\0') != std::string::npos)
            return fail("skin name \"%.80s\" must have 5 to %zu characters", s.c_str(), ALIAS_SKIN_NAME_SIZE - 1);
    if (m.frames.empty())
        return fail("no frames");
    // Frame 0 sets the vertex count. The header has room for one count and one frame size, so
    // every other frame must match.
    std::size_t nv = m.frames[0].positions.size();
    if (nv == 0)
        return fail("no vertices");
    if (nv > static_cast<std::size_t>(ALIAS_MAX_VERTICES))
        return fail("%zu vertices, at most %d", nv, ALIAS_MAX_VERTICES);
    for (std::size_t f = 0; f < m.frames.size(); f++) {
        const AliasFrame &fr = m.frames[f];
        if (fr.positions.size() != nv)
            return fail("frame %zu has %zu vertices, frame 0 has %zu", f, fr.positions.size(), nv);
        if (fr.name.size() >= ALIAS_FRAME_NAME_SIZE || fr.name.find('\0') != std::string::npos)
            return fail("frame name \"%.40s\" is longer than %zu characters", fr.name.c_str(), ALIAS_FRAME_NAME_SIZE - 1);
        // A NaN would pass through the clamp in alias_pack and reach its cast to a byte, which is
        // undefined for it.
        for (std::size_t v = 0; v < nv; v++)
            if (!finite(fr.positions[v]))
                return fail("frame %zu vertex %zu is not a finite position", f, v);
    }
    if (m.st.empty())
        return fail("no texture coordinates");
    if (m.st.size() > static_cast<std::size_t>(ALIAS_MAX_TEXCOORDS))
        return fail("%zu texture coordinates, at most %d", m.st.size(), ALIAS_MAX_TEXCOORDS);
    // The bound also keeps the product with the skin size small, at most about 33 million for the
    // width, before it is rounded to a long.
    for (std::size_t i = 0; i < m.st.size(); i++)
        if (!std::isfinite(m.st[i].s) || !std::isfinite(m.st[i].t) || std::fabs(m.st[i].s) > 1000 ||
            std::fabs(m.st[i].t) > 1000)
            return fail("texture coordinate %zu is not a usable number", i);
    if (m.triangles.empty())
        return fail("no triangles");
    for (std::size_t i = 0; i < m.triangles.size(); i++) {
        const AliasTriangle &t = m.triangles[i];
        for (int k = 0; k < 3; k++) {
            if (t.vertex[k] < 0 || static_cast<std::size_t>(t.vertex[k]) >= nv)
                return fail("triangle %zu uses vertex %d of %zu", i, t.vertex[k], nv);
            if (t.st[k] < 0 || static_cast<std::size_t>(t.st[k]) >= m.st.size())
                return fail("triangle %zu uses texture coordinate %d of %zu", i, t.st[k], m.st.size());
        }
        // A triangle with a repeated vertex has no area and adds nothing to the normals;
        // alias_check_coverage also leaves such records out of its comparison.
        if (t.vertex[0] == t.vertex[1] || t.vertex[1] == t.vertex[2] || t.vertex[0] == t.vertex[2])
            return fail("triangle %zu uses one vertex twice", i);
    }
    return true;
}

} // namespace

// Checks the model, builds the strips, computes all offsets and only then writes: header, skin
// names, texture coordinates, triangles, frames, command list. The bytes are gathered in a local
// buffer, so on failure `out` is unchanged and `error` holds the reason.
bool alias_write(const AliasModel &m, Bytes &out, std::string &error)
{
    if (!alias_validate(m, error))
        return false;
    const int nv = static_cast<int>(m.frames[0].positions.size());

    // Corners: one per distinct (vertex, texture coordinate) pair; the file's
    // triangles run clockwise, so each source triangle is turned round.
    std::map<std::pair<int, int>, int> corner_of;
    // The reverse of corner_of: corner number to its pair. Because a vertex with two texture
    // coordinates counts as two corners, strips can't run across a texture seam, where they would
    // need two values at one vertex.
    std::vector<std::pair<int, int>> corners;
    std::vector<std::array<int, 3>> corner_tris;
    corner_tris.reserve(m.triangles.size());
    for (const AliasTriangle &t : m.triangles) {
        std::array<int, 3> ct{};
        // Swaps the last two corners, so (a, b, c) becomes (a, c, b). The triangle records below
        // use the same order; the command list and the records have to agree on winding.
        static constexpr int turn[3] = {0, 2, 1};
        for (int k = 0; k < 3; k++) {
            std::pair<int, int> c{t.vertex[turn[k]], t.st[turn[k]]};
            // The number offered is the next free one and is taken only when the pair is new;
            // otherwise `it` points at the number given earlier.
            auto [it, added] = corner_of.try_emplace(c, static_cast<int>(corners.size()));
            if (added)
                corners.push_back(c);
            ct[k] = it->second;
        }
        corner_tris.push_back(ct);
    }
    std::vector<AliasStrip> strips = alias_build_strips(corner_tris);
    // Starts at 1 for the terminating 0. Each run takes a count word and three words per corner,
    // so a single strip of 4 corners makes 1 + 1 + 12 = 14 words, or 56 bytes.
    std::size_t num_commands = 1;
    for (const AliasStrip &s : strips)
        num_commands += 1 + 3 * s.corners.size();

    // The offsets are fixed before anything is written, so the order and record sizes here must
    // match the writes below exactly. A block added or moved in one place has to change in the
    // other.
    const std::size_t frame_size = sizeof(AliasFileFrameHeader) + sizeof(AliasFilePackedVertex) * static_cast<std::size_t>(nv);
    const std::size_t skins_at = sizeof(AliasFileHeader);
    const std::size_t st_at = skins_at + ALIAS_SKIN_NAME_SIZE * m.skins.size();
    const std::size_t tris_at = st_at + sizeof(AliasFileTexCoord) * m.st.size();
    const std::size_t frames_at = tris_at + sizeof(AliasFileTriangle) * m.triangles.size();
    const std::size_t commands_at = frames_at + frame_size * m.frames.size();
    const std::size_t end = commands_at + 4 * num_commands;
    // Comes before the header is filled in: each offset and count is at most `end`, so passing
    // this test also means that the casts to 32 bits lose nothing.
    if (end > ALIAS_HUNK_SIZE) {
        char text[120];
        std::snprintf(text, sizeof text, "the model takes %zu bytes, more than the module's %d", end, ALIAS_HUNK_SIZE);
        error = text;
        return false;
    }

    Bytes b;
    b.reserve(end);
    AliasFileHeader header{};
    header.magic = ALIAS_FILE_ID;
    header.version = ALIAS_VERSION;
    header.skin_width = m.skin_width;
    header.skin_height = m.skin_height;
    header.frame_size = static_cast<std::int32_t>(frame_size);
    header.num_skins = static_cast<std::int32_t>(m.skins.size());
    header.num_vertices = nv;
    header.num_texcoords = static_cast<std::int32_t>(m.st.size());
    header.num_triangles = static_cast<std::int32_t>(m.triangles.size());
    header.num_commands = static_cast<std::int32_t>(num_commands);
    header.num_frames = static_cast<std::int32_t>(m.frames.size());
    header.skins_offset = static_cast<std::int32_t>(skins_at);
    header.texcoords_offset = static_cast<std::int32_t>(st_at);
    header.triangles_offset = static_cast<std::int32_t>(tris_at);
    header.frames_offset = static_cast<std::int32_t>(frames_at);
    header.commands_offset = static_cast<std::int32_t>(commands_at);
    header.end_offset = static_cast<std::int32_t>(end);
    put_record(b, header);

    for (const std::string &s : m.skins)
        put_name(b, s, ALIAS_SKIN_NAME_SIZE);
    // Rounds to the nearest skin pixel: 0.5 on a 256-wide skin is 128. Coordinates outside 0 ... 1
    // are kept, but limited to what 16 bits hold, so 1000 on that skin becomes 32767 rather than
    // wrapping.
    auto pixel = [](float f, int size) {
        return static_cast<int>(std::clamp(std::lround(f * size), -32768L, 32767L));
    };
    for (const AliasSt &st : m.st)
        put_record(b, AliasFileTexCoord{static_cast<std::int16_t>(pixel(st.s, m.skin_width)),
                                        static_cast<std::int16_t>(pixel(st.t, m.skin_height))});
    // Turned round: the file's triangles are clockwise.
    for (const AliasTriangle &t : m.triangles) {
        AliasFileTriangle r{};
        // (3 - k) % 3 gives 0, 2, 1, the same turn as for the corners above. It is applied to the
        // vertex and its texture coordinate together, so the pairs stay intact.
        for (int k = 0; k < 3; k++) {
            r.vertex[k] = static_cast<std::int16_t>(t.vertex[(3 - k) % 3]);
            r.texcoord[k] = static_cast<std::int16_t>(t.st[(3 - k) % 3]);
        }
        put_record(b, r);
    }
    for (const AliasFrame &f : m.frames) {
        // Each frame gets its own scale and translate, so a small pose keeps fine steps. The
        // normals come from the unpacked positions and the model's unturned triangles, hence free
        // of the byte rounding and pointing outwards.
        AliasPacked p = alias_pack(f.positions);
        std::vector<Vec3f> normals = alias_normals(m, f);
        AliasFileFrameHeader r{};
        for (int a = 0; a < 3; a++) {
            r.scale[a] = vec_axis(p.scale, a);
            r.translate[a] = vec_axis(p.translate, a);
        }
        // Copies at most one byte less than the field. The record was zeroed just above, so the
        // name stays terminated and the rest is zeros.
        f.name.copy(r.name, sizeof r.name - 1);
        put_record(b, r);
        for (int v = 0; v < nv; v++) {
            AliasFilePackedVertex pv{};
            std::copy(p.bytes[v].begin(), p.bytes[v].end(), pv.position);
            pv.normal = static_cast<std::uint8_t>(anorm_nearest(normals[v].x, normals[v].y, normals[v].z));
            put_record(b, pv);
        }
    }
    for (const AliasStrip &s : strips) {
        int n = static_cast<int>(s.corners.size());
        // The sign tells the two kinds apart: a fan of 5 corners is stored as -5, a strip of 5 as
        // 5. The corners follow as s, t and vertex index.
        put_u32(b, static_cast<std::uint32_t>(s.fan ? -n : n));
        for (int c : s.corners) {
            // A corner number leads back to its pair, second for the texture coordinate and first
            // for the vertex. Here the coordinates stay fractions of the skin, while the texture
            // coordinate block holds pixels.
            const AliasSt &st = m.st[corners[c].second];
            put_f32(b, st.s);
            put_f32(b, st.t);
            put_u32(b, static_cast<std::uint32_t>(corners[c].first));
        }
    }
    // The end mark that num_commands began its count with.
    put_u32(b, 0);
    out = std::move(b);
    return true;
}

// --- reader --------------------------------------------------------------------

namespace {

// A stretch of the file as the header gives it. 64-bit numbers keep a large 32-bit count times a
// record size from overflowing before it is compared with the file size.
struct Block {
    const char *name;
    std::int64_t at, size;
};

// A triangle's vertex indices turned so that the lowest comes first, keeping
// the winding: two triangles that draw the same face compare equal.
std::array<int, 3> canonical(std::array<int, 3> v)
{
    // This is a rotation and not a sort: (7,2,5) becomes (2,5,7), while the same face turned over,
    // (7,5,2), becomes (2,7,5) and stays different.
    int k = 0;
    for (int i = 1; i < 3; i++)
        if (v[i] < v[k])
            k = i;
    return {v[k], v[(k + 1) % 3], v[(k + 2) % 3]};
}

// Appends the strips and fans to `m.commands` and reports what is odd about them. The caller must
// already have checked that `words` words from `at` lie inside the file. A count that can't be
// followed ends the reading at once, as there is no way to tell where the next one would start;
// runs read before it stay in `m`.
void alias_read_commands(ByteView file, std::size_t at, std::int64_t words, int num_vertices, AliasFile &m,
                         Report *rep)
{
    std::int64_t i = 0;
    bool ended = false;
    int bad_index = 0, first_bad = -1, bad_float = 0, short_prims = 0;
    while (i < words) {
        std::int32_t n = get_s32(file, at + 4 * i);
        i++;
        if (n == 0) {
            ended = true;
            break;
        }
        if (n == INT32_MIN) {
            report(rep, "command list count %d at word %lld is out of range", n, static_cast<long long>(i - 1));
            return;
        }
        std::int64_t count = n < 0 ? -static_cast<std::int64_t>(n) : n;
        // Tested before any vertex of the run is read. With `i` already past the count word, a
        // strip of 4 needs 12 more words. The 64-bit arithmetic keeps 3 * count from overflowing.
        if (i + 3 * count > words) {
            report(rep, "command list %s of %lld vertices at word %lld runs past its %lld words", n < 0 ? "fan" : "strip",
                   static_cast<long long>(count), static_cast<long long>(i - 1), static_cast<long long>(words));
            return;
        }
        // One or two vertices are well formed but draw nothing, so the run is kept and only
        // counted.
        if (count < 3)
            short_prims++;
        AliasFileCommand c;
        c.fan = n < 0;
        for (std::int64_t k = 0; k < count; k++, i += 3) {
            // Three words per vertex: s, t, then the index. Out-of-range indices and non-finite
            // coordinates are tallied and still stored, so code that uses `m.commands` must check
            // an index before using it on a frame's vertices.
            AliasFileVertex v{bits_float(get_u32(file, at + 4 * i)), bits_float(get_u32(file, at + 4 * i + 4)),
                              get_s32(file, at + 4 * i + 8)};
            if (!std::isfinite(v.s) || !std::isfinite(v.t))
                bad_float++;
            if (v.index < 0 || v.index >= num_vertices) {
                if (bad_index++ == 0)
                    first_bad = v.index;
            }
            c.vertices.push_back(v);
        }
        m.commands.push_back(std::move(c));
    }
    // Leaving the loop without `ended` means the words ran out first. With it, any words left over
    // after the 0 are reported but not read.
    if (!ended)
        report(rep, "command list has no terminating 0 within its %lld words", static_cast<long long>(words));
    else if (i < words)
        report(rep, "command list ends %lld words before num_commands says", static_cast<long long>(words - i));
    if (bad_index)
        report(rep, "%d command-list vertices have indices outside 0 ... %d, the first is %d", bad_index,
               num_vertices - 1, first_bad);
    if (bad_float)
        report(rep, "%d command-list texture coordinates are not finite", bad_float);
    if (short_prims)
        report(rep, "%d strips or fans have fewer than 3 vertices", short_prims);
}

// Every triangle record must be drawn exactly once by the command list, with
// the texture coordinates of its records, and the list must draw nothing
// else.
void alias_check_coverage(const AliasFile &m, Report *rep)
{
    // Maps a face to the numbers of the records that hold it. There can be several, for example
    // the same three vertices with different texture coordinates, and then that many drawings are
    // expected.
    std::map<std::array<int, 3>, std::vector<int>> records;
    for (std::size_t i = 0; i < m.triangles.size(); i++) {
        const auto &t = m.triangles[i];
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue; // reported with the records
        records[canonical({t[0], t[1], t[2]})].push_back(static_cast<int>(i));
    }
    std::map<std::array<int, 3>, int> drawn;
    int extra = 0, degenerate = 0, st_off = 0, first_st_off = -1;
    std::array<int, 3> first_extra{};
    for (const AliasFileCommand &c : m.commands) {
        AliasStrip s{c.fan, {}};
        // The strip is made of positions in c.vertices instead of vertex indices, so that each
        // unpacked corner still leads to its own s and t as well as its index.
        for (std::size_t k = 0; k < c.vertices.size(); k++)
            s.corners.push_back(static_cast<int>(k));
        std::vector<std::array<int, 3>> tris;
        alias_strip_triangles(s, tris);
        for (const auto &t : tris) {
            std::array<int, 3> v{c.vertices[t[0]].index, c.vertices[t[1]].index, c.vertices[t[2]].index};
            // Runs may hold repeated vertices, which give triangles without area. They are counted
            // apart and match no record, since records like that were left out above.
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
                degenerate++;
                continue;
            }
            std::array<int, 3> key = canonical(v);
            auto it = records.find(key);
            if (it == records.end()) {
                if (extra++ == 0)
                    first_extra = v;
                continue;
            }
            // The first drawing is compared with the first record of the face, the second with the
            // second, and further ones with the last. With records 4 and 9, a third drawing is
            // held against 9.
            int use = drawn[key]++;
            // The texture coordinates of the record this drawing stands for.
            const auto &rec = m.triangles[it->second[std::min<std::size_t>(use, it->second.size() - 1)]];
            // The drawn triangle may start at another corner than the record, so corners are
            // matched by vertex index. Equal keys mean the same three vertices, so the search
            // finds one before `j` reaches 3.
            for (int k = 0; k < 3; k++) {
                const AliasFileVertex &cv = c.vertices[t[k]];
                int j = 0;
                while (j < 3 && rec[j] != cv.index)
                    j++;
                int sti = rec[3 + j];
                if (sti < 0 || static_cast<std::size_t>(sti) >= m.st.size())
                    continue; // reported with the records
                // Scales the fraction to skin pixels before comparing. On a 256-wide skin, s = 0.3
                // is 76.8 and its record holds 77, a difference that rounding explains. A NaN
                // fails both comparisons and so isn't counted here; alias_read_commands has
                // reported it.
                double ds = cv.s * m.skin_width - m.st[sti][0], dt = cv.t * m.skin_height - m.st[sti][1];
                if ((std::fabs(ds) > 1.0 || std::fabs(dt) > 1.0) && st_off++ == 0)
                    first_st_off = it->second[0];
            }
        }
    }
    int never = 0, twice = 0, first_never = -1, first_twice = -1;
    // Compares each face's drawings with its number of records. The count() test comes first
    // because drawn[key] alone would insert an entry for a face that was not drawn.
    for (const auto &[key, ids] : records) {
        int n = drawn.count(key) ? drawn[key] : 0;
        int want = static_cast<int>(ids.size());
        if (n < want && never++ == 0)
            first_never = ids[0];
        if (n > want && twice++ == 0)
            first_twice = ids[0];
    }
    if (never)
        report(rep, "%d triangles are not drawn by the command list, the first is triangle %d", never, first_never);
    if (twice)
        report(rep, "%d triangles are drawn more than once by the command list, the first is triangle %d", twice,
               first_twice);
    if (extra)
        report(rep, "the command list draws %d triangles that are not in the triangle list, the first is (%d %d %d)",
               extra, first_extra[0], first_extra[1], first_extra[2]);
    if (degenerate)
        report(rep, "the command list draws %d triangles that use one vertex twice", degenerate);
    if (st_off)
        report(rep, "%d command-list texture coordinates differ by more than a skin pixel from their triangle's, the "
                    "first in triangle %d",
               st_off, first_st_off);
}

} // namespace

// Reads a whole file into `m`. False means that the header or the block layout rules out reading
// on, and `m` then holds at most the header's fields. True means that the contents were read,
// though reports may still have been made about them. The layout checks come first, since the
// loops after them read at the header's offsets without testing again.
bool alias_read(ByteView file, AliasFile &m, Report *rep)
{
    m = AliasFile{};
    constexpr std::size_t header_size = sizeof(AliasFileHeader);
    if (file.size() < header_size) {
        report(rep, "truncated header: %zu bytes, need %zu", file.size(), header_size);
        return false;
    }
    const auto h = get_record<AliasFileHeader>(file, 0);
    if (h.magic != ALIAS_FILE_ID) {
        report(rep, "no " ALIAS_FILE_MAGIC " magic");
        return false;
    }
    // Header problems are collected rather than returned one at a time, so a single run reports
    // them all.
    bool loads = true;
    m.version = h.version;
    m.skin_width = h.skin_width;
    m.skin_height = h.skin_height;
    m.frame_size = h.frame_size;
    m.num_vertices = h.num_vertices;

    if (h.version != ALIAS_VERSION) {
        report(rep, "version %d, not %d", h.version, ALIAS_VERSION);
        loads = false;
    }
    if (h.skin_height > ALIAS_MAX_SKIN_HEIGHT) {
        report(rep, "skin height %d is over %d", h.skin_height, ALIAS_MAX_SKIN_HEIGHT);
        loads = false;
    }
    // Unlike its neighbours this is reported without clearing `loads`; nothing below uses the skin
    // size to find its place in the file.
    if (h.skin_width <= 0 || h.skin_height <= 0)
        report(rep, "bad skin size %d x %d", h.skin_width, h.skin_height);
    if (h.num_vertices <= 0 || h.num_vertices > ALIAS_MAX_VERTICES) {
        report(rep, "%d vertices, not 1 ... %d", h.num_vertices, ALIAS_MAX_VERTICES);
        loads = false;
    }
    if (h.num_texcoords <= 0) {
        report(rep, "%d texture coordinates, need at least 1", h.num_texcoords);
        loads = false;
    }
    if (h.num_triangles <= 0) {
        report(rep, "%d triangles, need at least 1", h.num_triangles);
        loads = false;
    }
    if (h.num_frames <= 0) {
        report(rep, "%d frames, need at least 1", h.num_frames);
        loads = false;
    }
    if (h.num_skins < 0 || h.num_skins > ALIAS_MAX_SKINS) {
        report(rep, "%d skins, not 0 ... %d", h.num_skins, ALIAS_MAX_SKINS);
        loads = false;
    }
    if (h.num_commands <= 0) {
        report(rep, "%d command words, need at least the terminating 0", h.num_commands);
        loads = false;
    }
    // The least a frame can take: its header and 4 bytes per vertex, three for position and one
    // for the normal row. frame_size may be larger, and the excess is skipped. A negative vertex
    // count is taken as 0 here to keep the size meaningful in the report.
    const std::int64_t need_frame = sizeof(AliasFileFrameHeader) + 4 * static_cast<std::int64_t>(std::max(0, h.num_vertices));
    if (h.frame_size < need_frame) {
        report(rep, "frame size %d is less than the %lld that %d vertices take", h.frame_size,
               static_cast<long long>(need_frame), h.num_vertices);
        loads = false;
    }

    const std::int64_t end = h.end_offset;
    if (end < static_cast<std::int64_t>(header_size) || end > static_cast<std::int64_t>(file.size())) {
        report(rep, "end offset %d lies outside %zu ... %zu, the file's size", h.end_offset, header_size, file.size());
        loads = false;
    } else if (end < static_cast<std::int64_t>(file.size())) {
        report(rep, "%lld bytes after the end offset", static_cast<long long>(file.size() - end));
    }
    if (end > static_cast<std::int64_t>(ALIAS_HUNK_SIZE)) {
        report(rep, "end offset %d is more than the module's %d-byte hunk", h.end_offset, ALIAS_HUNK_SIZE);
        loads = false;
    }
    // The block sizes below are products of the header's counts and make sense only once those are
    // known to be in range.
    if (!loads)
        return false;

    // Each block must lie between the header and the end offset; no two may
    // share bytes.
    const std::int64_t frames_size =
        static_cast<std::int64_t>(h.num_frames - 1) * h.frame_size + need_frame;
    // The last frame is counted without the extra bytes that frame_size may allow: 3 frames of
    // size 100 that need 90 take 2 * 100 + 90 = 290.
    Block blocks[] = {
        {"skin names", h.skins_offset, static_cast<std::int64_t>(ALIAS_SKIN_NAME_SIZE) * h.num_skins},
        {"texture coordinates", h.texcoords_offset, std::int64_t{sizeof(AliasFileTexCoord)} * h.num_texcoords},
        {"triangles", h.triangles_offset, std::int64_t{sizeof(AliasFileTriangle)} * h.num_triangles},
        {"frames", h.frames_offset, frames_size},
        {"command list", h.commands_offset, 4LL * h.num_commands},
    };
    // An empty block, such as the names of a model without skins, may have any offset, because
    // nothing is read from it.
    for (const Block &b : blocks)
        if (b.size > 0 && (b.at < static_cast<std::int64_t>(header_size) || b.at + b.size > end)) {
            report(rep, "%s at %lld, %lld bytes, lie outside %zu ... %lld", b.name, static_cast<long long>(b.at),
                   static_cast<long long>(b.size), header_size, static_cast<long long>(end));
            loads = false;
        }
    if (!loads)
        return false;
    for (std::size_t i = 0; i < std::size(blocks); i++)
        for (std::size_t j = i + 1; j < std::size(blocks); j++) {
            const Block &a = blocks[i], &b = blocks[j];
            // Treats blocks as half-open ranges, so one that starts where another ends does not
            // overlap it. An overlap is reported but doesn't stop the reading, as every block
            // still lies inside the file.
            if (a.size > 0 && b.size > 0 && a.at < b.at + b.size && b.at < a.at + a.size)
                report(rep, "%s and %s overlap", a.name, b.name);
        }

    for (int i = 0; i < h.num_skins; i++) {
        const char *p = reinterpret_cast<const char *>(file.data() + h.skins_offset + ALIAS_SKIN_NAME_SIZE * i);
        // The search for the terminator is bounded by the field, since a name may fill it
        // completely; the string is then built from the length found.
        std::size_t n = strnlen(p, ALIAS_SKIN_NAME_SIZE);
        std::string name(p, n);
        if (n == ALIAS_SKIN_NAME_SIZE)
            report(rep, "skin %d name is not NUL-terminated", i);
        else if (n <= 4)
            report(rep, "skin %d name \"%s\" is too short to name an image", i, name.c_str());
        else if (!picture_path_known(name))
            report(rep, "skin %d name \"%s\" does not end in .pcx, .tga, .jpg or .wal", i, name.c_str());
        m.skins.push_back(std::move(name));
    }
    for (int i = 0; i < h.num_texcoords; i++) {
        const auto st = get_record<AliasFileTexCoord>(file, h.texcoords_offset + sizeof(AliasFileTexCoord) * i);
        m.st.push_back({st.s, st.t});
    }
    int bad_vertex = 0, bad_st = 0, degenerate = 0, first_bad_vertex = -1, first_bad_st = -1, first_degenerate = -1;
    for (int i = 0; i < h.num_triangles; i++) {
        const auto r = get_record<AliasFileTriangle>(file, h.triangles_offset + sizeof(AliasFileTriangle) * i);
        // Vertex indices go in places 0 to 2 and texture coordinates in 3 to 5, so corner k has
        // its coordinate at 3 + k. alias_check_coverage depends on this layout.
        const std::array<std::int16_t, 6> t{r.vertex[0],   r.vertex[1],   r.vertex[2],
                                            r.texcoord[0], r.texcoord[1], r.texcoord[2]};
        for (int k = 0; k < 3; k++) {
            // The right side of && runs only for a bad index, so it counts them all, and the old
            // value 0 picks out the first. The other tallies here work the same way and make one
            // report instead of one per triangle.
            if ((t[k] < 0 || t[k] >= h.num_vertices) && bad_vertex++ == 0)
                first_bad_vertex = i;
            if ((t[3 + k] < 0 || t[3 + k] >= h.num_texcoords) && bad_st++ == 0)
                first_bad_st = i;
        }
        if ((t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) && degenerate++ == 0)
            first_degenerate = i;
        // Stored even when its indices are bad, so that triangle numbers in later reports stay
        // those of the file.
        m.triangles.push_back(t);
    }
    if (bad_vertex)
        report(rep, "%d triangle vertex indices lie outside 0 ... %d, the first in triangle %d", bad_vertex,
               h.num_vertices - 1, first_bad_vertex);
    if (bad_st)
        report(rep, "%d triangle texture-coordinate indices lie outside 0 ... %d, the first in triangle %d", bad_st,
               h.num_texcoords - 1, first_bad_st);
    if (degenerate)
        report(rep, "%d triangles use one vertex twice, the first is triangle %d", degenerate, first_degenerate);

    int bad_normal = 0, first_bad_normal_frame = -1;
    for (int f = 0; f < h.num_frames; f++) {
        // Steps by the header's frame_size and not by the size the vertices need, which passes
        // over any extra bytes at a frame's end.
        std::size_t at = h.frames_offset + static_cast<std::size_t>(f) * h.frame_size;
        const auto r = get_record<AliasFileFrameHeader>(file, at);
        AliasFileFrame fr;
        for (int a = 0; a < 3; a++) {
            fr.scale[a] = r.scale[a];
            fr.translate[a] = r.translate[a];
        }
        std::size_t n = strnlen(r.name, ALIAS_FRAME_NAME_SIZE);
        fr.name.assign(r.name, n);
        if (n == ALIAS_FRAME_NAME_SIZE)
            report(rep, "frame %d name is not NUL-terminated", f);
        for (int a = 0; a < 3; a++)
            if (!std::isfinite(fr.scale[a]) || !std::isfinite(fr.translate[a])) {
                report(rep, "frame %d scale or translate is not finite", f);
                // One report per frame is enough, even if several axes are affected.
                break;
            }
        for (int v = 0; v < h.num_vertices; v++) {
            const auto q = get_record<AliasFilePackedVertex>(
                file, at + sizeof(AliasFileFrameHeader) + sizeof(AliasFilePackedVertex) * static_cast<std::size_t>(v));
            fr.vertices.push_back({q.position[0], q.position[1], q.position[2], q.normal});
            // The row is stored unchanged, so code that looks it up in the table of normals has to
            // check it first.
            if (q.normal >= ALIAS_NORMALS && bad_normal++ == 0)
                first_bad_normal_frame = f;
        }
        m.frames.push_back(std::move(fr));
    }
    if (bad_normal)
        report(rep, "%d vertex normal rows are past the %d of the table, the first in frame %d", bad_normal, ALIAS_NORMALS,
               first_bad_normal_frame);

    // The order matters: the coverage check compares the commands read here with the triangles and
    // texture coordinates read above.
    alias_read_commands(file, h.commands_offset, h.num_commands, h.num_vertices, m, rep);
    alias_check_coverage(m, rep);
    return true;
}

// Runs alias_read for its reports, then compares the skins that can be found with the size in the
// header. The summary is set only for a file that could be read.
void alias_check(std::string_view path, ByteView data, Report &rep)
{
    AliasFile m;
    if (!alias_read(data, m, &rep))
        return;
    int found = 0;
    for (std::size_t i = 0; i < m.skins.size(); i++) {
        std::string at;
        int w, h;
        // A skin that is not found, or whose size can't be read, is passed over without a report;
        // it only lowers the number found in the summary. `w` and `h` are used only after both
        // calls succeed.
        if (!gamedir_find(path, m.skins[i], at) || !picture_file_size(at, w, h))
            continue;
        found++;
        if (w != m.skin_width || h != m.skin_height)
            report(&rep, "skin %zu (%s) is %d x %d, the model's texture coordinates are for %d x %d", i, m.skins[i].c_str(),
                   w, h, m.skin_width, m.skin_height);
    }
    char text[200];
    auto s = [](std::size_t n) { return n == 1 ? "" : "s"; };
    std::snprintf(text, sizeof text, "alias model: %zu frame%s of %d vertices, %zu triangles in %zu strips and fans, %zu skin%s",
                  m.frames.size(), s(m.frames.size()), m.num_vertices, m.triangles.size(), m.commands.size(),
                  m.skins.size(), s(m.skins.size()));
    rep.summary = text;
    if (!m.skins.empty()) {
        std::snprintf(text, sizeof text, " (%d found)", found);
        rep.summary += text;
    }
}

} // namespace kit
