// Shared build steps of the cluster-based neighbour indexes (kMkNN, IVF):
// the default number of clusters, the size of the k-means training sample,
// and the partition of all rows into the cells of trained centroids.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cluster/kmeans_config.h"
#include "core/ann_error.h"
#include "core/distance_metric.h"
#include "core/result.h"

namespace quorvex::ann {

// Rows k-means may train on, whatever the index size.
inline constexpr std::size_t kMaxTrainingRows = 250000;

// The metric named `name`; an unknown name prints the metric warning on
// standard output and gives squared Euclidean distance.
core::DistanceMetric metric_or_default(const std::string& name);

// Counts one queried point; prints "  Processed c / total samples." when the
// count c reaches a multiple of 100000.
void count_queried_point(std::atomic<std::uint64_t>& counter, std::uint64_t total);

// floor(sqrt(n)) computed in single precision (saturating), at least 1.
std::size_t default_cluster_count(std::size_t n);

// min(max(1, min(256 * n_clusters, n)), 250000), the product saturating.
std::size_t training_sample_size(std::size_t n_clusters, std::size_t n);

// Centroids and cell lists of n rows: members of cell c are
// members[offsets[c] .. offsets[c + 1]), ascending by row index. Rows holding
// a NaN or an infinite value are in no cell: they follow the cells, from
// offsets.back() to n, ascending, and a search measures them directly (a
// query row among them is compared with every row), so such rows get the
// answers of the exhaustive index.
template <class T>
struct Partition {
    std::vector<T> centroids;              // n_clusters x dim, row-major
    std::vector<T> centroid_norms;         // L2 norms under Cosine, else empty
    std::vector<std::uint64_t> offsets;    // n_clusters + 1
    std::vector<std::uint64_t> members;    // n: the cells, then the non-finite rows
};

// Trains n_clusters centroids under `metric` on a seeded sample of
// `sample_size` rows and assigns every row to its nearest centroid. Rows
// with a non-finite value take no part (the sample shrinks to the finite
// rows; with none, every cell is empty and the centroids are 0).
// `row_norms` holds the rows' L2 norms under Cosine (unused otherwise).
// A cluster count the sample cannot support is refused before any work
// that depends on it.
template <class T>
core::Result<Partition<T>, core::AnnError> partition_rows(const std::vector<T>& rows, std::size_t n, std::size_t dim,
                                                          std::size_t n_clusters, std::size_t sample_size,
                                                          core::DistanceMetric metric, const std::vector<T>& row_norms,
                                                          const std::optional<cluster::KMeansConfig>& config,
                                                          std::uint64_t seed, bool verbose);

}  // namespace quorvex::ann
