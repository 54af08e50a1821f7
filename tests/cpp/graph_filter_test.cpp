/*
 * Checks `filter_weak_edges` on path graphs and `coo_to_adjacency` on small triplet sets. A weight
 * is kept when it is at least the largest weight divided by the epoch count. NaN and
 * below-threshold weights are removed while the surviving edges keep their order. The results must
 * not depend on the thread count, and the summary line is printed only at verbosity 2.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/adjacency.h"
#include "graph/edge_filter.h"

using namespace quorvex::graph;

namespace {

// A path graph: edge e joins e to e + 1 with weight w[e], so n is one more than the number of
// weights.
template <class T>
CooMatrix<T> chain(const std::vector<T>& w) {
    CooMatrix<T> g;
    g.n = w.size() + 1;
    for (std::size_t e = 0; e < w.size(); ++e) {
        g.rows.push_back(e);
        g.cols.push_back(e + 1);
        g.values.push_back(w[e]);
    }
    return g;
}

}  // namespace

TEST(GraphFilter, ThresholdCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> w;
        std::size_t epochs;
        std::vector<double> kept;
    };
    // With maximum 1.0, ten epochs give threshold 0.1 and keep 0.1, while five give 0.2 and drop
    // it. Two epochs give 0.5; a NaN does not change the maximum or the threshold.
    const std::vector<Case> cases = {
        {{1.0, 0.5, 0.1}, 10, {1.0, 0.5, 0.1}},  // equality keeps
        {{1.0, 0.5, 0.1}, 5, {1.0, 0.5}},
        {{1.0, nan, 0.5}, 2, {1.0, 0.5}},        // NaN removed, threshold unchanged
        {{0.0, -1.0, 0.0}, 3, {0.0, 0.0}},       // threshold 0
        {{0.2, 0.1}, 0, {0.2, 0.1}},             // no epochs: nothing to filter for
        {{}, 5, {}},
    };
    // The vertex count survives filtering even when edges are dropped.
    for (const auto& c : cases) {
        auto out = filter_weak_edges(chain(c.w), c.epochs, 0);
        EXPECT_EQ(out.n, c.w.size() + 1);
        EXPECT_EQ(out.values, c.kept);
        EXPECT_EQ(out.rows.size(), c.kept.size());
        EXPECT_EQ(out.cols.size(), c.kept.size());
    }
    // f32 divides in f32.
    auto f = filter_weak_edges(chain<float>({1.0f, 0.1f}), 10, 0);
    EXPECT_EQ(f.values.size(), 2u);
}

TEST(GraphFilter, ChunksKeepOrderAtAnyThreadCount) {
    // Edge counts on and just past 16384, and one well beyond, exercise the split into chunks for
    // parallel filtering.
    for (std::size_t m : {16384u, 16385u, 50000u}) {
        std::vector<float> w(m);
        // Weights cycle through residues of e · 7919 mod 1000 over 999, so the maximum is 1.0 and
        // the threshold with 100 epochs is 1/100.
        for (std::size_t e = 0; e < m; ++e) w[e] = float((e * 7919) % 1000) / 999.0f;
        std::vector<std::size_t> expect_rows, expect_cols;
        std::vector<float> expect_values;
        for (std::size_t e = 0; e < m; ++e)
            if (w[e] >= 1.0f / 100.0f) {
                expect_rows.push_back(e);
                expect_cols.push_back(e + 1);
                expect_values.push_back(w[e]);
            }
        for (std::size_t threads : {1u, 3u, 8u}) {
            quorvex::core::set_num_threads(threads);
            auto out = filter_weak_edges(chain(w), 100, 0);
            EXPECT_EQ(out.rows, expect_rows) << m << " edges, " << threads << " threads";
            EXPECT_EQ(out.cols, expect_cols) << m << " edges, " << threads << " threads";
            EXPECT_EQ(out.values, expect_values) << m << " edges, " << threads << " threads";
        }
    }
    // Sets the count back to 0 so later tests do not run with the last count set here.
    quorvex::core::set_num_threads(0);
}

TEST(GraphFilter, VerboseLineOnlyAtTwo) {
    for (unsigned v : {0u, 1u, 2u, 3u}) {
        testing::internal::CaptureStdout();
        filter_weak_edges(chain<double>({1.0, 0.001, 0.002}), 10, v);
        const std::string out = testing::internal::GetCapturedStdout();
        // The threshold with 10 epochs is 0.1, so 0.001 and 0.002 are the two edges removed.
        EXPECT_EQ(out, v == 2 ? " Filtered out 2 weak edges.\n" : "");
    }
}

// Unsorted rows {0, 2, 0} must still group row 0's edges in input order, and row 1 with no edges
// gets an empty list.
TEST(GraphAdjacency, SortedAndUnsortedGiveSameLists) {
    CooMatrix<double> g;
    g.n = 3;
    g.rows = {0, 2, 0};
    g.cols = {1, 0, 2};
    g.values = {0.1, 0.2, 0.3};
    auto lists = coo_to_adjacency(g);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], (std::vector<std::pair<std::size_t, double>>{{1, 0.1}, {2, 0.3}}));
    EXPECT_TRUE(lists[1].empty());
    EXPECT_EQ(lists[2], (std::vector<std::pair<std::size_t, double>>{{0, 0.2}}));

    CooMatrix<double> s;
    s.n = 3;
    s.rows = {0, 0, 2};
    s.cols = {1, 2, 0};
    s.values = {0.1, 0.3, 0.2};
    EXPECT_EQ(coo_to_adjacency(s), lists);

    CooMatrix<double> bad = s;
    bad.rows[2] = 3;
    // Row 3 is outside a matrix of order 3, so the conversion throws.
    EXPECT_THROW(coo_to_adjacency(bad), quorvex::core::Fault);

    CooMatrix<float> empty;
    empty.n = 4;
    // An empty matrix still yields one empty list per vertex.
    EXPECT_EQ(coo_to_adjacency(empty).size(), 4u);
}
