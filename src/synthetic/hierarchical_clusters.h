// Two-level clusters: widely spread supergroup centres, each with tightly
// jittered subcluster centres, and equally many Gaussian points per subcluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::synthetic {

struct HierarchicalClusters {
    core::DenseMatrix<double> data;       // per * G rows x dim
    std::vector<std::size_t> supergroup;  // 0-based supergroup of each row
    std::vector<std::size_t> subgroup;    // 0-based subcluster of each row
};

// With G = n_supergroups * n_subclusts subclusters and per = n_samples / G
// (the remainder is dropped): supergroup centres uniform in
// [-supergroup_spread, supergroup_spread)^dim, subcluster centres each
// supergroup centre plus uniform jitter in [-subcluster_spread,
// subcluster_spread)^dim, then per rows of normals with standard deviation
// point_std around each subcluster centre in subcluster order. All centres are
// drawn before any point. Subcluster j of supergroup s has index
// s * n_subclusts + j.
// Refused: G = 0 when rows are requested, a G that overflows, and (when
// dim > 0) a spread that is not above 0 ("cannot sample empty range").
HierarchicalClusters make_hierarchical_clusters(std::size_t n_samples, std::size_t dim, std::size_t n_supergroups,
                                                std::size_t n_subclusts, double supergroup_spread,
                                                double subcluster_spread, double point_std, std::uint64_t seed);

}  // namespace quorvex::synthetic
