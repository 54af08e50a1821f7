/*
 * Tests the single-pass Lanczos solver, its Ritz-pair extraction and the dense helpers it relies
 * on. run_lanczos builds the Krylov recurrence once, and ritz_pairs then reads either end of the
 * spectrum from that result, so one run serves both the largest and the smallest checks. Values
 * are compared with Eigen's dense self-adjoint solver on the same matrix, and vectors are checked
 * through the residual ||A v - λ v||. Other cases pin bit-identical output at any thread count,
 * error values for empty or non-finite input, and a Fault for malformed structure.
 */
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "linalg/dense_helpers.h"
#include "linalg/lanczos.h"
#include "linalg_test_util.h"

using namespace quorvex;
using namespace quorvex::linalg;
using namespace quorvex::linalg::testing;
using Kind = core::EmbeddingError::Kind;

namespace {

// Largest ||A v - lambda v|| over the returned pairs.
double worst_residual(const Eigen::MatrixXd& a, const RitzPairs& p) {
    // Starting from 0 means an empty set of pairs reports a residual of 0.
    double worst = 0.0;
    for (std::size_t q = 0; q < p.values.size(); ++q) {
        Eigen::VectorXd v(a.rows());
        // p.rows is row-major: rows[i][q] is component i of pair q, so this gathers column q.
        for (Eigen::Index i = 0; i < a.rows(); ++i) v(i) = p.rows[static_cast<std::size_t>(i)][q];
        // Ritz values are stored as float and are widened before the product.
        worst = std::max(worst, (a * v - static_cast<double>(p.values[q]) * v).norm());
    }
    return worst;
}

// Sparse symmetric n x n matrix with a bulk spectrum in about [-1, 1] and
// three well-separated eigenvalues at each end.
CompressedSparseMatrix<double> separated_matrix(std::size_t n, std::uint64_t seed) {
    auto noise = random_symmetric(n, 3.0 / static_cast<double>(n), seed);
    // Every diagonal cell is stored once; six of them get the outliers.
    const double ends[6] = {10.0, 8.0, 6.0, -10.0, -8.0, -6.0};
    // The noise is scaled before the outliers are added, which keeps the bulk small next to them.
    for (auto& v : noise.data) v *= 0.2;
    for (std::size_t i = 0; i < 6; ++i) {
        // The six rows are spaced n / 6 apart; for n = 2000 they are 0, 333, 666, 999, 1332 and
        // 1665.
        const std::size_t r = i * (n / 6);
        for (std::size_t p = noise.indptr[r]; p < noise.indptr[r + 1]; ++p)
            if (noise.indices[p] == r) noise.data[p] += ends[i];
    }
    return noise;
}

}  // namespace

TEST(LinalgLanczos, FullKrylovSpaceMatchesDenseSolver) {
    const auto m = random_symmetric(40, 0.15, 4);
    const Eigen::MatrixXd a = to_eigen(m);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(a);
    const auto res = run_lanczos(m, 5, 42).value();  // m = min(40, 50): the whole space
    // Both ends are read from the same recurrence result without a second run.
    for (bool largest : {true, false}) {
        const auto p = ritz_pairs(res, 5, largest).value();
        ASSERT_EQ(p.values.size(), 5u);
        for (std::size_t q = 0; q < 5; ++q) {
            // The dense eigenvalues are ascending, so the q-th largest is at index 39 - q.
            const Eigen::Index idx = largest ? 39 - static_cast<Eigen::Index>(q) : static_cast<Eigen::Index>(q);
            EXPECT_NEAR(p.values[q], dense.eigenvalues()(idx), 1e-5);
        }
        EXPECT_LE(worst_residual(a, p), 1e-4);
    }
    // The f32 matrix runs the same f64 iteration.
    CompressedSparseMatrix<float> mf = csr_from_parts(std::vector<float>(m.data.begin(), m.data.end()), m.indices,
                                                      m.indptr, m.nrow, m.ncol);
    // The float matrix gives the same top values within 1e-4.
    const auto pf = lanczos_eigen(mf, 3, 42).value();
    for (std::size_t q = 0; q < 3; ++q) EXPECT_NEAR(pf.values[q], dense.eigenvalues()(39 - static_cast<Eigen::Index>(q)), 1e-4);
}

TEST(LinalgLanczos, SeparatedExtremesOfALargeMatrix) {
    const auto m = separated_matrix(2000, 9);
    const Eigen::MatrixXd a = to_eigen(m);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(a, Eigen::EigenvaluesOnly);
    // 3 is the same count that is then passed to ritz_pairs for each end.
    const auto res = run_lanczos(m, 3, 1).value();
    const auto top = ritz_pairs(res, 3, true).value();
    const auto bottom = ritz_pairs(res, 3, false).value();
    for (std::size_t q = 0; q < 3; ++q) {
        EXPECT_NEAR(top.values[q], dense.eigenvalues()(1999 - static_cast<Eigen::Index>(q)), 1e-4);
        EXPECT_NEAR(bottom.values[q], dense.eigenvalues()(static_cast<Eigen::Index>(q)), 1e-4);
    }
    EXPECT_LE(worst_residual(a, top), 1e-4);
    EXPECT_LE(worst_residual(a, bottom), 1e-4);
}

TEST(LinalgLanczos, BitIdenticalForAnyThreadCountAndSeedDependent) {
    const auto m = separated_matrix(5000, 3);  // parallel product and normalisation
    const auto one = with_threads(1, [&] { return lanczos_eigen(m, 2, 7).value(); });
    const auto many = with_threads(3, [&] { return lanczos_eigen(m, 2, 7).value(); });
    // Exact equality: the parallel reductions must not change a single bit.
    EXPECT_EQ(one.values, many.values);
    EXPECT_EQ(one.rows, many.rows);
    const auto first = with_threads(1, [&] { return run_lanczos(m, 0, 7).value(); });
    const auto other = with_threads(1, [&] { return run_lanczos(m, 0, 8).value(); });
    // Changing only the seed changes the first basis vector, so the start vector depends on the
    // seed.
    EXPECT_NE(other.basis[0], first.basis[0]);
}

TEST(LinalgLanczos, SmallAndDegenerateCases) {
    CompressedSparseMatrix<double> empty = csr_from_parts<double>({}, {}, {0}, 0, 0);
    // An empty matrix yields an error value of kind EmptyData rather than a thrown Fault.
    EXPECT_EQ(run_lanczos(empty, 2, 1).error().kind, Kind::EmptyData);

    const auto single = csr_from_parts<double>({-3.5}, {0}, {0, 1}, 1, 1);
    // Two pairs are asked of a 1 x 1 matrix, and only one comes back.
    const auto p1 = lanczos_eigen(single, 2, 1).value();
    ASSERT_EQ(p1.values.size(), 1u);
    EXPECT_EQ(p1.values[0], -3.5f);
    // Only the magnitude of the vector is checked, because its sign may be either.
    EXPECT_EQ(std::fabs(p1.rows[0][0]), 1.0f);

    CooMatrix<double> eye;
    eye.n = 50;
    for (std::size_t i = 0; i < 50; ++i) {
        eye.rows.push_back(i);
        eye.cols.push_back(i);
        eye.values.push_back(1.0);
    }
    const auto res_eye = run_lanczos(coo_to_csr(eye), 4, 1).value();
    // On the identity, any start vector is already an eigenvector, so the recurrence stops after
    // one step and yields a single pair.
    EXPECT_EQ(res_eye.n_steps, 1u);
    EXPECT_EQ(ritz_pairs(res_eye, 4, true).value().values, (std::vector<float>{1.0f}));

    const auto m = random_symmetric(60, 0.1, 2);
    const auto r0 = run_lanczos(m, 0, 1).value();
    // With 0 requested pairs on a 60-row matrix, the run still takes 30 steps.
    EXPECT_EQ(r0.n_steps, 30u);
    const auto p0 = ritz_pairs(r0, 0, true).value();
    EXPECT_TRUE(p0.values.empty());
    // With 0 pairs, the row list keeps one empty row for each of the 60 matrix rows.
    EXPECT_EQ(p0.rows.size(), 60u);
    EXPECT_TRUE(p0.rows[0].empty());

    // A CSC input gives the pairs of the same matrix in CSR.
    EXPECT_EQ(lanczos_eigen(to_csc(m), 3, 5).value().rows, lanczos_eigen(m, 3, 5).value().rows);
}

TEST(LinalgLanczos, NonFiniteInputIsAnErrorValue) {
    auto m = random_symmetric(30, 0.2, 6);
    // A NaN value gives an error value that the caller must check with ok().
    m.data[3] = std::numeric_limits<double>::quiet_NaN();
    auto res = lanczos_eigen(m, 2, 1);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(core::embedding_error_display(res.error()),
              "The Eigen Eigen decomposition failed - please verify the data");
    // Column index 30 is out of range for a 30-column matrix. A structure fault like this is
    // thrown as a Fault rather than returned as an error.
    m.indices[0] = 30;
    EXPECT_THROW(lanczos_eigen(m, 2, 1), core::Fault);
}

TEST(LinalgLanczos, DenseHelpers) {
    // Two empty vectors have a dot product of 0.
    EXPECT_EQ(dot_checked(std::vector<double>{}, std::vector<double>{}), 0.0);
    try {
        dot_checked(std::vector<double>(3), std::vector<double>(2));
        FAIL();
    } catch (const core::Fault& f) {
        // The message lists both lengths, the first argument's first.
        EXPECT_EQ(f.text(), "Vectors have different lengths: [3, 2]");
    }
    // Serial (4095) and parallel (4096+) normalisation agree with the formula.
    for (std::size_t n : {4095u, 4096u, 10000u}) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<double>(i));
        const double norm = std::sqrt(dot_checked(v, v));
        auto w = v;
        with_threads(4, [&] { normalise_vector(w); return 0; });
        // Exact equality in all three cases shows that every element is divided by the same norm,
        // whichever path runs.
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(w[i], v[i] / norm);
    }
    std::vector<double> zero(5, 0.0);
    // A zero vector has norm 0, and dividing by it gives NaN; no special case is made.
    normalise_vector(zero);
    EXPECT_TRUE(std::isnan(zero[0]));

    const double y[4] = {3.0, 0.0, 0.0, 4.0};
    // y has norm 5, and kl_weight is 1 - 0.25.
    const auto w = dreams_term_weights<double>(y, 4, 2.0, 0.25, 4.0);
    EXPECT_EQ(w.scale, 2.5);
    EXPECT_EQ(w.kl_weight, 0.75);
    EXPECT_EQ(w.reference_weight, 0.03125);
    // With no data the scale is 0, and kl_weight is 1 - 1.0 = 0.
    const auto w1 = dreams_term_weights<float>(nullptr, 0, 2.0, 1.0f, 4.0f);
    EXPECT_EQ(w1.scale, 0.0f);
    EXPECT_EQ(w1.kl_weight, 0.0f);
    EXPECT_EQ(w1.reference_weight, 0.5f);
}
