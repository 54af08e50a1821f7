#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/fault.h"
#include "diffusion/dm_eigen.h"
#include "diffusion/dm_landmarks.h"
#include "diffusion/dm_nystroem.h"
#include "diffusion/dm_operator.h"
#include "diffusion/landmarks.h"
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

// Landmark coordinates take the sign of each component's first entry of
// largest magnitude, so eigenvectors differing only in sign give identical
// coordinates; the extension divides by lambda unless |lambda| <= eps and
// leaves a point without weights at 0.
TEST(DiffusionMapLandmarks, CoordinatesSignAndNystroemRule) {
    DmLandmarks<double> lm;
    lm.n_landmarks = 3;
    lm.sqrt_degrees = {0.0, 2.0, 1.0};  // landmark 0: zero degree
    // point 0: landmarks 1 and 2; point 1: landmark 2; point 2: no weights.
    lm.point_to_landmark = linalg::csr_from_parts<double>({0.25, 0.75, 1.0}, {1, 2, 2}, {0, 2, 3, 3}, 3, 3);
    // Three pairs per landmark row. Pair 1: -0.5 and 0.5, the first decides
    // (-1); pair 2: a leading NaN never decides, -0.3 does (-1).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {1.0f, -0.5f, 1e-20f};
    const std::vector<float> rows = {0.5f, -0.5f, nan,    //
                                     0.5f, 0.25f, -0.3f,  //
                                     0.5f, 0.5f, 0.1f};
    std::vector<float> flipped = rows;
    for (std::size_t i = 0; i < 3; ++i) flipped[i * 3 + 1] = -flipped[i * 3 + 1];
    const auto c = dm_landmark_coordinates(lm, values, rows, 3, 2, 3);
    EXPECT_EQ(c.zero_degree, 1u);
    EXPECT_EQ(c.eigenvalues, (std::vector<double>{-0.5, static_cast<double>(1e-20f)}));
    const double p1 = std::pow(-0.5, 3.0);  // odd t keeps the negative sign
    const double p2 = std::pow(static_cast<double>(1e-20f), 3.0);
    EXPECT_EQ(c.rows[0], 0.0);  // zero degree: at the origin
    EXPECT_EQ(c.rows[1], 0.0);
    EXPECT_DOUBLE_EQ(c.rows[2], (static_cast<double>(0.25f * -1.0f) * p1) / 2.0);
    EXPECT_DOUBLE_EQ(c.rows[3], (static_cast<double>(-0.3f * -1.0f) * p2) / 2.0);
    EXPECT_DOUBLE_EQ(c.rows[4], (static_cast<double>(0.5f * -1.0f) * p1) / 1.0);
    EXPECT_EQ(dm_landmark_coordinates(lm, values, flipped, 3, 2, 3).rows, c.rows);

    const auto y = nystroem_extend_dm(lm, c);
    ASSERT_EQ(y.size(), 6u);
    EXPECT_DOUBLE_EQ(y[0], (c.rows[2] * 0.25 + c.rows[4] * 0.75) / -0.5);
    EXPECT_DOUBLE_EQ(y[1], c.rows[3] * 0.25 + c.rows[5] * 0.75);  // |lambda| <= eps: undivided
    EXPECT_DOUBLE_EQ(y[2], c.rows[4] / -0.5);
    EXPECT_EQ(y[4], 0.0);  // no weights
    EXPECT_EQ(y[5], 0.0);
}

// Point-to-landmark rows: the k2 nearest (ties to the lower landmark),
// weights exp(-d / (r scale^2)) normalised, listed by landmark; a landmark
// point weighs 1 before normalisation; a NaN distance is refused.
TEST(DiffusionMapLandmarks, PointToLandmarkRow) {
    const std::vector<double> landmarks = {3.0, 0.0, 1.0, 1.0, 5.0};  // 1-d
    const double x = 1.0;
    const auto row = point_to_landmark_row<double>(&x, 0.0, landmarks.data(), nullptr, 5, 1,
                                                   core::DistanceMetric::SquaredEuclidean, 3, 1.0, 1e-4);
    ASSERT_TRUE(row.has_value());
    // distances 4, 1, 0, 0, 16: kept 2, 3 (ties by index) and 1; r = 1.
    EXPECT_EQ(row->columns, (std::vector<std::size_t>{1, 2, 3}));
    const double w1 = std::exp(-1.0), sum = 2.0 + w1;
    EXPECT_DOUBLE_EQ(row->values[0], w1 / sum);
    EXPECT_DOUBLE_EQ(row->values[1], 1.0 / sum);
    // A threshold above every weight but the landmark's own: only the two
    // zero-distance landmarks stay.
    const auto strict = point_to_landmark_row<double>(&x, 0.0, landmarks.data(), nullptr, 5, 1,
                                                      core::DistanceMetric::SquaredEuclidean, 3, 1.0, 0.5);
    EXPECT_EQ(strict->columns, (std::vector<std::size_t>{2, 3}));
    EXPECT_DOUBLE_EQ(strict->values[0], 0.5);
    // Cosine: a zero point is at distance 0 from every landmark.
    const std::vector<double> l2 = {1.0, 0.0, 0.0, 1.0, 1.0, 1.0}, norms = {1.0, 1.0, std::sqrt(2.0)};
    const double zero[2] = {0.0, 0.0};
    const auto z = point_to_landmark_row<double>(zero, 0.0, l2.data(), norms.data(), 3, 2,
                                                 core::DistanceMetric::Cosine, 2, 1.0, 1e-4);
    EXPECT_EQ(z->columns, (std::vector<std::size_t>{0, 1}));
    EXPECT_DOUBLE_EQ(z->values[1], 0.5);
    const double bad = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(point_to_landmark_row<double>(&bad, 0.0, landmarks.data(), nullptr, 5, 1,
                                               core::DistanceMetric::SquaredEuclidean, 3, 1.0, 1e-4)
                     .has_value());
}

// Density weights that admit no weighted draw (a negative row sum, whose
// square root is NaN, a NaN entry, or all weights zero) end the call with an
// internal fault, whether or not enough points have a positive weight; each
// sampler names itself in the text. Too few positive weights alone are an
// error value.
TEST(DiffusionMapLandmarks, DensityDrawThatCannotBeMadeIsAFaultNamingTheSampler) {
    const std::size_t n = 8;
    core::DenseMatrix<double> data(n, 1);
    for (std::size_t i = 0; i < n; ++i) data.at(i, 0) = static_cast<double>(i);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto chain = [&] {
        std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i + 1 < n; ++i) rows[i][i + 1] = rows[i + 1][i] = 1.0;
        return rows;
    };
    // one positive row (row 1) besides the bad one: fewer than the 3 landmarks
    const auto few = [&](double bad) {
        std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
        rows[1][0] = 1.0;
        rows[0][1] = bad;
        return rows;
    };
    auto negative_many = chain();
    negative_many[n - 1][0] = -5.0;
    const std::vector<std::pair<const char*, std::vector<std::vector<double>>>> cases = {
        {"negative, enough positive", negative_many},
        {"negative, few positive", few(-1.0)},
        {"NaN, few positive", few(nan)},
        {"all zero", std::vector<std::vector<double>>(n, std::vector<double>(n, 0.0))},
    };
    const auto fault_text = [](const auto& call) -> std::string {
        try {
            call();
        } catch (const core::Fault& f) {
            return f.text();
        }
        return "no fault";
    };
    for (const auto& [name, rows] : cases) {
        SCOPED_TRACE(name);
        const auto affinity = csr_of(rows);
        EXPECT_EQ(fault_text([&] {
                      (void)build_dm_landmarks<double>(data, &affinity, 3, "density", "euclidean", 1.0, 2, 1.0,
                                                       1e-4, "add", 1, std::nullopt, 0);
                  }),
                  "Failed to create weighted index for density landmarks");
        EXPECT_EQ(fault_text([&] {
                      (void)build_phate_landmarks<double>(data, affinity, affinity, 3, "density", "euclidean", 1,
                                                          std::nullopt, 0);
                  }),
                  "Failed to create weighted index. Check affinity matrix for negative/NaN values.");
    }
    // valid weights, but only two points can be drawn
    const auto two = csr_of(few(1.0));
    const auto short_of_points =
        build_dm_landmarks<double>(data, &two, 3, "density", "euclidean", 1.0, 2, 1.0, 1e-4, "add", 1, std::nullopt, 0);
    ASSERT_FALSE(short_of_points.ok());
    EXPECT_EQ(core::embedding_error_display(short_of_points.error()),
              "density landmarks: only 2 points have a positive degree, 3 requested");
}
