// Faces from portals, merging and lightmap subdivision.
#include "kit/kit_bsp_faces.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kit {

namespace {

bool side_on_plane(const Brush &b, int side, double dist)
{
    int axis = side_axis(side);
    return side_sign(side) > 0 ? b.box.maxs[axis] == dist : b.box.mins[axis] == dist;
}

// The mapping of a face on `dist` whose normal points along `side`, from the
// drawn leaf `m` toward the leaf `v` it is seen from. A solid wall takes the
// side of the brush that makes it solid when that side lies on the wall,
// else the side of the brush that carved the open space in front of it; a
// liquid or window takes its own brush's side.
int face_mapping(const Tree &tree, std::span<const Brush> brushes, int m, int v, int side, double dist)
{
    int mb = tree.leaves[m].brush, carver = tree.leaves[v].carver;
    if (!(tree.leaves[m].contents & CONTENTS_SOLID))
        return mb >= 0 ? brushes[mb].mapping[side] : -1;
    if (mb >= 0 && side_on_plane(brushes[mb], side, dist))
        return brushes[mb].mapping[side];
    int opposite = side_opposite(side);
    if (carver >= 0 && side_on_plane(brushes[carver], opposite, dist))
        return brushes[carver].mapping[opposite];
    return mb >= 0 ? brushes[mb].mapping[side] : -1;
}

auto group_key(const FacePiece &f) { return std::make_tuple(f.node, f.side, f.mapping, f.leaf); }

// One pass joining neighbours along rect axis k; true when any were joined.
bool merge_along(std::vector<FacePiece> &group, int k)
{
    const int o = 1 - k;
    std::sort(group.begin(), group.end(), [&](const FacePiece &a, const FacePiece &b) {
        return std::tie(a.rect.lo[o], a.rect.hi[o], a.rect.lo[k]) < std::tie(b.rect.lo[o], b.rect.hi[o], b.rect.lo[k]);
    });
    bool joined = false;
    std::size_t out = 0;
    for (std::size_t i = 0; i < group.size(); i++) {
        const FacePiece f = group[i];
        if (out > 0) {
            FacePiece &prev = group[out - 1];
            if (prev.rect.lo[o] == f.rect.lo[o] && prev.rect.hi[o] == f.rect.hi[o] && prev.rect.hi[k] == f.rect.lo[k]) {
                prev.rect.hi[k] = f.rect.hi[k];
                joined = true;
                continue;
            }
        }
        group[out++] = f;
    }
    group.resize(out);
    return joined;
}

} // namespace

std::vector<FacePiece> faces_build(const Tree &tree, std::span<const Portal> portals, std::span<const Brush> brushes)
{
    std::vector<FacePiece> faces;
    for (const Portal &p : portals) {
        for (int s = 0; s < 2; s++) {
            // s = 0: seen from the front leaf, the face points along +axis.
            int v = p.leaf[s], m = p.leaf[1 - s];
            int side = side_of(p.axis, s == 0 ? 1 : -1);
            int cm = tree.leaves[m].contents, cv = tree.leaves[v].contents;
            if ((cv & CONTENTS_SOLID) || cm == cv)
                continue;
            if (!(cm & (CONTENTS_SOLID | CONTENTS_LIQUID | CONTENTS_WINDOW)))
                continue; // open space is drawn from its other side, if at all
            int mapping = face_mapping(tree, brushes, m, v, side, p.dist);
            if (mapping < 0)
                continue;
            faces.push_back(FacePiece{p.node, side, p.dist, p.rect, mapping, v});
            if ((cm & CONTENTS_LIQUID) && !(cm & CONTENTS_SOLID) && cv == CONTENTS_EMPTY)
                faces.push_back(FacePiece{p.node, side_opposite(side), p.dist, p.rect, mapping, m});
        }
    }
    return faces;
}

void faces_merge(std::vector<FacePiece> &faces)
{
    std::stable_sort(faces.begin(), faces.end(),
                     [](const FacePiece &a, const FacePiece &b) { return group_key(a) < group_key(b); });
    std::vector<FacePiece> out, group;
    out.reserve(faces.size());
    for (std::size_t begin = 0; begin < faces.size();) {
        std::size_t end = begin + 1;
        while (end < faces.size() && group_key(faces[end]) == group_key(faces[begin]))
            end++;
        group.assign(faces.begin() + static_cast<std::ptrdiff_t>(begin),
                     faces.begin() + static_cast<std::ptrdiff_t>(end));
        for (bool joined = true; joined;) {
            joined = merge_along(group, 0);
            joined = merge_along(group, 1) || joined;
        }
        out.insert(out.end(), group.begin(), group.end());
        begin = end;
    }
    faces = std::move(out);
}

void faces_subdivide(std::vector<FacePiece> &faces, std::span<const SideTexture> mappings, int texels)
{
    std::vector<FacePiece> out;
    out.reserve(faces.size());
    for (const FacePiece &f : faces) {
        const SideTexture &side_tex = mappings[f.mapping];
        if (side_tex.flags & TEXF_UNLIT) {
            out.push_back(f);
            continue;
        }
        const int axis = side_axis(f.side);
        FaceAxes ax = face_axes(f.side);
        // World coordinates of the texture-space lines inside the rectangle,
        // for the rect axis that s runs along and the one t runs along.
        std::vector<double> cuts[2];
        const int tex_axis[2] = {ax.s_axis, ax.t_axis};
        const int tex_sign[2] = {ax.s_sign, ax.t_sign};
        for (int j = 0; j < 2; j++) {
            int k = tex_axis[j] == plane_u(axis) ? 0 : 1;
            double per_unit = tex_sign[j] / side_tex.scale[j];
            double a = f.rect.lo[k] * per_unit + side_tex.offset[j], b = f.rect.hi[k] * per_unit + side_tex.offset[j];
            double lo = std::min(a, b), hi = std::max(a, b);
            for (double line = std::floor(lo / texels + 1) * texels; line < hi; line += texels) {
                double x = (line - side_tex.offset[j]) / per_unit;
                if (x > f.rect.lo[k] && x < f.rect.hi[k])
                    cuts[k].push_back(x);
            }
            std::sort(cuts[k].begin(), cuts[k].end());
        }
        std::vector<double> edges[2];
        for (int k = 0; k < 2; k++) {
            edges[k].push_back(f.rect.lo[k]);
            edges[k].insert(edges[k].end(), cuts[k].begin(), cuts[k].end());
            edges[k].push_back(f.rect.hi[k]);
        }
        for (std::size_t i = 0; i + 1 < edges[0].size(); i++)
            for (std::size_t j = 0; j + 1 < edges[1].size(); j++) {
                FacePiece piece = f;
                piece.rect = Rect{{edges[0][i], edges[1][j]}, {edges[0][i + 1], edges[1][j + 1]}};
                out.push_back(piece);
            }
    }
    faces = std::move(out);
}

} // namespace kit
