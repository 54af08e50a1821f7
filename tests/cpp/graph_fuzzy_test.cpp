/*
 * Checks the per-row smoothing of kNN distances, the directed fuzzy memberships built from it, the
 * union step that symmetrises them, and the row-merge helpers underneath it. `smooth_knn_parallel`
 * is checked against its iteration limits and its `local_connectivity` table, and must not depend
 * on the thread count. Its sigmas and rhos feed `build_fuzzy_graph`, whose triplets go to
 * `symmetrise_fuzzy_graph`. The merge helpers pair each row of a CSR form with its transpose, and
 * `symmetrise_with_transpose` combines the two through a caller's callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/fuzzy_graph.h"
#include "graph/row_merge.h"
#include "graph/smooth_knn.h"

using namespace quorvex::graph;

namespace {

// Sums exp(-max(d - rho, 0) / sigma) in double, so any distance at or below rho contributes
// exactly 1.
template <class T>
double membership_sum(const std::vector<T>& d, T sigma, T rho) {
    double s = 0;
    for (T x : d) s += std::exp(-std::fmax(double(x) - double(rho), 0.0) / double(sigma));
    return s;
}

}  // namespace

TEST(GraphSmoothKnn, RhoAndSigmaCases) {
    // k = 15, distances 1..15: rho = d0 and the memberships sum to ln 15.
    std::vector<double> d;
    for (int i = 1; i <= 15; ++i) d.push_back(i);
    // The smoothing must find a sigma whose membership sum is ln k, here ln 15.
    auto r = smooth_knn_parallel<double>({d}, 15, 1.0, 1e-5, 64);
    EXPECT_EQ(r.rhos[0], 1.0);
    EXPECT_NEAR(membership_sum(d, r.sigmas[0], r.rhos[0]), std::log(15.0), 1e-5);
    // Same in f32.
    std::vector<float> df(d.begin(), d.end());
    auto rf = smooth_knn_parallel<float>({df}, 15, 1.0f, 1e-5f, 64);
    EXPECT_NEAR(membership_sum(df, rf.sigmas[0], rf.rhos[0]), std::log(15.0), 1e-4);

    struct Case {
        double lc;
        double rho;
    };
    const std::vector<double> row = {0.5, 1.5, 2.5, 4.0};
    // With distances 0.5, 1.5, 2.5 and 4.0, the expected rho for local_connectivity 1.5 is 0.5 +
    // 0.5 · (1.5 − 0.5) = 1.0, and for 2.25 it is 1.5 + 0.25 · (2.5 − 1.5) = 1.75. Values past the
    // row (10, infinity) give the last distance, 4.0. Zero, negative and NaN give 0.
    for (const Case c : {Case{1.0, 0.5}, Case{0.5, 0.5}, Case{0.0, 0.0}, Case{-1.0, 0.0}, Case{1.5, 1.0},
                         Case{2.25, 1.75}, Case{10.0, 4.0}, Case{std::numeric_limits<double>::infinity(), 4.0},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
        auto s = smooth_knn_parallel<double>({row}, 4, c.lc, 1e-5, 64);
        EXPECT_DOUBLE_EQ(s.rhos[0], c.rho) << "local_connectivity " << c.lc;
    }

    // k = 1: target 0, a one-neighbour row has s = 1 forever, sigma halves 64 times.
    auto one = smooth_knn_parallel<double>({{2.0}}, 1, 1.0, 1e-5, 64);
    // The target is ln 1 = 0, but the one shifted distance is 0 and always contributes 1. The sum
    // stays above the target, so sigma halves on each of the 64 iterations down to 2^-64.
    EXPECT_EQ(one.sigmas[0], std::ldexp(1.0, -64));
    // Duplicates: every shifted distance is 0, s = m > ln k.
    auto dup = smooth_knn_parallel<double>({{3.0, 3.0, 3.0, 3.0}}, 4, 1.0, 1e-5, 64);
    // Four distances equal to rho give a sum of 4, which exceeds ln 4 at any sigma, so sigma
    // bottoms out at 2^-64.
    EXPECT_EQ(dup.sigmas[0], std::ldexp(1.0, -64));
    // Empty rows with a positive target: sigma doubles 64 times; n_iter 0 keeps 1.
    auto empty = smooth_knn_parallel<double>({{}, {1.0, 2.0}}, 2, 1.0, 1e-5, 64);
    // An empty row sums to 0, below ln 2, so sigma doubles 64 times to 2^64, and rho stays 0.
    EXPECT_EQ(empty.sigmas[0], std::ldexp(1.0, 64));
    EXPECT_EQ(empty.rhos[0], 0.0);
    auto none = smooth_knn_parallel<double>({{1.0, 2.0, 5.0}}, 3, 1.0, 1e-5, 0);
    EXPECT_EQ(none.sigmas[0], 1.0);
    // k = 0: target -inf, sigma ends at 2^-64.
    auto k0 = smooth_knn_parallel<double>({{1.0, 2.0}}, 0, 1.0, 1e-5, 64);
    // ln 0 is −infinity; any sum exceeds it, so sigma halves on every iteration.
    EXPECT_EQ(k0.sigmas[0], std::ldexp(1.0, -64));
}

// Both runs must give identical sigmas and rhos, so the per-row work must not depend on how rows
// are split among threads.
TEST(GraphSmoothKnn, IndependentOfThreadCount) {
    std::vector<std::vector<float>> rows(3000);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int j = 0; j < 10; ++j) rows[i].push_back(float(0.1 * j + 0.001 * double(i % 97)) + 0.5f);
    quorvex::core::set_num_threads(1);
    auto a = smooth_knn_parallel<float>(rows, 10, 1.0f, 1e-5f, 64);
    quorvex::core::set_num_threads(4);
    auto b = smooth_knn_parallel<float>(rows, 10, 1.0f, 1e-5f, 64);
    quorvex::core::set_num_threads(0);
    EXPECT_EQ(a.sigmas, b.sigmas);
    EXPECT_EQ(a.rhos, b.rhos);
}

TEST(GraphFuzzy, DirectedMemberships) {
    // Point 0 lists itself (skipped, every occurrence); point 1's distance
    // list is shorter than its index list; point 2 has sigma 0 (step).
    std::vector<std::vector<std::size_t>> idx = {{0, 1, 0, 2}, {0, 2, 1}, {0, 1, 0}};
    std::vector<std::vector<double>> dist = {{0.0, 1.0, 0.0, 2.0}, {1.0}, {0.2, 0.3, 0.4}};
    std::vector<double> sigmas = {2.0, 1.0, 0.0};
    std::vector<double> rhos = {1.0, 1.0, 0.3};
    auto g = build_fuzzy_graph(idx, dist, sigmas, rhos);
    EXPECT_EQ(g.n, 3u);
    // Every self-listing of point 0 is skipped. Point 1 yields one edge because only one distance
    // exists. Point 2 keeps both (2, 0) entries, so duplicates are not merged here.
    EXPECT_EQ(g.rows, (std::vector<std::size_t>{0, 0, 1, 2, 2, 2}));
    EXPECT_EQ(g.cols, (std::vector<std::size_t>{1, 2, 0, 0, 1, 0}));
    EXPECT_DOUBLE_EQ(g.values[0], 1.0);
    // Edge (0, 2) gets exp(-(2.0 − 1.0) / 2.0) = exp(-0.5).
    EXPECT_DOUBLE_EQ(g.values[1], std::exp(-0.5));
    EXPECT_DOUBLE_EQ(g.values[2], 1.0);
    EXPECT_EQ(g.values[3], 1.0);  // 0.2 <= rho
    EXPECT_EQ(g.values[4], 1.0);  // 0.3 == rho
    EXPECT_EQ(g.values[5], 0.0);  // 0.4 > rho: kept with weight 0
}

// Each case builds the two-way pair a on (0, 1) and b on (1, 0) and checks what entry (0, 1)
// becomes under the given mix. With mix 1, 0.5 and 0.5 give 0.75; a result of zero removes the
// entry.
TEST(GraphFuzzy, UnionTable) {
    struct Case {
        double mix, a, b, w;  // w < 0: dropped
    };
    const Case cases[] = {{1.0, 0.5, 0.5, 0.75}, {1.0, 1.0, 0.0, 1.0},  {1.0, 0.0, 0.0, -1},
                          {0.0, 0.5, 0.9, 0.5},  {0.0, 0.0, 0.4, -1},  {0.5, 0.4, 0.0, 0.4},
                          {0.5, 0.0, 0.4, 0.2}};
    for (const Case& c : cases) {
        CooMatrix<double> g;
        g.n = 2;
        g.rows = {0, 1};
        g.cols = {1, 0};
        g.values = {c.a, c.b};
        auto s = symmetrise_fuzzy_graph(std::move(g), c.mix);
        // Entry (0, 1) has own weight a and reverse weight b.
        bool found = false;
        for (std::size_t e = 0; e < s.values.size(); ++e)
            if (s.rows[e] == 0 && s.cols[e] == 1) {
                found = true;
                EXPECT_NEAR(s.values[e], c.w, 1e-15) << c.mix << " " << c.a << " " << c.b;
            }
        EXPECT_EQ(found, c.w >= 0) << c.mix << " " << c.a << " " << c.b;
    }
    // NaN weights are dropped.
    CooMatrix<float> g;
    g.n = 2;
    g.rows = {0};
    g.cols = {1};
    g.values = {std::numeric_limits<float>::quiet_NaN()};
    EXPECT_TRUE(symmetrise_fuzzy_graph(std::move(g), 1.0f).values.empty());
}

TEST(GraphRowMerge, WalkCasesAndOrder) {
    // Single entry (0, 1, 0.5): row 0 sees (1, 0.5, 0), row 1 sees (0, 0, 0.5).
    CooMatrix<double> g;
    g.n = 2;
    g.rows = {0};
    g.cols = {1};
    g.values = {0.5};
    auto a = coo_to_csr_pairs(g);
    auto at = transpose_csr_pairs(a, 2);
    std::vector<std::tuple<std::size_t, double, double>> seen;
    // Each call visits row r's union of columns with the row's own value and the transposed value,
    // substituting 0 for whichever is absent.
    merge_row_walk(a, at, 0, [&](std::size_t u, double x, double y) { seen.emplace_back(u, x, y); });
    merge_row_walk(a, at, 1, [&](std::size_t u, double x, double y) { seen.emplace_back(u, x, y); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_tuple(std::size_t(1), 0.5, 0.0));
    EXPECT_EQ(seen[1], std::make_tuple(std::size_t(0), 0.0, 0.5));

    // Duplicates (2, 5, 0.1) then (2, 5, 0.3): counted once, the last wins.
    CooMatrix<double> d;
    d.n = 6;
    d.rows = {2, 2, 2};
    d.cols = {5, 1, 5};
    d.values = {0.1, 0.7, 0.3};
    auto da = coo_to_csr_pairs(d);
    auto dat = transpose_csr_pairs(da, 6);
    // Row 2 has columns 5 and 1. The duplicate at column 5 is counted once, and the later value
    // 0.3 is the one the walk reports.
    EXPECT_EQ(union_row_count(da, dat, 2), 2u);
    double a5 = -1;
    merge_row_walk(da, dat, 2, [&](std::size_t u, double x, double) {
        if (u == 5) a5 = x;
    });
    EXPECT_EQ(a5, 0.3);

    // Empty matrix keeps n; the merged result is grouped by row, columns ascending.
    CooMatrix<double> e;
    e.n = 3;
    auto es = symmetrise_with_transpose(std::move(e), [](std::size_t, double, double, double& w) {
        w = 1;
        return true;
    });
    EXPECT_EQ(es.n, 3u);
    EXPECT_TRUE(es.values.empty());

    CooMatrix<double> u;
    u.n = 4;
    u.rows = {3, 0, 2, 0};
    u.cols = {1, 3, 0, 2};
    u.values = {1, 2, 3, 4};
    // With w = own + reverse, row 0 column 2 gets 4 + 3 = 7, and row 1 column 3 gets 0 + 1 = 1
    // from the reverse entry (3, 1) alone. The rows come out grouped with columns ascending.
    auto us = symmetrise_with_transpose(std::move(u), [](std::size_t, double x, double y, double& w) {
        w = x + y;
        return true;
    });
    EXPECT_EQ(us.rows, (std::vector<std::size_t>{0, 0, 1, 2, 3, 3}));
    EXPECT_EQ(us.cols, (std::vector<std::size_t>{2, 3, 3, 0, 0, 1}));
    EXPECT_EQ(us.values, (std::vector<double>{7, 2, 1, 7, 2, 1}));
}

TEST(GraphRowMerge, OutOfRangeIndexIsAFault) {
    CooMatrix<double> g;
    g.n = 2;
    g.rows = {0};
    g.cols = {2};
    g.values = {1.0};
    // Column 2 is outside order 2.
    EXPECT_THROW(coo_to_csr_pairs(g), quorvex::core::Fault);

    // An order past the 32-bit columns is refused before anything of size n
    // is allocated.
    CooMatrix<float> big;
    // An order one past `kMaxPairsOrder` must be refused by both converters, even with a single
    // triplet and an empty pair set.
    big.n = kMaxPairsOrder + 1;
    big.rows = {kMaxPairsOrder};
    big.cols = {kMaxPairsOrder};
    big.values = {1.0f};
    EXPECT_THROW(coo_to_csr_pairs(big), quorvex::core::Fault);
    EXPECT_THROW(transpose_csr_pairs(CsrPairs<float>{}, kMaxPairsOrder + 1), quorvex::core::Fault);
}
