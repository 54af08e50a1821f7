// Seeding of k-means: k-means|| (oversampling by cost, then a k-means++
// reduction of the candidates) and fast random selection of distinct rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/kmeans_config.h"

namespace quorvex::cluster {

// k-means|| over n row-major rows of d values; `l2_norms` are the rows' L2
// norms (not squared) under both metrics. Returns exactly k centres (k * d
// values, row-major): when the reduction finds fewer (undefined costs), the
// rest are filled with rows not yet chosen, in a seeded order. Serves
// SquaredEuclidean and Cosine; needs 1 <= n, k <= n, d >= 1 (k = 0 gives no
// centres).
template <class T>
std::vector<T> kmeans_parallel_init(const T* data, const T* l2_norms, std::size_t d, std::size_t n, std::size_t k,
                                    DistanceMetric metric, std::uint64_t seed);

// k distinct rows chosen by a seeded shuffle of the row indices, in the
// order of the shuffle. Needs k <= n.
template <class T>
std::vector<T> random_centroid_init(const T* data, std::size_t d, std::size_t n, std::size_t k, std::uint64_t seed);

// Number of oversampling passes of k-means||: floor(ln k + 1), 0 for k = 0.
std::size_t kmeans_parallel_passes(std::size_t k);

}  // namespace quorvex::cluster
