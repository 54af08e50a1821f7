/*
 * Checks the randomised SVD against spectra that are known by construction or computed exactly.
 * The dense tests build matrices in Eigen and pass them in as core::DenseMatrix copies or strided
 * views. They then turn the factors back into Eigen to test reconstruction and orthonormality. The
 * sparse tests compare thread counts, CSR against CSC input, and seeds, all bit for bit. The last
 * tests pin csr_times_dense to the Eigen product and check the moments of standard_normal draws.
 */
#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <cmath>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "core/normal.h"
#include "linalg/randomised_svd.h"
#include "linalg_test_util.h"

using namespace quorvex;
using namespace quorvex::linalg;
using namespace quorvex::linalg::testing;
using Kind = core::EmbeddingError::Kind;

namespace {

// 400 x 80 matrix of rank 5 with singular values 50, 20, 10, 5, 1.
Eigen::MatrixXd rank_five() {
    // The fixed seed 5 makes the matrix identical on every run, so the tight tolerances below hold
    // for one known input rather than a random one.
    core::Xoshiro256pp rng(5);
    auto gauss = [&](Eigen::Index r, Eigen::Index c) {
        Eigen::MatrixXd m(r, c);
        for (Eigen::Index j = 0; j < c; ++j)
            for (Eigen::Index i = 0; i < r; ++i) m(i, j) = core::standard_normal(rng);
        return m;
    };
    // Multiplying the full Householder Q by a 400 x 5 identity keeps its first five columns, which
    // form an orthonormal basis. With V built the same way, U diag(s) V^T has exactly the singular
    // values in s, up to rounding.
    const Eigen::MatrixXd u = Eigen::HouseholderQR<Eigen::MatrixXd>(gauss(400, 5)).householderQ() *
                              Eigen::MatrixXd::Identity(400, 5);
    const Eigen::MatrixXd v = Eigen::HouseholderQR<Eigen::MatrixXd>(gauss(80, 5)).householderQ() *
                              Eigen::MatrixXd::Identity(80, 5);
    Eigen::VectorXd s(5);
    s << 50, 20, 10, 5, 1;
    return u * s.asDiagonal() * v.transpose();
}

// Eigen::MatrixXd is column-major by default, so its raw buffer is already in the layout
// from_col_major expects.
core::DenseMatrix<double> to_dense(const Eigen::MatrixXd& m) {
    return core::DenseMatrix<double>::from_col_major(std::vector<double>(m.data(), m.data() + m.size()),
                                                     static_cast<std::size_t>(m.rows()),
                                                     static_cast<std::size_t>(m.cols()));
}

// Copies element by element through d(i, j), so it works for any storage order or stride of d,
// views included.
Eigen::MatrixXd eig(const core::DenseMatrix<double>& d) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(d.nrow()), static_cast<Eigen::Index>(d.ncol()));
    for (std::size_t i = 0; i < d.nrow(); ++i)
        for (std::size_t j = 0; j < d.ncol(); ++j) m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = d(i, j);
    return m;
}

// Exact equality, not a tolerance: the tests use it to demand bit-identical factors for equal
// seeds, thread counts and input formats.
bool same_factors(const SvdFactors<double>& a, const SvdFactors<double>& b) {
    return a.singular_values == b.singular_values && a.u.to_col_major() == b.u.to_col_major() &&
           a.v.to_col_major() == b.v.to_col_major();
}

}  // namespace

TEST(LinalgSvd, DenseFormRecoversTheSpectrumOfALowRankMatrix) {
    const Eigen::MatrixXd a = rank_five();
    const auto f = randomised_svd(to_dense(a), 5, 42).value();
    // The dense form returns all 10 sketch values here, not just the k = 5 asked for.
    ASSERT_EQ(f.singular_values.size(), 10u);  // l = k + min(k, 10)
    const double expect[5] = {50, 20, 10, 5, 1};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(f.singular_values[static_cast<std::size_t>(i)], expect[i], 1e-8);
    // The matrix has rank 5, so the five extra values carry only rounding noise.
    for (std::size_t i = 5; i < 10; ++i) EXPECT_LT(f.singular_values[i], 1e-8);
    // The factors reconstruct the matrix.
    const Eigen::MatrixXd u = eig(f.u), v = eig(f.v);
    const Eigen::VectorXd s = Eigen::Map<const Eigen::VectorXd>(f.singular_values.data(), 10);
    // This is the largest absolute entry error of U diag(s) V^T against the input over all ten
    // columns; the next check tests that those columns are orthonormal.
    EXPECT_LT((u * s.asDiagonal() * v.transpose() - a).cwiseAbs().maxCoeff(), 1e-10);
    EXPECT_LT((u.transpose() * u - Eigen::MatrixXd::Identity(10, 10)).cwiseAbs().maxCoeff(), 1e-10);

    // A row-major view of the same matrix gives the same spectrum.
    const std::vector<double> rm = to_dense(a).to_row_major();
    // Row stride 80 and column stride 1 describe the row-major buffer as the same 400 x 80 matrix,
    // so only the storage order differs from f.
    const auto view = core::DenseMatrix<double>::view(rm.data(), 400, 80, 80, 1);
    const auto g = randomised_svd(view, 5, 42).value();
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(g.singular_values[i], f.singular_values[i], 1e-9);

    // A strided view (every other column) equals a copy of those columns.
    const auto strided = core::DenseMatrix<double>::view(rm.data(), 400, 40, 80, 2);
    // A column stride of 2 over the 80-wide row-major buffer picks columns 0, 2, ..., 78, which is
    // exactly what this copy builds.
    Eigen::MatrixXd even(400, 40);
    for (Eigen::Index j = 0; j < 40; ++j) even.col(j) = a.col(2 * j);
    // k = 3 gives a sketch width of 3 + 3 = 6. Both forms use the same seed, so their values agree
    // to 1e-9.
    const auto h1 = randomised_svd(strided, 3, 9).value();
    const auto h2 = randomised_svd(to_dense(even), 3, 9).value();
    for (std::size_t i = 0; i < h1.singular_values.size(); ++i)
        EXPECT_NEAR(h1.singular_values[i], h2.singular_values[i], 1e-9);

    // Same seed, same factors.
    EXPECT_TRUE(same_factors(f, randomised_svd(to_dense(a), 5, 42).value()));
}

TEST(LinalgSvd, DenseFormWidthAndEmptyCases) {
    const Eigen::MatrixXd a = Eigen::MatrixXd::Random(30, 6);
    const auto f = randomised_svd(to_dense(a), 4, 1).value();  // 4 + 4 > 6: the full width
    // The width 8 is capped at the 6 columns, so the sketch spans the whole column space and the
    // values match JacobiSVD to 1e-10.
    EXPECT_EQ(f.singular_values.size(), 6u);
    const Eigen::JacobiSVD<Eigen::MatrixXd> exact(a);
    for (Eigen::Index i = 0; i < 6; ++i) EXPECT_NEAR(f.singular_values[static_cast<std::size_t>(i)], exact.singularValues()(i), 1e-10);
    // k = 0 is not an error: it yields no values and a U that keeps the input's 30 rows but has no
    // columns.
    const auto z = randomised_svd(to_dense(a), 0, 1).value();
    EXPECT_TRUE(z.singular_values.empty());
    EXPECT_EQ(z.u.nrow(), 30u);
    EXPECT_EQ(z.u.ncol(), 0u);
    // A matrix with no rows also succeeds, with an empty spectrum, even though k = 2 was asked
    // for.
    const auto e = randomised_svd(core::DenseMatrix<double>(0, 4), 2, 1).value();
    EXPECT_TRUE(e.singular_values.empty());
    // f32 instance
    core::DenseMatrix<float> af(30, 6);
    for (std::size_t i = 0; i < 30; ++i)
        for (std::size_t j = 0; j < 6; ++j) af.at(i, j) = static_cast<float>(a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)));
    const auto ff = randomised_svd(af, 3, 1).value();  // 3 + 3 = 6: the full width
    // This is float precision, hence the looser 1e-4 bound on the leading value.
    EXPECT_NEAR(ff.singular_values[0], exact.singularValues()(0), 1e-4);
    // Non-finite input is an error value.
    auto bad = to_dense(a);
    bad.at(3, 3) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(core::embedding_error_display(randomised_svd(bad, 2, 1).error()),
              "The Eigen SVD failed - please verify the data");
}

TEST(LinalgSvd, SparseFormAgreesAcrossFormatsSeedsAndThreads) {
    // Uses the shared random_csr from the test utilities, which stores ascending columns with
    // values in [-1, 1).
    auto m = random_csr(900, 120, 0.05, 31);
    // Give it a decaying spectrum so the leading values are well resolved.
    for (std::size_t r = 0; r < m.nrow; ++r)
        for (std::size_t p = m.indptr[r]; p < m.indptr[r + 1]; ++p)
            m.data[p] *= std::exp(-0.05 * static_cast<double>(m.indices[p]));
    // with_threads resets the worker count to the default after each call, so these runs leave no
    // thread setting behind for later tests.
    const auto one = with_threads(1, [&] { return sparse_randomised_svd(m, 4, 42).value(); });
    const auto many = with_threads(3, [&] { return sparse_randomised_svd(m, 4, 42).value(); });
    // The CSC copy must give bit-identical factors, so the result cannot depend on the input's
    // storage format.
    const auto from_csc = sparse_randomised_svd(to_csc(m), 4, 42).value();
    EXPECT_TRUE(same_factors(one, many));
    EXPECT_TRUE(same_factors(one, from_csc));
    // Unlike the dense form, the sparse form returns exactly k values and k columns of U, not the
    // oversampled width.
    ASSERT_EQ(one.singular_values.size(), 4u);
    EXPECT_EQ(one.u.ncol(), 4u);
    EXPECT_EQ(one.v.nrow(), 120u);
    // The reference is BDCSVD of the densified matrix, with a tolerance relative to the largest
    // singular value.
    const Eigen::BDCSVD<Eigen::MatrixXd> exact(to_eigen(m));
    for (Eigen::Index i = 0; i < 4; ++i)
        EXPECT_NEAR(one.singular_values[static_cast<std::size_t>(i)], exact.singularValues()(i), 1e-3 * exact.singularValues()(0));
    // A different seed must change the factors, which shows the seed drives the sketch.
    EXPECT_FALSE(same_factors(one, sparse_randomised_svd(m, 4, 43).value()));

    // k = 0 succeeds with no values, but U keeps all 900 rows.
    const auto zero = sparse_randomised_svd(m, 0, 1).value();
    EXPECT_TRUE(zero.singular_values.empty());
    EXPECT_EQ(zero.u.nrow(), 900u);
    // Asking for 4 values from a matrix with only 3 columns gives an SvdFailed error rather than a
    // shorter result.
    EXPECT_EQ(sparse_randomised_svd(random_csr(5, 3, 0.5, 1), 4, 1).error().kind, Kind::SvdFailed);
    // A matrix with no stored values fails even at k = 0. The empty dense case above succeeds
    // instead.
    EXPECT_EQ(sparse_randomised_svd(csr_from_parts<double>({}, {}, {0}, 0, 3), 0, 1).error().kind, Kind::SvdFailed);
}

TEST(LinalgSvd, CsrTimesDenseIsTheDenseProduct) {
    const auto m = random_csr(70, 50, 0.1, 3);
    // b is read as a 50 x 3 row-major block, where b[i * 3 + j] is row i, column j. This matches
    // the Map below and the output layout out[r * 3 + j].
    std::vector<double> b(50 * 3);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::cos(static_cast<double>(i));
    const auto out = csr_times_dense(m, b, 3);
    const Eigen::MatrixXd bd = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(b.data(), 50, 3);
    const Eigen::MatrixXd expect = to_eigen(m) * bd;
    for (std::size_t r = 0; r < 70; ++r)
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(out[r * 3 + j], expect(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(j)), 1e-13);
    // A 30-value b is too short for 50 rows times 3 columns, and the mismatch is a thrown Fault,
    // not an error value.
    EXPECT_THROW(csr_times_dense(m, std::vector<double>(3 * 10), 3), core::Fault);
}

TEST(LinalgSvd, NormalDrawsHaveUnitMoments) {
    // The fixed ChaCha12 seed keeps the draws, and so the pass or fail, the same on every run.
    core::ChaCha12 rng(9);
    const int n = 200000;
    double s1 = 0, s2 = 0, s4 = 0;
    int tail = 0;
    for (int i = 0; i < n; ++i) {
        const double x = core::standard_normal(rng);
        s1 += x;
        s2 += x * x;
        s4 += x * x * x * x;
        tail += std::fabs(x) > 3.6541528853610088;
    }
    // With 200000 draws the standard error of the mean is about 1 / sqrt(200000) = 0.0022, so 0.01
    // is roughly 4.5 standard errors.
    EXPECT_NEAR(s1 / n, 0.0, 0.01);
    // x^2 has variance 2, which gives a standard error of sqrt(2 / 200000) = 0.0032 against the
    // 0.015 bound.
    EXPECT_NEAR(s2 / n, 1.0, 0.015);
    // The normal fourth moment is 3. x^4 has variance 105 - 9 = 96, so the standard error is about
    // 0.022 and 0.08 is under four of them.
    EXPECT_NEAR(s4 / n, 3.0, 0.08);
    // 2.58e-4 of 200000 is about 52 expected tail draws, and the bound admits roughly 22 to 81.
    EXPECT_NEAR(tail / static_cast<double>(n), 2.58e-4, 1.5e-4);  // the tail beyond the base layer is used
}
