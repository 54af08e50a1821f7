// Lloyd's k-means: validation, seeding, the choice among four assignment
// strategies and their iterations. The trainer behind rs_k_means, the
// cluster-based neighbour indexes and the landmark builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cluster/kmeans_config.h"
#include "core/ann_error.h"
#include "core/result.h"

namespace quorvex::cluster {

// Trains k centroids on n row-major rows of d values (`data` holds n * d
// values). Returns the centroids (k * d values, row-major) or
//  - DistanceNotSupported for Manhattan (tested first),
//  - TooFewSamplesForCentroids when k > n.
// k = 0 gives no centroids. Labels are not returned: call
// assign_to_centroids on the result. Progress lines go to standard output
// when `verbose`.
template <class T>
core::Result<std::vector<T>, core::AnnError> fit_kmeans(const std::vector<T>& data, std::size_t d, std::size_t n,
                                                        std::size_t k, DistanceMetric metric,
                                                        const std::optional<KMeansConfig>& config,
                                                        std::uint64_t seed, bool verbose);

// The strategy that actually runs for a requested one.
KMeansAssignment resolve_assignment(KMeansAssignment requested, DistanceMetric metric, std::size_t d);

}  // namespace quorvex::cluster
