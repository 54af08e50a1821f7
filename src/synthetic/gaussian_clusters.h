// Isotropic Gaussian clusters with random centres, spreads and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::synthetic {

struct GaussianClusters {
    core::DenseMatrix<double> data;   // n_samples x dim
    std::vector<std::size_t> labels;  // 0-based cluster of each row
};

// Per cluster, in order: a centre of dim uniforms in [-7.5, 7.5) and a spread
// (standard deviation) uniform in [0.5, 2.5). Then per cluster a nominal size
// s n / (1.25 K) with s uniform in [0.5, 2.5); the label list of nominal
// sizes is topped up with uniform labels to n, shuffled and cut to n. Finally
// each row draws dim normals around its cluster's centre.
// n_clusters = 0 with n_samples > 0 fails with "cannot sample empty range".
GaussianClusters make_gaussian_clusters(std::size_t n_samples, std::size_t dim, std::size_t n_clusters,
                                        std::uint64_t seed);

}  // namespace quorvex::synthetic
