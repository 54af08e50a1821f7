#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "graph/gaussian_affinities.h"

using namespace quorvex;
using graph::CooMatrix;
using Kind = core::EmbeddingError::Kind;

namespace {

// Entropy in bits of the row's affinities and their sum.
std::pair<double, double> entropy_and_sum(const CooMatrix<double>& p, std::size_t row) {
    double h = 0, s = 0;
    for (std::size_t e = 0; e < p.rows.size(); ++e) {
        if (p.rows[e] != row) continue;
        s += p.values[e];
        h -= p.values[e] * std::log2(p.values[e]);
    }
    return {h, s};
}

}  // namespace

TEST(GaussianAffinities, RowsMatchThePerplexity) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(0.1, 5.0);
    const std::size_t n = 200, k = 40;
    std::vector<std::vector<std::size_t>> idx(n);
    std::vector<std::vector<double>> dist(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 1; j <= k; ++j) {
            idx[i].push_back((i + j) % n);
            dist[i].push_back(u(rng));
        }
        std::sort(dist[i].begin(), dist[i].end());
    }
    // A duplicate: zero distance, no entry.
    dist[3][0] = 0.0;
    for (double perplexity : {5.0, 12.5, 30.0}) {
        auto r = graph::gaussian_affinities<double>(idx, dist, perplexity, 1e-5, 200);
        ASSERT_TRUE(r.ok());
        const auto& p = r.value();
        for (std::size_t i = 0; i < n; ++i) {
            const auto [h, s] = entropy_and_sum(p, i);
            EXPECT_NEAR(s, 1.0, 1e-9) << i;
            EXPECT_LT(std::fabs(h - std::log2(perplexity)), 1e-5) << i;
        }
        for (std::size_t e = 0; e < p.rows.size(); ++e)
            EXPECT_FALSE(p.rows[e] == 3 && p.cols[e] == idx[3][0]);
    }
    // float instance converges too
    std::vector<std::vector<float>> distf(n);
    for (std::size_t i = 0; i < n; ++i) distf[i].assign(dist[i].begin(), dist[i].end());
    auto rf = graph::gaussian_affinities<float>(idx, distf, 10.0f, 1e-5f, 200);
    ASSERT_TRUE(rf.ok());
    EXPECT_EQ(rf.value().n, n);
}

TEST(GaussianAffinities, PerplexityTooLargeAndEdgeRows) {
    std::vector<std::vector<std::size_t>> idx(3, std::vector<std::size_t>(15, 0));
    std::vector<std::vector<double>> dist(3, std::vector<double>(15, 1.0));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 15; ++j) idx[i][j] = (i + 1 + j) % 16;
    auto bad = graph::gaussian_affinities<double>(idx, dist, 15.0, 1e-5, 200);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, Kind::PerplexityTooLarge);
    EXPECT_EQ(core::embedding_error_display(bad.error()),
              "perplexity (15) must be strictly less than the kNN size (15)");
    EXPECT_TRUE((graph::gaussian_affinities<double>(idx, dist, 14.5, 1e-5, 200).ok()));
    idx[1].pop_back();
    dist[1].pop_back();
    auto shorter = graph::gaussian_affinities<double>(idx, dist, 14.5, 1e-5, 200);
    ASSERT_FALSE(shorter.ok());
    EXPECT_EQ(shorter.error().a, 14u);
    std::vector<std::vector<float>> distf(3, std::vector<float>(15, 1.0f));
    distf[1].pop_back();
    auto f32 = graph::gaussian_affinities<float>(idx, distf, 14.1f, 1e-5f, 200);
    EXPECT_EQ(core::embedding_error_display(f32.error()),
              "perplexity (14.100000381469727) must be strictly less than the kNN size (14)");

    // A NaN row yields nothing; max_iter 0 yields nothing.
    std::vector<std::vector<std::size_t>> i2{{1, 2}, {0, 2}};
    std::vector<std::vector<double>> d2{{std::nan(""), 1.0}, {0.5, 1.0}};
    auto nan_row = graph::gaussian_affinities<double>(i2, d2, 1.5, 1e-5, 50);
    ASSERT_TRUE(nan_row.ok());
    for (std::size_t r : nan_row.value().rows) EXPECT_EQ(r, 1u);
    auto none = graph::gaussian_affinities<double>(i2, d2, 1.5, 1e-5, 0);
    EXPECT_TRUE(none.value().values.empty());
}

TEST(GaussianAffinities, Symmetrise) {
    CooMatrix<double> p;
    p.n = 2;
    p.rows = {0, 1};
    p.cols = {1, 0};
    p.values = {0.6, 0.2};
    const CooMatrix<double> s = graph::symmetrise_affinities(std::move(p));
    ASSERT_EQ(s.values.size(), 2u);
    EXPECT_EQ(s.rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(s.cols, (std::vector<std::size_t>{1, 0}));
    EXPECT_DOUBLE_EQ(s.values[0], 0.2);
    EXPECT_DOUBLE_EQ(s.values[1], 0.2);
    CooMatrix<double> one;
    one.n = 2;
    one.rows = {0};
    one.cols = {1};
    one.values = {0.4};
    const CooMatrix<double> t = graph::symmetrise_affinities(std::move(one));
    ASSERT_EQ(t.values.size(), 2u);
    EXPECT_DOUBLE_EQ(t.values[0], 0.1);
    EXPECT_DOUBLE_EQ(t.values[1], 0.1);
    CooMatrix<double> empty;
    empty.n = 5;
    EXPECT_EQ(graph::symmetrise_affinities(std::move(empty)).n, 5u);
}
