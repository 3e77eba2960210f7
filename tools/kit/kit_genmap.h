// `vendril-kit genmap KIND N OUT.map`: writes the source of a generated map;
// the same kind and N give the same map on every run.
// `bench` is the large benchmark map: N rooms of varied sizes carved out of
// one solid block on a grid, joined by corridors into one network, with
// pillars, crates, pools, coloured and flickering lights and a spawn point in
// the first room.
// `rooms` is for measuring how a frame's cost grows with the map: N square
// rooms on a grid, each with a doorway stub through every wall, neighbours
// joined by a corridor that bends round a wall, so that no room sees into
// another. Room 0 spans (0 0) to (512 512) and is the same room, with the
// same stubs, in every map of the kind; its middle is clear, and the spawn
// point stands there.
#pragma once

#include "kit/kit_progress.h"

#include <string>
#include <string_view>

namespace kit {

// `progress`, when given, shows the rooms' progress.
std::string genmap_bench(int rooms, Progress *progress = nullptr);
std::string genmap_rooms(int rooms, Progress *progress = nullptr);

// The kinds of map genmap writes, as its messages list them.
inline constexpr const char *genmap_kinds = "bench, rooms";
bool genmap_known(std::string_view kind);
// The map of a known kind.
std::string genmap(std::string_view kind, int rooms, Progress *progress = nullptr);

} // namespace kit
