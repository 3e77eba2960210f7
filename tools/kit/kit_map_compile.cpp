// The map compiler's driver: source records to brushes, then every stage in
// turn, with counts, timings and warnings for the command to print.
#include "kit/kit_map_compile.h"

#include "kit/kit_bsp.h"
#include "kit/kit_bsp_check.h"
#include "kit/kit_bsp_faces.h"
#include "kit/kit_bsp_write.h"
#include "kit/kit_leak.h"
#include "kit/kit_light.h"
#include "kit/kit_portals.h"
#include "kit/kit_vis.h"
#include "kit/kit_world_memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace kit {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Six significant digits at most, with trailing zeros dropped: 64.0 gives "64" and 0.1 + 0.2 gives
// "0.3". Used for key values as well as messages.
std::string number_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string vec_text(const Vec3 &v) { return number_text(v[0]) + " " + number_text(v[1]) + " " + number_text(v[2]); }

// Pairs go out in the order given and repeated keys are kept, so a caller that wants a key to
// appear once must see to that itself.
void entity_block(std::string &out, const std::vector<std::pair<std::string, std::string>> &keys)
{
    out += "{\n";
    for (const auto &[k, v] : keys)
        out += "\"" + k + "\" \"" + v + "\"\n";
    out += "}\n";
}

// False when the key is missing or holds fewer than three numbers. In the second case `out` may
// already be partly overwritten, so use it only after a true result.
bool parse_point(const SourceEntity &e, const char *key, Vec3 &out)
{
    const std::string *value = e.get(key);
    return value && std::sscanf(value->c_str(), "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

// Keys that place a point of an entity in the map: each must lie inside it.
constexpr const char *placed_keys[] = {"origin", "end"};

int contents_bits(SourceContents c)
{
    switch (c) {
    case SourceContents::solid:
    // Sky blocks like any wall as far as the tree is concerned. What makes it sky is the flag
    // contents_flags() puts on its sides.
    case SourceContents::sky: return CONTENTS_SOLID;
    case SourceContents::water: return CONTENTS_WATER;
    case SourceContents::slime: return CONTENTS_SLIME;
    case SourceContents::lava: return CONTENTS_LAVA;
    case SourceContents::window: return CONTENTS_WINDOW;
    case SourceContents::empty: return CONTENTS_EMPTY;
    }
    // Reached only by a value outside the enumeration, which then counts as solid.
    return CONTENTS_SOLID;
}

// Flags the contents give every side of a brush.
std::uint32_t contents_flags(SourceContents c, std::uint32_t flags)
{
    switch (c) {
    case SourceContents::sky: return flags | TEXF_SKY;
    case SourceContents::water:
    case SourceContents::slime:
    case SourceContents::lava: return flags | TEXF_WARP;
    // A window side that already has one of the two alpha flags keeps it; one with neither gets
    // TEXF_ALPHA33. So a side marked TEXF_ALPHA66 stays as it is.
    case SourceContents::window: return flags & (TEXF_ALPHA33 | TEXF_ALPHA66) ? flags : flags | TEXF_ALPHA33;
    default: return flags;
    }
}

// Numbers the distinct texture mappings. A mapping's number is its index in `table`, which only
// grows here, so numbers handed out earlier stay valid while more brushes are added. One instance
// serves the world and every model.
class Mappings {
public:
    int add(const SideTexture &side_tex)
    {
        // Values are compared exactly: two sides share a mapping only if name, offsets, scales,
        // rotation, side_space and flags are all equal. Any field that changes how a side is drawn
        // or lit has to be part of this key, or different mappings would fall together.
        auto key = std::make_tuple(side_tex.name, side_tex.offset[0], side_tex.offset[1], side_tex.scale[0],
                                   side_tex.scale[1], side_tex.rotate, side_tex.side_space, side_tex.flags);
        // The table's size before the push is the new mapping's number. The first mapping gets 0;
        // adding an equal one finds that entry, leaves the table alone and returns 0 again.
        auto [it, added] = index_.emplace(key, static_cast<int>(table.size()));
        if (added)
            table.push_back(side_tex);
        return it->second;
    }
    std::vector<SideTexture> table;

private:
    std::map<std::tuple<std::string, double, double, double, double, double, bool, std::uint32_t>, int> index_;
};

// The compile's brushes: the source's sides on the shared planes, their
// solids worked out again on those planes; sides the others cut off are
// left out.
std::vector<Brush> make_brushes(std::span<const SourceBrush> source, Mappings &mappings, PlaneSet &planes)
{
    std::vector<Brush> out;
    for (const SourceBrush &sb : source) {
        Brush b;
        b.contents = contents_bits(sb.contents);
        b.detail = sb.detail;
        b.line = sb.line;
        std::vector<int> indices;
        std::vector<Plane> side_planes;
        for (const SourceSide &s : sb.sides) {
            indices.push_back(planes.add(s.plane));
            // The plane is read back from the set, not taken from the source side, so the solid is
            // cut by the very planes that `indices` names.
            side_planes.push_back(planes[indices.back()]);
        }
        std::vector<Polygon> faces;
        std::string problem;
        brush_solid(side_planes, faces, problem);
        b.bounds = box_empty();
        for (std::size_t i = 0; i < sb.sides.size(); i++) {
            // No polygon means that the other sides cut this one away. Skipping it makes b.sides
            // shorter than sb.sides, so positions in the two lists need not agree.
            if (faces.size() <= i || faces[i].empty())
                continue;
            // A copy, because the flags from the brush's contents are added to it and the source
            // has to stay as read. The mapping is looked up with those flags included.
            SideTexture side_tex = sb.sides[i].texture;
            side_tex.flags = contents_flags(sb.contents, side_tex.flags);
            for (const Vec3 &v : faces[i]) {
                box_add_point(b.bounds, v);
                b.corners.push_back(v);
            }
            // The polygon is moved out last, after its corners went into the bounds. The final
            // field keeps the side's index in the source brush: if side 2 of six is cut off,
            // source side 3 is stored at index 2 but still says 3, and messages can name the right
            // line.
            b.sides.push_back(BrushSide{indices[i], mappings.add(side_tex), std::move(faces[i]), static_cast<int>(i)});
        }
        // Every source brush is pushed, even one left without sides, so that out[i] belongs to
        // source[i]. report_leak() and scale_warnings() look up source lines by that index.
        out.push_back(std::move(b));
    }
    return out;
}

// Needs at least one brush, since it starts from the first one's box.
Box brush_bounds(std::span<const Brush> brushes)
{
    Box b = brushes.front().bounds;
    for (const Brush &br : brushes)
        box_add(b, br.bounds);
    return b;
}

Box grown(Box b, double by)
{
    for (int i = 0; i < 3; i++) {
        b.mins[i] -= by;
        b.maxs[i] += by;
    }
    return b;
}

// The state of one compile. run() does the stages in order and the helpers record errors and
// warnings as they go. Source, options and stats are held by reference and must outlive the
// object.
class Compile {
public:
    Compile(const MapSource &src, const CompileOptions &opt, CompileStats &st) : src_(src), opt_(opt), st_(st) {}
    bool run(Bytes &out);
    std::vector<std::string> errors;

private:
    const MapSource &src_;
    const CompileOptions &opt_;
    CompileStats &st_;

    void error(int line, const std::string &text) { errors.push_back(src_.at(line, text)); }
    void warn(int line, const std::string &text) { st_.warnings.push_back(src_.at(line, text)); }

    bool areas(const Tree &tree, std::span<const Portal> portals, std::vector<int> &leaf_area,
               std::vector<AreaLink> &links);
    std::vector<char> door_leaves(const Tree &tree, std::size_t d) const;
    bool door_closes(const Tree &tree, std::span<const Portal> portals, std::span<const int> leaf_area,
                     const AreaLink &link, std::size_t d, Vec3 &at) const;
    void infer_door_link(const Tree &tree, std::span<const Portal> portals, std::span<const int> leaf_area,
                         std::span<const AreaLink> links, std::size_t d);

    // Empty for a door that names its own link or for which none was found. map_entity_text()
    // turns a filled one into the door's "area_link" key.
    std::vector<std::string> door_links;         // per brush entity: a link the compiler gave it
    // Filled only for doors in a map that has areas; the other entries stay empty.
    std::vector<std::vector<Brush>> door_brushes_; // per brush entity: its brushes, for doors
    // Points at a local of run(), so it is valid only while run() is working. door_leaves() needs
    // it to turn a side's plane index into a plane.
    const PlaneSet *planes_ = nullptr;
    void report_leak(const Tree &tree, const LeakPath &path, std::span<const Brush> brushes,
                     const std::string &what, int line);
    bool check_memory(const BspData &data);
    void scale_warnings(const std::vector<std::vector<Brush>> &brushes, std::span<const SideTexture> mappings);
};

// The areas of the world's leaves and their links. An area box that decides
// no leaf is a slip worth a warning; a door's "area_link" must name a link
// the portals make, or the host would close nothing when the door shuts.
bool Compile::areas(const Tree &tree, std::span<const Portal> portals, std::vector<int> &leaf_area,
                    std::vector<AreaLink> &links)
{
    std::vector<AreaBox> boxes;
    for (const SourceArea &a : src_.areas)
        boxes.push_back(a.area);
    std::vector<int> claimed;
    leaf_area = areas_assign(tree, boxes, &claimed);
    for (std::size_t b = 0; b < boxes.size(); b++)
        if (!claimed[b])
            warn(src_.areas[b].line,
                 "area " + std::to_string(boxes[b].number) + " holds the centre of no open leaf");
    links = areas_links(tree, portals, leaf_area);
    // Indexed by area number, so the numbers in leaf_area must lie below WORLD_MAX_AREAS. The
    // count after it starts at index 1: leaves of areas 0, 1 and 3 give two areas, as area 0 is
    // left out.
    std::vector<char> used(WORLD_MAX_AREAS, 0);
    for (int a : leaf_area)
        used[a] = 1;
    st_.areas = static_cast<int>(std::count(used.begin() + 1, used.end(), 1));
    st_.area_links = static_cast<int>(links.size());
    bool ok = true;
    door_links.assign(src_.models.size(), {});
    for (std::size_t d = 0; d < src_.models.size(); d++) {
        const SourceModel &m = src_.models[d];
        if (*m.entity.get("classname") != "func_door")
            continue;
        const std::string *pair = m.entity.get("area_link");
        if (!pair) {
            // Without area boxes there is nothing to part, and door_brushes_ was not filled
            // either, so no link is looked for.
            if (!src_.areas.empty())
                infer_door_link(tree, portals, leaf_area, links, d);
            continue;
        }
        AreaLink link;
        std::string problem;
        if (!area_link_parse(*pair, link, problem)) {
            error(m.line, problem);
            // The loop goes on after an error, so that one compile reports the bad links of all
            // doors.
            ok = false;
        } else if (std::find(links.begin(), links.end(), link) == links.end()) {
            error(m.line, "model '" + m.name + "': its area_link \"" + *pair + "\" is not a link of the map (" +
                              (links.empty() ? "it has none" : area_links_text(links)) + ")");
            ok = false;
        } else if (Vec3 at; !door_closes(tree, portals, leaf_area, link, d, at)) {
            error(m.line, "model '" + m.name + "': its area_link \"" + *pair + "\" is not closed by the door: areas " +
                              std::to_string(link.a) + " and " + std::to_string(link.b) + " also meet at (" +
                              vec_text(at) +
                              "), away from it, and the host would hide one from the other while it can be seen "
                              "there (let the area boxes meet inside the door, and leave no other opening)");
            ok = false;
        }
    }
    return ok;
}

// The world's open leaves inside door d's brushes.
std::vector<char> Compile::door_leaves(const Tree &tree, std::size_t d) const
{
    // One mark per leaf. A leaf counts as inside when its centre lies strictly behind every side
    // plane of one of the door's brushes. That stands for the whole leaf because run() let the
    // door's brushes split the world's tree.
    std::vector<char> inside(tree.leaves.size(), 0);
    for (std::size_t l = 0; l < tree.leaves.size(); l++) {
        // Solid leaves are passed over: nothing can be seen through them, door or not.
        if (tree.leaves[l].contents & CONTENTS_SOLID)
            continue;
        for (const Brush &b : door_brushes_[d]) {
            bool in = true;
            for (const BrushSide &side : b.sides)
                in = in && plane_distance((*planes_)[side.plane], tree.leaves[l].centre) < 0;
            if (in)
                inside[l] = 1;
        }
    }
    return inside;
}

// True when every portal joining a leaf of area a and one of area b has a
// leaf inside the door, and some do: a closed door then parts the two
// areas wherever they meet. Otherwise `at` is where they meet away from it.
bool Compile::door_closes(const Tree &tree, std::span<const Portal> portals, std::span<const int> leaf_area,
                          const AreaLink &link, std::size_t d, Vec3 &at) const
{
    const std::vector<char> inside = door_leaves(tree, d);
    bool through = false;
    for (const Portal &p : portals) {
        const int l0 = p.leaf[0], l1 = p.leaf[1];
        // A portal that touches a solid leaf is no opening, so it cannot join two areas.
        if ((tree.leaves[l0].contents | tree.leaves[l1].contents) & CONTENTS_SOLID)
            continue;
        // Smaller number first, so that the direction of the portal does not matter: leaves of
        // areas 3 and 1 give the same link as leaves of 1 and 3. `link` has to be in that order
        // too, or nothing would match.
        const AreaLink here{std::min(leaf_area[l0], leaf_area[l1]), std::max(leaf_area[l0], leaf_area[l1])};
        if (here != link)
            continue;
        // One leaf inside the door is enough. Where the area boxes meet at a door's face, for
        // example, the portal has a door leaf on one side and a room's leaf on the other, and the
        // shut door still covers it.
        if (inside[l0] || inside[l1]) {
            through = true;
            continue;
        }
        // One opening away from the door settles it, and its centre tells the map's maker where to
        // look.
        at = polygon_centre(p.polygon);
        return false;
    }
    // No opening between the two areas passes through the door, so there is no meeting point to
    // show. The middle of its first brush gives the message a place.
    if (!through)
        at = box_centre(door_brushes_[d].front().bounds);
    return through;
}

// A door without an "area_link" closes the one link it parts, if there is
// exactly one.
void Compile::infer_door_link(const Tree &tree, std::span<const Portal> portals, std::span<const int> leaf_area,
                              std::span<const AreaLink> links, std::size_t d)
{
    // Each link is tested by itself. A door between areas 1 and 2 closes 1-2 and gets that link;
    // if it also parts 2 and 3, the choice is left to the map with a warning; if it closes none,
    // it gets no key and no message.
    std::vector<AreaLink> closed;
    for (const AreaLink &link : links)
        if (Vec3 at; door_closes(tree, portals, leaf_area, link, d, at))
            closed.push_back(link);
    const SourceModel &m = src_.models[d];
    if (closed.size() == 1)
        door_links[d] = area_links_text(closed);
    else if (closed.size() > 1)
        warn(m.line, "model '" + m.name + "' parts the areas of several links (" + area_links_text(closed) +
                         "); give it the \"area_link\" it closes");
}

// A leak is a warning and not an error: run() goes on with the outside unfilled. `brushes` must be
// the world's own brushes without the door copies, because hole.brush is also used as an index
// into src_.brushes.
void Compile::report_leak(const Tree &tree, const LeakPath &path, std::span<const Brush> brushes,
                          const std::string &what, int line)
{
    st_.leaked = true;
    st_.leak.trail = path.points;
    const LeakHole hole = leak_hole(tree, path, brushes);
    st_.leak.hole = hole.point;
    std::string text = "the map leaks: " + what + " at (" + vec_text(path.points.front()) +
                       ") reaches the outside; the hole is near (" + vec_text(hole.point) + ")";
    if (hole.brush >= 0) {
        const Brush &b = brushes[hole.brush];
        const SourceBrush &sb = src_.brushes[static_cast<std::size_t>(hole.brush)];
        // hole.side counts the sides that were kept, so it goes through `source` to find the side
        // as written in the map.
        const SourceSide &side = sb.sides[static_cast<std::size_t>(b.sides[hole.side].source)];
        st_.leak.near = (side.box_side >= 0 ? "side " + std::string(BOX_SIDE_NAMES[side.box_side])
                                            : "the side on line " + std::to_string(side.line)) +
                        " of the brush on line " + std::to_string(sb.line) + " (" + side.texture.name + ")";
        text += ", by " + st_.leak.near;
    }
    warn(line, text + "; the outside is kept and drawn");
}

// The module refuses a world that does not fit its hunk, and the compiler
// with it, in the loader's words and with what took the room.
bool Compile::check_memory(const BspData &data)
{
    const WorldMemory mem = world_memory(data);
    // Stored before the test, so the stats show the memory used whether the map fits or not.
    st_.memory_bytes = mem.used;
    if (mem.fits)
        return true;
    std::string parts;
    for (const auto &[what, bytes] : mem.parts)
        parts += (parts.empty() ? "" : ", ") + what + " " + std::to_string(bytes);
    error(0, "the map does not fit the module's world memory: its loader would stop with \"" + mem.refusal +
                 "\", " + std::to_string(mem.short_by) + " bytes short of the " + std::to_string(WORLD_HUNK_SIZE) +
                 " it has (taken so far: " + parts + "); make the map smaller or simpler");
    return false;
}

// Samples follow texels, so a small texture scale costs lighting time and
// lightmap space: each such mapping is named once, at the first side that
// uses it. `brushes` are the world's and then each model's, made from the
// source's in order.
void Compile::scale_warnings(const std::vector<std::vector<Brush>> &brushes, std::span<const SideTexture> mappings)
{
    std::vector<char> seen(mappings.size(), 0);
    for (std::size_t m = 0; m < brushes.size(); m++) {
        // Entry 0 is the world and entry m is brush entity m - 1, the order in which run() builds
        // the lists.
        const std::vector<SourceBrush> &source = m == 0 ? src_.brushes : src_.models[m - 1].brushes;
        // run() calls this before it appends the door copies to the world's list. The second bound
        // keeps the index inside the source list in any case.
        for (std::size_t i = 0; i < brushes[m].size() && i < source.size(); i++)
            for (const BrushSide &side : brushes[m][i].sides) {
                if (seen[side.mapping]++)
                    continue;
                const std::string warning = light_scale_warning(mappings[side.mapping]);
                if (!warning.empty())
                    warn(source[i].sides[static_cast<std::size_t>(side.source)].line, warning);
            }
    }
}

bool Compile::run(Bytes &out)
{
    const Clock::time_point start = Clock::now();
    if (opt_.progress)
        opt_.progress->phase("geometry");
    st_.brushes = static_cast<int>(src_.brushes.size());
    st_.models = static_cast<int>(src_.models.size());
    st_.lights = static_cast<int>(src_.lights.size());
    st_.entities = static_cast<int>(src_.entities.size());
    // This replaces the whole list, so it has to come before the first warn() or that warning
    // would be lost.
    st_.warnings = src_.warnings;
    // The world takes the first model, hence the one added. If the limit were 4, three brush
    // entities would fit, and index 3, the fourth, is the first too many: the one whose line the
    // error names.
    if (src_.models.size() + 1 > WORLD_MAX_MODELS) {
        error(src_.models[WORLD_MAX_MODELS - 1].line,
              "the map has " + std::to_string(src_.models.size()) + " brush entities; at most " +
                  std::to_string(WORLD_MAX_MODELS - 1) + " fit");
        return false;
    }

    if (!light_samples_ok(opt_.samples)) {
        error(0, "light samples must be 1, 4 or 9, not " + std::to_string(opt_.samples));
        return false;
    }

    Mappings mappings;
    // One set for the world and all models, so that a plane index means the same in every tree,
    // face list and brush.
    PlaneSet planes;
    planes_ = &planes;
    std::vector<std::vector<Brush>> brushes;
    brushes.push_back(make_brushes(src_.brushes, mappings, planes));
    for (const SourceModel &m : src_.models)
        brushes.push_back(make_brushes(m.brushes, mappings, planes));
    if (opt_.light)
        scale_warnings(brushes, mappings.table);
    // Doors split the world's space where they stand when the map has
    // areas, so that the leaves on either side of a closed door are apart.
    door_brushes_.assign(src_.models.size(), {});
    // Taken before the door copies are appended. The first world_brushes entries are those that
    // match src_.brushes.
    const std::size_t world_brushes = brushes[0].size();
    for (std::size_t m = 0; m < src_.models.size(); m++) {
        if (*src_.models[m].entity.get("classname") != "func_door" || src_.areas.empty())
            continue;
        // Kept apart for door_leaves(). The door's own entry in `brushes` stays as it was and is
        // compiled as a model of its own below.
        door_brushes_[m] = brushes[m + 1];
        for (Brush b : brushes[m + 1]) {
            b.splitter = true;
            // The copy cuts the world's space but adds no solid to it, so the doorway stays open
            // to the outside fill and to the portals.
            b.contents = CONTENTS_EMPTY;
            brushes[0].push_back(std::move(b));
        }
    }

    // Points that must lie inside the sealed map: every placed entity and light.
    std::vector<Vec3> inside;
    // Runs parallel to `inside`: both get one entry at a time, and leak.inside indexes either. The
    // names are built for messages: a point from "origin" is called by the classname alone, one
    // from "end" by the classname followed by " end".
    std::vector<std::pair<std::string, int>> inside_names;
    for (const SourceEntity &e : src_.entities)
        for (const char *key : placed_keys) {
            Vec3 p;
            if (parse_point(e, key, p)) {
                inside.push_back(p);
                inside_names.emplace_back(*e.get("classname") + (std::string_view(key) == "origin" ? "" : " ") +
                                              (std::string_view(key) == "origin" ? "" : key),
                                          e.line);
            }
        }
    for (const SourceLight &l : src_.lights) {
        inside.push_back(l.origin);
        inside_names.emplace_back("light", l.line);
    }

    std::vector<CompiledModel> models(brushes.size());
    std::vector<Portal> world_cell_portals;
    std::vector<int> leaf_area;
    std::vector<AreaLink> links;
    bool ok = true;
    for (std::size_t m = 0; m < brushes.size(); m++) {
        CompiledModel &cm = models[m];
        cm.bounds = brush_bounds(brushes[m]);
        // The tree gets 16 units of room on every side, so there is space around the brushes for a
        // leak to reach. Bounds of -64 to 64 become -80 to 80.
        cm.tree = tree_build(brushes[m], grown(cm.bounds, 16), planes);
        std::vector<Portal> portals = portals_build(cm.tree);
        if (m == 0) {
            // Portals between cells, kept beside those between leaves: the outside fill works on
            // them here and visibility uses them after the loop.
            world_cell_portals = portals_build_cells(cm.tree);
            LeakPath leak;
            if (inside.empty()) {
                warn(0, "the map places no entity or light, so the space outside it is not filled");
            } else if (!portals_fill_outside(cm.tree, world_cell_portals, inside, leak)) {
                const auto &[what, line] = inside_names[static_cast<std::size_t>(leak.inside)];
                report_leak(cm.tree, leak, std::span(brushes[0]).first(world_brushes), what, line);
            } else {
                // The fill closed cells: their portals no longer join anything.
                std::erase_if(portals, [&](const Portal &p) {
                    // Dropped only when both leaves are solid. A portal with one open leaf still
                    // borders open space.
                    return (cm.tree.leaves[p.leaf[0]].contents & CONTENTS_SOLID) &&
                           (cm.tree.leaves[p.leaf[1]].contents & CONTENTS_SOLID);
                });
                std::erase_if(world_cell_portals, [&](const Portal &p) {
                    return !cm.tree.cells[p.leaf[0]].open && !cm.tree.cells[p.leaf[1]].open;
                });
            }
            for (std::size_t i = 0; i < inside.size(); i++) {
                const TreeLeaf &leaf = cm.tree.leaves[tree_point_leaf(cm.tree, inside[i])];
                // Tested after the fill, which may have closed leaves. Those marked as outside are
                // left out, so this warning is about points placed within a brush.
                if ((leaf.contents & CONTENTS_SOLID) && !leaf.outside)
                    warn(inside_names[i].second,
                         inside_names[i].first + " at (" + vec_text(inside[i]) + ") is inside solid");
            }
            // Called after the fill, so that closed leaves are already solid and make no links.
            // The call stands left of `ok` so that it runs whatever `ok` holds.
            ok = areas(cm.tree, portals, leaf_area, links) && ok;
        }
        cm.faces = faces_build(cm.tree, portals, brushes[m], planes);
        // Merging comes before subdividing, as it could otherwise join again what was cut for
        // size. The limit on corners comes last because the steps before it can change how many a
        // face has.
        faces_merge(cm.faces, planes);
        faces_subdivide(cm.faces, mappings.table, planes, opt_.subdivide);
        faces_limit_edges(cm.faces, FACE_MAX_CORNERS);
    }
    // Waits until all models are through. Only a bad area link clears `ok`.
    if (!ok)
        return false;

    // The entity text needs `links` and door_links, both filled by areas() in the loop above, so
    // it cannot be made earlier.
    AssembleInput in{models,   planes, mappings.table, src_.animations, map_entity_text(src_, links, door_links),
                     leaf_area};
    Assembled as;
    std::string problem;
    if (!bsp_assemble(in, as, problem)) {
        error(0, problem);
        return false;
    }
    BspData &data = as.data;
    st_.seconds_geometry = seconds_since(start);

    Clock::time_point t = Clock::now();
    if (opt_.vis) {
        VisStats vs;
        // Uses the cell portals left after the fill. Assembly supplies the cluster of each cell,
        // which is why visibility comes after it.
        data.visibility = vis_build(world_cell_portals, as.cell_cluster, as.clusters, opt_.threads, &vs, opt_.progress);
        st_.portals = vs.portals;
        st_.average_visible = vs.average_visible;
    } else {
        data.visibility = vis_all_visible(as.clusters);
        // With every cluster seeing all others, the average is simply their number. The portal
        // count stays at 0.
        st_.average_visible = as.clusters;
    }
    st_.seconds_vis = seconds_since(t);

    t = Clock::now();
    if (opt_.light) {
        const LightSetup setup{src_.lights,  src_.surface_lights, light_sun(src_.world), src_.ambient,
                               opt_.samples, opt_.threads,        opt_.progress};
        LightStats ls;
        // Shadows are traced through the world's tree alone; the trees of the brush entities are
        // not passed in. light_build() also rewrites the styles and light offsets of the faces in
        // `data`, so it has to run before the file is written.
        light_build(data, models[0].tree, setup, &ls);
        st_.light_samples = ls.samples;
        // Counted per face: one style left out of three faces counts as three.
        if (ls.dropped_styles)
            warn(0, std::to_string(ls.dropped_styles) + " light styles were left out of faces already lit by four");
        for (std::size_t i = 0; i < src_.surface_lights.size(); i++)
            if (!ls.surface_faces[i])
                warn(src_.surface_lights[i].line, "surfacelight '" + src_.surface_lights[i].texture +
                                                      "' gives no light: no world face has that texture");
    }
    st_.seconds_light = seconds_since(t);

    if (opt_.progress)
        opt_.progress->phase("checking");
    // Runs once visibility and lighting are in `data`, so that they are there to be counted, and
    // before anything is written to `out`.
    if (opt_.check && !check_memory(data))
        return false;

    st_.nodes = static_cast<int>(data.nodes.size());
    st_.leaves = static_cast<int>(data.leaves.size());
    st_.clusters = as.clusters;
    st_.faces = static_cast<int>(data.faces.size());
    st_.vertices = static_cast<int>(data.vertices.size());
    st_.edges = static_cast<int>(data.edges.size());
    st_.planes = static_cast<int>(data.planes.size());
    st_.texinfo = static_cast<int>(data.texinfo.size());
    st_.lighting_bytes = data.lighting.size();
    st_.vis_bytes = data.visibility.size();
    // `out` is filled before the check below, which reads the finished bytes. After a failed check
    // it holds the refused file, so callers must go by the return value.
    out = bsp_write(data);
    st_.file_bytes = out.size();
    if (opt_.check) {
        // Whatever else the module's loader would refuse.
        Report rep;
        bsp_check(out, rep);
        for (const std::string &p : rep.problems)
            error(0, "the compiled map fails its check: " + p);
        if (!rep.problems.empty())
            return false;
    }
    st_.seconds_total = seconds_since(start);
    return true;
}

} // namespace

// Writes the worldspawn first, then brush entities, lights and the other entities in source order,
// and the area links last. `door_links` may be shorter than the list of models; missing and empty
// entries add no key.
std::string map_entity_text(const MapSource &src, std::span<const AreaLink> links,
                            std::span<const std::string> door_links)
{
    std::string out;
    std::vector<std::pair<std::string, std::string>> world{{"classname", "worldspawn"}};
    world.insert(world.end(), src.world.keys.begin(), src.world.keys.end());
    entity_block(out, world);
    for (std::size_t m = 0; m < src.models.size(); m++) {
        const SourceModel &model = src.models[m];
        auto keys = model.entity.keys;
        // Filled only for doors without an "area_link" of their own, so the key is not written
        // twice.
        if (m < door_links.size() && !door_links[m].empty())
            keys.emplace_back("area_link", door_links[m]);
        // Model 0 is the world, so the first brush entity is "*1". This must match the order in
        // which run() compiles the models.
        keys.emplace_back("model", "*" + std::to_string(m + 1));
        if (*model.entity.get("classname") == "func_rotating" && !model.entity.get("pivot")) {
            // Without a given pivot the entity turns about the centre of the box around all its
            // brushes: two brushes spanning x 0 to 64 and 64 to 128 give a pivot x of 64.
            Box b = model.brushes.front().bounds;
            for (const SourceBrush &sb : model.brushes)
                box_add(b, sb.bounds);
            keys.emplace_back("pivot", vec_text(box_centre(b)));
        }
        entity_block(out, keys);
    }
    for (const SourceLight &l : src.lights) {
        std::vector<std::pair<std::string, std::string>> keys{{"classname", "light"},
                                                              {"origin", vec_text(l.origin)},
                                                              {"light", number_text(l.intensity)},
                                                              {"_color", vec_text(l.colour)}};
        if (l.style)
            keys.emplace_back("style", std::to_string(l.style));
        // A cone of 0 or less marks a plain point light, as it does in the lighting stage, and its
        // direction is left out.
        if (l.cone > 0) {
            keys.emplace_back("direction", vec_text(l.direction));
            keys.emplace_back("cone", number_text(l.cone));
        }
        entity_block(out, keys);
    }
    for (const SourceEntity &e : src.entities)
        entity_block(out, e.keys);
    // Depends on areas and not on links, so a map whose areas do not meet still gets this entity.
    if (!src.areas.empty())
        entity_block(out, {{"classname", "info_area_links"}, {"links", area_links_text(links)}});
    return out;
}

bool map_compile(const MapSource &source, const CompileOptions &options, Bytes &out, CompileStats &stats,
                 std::string &error)
{
    // Clears whatever an earlier compile left in the caller's object. After a failure the stats
    // hold what was gathered up to that point, warnings included.
    stats = CompileStats{};
    Compile compile(source, options, stats);
    const bool ok = compile.run(out);
    // Empty after a success; otherwise one message per line, in the order they were found.
    error.clear();
    for (const std::string &e : compile.errors)
        error += (error.empty() ? "" : "\n") + e;
    return ok;
}

} // namespace kit
