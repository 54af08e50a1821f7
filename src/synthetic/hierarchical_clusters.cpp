/*
 * Generates two-level cluster data. It validates the group count, then draws supergroup centres,
 * then subcluster centres as jittered copies of them, then per points around each subcluster. Rows
 * and both label lists come out in subcluster order with no shuffle, so row r belongs to
 * subcluster r / per.
 */
#include "synthetic/hierarchical_clusters.h"

#include <limits>

#include "core/fault.h"
#include "synthetic/synthetic_rng.h"

namespace quorvex::synthetic {

namespace {

// Fails exactly as a draw of uniform_range(-spread, spread) would.
void check_spread(double spread) {
    // The negated test rejects spread <= 0 and NaN. The second test mirrors uniform_range refusing
    // a non-finite width 2 * spread.
    if (!(-spread < spread)) core::fail("cannot sample empty range");
    if (!(spread + spread < std::numeric_limits<double>::infinity())) core::fail_silent();
}

}  // namespace

HierarchicalClusters make_hierarchical_clusters(std::size_t n_samples, std::size_t dim, std::size_t n_supergroups,
                                                std::size_t n_subclusts, double supergroup_spread,
                                                double subcluster_spread, double point_std, std::uint64_t seed) {
    // Division bounds the product before it is formed. The n_subclusts == 0 case skips the
    // division by zero.
    QV_CHECK(n_subclusts == 0 || n_supergroups <= std::numeric_limits<std::size_t>::max() / n_subclusts,
             "n_supergroups * n_subclusts is too large");
    const std::size_t groups = n_supergroups * n_subclusts;
    // Zero groups is accepted only when no rows are requested. The result then has 0 rows and no
    // labels.
    if (groups == 0) {
        QV_CHECK(n_samples == 0, "n_supergroups and n_subclusts must be at least 1");
        return HierarchicalClusters{core::DenseMatrix<double>(0, dim), {}, {}};
    }
    // Example: n_samples = 10 with 3 groups gives per = 3 and rows = 9, so one sample is dropped.
    const std::size_t per = n_samples / groups;
    const std::size_t rows = per * groups;

    HierarchicalClusters result{core::DenseMatrix<double>(rows, dim), {}, {}};
    if (rows == 0) {
        // Nothing depends on the centres, but their draws would still refuse
        // unusable spreads.
        if (dim > 0) {
            check_spread(supergroup_spread);
            check_spread(subcluster_spread);
        }
        return result;
    }

    // The stream starts only after all checks. Every supergroup centre, then every subcluster
    // centre, is drawn before the first point.
    auto rng = SyntheticRng::from_seed(seed);
    std::vector<double> super_centres(n_supergroups * dim);
    for (double& v : super_centres) v = rng.uniform_range(-supergroup_spread, supergroup_spread);
    std::vector<double> sub_centres(groups * dim);
    for (std::size_t s = 0; s < n_supergroups; ++s) {
        for (std::size_t j = 0; j < n_subclusts; ++j) {
            double* centre = sub_centres.data() + (s * n_subclusts + j) * dim;
            for (std::size_t d = 0; d < dim; ++d)
                centre[d] = super_centres[s * dim + d] + rng.uniform_range(-subcluster_spread, subcluster_spread);
        }
    }

    result.supergroup.reserve(rows);
    result.subgroup.reserve(rows);
    std::size_t row = 0;
    for (std::size_t k = 0; k < groups; ++k) {
        const double* centre = sub_centres.data() + k * dim;
        for (std::size_t p = 0; p < per; ++p, ++row) {
            for (std::size_t d = 0; d < dim; ++d) {
                const double g = rng.box_muller_normal();
                result.data.at(row, d) = g * point_std + centre[d];
            }
            // k = s * n_subclusts + j, so integer division recovers s. Example: n_subclusts = 3
            // and k = 7 give supergroup 2, subgroup 7.
            result.supergroup.push_back(k / n_subclusts);
            result.subgroup.push_back(k);
        }
    }
    return result;
}

}  // namespace quorvex::synthetic
