// The Gram-matrix SVD against R's svd() on the same matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "r_session.h"
#include "stats/pca_svd.h"

using namespace quorvex;

namespace {

// n x p column-major matrix with singular values spread over [1, 50]
// (condition number 50), built as Q1 diag(s) Q2^T in R from our seed.
std::vector<double> conditioned_matrix(std::size_t n, std::size_t p, std::uint64_t seed) {
    // The Gaussian draws for the two square matrices are made in C++, so X depends only on the
    // seed. qr.Q supplies orthonormal columns, and s * t(q2) scales the rows of t(q2), giving q1
    // diag(s) q2^T. X is left defined in the R session, and the caller's svd call depends on it.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> g1(n * n), g2(p * p);
    for (double& v : g1) v = normal(rng);
    for (double& v : g2) v = normal(rng);
    rtest::set_doubles("g1", g1);
    rtest::set_doubles("g2", g2);
    const std::string dims = "n <- " + std::to_string(n) + "; p <- " + std::to_string(p) + "; ";
    return rtest::eval_doubles(dims +
                               "r <- min(n, p); q1 <- qr.Q(qr(matrix(g1, n, n)))[, 1:r, drop = FALSE];"
                               " q2 <- qr.Q(qr(matrix(g2, p, p)))[, 1:r, drop = FALSE];"
                               " s <- seq(50, 1, length.out = r); X <- q1 %*% (s * t(q2)); as.vector(X)");
}

}  // namespace

TEST(StatsPcaOracle, GramSvdMatchesRSvdTallAndWide) {
    struct Case {
        std::size_t n, p, k;
    };
    // The three cases are a tall matrix with k below p, a wide matrix with k equal to n, and a
    // square matrix with the full rank requested.
    for (const Case c : {Case{300, 12, 5}, Case{9, 160, 9}, Case{40, 40, 40}}) {
        const std::vector<double> x = conditioned_matrix(c.n, c.p, 11 + c.n);
        const auto m = core::DenseMatrix<double>::from_col_major(x, c.n, c.p);
        const auto fit = stats::pca_via_svd(m, c.k);
        ASSERT_TRUE(fit.ok());
        const auto& g = fit.value();
        // The number of returned components is the smallest of k, n and p. For example, 9 x 160
        // with k = 9 gives 9.
        const std::size_t r = std::min({c.k, c.n, c.p});
        ASSERT_EQ(g.s.size(), r);
        ASSERT_EQ(g.u.nrow(), c.n);
        ASSERT_EQ(g.u.ncol(), r);
        ASSERT_EQ(g.v.nrow(), c.p);
        ASSERT_EQ(g.v.ncol(), r);
        const std::string k = std::to_string(r);
        // svd runs on the X left by conditioned_matrix. sv stays in the session for the next two
        // calls, so these three evaluations must run in this order.
        const std::vector<double> d = rtest::eval_doubles("sv <- svd(X, nu = " + k + ", nv = " + k + "); sv$d[1:" +
                                                          k + "]");
        const std::vector<double> u = rtest::eval_doubles("as.vector(sv$u)");
        const std::vector<double> v = rtest::eval_doubles("as.vector(sv$v)");
        double worst_s = 0.0, worst_vec = 0.0;
        for (std::size_t j = 0; j < r; ++j) {
            // Singular values lie in [1, 50], so dividing by d[j] never divides by zero.
            worst_s = std::max(worst_s, std::fabs(g.s[j] - d[j]) / d[j]);
            // vectors agree up to one sign per component
            const double sign_u = (g.u(0, j) * u[j * c.n] >= 0) ? 1.0 : -1.0;
            const double sign_v = (g.v(0, j) * v[j * c.p] >= 0) ? 1.0 : -1.0;
            EXPECT_EQ(sign_u, sign_v) << "component " << j;
            for (std::size_t i = 0; i < c.n; ++i)
                worst_vec = std::max(worst_vec, std::fabs(g.u(i, j) - sign_u * u[j * c.n + i]));
            for (std::size_t i = 0; i < c.p; ++i)
                worst_vec = std::max(worst_vec, std::fabs(g.v(i, j) - sign_v * v[j * c.p + i]));
        }
        EXPECT_LT(worst_s, 1e-8) << c.n << " x " << c.p;
        EXPECT_LT(worst_vec, 1e-8) << c.n << " x " << c.p;
    }
}
