/*
 * Exercises the label-propagation start of the multilevel layout: the partition count chosen for a
 * node count, the small path taken below 64 nodes, and the large path that prints its partition
 * line and returns centred columns. The small path is silent and returns either unit rows or SVD
 * coordinates scaled so each column spans [-1, 1]. The larger tests build blob data and a k-NN
 * graph from evoc_test_data.h and run at 1 and 8 threads, demanding identical rows; ThreadGuard
 * restores the thread setting when each test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "evoc/multilevel_init.h"
#include "evoc_test_data.h"

using namespace quorvex;
using Rows = std::vector<std::vector<double>>;

namespace {

// A typed null pointer stands for no data, so the calls still carry the element type that a bare
// nullptr would not give them.
const core::DenseMatrix<double>* const kNoData = nullptr;

// Calls set_num_threads(0) on destruction so the count set inside a test does not carry over into
// the next one.
struct ThreadGuard {
    ~ThreadGuard() { core::set_num_threads(0); }
};

// Ring of n nodes, each joined to its two neighbours on either side.
evoc::CooGraph<double> ring(std::size_t n) {
    // Every node gets entries to i+1 and i+2 modulo n in both directions, so each node has degree
    // 4 and n = 64 yields 256 entries.
    evoc::CooGraph<double> g;
    g.n = n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t s : {1u, 2u}) {
            const std::size_t j = (i + s) % n;
            g.rows.insert(g.rows.end(), {i, j});
            g.cols.insert(g.cols.end(), {j, i});
            g.values.insert(g.values.end(), {1.0, 1.0});
        }
    return g;
}

double row_length(const std::vector<double>& r) {
    double s = 0;
    for (double v : r) s += v * v;
    return std::sqrt(s);
}

// ASSERT failures here return only from this helper, so the calling test carries on after a wrong
// shape.
void expect_shape(const Rows& y, std::size_t n, std::size_t dim) {
    ASSERT_EQ(y.size(), n);
    for (const auto& r : y) {
        ASSERT_EQ(r.size(), dim);
        for (double v : r) ASSERT_TRUE(std::isfinite(v));
    }
}

}  // namespace

TEST(EvocMultilevel, PartitionCount) {
    // 2000 nodes map to 357, the bound the two-thousand-node test checks its printed partition
    // count against.
    EXPECT_EQ(evoc::label_prop_partitions(1000), 256u);
    EXPECT_EQ(evoc::label_prop_partitions(100), 100u);
    EXPECT_EQ(evoc::label_prop_partitions(10000), 800u);
    EXPECT_EQ(evoc::label_prop_partitions(5000000), 16384u);
    EXPECT_EQ(evoc::label_prop_partitions(2000), 357u);
}

TEST(EvocMultilevel, SmallAndLargeLevels) {
    // 64 nodes take the large path (a partition line), 63 the small one.
    testing::internal::CaptureStdout();
    const Rows large = evoc::label_prop_init(ring(64), 4, kNoData, 5, 1);
    const std::string out64 = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out64.rfind("  Label prop: 64 nodes -> ", 0), 0u) << out64;
    expect_shape(large, 64, 4);
    // On the large path each of the 4 coordinates averages to zero over the 64 rows.
    for (std::size_t x = 0; x < 4; ++x) {
        double mean = 0;
        for (const auto& r : large) mean += r[x];
        EXPECT_NEAR(mean / 64.0, 0.0, 1e-6);
    }
    testing::internal::CaptureStdout();
    const Rows small = evoc::label_prop_init(ring(63), 4, kNoData, 5, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expect_shape(small, 63, 4);
    for (const auto& r : small) EXPECT_NEAR(row_length(r), 1.0, 1e-12);

    // Small level with data: each SVD coordinate spans exactly [-1, 1].
    const auto b = evoc_test::blobs(40, 6, 3, 2);
    const auto view = b.view();
    const Rows svd = evoc::label_prop_init(ring(40), 3, &view, 5, 0);
    expect_shape(svd, 40, 3);
    // Exact equality with -1 and 1 means the column extremes land on the bounds with no rounding.
    for (std::size_t x = 0; x < 3; ++x) {
        double lo = 1e9, hi = -1e9;
        for (const auto& r : svd) {
            lo = std::min(lo, r[x]);
            hi = std::max(hi, r[x]);
        }
        EXPECT_EQ(lo, -1.0);
        EXPECT_EQ(hi, 1.0);
    }
    // Fewer features than dim: random unit rows.
    const Rows few = evoc::label_prop_init(ring(40), 8, &view, 5, 0);
    expect_shape(few, 40, 8);
    for (const auto& r : few) EXPECT_NEAR(row_length(r), 1.0, 1e-12);

    // Fewer nodes than dim: SVD coordinates first, then small non-constant draws.
    const auto tiny = evoc_test::blobs(10, 20, 2, 4);
    const auto tiny_view = tiny.view();
    const Rows t = evoc::label_prop_init(ring(10), 16, &tiny_view, 5, 0);
    expect_shape(t, 10, 16);
    // Columns 10 to 15, past the 10 SVD coordinates that 10 nodes can give, must stay within 0.01
    // of zero yet not be constant.
    for (std::size_t x = 10; x < 16; ++x) {
        double lo = 1, hi = -1;
        for (const auto& r : t) {
            lo = std::min(lo, r[x]);
            hi = std::max(hi, r[x]);
        }
        EXPECT_GE(lo, -0.01);
        EXPECT_LE(hi, 0.01);
        EXPECT_LT(lo, hi);
    }
    // A graph of zero nodes gives an empty result.
    EXPECT_TRUE(evoc::label_prop_init(evoc::CooGraph<double>{{}, {}, {}, 0}, 4, kNoData, 5, 0).empty());
}

TEST(EvocMultilevel, LargeDimensionOnTwoThousandNodes) {
    ThreadGuard guard;
    const auto b = evoc_test::blobs(2000, 10, 5, 3);
    const auto g = evoc_test::knn_graph(b, 15);
    const auto view = b.view();
    Rows first;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        testing::internal::CaptureStdout();
        const Rows y = evoc::label_prop_init(g, 32, &view, 17, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string head = "  Label prop: 2000 nodes -> ";
        // The partition count is parsed from between the fixed prefix and " partitions", and may
        // not exceed label_prop_partitions(2000).
        ASSERT_EQ(out.rfind(head, 0), 0u) << out;
        const std::size_t end = out.find(" partitions\n", head.size());
        ASSERT_NE(end, std::string::npos) << out;
        EXPECT_LE(std::stoul(out.substr(head.size(), end - head.size())), 357u);
        expect_shape(y, 2000, 32);
        if (first.empty())
            first = y;
        else
            EXPECT_EQ(y, first);
    }
}

TEST(EvocMultilevel, StartSeparatesBlobsAtAnyThreadCount) {
    ThreadGuard guard;
    const auto b = evoc_test::blobs(3000, 10, 5, 7);
    const auto g = evoc_test::knn_graph(b, 15);
    const auto view = b.view();
    Rows first;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        const Rows y = evoc::label_prop_init(g, 8, &view, 42, 0);
        expect_shape(y, 3000, 8);
        if (first.empty()) {
            // Only the single-thread run checks separation; the 8-thread run must then reproduce
            // it exactly.
            EXPECT_GE(evoc_test::one_nn_accuracy(y, b.labels), 0.9);
            first = y;
        } else {
            EXPECT_EQ(y, first);
        }
    }
    // Without data the random coarsest layout is refined the same way.
    const Rows nodata = evoc::label_prop_init(g, 8, kNoData, 42, 0);
    // Only the shape is checked for the data-free start.
    expect_shape(nodata, 3000, 8);
    // f32 instance.
    graph::CooMatrix<float> gf{g.rows, g.cols, std::vector<float>(g.values.begin(), g.values.end()), g.n};
    std::vector<float> rf(b.rows.begin(), b.rows.end());
    // Same arguments as Blobs::view, over the float copy of the rows.
    const auto vf = core::DenseMatrix<float>::view(rf.data(), b.n, b.d, b.d, 1);
    const auto yf = evoc::label_prop_init(gf, 8, &vf, 42, 0);
    EXPECT_GE(evoc_test::one_nn_accuracy(yf, b.labels), 0.9);
}
