// Where a leaking map is open. The way out of a leak runs from the entity
// through open cells to the edge of the tree; the hole is where it first
// enters a cell that lies open to the outside along some axis (a straight
// line from the cell's middle reaches the edge through open cells), and
// the designer is pointed at the brush side nearest that place.
#pragma once

#include "kit/kit_portals.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct LeakHole {
    Vec3 point{};
    int brush = -1; // the brush with the nearest side, -1 when there is no solid brush
    int side = -1;  // that side, in the brush's own list
};

// `brushes` are the world's; only structural solid ones are looked at.
LeakHole leak_hole(const Tree &tree, const LeakPath &path, std::span<const Brush> brushes);

// The trail file `map` writes beside a leaking map (OUT.trail): a comment
// line, then one point a line, "X Y Z", from the entity to the outside.
std::string leak_trail_text(std::span<const Vec3> trail, const std::string &comment);
// False with `error` set ("line N: ...") for text that is not such a file.
bool leak_trail_read(std::string_view text, std::vector<Vec3> &trail, std::string &error);

} // namespace kit
