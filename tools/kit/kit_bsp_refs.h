// The content a compiled world map names, checked against the game
// directory it lies in (a map at GAMEDIR/maps/NAME.bsp): the wall textures
// of its mappings, the sky box of its worldspawn, and the keyframe models
// and sprites of its entities, with the frames and skins they ask for.
#pragma once

#include "kit/kit_bsp_file.h"

#include <string_view>

namespace kit {

// Reports what is missing or out of range. A map that does not lie in a
// directory named "maps" has no game directory to look in: nothing is
// reported and the summary says so.
void bsp_check_references(std::string_view path, const BspData &data, Report &rep);

} // namespace kit
