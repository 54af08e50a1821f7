// Labelling rows against trained centroids, the norm passes of the k-means
// driver, and the helpers of the cluster-based neighbour indexes (training
// samples, cell lists, probe order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cluster/kmeans_config.h"

namespace quorvex::cluster {

// Index of the nearest centroid of every row (n row-major rows of dim
// values; k row-major centroids). Serves SquaredEuclidean and Cosine.
//  - data_norms is accepted and never read;
//  - centroid_norms is read only below 16 dimensions under Cosine, and then
//    holds the centroids' L2 norms (other callers may pass an empty list).
// Ties go to the lowest centroid index; the result does not depend on the
// number of threads. With k = 0 every label is 0.
template <class T>
std::vector<Label> assign_to_centroids(const std::vector<T>& data, const std::vector<T>& data_norms, std::size_t dim,
                                       std::size_t n, const std::vector<T>& centroids,
                                       const std::vector<T>& centroid_norms, std::size_t k, DistanceMetric metric);

// Metric norm of every row (squared L2 under SquaredEuclidean, L2 under
// Cosine), in parallel.
template <class T>
std::vector<T> compute_data_norms(const std::vector<T>& data, std::size_t dim, std::size_t n, DistanceMetric metric);

// L2 norm of every row, in parallel.
template <class T>
std::vector<T> compute_l2_norms(const std::vector<T>& data, std::size_t dim, std::size_t n);

// Metric norm of every centroid, on the calling thread.
template <class T>
std::vector<T> compute_centroid_norms(const std::vector<T>& centroids, std::size_t dim, std::size_t k,
                                      DistanceMetric metric);

// A seeded training sample: min(n_sample, n) rows, row-major, and their
// indices, in the order of a uniform random permutation of the rows.
template <class T>
struct TrainingSample {
    std::vector<T> rows;
    std::vector<std::uint64_t> ids;
};

template <class T>
TrainingSample<T> sample_training_rows(const std::vector<T>& data, std::size_t dim, std::size_t n,
                                       std::size_t n_sample, std::uint64_t seed);

// Cell lists: members of cluster c are members[offsets[c] .. offsets[c+1]),
// ascending row indices; offsets has k + 1 entries.
struct ClusterCells {
    std::vector<std::uint64_t> members;
    std::vector<std::uint64_t> offsets;
};

// Counting sort of the labels (consumed) into cell lists. Every label must
// be below k and there must be n labels.
ClusterCells group_by_cluster(std::vector<Label> labels, std::size_t n, std::size_t k);

// (distance, centroid index)
template <class T>
using ProbePair = std::pair<T, std::uint64_t>;

// The cells to scan for one query, nearest first: at least n_probes cells
// (all when there are fewer), extended by the next nearest until the chosen
// cells hold at least min_candidates rows. `pairs` is reordered. Equal
// distances come in no defined order; NaN distances sort last.
template <class T>
std::vector<std::uint64_t> nearest_centroids(std::vector<ProbePair<T>>& pairs,
                                             const std::vector<std::uint64_t>& offsets, std::size_t n_probes,
                                             std::size_t min_candidates);

// Cell lists of an id table (rows x per_row ids, row-major): for every id,
// the row numbers that list it.
struct IdCells {
    std::vector<std::uint32_t> members;
    std::vector<std::uint64_t> offsets;
};
IdCells group_rows_by_ids(const std::vector<std::uint32_t>& ids, std::size_t rows, std::size_t per_row,
                          std::size_t n_ids);

// Prints the distribution of the k cluster sizes on standard output.
void print_cluster_size_diagnostics(const std::vector<Label>& labels, std::size_t k);

// Every negative entry becomes 0 (NaN stays).
template <class T>
void clamp_negative_distances(std::optional<std::vector<std::vector<T>>>& lists);

}  // namespace quorvex::cluster
