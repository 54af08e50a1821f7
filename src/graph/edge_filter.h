// Removal of edges too weak to be sampled even once in the planned epochs.
#pragma once

#include <cstddef>

#include "graph/coo_matrix.h"

namespace quorvex::graph {

// Keeps the edges whose weight is at least max(weight) / n_epochs (equality
// keeps, NaN never), in input order. With n_epochs 0 no optimisation will
// run and the graph is returned unchanged. At verbose 2 prints the number of
// removed edges. Takes the graph over.
template <class T>
CooMatrix<T> filter_weak_edges(CooMatrix<T>&& graph, std::size_t n_epochs, unsigned verbose);

}  // namespace quorvex::graph
