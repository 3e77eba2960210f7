// Turns compiled trees and faces into the records of a world map: planes,
// nodes and leaves in tree order (subtrees that hold only solid collapse to
// one leaf), faces grouped by the node whose plane holds them, shared
// vertices and edges, texture-mapping records with their animation links,
// leaf faces, clusters, areas and models. Lighting and visibility are filled
// in afterwards by their own stages.
#pragma once

#include "kit/kit_bsp_faces.h"
#include "kit/kit_bsp_file.h"

#include <span>
#include <string>
#include <vector>

namespace kit {

struct CompiledModel {
    Tree tree;
    std::vector<FacePiece> faces;
    Box bounds; // of the model's brushes
};

struct AssembleInput {
    std::span<const CompiledModel> models; // [0] is the world
    const PlaneSet &planes;
    std::span<const SideTexture> mappings;
    std::span<const std::vector<std::string>> animations;
    std::string entities;
    std::span<const int> world_leaf_area; // per world tree leaf; empty: every open leaf is area 1
};

struct Assembled {
    BspData data;
    std::vector<int> cell_cluster; // cluster of each world tree cell, -1 for none
    int clusters = 0;
};

// Faces have at most this many corners before their cracks are mended: the
// sky clipper's limit, below the liquid cutter's.
inline constexpr int FACE_MAX_CORNERS = WORLD_SKY_MAX_EDGES;

// False with `error` set when the map outgrows a limit of the file or the
// module (vertices, faces, leaf faces, leaves, clusters, models, planes,
// mappings, tree depth).
bool bsp_assemble(const AssembleInput &in, Assembled &out, std::string &error);

} // namespace kit
