#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "embed/init_random_pca.h"

using namespace quorvex::embed;
using quorvex::core::DenseMatrix;

TEST(EmbedInit, ParseChoices) {
    using K = InitMethod<double>::Kind;
    EXPECT_EQ(parse_init_method<double>("Spectral", true, std::nullopt)->kind, K::Spectral);
    EXPECT_EQ(parse_init_method<double>("RANDOM", true, 2.0)->range, 2.0);
    auto pca = parse_init_method<double>("Pca", true, std::nullopt);
    EXPECT_EQ(pca->kind, K::Pca);
    EXPECT_TRUE(pca->randomised);
    for (const char* bad : {"pca ", "umap", ""}) EXPECT_FALSE(parse_init_method<double>(bad, false, std::nullopt));
}

TEST(EmbedInit, RandomLayout) {
    auto a = random_init<double>(50, 3, 42, std::nullopt);
    auto b = random_init<double>(50, 3, 42, std::nullopt);
    auto c = random_init<double>(50, 3, 43, std::nullopt);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double lo = 1e9, hi = -1e9;
    for (const auto& row : a)
        for (double v : row) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GE(lo, -10.0);
    EXPECT_LT(hi, 10.0);
    EXPECT_LT(lo, -8.0);
    EXPECT_GT(hi, 8.0);
    // Both float types draw the same numbers.
    auto f = random_init<float>(50, 3, 42, 1.0f);
    auto d = random_init<double>(50, 3, 42, 1.0);
    for (std::size_t i = 0; i < 50; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(f[i][j], float(d[i][j]));
    // The row order is the draw order: the same stream as uniform_unit_row scaled.
    quorvex::core::ChaCha12 rng(42);
    auto row0 = uniform_unit_row<double>(rng, 3);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(d[0][j], row0[j], 1e-15);
    EXPECT_TRUE(random_init<double>(0, 3, 1, std::nullopt).empty());
    EXPECT_TRUE(random_init<double>(4, 0, 1, std::nullopt)[3].empty());
}

TEST(EmbedInit, PcaColumnsAreStandardised) {
    // 200 points on a noisy plane in 4-D: two strong directions, then noise.
    const std::size_t n = 200;
    std::vector<double> v(n * 4);
    quorvex::core::ChaCha12 rng(5);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = uniform_range(rng, -5, 5), t = uniform_range(rng, -2, 2);
        v[i * 4 + 0] = s + 100.0;
        v[i * 4 + 1] = t - 50.0;
        v[i * 4 + 2] = s + t;
        v[i * 4 + 3] = 0.01 * uniform_range(rng, -1, 1);
    }
    auto x = DenseMatrix<double>::from_row_major(v, n, 4);
    for (double range : {1.0, 0.5}) {
        auto r = pca_init<double>(x, 2, false, range, 1);
        ASSERT_TRUE(r.ok());
        const auto& rows = r.value();
        for (std::size_t c = 0; c < 2; ++c) {
            double m = 0, ss = 0;
            for (const auto& row : rows) m += row[c];
            m /= n;
            for (const auto& row : rows) ss += (row[c] - m) * (row[c] - m);
            EXPECT_NEAR(m, 0.0, 1e-12);
            EXPECT_NEAR(std::sqrt(ss / n), range, 1e-12);
        }
        // The first score follows the strongest direction s (up to sign).
        double corr = 0;
        for (std::size_t i = 0; i < n; ++i) corr += rows[i][0] * (v[i * 4] - 100.0);
        EXPECT_GT(std::fabs(corr) / n, 0.5);
    }
    // The randomised SVD gives the same standardised scores, up to sign, and
    // repeats itself for a seed.
    auto exact = pca_init<double>(x, 2, false, std::nullopt, 1).value();
    auto rnd = pca_init<double>(x, 2, true, std::nullopt, 1).value();
    EXPECT_EQ(pca_init<double>(x, 2, true, std::nullopt, 1).value(), rnd);
    for (std::size_t c = 0; c < 2; ++c) {
        const double sign = exact[0][c] * rnd[0][c] > 0 ? 1.0 : -1.0;
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(rnd[i][c], sign * exact[i][c], 1e-6);
    }
    // Fewer independent directions than n_dim: the empty column is only centred.
    std::vector<double> line(n * 2);
    for (std::size_t i = 0; i < n; ++i) line[i * 2] = line[i * 2 + 1] = double(i);
    auto flat = pca_init<double>(DenseMatrix<double>::from_row_major(line, n, 2), 2, false, std::nullopt, 1);
    ASSERT_TRUE(flat.ok());
    double spread = 0;
    for (const auto& row : flat.value()) spread = std::max(spread, std::fabs(row[1]));
    EXPECT_LT(spread, 1e-8);
    // n_dim beyond the data's rank bounds is refused with a text.
    EXPECT_THROW(pca_init<double>(x, 5, false, std::nullopt, 1), quorvex::core::Fault);
}

TEST(EmbedInit, FallbackPcaAgreesWithTheSvdWithoutCopies) {
    // 10000 points in 6-D with three directions of decreasing spread: the
    // covariance route of the fallback gives the SVD's standardised scores up
    // to sign, in f64 and f32, with the same bits at 1, 3 and 8 workers.
    const std::size_t n = 10000, p = 6;
    std::vector<double> v(n * p);
    quorvex::core::ChaCha12 rng(8);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = uniform_range(rng, -6, 6), b = uniform_range(rng, -3, 3), c = uniform_range(rng, -1, 1);
        for (std::size_t j = 0; j < p; ++j)
            v[i * p + j] = (j % 3 == 0 ? a : j % 3 == 1 ? b : c) * (1.0 + 0.1 * double(j)) + 0.01 * uniform_range(rng, -1, 1) + 7.0;
    }
    const auto x = DenseMatrix<double>::from_row_major(v, n, p);
    std::vector<float> vf(v.begin(), v.end());
    const auto xf = DenseMatrix<float>::from_row_major(vf, n, p);
    const auto svd = pca_init<double>(x, 3, false, std::nullopt, 1).value();
    const auto lean = pca_fallback_init<double>(x, 3, false, 1).value();
    const auto lean_f = pca_fallback_init<float>(xf, 3, false, 1).value();
    for (std::size_t c = 0; c < 3; ++c) {
        const double sign = svd[0][c] * lean[0][c] > 0 ? 1.0 : -1.0;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(lean[i][c], sign * svd[i][c], 1e-8) << i << " " << c;
            EXPECT_NEAR(lean_f[i][c], sign * svd[i][c], 1e-4) << i << " " << c;
        }
    }
    for (std::size_t threads : {1, 3, 8}) {
        quorvex::core::set_num_threads(threads);
        EXPECT_EQ(pca_fallback_init<double>(x, 3, false, 1).value(), lean);
        EXPECT_EQ(pca_fallback_init<float>(xf, 3, false, 1).value(), lean_f);
    }
    quorvex::core::set_num_threads(0);
    EXPECT_THROW(pca_fallback_init<double>(x, 7, false, 1), quorvex::core::Fault);
}
