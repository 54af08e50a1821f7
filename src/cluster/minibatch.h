// Mini-batch k-means: k-means seeding, then batches of rows drawn from a
// seeded shuffled order move every centroid that received rows towards their
// mean, at a rate that shrinks as the centroid absorbs rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cluster/kmeans_config.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/result.h"

namespace quorvex::cluster {

struct MiniBatchResult {
    core::DenseMatrix<float> centroids;  // k x d
    std::vector<Label> labels;           // one per row
};

// `metric` is parsed by name; an unrecognised name means squared Euclidean.
// Errors: DistanceNotSupported for Manhattan, TooFewSamplesForCentroids
// when k > n. k = 0 and d = 0 are internal faults. A run whose centroids
// turn undefined never reports convergence.
core::Result<MiniBatchResult, core::AnnError> fit_minibatch_kmeans(const core::DenseMatrix<float>& data,
                                                                   const std::string& metric, std::size_t k,
                                                                   std::uint64_t max_iters, std::size_t batch_size,
                                                                   float drift_threshold, float lr_alpha,
                                                                   std::uint64_t seed, bool verbose);

// Metric norm of every row of a row-major buffer (squared L2 or L2), in
// parallel. Manhattan is an internal fault.
std::vector<float> metric_row_norms(const std::vector<float>& rows, std::size_t d, DistanceMetric metric);

// k x d matrix from row-major centroids.
core::DenseMatrix<float> centroid_matrix(const std::vector<float>& centroids, std::size_t k, std::size_t d);

}  // namespace quorvex::cluster
