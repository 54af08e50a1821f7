// The ForceAtlas2 layout loop: Barnes-Hut repulsion, attraction along the
// edges, gravity, and one global speed adapted every epoch from the swinging
// and traction of the nodes. Deterministic: no random draws, and the result
// does not depend on the number of worker threads.
#pragma once

#include <cstddef>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/fa2_params.h"
#include "graph/adjacency.h"
#include "graph/coo_matrix.h"

namespace quorvex::embed {

// Masses m_i = (entries of node i) + 1.
template <class T>
std::vector<T> fa2_node_masses(const graph::AdjacencyLists<T>& adjacency);

// Moves `layout` (n rows of 2 coordinates, consumed) for params.n_epochs
// epochs over `graph` (also consumed, freed once the per-node lists hold it),
// whose edges must be present in both directions with equal weights. Returns the x and y columns of the final layout.
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> optimise_forceatlas2(
    std::vector<std::vector<T>> layout, graph::CooMatrix<T> graph, const Fa2Params<T>& params, unsigned verbose);

}  // namespace quorvex::embed
