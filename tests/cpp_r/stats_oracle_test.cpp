// The statistics core against R's own functions, evaluated on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "r_session.h"
#include "stats/distributions.h"
#include "stats/gamma_fit.h"
#include "stats/kernel_smooth.h"
#include "stats/loess.h"
#include "stats/vector_helpers.h"

using namespace quorvex;

namespace {

// Relative error of got against want. Exact equality returns 0, including two equal infinities,
// and two NaNs also count as agreement. Otherwise the divisor is |want| floored at 1e-300, so want
// == 0 gives no division by zero: got = 1e-310 with want = 0 yields 1e-10.
double rel_err(double got, double want) {
    if (got == want) return 0.0;
    if (std::isnan(got) && std::isnan(want)) return 0.0;
    return std::fabs(got - want) / std::max(std::fabs(want), 1e-300);
}

// Draws depend only on the seed, so each call with the same arguments returns the same vector. The
// values reach R through set_doubles, so both sides always work on identical numbers.
std::vector<double> normal_sample(std::size_t n, std::uint64_t seed, double mean = 0.0, double sd = 1.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> dist(mean, sd);
    std::vector<double> v(n);
    for (double& x : v) x = dist(rng);
    return v;
}

// Seventeen significant digits round-trip any IEEE double, so R parses back exactly the bits the
// C++ side used as its argument.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

// The two R branches split at f = t^2 < 0.7. The t values 0.83 and 1.0 straddle that cutoff (f is
// about 0.689 and exactly 1), so both are exercised. For small f the pbeta term is the mass
// between 0 and |t|. For t <= 0 the survival is 0.5 plus that mass; otherwise it is the upper tail
// c.
TEST(StatsOracle, StudentTThroughBothBranchesAndF) {
    const std::vector<double> dfs = {0.5, 1.0, 2.5, 10.0, 100.0, 1e4, 1e6};
    const std::vector<double> ts = {-40.0, -3.0, -0.8, -0.3, 0.1, 0.5, 0.83, 1.0, 2.0, 7.5, 60.0};
    double worst = 0.0;
    for (double df : dfs) {
        for (double t : ts) {
            const double mine = stats::student_t_sf(t, df).value();
            // R's pbeta composed as the two branches do it
            const std::string f = num(t * t);
            const std::string d = num(df);
            const double e = rtest::eval_double("f <- " + f + "; df <- " + d +
                                                "; if (f < 0.7) { e <- pbeta(f/(df+f), 0.5, df/2)/2; c <- 0.5 - e }"
                                                " else { c <- pbeta(df/(df+f), df/2, 0.5)/2; e <- 0.5 - c };"
                                                " if (" + num(t) + " <= 0) e + 0.5 else c");
            // A single worst relative error over all 77 (df, t) pairs is checked once after the
            // loops.
            worst = std::max(worst, rel_err(mine, e));
        }
    }
    EXPECT_LT(worst, 1e-12);
    worst = 0.0;
    for (double df1 : {1.0, 3.0, 20.0, 1000.0})
        for (double df2 : {1.0, 7.0, 150.0, 1000.0})
            for (double x : {0.05, 0.5, 1.0, 2.5, 10.0}) {
                // Grid points with a very small df1 * x are skipped. For example, df1 = 1 and x =
                // 0.05 with df2 = 7 is skipped because 0.05 < 0.07.
                if (df1 * x < df2 / 100) continue;
                const double mine = stats::f_sf(x, df1, df2).value();
                const double r = rtest::eval_double("pf(" + num(x) + ", " + num(df1) + ", " + num(df2) +
                                                    ", lower.tail = FALSE)");
                worst = std::max(worst, rel_err(mine, r));
            }
    EXPECT_LT(worst, 1e-12);
}

TEST(StatsOracle, NormalGammaAndChiSquared) {
    std::vector<double> ps;
    // The probabilities reach down to 1e-300, so the quantile is checked deep in the lower tail as
    // well as close to 1.
    for (double p : {1e-300, 1e-20, 1e-5, 0.01, 0.2, 0.5, 0.7, 0.975, 0.999999}) ps.push_back(p);
    // set_doubles binds the vector to an R variable. eval_doubles then evaluates a vectorised call
    // on it, returning one result per element in the same order.
    rtest::set_doubles("ps", ps);
    const std::vector<double> q = rtest::eval_doubles("qnorm(ps)");
    for (std::size_t i = 0; i < ps.size(); ++i)
        EXPECT_LT(rel_err(stats::normal_quantile(ps[i]).value(), q[i]), 1e-12) << ps[i];

    const std::vector<double> xs = {-8.0, -3.0, -1.0, -0.2, 0.0, 0.3, 1.5, 4.0, 9.0, 30.0};
    rtest::set_doubles("xs", xs);
    const std::vector<double> up = rtest::eval_doubles("pnorm(xs, lower.tail = FALSE)");
    const std::vector<double> lo = rtest::eval_doubles("pnorm(xs)");
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // At x = 30 the upper tail is about 1e-198, and at x = -8 the lower tail is tiny. A 1e-13
        // relative bound therefore fails if either tail is computed as one minus the other.
        EXPECT_LT(rel_err(stats::normal_sf(xs[i]), up[i]), 1e-13) << xs[i];
        EXPECT_LT(rel_err(stats::normal_cdf(xs[i]), lo[i]), 1e-13) << xs[i];
    }

    double worst_small = 0.0, worst_large = 0.0;
    for (double shape : {0.3, 1.0, 2.5, 17.0, 400.0, 1000.0, 3e4, 1e6}) {
        for (double rel : {0.2, 0.7, 0.95, 1.0, 1.05, 1.4, 3.0}) {
            // x / scale = rel * shape, so rel spans 0.2 to 3 times the mean. For example, shape 17
            // with rel 1.05 gives x = 35.7.
            const double x = shape * rel * 2.0;  // scale 2
            const double sf = stats::gamma_sf(x, shape, 2.0).value();
            const double cdf = stats::gamma_cdf(x, shape, 2.0).value();
            const std::string args = num(x) + ", shape = " + num(shape) + ", scale = 2";
            const double r_sf = rtest::eval_double("pgamma(" + args + ", lower.tail = FALSE)");
            const double r_cdf = rtest::eval_double("pgamma(" + args + ")");
            // Points where either R tail falls below 1e-280 are dropped from both comparisons.
            if (r_sf < 1e-280 || r_cdf < 1e-280) continue;  // underflow region
            const double e = std::max(rel_err(sf, r_sf), rel_err(cdf, r_cdf));
            (shape <= 1000 ? worst_small : worst_large) = std::max(shape <= 1000 ? worst_small : worst_large, e);
        }
    }
    EXPECT_LT(worst_small, 1e-11);
    EXPECT_LT(worst_large, 1e-8);
    for (double df : {0.7, 3.0, 50.0})
        for (double x : {0.1, 2.0, 40.0, 120.0})
            EXPECT_LT(rel_err(stats::chi_squared_sf(x, df).value(),
                              rtest::eval_double("pchisq(" + num(x) + ", " + num(df) + ", lower.tail = FALSE)")),
                      1e-11);
}

TEST(StatsOracle, KolmogorovKsTestGammaFitAndNull) {
    for (double lambda : {0.2, 0.5, 0.9, 1.0, 1.3, 2.0, 3.0}) {
        // The R reference sums 2000 terms of one of two series for the Kolmogorov CDF: the theta
        // form below 1, and the alternating form from 1 upward. The lambda values cover both, and
        // the absolute tolerance 1e-14 is applied to 1 minus the sum.
        const double series =
            rtest::eval_double("k <- 1:2000; l <- " + num(lambda) +
                               "; if (l < 1) sqrt(2*pi)/l * sum(exp(-(2*k-1)^2*pi^2/(8*l^2))) else "
                               "1 - 2*sum((-1)^(k-1)*exp(-2*k^2*l^2))");
        EXPECT_NEAR(stats::kolmogorov_sf(lambda), 1.0 - series, 1e-14) << lambda;
    }
    std::mt19937_64 rng(5);
    std::gamma_distribution<double> g(2.0, 3.0);
    std::vector<double> x(300);
    for (double& v : x) v = g(rng);
    rtest::set_doubles("x", x);
    // The data come from shape 2, scale 3. The R call fixes pgamma at shape 2.2 and scale 2.7,
    // matching the two arguments passed. Only the statistic in .first is compared.
    const auto ks = stats::ks_test(x, 2.2, 2.7).value();
    EXPECT_NEAR(ks.first, rtest::eval_double("unname(ks.test(x, 'pgamma', 2.2, scale = 2.7)$statistic)"), 1e-14);

    // The large sample continues the same rng stream after the 300 draws above.
    std::vector<double> big(100000);
    for (double& v : big) v = g(rng);
    rtest::set_doubles("big", big);
    const auto fit = stats::fit_gamma(big).value();
    // The R reference for the maximum-likelihood shape solves log k - digamma k = log(mean) -
    // mean(log) on [0.5, 10], a range that contains the generating shape 2.
    const double k_r = rtest::eval_double(
        "s <- log(mean(big)) - mean(log(big)); uniroot(function(k) log(k) - digamma(k) - s, c(0.5, 10), "
        "tol = 1e-14)$root");
    EXPECT_LT(rel_err(fit.shape, k_r), 1e-10);
    // At the maximum-likelihood fit, scale equals mean / shape. So shape * scale must reproduce
    // the sample mean almost exactly.
    EXPECT_LT(rel_err(fit.shape * fit.scale, rtest::eval_double("mean(big)")), 1e-13);

    // The R reference reads these values as follows. Positive scores use shape 2, scale 0.4 and
    // weight 0.55. Other scores use shape 1.5, scale 0.6 and weight 0.45.
    const stats::NullParameters p{2.0, 0.4, 1.5, 0.6, 0.55};
    // Score 0 takes the non-positive branch. Its upper gamma tail at 0 is 1, so b = min(0.45, 0.5)
    // = 0.45, p = 0.9, and z = qnorm(0.45), about -0.126.
    for (double score : {-3.0, -0.5, 0.0, 0.2, 1.0, 4.0}) {
        const auto r = stats::null_p_value(score, p).value();
        const std::string t = score > 0 ? "0.55 * pgamma(" + num(score) + ", 2, scale = 0.4, lower.tail = FALSE)"
                                        : "0.45 * pgamma(" + num(-score) + ", 1.5, scale = 0.6, lower.tail = FALSE)";
        const double b = rtest::eval_double("min(" + t + ", 0.5)");
        // b is floored at the smallest normal double, so a one-sided tail of 0 gives a finite z
        // rather than -Inf. Positive scores flip the sign, making z positive.
        const double q = rtest::eval_double("qnorm(max(" + num(b) + ", 2.2250738585072014e-308))");
        EXPECT_LT(rel_err(r.first, 2 * b), 1e-12) << score;
        EXPECT_NEAR(r.second, score > 0 ? -q : q, 1e-12) << score;
    }
}

TEST(StatsOracle, KernelSmoothAndBandwidths) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<double> x(400), y(400), ev(150);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = u(rng);
        y[i] = std::sin(x[i]) + noise(rng);
    }
    // ev spans [-2, 12) while x lies in [0, 10). Points far enough outside the data produce NaN in
    // R, and the test requires at least one such point.
    for (double& e : ev) e = u(rng) * 1.4 - 2.0;  // some far outside: NaN
    rtest::set_doubles("x", x);
    rtest::set_doubles("y", y);
    rtest::set_doubles("ev", ev);
    const auto ks = stats::kernel_smooth(x, y, ev, 0.7).value();
    const std::vector<double> rx = rtest::eval_doubles("ksmooth(x, y, 'normal', 0.7, x.points = ev)$x");
    const std::vector<double> ry = rtest::eval_doubles("ksmooth(x, y, 'normal', 0.7, x.points = ev)$y");
    ASSERT_EQ(ks.second.size(), ry.size());
    std::size_t n_nan = 0;
    for (std::size_t i = 0; i < ry.size(); ++i) {
        // Exact equality with R's $x requires kernel_smooth to return the evaluation points in the
        // same order and with the same bits as R.
        EXPECT_EQ(ks.first[i], rx[i]);
        if (std::isnan(ry[i])) {
            EXPECT_TRUE(std::isnan(ks.second[i]));
            ++n_nan;
        } else {
            EXPECT_LT(rel_err(ks.second[i], ry[i]), 1e-12);
        }
    }
    EXPECT_GT(n_nan, 0u);

    // Each size gets its own seed, 100 + n. The Sheather-Jones bandwidth is held to 1e-9, while
    // the normal-reference bandwidth is held to 1e-14.
    for (std::size_t n : {100u, 500u, 501u, 100000u}) {
        const std::vector<double> s = normal_sample(n, 100 + n, 3.0, 2.0);
        rtest::set_doubles("s", s);
        EXPECT_LT(rel_err(stats::sheather_jones_bandwidth(s).value(), rtest::eval_double("bw.SJ(s)")), 1e-9) << n;
        EXPECT_LT(rel_err(stats::normal_reference_bandwidth(s).value(), rtest::eval_double("bw.nrd(s)")), 1e-14)
            << n;
    }
}

TEST(StatsOracle, LoessMatchesLowessAndVectorHelpersMatchR) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.2);
    const std::size_t n = 2000;
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = u(rng);
        // Every 97th point (i = 0, 97, ..., 1940) is shifted up by 8, which gives 21 outliers in
        // 2000. Matching therefore depends on the robustness iterations that iter = 3 requests.
        y[i] = std::sin(6.0 * x[i]) + noise(rng) + (i % 97 == 0 ? 8.0 : 0.0);  // gross outliers
    }
    rtest::set_doubles("x", x);
    rtest::set_doubles("y", y);
    for (double span : {0.1, 0.3, 2.0 / 3.0}) {
        const std::vector<double> mine = stats::loess_smooth(x, y, span);
        // lowess returns fits in sorted-x order, and f[o] <- l$y scatters them back to input
        // order, so loess_smooth must return fits aligned with the input. delta = 0 makes lowess
        // fit at every point instead of interpolating.
        const std::vector<double> r = rtest::eval_doubles("o <- order(x); l <- lowess(x, y, f = " + num(span) +
                                                          ", iter = 3, delta = 0); f <- numeric(length(x)); "
                                                          "f[o] <- l$y; f");
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(mine[i] - r[i]));
        EXPECT_LT(worst, 1e-7) << span;
    }
    std::vector<double> v = normal_sample(1001, 9);
    v.push_back(v[3]);  // a tie; length 1002 (even)
    rtest::set_doubles("v", v);
    EXPECT_NEAR(*stats::median(v), rtest::eval_double("median(v)"), 1e-14);
    EXPECT_NEAR(*stats::median_abs_deviation(v, 1.482602218505602),
                rtest::eval_double("mad(v, constant = 1.482602218505602)"), 1e-14);
    // Type 7 uses h = (n - 1) p on the sorted data. With n = 1002 and p = 0.1, h = 100.1
    // (0-based), so the result is sorted[100] + 0.1 * (sorted[101] - sorted[100]). p = 0 and p = 1
    // give the minimum and maximum.
    for (double p : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0})
        EXPECT_NEAR(stats::quantile(v, p), rtest::eval_double("quantile(v, " + num(p) + ", type = 7, names = FALSE)"),
                    1e-14);
}

// The embedded session can load and fit with lme4, the oracle of the mixed
// model (skipped where lme4 is not installed).
TEST(StatsOracle, EmbeddedSessionFitsLmer) {
    // requireNamespace yields TRUE or FALSE, which becomes 1 or 0. Any other result skips the
    // test.
    if (rtest::eval_double("as.numeric(requireNamespace('lme4', quietly = TRUE))") != 1.0) GTEST_SKIP();
    const double slope = rtest::eval_double(
        "unname(lme4::fixef(lme4::lmer(Reaction ~ Days + (1 | Subject), lme4::sleepstudy, REML = TRUE))[2])");
    // balanced design: the random intercept leaves the slope at the OLS one
    EXPECT_NEAR(slope, rtest::eval_double("unname(coef(lm(Reaction ~ Days, lme4::sleepstudy))[2])"), 1e-9);
}
