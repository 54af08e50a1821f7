/*
 * Generates labelled Gaussian cluster data from one seeded stream. Centres and spreads are drawn
 * first, then per-cluster sizes, top-up labels and a shuffle fix each row's cluster, and each row
 * then draws its coordinates. The order of draws fixes the output for a seed, so moving any draw
 * changes every later value.
 */
#include "synthetic/gaussian_clusters.h"

#include <limits>

#include "synthetic/synthetic_rng.h"

namespace quorvex::synthetic {

namespace {

// Truncation to an unsigned count: negative and NaN give 0, values beyond
// the range give the largest count.
std::size_t saturating_count(double x) {
    // The negated comparison also sends NaN to 0. Values in (0, 1) truncate to 0 as well.
    if (!(x >= 1.0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(x);
}

}  // namespace

GaussianClusters make_gaussian_clusters(std::size_t n_samples, std::size_t dim, std::size_t n_clusters,
                                        std::uint64_t seed) {
    GaussianClusters result{core::DenseMatrix<double>(n_samples, dim), {}};
    auto rng = SyntheticRng::from_seed(seed);

    // Row-major: coordinate d of cluster c sits at c * dim + d.
    std::vector<double> centres(core::DenseMatrix<double>::checked_size(n_clusters, dim));
    std::vector<double> spreads(n_clusters);
    for (std::size_t c = 0; c < n_clusters; ++c) {
        for (std::size_t d = 0; d < dim; ++d) centres[c * dim + d] = rng.uniform_range(-7.5, 7.5);
        spreads[c] = rng.uniform_range(0.5, 2.5);
    }

    std::vector<std::size_t>& labels = result.labels;
    if (n_clusters == 0) {
        // This draw fails, so zero clusters with rows requested is refused instead of producing
        // rows without labels. With no rows the result stays empty.
        if (n_samples > 0) rng.uniform_below(0);  // refuses: no cluster to draw from
    } else {
        const double n = static_cast<double>(n_samples);
        const double k = static_cast<double>(n_clusters);
        for (std::size_t c = 0; c < n_clusters; ++c) {
            const double s = rng.uniform_range(0.5, 2.5);
            // Example: n = 100, K = 4, s = 1.0 gives 100 / 5 = 20 labels. Since s averages 1.5,
            // the nominal sizes total about 1.2 n, so they often overshoot n.
            labels.insert(labels.end(), saturating_count((s * n) / (k * 1.25)), c);
        }
        while (labels.size() < n_samples) labels.push_back(rng.uniform_below(n_clusters));
        // The shuffle comes before the cut to n, so the cut drops random labels rather than always
        // the last clusters'.
        rng.shuffle(labels);
    }
    if (labels.size() > n_samples) labels.resize(n_samples);

    for (std::size_t i = 0; i < n_samples; ++i) {
        const std::size_t c = labels[i];
        const double* centre = centres.data() + c * dim;
        for (std::size_t d = 0; d < dim; ++d) {
            const double g = rng.box_muller_normal();
            result.data.at(i, d) = g * spreads[c] + centre[d];
        }
    }
    return result;
}

}  // namespace quorvex::synthetic
