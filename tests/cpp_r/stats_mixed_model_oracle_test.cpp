// The random-intercept mixed model against lmerTest::lmer (REML, Satterthwaite
// degrees of freedom) fitted on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "r_session.h"
#include "stats/mixed_model.h"

using namespace quorvex;

namespace {

double rel_err(double got, double want) {
    if (got == want) return 0.0;
    return std::fabs(got - want) / std::max(std::fabs(want), 1e-300);
}

struct Case {
    const char* name;
    std::size_t n_groups;
    std::size_t min_size, max_size;  // group sizes drawn uniformly in [min, max]
    double tau, sigma;
    std::uint64_t seed;
};

struct Data {
    std::vector<double> y, x1, x2, g;
    std::vector<std::size_t> groups;
    core::DenseMatrix<double> x;  // n x 3: 1, x1, x2
};

// y = 2 - 0.7 x1 + 0.3 x2 + b_g + e; x1 has a group-level part, so its
// estimate draws on both strata.
Data make(const Case& c) {
    std::mt19937_64 rng(c.seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> size(c.min_size, c.max_size);
    Data d;
    for (std::size_t g = 0; g < c.n_groups; ++g) {
        const double b = c.tau * z(rng), level = 0.8 * z(rng);
        const std::size_t m = size(rng);
        for (std::size_t k = 0; k < m; ++k) {
            const double x1 = level + z(rng), x2 = 3.0 + 2.0 * z(rng);
            d.x1.push_back(x1);
            d.x2.push_back(x2);
            d.y.push_back(2.0 - 0.7 * x1 + 0.3 * x2 + b + c.sigma * z(rng));
            d.g.push_back(static_cast<double>(g));
            d.groups.push_back(g);
        }
    }
    const std::size_t n = d.y.size();
    d.x = core::DenseMatrix<double>(n, 3, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        d.x.at(i, 1) = d.x1[i];
        d.x.at(i, 2) = d.x2[i];
    }
    return d;
}

void send(const Data& d) {
    rtest::set_doubles("y", d.y);
    rtest::set_doubles("x1", d.x1);
    rtest::set_doubles("x2", d.x2);
    rtest::set_doubles("g", d.g);
}

bool have_lmertest() {
    return rtest::eval_double("as.numeric(requireNamespace('lmerTest', quietly = TRUE))") == 1.0;
}

}  // namespace

TEST(StatsMixedModelOracle, MatchesLmerTestOnFourDataSets) {
    if (!have_lmertest()) GTEST_SKIP() << "lmerTest is not installed";
    const Case cases[] = {
        {"balanced", 30, 20, 20, 1.0, 1.0, 11},
        {"unbalanced", 40, 2, 60, 2.0, 0.7, 12},
        {"weak", 60, 100, 100, 0.05, 1.0, 13},  // tau = 0.05 sigma
        {"many small groups", 300, 1, 5, 0.7, 1.0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Data d = make(c);
        send(d);
        // estimates, standard errors, df, t values, p-values (3 each), sigma^2, tau^2
        const std::vector<double> r = rtest::eval_doubles(
            "d <- data.frame(y = y, x1 = x1, x2 = x2, g = factor(g)); "
            "m <- suppressMessages(lmerTest::lmer(y ~ x1 + x2 + (1 | g), data = d, REML = TRUE)); "
            "cf <- coef(summary(m)); "
            "c(cf[, 'Estimate'], cf[, 'Std. Error'], cf[, 'df'], cf[, 't value'], cf[, 'Pr(>|t|)'], "
            "sigma(m)^2, as.numeric(lme4::VarCorr(m)$g))");
        ASSERT_EQ(r.size(), 17u);
        const auto data = stats::mixed_model_data_from_raw(d.y, d.x, d.groups).value();
        const auto fit = stats::fit_mixed_model(data).value();
        EXPECT_FALSE(fit.at_zero);
        EXPECT_FALSE(fit.at_upper);
        const double sigma2 = r[15], tau2 = r[16];
        EXPECT_LT(rel_err(fit.sigma2, sigma2), 1e-6);
        EXPECT_LT(std::fabs(fit.tau2 - tau2), 1e-5 * sigma2) << fit.tau2 << " vs " << tau2;
        // same criterion as lme4's REML deviance, and our optimum is as low as
        // lme4's up to rounding (on the flat weak case the two optimisers stop
        // about 1.5e-4 apart in tau^2, hence the df tolerance)
        rtest::set_doubles("theta", {std::sqrt(fit.ratio)});
        const std::vector<double> dev = rtest::eval_doubles(
            "f <- lme4::lmer(y ~ x1 + x2 + (1 | g), data = d, REML = TRUE, devFunOnly = TRUE); "
            "c(f(theta), f(lme4::getME(m, 'theta')))");
        EXPECT_LT(rel_err(stats::reml_criterion(data, fit.ratio), dev[0]), 1e-11);
        EXPECT_LE(dev[0], dev[1] + 1e-12 * std::fabs(dev[1]));
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_LT(rel_err(fit.coefficients[i], r[i]), 1e-6);
            EXPECT_LT(rel_err(fit.std_errors[i], r[3 + i]), 1e-6);
            EXPECT_LT(rel_err(fit.df[i], r[6 + i]), 1e-4) << fit.df[i] << " vs " << r[6 + i];
            EXPECT_LT(rel_err(fit.t_values[i], r[9 + i]), 1e-6);
            // tiny p-values move by about t^2 times the relative error of t
            const double tol_p = 1e-3 * std::max(1.0, fit.t_values[i] * fit.t_values[i] / 100.0);
            EXPECT_LT(rel_err(fit.p_values[i], r[12 + i]), tol_p) << fit.p_values[i] << " vs " << r[12 + i];
        }
    }
}

// No variation between groups: lmer ends on the boundary (singular fit) and
// the fit is ordinary least squares.
TEST(StatsMixedModelOracle, AtZeroIsOrdinaryLeastSquares) {
    if (!have_lmertest()) GTEST_SKIP() << "lmerTest is not installed";
    Data d = make({"zero", 25, 8, 8, 0.0, 1.0, 15});
    // same mean of y, x1 and x2 in every group
    for (auto* v : {&d.y, &d.x1, &d.x2}) {
        for (std::size_t g = 0; g < 25; ++g) {
            double mean = 0.0;
            for (std::size_t k = 0; k < 8; ++k) mean += (*v)[g * 8 + k] / 8.0;
            for (std::size_t k = 0; k < 8; ++k) (*v)[g * 8 + k] -= mean;
        }
    }
    for (std::size_t i = 0; i < d.y.size(); ++i) {
        d.y[i] += 2.0;
        d.x.at(i, 1) = d.x1[i];
        d.x.at(i, 2) = d.x2[i];
    }
    send(d);
    const std::vector<double> r = rtest::eval_doubles(
        "d <- data.frame(y = y, x1 = x1, x2 = x2, g = factor(g)); "
        "m <- suppressMessages(lmerTest::lmer(y ~ x1 + x2 + (1 | g), data = d, REML = TRUE)); "
        "l <- summary(lm(y ~ x1 + x2, d)); "
        "c(coef(l)[, 1], coef(l)[, 2], coef(l)[, 4], l$sigma^2, as.numeric(lme4::VarCorr(m)$g))");
    ASSERT_EQ(r.size(), 11u);
    EXPECT_LT(r[10], 1e-20);  // lmer's estimate is on the boundary too
    const auto data = stats::mixed_model_data_from_raw(d.y, d.x, d.groups).value();
    stats::MixedModelOptions residual;
    residual.satterthwaite = false;
    const auto fit = stats::fit_mixed_model(data, residual).value();
    EXPECT_TRUE(fit.at_zero);
    EXPECT_EQ(fit.tau2, 0.0);
    EXPECT_LT(rel_err(fit.sigma2, r[9]), 1e-10);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(fit.coefficients[i], r[i], 1e-10 * (1.0 + std::fabs(r[i])));
        EXPECT_LT(rel_err(fit.std_errors[i], r[3 + i]), 1e-10);
        EXPECT_EQ(fit.df[i], static_cast<double>(d.y.size() - 3));
        EXPECT_LT(rel_err(fit.p_values[i], r[6 + i]), 1e-8);
    }
}
