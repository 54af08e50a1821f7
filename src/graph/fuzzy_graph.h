// UMAP's fuzzy simplicial set: directed memberships from the calibrated
// neighbour lists, and their symmetric combination by a weighted fuzzy union.
#pragma once

#include <cstddef>
#include <vector>

#include "graph/coo_matrix.h"

namespace quorvex::graph {

// Directed membership graph: entry (i, j, exp(-max(d - rho_i, 0) / sigma_i))
// for every neighbour j != i of point i, grouped by i in list order. A sigma
// that is not positive gives the step 1 (d <= rho) / 0.
template <class T>
CooMatrix<T> build_fuzzy_graph(const std::vector<std::vector<std::size_t>>& indices,
                               const std::vector<std::vector<T>>& distances, const std::vector<T>& sigmas,
                               const std::vector<T>& rhos);

// w = (1 - mix_weight) a + mix_weight (a + b - ab) per pair, with a the
// weight of (i, u) and b of (u, i); only w > 0 is kept. Takes the graph over.
template <class T>
CooMatrix<T> symmetrise_fuzzy_graph(CooMatrix<T>&& graph, T mix_weight);

}  // namespace quorvex::graph
