// `vendril-kit mapinfo`: the record counts of a world map, its areas and
// their links, and, for a point, the leaf the module's walk from node 0
// finds for it.
#pragma once

#include "kit/kit_bsp_file.h"

#include <string>

namespace kit {

// One "name value" line per count; "areas" counts the areas of the world's
// open leaves, "area_links" the pairs of its info_area_links entity (-1
// when the entity text cannot be read).
std::string map_info_text(const BspData &data);

// One line per area of the world's open leaves, in order:
// "area A leaves N links B C ..." with the areas its links join it to.
std::string map_info_areas_text(const BspData &data);

// "leaf L cluster C contents X area A visible V" for the point, where V is
// the number of clusters its row marks; "leaf none" when the walk fails.
std::string map_info_leaf_text(const BspData &data, const float point[3]);

} // namespace kit
