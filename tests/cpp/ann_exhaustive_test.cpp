/*
 * Checks the exhaustive index against a brute force in double under each metric, on both the
 * direct and the product path and at several thread counts. It also covers the helpers that size
 * candidate lists and chunks and choose the path. Edge cases include no rows, no columns, k = 0, k
 * above n, all-zero rows under cosine and rows of NaN. A point is never dropped from its own list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "ann/exhaustive.h"
#include "core/parallel.h"

using namespace quorvex::ann;
using quorvex::core::DenseMatrix;
using quorvex::core::DistanceMetric;

namespace {

// Sets the thread count back to 0 when the test ends, even if an ASSERT returns early, so a count
// set inside one test does not leak into the next.
struct ThreadGuard {
    ~ThreadGuard() { quorvex::core::set_num_threads(0); }
};

// Five groups by i % 5, shifted 2.0 apart in every coordinate, with unit Gaussian noise and a
// common offset; values are rounded to float.
DenseMatrix<float> mixture_data(std::size_t n, std::size_t d, std::uint64_t seed, double offset = 0.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    DenseMatrix<float> m(n, d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) m.at(i, j) = static_cast<float>(offset + g(rng) + (i % 5) * 2.0);
    return m;
}

// Reference in double: sum of squared or absolute differences, or one minus cosine similarity with
// 1 when either norm is 0; any other metric yields 0.
double brute_distance(const DenseMatrix<float>& m, std::size_t a, std::size_t b, DistanceMetric metric) {
    double s = 0, na = 0, nb = 0;
    for (std::size_t j = 0; j < m.ncol(); ++j) {
        const double x = m(a, j), y = m(b, j);
        if (metric == DistanceMetric::SquaredEuclidean) s += (x - y) * (x - y);
        if (metric == DistanceMetric::Manhattan) s += std::fabs(x - y);
        if (metric == DistanceMetric::Cosine) {
            s += x * y;
            na += x * x;
            nb += y * y;
        }
    }
    if (metric == DistanceMetric::Cosine) return na * nb > 0 ? 1 - s / std::sqrt(na * nb) : 1.0;
    return s;
}

// Checks every row against a double-precision brute force: the k-th
// neighbour distance must match, and every returned neighbour must be
// within rounding of the true k nearest.
void expect_exact(const DenseMatrix<float>& m, const quorvex::core::KnnResult<float>& res, std::size_t k,
                  DistanceMetric metric, double tol) {
    const std::size_t n = m.nrow();
    ASSERT_EQ(res.indices.size(), n);
    ASSERT_TRUE(res.dist.has_value());
    for (std::size_t i = 0; i < n; ++i) {
        // All n distances from row i, sorted, give the true rank order to compare against.
        std::vector<std::pair<double, std::size_t>> all;
        for (std::size_t j = 0; j < n; ++j) all.emplace_back(brute_distance(m, i, j, metric), j);
        std::sort(all.begin(), all.end());
        const auto& idx = res.indices[i];
        const auto& d = (*res.dist)[i];
        ASSERT_EQ(idx.size(), std::min(k, n));
        for (std::size_t t = 0; t < idx.size(); ++t) {
            // Clamped at 0 because rounding can push one minus cosine similarity slightly below 0
            // for a point against itself, and the index clamps there too.
            const double truth = std::max(0.0, brute_distance(m, i, idx[t], metric));
            // The tolerance is absolute up to distance 1 and relative above it.
            const double scale = std::max(1.0, std::fabs(all[t].first));
            EXPECT_NEAR(d[t], truth, tol * scale) << "row " << i;
            // Comparing with the t-th true distance rather than the t-th true index lets tied
            // neighbours come back in any order.
            EXPECT_NEAR(truth, all[t].first, tol * scale) << "row " << i << " rank " << t;
            if (t > 0) EXPECT_LE(d[t - 1], d[t]);
        }
    }
}

}  // namespace

TEST(AnnExhaustive, ExactOnBothPathsForEveryMetric) {
    ThreadGuard guard;
    quorvex::core::set_num_threads(4);
    const auto small = mixture_data(60, 20, 1);   // 60 < 16 * 4: direct path
    const auto large = mixture_data(700, 20, 2);  // product path
    for (const char* metric : {"euclidean", "cosine", "manhattan"}) {
        const auto parsed = *quorvex::core::parse_distance_metric(metric);
        for (const auto* m : {&small, &large}) {
            const auto index = build_exhaustive_index(*m, metric);
            auto res = query_exhaustive_index(index, 11, true, false);
            ASSERT_TRUE(res.ok());
            expect_exact(*m, res.value(), 11, parsed, 1e-4);
            // Each point is its own nearest neighbour at distance 0, on both paths.
            for (std::size_t i = 0; i < m->nrow(); ++i) EXPECT_EQ(res.value().indices[i][0], i);
        }
    }
}

TEST(AnnExhaustive, SameAnswerAtAnyThreadCountAndPath) {
    ThreadGuard guard;
    const auto data = mixture_data(300, 12, 3);
    for (const char* metric : {"l2", "cosine"}) {
        const auto index = build_exhaustive_index(data, metric);
        quorvex::core::set_num_threads(1);  // 300 >= 16: product path, one chunk order
        ASSERT_TRUE(exhaustive_uses_product_path(300, index.metric, 1));
        const auto one = query_exhaustive_index(index, 9, true, false).value();
        quorvex::core::set_num_threads(32);  // 300 < 512: direct path
        ASSERT_FALSE(exhaustive_uses_product_path(300, index.metric, 32));
        const auto direct = query_exhaustive_index(index, 9, true, false).value();
        quorvex::core::set_num_threads(3);  // product path, other chunking
        const auto three = query_exhaustive_index(index, 9, true, false).value();
        // Equality is exact, not within a tolerance: neither chunking nor path may change the last
        // bit of any distance.
        EXPECT_EQ(one.indices, direct.indices);
        EXPECT_EQ(one.indices, three.indices);
        EXPECT_EQ(*one.dist, *direct.dist);
        EXPECT_EQ(*one.dist, *three.dist);
    }
}

TEST(AnnExhaustive, ProductPathExactWithLargeOffsets) {
    ThreadGuard guard;
    quorvex::core::set_num_threads(2);
    // A common offset of 1e4 makes coordinates large next to their differences; near 1e4 floats
    // are spaced about 1e-3 apart, hence the looser 2e-2 tolerance.
    const auto data = mixture_data(400, 16, 4, 1e4);
    const auto index = build_exhaustive_index(data, "euclidean");
    ASSERT_TRUE(exhaustive_uses_product_path(400, index.metric, 2));
    const auto res = query_exhaustive_index(index, 10, true, false).value();
    // neighbour distances of ~1 between points at ~1e4: the kernel distances
    // themselves carry f32 rounding of the coordinates
    expect_exact(data, res, 10, DistanceMetric::SquaredEuclidean, 2e-2);
}

TEST(AnnExhaustive, SizesAndPathSwitch) {
    // The expected caps fit k + ceil(k / 2) capped at n: 1 -> 2, 3 -> 5, 10 -> 15; at the largest
    // size_t the cap must come out as n without overflow.
    EXPECT_EQ(exhaustive_candidate_cap(1, 100), 2u);
    EXPECT_EQ(exhaustive_candidate_cap(3, 100), 5u);
    EXPECT_EQ(exhaustive_candidate_cap(10, 100), 15u);
    EXPECT_EQ(exhaustive_candidate_cap(20, 20), 20u);
    EXPECT_EQ(exhaustive_candidate_cap(std::numeric_limits<std::size_t>::max(), 7), 7u);
    EXPECT_EQ(exhaustive_chunk_rows(128, 8), 32u);
    EXPECT_EQ(exhaustive_chunk_rows(100000, 8), 256u);
    // With 8 threads the product path starts at 128 = 16 x 8 rows for squared Euclidean and
    // cosine; Manhattan stays on the direct path at any size.
    EXPECT_FALSE(exhaustive_uses_product_path(127, DistanceMetric::SquaredEuclidean, 8));
    EXPECT_TRUE(exhaustive_uses_product_path(128, DistanceMetric::Cosine, 8));
    EXPECT_FALSE(exhaustive_uses_product_path(1000000, DistanceMetric::Manhattan, 8));
}

TEST(AnnExhaustive, EdgeShapes) {
    ThreadGuard guard;
    quorvex::core::set_num_threads(1);
    // n = 0
    const DenseMatrix<float> empty(0, 3);
    // No rows: no result rows either, yet dist is present and empty because distances were asked
    // for.
    auto r0 = query_exhaustive_index(build_exhaustive_index(empty, "cosine"), 5, true, false).value();
    EXPECT_TRUE(r0.indices.empty());
    EXPECT_TRUE(r0.dist.has_value() && r0.dist->empty());
    // k = 0 and k >= n, both paths (n = 20 takes the product path with one thread)
    for (std::size_t n : {5u, 20u}) {
        const auto data = mixture_data(n, 3, 7);
        const auto index = build_exhaustive_index(data, "euclidean");
        const auto none = query_exhaustive_index(index, 0, true, false).value();
        for (const auto& row : none.indices) EXPECT_TRUE(row.empty());
        // k = 30 returns exactly n points per row, and dist stays empty when distances are not
        // asked for.
        const auto all = query_exhaustive_index(index, 30, false, false).value();
        EXPECT_FALSE(all.dist.has_value());
        for (const auto& row : all.indices) EXPECT_EQ(row.size(), n);
    }
    // no columns: n equal points
    const DenseMatrix<float> flat(4, 0);
    // Zero columns make every point equal: all Euclidean distances are 0 and the tie keeps the
    // lowest indices 0, 1, 2; under cosine both norms are 0, so each distance is 1.
    const auto r1 = query_exhaustive_index(build_exhaustive_index(flat, "euclidean"), 3, true, false).value();
    EXPECT_EQ(r1.indices[2], (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ((*r1.dist)[2], (std::vector<float>{0, 0, 0}));
    const auto r2 = query_exhaustive_index(build_exhaustive_index(flat, "cosine"), 2, true, false).value();
    EXPECT_EQ((*r2.dist)[3], (std::vector<float>{1, 1}));
}

TEST(AnnExhaustive, CosineZeroRowsAndNanRows) {
    ThreadGuard guard;
    for (std::size_t threads : {1u, 8u}) {  // 40 points: product path, then direct path
        quorvex::core::set_num_threads(threads);
        auto data = mixture_data(40, 6, 9);
        // Row 3 all zero: under cosine it lies at 1 from every row, itself included, by the
        // zero-norm rule.
        for (std::size_t j = 0; j < 6; ++j) data.at(3, j) = 0.0f;
        const auto res = query_exhaustive_index(build_exhaustive_index(data, "cosine"), 40, true, false).value();
        for (float d : (*res.dist)[3]) EXPECT_EQ(d, 1.0f);
        for (std::size_t i = 0; i < 40; ++i) {
            if (i == 3) continue;
            EXPECT_EQ(res.indices[i][0], i);
            EXPECT_GE((*res.dist)[i][0], 0.0f);  // clamped at 0
            // Other rows find themselves first at a distance within 1e-6 of 0 and no lower than 0,
            // and see row 3 at exactly 1.
            EXPECT_LT((*res.dist)[i][0], 1e-6f);
            const auto at = std::find(res.indices[i].begin(), res.indices[i].end(), 3u) - res.indices[i].begin();
            EXPECT_EQ((*res.dist)[i][at], 1.0f);
        }

        // A row of NaN never displaces a real neighbour of another row (under
        // cosine it sits at distance exactly 1, by the zero-norm rule).
        auto nan_data = mixture_data(40, 6, 10);
        auto clean = nan_data;
        for (std::size_t j = 0; j < 6; ++j) nan_data.at(7, j) = std::numeric_limits<float>::quiet_NaN();
        for (const char* metric : {"euclidean", "manhattan"}) {
            const auto with_nan = query_exhaustive_index(build_exhaustive_index(nan_data, metric), 5, true, false).value();
            // The clean run asks for one extra neighbour so that, after row 7 is dropped, five
            // remain to compare with the NaN run.
            const auto without = query_exhaustive_index(build_exhaustive_index(clean, metric), 6, true, false).value();
            for (std::size_t i = 0; i < 40; ++i) {
                if (i == 7) continue;
                std::vector<std::size_t> expect;
                for (std::size_t t : without.indices[i])
                    if (t != 7 && expect.size() < 5) expect.push_back(t);
                EXPECT_EQ(with_nan.indices[i], expect) << metric << " row " << i;
            }
        }
    }
}
