/*
 * Checks the entropy curve of a spectrum, the operator curve built on it and the knee point found
 * on such curves. `entropy_curve_of_spectrum` is compared with closed forms. The operator curve
 * uses an exact dense SVD below 5000 rows and a seeded randomised SVD from 5000 on.
 * `find_knee_point` is compared with `knee_brute_force`, a direct two-line least-squares search.
 * `operator_knee_time` must equal the knee of the operator's own curve.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "core/fault.h"
#include "linalg/entropy_curve.h"
#include "linalg/knee_point.h"
#include "linalg/randomised_svd.h"
#include "linalg_test_util.h"

using namespace quorvex;
using namespace quorvex::linalg;
using namespace quorvex::linalg::testing;

namespace {

// Knee by direct least squares: for every break b, a line through points
// 0..b judged on 0..b plus a line through b-1..n-1 judged on b..n-1.
std::size_t knee_brute_force(const std::vector<double>& y) {
    const std::size_t n = y.size();
    // Least-squares slope and intercept of y over the inclusive range lo..hi, with the index as x.
    auto fit = [&](std::size_t lo, std::size_t hi) {  // inclusive
        Eigen::MatrixXd a(static_cast<Eigen::Index>(hi - lo + 1), 2);
        Eigen::VectorXd b(a.rows());
        for (std::size_t i = lo; i <= hi; ++i) {
            a(static_cast<Eigen::Index>(i - lo), 0) = static_cast<double>(i);
            a(static_cast<Eigen::Index>(i - lo), 1) = 1.0;
            b(static_cast<Eigen::Index>(i - lo)) = y[i];
        }
        return Eigen::Vector2d(a.colPivHouseholderQr().solve(b));
    };
    std::size_t best = 1;
    double best_err = std::numeric_limits<double>::infinity();
    for (std::size_t b = 1; b + 1 < n; ++b) {
        // The right line starts one point early, at b − 1, but is scored only from b on.
        const Eigen::Vector2d f = fit(0, b), g = fit(b - 1, n - 1);
        double e = 0.0;
        for (std::size_t i = 0; i <= b; ++i) e += std::fabs(f(0) * static_cast<double>(i) + f(1) - y[i]);
        for (std::size_t i = b; i < n; ++i) e += std::fabs(g(0) * static_cast<double>(i) + g(1) - y[i]);
        // A break must beat the best so far by more than 1e-9, so among near-equal errors the
        // earliest break wins.
        if (e < best_err - 1e-9) {
            best_err = e;
            best = b;
        }
    }
    return best;
}

// A CSR-style matrix with three entries in every row and one indptr end appended per row.
CompressedSparseMatrix<double> tall_operator(std::size_t nrow) {
    // nrow x 3: column j holds a constant 1 / (j + 1) in every row, plus a
    // little variation so the singular values differ.
    CompressedSparseMatrix<double> m;
    m.nrow = nrow;
    m.ncol = 3;
    m.indptr.push_back(0);
    for (std::size_t r = 0; r < nrow; ++r) {
        for (std::size_t j = 0; j < 3; ++j) {
            m.indices.push_back(j);
            m.data.push_back(1.0 / static_cast<double>(j + 1) + 0.01 * std::sin(static_cast<double>(r * (j + 2))));
        }
        m.indptr.push_back(m.data.size());
    }
    return m;
}

}  // namespace

TEST(LinalgEntropy, CurveOfKnownSpectra) {
    const double eps = std::numeric_limits<double>::epsilon();
    for (std::size_t r : {1u, 4u, 10u}) {
        const auto c = entropy_curve_of_spectrum(std::vector<double>(r, 0.7), 5);
        // r equal singular values normalise to 1/r each, plus epsilon, so every power gives
        // entropy ln r.
        const double q = 1.0 / static_cast<double>(r) + eps;
        for (double h : c) {
            EXPECT_NEAR(h, -static_cast<double>(r) * q * std::log(q), 1e-12);
            EXPECT_NEAR(h, std::log(static_cast<double>(r)), 1e-12);
        }
    }
    const auto single = entropy_curve_of_spectrum(std::vector<double>{2.0, 0.0, 0.0}, 3);
    // One nonzero value gives weights 1 + eps, eps and eps at every power.
    for (double h : single) EXPECT_NEAR(h, -(1 + eps) * std::log(1 + eps) - 2 * eps * std::log(eps), 1e-18);
    EXPECT_TRUE(entropy_curve_of_spectrum(std::vector<double>{1.0}, 0).empty());
    // Zero powers give an empty curve; an empty spectrum gives one zero per power.
    EXPECT_EQ(entropy_curve_of_spectrum(std::vector<double>{}, 3), (std::vector<double>{0, 0, 0}));
    // Entropy falls as the power grows when the spectrum is spread.
    const auto spread = entropy_curve_of_spectrum(std::vector<double>{1.0, 0.8, 0.5, 0.2}, 6);
    for (std::size_t t = 1; t < spread.size(); ++t) EXPECT_LT(spread[t], spread[t - 1]);
}

TEST(LinalgEntropy, DenseBelowFiveThousandRowsSparseFromThere) {
    const auto small = tall_operator(4999);
    const auto large = tall_operator(5000);
    const auto dense_curve = von_neumann_entropy_curve(small, 8).value();
    const Eigen::BDCSVD<Eigen::MatrixXd> exact(to_eigen(small));
    std::vector<double> s(exact.singularValues().data(), exact.singularValues().data() + 3);
    // At 4999 rows the curve must equal the one from the exact singular values, bit for bit.
    EXPECT_EQ(dense_curve, entropy_curve_of_spectrum(s, 8));

    const auto sparse_curve = von_neumann_entropy_curve(large, 8).value();
    const auto rs = sparse_randomised_svd(large, 3, 42).value();
    // At 5000 rows it must equal the curve of a rank-3 randomised SVD with seed 42, and a second
    // call must repeat it exactly.
    EXPECT_EQ(sparse_curve, entropy_curve_of_spectrum(rs.singular_values, 8));
    EXPECT_EQ(sparse_curve, von_neumann_entropy_curve(large, 8).value());
    // One more row barely moves the spectrum.
    for (std::size_t t = 0; t < 8; ++t) EXPECT_NEAR(sparse_curve[t], dense_curve[t], 1e-4);
    // The CSC form of the same matrix must give the same curve as the row form.
    EXPECT_EQ(von_neumann_entropy_curve(to_csc(small), 8).value(), dense_curve);
}

TEST(LinalgEntropy, KneePointTableAndBruteForce) {
    // The first two values already make a knee at 1; a straight line and a flat line both fall
    // back to break 1.
    EXPECT_EQ(find_knee_point<double>({5.0, -1.0, 7.0}), 1u);
    EXPECT_EQ(find_knee_point<double>({1, 2, 3, 4, 5, 6}), 1u);
    EXPECT_EQ(find_knee_point<double>({10, 5, 1, 0.9, 0.8, 0.7}), 2u);
    EXPECT_EQ(find_knee_point<float>({10, 5, 1, 0.9f, 0.8f, 0.7f}), 2u);
    EXPECT_EQ(find_knee_point<double>(std::vector<double>(9, 2.5)), 1u);
    try {
        find_knee_point<double>({1.0, 2.0});
        FAIL();
    } catch (const core::Fault& f) {
        EXPECT_EQ(f.text(), "Cannot find knee point on vector of length < 3");
    }
    // Random decaying curves agree with a direct least-squares search.
    core::Xoshiro256pp rng(17);
    for (int trial = 0; trial < 20; ++trial) {
        // Lengths 5..44, so every curve has at least one break in 1..n − 2.
        const std::size_t n = 5 + rng.next_u64() % 40;
        std::vector<double> y(n);
        const double rate = 0.05 + core::u53(rng.next_u64());
        for (std::size_t i = 0; i < n; ++i)
            y[i] = std::exp(-rate * static_cast<double>(i)) + 0.01 * core::u53(rng.next_u64());
        const std::size_t b = find_knee_point(y);
        ASSERT_GE(b, 1u);
        ASSERT_LE(b, n - 2);
        EXPECT_EQ(b, knee_brute_force(y)) << "trial " << trial;
    }
}

TEST(LinalgEntropy, KneeTimeOfAnOperator) {
    // Diagonal operator with a spread spectrum: the knee of its curve.
    CooMatrix<double> coo;
    coo.n = 30;
    for (std::size_t i = 0; i < 30; ++i) {
        coo.rows.push_back(i);
        coo.cols.push_back(i);
        // The diagonal entries 0.8^i are the singular values, spread over several orders of
        // magnitude.
        coo.values.push_back(std::pow(0.8, static_cast<double>(i)));
    }
    const auto op = coo_to_csr(coo);
    const auto curve = von_neumann_entropy_curve(op, 40).value();
    const std::size_t t = operator_knee_time(op, 40).value();
    EXPECT_EQ(t, find_knee_point(curve));
    EXPECT_EQ(t, knee_brute_force(curve));
    // A power count of 2 gives a curve shorter than 3, so the knee search throws.
    EXPECT_THROW(operator_knee_time(op, 2), core::Fault);
}
