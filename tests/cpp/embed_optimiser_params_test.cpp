/*
 * Checks that the a, b curve fit matches reference values for several min_dist choices at spread
 * 1, that the float fit tracks the double fit, and that spread 0 leaves both at 1. Also checks the
 * optimiser defaults and overrides and an empty density state.
 */
#include <gtest/gtest.h>

#include "embed/optimiser_params.h"

using namespace quorvex::embed;

TEST(EmbedCurveFit, KnownValues) {
    struct Case {
        double min_dist, spread, a, b;
    };
    const Case cases[] = {{0.1, 1.0, 1.5617, 0.8967},
                          {0.5, 1.0, 0.5853, 1.3292},
                          {1.0, 1.0, 0.1258, 1.8526},
                          {5.0, 1.0, 0.001, 0.3768}};
    for (const Case& c : cases) {
        const auto [a, b] = fit_ab_curve(c.min_dist, c.spread);
        EXPECT_NEAR(a, c.a, 5e-5) << c.min_dist;
        EXPECT_NEAR(b, c.b, 5e-5) << c.min_dist;
        // The f32 fit runs in f32: close to, but computed apart from, the f64 fit.
        const auto [af, bf] = fit_ab_curve(float(c.min_dist), float(c.spread));
        // The bound on a is relative above 1 and absolute below, since a ranges from 0.001 to
        // 1.56.
        EXPECT_NEAR(af, a, 1e-4 * std::max(1.0, a));
        EXPECT_NEAR(bf, b, 1e-4);
    }
    // spread 0: no grid point contributes, a and b stay 1.
    const auto [a0, b0] = fit_ab_curve(0.1, 0.0);
    EXPECT_EQ(a0, 1.0);
    EXPECT_EQ(b0, 1.0);
}

TEST(EmbedCurveFit, DefaultsAndOverrides) {
    auto p = umap_optimiser_params_new<float>(0.1f, 1.0f);
    EXPECT_EQ(p.lr, 1.0f);
    EXPECT_EQ(p.gamma, 1.0f);
    EXPECT_EQ(p.n_epochs, 500u);
    EXPECT_EQ(p.neg_sample_rate, 5u);
    EXPECT_EQ(p.min_dist, 0.1f);
    EXPECT_EQ(p.beta1, 0.5f);
    EXPECT_EQ(p.beta2, 0.9f);
    EXPECT_EQ(p.eps, 1e-7f);
    // The trailing arguments override lr, gamma, the epoch count (0 is accepted) and the negative
    // sample rate.
    auto q = umap_optimiser_params_new<double>(0.1, 1.0, 0.5, 2.0, std::size_t(0), std::size_t(7));
    EXPECT_EQ(q.lr, 0.5);
    EXPECT_EQ(q.gamma, 2.0);
    EXPECT_EQ(q.n_epochs, 0u);
    EXPECT_EQ(q.neg_sample_rate, 7u);
    // A state for zero vertices has empty per-vertex arrays and a zero epoch coefficient.
    auto s = densmap_state_new<double>(0);
    EXPECT_TRUE(s.sq_dist_sums.empty() && s.density_weights.empty());
    EXPECT_EQ(s.epoch_coefficient, 0.0);
}
