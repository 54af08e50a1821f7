/*
 * Checks the neighbour bookkeeping helpers. KnnHeap and SortedBuffer must keep the k smallest
 * (distance, index) pairs, break distance ties toward the smaller index, rank NaN after every
 * number, and agree with a full sort. report_progress must bump a shared counter and print one
 * line when a multiple of 100000 is passed. matrix_from_flat must reject a shape that does not
 * match the input length, and dense_matmul must refuse mismatched inner sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "ann/flat_matrix.h"
#include "ann/gemm.h"
#include "ann/knn_heap.h"
#include "ann/progress.h"
#include "core/fault.h"

using namespace quorvex::ann;

namespace {
// Takes the heap by value, so into_sorted consumes a copy and the caller's heap stays usable.
std::vector<std::size_t> heap_indices(KnnHeap<double> h) { return h.into_sorted().first; }
}  // namespace

TEST(AnnKnnHeap, KeepsTheKSmallestWithSmallerIndexOnTies) {
    KnnHeap<double> h(2);
    h.push(1.0, 5);
    // A heap holding fewer than k entries reports an infinite worst, so any finite distance is
    // still admitted.
    EXPECT_TRUE(std::isinf(h.worst()));
    h.push(1.0, 3);
    EXPECT_EQ(h.worst(), 1.0);
    // All three pushes share distance 1.0, so index 4 beats index 5 on the tie, leaving {3, 4}.
    h.push(1.0, 4);
    auto [idx, d] = h.into_sorted();
    EXPECT_EQ(idx, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(d, (std::vector<double>{1.0, 1.0}));

    // full heap with worst 2.0 at index 7
    KnnHeap<double> f(2);
    f.push(1.0, 1);
    f.push(2.0, 7);
    using Expect = std::tuple<double, std::size_t, std::vector<std::size_t>>;
    // Against the full heap {1.0 at 1, 2.0 at 7}: an exact copy of the worst and a tie with a
    // larger index change nothing, a tie with index 6 evicts 7, and a strictly smaller distance
    // evicts 7.
    for (const auto& [dist, i, expect] : std::vector<Expect>{
             {2.0, 7, {1, 7}}, {2.0, 8, {1, 7}}, {2.0, 6, {1, 6}}, {1.5, 100, {1, 100}}}) {
        // Each case starts from its own copy of the same full heap.
        KnnHeap<double> g = f;
        g.push(dist, i);
        EXPECT_EQ(heap_indices(g), expect) << dist << " " << i;
    }

    KnnHeap<double> s(3);
    s.push(3, 0);
    s.push(1, 1);
    s.push(2, 2);
    auto sorted = s.into_sorted();
    EXPECT_EQ(sorted.first, (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(sorted.second, (std::vector<double>{1, 2, 3}));

    KnnHeap<double> z(0);
    z.push(1.0, 1);
    EXPECT_EQ(z.size(), 0u);
    EXPECT_TRUE(z.into_sorted().first.empty());
}

TEST(AnnKnnHeap, NanNeverDisplacesANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    KnnHeap<double> h(3);
    h.push(nan, 0);
    h.push(2.0, 1);
    h.push(nan, 2);
    EXPECT_TRUE(std::isnan(h.worst()));  // full, root is a NaN
    // Trace: 5.0 replaces one NaN, the NaN at index 4 is refused, and 1.0 replaces the last NaN,
    // leaving distances 1, 2, 5.
    h.push(5.0, 3);
    h.push(nan, 4);  // a NaN never enters a full heap
    h.push(1.0, 5);
    auto [idx, d] = h.into_sorted();
    EXPECT_EQ(idx, (std::vector<std::size_t>{5, 1, 3}));
    EXPECT_EQ(d, (std::vector<double>{1.0, 2.0, 5.0}));
}

TEST(AnnKnnHeap, AgreesWithSortingEveryCandidate) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> coarse(0, 20);  // many ties
    // k = 200 exceeds the 150 candidates, so that case must return every one of them.
    for (std::size_t k : {1u, 2u, 7u, 30u, 200u}) {
        std::vector<std::pair<double, std::size_t>> all;
        KnnHeap<double> h(k);
        SortedBuffer<double> buf;
        std::vector<std::size_t> order(150);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Shuffling the insertion order shows the tie-break does not depend on arrival order.
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i : order) {
            const double d = coarse(rng) * 0.5;
            all.emplace_back(d, i);
            h.push(d, i);
            buf.insert(d, i, k);
        }
        // Sorting (distance, index) pairs gives the expected order: distance first, smaller index
        // on ties.
        std::sort(all.begin(), all.end());
        all.resize(std::min(k, all.size()));
        auto [idx, d] = h.into_sorted();
        ASSERT_EQ(idx.size(), all.size());
        ASSERT_EQ(buf.entries.size(), all.size());
        for (std::size_t j = 0; j < all.size(); ++j) {
            EXPECT_EQ(idx[j], all[j].second);
            EXPECT_EQ(d[j], all[j].first);
            EXPECT_EQ(buf.entries[j], all[j]);
        }
    }
}

TEST(AnnSortedBuffer, InsertionCases) {
    using B = SortedBuffer<double>;
    // start is full at capacity 3, and its worst entry is (2, 9).
    const B start{{{1, 4}, {2, 0}, {2, 9}}};
    B a = start;
    // (2, 5) ties on distance but beats index 9, so it lands before it and (2, 9) falls off.
    a.insert(2, 5, 3);
    EXPECT_EQ(a.entries, (B{{{1, 4}, {2, 0}, {2, 5}}}.entries));
    B b = start;
    // An exact copy of the worst does not beat it and is refused.
    b.insert(2, 9, 3);
    EXPECT_EQ(b.entries, start.entries);
    B c = start;
    c.insert(0.5, 1, 3);
    EXPECT_EQ(c.entries, (B{{{0.5, 1}, {1, 4}, {2, 0}}}.entries));
    B d{{{2, 0}}};
    // A repeat is refused only for failing to beat the worst: below capacity this copy of (2, 0)
    // is stored, giving two entries.
    d.insert(2, 0, 3);
    EXPECT_EQ(d.entries.size(), 2u);
    B e;
    e.insert(1, 1, 0);
    EXPECT_TRUE(e.entries.empty());
    // NaN goes after every number
    const double nan = std::numeric_limits<double>::quiet_NaN();
    B f;
    f.insert(nan, 0, 3);
    f.insert(3, 7, 3);
    f.insert(1, 9, 3);
    EXPECT_EQ(f.entries[0].second, 9u);
    EXPECT_EQ(f.entries[1].second, 7u);
    EXPECT_TRUE(std::isnan(f.entries[2].first));
}

// The counter grows by inc, and a line is printed only when the new value passes a multiple of
// 100000. 0 + 250000 passes two multiples yet prints one line, and the printed count is the new
// counter value with underscore digit groups.
TEST(AnnProgress, OneLinePerMultipleReached) {
    struct Case {
        std::uint64_t start, inc, total;
        const char* line;
    };
    const Case cases[] = {
        {99999, 1, 5000, "  Processed 100_000 / 5_000 samples.\n"},
        {100000, 1, 999, ""},
        {99990, 256, 999, "  Processed 100_246 / 999 samples.\n"},
        {0, 250000, 1234567, "  Processed 250_000 / 1_234_567 samples.\n"},
        {5, 10, 20, ""},
    };
    for (const auto& c : cases) {
        std::atomic<std::uint64_t> counter{c.start};
        testing::internal::CaptureStdout();
        report_progress(counter, c.inc, c.total);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // The counter advances whether or not anything was printed.
        EXPECT_EQ(counter.load(), c.start + c.inc);
    }
}

TEST(AnnInput, MatrixFromFlatAndProduct) {
    const std::vector<float> v{1, 2, 3, 4, 5, 6};
    const auto m = matrix_from_flat(v, 2, 3);
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m.cols, 3u);
    // Row 1 starts at element 3 of the flat input, so the input is read row by row.
    EXPECT_EQ(m.row(1)[0], 4.0f);
    try {
        matrix_from_flat(v, 4, 2);
        FAIL();
    } catch (const quorvex::core::Fault& f) {
        EXPECT_EQ(f.text(), "flat input length 6 does not match shape 4 x 2");
    }

    // A is a row-major 2 x 3 view, B a column-major 3 x 2 matrix
    const std::vector<double> a{1, 2, 3, 4, 5, 6};
    const auto av = quorvex::core::DenseMatrix<double>::view(a.data(), 2, 3, 3, 1);
    // The columns of B are (1, 0, -1) and (2, 1, 0); for example c(0,0) = 1*1 + 2*0 + 3*(-1) = -2.
    const auto bm = quorvex::core::DenseMatrix<double>::from_col_major({1, 0, -1, 2, 1, 0}, 3, 2);
    const auto c = dense_matmul(av, bm);
    ASSERT_EQ(c.nrow(), 2u);
    ASSERT_EQ(c.ncol(), 2u);
    EXPECT_EQ(c(0, 0), 1 - 3);
    EXPECT_EQ(c(0, 1), 2 + 2);
    EXPECT_EQ(c(1, 0), 4 - 6);
    EXPECT_EQ(c(1, 1), 8 + 5);
    // A 2 x 3 matrix times a 2 x 3 matrix has inner sizes 3 and 2, which must throw.
    EXPECT_THROW(dense_matmul(av, av), quorvex::core::Fault);
}
