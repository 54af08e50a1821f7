/*
 * Checks the dispatch layer, starting with method-name parsing, the conversion of a fraction to a
 * ball tree budget, and removal of a point from its own neighbour list. It also covers exhaustive
 * results without self under each metric, the printed fallback to KmKnn for an unknown method, the
 * EmptyData error and identical answers at one and six threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ann/dispatch.h"
#include "core/embedding_error.h"
#include "core/fault.h"
#include "core/parallel.h"

using namespace quorvex::ann;
using quorvex::core::DenseMatrix;

namespace {

// Rows cycle through three blobs whose centres sit 4 apart in every coordinate (i % 3), with unit
// Gaussian noise.
DenseMatrix<double> blob_data(std::size_t n, std::size_t d, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    DenseMatrix<double> m(n, d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) m.at(i, j) = g(rng) + 4.0 * (i % 3);
    return m;
}

// Default parameters with only the distance metric set.
KnnParams<double> with_metric(const char* metric) {
    KnnParams<double> p;
    p.dist_metric = metric;
    return p;
}

}  // namespace

TEST(AnnDispatch, ParsesMethodNames) {
    EXPECT_EQ(parse_knn_method("HNSW"), KnnMethod::Hnsw);
    EXPECT_EQ(parse_knn_method("BallTree"), KnnMethod::BallTree);
    EXPECT_EQ(parse_knn_method("exhaustive"), KnnMethod::Exhaustive);
    EXPECT_EQ(parse_knn_method("\xE2\x84\xAA" "mknn"), KnnMethod::KmKnn);  // KELVIN SIGN
    // No trimming or spelling tolerance: a leading space or swapped letters give no method.
    EXPECT_FALSE(parse_knn_method(" hnsw").has_value());
    EXPECT_FALSE(parse_knn_method("hsnw").has_value());
}

TEST(AnnDispatch, BallTreeBudgetSaturates) {
    // The budget is the fraction times n: 0.1 of 1000 is 100. Zero, negative and NaN fractions
    // give 0, and a product past the uint64 range saturates at its maximum instead of wrapping.
    EXPECT_EQ(ball_tree_budget(0.1f, 1000), 100u);
    EXPECT_EQ(ball_tree_budget(0.0, 1000), 0u);
    EXPECT_EQ(ball_tree_budget(-0.5, 1000), 0u);
    EXPECT_EQ(ball_tree_budget(std::nan(""), 1000), 0u);
    EXPECT_EQ(ball_tree_budget(1e30, 1000), std::numeric_limits<std::uint64_t>::max());
}

TEST(AnnDispatch, DropsOnlyTheFirstSelfEntryAndCuts) {
    std::vector<std::size_t> idx{4, 2, 2, 9};
    std::vector<double> d{0, 0, 0, 1};
    // Index 2 appears twice; only its first entry, at position 1, is removed, then the list is cut
    // to k = 3, so {4, 2, 2, 9} becomes {4, 2, 9}.
    drop_self_neighbour(2, idx, d, 3);
    EXPECT_EQ(idx, (std::vector<std::size_t>{4, 2, 9}));
    EXPECT_EQ(d, (std::vector<double>{0, 0, 1}));
    std::vector<std::size_t> miss{1, 3, 5};
    std::vector<double> md{1, 2, 3};
    drop_self_neighbour(0, miss, md, 2);  // the point itself missing: the farthest goes
    EXPECT_EQ(miss, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(md, (std::vector<double>{1, 2}));
}

TEST(AnnDispatch, ExhaustiveNeighboursWithoutSelf) {
    const auto data = blob_data(90, 5, 1);
    // Each metric runs with the method name in capitals and k = 6; stdout is captured because an
    // unrecognised metric name prints a warning.
    for (const char* metric : {"L2", "cosine", "manhattan", "sqeuclidean"}) {
        testing::internal::CaptureStdout();
        auto res = search_nearest_neighbours<double>(data, 6, "EXHAUSTIVE", with_metric(metric), 42, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(res.ok());
        const auto& knn = res.value();
        const bool weird = std::string(metric) == "sqeuclidean";
        EXPECT_EQ(out, weird ? "[WARNING] Weird string used for distance metric. Using default squared Euclidean "
                               "distance\n"
                             : "");
        for (std::size_t i = 0; i < 90; ++i) {
            ASSERT_EQ(knn.indices[i].size(), 6u);
            for (std::size_t t = 0; t < 6; ++t) {
                const std::size_t j = knn.indices[i][t];
                EXPECT_NE(j, i);
                double sq = 0, ab = 0, dot = 0, na = 0, nb = 0;
                for (std::size_t c = 0; c < 5; ++c) {
                    const double x = data(i, c), y = data(j, c);
                    sq += (x - y) * (x - y);
                    ab += std::fabs(x - y);
                    dot += x * y;
                    na += x * x;
                    nb += y * y;
                }
                // Recompute the expected value: squared Euclidean by default and for the
                // unrecognised name, its root for L2, one minus cosine similarity, or the sum of
                // absolute differences.
                double expect = sq;
                if (std::string(metric) == "L2") expect = std::sqrt(sq);
                if (std::string(metric) == "cosine") expect = 1 - dot / std::sqrt(na * nb);
                if (std::string(metric) == "manhattan") expect = ab;
                EXPECT_NEAR((*knn.dist)[i][t], expect, 1e-9) << metric;
            }
        }
    }
}

TEST(AnnDispatch, UnknownMethodFallsBackToKmknn) {
    const auto data = blob_data(10, 3, 2);
    testing::internal::CaptureStdout();
    // Unknown method: the notice is printed and KmKnn runs; its distances must equal the
    // exhaustive ones within 1e-9.
    auto fallback = search_nearest_neighbours<double>(data, 3, "Nope", with_metric("euclidean"), 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unrecognised approximate nearest neighbour method provided: Nope. Default to KmKnn.\n");
    ASSERT_TRUE(fallback.ok());
    auto exact = search_nearest_neighbours<double>(data, 3, "exhaustive", with_metric("euclidean"), 1, 0);
    ASSERT_TRUE(exact.ok());
    for (std::size_t i = 0; i < 10; ++i)
        for (std::size_t t = 0; t < 3; ++t)
            EXPECT_NEAR((*fallback.value().dist)[i][t], (*exact.value().dist)[i][t], 1e-9);
    // k = 0: empty rows; rows without columns: EmptyData
    auto none = search_nearest_neighbours<double>(data, 0, "exhaustive", with_metric("l2"), 1, 0);
    ASSERT_TRUE(none.ok());
    for (const auto& row : none.value().indices) EXPECT_TRUE(row.empty());
    // Four rows but no columns are refused as EmptyData here rather than treated as four equal
    // points.
    const DenseMatrix<double> flat(4, 0);
    auto empty = search_nearest_neighbours<double>(flat, 2, "exhaustive", with_metric("l2"), 1, 0);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().kind, quorvex::core::EmbeddingError::Kind::EmptyData);
}

TEST(AnnDispatch, SameResultAtOneAndManyThreads) {
    const DenseMatrix<float> data = [] {
        const auto d = blob_data(500, 8, 3);
        DenseMatrix<float> f(500, 8);
        for (std::size_t i = 0; i < 500; ++i)
            for (std::size_t j = 0; j < 8; ++j) f.at(i, j) = static_cast<float>(d(i, j));
        return f;
    }();
    KnnParams<float> p;
    p.dist_metric = "euclidean";
    // The same exhaustive search at one and at six threads must agree bit for bit; the count goes
    // back to 0 afterwards so later tests do not inherit it.
    quorvex::core::set_num_threads(1);
    auto one = search_nearest_neighbours<float>(data, 10, "exhaustive", p, 7, 0).value();
    quorvex::core::set_num_threads(6);
    auto many = search_nearest_neighbours<float>(data, 10, "exhaustive", p, 7, 0).value();
    quorvex::core::set_num_threads(0);
    EXPECT_EQ(one.indices, many.indices);
    EXPECT_EQ(*one.dist, *many.dist);
}
