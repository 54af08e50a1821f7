// The methods layer of the statistics library against R's own functions:
// digamma terms, the GSVA tables and the uniformity of random index sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "r_session.h"
#include "stats_methods/gsea.h"
#include "stats_methods/gsva_tables.h"

using namespace quorvex;
namespace sm = quorvex::stats_methods;

namespace {

// %.17g prints enough significant digits for a double to read back exactly, so R sees the same
// argument as the C++ code.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

// Worst error is measured relative to max(1, |r|), so results near zero are judged by absolute
// difference.
TEST(StatsMethodsOracle, DigammaTermsAgreeWithR) {
    const std::vector<std::size_t> counts = {1, 2, 3, 7, 40, 999, 123456, 5000000};
    double worst = 0.0;
    for (std::size_t a : counts)
        for (std::size_t b : counts) {
            const double r = rtest::eval_double("digamma(" + num(static_cast<double>(a)) + ") - digamma(" +
                                                num(static_cast<double>(b)) + " + 1)");
            // beta_mean_log(a, b) is compared with digamma(a) - digamma(b + 1) for every pair of
            // counts.
            const double mine = sm::beta_mean_log(a, b);
            worst = std::max(worst, std::fabs(mine - r) / std::max(1.0, std::fabs(r)));
        }
    EXPECT_LT(worst, 1e-13);
    worst = 0.0;
    const std::vector<std::size_t> c = {0, 4, 17, 250, 3};
    for (std::size_t sample_size : {1, 2, 9, 1000}) {
        for (std::size_t index = 0; index < c.size(); ++index) {
            // r_mod cycles over half the sample size rounded up: for size 9 the modulus is 5, so
            // index 4 gives 4, and for size 1 it is always 0.
            const std::size_t r_mod = index % ((sample_size + 1) / 2);
            const double r = rtest::eval_double("digamma(" + num(static_cast<double>(c[index])) +
                                                " + 1) - digamma(" + num(static_cast<double>(sample_size)) +
                                                " + 1 - " + num(static_cast<double>(r_mod)) + ")");
            const auto mine = sm::log_correction_term(c, index, sample_size);
            worst = std::max(worst, std::fabs(mine.d - r) / std::max(1.0, std::fabs(r)));
            // The flag must be set exactly when exp(d) >= 0.5, that is when d >= -ln 2.
            EXPECT_EQ(mine.flag, std::exp(r) >= 0.5) << sample_size << " " << index;
        }
    }
    EXPECT_LT(worst, 1e-13);
}

TEST(StatsMethodsOracle, GsvaTablesAgainstPnormAndPpois) {
    const auto normal = sm::build_normal_cdf_table();
    // The table must have 16001 entries, matching pnorm from -8 to 8 in steps of 0.001.
    const std::vector<double> p = rtest::eval_doubles("pnorm((-8000:8000) / 1000)");
    ASSERT_EQ(p.size(), normal.values.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) worst = std::max(worst, std::fabs(normal.values[i] - p[i]));
    EXPECT_LT(worst, 7.5e-8);
    EXPECT_GT(worst, 1e-9);  // the approximation's own error, not R's pnorm

    const auto poisson = sm::build_poisson_cdf_table();
    // sapply returns one column per lambda, from 0.1 to 10, holding k = 0..50, so row r of the
    // table sits at q[r * 51 + k].
    const std::vector<double> q = rtest::eval_doubles("as.vector(sapply((1:100) / 10, function(l) ppois(0:50, l)))");
    ASSERT_EQ(q.size(), 100u * 51u);
    worst = 0.0;
    for (std::size_t r = 0; r < 100; ++r)
        for (std::size_t k = 0; k < 51; ++k)
            worst = std::max(worst, std::fabs(poisson.rows[r][k] - q[r * 51 + k]) / q[r * 51 + k]);
    EXPECT_LT(worst, 1e-14);
}

TEST(StatsMethodsOracle, InclusionCountsPassRsChiSquaredTest) {
    const std::size_t n = 100;
    const auto sets = sm::random_index_sets_parallel(20000, 10, n, 7, true);
    std::vector<double> counts(n, 0.0);
    for (const auto& s : sets)
        for (std::size_t v : s) counts[v - 1] += 1.0;
    rtest::set_doubles("inclusion", counts);
    EXPECT_GT(rtest::eval_double("chisq.test(inclusion)$p.value"), 1e-3);
    // a sampler that never drew index n - 1 would fail the same test
    EXPECT_LT(rtest::eval_double("x <- inclusion; x[1] <- x[1] + x[100]; x[100] <- 0; chisq.test(x)$p.value"), 1e-3);
}
