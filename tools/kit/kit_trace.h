// Segment traces through a compiled world's tree: where a segment first
// enters solid, and the face drawn there. The sun's rays use them to tell a
// sky face from a roof, and the visibility measurements to tell which
// clusters a line of sight really joins.
#pragma once

#include "kit/kit_brush.h"
#include "kit/kit_bsp_file.h"

namespace kit {

struct TraceHit {
    bool solid = false; // the segment enters solid
    Vec3 point{};       // where it does
    int node = -1;      // the node whose plane it crosses there; -1 when it starts in solid
};

// Walks the segment from `a` to `b` through the tree under `head_node`, near
// side first. A point on a plane lies behind it, as the module has it. A
// reference outside the arrays counts as solid.
TraceHit trace_segment(const BspData &data, int head_node, const Vec3 &a, const Vec3 &b);

// The face on `node`'s plane that holds `point` and faces against `along`
// (the direction the ray travelled), or -1.
int trace_face_at(const BspData &data, int node, const Vec3 &point, const Vec3 &along);

} // namespace kit
