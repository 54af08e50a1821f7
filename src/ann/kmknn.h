// The kMkNN index: an exact k-nearest-neighbour search that partitions the
// points with k-means and prunes with the triangle inequality.
//
// Rows are stored cluster by cluster with their distance to their cluster's
// centroid and every cluster's radius. A query walks the clusters nearest
// centroid first and skips a whole cluster, a single member, or the rest of
// the walk whenever the triangle inequality shows that nothing there can be
// nearer than the current k-th best. The answer is the exact k nearest.
//
// Cosine is served as squared Euclidean distance between unit rows: the
// distance returned is half of it, 1 - cosine similarity for non-zero rows.
// A zero row stays zero, so it is at 0.5 from every non-zero row and at 0
// from other zero rows (the other indexes put a zero row at 1).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/point_answer.h"
#include "ann/projected_bound.h"
#include "cluster/kmeans_config.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

template <class T>
struct KmknnIndex {
    // Slots are grouped by cluster and, within a cluster, ascend by distance
    // to the centroid (then by input row).
    std::vector<T> data;                   // n x dim, row-major, by slot (unit rows for Cosine)
    std::vector<T> centroids;              // n_clusters x dim, row-major
    std::vector<std::uint64_t> offsets;    // cluster c owns slots offsets[c] .. offsets[c + 1]
    std::vector<std::uint64_t> input_ids;  // input row of every slot
    std::vector<T> centroid_dists;         // squared distance of every slot to its centroid
    std::vector<T> radii;                  // largest centroid_dists per cluster (0 when empty)
    std::vector<T> centroid_dist_roots;    // square roots of centroid_dists, for pruning
    std::vector<T> radius_roots;           // square roots of radii
    ProjectedRows projected;               // lower bounds for wide rows (cell slots only)
    std::size_t dim = 0;
    std::size_t n = 0;
    std::size_t n_clusters = 0;
    T max_radius = T(0);
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;

    const T* row(std::size_t slot) const { return data.data() + slot * dim; }
};

// Builds the index over the rows of `data`. n_list is the number of clusters
// (absent: floor(sqrt(n)); 0 means 1). Manhattan is refused; a cluster count
// larger than the training sample is refused with TooFewSamplesForCentroids.
// An input without rows gives an empty index (no training).
template <class T>
core::Result<KmknnIndex<T>, core::AnnError> build_kmknn_index(const core::DenseMatrix<T>& data,
                                                              core::DistanceMetric metric,
                                                              std::optional<std::uint64_t> n_list,
                                                              const std::optional<cluster::KMeansConfig>& config,
                                                              std::uint64_t seed, bool verbose);

// As build_kmknn_index with the metric given by name; an unknown name prints
// the metric warning and uses squared Euclidean distance.
template <class T>
core::Result<KmknnIndex<T>, core::AnnError> new_kmknn_index(const core::DenseMatrix<T>& data,
                                                            const std::string& metric_name,
                                                            std::optional<std::uint64_t> n_list,
                                                            const std::optional<cluster::KMeansConfig>& config,
                                                            std::uint64_t seed, bool verbose);

// The min(k, n) nearest stored points of the row stored at `slot` (itself
// included). With `verbose`, counts the point in `counter` and prints the
// progress line at every multiple of 100000.
template <class T>
PointAnswer<T> kmknn_query_point(const KmknnIndex<T>& index, std::size_t slot, std::size_t k, bool verbose,
                                 std::atomic<std::uint64_t>& counter);

// Every stored point's min(k, n) nearest stored points, in input row order;
// distances only with `return_dist`. Never fails.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_kmknn_index(const KmknnIndex<T>& index, std::size_t k,
                                                                   bool return_dist, bool verbose);

}  // namespace quorvex::ann
