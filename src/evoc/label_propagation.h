// Partition of a graph's nodes by label propagation: random seed labels
// spread for a fixed number of synchronous rounds, the remaining nodes take
// the label of a nearby labelled node (or a random one), and the labels are
// renumbered densely. The result does not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evoc/csr_graph.h"

namespace quorvex::evoc {

struct LabelPartition {
    std::vector<std::int64_t> labels;  // 0 .. n_groups - 1
    std::size_t n_groups = 0;
};

// Plants n_partitions seeds (node drawn uniformly; a node drawn twice keeps
// the later partition), runs 20 rounds in which an unlabelled node adopts
// the label whose neighbour weights sum to at least 1 (ties to the label
// first seen later in its row), fills the rest by a bounded search (at most
// 64 row expansions) or a draw from a generator seeded with seed + 2000 + i,
// then compacts. With n_partitions 0 every node is its own group.
template <class T>
LabelPartition propagate_labels(const CsrGraph<T>& graph, std::size_t n_partitions, std::uint64_t seed);

// Non-negative labels become their rank among the distinct non-negative
// values; each negative label becomes the next fresh number after them.
// Returns the number of groups.
std::size_t compact_labels(std::vector<std::int64_t>& labels);

}  // namespace quorvex::evoc
