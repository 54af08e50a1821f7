// The IVF (inverted file) index: approximate k nearest neighbours by
// scanning only the Voronoi cells of the k-means centroids nearest to the
// query.
//
// Points are stored cell by cell. A query ranks all centroids, scans the
// n_probes nearest cells in full (more cells, in order of centroid distance,
// when those hold fewer than k points) and keeps the k nearest points seen.
// Points of unprobed cells are never examined, so true neighbours can be
// missed; probing every cell gives the exact answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/point_answer.h"
#include "cluster/kmeans_config.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

template <class T>
struct IvfIndex {
    std::vector<T> data;                   // n x dim, row-major, by cell, rows unchanged
    std::vector<T> norms;                  // L2 norm per slot under Cosine, else empty
    std::vector<T> centroids;              // n_list x dim, row-major
    std::vector<T> centroid_norms;         // L2 norm per centroid under Cosine, else empty
    std::vector<std::uint64_t> offsets;    // cell c owns slots offsets[c] .. offsets[c + 1]
    std::vector<std::uint64_t> input_ids;  // input row of every slot
    std::size_t dim = 0;
    std::size_t n = 0;
    std::size_t n_list = 0;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;

    const T* row(std::size_t slot) const { return data.data() + slot * dim; }
};

// Builds the index over the rows of `data`. n_list is the number of cells
// (absent: floor(sqrt(n)); 0 means 1). Manhattan is refused; a cell count
// larger than the training sample is refused with TooFewSamplesForCentroids.
// An input without rows gives an empty index (no training).
template <class T>
core::Result<IvfIndex<T>, core::AnnError> build_ivf_index(const core::DenseMatrix<T>& data,
                                                          core::DistanceMetric metric,
                                                          std::optional<std::uint64_t> n_list,
                                                          const std::optional<cluster::KMeansConfig>& config,
                                                          std::uint64_t seed, bool verbose);

// As build_ivf_index with the metric given by name; an unknown name prints
// the metric warning and uses squared Euclidean distance.
template <class T>
core::Result<IvfIndex<T>, core::AnnError> new_ivf_index(const core::DenseMatrix<T>& data,
                                                        std::optional<std::uint64_t> n_list,
                                                        const std::optional<cluster::KMeansConfig>& config,
                                                        const std::string& metric_name, std::uint64_t seed,
                                                        bool verbose);

// Cells probed per query: n_probes when given (0 included), otherwise
// max(1, floor(sqrt(n_list))); never more than n_list.
std::size_t ivf_probe_count(std::size_t n_list, std::optional<std::uint64_t> n_probes);

// The min(k, n) nearest points found for the row stored at `slot`, ascending
// by (distance, slot). With `verbose`, counts the point in `counter` and
// prints the progress line at every multiple of 100000.
template <class T>
core::Result<PointAnswer<T>, core::AnnError> ivf_query_point(const IvfIndex<T>& index, std::size_t slot,
                                                             std::size_t k, std::optional<std::uint64_t> n_probes,
                                                             bool verbose, std::atomic<std::uint64_t>& counter);

// Every stored point's answer, in input row order; with `return_dist` the
// distances, negative ones (rounding) set to 0.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_ivf_index(const IvfIndex<T>& index, std::size_t k,
                                                                 std::optional<std::uint64_t> n_probes,
                                                                 bool return_dist, bool verbose);

}  // namespace quorvex::ann
