// `vendril-kit genmap bench N OUT.map`: writes the source of a large
// benchmark map: N rooms of varied sizes carved out of one solid block on a
// grid, joined by corridors into one network, with pillars, crates, pools,
// coloured and flickering lights and a spawn point in the first room. The
// same N gives the same map on every run.
#pragma once

#include "kit/kit_progress.h"

#include <string>

namespace kit {

// `progress`, when given, shows the rooms' progress.
std::string genmap_bench(int rooms, Progress *progress = nullptr);

} // namespace kit
