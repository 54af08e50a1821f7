/*
 * Checks the density term: the mean, deviation and covariance of two radius vectors against direct
 * sums, with identical bits at one and four threads, and a two-vertex epoch where zero spread must
 * yield no push rather than NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "embed/density_term.h"

using namespace quorvex;

TEST(DensityTerm, CorrelationStatsMatchDirectSumsForAnyThreadCount) {
    const std::size_t n = 20000;  // several chunks
    std::vector<float> re(n), ro(n);
    core::Xoshiro256pp rng(7);
    for (std::size_t i = 0; i < n; ++i) {
        // re is uniform on [-1, 2) and ro partly follows re, so the covariance is clearly nonzero.
        re[i] = static_cast<float>(core::u53(rng.next_u64()) * 3.0 - 1.0);
        ro[i] = static_cast<float>(core::u53(rng.next_u64()) - 0.5 + 0.3 * re[i]);
    }
    double mean = 0.0;
    for (float v : re) mean += v;
    mean /= n;
    double ss = 0.0, sc = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ss += (re[i] - mean) * (re[i] - mean);
        sc += (re[i] - mean) * ro[i];
    }
    // EXPECT_EQ below requires bit-identical results at 1 and 4 threads, not just close ones.
    core::set_num_threads(1);
    const auto s1 = embed::radii_correlation_stats(re, ro, 0.1f);
    core::set_num_threads(4);
    const auto s4 = embed::radii_correlation_stats(re, ro, 0.1f);
    core::set_num_threads(0);
    EXPECT_EQ(s1.mean, s4.mean);
    EXPECT_EQ(s1.std, s4.std);
    EXPECT_EQ(s1.cov, s4.cov);
    EXPECT_NEAR(s1.mean, mean, 1e-6);
    // std is the square root of the shift 0.1 plus the sample variance with divisor n-1; cov pairs
    // the centred re with the uncentred ro.
    EXPECT_NEAR(s1.std, std::sqrt(0.1 + ss / (n - 1)), 1e-5);
    EXPECT_NEAR(s1.cov, sc / (n - 1), 1e-5);

    // One value: the deviation is the shift alone.
    const auto one = embed::radii_correlation_stats<double>({3.0}, {1.0}, 0.25);
    // sqrt(0.25) = 0.5 for the single value.
    EXPECT_DOUBLE_EQ(one.mean, 3.0);
    EXPECT_DOUBLE_EQ(one.std, 0.5);
}

TEST(DensityTerm, EpochWithoutSpreadAppliesNoPush) {
    // Two vertices at equal embedding radii with no variance shift: the
    // deviation is 0 and the epoch must not produce NaN pushes.
    graph::AdjacencyLists<double> adj{{{1, 1.0}}, {{0, 1.0}}};
    std::vector<double> pos{0.0, 0.0, 1.0, 0.0};
    graph::LocalRadii<double> radii{{-1.0, 1.0}, {1.0, 1.0}, 2.0, 0.3, 0.0, 2.0};
    auto state = embed::densmap_state_new<double>(2);
    auto pow = [](double x) { return x; };
    // With equal radii and var_shift 0 the epoch is refused; a shift of 0.1 lets it run and gives
    // a finite coefficient.
    EXPECT_FALSE(embed::prepare_density_epoch(pos.data(), 2, adj, 1.0, pow, radii, state));
    radii.var_shift = 0.1;
    EXPECT_TRUE(embed::prepare_density_epoch(pos.data(), 2, adj, 1.0, pow, radii, state));
    EXPECT_TRUE(std::isfinite(state.epoch_coefficient));
    // q = 1 / (1 + 1) at distance 1 for both vertices.
    EXPECT_DOUBLE_EQ(state.q_sums[0], 0.5);
    EXPECT_DOUBLE_EQ(state.sq_dist_sums[1], 0.5);
    const double t = embed::edge_density_coefficient(state, 0, 1, 1.0, 1.0, 1.0, 1.0, 1.0);
    EXPECT_TRUE(std::isfinite(t));
}
