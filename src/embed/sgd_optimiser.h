// Sequential stochastic gradient descent on UMAP's fuzzy cross-entropy:
// edges sampled in proportion to their weight pull both end points
// together, and every sample pushes the head away from uniformly drawn
// vertices.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/optimiser_params.h"
#include "graph/adjacency.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// Updates `embedding` (n rows of n_dim values) in place; `density` switches
// on the densMAP term. EmptyData for n = 0,
// UmapNoEdges for a graph without edges; the rows are unchanged on error.
template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd(std::vector<std::vector<T>>& embedding,
                                                                 const graph::AdjacencyLists<T>& graph,
                                                                 const UmapOptimiserParams<T>& params,
                                                                 std::uint64_t seed, unsigned verbose,
                                                                 const std::common_type_t<graph::LocalRadii<T>>* density = nullptr);

}  // namespace quorvex::embed
