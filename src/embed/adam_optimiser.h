// Single-threaded Adam optimiser of the UMAP layout: edges and negative
// samples are drawn as in the SGD optimiser, and every sampled gradient
// component feeds per-coordinate Adam moments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/optimiser_params.h"
#include "graph/adjacency.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// Updates `embedding` (n rows of n_dim values) in place. `density` switches
// on the densMAP term. Errors: EmptyData (no rows), UmapNoEdges (no edge);
// the rows are then unchanged.
template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam(std::vector<std::vector<T>>& embedding,
                                                                  const graph::AdjacencyLists<T>& graph,
                                                                  const UmapOptimiserParams<T>& params,
                                                                  const std::common_type_t<graph::LocalRadii<T>>* density,
                                                                  std::uint64_t seed, unsigned verbose);

}  // namespace quorvex::embed
