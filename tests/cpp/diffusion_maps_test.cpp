#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "diffusion/dm_eigen.h"
#include "diffusion/dm_operator.h"
#include "linalg/sparse_matrix.h"

using namespace quorvex;
using namespace quorvex::diffusion;
using linalg::CompressedSparseMatrix;

namespace {

CompressedSparseMatrix<double> csr_of(const std::vector<std::vector<double>>& rows) {
    CompressedSparseMatrix<double> m;
    m.nrow = rows.size();
    m.ncol = rows.size();
    m.indptr.push_back(0);
    for (const auto& r : rows) {
        for (std::size_t j = 0; j < r.size(); ++j)
            if (r[j] != 0.0) {
                m.indices.push_back(j);
                m.data.push_back(r[j]);
            }
        m.indptr.push_back(m.data.size());
    }
    return m;
}

}  // namespace

TEST(DiffusionMapOperator, AlphaNormaliseAndSymmetricOperator) {
    const auto k = csr_of({{0, 2, 1}, {2, 0, 3}, {1, 3, 0}});
    // |alpha| below epsilon copies K.
    EXPECT_EQ(alpha_normalise(k, 1e-17).value().data, k.data);
    const auto ka = alpha_normalise(k, 1.0).value();
    const double q[3] = {3, 5, 4};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t e = ka.indptr[i]; e < ka.indptr[i + 1]; ++e)
            EXPECT_DOUBLE_EQ(ka.data[e], k.data[e] / (q[i] * q[ka.indices[e]]));
    const auto op = symmetric_diffusion_operator(k).value();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(op.sqrt_d[i], std::sqrt(q[i]));
        for (std::size_t e = op.p_sym.indptr[i]; e < op.p_sym.indptr[i + 1]; ++e)
            EXPECT_DOUBLE_EQ(op.p_sym.data[e], k.data[e] / (std::sqrt(q[i]) * std::sqrt(q[op.p_sym.indices[e]])));
    }
    // An isolated point: its row and column become 0, its degree 0.
    const auto iso = symmetric_diffusion_operator(alpha_normalise(csr_of({{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}), 1.0).value())
                         .value();
    EXPECT_EQ(iso.sqrt_d[2], 0.0);
    EXPECT_EQ(alpha_normalise(linalg::to_csc(k), 1.0).error().kind, core::EmbeddingError::Kind::NotCsr);
    EXPECT_EQ(symmetric_diffusion_operator(linalg::to_csc(k)).error().kind, core::EmbeddingError::Kind::NotCsr);
}

TEST(DiffusionMapOperator, SignRuleAndCoordinates) {
    struct Case {
        std::vector<float> v;
        float sign;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{{0.1f, -0.5f, 0.5f}, -1.0f}, Case{{0.5f, -0.5f}, 1.0f}, Case{{0.0f, 0.0f}, 1.0f},
                          Case{{-0.0f}, 1.0f}, Case{{nan, -0.2f, nan}, -1.0f}})
        EXPECT_EQ(eigenvector_sign(c.v.data(), c.v.size(), 1), c.sign);

    // Two points of three pairs (row-major); pair 0 is skipped.
    const std::vector<float> values = {1.0f, 0.5f, -0.25f};
    const std::vector<float> rows = {0.7f, -0.6f, 0.1f,  //
                                     0.7f, 0.2f, -0.9f};
    const std::vector<double> sqrt_d = {2.0, 0.0};
    const auto [y, isolated] = diffusion_coordinates<double>(values, rows, 3, sqrt_d, 2, 2);
    EXPECT_EQ(isolated, 1u);
    EXPECT_DOUBLE_EQ(y[0], (static_cast<double>(-0.6f * -1.0f) * 0.25) / 2.0);
    EXPECT_DOUBLE_EQ(y[1], (static_cast<double>(0.1f * -1.0f) * 0.0625) / 2.0);
    EXPECT_EQ(y[2], 0.0);  // zero degree: at the origin
    EXPECT_EQ(y[3], 0.0);
    // t = 0: p = 1.
    const auto z = diffusion_coordinates<float>(values, rows, 3, std::vector<float>{1.0f, 1.0f}, 1, 0).first;
    EXPECT_FLOAT_EQ(z[0], 0.6f);
    EXPECT_FLOAT_EQ(z[1], -0.2f);
}

// A path graph's walk has eigenvalues cos(pi j / (n - 1)), packed so close
// to 1 that a single Lanczos pass cannot separate them.
TEST(DiffusionMapOperator, TopEigenpairsOfPathGraphConverge) {
    const std::size_t n = 500;
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i + 1 < n; ++i) rows[i][i + 1] = rows[i + 1][i] = 1.0;
    const auto sym = symmetric_diffusion_operator(csr_of(rows)).value();
    const auto top = operator_top_eigenpairs(sym.p_sym, 7, 42).value();
    ASSERT_EQ(top.n_pairs(), 7u);
    const double pi = std::acos(-1.0);
    for (std::size_t q = 0; q < 7; ++q) {
        EXPECT_LE(top.residuals[q], 1e-8);
        EXPECT_NEAR(top.values[q], std::cos(pi * double(q) / double(n - 1)), 1e-6);
        // The f32 vector itself: unit length and an eigenvector to f32 accuracy.
        double norm = 0.0, res = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double pv = 0.0;
            for (std::size_t e = sym.p_sym.indptr[i]; e < sym.p_sym.indptr[i + 1]; ++e)
                pv += sym.p_sym.data[e] * top.vector_rows[sym.p_sym.indices[e] * 7 + q];
            const double v = top.vector_rows[i * 7 + q];
            norm += v * v;
            res += (pv - top.values[q] * v) * (pv - top.values[q] * v);
        }
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_LE(std::sqrt(res), 1e-5);
    }
    // Same seed, same bits.
    EXPECT_EQ(operator_top_eigenpairs(sym.p_sym, 7, 42).value().vector_rows, top.vector_rows);
}
