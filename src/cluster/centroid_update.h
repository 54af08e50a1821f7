// The update step of Lloyd's k-means: per-cluster sums and counts, centroid
// means, and the optional rebalancing of starved clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/kmeans_config.h"

namespace quorvex::cluster {

template <class T>
struct ClusterSums {
    std::vector<T> sums;                 // k x dim, row-major
    std::vector<std::uint64_t> counts;   // k
};

// Sums and counts of the rows per label. The rows are cut into a number of
// chunks that depends only on n (never on the thread count), summed in
// parallel and combined in a fixed order, so the result is reproducible.
template <class T>
ClusterSums<T> accumulate_cluster_sums(const T* data, std::size_t dim, std::size_t n, const Label* labels,
                                       std::size_t k);

// Moves every non-empty cluster's centroid to the mean of its rows (empty
// clusters keep theirs), optionally rebalances, and refreshes the centroid
// norms: L2 norms when `cosine`, squared norms otherwise.
template <class T>
void update_centroids(const T* data, std::size_t dim, std::size_t n, const Label* labels, std::vector<T>& centroids,
                      std::vector<T>& centroid_norms, std::size_t k, bool cosine, bool rebalance, std::uint64_t seed);

// Pulls the centroid of every cluster holding at most a quarter of the
// expected size towards one row of an over-full cluster; returns the number
// of centroids moved. `counts` must be the counts of `labels`.
template <class T>
std::uint64_t rebalance_small_clusters(std::vector<T>& centroids, std::size_t dim, std::size_t k, const T* data,
                                       std::size_t n, const Label* labels, const std::vector<std::uint64_t>& counts,
                                       std::uint64_t seed);

}  // namespace quorvex::cluster
