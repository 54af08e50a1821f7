// EVoC's fuzzy neighbour graph: per point an offset rho (its first distance)
// and a bandwidth sigma found by bisection towards log2 of the scaled
// neighbour count, directed memberships, and optionally their fuzzy union.
#pragma once

#include <cstddef>
#include <vector>

#include "evoc/csr_graph.h"

namespace quorvex::evoc {

// The scaled neighbour count trunc(neighbour_scale * k) when that product
// lies in (-1, 2^64), else `fallback` (the first row's length).
template <class T>
std::size_t evoc_scaled_count(std::size_t k, T neighbour_scale, std::size_t fallback);

// n = knn_indices.size() nodes. An empty distance row, or no rows at all, is
// an internal fault. With `symmetrise` every pair appears once per direction
// with weight 1 when either membership is 1, else a + b - ab (kept when
// positive); rows ordered by column.
template <class T>
CooGraph<T> evoc_fuzzy_simplicial_set(const std::vector<std::vector<std::size_t>>& knn_indices,
                                      const std::vector<std::vector<T>>& knn_distances, std::size_t n_neighbours,
                                      T neighbour_scale, bool symmetrise);

}  // namespace quorvex::evoc
