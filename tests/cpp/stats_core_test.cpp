/*
 * Tests the stats helpers one area per case: order statistics and interpolation, robust z-scores
 * and outlier flags, distribution tails and gamma null fits, kernel and LOESS smoothing, sparse
 * conversion and validation, progress text and contingency counts, Gaussian-process kernels with
 * Cholesky, and index utilities. Results are checked against hand-worked numbers, brute-force
 * references built in the file, and the exact texts from statistics_error_display. Tests that
 * change the worker count set it back to 0 before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "stats/compressed_sparse.h"
#include "stats/distributions.h"
#include "stats/gp_kernels.h"
#include "stats/gamma_fit.h"
#include "stats/kernel_smooth.h"
#include "stats/loess.h"
#include "stats/matrix_utils.h"
#include "stats/robust_scores.h"
#include "stats/small_utils.h"
#include "stats/vector_helpers.h"

using namespace quorvex;
using stats::statistics_error_display;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records a failure when r succeeded, then returns an empty string, so the caller's text
// comparison fails too instead of reading an error out of a success.
template <class R>
std::string err_text(const R& r) {
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : statistics_error_display(r.error());
}
}  // namespace

TEST(StatsVectorHelpers, MedianMadQuantileInterpolation) {
    // An odd count takes the middle value, and an even count averages the two middles, so {4, 1,
    // 3, 2} gives (2 + 3) / 2 = 2.5. Empty input gives no value.
    EXPECT_EQ(*stats::median({3, 1, 2}), 2.0);
    EXPECT_EQ(*stats::median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(*stats::median({7}), 7.0);
    EXPECT_FALSE(stats::median({}).has_value());
    // The median is 3 and the absolute deviations are 2, 1, 0, 1, 97, whose median is 1, so the
    // outlier 100 does not move it. A given scale multiplies that 1.
    EXPECT_EQ(*stats::median_abs_deviation({1, 2, 3, 4, 100}, std::nullopt), 1.0);
    EXPECT_EQ(*stats::median_abs_deviation({1, 2, 3, 4, 100}, 1.482602218505602), 1.482602218505602);
    // Linear interpolation at position p(n - 1) of the sorted data: 0.25 * 3 = 0.75 falls between
    // 1 and 2, giving 1.75, and 0.75 * 3 = 2.25 gives 3.25.
    EXPECT_DOUBLE_EQ(stats::quantile({1, 2, 3, 4}, 0.25), 1.75);
    EXPECT_DOUBLE_EQ(stats::quantile({1, 2, 3, 4}, 0.75), 3.25);
    EXPECT_DOUBLE_EQ(stats::quantile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.5), 5.5);
    // p outside [0, 1] clamps to the smallest or largest value instead of failing.
    EXPECT_EQ(stats::quantile({4, 1, 3}, -0.3), 1.0);
    EXPECT_EQ(stats::quantile({4, 1, 3}, 1.7), 4.0);
    EXPECT_EQ(stats::quantile({9}, 0.3), 9.0);
    // Interpolation is linear in log x. log10 of sqrt(1000) is 1.5, midway between 1 and 2, so y
    // is 1.5, and x = 1000 extends the same line to 3.
    EXPECT_NEAR(stats::interpolate_log_linear({10, 100}, {1, 2}, std::sqrt(1000.0)), 1.5, 1e-15);
    EXPECT_EQ(stats::interpolate_log_linear({10, 100}, {1, 2}, 10), 1.0);
    EXPECT_NEAR(stats::interpolate_log_linear({10, 100}, {1, 2}, 1000), 3.0, 1e-15);
    // At x = 0 the log is undefined, and the expected 8/9 is the plain linear extrapolation in x:
    // 1 - 10 * (1 / 90).
    EXPECT_NEAR(stats::interpolate_log_linear({10, 100}, {1, 2}, 0), 8.0 / 9.0, 1e-15);
    // A grid whose x values are equal returns the first y, 7.
    EXPECT_EQ(stats::interpolate_log_linear({5, 5}, {7, 9}, 6), 7.0);
    // a malformed grid is a fault, not an answer
    EXPECT_THROW(stats::interpolate_log_linear({}, {}, 3.0), core::Fault);
    EXPECT_THROW(stats::interpolate_log_linear({1, 2}, {1}, 3.0), core::Fault);
    // Names match regardless of case, but separators must match: an underscore is accepted and a
    // hyphen is not.
    EXPECT_EQ(stats::parse_rbf_kernel("BUMP"), stats::RbfKernel::Bump);
    EXPECT_EQ(stats::parse_rbf_kernel("Inverse_Quadratic"), stats::RbfKernel::InverseQuadratic);
    EXPECT_FALSE(stats::parse_rbf_kernel("inverse-quadratic").has_value());
}

TEST(StatsRobustScores, BinsSidakAndParsers) {
    const std::vector<double> x = {0, 0.5, 1, 1.5, 2, 3};
    const std::vector<double> y = {5, 1, 3, 10, 20, 7};
    // The expected scores imply bins (0, 1] and (1, 2]. x = 0.5 and 1 fall in bin 0, while x = 0
    // and x = 3 lie outside every bin and score 0.
    const auto z = stats::binned_robust_z_scores(y, x, {0, 1, 2}).value();
    EXPECT_EQ(z[0], 0.0);
    EXPECT_EQ(z[5], 0.0);
    // bin 0 holds y 1, 3: median 2, mad 1.4826
    EXPECT_NEAR(z[1], -1.0 / 1.482602218505602, 1e-12);
    EXPECT_NEAR(z[2], 1.0 / 1.482602218505602, 1e-12);
    // All four points share one bin with median 1 and a MAD of 0. The zero scale becomes
    // 2.220446049250313e-16, so the 10 scores 9 / 2.22e-16 and the three 1s score exactly 0.
    const auto z2 = stats::binned_robust_z_scores({1, 1, 1, 10}, {1, 2, 3, 4}, {0, 5}).value();
    EXPECT_EQ(z2[0], 0.0);
    EXPECT_EQ(z2[3], 9.0 / 2.220446049250313e-16);
    // Length errors name the argument and take x's length as the expected one.
    EXPECT_EQ(err_text(stats::binned_robust_z_scores({1, 2, 3, 4}, {1, 2, 3, 4, 5}, {0, 1})),
              "Length mismatch for 'y': expected 5, got 4.");
    // A single break defines no bin, so at least two are required.
    EXPECT_EQ(err_text(stats::binned_robust_z_scores({1}, {1}, {0})), "Length mismatch for 'breaks': expected 2, got 1.");
    // Sidak adjustment 1 - (1 - p)^m with m = 2: 1 - 0.95^2 = 0.0975 and 1 - 0.5^2 = 0.75.
    const auto s = stats::sidak_adjust({0.05, 0.5});
    EXPECT_NEAR(s[0], 0.0975, 1e-15);
    EXPECT_NEAR(s[1], 0.75, 1e-15);
    // The endpoints 0 and 1 stay exact, and an empty list stays empty.
    EXPECT_EQ(stats::sidak_adjust({0, 1}), (std::vector<double>{0, 1}));
    EXPECT_TRUE(stats::sidak_adjust({}).empty());
    // Parsers ignore case but not spelling, so hyphenated forms and unknown names give no value.
    EXPECT_EQ(stats::parse_alternative("GREATER"), stats::Alternative::Greater);
    EXPECT_FALSE(stats::parse_alternative("two-sided").has_value());
    EXPECT_EQ(stats::parse_tail_direction("TwoSided"), stats::TailDirection::TwoSided);
    EXPECT_FALSE(stats::parse_tail_direction("two-sided").has_value());
    EXPECT_EQ(stats::parse_distance_kind("SQEuclidean"), stats::DistanceKind::SquaredEuclidean);
    EXPECT_EQ(stats::parse_loess_surface("DIRECT"), stats::LoessSurface::Direct);
    EXPECT_EQ(stats::parse_compressed_sparse_format("Csr"), stats::CompressedSparseFormat::CSR);
    EXPECT_FALSE(stats::parse_compressed_sparse_format("csx").has_value());
}

TEST(StatsRobustScores, LocalOutlierFlagsFindPlantedOutliers) {
    // The fixed seed makes the sample, and so the exact flag count, reproducible.
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.1);
    const std::size_t n = 4000;
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = u(rng);
        // A sine with noise of sd 0.1 is the background the planted points must stand out from.
        y[i] = std::sin(2 * M_PI * x[i]) + noise(rng);
    }
    std::vector<std::size_t> planted;
    for (std::size_t k = 0; k < 10; ++k) {
        // Ten indices, 37, 434, ..., 3610, are shifted by 2.0 with alternating sign, which is 20
        // noise sds.
        const std::size_t i = 37 + k * 397;
        y[i] += (k % 2 ? -20.0 : 20.0) * 0.1;  // 20 sigma
        planted.push_back(i);
    }
    // With threshold 5.0, the test requires exactly the ten planted points to be flagged, no more
    // and no fewer.
    const auto flags = stats::local_outlier_flags(y, x, 5.0).value();
    std::size_t n_flagged = 0;
    for (std::size_t i = 0; i < n; ++i) n_flagged += flags[i];
    EXPECT_EQ(n_flagged, planted.size());
    for (std::size_t i : planted) EXPECT_EQ(flags[i], 1) << i;
    // Any extra flag is reported with its coordinates for diagnosis.
    for (std::size_t i = 0; i < n; ++i)
        if (flags[i] && std::find(planted.begin(), planted.end(), i) == planted.end())
            ADD_FAILURE() << "unplanted flag at " << i << " x " << x[i] << " y " << y[i];
    EXPECT_EQ(err_text(stats::local_outlier_flags({1, 2, 3, 4}, {1, 2, 3, 4, 5}, 5)),
              "Length mismatch for 'y': expected 5, got 4.");
    // A single point is refused through the bandwidth check, with the same text
    // sheather_jones_bandwidth gives.
    EXPECT_EQ(err_text(stats::local_outlier_flags({1}, {1}, 5)), "Kernel bandwidth needs at least 2 data points, got 1.");
    // the bin width scales with the square of x's range: small-scale x would
    // need tens of millions of bins
    std::vector<double> xs(600), ys(600, 0.0);
    // x spans only about 1e-6, which pushes the number of breaks past the limit. Only the limit
    // phrase of the text is checked.
    for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = 1e-6 * u(rng);
    const auto wide = stats::local_outlier_flags(ys, xs, 5);
    ASSERT_FALSE(wide.ok());
    EXPECT_NE(statistics_error_display(wide.error()).find("breaks, more than the limit of"), std::string::npos);
}

TEST(StatsDistributions, EdgesAndTexts) {
    // t = 0 is the centre, so the two-sided p is exactly 1, and infinite t gives tails of exactly
    // 0 and 1.
    EXPECT_EQ(stats::student_t_two_sided_p(0, 3).value(), 1.0);
    EXPECT_EQ(stats::student_t_sf(kInf, 5).value(), 0.0);
    EXPECT_EQ(stats::student_t_sf(-kInf, 5).value(), 1.0);
    // Degrees of freedom must be finite and above zero, and the text echoes the bad value as
    // given.
    EXPECT_EQ(err_text(stats::student_t_sf(1, 0)), "Invalid argument: 'df' must be finite and strictly positive; got 0.");
    EXPECT_EQ(err_text(stats::chi_squared_sf(1, -1.5)),
              "Invalid argument: 'df' must be finite and strictly positive; got -1.5.");
    EXPECT_EQ(err_text(stats::f_sf(1, 2, -1)), "Invalid argument: 'df2' must be finite and strictly positive; got -1.");
    // At or below the start of the support the exact limits come back: F's sf at 0 is 1, and
    // gamma's cdf at -1 is 0 with sf 1.
    EXPECT_EQ(stats::f_sf(0, 2, 3).value(), 1.0);
    EXPECT_EQ(stats::gamma_cdf(-1, 2, 1).value(), 0.0);
    EXPECT_EQ(stats::gamma_sf(-1, 2, 1).value(), 1.0);
    // The quantile is exactly 0 at p = 0.5 and minus infinity at p = 0. p outside [0, 1] is an
    // error value.
    EXPECT_EQ(stats::normal_quantile(0.5).value(), 0.0);
    EXPECT_EQ(stats::normal_quantile(0).value(), -kInf);
    EXPECT_EQ(err_text(stats::normal_quantile(1.5)), "Invalid argument: 'p' must be a probability in [0, 1]; got 1.5.");
    EXPECT_EQ(stats::kolmogorov_sf(0), 1.0);
    // With one observation the empirical cdf jumps from 0 to 1 at x = 2, so D is the larger of
    // F(2) and 1 - F(2), and .first holds D.
    const auto one = stats::ks_test({2.0}, 2, 1).value();
    const double f = stats::gamma_cdf(2.0, 2, 1).value();
    EXPECT_DOUBLE_EQ(one.first, std::max(1 - f, f));
    // An empty or non-finite sample is refused with a text that names the test.
    EXPECT_EQ(err_text(stats::ks_test({}, 2, 1)), "Invalid argument: The Kolmogorov-Smirnov test needs a non-empty sample.");
    EXPECT_EQ(err_text(stats::ks_test({1, kNaN}, 2, 1)),
              "Invalid argument: The Kolmogorov-Smirnov test needs finite observations; got NaN.");
    // invalid parameters are refused instead of reported as D = 1
    EXPECT_EQ(err_text(stats::ks_test({1, 2}, -1, 1)),
              "Invalid argument: 'shape' must be finite and strictly positive; got -1.");
    EXPECT_EQ(err_text(stats::ks_test({1, 2}, 1, 0)),
              "Invalid argument: 'scale' must be finite and strictly positive; got 0.");
}

TEST(StatsGammaFit, TextsPoolingAndNull) {
    // Identical values have zero spread in log x, which is at or below the 1e-12 floor the text
    // quotes.
    EXPECT_EQ(err_text(stats::fit_gamma({2, 2, 2})),
              "Invalid argument: Gamma fitting needs spread on the log scale; got 0, which is at or below "
              "0.000000000001.");
    // Negative zero is refused as not strictly positive and printed with its sign, as -0.
    EXPECT_EQ(err_text(stats::fit_gamma({1, -0.0})),
              "Invalid argument: Gamma fitting needs finite, strictly positive observations; got -0.");
    EXPECT_EQ(err_text(stats::fit_gamma({})), "Invalid argument: Cannot fit a gamma distribution to an empty sample.");
    std::mt19937_64 rng(1);
    std::gamma_distribution<double> g(2.0, 0.5);
    std::vector<double> scores;
    // The sample is 300 positive and 100 negated gamma draws plus one exact zero. pos_ratio 300 /
    // 400 = 0.75 shows the zero counts on neither side.
    for (int i = 0; i < 300; ++i) scores.push_back(g(rng));
    for (int i = 0; i < 100; ++i) scores.push_back(-g(rng));
    scores.push_back(0.0);
    const auto fit = stats::fit_null_at_anchor(scores, 15, false, true).value();
    EXPECT_EQ(fit.pos_ratio, 0.75);
    EXPECT_EQ(fit.shape_pos, fit.shape_neg);  // pooled: fewer than 250 negatives
    EXPECT_GT(fit.ks_pos, 0.001);
    // An all-zero null cannot be fitted, and the text quotes the anchor size 15.
    EXPECT_EQ(err_text(stats::fit_null_at_anchor({0, 0}, 15, false, false)),
              "Invalid argument: Every null enrichment score at anchor size 15 was exactly zero.");
    // Both sides share shape 2 and scale 0.5, as in a pooled fit, with 0.75 as the positive share.
    const stats::NullParameters p{2, 0.5, 2, 0.5, 0.75};
    const auto at_zero = stats::null_p_value(0.0, p).value();
    EXPECT_DOUBLE_EQ(at_zero.first, 0.5);
    const auto high = stats::null_p_value(5.0, p).value();
    EXPECT_GT(high.second, 0.0);
    EXPECT_LE(high.first, 1.0);
    // A negative shape is refused when the p value is requested, and this error is displayed
    // through methods_error_display.
    const auto bad = stats::null_p_value(1.0, stats::NullParameters{-1, 1, 1, 1, 0.5});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(stats::methods_error_display(bad.error()),
              "Invalid argument: 'shape' must be finite and strictly positive; got -1.");
}

TEST(StatsSmoothing, KernelSmoothAndBandwidthEdges) {
    // One data point at 0 with y = 5. Evaluation points come back sorted, the nearby ones get
    // exactly 5, and the far point at 100 gets NaN.
    const auto r = stats::kernel_smooth({0}, {5}, {0.3, -0.2, 100}, 1.0).value();
    EXPECT_EQ(r.first, (std::vector<double>{-0.2, 0.3, 100}));
    EXPECT_EQ(r.second[0], 5.0);
    EXPECT_EQ(r.second[1], 5.0);
    EXPECT_TRUE(std::isnan(r.second[2]));
    EXPECT_EQ(err_text(stats::kernel_smooth({1, 2, 3}, {1, 2}, {1}, 1.0)), "Length mismatch for 'y': expected 3, got 2.");
    // Both bandwidth rules need two or more points. A constant sample passes that count, but
    // Sheather-Jones still fails on it.
    EXPECT_EQ(err_text(stats::sheather_jones_bandwidth({1})), "Kernel bandwidth needs at least 2 data points, got 1.");
    EXPECT_EQ(err_text(stats::normal_reference_bandwidth({1})), "Kernel bandwidth needs at least 2 data points, got 1.");
    EXPECT_EQ(err_text(stats::sheather_jones_bandwidth({3, 3, 3, 3})),
              "Sheather-Jones bandwidth: sample too sparse to find TD.");
    // The expected value takes the IQR / 1.34 branch. For 1..4 the IQR is 3.25 - 1.75 = 1.5, and
    // 1.5 / 1.34 = 1.12 is below the sample sd sqrt(5/3) = 1.29. That is then scaled by 1.06 and
    // 4^-0.2.
    EXPECT_NEAR(stats::normal_reference_bandwidth({1, 2, 3, 4}).value(),
                std::pow(4.0, -0.2) * (1.5 / 1.34 * 1.06), 1e-15);
    // tallied and pairwise counts agree on the same data
    std::mt19937_64 rng(4);
    std::normal_distribution<double> nd(0, 1);
    std::vector<double> s(501);
    for (double& v : s) v = nd(rng);
    // .first is the bin width and .second the pair counts by bin distance, which the brute-force
    // loop rebuilds.
    const auto tallied = stats::pair_distance_counts(s);  // 501 values: the tallied path
    std::vector<double> brute(1000, 0.0);
    for (std::size_t j = 1; j < s.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) {
            // static_cast truncates toward zero, so values in (-w, w) share bin 0. The reference
            // applies this same binning, and its 1000 slots must cover every distance that occurs.
            const auto bj = static_cast<long long>(s[j] / tallied.first);
            const auto bi = static_cast<long long>(s[i] / tallied.first);
            brute[static_cast<std::size_t>(std::llabs(bj - bi))] += 1.0;
        }
    // The counts must match exactly, not within a tolerance.
    EXPECT_EQ(tallied.second, brute);
}

TEST(StatsLoess, ExamplesAndFaults) {
    std::vector<double> x(10), y(10);
    for (int i = 0; i < 10; ++i) {
        x[i] = i;
        y[i] = 3 + 2 * i;
    }
    // Span 0.5, degree 1, direct surface. A local linear fit reproduces a straight line to 1e-12.
    const auto p = stats::LoessParams::make(0.5, 1, stats::LoessSurface::Direct, 0);
    const auto r = stats::loess_fit(p, x, y);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(r.fitted[i], y[i], 1e-12);
    std::vector<double> xb = x, yb = y;
    // The NaN point is left out: its fitted slot stays 0, and order holds only the 9 finite
    // points.
    yb[4] = kNaN;
    const auto rb = stats::loess_fit(p, xb, yb);
    EXPECT_EQ(rb.fitted[4], 0.0);
    EXPECT_EQ(rb.order.size(), 9u);
    // A y shorter than x still gives a fitted vector of x's length, with 0 where y has no value.
    const auto short_y = stats::loess_fit(p, {0, 1, 2, 3, 4}, {1, 2, 3});
    EXPECT_EQ(short_y.fitted.size(), 5u);
    EXPECT_EQ(short_y.fitted[3], 0.0);
    const auto zeros = stats::loess_smooth(x, std::vector<double>(10, 0.0), 0.5);
    for (double v : zeros) EXPECT_EQ(v, 0.0);
    // A span of 0.05 over 10 points returns y bit for bit.
    const auto q1 = stats::loess_fit(stats::LoessParams::make(0.05, 1, stats::LoessSurface::Direct, 0), x, y);
    EXPECT_EQ(q1.fitted, y);
    // interpolated surface on a smooth curve stays close to the direct fit
    std::vector<double> xl(300), yl(300);
    for (int i = 0; i < 300; ++i) {
        xl[i] = i / 300.0;
        yl[i] = std::sin(4 * xl[i]);
    }
    // Degree 2 and span 0.3 on both surfaces, so only the surface type differs.
    const auto direct = stats::loess_fit(stats::LoessParams::make(0.3, 2, stats::LoessSurface::Direct, 0), xl, yl);
    const auto interp = stats::loess_fit(stats::LoessParams::make(0.3, 2, stats::LoessSurface::Interpolate, 0), xl, yl);
    double worst = 0;
    for (int i = 0; i < 300; ++i) worst = std::max(worst, std::fabs(direct.fitted[i] - interp.fitted[i]));
    EXPECT_LT(worst, 2e-3);
    EXPECT_GT(worst, 0.0);  // the vertices were used
    // 0, 1.5 and NaN each throw the same Fault text. ADD_FAILURE runs only if make returns.
    for (double bad : {0.0, 1.5, kNaN}) {
        try {
            stats::LoessParams::make(bad, 1, stats::LoessSurface::Direct, 0);
            ADD_FAILURE() << bad;
        } catch (const core::Fault& f) {
            EXPECT_EQ(f.text(), "Span must be between 0 and 1");
        }
    }
    // Degree 3 throws, because only 1 and 2 are accepted.
    try {
        stats::LoessParams::make(1.0, 3, stats::LoessSurface::Direct, 0);
        ADD_FAILURE();
    } catch (const core::Fault& f) {
        EXPECT_EQ(f.text(), "Only linear (1) and quadratic (2) supported");
    }
}

namespace {

// Each row draws per_row columns and drops repeats after sorting, so it may hold fewer. shuffled
// leaves them out of order. data_2 holds each value's row number, which must travel with the value
// through conversion.
stats::SparseCompressedData2<double> random_csr(std::size_t rows, std::size_t cols, std::size_t per_row,
                                                bool shuffled, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    stats::SparseCompressedData2<double> m;
    m.shape = {rows, cols};
    m.indptr.push_back(0);
    std::vector<double> d2;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::uint32_t> c;
        for (std::size_t k = 0; k < per_row; ++k) c.push_back(static_cast<std::uint32_t>(rng() % cols));
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        if (shuffled) std::shuffle(c.begin(), c.end(), rng);
        for (std::uint32_t j : c) {
            m.indices.push_back(j);
            // Values are integers from -500 to 499.
            m.data.push_back(static_cast<double>(rng() % 1000) - 500.0);
            d2.push_back(static_cast<double>(r));
        }
        m.indptr.push_back(static_cast<std::uint32_t>(m.indices.size()));
    }
    m.data_2 = d2;
    return m;
}

// Plain transposition: walk rows in order, append to columns.
stats::SparseCompressedData2<double> plain_transpose(const stats::SparseCompressedData2<double>& m) {
    // One bucket per column. Walking rows in ascending order leaves each bucket sorted by row,
    // whatever the order within rows. The result keeps the same shape and logical matrix, stored
    // column-major as CSC.
    std::vector<std::vector<std::pair<std::uint32_t, std::pair<double, double>>>> cols(m.shape.second);
    for (std::size_t r = 0; r < m.shape.first; ++r)
        for (std::uint32_t p = m.indptr[r]; p < m.indptr[r + 1]; ++p)
            cols[m.indices[p]].push_back({static_cast<std::uint32_t>(r), {m.data[p], (*m.data_2)[p]}});
    stats::SparseCompressedData2<double> t;
    t.shape = m.shape;
    t.cs_type = stats::CompressedSparseFormat::CSC;
    t.indptr.push_back(0);
    std::vector<double> d2;
    for (const auto& c : cols) {
        for (const auto& e : c) {
            t.indices.push_back(e.first);
            t.data.push_back(e.second.first);
            d2.push_back(e.second.second);
        }
        t.indptr.push_back(static_cast<std::uint32_t>(t.indices.size()));
    }
    t.data_2 = d2;
    return t;
}

}  // namespace

TEST(StatsSparse, CsrToCscMatchesPlainTransposition) {
    // below 2^20 stored values sorted and unsorted rows, above it unsorted
    for (int variant = 0; variant < 3; ++variant) {
        {
            const bool shuffled = variant > 0;
            // The variants are 50 sorted rows, 50 shuffled rows, and 18000 shuffled rows. The last
            // has close to 60 distinct columns per row, roughly 1.07 million values, above 2^20 =
            // 1048576.
            const std::size_t rows = variant == 2 ? 18000 : 50;
            const auto m = random_csr(rows, 3000, 60, shuffled, rows + variant);
            const auto want = plain_transpose(m);
            // Both the 1-thread and 8-thread runs must match the reference in every array, even
            // for shuffled input, so the conversion orders rows within each column.
            core::set_num_threads(1);
            const auto one = stats::csr_to_csc_parallel(m).value();
            core::set_num_threads(8);
            const auto eight = stats::csr_to_csc_parallel(m).value();
            core::set_num_threads(0);
            EXPECT_EQ(one.indptr, want.indptr);
            EXPECT_EQ(one.indices, want.indices);
            EXPECT_EQ(one.data, want.data);
            EXPECT_EQ(*one.data_2, *want.data_2);
            EXPECT_EQ(one.cs_type, stats::CompressedSparseFormat::CSC);
            EXPECT_EQ(eight.indices, one.indices);
            EXPECT_EQ(eight.data, one.data);
        }
    }
    // A 3 x 4 matrix with no values gives a column pointer of 4 + 1 zeros.
    stats::SparseCompressedData2<double> empty;
    empty.shape = {3, 4};
    empty.indptr = {0, 0, 0, 0};
    const auto e = stats::csr_to_csc_parallel(empty).value();
    EXPECT_EQ(e.indptr, (std::vector<std::uint32_t>(5, 0)));
    // malformed values are refused before any write
    auto bad = random_csr(5, 10, 3, false, 1);
    // Column 10 is out of range when there are 10 columns.
    bad.indices[2] = 10;
    EXPECT_EQ(statistics_error_display(stats::csr_to_csc_parallel(bad).error()),
              "The CSR matrix is malformed: a column index is not below the number of columns");
    auto bad2 = random_csr(5, 10, 3, false, 1);
    // An indptr that does not start at 0 is refused as well.
    bad2.indptr[0] = 1;
    EXPECT_FALSE(stats::csr_to_csc_parallel(bad2).ok());
}

TEST(StatsSparse, ValidationOrderAndNmfInput) {
    using F = stats::CompressedSparseFormat;
    // The arguments are indptr, the lengths of indices and data, rows, columns and format. The
    // first and third calls share indptr {0, 2, 1}, yet the third reports the length mismatch, so
    // that check runs before the order check.
    EXPECT_EQ(*stats::validate_compressed_parts({0, 2, 1}, 3, 3, 2, 5, F::CSR), "indptr must be non-decreasing");
    EXPECT_EQ(*stats::validate_compressed_parts({0, 1, 2}, 3, 3, 2, 5, F::CSR),
              "the last indptr entry must equal the number of stored values");
    EXPECT_EQ(*stats::validate_compressed_parts({0, 2, 1}, 3, 2, 2, 5, F::CSR),
              "indices and data must have the same length");
    EXPECT_EQ(*stats::validate_compressed_parts({0, 3}, 3, 3, 2, 5, F::CSR),
              "indptr length must be the major dimension plus one");
    // For CSC the major dimension is the 2 columns, so an indptr of length 3 passes.
    EXPECT_FALSE(stats::validate_compressed_parts({0, 1, 3}, 3, 3, 5, 2, F::CSC).has_value());
    stats::SparseCompressedData2<float> csc;
    csc.cs_type = F::CSC;
    csc.shape = {2, 2};
    csc.indptr = {0, 1, 1};
    csc.indices = {1};
    csc.data = {3.f};
    // CSC input comes back unchanged and prints nothing.
    testing::internal::CaptureStdout();
    const auto same = stats::nmf_input_to_csc(csc, 2).value();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(same.indices, csc.indices);
    stats::SparseCompressedData2<float> csr = csc;
    csr.cs_type = F::CSR;
    testing::internal::CaptureStdout();
    // As CSR, indptr {0, 1, 1} puts the value 3 at row 0, column 1. In CSC, column 0 is empty and
    // column 1 holds row 0, so indptr is {0, 0, 1} and indices is {0}.
    const auto conv = stats::nmf_input_to_csc(csr, 2).value();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NMF: data was provided as CSR. Transposing to CSC.\n");
    EXPECT_EQ(conv.indptr, (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_EQ(conv.indices, (std::vector<std::uint32_t>{0}));
}

TEST(StatsSmallUtils, ProgressTableDepthAndTopFraction) {
    using std::chrono::nanoseconds;
    // Nothing is printed when the count is 0, when it stays inside a 10% step (12 to 15 of 100),
    // or when the total is 0. 1 of 10 and 19 to 20 of 100 each reach a new step.
    EXPECT_FALSE(stats::progress_line(0, 0, 10, "cells", nanoseconds(5)).has_value());
    EXPECT_EQ(*stats::progress_line(1, 0, 10, "cells", nanoseconds(1500000000)),
              "  Progress: 10% (1 / 10 cells, 1.50s)");
    EXPECT_FALSE(stats::progress_line(15, 12, 100, "cells", nanoseconds(5)).has_value());
    EXPECT_EQ(*stats::progress_line(20, 19, 100, "genes", nanoseconds(12000000)),
              "  Progress: 20% (20 / 100 genes, 12.00ms)");
    // The final count is reported even though the previous count equals it.
    EXPECT_EQ(*stats::progress_line(7, 7, 7, "x", nanoseconds(250)), "  Progress: 100% (7 / 7 x, 250.00ns)");
    EXPECT_FALSE(stats::progress_line(3, 0, 0, "x", nanoseconds(1)).has_value());
    // Large counts are grouped with underscores. 1125 ns is shown as 1.13 of the next unit up,
    // rounding 1.125 half up.
    EXPECT_EQ(*stats::progress_line(12345, 0, 100000, "cells", nanoseconds(1125)),
              "  Progress: 12% (12_345 / 100_000 cells, 1.13\xC2\xB5s)");  // half up
    testing::internal::CaptureStdout();
    // 1.004999999 s rounds down to 1.00s, and print_progress adds a newline to the same text.
    stats::print_progress(7, 7, 7, "x", nanoseconds(1004999999));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  Progress: 100% (7 / 7 x, 1.00s)\n");

    // fill takes a pointer, count and stride for each label list. Joint counts are stored
    // row-major as a * 2 + b, so pairs (0,1), (1,0) and (1,1) fill slots 1, 2 and 3.
    stats::ContingencyTable t(2, 2);
    const std::vector<std::size_t> a = {0, 1, 1}, b = {1, 0, 1};
    t.fill(a.data(), 3, 1, b.data(), 3, 1);
    EXPECT_EQ(t.joint, (std::vector<std::size_t>{0, 1, 1, 1}));
    EXPECT_EQ(t.a_counts, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(t.b_counts, (std::vector<std::size_t>{1, 2}));
    const std::vector<std::size_t> a2 = {1, 9, 0, 9}, b2 = {1, 0};
    // The second fill replaces the earlier counts instead of adding to them: pairs (1,1) and (0,0)
    // give {1, 0, 0, 1}.
    t.fill(a2.data(), 2, 2, b2.data(), 2, 1);  // stride 2: labels 1, 0
    EXPECT_EQ(t.joint, (std::vector<std::size_t>{1, 0, 0, 1}));
    // Both the short code and the full name parse, but depth alone does not.
    EXPECT_EQ(stats::parse_depth_normalisation("SEQ_DEPTH"), stats::DepthNormalisation::SequencingDepth);
    EXPECT_EQ(stats::parse_depth_normalisation("SequencingDepth"), stats::DepthNormalisation::SequencingDepth);
    EXPECT_FALSE(stats::parse_depth_normalisation("depth").has_value());

    std::vector<double> values(10, 0.0);
    values[7] = 1.0;
    values[2] = 3.0;
    values[9] = 2.0;
    // Values 3, 1 and 2 sit at indices 2, 7 and 9. 0.6 of 3 is 1.8, kept as 2 picks of the largest
    // values. Results are listed in ascending index order, as {2, 7, 9} for 1.5 shows.
    EXPECT_EQ(stats::top_fraction_indices({7, 2, 9}, values, 0.6), (std::vector<std::size_t>{2, 9}));
    // A zero, negative or NaN fraction still keeps the single largest entry.
    for (double f : {0.0, -1.0, kNaN}) EXPECT_EQ(stats::top_fraction_indices({7, 2, 9}, values, f), (std::vector<std::size_t>{2}));
    // A fraction above 1 keeps every index.
    EXPECT_EQ(stats::top_fraction_indices({7, 2, 9}, values, 1.5), (std::vector<std::size_t>{2, 7, 9}));
    // 0.5 of 5 is 2.5 and yields 3 picks, so the count rounds up.
    EXPECT_EQ(stats::top_fraction_indices({0, 1, 3, 4, 5}, values, 0.5).size(), 3u);
    EXPECT_EQ(stats::top_fraction_indices({4, 1}, values, 0.5), (std::vector<std::size_t>{4}));  // tie: first listed
    // long lists take the general sort with the same order
    std::vector<std::size_t> many(100);
    // many lists 99 down to 0, and each index's value is its last digit. The ten indices ending in
    // 9 hold the top value and come back ascending.
    std::vector<double> vals(100);
    for (std::size_t i = 0; i < 100; ++i) {
        many[i] = 99 - i;
        vals[i] = static_cast<double>(i % 10);
    }
    const auto top = stats::top_fraction_indices(many, vals, 0.1);
    EXPECT_EQ(top, (std::vector<std::size_t>{9, 19, 29, 39, 49, 59, 69, 79, 89, 99}));
}

TEST(StatsGpKernels, FillsJitterAndCentring) {
    // matern52 is 1 at distance 0 and strictly decreasing along 0.05 steps up to about 3.
    EXPECT_EQ(stats::matern52(0.0, 0.3), 1.0);
    double prev = 1.0;
    for (double r = 0.05; r < 3; r += 0.05) {
        const double k = stats::matern52(r, 0.7);
        EXPECT_LT(k, prev);
        prev = k;
    }
    for (auto dims : {std::pair<std::size_t, std::size_t>{200, 400}, {100, 600}}) {
        std::vector<double> x(dims.first), z(dims.second);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * static_cast<double>(i));
        for (std::size_t j = 0; j < z.size(); ++j) z[j] = std::cos(0.11 * static_cast<double>(j));
        core::DenseMatrix<double> a(x.size(), z.size()), b(x.size(), z.size());
        // The serial and 4-thread fills must agree bit for bit on both shapes, and entry (i, j) is
        // matern52 of |x[i] - z[j]|.
        stats::matern52_fill(a, x, z, 0.5);
        core::set_num_threads(4);
        stats::matern52_fill_parallel(b, x, z, 0.5);
        core::set_num_threads(0);
        for (std::size_t j = 0; j < z.size(); ++j)
            for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(a(i, j), b(i, j));
        EXPECT_EQ(a(3, 5), stats::matern52(std::fabs(x[3] - z[5]), 0.5));
    }
    core::DenseMatrix<double> wrong(3, 3);
    try {
        // Two x values against a 3-row matrix throw this Fault.
        stats::matern52_fill(wrong, {1, 2}, {1, 2, 3}, 1.0);
        ADD_FAILURE();
    } catch (const core::Fault& f) {
        EXPECT_EQ(f.text(), "kernel fill: row count mismatch");
    }
    // two landmarks at one place, with rounding making the Gram slightly
    // indefinite (eigenvalue -1e-9): jitters 0 to 1e-10 all fail
    const auto k = core::DenseMatrix<double>::from_row_major({1, 1 + 1e-9, 0, 1 + 1e-9, 1, 0, 0, 0, 1}, 3, 3);
    const auto fail = stats::factor_landmark_gram(k, {0.0, 3});
    ASSERT_FALSE(fail.ok());
    EXPECT_EQ(fail.error().value, 1e-10);
    EXPECT_EQ(statistics_error_display(fail.error()),
              "Gaussian process: the 3 x 3 landmark Gram is not positive definite even at a jitter of 0.0000000001; "
              "spread the landmarks out or shorten the length scale");
    // A starting jitter of 1e-3 is the one used, and L L^T reproduces K plus 1e-3 on the diagonal.
    const auto ok = stats::factor_landmark_gram(k, {1e-3, 0}).value();
    EXPECT_EQ(ok.jitter, 1e-3);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            double s = 0;
            for (std::size_t p = 0; p < 3; ++p) s += ok.l(i, p) * ok.l(j, p);
            EXPECT_NEAR(s, k(i, j) + (i == j ? 1e-3 : 0.0), 1e-12);
        }
    // The -1 at (3, 3) is never reached, because the zero pivot at index 1 already fails. A zero
    // pivot counts as failure, not only a negative one.
    core::DenseMatrix<double> indefinite = core::DenseMatrix<double>::from_row_major({4, 2, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1}, 4, 4);
    const auto c = stats::cholesky_lower(indefinite);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().pivot, 1u);  // 1 - (2/2)^2 = 0 at pivot 1
    std::vector<double> rows = {1, 2, 3, 4, 5, 6, 7};
    // With the argument 3 and a vector of two ones, 1 is subtracted at positions 0, 1, 3, 4 and 6,
    // while positions 2 and 5 are left alone.
    stats::subtract_row_vector(rows, 3, {1, 1});
    EXPECT_EQ(rows, (std::vector<double>{0, 1, 3, 3, 4, 6, 6}));
}

TEST(StatsMatrixUtils, TrianglesBlocksAndWidening) {
    using V = std::vector<std::size_t>;
    // Offset 0 includes the diagonal, with pairs listed row by row, and offset 1 leaves the
    // diagonal out.
    auto t = stats::upper_triangle_indices(3, 0);
    EXPECT_EQ(t.first, (V{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(t.second, (V{0, 1, 2, 1, 2, 2}));
    t = stats::upper_triangle_indices(3, 1);
    EXPECT_EQ(t.first, (V{0, 0, 1}));
    EXPECT_EQ(t.second, (V{1, 2, 2}));
    // n = 1 at offset 1 and n = 0 at offset 5 return empty, while n = 5 at offset 2 throws a
    // Fault.
    EXPECT_TRUE(stats::upper_triangle_indices(1, 1).first.empty());
    EXPECT_TRUE(stats::upper_triangle_indices(0, 5).second.empty());
    EXPECT_THROW(stats::upper_triangle_indices(5, 2), core::Fault);
    // Starts 2, 6 and 10 step by 4, each range is 5 long, and ends are clipped at 11, so the last
    // two both end at 11.
    const auto b = stats::block_ranges(2, 3, 4, 5, 11);
    EXPECT_EQ(b, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 7}, {6, 11}, {10, 11}}));
    // Widening to ptrdiff_t keeps -1 and the int32 maximum unchanged.
    EXPECT_EQ(stats::widen_indices({-1, 0, 2147483647}), (std::vector<std::ptrdiff_t>{-1, 0, 2147483647}));
    EXPECT_GE(stats::n_hardware_threads(), 1u);
}
