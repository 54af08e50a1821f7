/*
 * Exercises the random-intercept mixed-model statistics code against hand-computed values.
 * make_data simulates grouped rows with a per-group shift and a group-level covariate. Sufficient
 * statistics are checked against direct sums, and the Woodbury-based GLS and REML criterion are
 * checked against dense Eigen algebra over several variance ratios. A full fit is matched to the
 * closed-form ANOVA solution of a balanced one-way layout, then boundary fits and refused inputs
 * are tested. Failed results go through err_text and are compared verbatim with their display
 * text. A last test covers the Cholesky log-determinant, mat_vec and Brent minimisation helpers.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/fault.h"
#include "stats/brent_minimise.h"
#include "stats/linear_helpers.h"
#include "stats/mixed_model.h"

using namespace quorvex;
using stats::statistics_error_display;

namespace {

// Used both as an injected bad value and as the value reml_criterion is expected to return when it
// cannot evaluate.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Raw inputs kept in plain vectors so each test can corrupt one piece before building the
// sufficient statistics.
struct RawData {
    std::vector<double> y;
    // With the first column fixed at 1, column 0 is the intercept, and the tests rely on it, for
    // example in the exact group_x_sums check.
    std::vector<double> x_row_major;  // n x p, first column 1
    std::vector<std::size_t> groups;
    std::size_t n = 0, p = 0;
    // Builds a fresh matrix from the row-major buffer on each call, so edits to x_row_major show
    // up in the next call.
    core::DenseMatrix<double> x() const { return core::DenseMatrix<double>::from_row_major(x_row_major, n, p); }
};

// Groups of the given sizes; y = 1 + 0.5 x1 - 2 x2 + b_g + e with x1 partly a
// group-level covariate.
RawData make_data(const std::vector<std::size_t>& sizes, double tau, double sigma, std::uint64_t seed) {
    // A fixed seed per call makes every test's data reproducible, so exact error texts such as row
    // and column indices stay stable.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    RawData d;
    d.p = 3;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
        // b is the group's random intercept with standard deviation tau, and level is a group mean
        // for x1. Both are drawn once per group, before its rows.
        const double b = tau * z(rng);
        const double level = z(rng);
        for (std::size_t k = 0; k < sizes[g]; ++k) {
            // x1 = level + 0.5 z varies both between and within groups, so it is not collinear
            // with the grouping.
            const double x1 = level + 0.5 * z(rng), x2 = z(rng);
            // Rows are appended group by group, so labels form contiguous blocks. The demean
            // helper in BoundaryCasesAndFailures depends on this.
            d.x_row_major.insert(d.x_row_major.end(), {1.0, x1, x2});
            d.y.push_back(1.0 + 0.5 * x1 - 2.0 * x2 + b + sigma * z(rng));
            d.groups.push_back(g);
        }
    }
    // p stays 3: intercept, x1 and x2.
    d.n = d.y.size();
    return d;
}

// EXPECT_FALSE flags an unexpected success. The empty string returned then makes the caller's
// EXPECT_EQ fail as well, without calling error() on an ok result.
template <class R>
std::string err_text(const R& r) {
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : statistics_error_display(r.error());
}

// Relative error with a 1e-300 floor on the denominator, so b = 0 turns it into an absolute error
// instead of dividing by zero.
double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

}  // namespace

TEST(StatsMixedModel, SufficientStatisticsMatchDirectSums) {
    // Sizes 3+5+1+4 give n = 13, which is the 13 in the expected error texts below. The size-1
    // group checks that a singleton is kept as a group.
    const RawData raw = make_data({3, 5, 1, 4}, 1.0, 1.0, 1);
    const std::size_t n = raw.n, p = raw.p;
    // the same statistics from a column-major matrix and from a row-major view
    const auto a = stats::mixed_model_data_from_raw(raw.y, raw.x(), raw.groups).value();
    // Row stride p and column stride 1 read x_row_major in place as an n x p matrix. Both layouts
    // must give the same statistics.
    const auto view = core::DenseMatrix<double>::view(raw.x_row_major.data(), n, p, p, 1);
    const auto b = stats::mixed_model_data_from_raw(raw.y, view, raw.groups).value();
    for (const auto* d : {&a, &b}) {
        EXPECT_EQ(d->n, n);
        EXPECT_EQ(d->p, p);
        EXPECT_EQ(d->n_groups, 4u);
        double yty = 0.0;
        for (double v : raw.y) yty += v * v;
        // Tolerances scale with the magnitude of the direct sum, and the 1 + |s| form keeps them
        // meaningful when a sum is near zero.
        EXPECT_NEAR(d->yty, yty, 1e-12 * yty);
        for (std::size_t j = 0; j < p; ++j) {
            double xty = 0.0;
            for (std::size_t i = 0; i < n; ++i) xty += raw.x_row_major[i * p + j] * raw.y[i];
            EXPECT_NEAR(d->xty[j], xty, 1e-12 * (1 + std::fabs(xty)));
            for (std::size_t k = 0; k < p; ++k) {
                double s = 0.0;
                for (std::size_t i = 0; i < n; ++i) s += raw.x_row_major[i * p + j] * raw.x_row_major[i * p + k];
                EXPECT_NEAR(d->xtx(j, k), s, 1e-12 * (1 + std::fabs(s)));
            }
        }
        // Group sizes are stored as doubles, so they compare as {3, 5, 1, 4}.
        EXPECT_EQ(d->group_sizes, (std::vector<double>{3, 5, 1, 4}));
        for (std::size_t g = 0; g < 4; ++g) {
            double sy = 0.0, s1 = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                if (raw.groups[i] == g) {
                    sy += raw.y[i];
                    s1 += raw.x_row_major[i * p + 1];
                }
            EXPECT_NEAR(d->group_y_sums[g], sy, 1e-12 * (1 + std::fabs(sy)));
            EXPECT_NEAR(d->group_x_sums(g, 1), s1, 1e-12 * (1 + std::fabs(s1)));
            // Column 0 holds only ones, so its group sum equals the group size exactly, and
            // EXPECT_EQ rather than EXPECT_NEAR is used.
            EXPECT_EQ(d->group_x_sums(g, 0), d->group_sizes[g]);
        }
    }

    // Dropping the last element gives 12 values against the 13 rows of x.
    std::vector<double> short_y(raw.y.begin(), raw.y.end() - 1);
    EXPECT_EQ(err_text(stats::mixed_model_data_from_raw(short_y, raw.x(), raw.groups)),
              "Length mismatch for 'y': expected 13, got 12.");
    std::vector<std::size_t> short_g(raw.groups.begin() + 1, raw.groups.end());
    EXPECT_EQ(err_text(stats::mixed_model_data_from_raw(raw.y, raw.x(), short_g)),
              "Length mismatch for 'groups': expected 13, got 12.");
    std::vector<double> bad_y = raw.y;
    // The reported row index is 0-based, so row 2 here.
    bad_y[2] = std::nan("");
    EXPECT_EQ(err_text(stats::mixed_model_data_from_raw(bad_y, raw.x(), raw.groups)),
              "Invalid argument: y has the non-finite value NaN at row 2.");
    std::vector<double> bad_x = raw.x_row_major;
    // In row-major order, index 4 * p + 2 = 14 is row 4, column 2, the position named in the
    // message.
    bad_x[4 * p + 2] = kInf;
    EXPECT_EQ(err_text(stats::mixed_model_data_from_raw(raw.y, core::DenseMatrix<double>::from_row_major(bad_x, n, p),
                                                        raw.groups)),
              "Invalid argument: x has the non-finite value inf at row 4, column 2.");
    std::vector<std::size_t> big_label = raw.groups;
    // 13 equals the number of observations, so it is the smallest label that is rejected.
    big_label[0] = 13;
    EXPECT_EQ(err_text(stats::mixed_model_data_from_raw(raw.y, raw.x(), big_label)),
              "Invalid argument: group labels must be 0-based and below the number of observations (13); got the "
              "label 13.");
}

// The Woodbury form against H = I + gamma Z Z' built and inverted densely.
TEST(StatsMixedModel, GlsAndRemlCriterionMatchDenseAlgebra) {
    // Five groups with sizes summing to 24 keep the dense n x n inverse small.
    const RawData raw = make_data({4, 7, 2, 6, 5}, 0.8, 1.0, 2);
    const auto data = stats::mixed_model_data_from_raw(raw.y, raw.x(), raw.groups).value();
    const Eigen::Index n = static_cast<Eigen::Index>(raw.n), p = static_cast<Eigen::Index>(raw.p);
    Eigen::MatrixXd X(n, p);
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        y(i) = raw.y[i];
        for (Eigen::Index j = 0; j < p; ++j) X(i, j) = raw.x_row_major[i * p + j];
    }
    // gamma = 0 makes H the identity, so the fit reduces to ordinary least squares. 2000 puts a
    // large weight on the group term.
    for (double gamma : {0.0, 0.3, 5.0, 2000.0}) {
        Eigen::MatrixXd H = Eigen::MatrixXd::Identity(n, n);
        // Every pair in the same group, including i = k, gets gamma, which builds I + gamma Z Z'
        // without forming Z.
        for (Eigen::Index i = 0; i < n; ++i)
            for (Eigen::Index k = 0; k < n; ++k)
                if (raw.groups[i] == raw.groups[k]) H(i, k) += gamma;
        const Eigen::MatrixXd Hi = H.inverse();
        const Eigen::MatrixXd A = X.transpose() * Hi * X;
        const Eigen::MatrixXd Ai = A.inverse();
        const Eigen::VectorXd beta = Ai * X.transpose() * Hi * y;
        const Eigen::VectorXd res = y - X * beta;
        const double r = res.dot(Hi * res);
        // Log-determinants of the dense H and of X'H^-1 X, which the fit reports as log_det_h and
        // log_det_xthx.
        const double ldh = std::log(H.determinant()), lda = std::log(A.determinant());

        const auto fit = stats::gls_at_ratio(data, gamma).value();
        for (Eigen::Index j = 0; j < p; ++j) {
            EXPECT_LT(rel(fit.beta[j], beta(j)), 1e-9) << gamma;
            for (Eigen::Index k = 0; k < p; ++k) EXPECT_LT(rel(fit.xthx_inverse(j, k), Ai(j, k)), 1e-9) << gamma;
        }
        EXPECT_LT(rel(fit.quadratic_form, r), 1e-9) << gamma;
        EXPECT_NEAR(fit.log_det_h, ldh, 1e-10 * (1 + std::fabs(ldh))) << gamma;
        EXPECT_NEAR(fit.log_det_xthx, lda, 1e-10 * (1 + std::fabs(lda))) << gamma;
        // m = n - p = 21 residual degrees of freedom.
        const double m = static_cast<double>(n - p);
        // The expected value is the REML expression with sigma^2 profiled out as r / m: m log 2pi
        // + m log(r/m) + m + log|H| + log|X'H^-1 X|.
        EXPECT_NEAR(stats::reml_criterion(data, gamma),
                    m * std::log(2 * M_PI) + m * std::log(r / m) + m + ldh + lda, 1e-9);
        // Passing sqrt(gamma) and 1.7 must give 1.7^2 times entry (1, 1) of (X'H^-1 X)^-1.
        EXPECT_LT(rel(stats::fixed_effect_variance(data, std::sqrt(gamma), 1.7, 1), 1.7 * 1.7 * Ai(1, 1)), 1e-9);
    }
    // A negative ratio is an error for gls_at_ratio. reml_criterion instead reports an unusable
    // ratio, here NaN, as +inf.
    EXPECT_EQ(err_text(stats::gls_at_ratio(data, -1.0)),
              "Invalid argument: the variance ratio must be finite and non-negative; got -1.");
    EXPECT_EQ(stats::reml_criterion(data, std::nan("")), kInf);
}

// Balanced one-way layout: the REML estimate has a closed form through the
// ANOVA mean squares, and the Satterthwaite df of the mean is exactly G - 1.
TEST(StatsMixedModel, BalancedLayoutMatchesAnova) {
    // 12 groups of 6 give n = 72, with G - 1 = 11 and n - G = 60 degrees of freedom for the two
    // mean squares.
    const std::size_t G = 12, m = 6;
    const RawData raw = make_data(std::vector<std::size_t>(G, m), 1.5, 1.0, 3);
    // An intercept-only design makes the single fixed effect the overall mean, which is what the
    // ANOVA formulas below cover.
    core::DenseMatrix<double> ones(raw.n, 1, 1.0);
    const auto data = stats::mixed_model_data_from_raw(raw.y, ones, raw.groups).value();
    const auto fit = stats::fit_mixed_model(data).value();

    std::vector<double> means(G, 0.0);
    double grand = 0.0;
    for (std::size_t i = 0; i < raw.n; ++i) {
        // Each y is divided by m as it is added, so means[g] is already the group mean when the
        // loop ends.
        means[raw.groups[i]] += raw.y[i] / m;
        grand += raw.y[i] / static_cast<double>(raw.n);
    }
    double ssb = 0.0, ssw = 0.0;
    for (std::size_t g = 0; g < G; ++g) ssb += m * (means[g] - grand) * (means[g] - grand);
    for (std::size_t i = 0; i < raw.n; ++i) ssw += (raw.y[i] - means[raw.groups[i]]) * (raw.y[i] - means[raw.groups[i]]);
    const double msb = ssb / (G - 1), msw = ssw / (raw.n - G);
    // The closed forms hold only when msb > msw. Otherwise (msb - msw) / m would be negative, and
    // the estimate would sit at zero.
    ASSERT_GT(msb, msw);
    EXPECT_LT(rel(fit.sigma2, msw), 1e-7);
    // The between-group variance estimate is (msb - msw) / 6 here.
    EXPECT_LT(rel(fit.tau2, (msb - msw) / m), 1e-6);
    EXPECT_LT(rel(fit.coefficients[0], grand), 1e-12);
    // In the balanced case the standard error of the mean is sqrt(msb / 72).
    EXPECT_LT(rel(fit.std_errors[0], std::sqrt(msb / raw.n)), 1e-7);
    // For the mean, the Satterthwaite df equals G - 1 = 11.
    EXPECT_LT(rel(fit.df[0], G - 1.0), 1e-5);
    EXPECT_FALSE(fit.at_zero);
    EXPECT_FALSE(fit.at_upper);
}

TEST(StatsMixedModel, BoundaryCasesAndFailures) {
    // equal group sizes; y and the covariates have the same mean in every
    // group, so nothing varies between groups: gamma = 0
    const std::size_t G = 8, m = 5;
    // tau = 0 removes the group shifts. The demeaning below then removes any remaining
    // between-group variation in y, x1 and x2.
    RawData raw = make_data(std::vector<std::size_t>(G, m), 0.0, 1.0, 4);
    // Subtracts the mean of each block of m consecutive entries in place. The stride lets one
    // lambda walk y (stride 1) or one column of the row-major x (stride p). It relies on make_data
    // writing the groups as contiguous blocks of m rows.
    const auto demean = [&](double* v, std::size_t stride) {
        for (std::size_t g = 0; g < G; ++g) {
            double mean = 0.0;
            for (std::size_t k = 0; k < m; ++k) mean += v[(g * m + k) * stride] / m;
            for (std::size_t k = 0; k < m; ++k) v[(g * m + k) * stride] -= mean;
        }
    };
    demean(raw.y.data(), 1);
    // Offsets 1 and 2 pick x1 and x2. Column 0 stays all ones, because demeaning it would zero the
    // intercept.
    demean(raw.x_row_major.data() + 1, raw.p);
    demean(raw.x_row_major.data() + 2, raw.p);
    auto data = stats::mixed_model_data_from_raw(raw.y, raw.x(), raw.groups).value();
    stats::MixedModelOptions plain;
    // With Satterthwaite off, the df below are the plain residual df.
    plain.satterthwaite = false;
    const auto zero = stats::fit_mixed_model(data, plain).value();
    EXPECT_TRUE(zero.at_zero);
    EXPECT_FALSE(zero.at_upper);
    EXPECT_EQ(zero.ratio, 0.0);
    EXPECT_EQ(zero.tau2, 0.0);
    for (std::size_t i = 0; i < raw.p; ++i) {
        // n - p = 40 - 3 = 37 for every coefficient.
        EXPECT_EQ(zero.df[i], static_cast<double>(raw.n - raw.p));
        EXPECT_TRUE(std::isfinite(zero.p_values[i]));
    }

    // very strong group effects against a small search interval
    const RawData strong = make_data(std::vector<std::size_t>(10, 10), 100.0, 1.0, 5);
    // tau = 100 against sigma = 1 puts the ratio near 1e4, far above the max_ratio of 10 set next,
    // so the search must end at its upper end.
    data = stats::mixed_model_data_from_raw(strong.y, strong.x(), strong.groups).value();
    stats::MixedModelOptions capped;
    capped.max_ratio = 10.0;
    for (bool satterthwaite : {true, false}) {
        capped.satterthwaite = satterthwaite;
        const auto up = stats::fit_mixed_model(data, capped).value();
        EXPECT_TRUE(up.at_upper);
        // 9.9 leaves room for the optimiser's tolerance near the cap of 10.
        EXPECT_GE(up.ratio, 9.9);
        for (std::size_t i = 0; i < strong.p; ++i) {
            // At the cap, df and p-values are NaN whether or not Satterthwaite is on, while the
            // standard errors stay finite.
            EXPECT_TRUE(std::isnan(up.df[i]));
            EXPECT_TRUE(std::isnan(up.p_values[i]));
            EXPECT_TRUE(std::isfinite(up.std_errors[i]));
        }
    }

    // failures
    const RawData three = make_data({2, 1}, 1.0, 1.0, 6);
    // Sizes {2, 1} give 3 rows for 3 fixed effects, so n - p = 0.
    data = stats::mixed_model_data_from_raw(three.y, three.x(), three.groups).value();
    EXPECT_EQ(err_text(stats::fit_mixed_model(data)),
              "Invalid argument: the model has 3 observations and 3 fixed effects, so no residual degrees of "
              "freedom.");
    // A single group of 9 rows.
    const RawData one = make_data({9}, 1.0, 1.0, 7);
    data = stats::mixed_model_data_from_raw(one.y, one.x(), one.groups).value();
    EXPECT_EQ(err_text(stats::fit_mixed_model(data)),
              "Invalid argument: a random intercept needs at least two groups; got 1.");
    // a label gap leaves an empty group, which does not count
    std::vector<std::size_t> gap(one.n, 0);
    // Every label becomes 2, so labels 0 and 1 are empty. n_groups counts the label range (3), but
    // the fit counts only the one non-empty group.
    gap[0] = 2;
    for (std::size_t i = 1; i < one.n; ++i) gap[i] = 2;
    data = stats::mixed_model_data_from_raw(one.y, one.x(), gap).value();
    EXPECT_EQ(data.n_groups, 3u);
    EXPECT_EQ(err_text(stats::fit_mixed_model(data)),
              "Invalid argument: a random intercept needs at least two groups; got 1.");

    RawData dup = make_data({4, 4, 4}, 1.0, 1.0, 8);
    // Copying x1 into column 2 makes the design collinear. Each entry point reports this in its
    // own way: an error, +inf or NaN.
    for (std::size_t i = 0; i < dup.n; ++i) dup.x_row_major[i * dup.p + 2] = dup.x_row_major[i * dup.p + 1];
    data = stats::mixed_model_data_from_raw(dup.y, dup.x(), dup.groups).value();
    const std::string rank = "Invalid argument: the fixed-effect design is rank deficient; X'H^-1 X is not positive "
                             "definite.";
    EXPECT_EQ(err_text(stats::fit_mixed_model(data)), rank);
    EXPECT_EQ(err_text(stats::gls_at_ratio(data, 0.5)), rank);
    EXPECT_EQ(stats::reml_criterion(data, 0.5), kInf);
    EXPECT_TRUE(std::isnan(stats::fixed_effect_variance(data, 0.5, 1.0, 0)));

    const RawData ok = make_data({4, 4, 4}, 1.0, 1.0, 9);
    data = stats::mixed_model_data_from_raw(ok.y, ok.x(), ok.groups).value();
    stats::MixedModelOptions bad;
    // max_ratio is then set back to a valid value, so that the tol check is what fails next.
    bad.max_ratio = 0.0;
    EXPECT_EQ(err_text(stats::fit_mixed_model(data, bad)),
              "Invalid argument: 'max_ratio' must be finite and strictly positive; got 0.");
    bad.max_ratio = 1e6;
    bad.tol = std::nan("");
    EXPECT_EQ(err_text(stats::fit_mixed_model(data, bad)),
              "Invalid argument: 'tol' must be finite and strictly positive; got NaN.");
    // Copies of valid data with one field made inconsistent, to check that the fit and GLS
    // validate shapes against p = 3.
    auto broken = data;
    broken.xty.pop_back();
    EXPECT_EQ(err_text(stats::fit_mixed_model(broken)), "Length mismatch for 'xty': expected 3, got 2.");
    broken = data;
    // 3 groups by 2 columns, where p = 3 columns are expected.
    broken.group_x_sums = core::DenseMatrix<double>(3, 2);
    EXPECT_EQ(err_text(stats::gls_at_ratio(broken, 1.0)), "Expected this shape (3, 3); got (3, 2).");
}

TEST(StatsLinearHelpers, LogDetMatVecAndBrent) {
    // Identity gives 0. diag(4, 9) gives log 36. [[4, 2], [2, 3]] has determinant 12 - 4 = 8.
    EXPECT_EQ(*stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({1, 0, 0, 1}, 2, 2)), 0.0);
    EXPECT_NEAR(*stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({4, 0, 0, 9}, 2, 2)),
                std::log(36.0), 1e-15);
    EXPECT_NEAR(*stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({4, 2, 2, 3}, 2, 2)),
                std::log(8.0), 1e-15);
    // An empty matrix gives log-determinant 0.
    EXPECT_EQ(*stats::cholesky_log_det(core::DenseMatrix<double>()), 0.0);
    // Singular, indefinite (determinant -3), zero and NaN matrices each yield an empty result
    // rather than a number.
    EXPECT_FALSE(stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({1, 1, 1, 1}, 2, 2)));
    EXPECT_FALSE(stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({1, 2, 2, 1}, 2, 2)));
    EXPECT_FALSE(stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({0, 0, 0, 0}, 2, 2)));
    EXPECT_FALSE(stats::cholesky_log_det(core::DenseMatrix<double>::from_row_major({1, 0, 0, std::nan("")}, 2, 2)));
    // A non-square matrix throws rather than returning an empty result.
    EXPECT_THROW(stats::cholesky_log_det(core::DenseMatrix<double>(2, 3)), core::Fault);

    // [[1, 2, 3], [4, 5, 6]] times (1, 0, -1) gives (1 - 3, 4 - 6) = (-2, -2).
    EXPECT_EQ(stats::mat_vec(core::DenseMatrix<double>::from_row_major({1, 2, 3, 4, 5, 6}, 2, 3), {1, 0, -1}),
              (std::vector<double>{-2, -2}));
    // A 2 x 0 matrix times an empty vector gives a zero vector of length 2.
    EXPECT_EQ(stats::mat_vec(core::DenseMatrix<double>(2, 0), {}), (std::vector<double>{0, 0}));
    EXPECT_THROW(stats::mat_vec(core::DenseMatrix<double>(2, 3), {1, 2}), core::Fault);

    // A parabola with its minimum at 2, inside [0, 10].
    const double xmin = stats::brent_minimise(0.0, 10.0, [](double x) { return (x - 2.0) * (x - 2.0) + 1.0; }, 1e-8);
    EXPECT_NEAR(xmin, 2.0, 1e-6);
    // On [1, 7], -cos x is smallest at 2pi (about 6.283).
    EXPECT_NEAR(stats::brent_minimise(1.0, 7.0, [](double x) { return -std::cos(x); }, 1e-10), 2 * M_PI, 1e-6);
    // log1p is increasing on [0, 1e6], so the minimum is at the lower end, 0.
    EXPECT_NEAR(stats::brent_minimise(0.0, 1e6, [](double x) { return std::log1p(x); }, 1e-8), 0.0, 1e-7);
    // an objective that is +inf everywhere ends inside the interval
    const double any = stats::brent_minimise(0.0, 5.0, [](double) { return kInf; }, 1e-8);
    // With no finite value to compare, the only requirement is that the result stays within [0,
    // 5].
    EXPECT_TRUE(any >= 0.0 && any <= 5.0);
}
