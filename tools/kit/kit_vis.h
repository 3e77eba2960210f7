// The potentially visible set. Every leaf one can stand in is a cluster.
// Sight passes from cluster to cluster through the portals between them;
// for each one-way portal the clusters beyond it are found by following
// portal chains, each new portal cut down to the part that a line through
// the first portal and the chain so far can reach (the planes that separate
// the source from the last portal bound that region). Each end of a pair
// is worked out on its own and both must find the other, since a line
// seen from one end is seen from the other. The result is conservative:
// whatever a straight line can join is marked, within a small tolerance
// that only ever adds visibility.
#pragma once

#include "kit/kit_bsp_file.h"
#include "kit/kit_portals.h"
#include "kit/kit_progress.h"

#include <span>
#include <vector>

namespace kit {

struct VisStats {
    int portals = 0;            // one-way portals
    double average_visible = 0; // clusters per row
};

// The visibility lump of the world: cluster count, offset table and the
// compressed rows. `portals` join the tree's cells and `cell_cluster` gives
// each cell's cluster (-1 for none); only portals between two clusters pass
// sight. `threads` 0 uses every processor.
// `progress`, when given, shows the flow's progress.
Bytes vis_build(std::span<const Portal> portals, std::span<const int> cell_cluster, int clusters, int threads,
                VisStats *stats, Progress *progress = nullptr);

// The same lump with every cluster seeing every other: what a map gets
// when visibility is not computed.
Bytes vis_all_visible(int clusters);

// Encodes rows of (clusters + 7) / 8 bytes each, sharing identical rows.
Bytes vis_encode(std::span<const std::vector<std::uint8_t>> rows, int clusters);

} // namespace kit
