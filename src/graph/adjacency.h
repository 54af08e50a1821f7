// Per-vertex (neighbour, weight) lists: the form of a graph that every
// layout optimiser walks.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "graph/coo_matrix.h"

namespace quorvex::graph {

// List i holds (cols[e], values[e]) for every triplet e with rows[e] == i,
// in storage order; nothing is added for the reverse direction.
template <class T>
using AdjacencyLists = std::vector<std::vector<std::pair<std::size_t, T>>>;

// Every row index must be below graph.n (internal fault otherwise).
template <class T>
AdjacencyLists<T> coo_to_adjacency(const CooMatrix<T>& graph);

}  // namespace quorvex::graph
