// Areas: regions of a world map that the host can show or hide as a whole.
// The source's `area` boxes give leaves their numbers (the rest of the open
// space is area 1, solid is area 0); two areas are linked where a portal
// joins a leaf of one to a leaf of the other. The links travel to the host in
// the entity text as "info_area_links" with "links" "A-B A-B ...".
#pragma once

#include "kit/kit_bsp.h"
#include "kit/kit_portals.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

inline constexpr int AREA_SOLID = 0;
inline constexpr int AREA_DEFAULT = 1;

// A box whose leaves get area `number`.
struct AreaBox {
    int number = AREA_DEFAULT;
    Box box;
};

// Two linked areas, a below b.
struct AreaLink {
    int a = 0, b = 0;
    friend bool operator==(const AreaLink &, const AreaLink &) = default;
    friend auto operator<=>(const AreaLink &, const AreaLink &) = default;
};

// The area of every leaf of the world tree: 0 for solid leaves, else the
// number of the last box holding the leaf's centre, else 1. `claimed`, when
// given, gets the number of leaves each box decided.
std::vector<int> areas_assign(const Tree &tree, std::span<const AreaBox> boxes, std::vector<int> *claimed = nullptr);

// The links between areas, sorted: a portal whose two leaves are open and
// lie in different areas joins those areas.
std::vector<AreaLink> areas_links(const Tree &tree, std::span<const Portal> portals, std::span<const int> leaf_area);

// "1-2 2-3" and back. The parser takes pairs A-B of areas 1 ... 255 with A
// and B different, separated by blanks, and gives them with a below b; false
// with `error` set for anything else.
std::string area_links_text(std::span<const AreaLink> links);
bool area_link_parse(std::string_view pair, AreaLink &out, std::string &error);
bool area_links_parse(std::string_view text, std::vector<AreaLink> &out, std::string &error);

} // namespace kit
