// Area numbers of the world's leaves, the links the portals make between
// them, and the text form of the links.
#include "kit/kit_areas.h"

#include <algorithm>
#include <charconv>

namespace kit {

// A leaf is judged by the midpoint of its bounding box alone, so a box that covers part of a leaf
// but not that point leaves it as it is. The result is indexed like tree.leaves, as areas_links
// needs for leaf_area.
std::vector<int> areas_assign(const Tree &tree, std::span<const AreaBox> boxes, std::vector<int> *claimed)
{
    if (claimed)
        claimed->assign(boxes.size(), 0);
    std::vector<int> area(tree.leaves.size(), AREA_SOLID);
    for (std::size_t l = 0; l < tree.leaves.size(); l++) {
        const TreeLeaf &leaf = tree.leaves[l];
        if (leaf.contents & CONTENTS_SOLID)
            continue;
        Vec3 centre;
        for (int i = 0; i < 3; i++)
            centre[i] = (leaf.box.mins[i] + leaf.box.maxs[i]) / 2;
        area[l] = AREA_DEFAULT;
        // The last box wins, as the last brush does.
        for (std::size_t b = boxes.size(); b-- > 0;)
            if (box_contains_point(boxes[b].box, centre)) {
                area[l] = boxes[b].number;
                // Just the winning box is credited: with boxes 0 and 1 both around the centre,
                // claimed[1] rises and claimed[0] does not.
                if (claimed)
                    (*claimed)[b]++;
                break;
            }
    }
    return area;
}

std::vector<AreaLink> areas_links(const Tree &tree, std::span<const Portal> portals, std::span<const int> leaf_area)
{
    std::vector<AreaLink> links;
    for (const Portal &p : portals) {
        const int l0 = p.leaf[0], l1 = p.leaf[1];
        if ((tree.leaves[l0].contents | tree.leaves[l1].contents) & CONTENTS_SOLID)
            continue;
        const int a = leaf_area[l0], b = leaf_area[l1];
        if (a != b)
            links.push_back({std::min(a, b), std::max(a, b)});
    }
    // Each pair has its lower area first, so portals from 3 to 1 and from 1 to 3 both gave 1-3.
    // Sorting puts such repeats side by side, which std::unique needs to drop them.
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    return links;
}

std::string area_links_text(std::span<const AreaLink> links)
{
    std::string out;
    for (const AreaLink &l : links) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(l.a) + "-" + std::to_string(l.b);
    }
    return out;
}

bool area_link_parse(std::string_view pair, AreaLink &out, std::string &error)
{
    // The number must use up the whole piece: "1-2-3" is cut at its first dash, and "2-3" is
    // refused because reading stops at the second. "1--2" does read as -2 but fails the range
    // test.
    auto number = [](std::string_view s, int &n) {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size() && n > AREA_SOLID &&
               n < WORLD_MAX_AREAS;
    };
    const std::size_t dash = pair.find('-');
    int a = 0, b = 0;
    if (dash == std::string_view::npos || !number(pair.substr(0, dash), a) || !number(pair.substr(dash + 1), b) ||
        a == b) {
        error = "area link \"" + std::string(pair) + "\" is not two different areas A-B from 1 to " +
                std::to_string(WORLD_MAX_AREAS - 1);
        return false;
    }
    out = {std::min(a, b), std::max(a, b)};
    return true;
}

bool area_links_parse(std::string_view text, std::vector<AreaLink> &out, std::string &error)
{
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            i++;
            continue;
        }
        std::size_t end = text.find_first_of(" \t", i);
        if (end == std::string_view::npos)
            end = text.size();
        AreaLink link;
        // The first bad pair ends the parse with the links before it still in `out`. Pairs keep
        // the order of the text, and repeats stay.
        if (!area_link_parse(text.substr(i, end - i), link, error))
            return false;
        out.push_back(link);
        i = end;
    }
    return true;
}

} // namespace kit
