// `vendril-kit mapinfo`: the record counts of a world map and, for a point,
// the leaf the module's walk from node 0 finds for it.
#pragma once

#include "kit/kit_bsp_file.h"

#include <string>

namespace kit {

// One "name value" line per count.
std::string map_info_text(const BspData &data);

// "leaf L cluster C contents X area A visible V" for the point, where V is
// the number of clusters its row marks; "leaf none" when the walk fails.
std::string map_info_leaf_text(const BspData &data, const float point[3]);

} // namespace kit
