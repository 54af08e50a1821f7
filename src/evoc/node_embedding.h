// EVoC's node embedding: an edge-sampled layout of a weighted graph in a few
// dimensions. Sampled edges pull their endpoints together (harder with
// distance through the noise term), the lower endpoint pushes itself away
// from random nodes with a strength rising over the epochs, and touched
// nodes move by an Adam step. All gradients of an epoch come from the
// positions at its start, so the result does not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "embed/vertex_rng.h"
#include "graph/adjacency.h"

namespace quorvex::evoc {

template <class T>
struct EmbeddingOptimiserParams {
    std::size_t n_partitions_hint = 20;  // carried for the caller, not read here
    std::size_t n_neighbours_hint = 64;  // carried for the caller, not read here
    T min_step_hint = T(0.1);            // carried for the caller, not read here
    std::size_t n_epochs = 50;
    T noise_level = T(0.5);
    T neg_sample_rate = T(1);
    T lr = T(0.1);
    T beta1 = T(0.5);
    T beta2 = T(0.9);
    T eps = T(1e-7);
};

// Sampling schedule of edges of these weights: period w_max / w (1e8 for a
// non-positive ratio; NaN weights do not count for the maximum), negative
// period that times 1.5 / neg_sample_rate; both first due after one period.
template <class T>
embed::EdgeSchedule<T> node_edge_schedule(const std::vector<T>& weights, T neg_sample_rate);

// Rows of `dim` values per node. `initial`, when given, must hold one row of
// exactly `dim` values per adjacency row (internal fault otherwise); without
// it the start is uniform in [-0.25, 0.25). Only pairs j > i of row i act as
// edges. At verbose 2 prints "   Embedding epoch e/n" every 10 epochs and at
// the last.
template <class T>
std::vector<std::vector<T>> optimise_node_embedding(const graph::AdjacencyLists<T>& graph, std::size_t dim,
                                                    const EmbeddingOptimiserParams<T>& params,
                                                    const std::vector<std::vector<T>>* initial, std::uint64_t seed,
                                                    unsigned verbose);

}  // namespace quorvex::evoc
