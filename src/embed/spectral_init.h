// Spectral initialisation of a graph layout. A connected graph is laid out by
// its spectral embedding, centred, scaled to the range and jittered. A graph
// with several connected components first places one meta point per
// component (orthogonal unit vectors, the spectral embedding of the component
// centroids, or random points), then lays out every component about its meta
// point, and finally centres and scales the whole. The graph comes as
// triplets or as compact rows; both give the same layout for the same
// entries in the same order within each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/init_random_pca.h"
#include "graph/compact_rows.h"
#include "graph/coo_matrix.h"

namespace quorvex::embed {

// n_comp rows of n_dim values: row i < h = ceil(n_comp / 2) is +e_i, row
// i >= h is -e_(i-h); rows whose axis does not exist stay at the origin.
template <class T>
Layout<T> orthogonal_component_layout(std::size_t n_comp, std::size_t n_dim);

// Connected components along the stored edges, by breadth-first search from
// the smallest unvisited vertex; members in visiting order.
struct Components {
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::size_t> component_of;
    std::vector<std::size_t> position_in_component;
};

template <class T>
Components connected_components(const graph::CooMatrix<T>& graph);
template <class T>
Components connected_components(const graph::CompactRows<T>& graph);

// Half the largest Euclidean distance from every meta point to any other
// (NaN distances do not count). Exact, with pruning by the triangle
// inequality, in parallel over the points.
template <class T>
std::vector<T> component_scales(const Layout<T>& meta, std::size_t n_dim);

// One component or none: spectral embedding, centred, scaled so that the
// largest absolute coordinate is `range`, jittered by 1e-4 N(0, 1) from
// ChaCha12(seed + 9999). Graph: graph::CooMatrix<T> or graph::CompactRows<T>.
template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> single_component_layout(const Graph& graph, std::size_t n_dim,
                                                                       std::uint64_t seed, T range);

// Several components; `data` (may be null) gives the centroids of the meta
// layout and must have a row for every vertex. Every component large enough
// for its own layout is cut out as compact rows, in the graph's order.
template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> multi_component_layout(const Graph& graph,
                                                                      const Components& components,
                                                                      const core::DenseMatrix<T>* data,
                                                                      std::size_t n_dim, std::uint64_t seed, T range);

// The spectral initialisation: one of the two layouts above by the number of
// components. `range` is the largest absolute coordinate (10 when absent is
// the caller's default).
template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> spectral_init(const Graph& graph, std::size_t n_dim, std::uint64_t seed,
                                                             T range, const core::DenseMatrix<T>* data);

}  // namespace quorvex::embed
