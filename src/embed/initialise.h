// The starting layout of every embedding method: one switch over the
// parsed initialisation choice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/init_random_pca.h"
#include "graph/compact_rows.h"
#include "graph/coo_matrix.h"

namespace quorvex::embed {

// Random: n points (from the graph, else the data) uniform in
// [-range, range) (range absent: 10). Pca: `pca_init` on the data.
// Spectral: `spectral_init` on the graph (range absent: 10), with the data
// for the component layouts; when its eigenpairs do not converge it prints
// one line (at any verbosity) and falls back to `pca_fallback_init` on the data,
// or to the random start where PCA cannot serve (no data, or n_dim above
// min(rows, columns)), with the same seed. A method that needs the graph or
// the data and is not given it is an internal fault. Graph:
// graph::CooMatrix<T> or graph::CompactRows<T>, read in place.
template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> initialise_embedding(const InitMethod<T>& method, std::size_t n_dim,
                                                                   std::uint64_t seed, const Graph* graph,
                                                                   const core::DenseMatrix<T>* data);

}  // namespace quorvex::embed
