// Finding the hole on a leak's way out and the brush side beside it.
#include "kit/kit_leak.h"

#include <cstdio>
#include <cstdlib>

namespace kit {

namespace {

// The axis directions along which `p` sees the edge of the tree through
// open cells; -1 when it sees it along none, else 2 * axis + (0 for +, 1
// for -).
int open_direction(const Tree &tree, const Vec3 &p)
{
    for (int axis = 0; axis < 3; axis++)
        for (int sign = 0; sign < 2; sign++) {
            Vec3 far = p;
            far[axis] = sign == 0 ? tree.box.maxs[axis] : tree.box.mins[axis];
            if (tree_segment_open(tree, p, far))
                return axis * 2 + sign;
        }
    return -1;
}

} // namespace

LeakHole leak_hole(const Tree &tree, const LeakPath &path, std::span<const Brush> brushes)
{
    // The structural solid brushes, and the box around them.
    Box solid = box_empty();
    for (const Brush &b : brushes)
        if (!b.detail && (b.contents & CONTENTS_SOLID))
            box_add(solid, b.bounds);

    LeakHole hole;
    hole.point = path.points.back();
    for (std::size_t i = 0; i < path.cells.size(); i++) {
        const TreeCell &cell = tree.cells[path.cells[i]];
        const int dir = open_direction(tree, cell.centre);
        if (dir < 0)
            continue;
        if (i > 0) {
            hole.point = path.points[i]; // the middle of the portal into this cell
        } else {
            // The entity's own cell looks out: the hole is where that line
            // leaves the solid brushes' box.
            hole.point = cell.centre;
            const int axis = dir / 2;
            hole.point[axis] = dir & 1 ? solid.mins[axis] : solid.maxs[axis];
        }
        break;
    }

    double best = 1e300;
    for (int b = 0; b < static_cast<int>(brushes.size()); b++) {
        if (brushes[b].detail || !(brushes[b].contents & CONTENTS_SOLID))
            continue;
        for (int s = 0; s < static_cast<int>(brushes[b].sides.size()); s++) {
            const double d = polygon_distance(brushes[b].sides[s].polygon, hole.point);
            if (d < best) {
                best = d;
                hole.brush = b;
                hole.side = s;
            }
        }
    }
    return hole;
}

std::string leak_trail_text(std::span<const Vec3> trail, const std::string &comment)
{
    std::string out = "# " + comment + "\n";
    for (const Vec3 &p : trail) {
        char line[96];
        std::snprintf(line, sizeof line, "%g %g %g\n", p[0], p[1], p[2]);
        out += line;
    }
    return out;
}

bool leak_trail_read(std::string_view text, std::vector<Vec3> &trail, std::string &error)
{
    trail.clear();
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        number++;
        if (line.empty() || line[0] == '#')
            continue;
        Vec3 p;
        char rest;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %c", &p[0], &p[1], &p[2], &rest) != 3) {
            error = "line " + std::to_string(number) + ": expected a point X Y Z";
            return false;
        }
        trail.push_back(p);
    }
    if (trail.size() < 2) {
        error = "a trail has at least two points";
        return false;
    }
    return true;
}

} // namespace kit
