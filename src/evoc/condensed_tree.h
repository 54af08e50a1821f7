// Condensed cluster trees of a single-linkage tree for one minimum cluster
// size, their leaf clusters, point labels and membership strengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evoc/single_linkage.h"

namespace quorvex::evoc {

template <class T>
struct CondensedRow {
    std::size_t parent;
    std::size_t child;       // a point below n or a cluster id above n
    std::size_t child_size;  // 1 for a point
    T lambda;                // 1 / distance; +inf for a distance <= 0 or NaN
};

template <class T>
struct CondensedTree {
    std::vector<CondensedRow<T>> rows;
    std::size_t root = 0;  // n
};

// Every node id below `node` (included), second child before first.
template <class T>
std::vector<std::size_t> subtree_nodes(const std::vector<LinkageRow<T>>& linkage, std::size_t node, std::size_t n);

// A merge whose sides both hold min_cluster_size points splits the cluster
// (new ids n + 1, n + 2, ... to `left`, then `right`); otherwise the smaller
// sides' points leave it at that lambda.
template <class T>
CondensedTree<T> condense_tree(const std::vector<LinkageRow<T>>& linkage, std::size_t n,
                               std::size_t min_cluster_size);

// Clusters that are parents of some row and never split, ascending.
template <class T>
std::vector<std::size_t> leaf_clusters(const CondensedTree<T>& tree);

// Label of the given cluster above each point (numbered by ascending id),
// -1 when none but the root lies above it.
template <class T>
std::vector<std::int64_t> cluster_labels_from_leaves(const CondensedTree<T>& tree,
                                                     const std::vector<std::size_t>& clusters, std::size_t n_points);

// min(lambda, lambda_max) / lambda_max of each labelled point, 0 for noise.
template <class T>
std::vector<T> cluster_membership_strengths(const CondensedTree<T>& tree, const std::vector<std::size_t>& clusters,
                                            const std::vector<std::int64_t>& labels);

}  // namespace quorvex::evoc
