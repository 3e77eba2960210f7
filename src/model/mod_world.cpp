// The world queries of the frame set-up: the leaf that holds a point and the
// clusters a cluster can see, expanded one compressed row at a time.
#include <cstring>

#include "model/model.h"
#include "ref/r_host.h"

uint8_t mod_novis[WORLD_MAX_VIS_ROW];

namespace {

// The expanded row of the last query.
uint8_t mod_decompressed[WORLD_MAX_VIS_ROW];

// Word `index` of the visibility header (the cluster count, then two
// offsets per cluster), already in host order.
int32_t VisWord(const Model *model, int index)
{
    int32_t value;
    std::memcpy(&value, model->visibility + 4 * index, sizeof value);
    return value;
}

} // namespace

WorldLeaf *Mod_PointInLeaf(const float point[3], Model *model)
{
    if (!model || !model->nodes || model->num_nodes <= 0)
        Com_Error(ERRLVL_ABORT, "Mod_PointInLeaf: bad model");

    // The loader refused trees that loop, so the walk ends in a leaf.
    WorldNode *node = model->nodes;
    while (node->contents == -1) {
        const Plane *plane = node->plane;
        const float d = DotProduct(point, plane->normal) - plane->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return reinterpret_cast<WorldLeaf *>(node);
}

const uint8_t *Mod_DecompressVis(const uint8_t *compressed, const Model *model)
{
    const int clusters = VisWord(model, 0);
    const int row = (clusters + 7) >> 3;

    // The loader checked that every row expands inside the lump and inside
    // this buffer; the output bound is kept here as well because it costs
    // nothing.
    uint8_t *out = mod_decompressed;
    uint8_t *const end = mod_decompressed + WORLD_MAX_VIS_ROW;
    do {
        if (*compressed) {
            if (out == end)
                break;
            *out++ = *compressed++;
            continue;
        }
        int run = compressed[1];
        compressed += 2;
        while (run-- > 0 && out != end)
            *out++ = 0;
    } while (out - mod_decompressed < row && out != end);
    return mod_decompressed;
}

const uint8_t *Mod_ClusterPVS(int cluster, const Model *model)
{
    if (cluster == -1 || !model->visibility)
        return mod_novis;
    // Leaf clusters were checked against the count at load; a caller's
    // number outside it sees everything rather than another row.
    if (cluster < 0 || cluster >= VisWord(model, 0))
        return mod_novis;
    return Mod_DecompressVis(model->visibility + VisWord(model, 1 + 2 * cluster), model);
}
