// Lloyd iterations accelerated by Hamerly's bounds (squared Euclidean
// distance only): every row keeps an upper bound on the distance to its own
// centroid and one lower bound on the distance to every other centroid, and
// only rows whose bounds overlap are measured again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/kmeans_config.h"

namespace quorvex::cluster {

// Distances measured with the per-row vector kernels.
template <class T>
void hamerly_simd_loop(const std::vector<T>& data, std::size_t d, std::size_t n, std::size_t k,
                       std::vector<T>& centroids, std::vector<T>& centroid_norms, std::uint64_t max_iters,
                       bool rebalance, std::uint64_t seed, bool verbose);

// Distances from squared norms and dot products; large sets of doubtful
// rows go through the matrix-product assignment. `row_norms` are the rows'
// squared norms.
template <class T>
void hamerly_gemm_loop(const std::vector<T>& data, const std::vector<T>& row_norms, std::size_t d, std::size_t n,
                       std::size_t k, std::vector<T>& centroids, std::vector<T>& centroid_norms,
                       std::uint64_t max_iters, bool rebalance, std::uint64_t seed, bool verbose);

// Half the Euclidean distance from every centroid to its nearest other
// centroid (+inf when k = 1), from one Gram matrix. `centroid_norms` are the
// squared norms; `centroids` must hold exactly d * k values.
template <class T>
std::vector<T> half_nearest_centroid_distances(const std::vector<T>& centroids, const std::vector<T>& centroid_norms,
                                               std::size_t d, std::size_t k);

// values[indices[0]], values[indices[1]], ...
template <class V>
std::vector<V> gather_by_index(const std::vector<V>& values, const std::vector<std::size_t>& indices);

}  // namespace quorvex::cluster
