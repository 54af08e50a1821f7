/*
 * Checks the ball tree: how rows are laid out in leaves, how groups split, and that a forked build
 * gives the same tree as a sequential one. It also checks that a full query budget gives exact
 * neighbours, that small budgets still fill every row, and how equal distances are ordered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include "ann/ball_tree.h"
#include "ann/exhaustive.h"
#include "ann_cluster_index_fixtures.h"

using namespace quorvex;
using namespace quorvex::ann;

namespace {

template <class T>
BallTree<T> tree_of(const core::DenseMatrix<T>& m, const std::string& metric, std::size_t fork_depth = 0,
                    std::uint64_t seed = 5) {
    auto t = build_ball_tree_forked(m, metric, seed, fork_depth);
    EXPECT_TRUE(t.ok());
    return std::move(t).value();
}

// Leaves met in node order must tile the reordered rows with no gap or overlap: each starts where
// the previous one ended, none exceeds kBallLeafSize, the counts sum to n, and input_ids sorted is
// exactly 0 .. n-1.
template <class T>
void expect_leaves_cover(const BallTree<T>& t) {
    std::size_t covered = 0;
    for (const auto& node : t.nodes) {
        if (node.kind != BallNode<T>::kLeaf) continue;
        EXPECT_EQ(node.start_or_left, covered);  // leaves in pre-order own contiguous rows
        EXPECT_LE(node.count_or_right, kBallLeafSize);
        covered += node.count_or_right;
    }
    EXPECT_EQ(covered, t.n);
    std::vector<std::uint64_t> ids = t.input_ids;
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i);
}

}  // namespace

TEST(AnnBallTree, SmallTreesAndLeafLayout) {
    // Up to 64 rows, none included, the whole tree is a single leaf in input order; an empty leaf
    // has radius 0.
    for (std::size_t n : {0, 1, 64}) {
        const auto m = fixtures::uniform_data<float>(n, 3, 1);
        const auto t = tree_of(m, "euclidean");
        ASSERT_EQ(t.nodes.size(), 1u);
        EXPECT_EQ(t.nodes[0].kind, BallNode<float>::kLeaf);
        EXPECT_EQ(t.nodes[0].count_or_right, n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(t.input_ids[i], i);
        if (n == 0) {
            EXPECT_EQ(t.nodes[0].radius, 0.0f);
        }
    }
    // 65 rows force one split: a root and two leaves, with the left child stored right after the
    // root at index 1.
    const auto t65 = tree_of(fixtures::uniform_data<float>(65, 3, 2), "euclidean");
    EXPECT_EQ(t65.nodes.size(), 3u);
    EXPECT_EQ(t65.nodes[0].kind, BallNode<float>::kInternal);
    EXPECT_EQ(t65.nodes[0].start_or_left, 1u);
    expect_leaves_cover(t65);

    // identical rows: halves, radius 0
    core::DenseMatrix<double> same(300, 2);
    for (std::size_t i = 0; i < 300; ++i) same.at(i, 0) = same.at(i, 1) = 3.0;
    // Identical rows still split, so splitting does not need distinct values; every ball then has
    // radius 0.
    const auto ts = tree_of(same, "euclidean");
    EXPECT_EQ(ts.nodes[0].kind, BallNode<double>::kInternal);
    for (const auto& node : ts.nodes) EXPECT_EQ(node.radius, 0.0);
    // halves keep member order: the first leaf holds rows 0 .. 37 (300 -> 150 -> 75 -> 37)
    EXPECT_EQ(ts.input_ids[0], 0u);
    expect_leaves_cover(ts);

    // centre and radius
    const std::vector<double> d{0, 0, 2, 0};
    const std::vector<std::uint64_t> both{0, 1};
    // Rows (0,0) and (2,0) average to (1,0); under the squared Euclidean metric each row lies at 1
    // from it, which is the radius.
    const auto c = rows_centroid(d, both, 2);
    EXPECT_EQ(c, (std::vector<double>{1, 0}));
    EXPECT_EQ(ball_radius(c, d, both, 2, core::DistanceMetric::SquaredEuclidean), 1.0);

    // Manhattan refused, 501 vs 500 members split
    EXPECT_FALSE(build_ball_tree(fixtures::uniform_data<float>(10, 2, 1), "L1", 1).ok());
    for (std::size_t n : {500, 501}) expect_leaves_cover(tree_of(fixtures::uniform_data<float>(n, 4, 3), "cosine"));
}

TEST(AnnBallTree, ForkDepthDoesNotChangeTheTree) {
    // Expected depths match ceil(log2 of the argument): 1 -> 0, 3 -> 2, 8 -> 3.
    EXPECT_EQ(ball_tree_fork_depth(1), 0u);
    EXPECT_EQ(ball_tree_fork_depth(2), 1u);
    EXPECT_EQ(ball_tree_fork_depth(3), 2u);
    EXPECT_EQ(ball_tree_fork_depth(8), 3u);
    const auto m = fixtures::gaussian_mixture<float>(5000, 6, 7, 4);
    for (const std::string metric : {"euclidean", "cosine"}) {
        // Depth 0 against depth 3 with the same seed: every node, the row order and the centres
        // must match exactly, so building in parallel must not change any split.
        const auto a = tree_of(m, metric, 0), b = tree_of(m, metric, 3);
        ASSERT_EQ(a.nodes.size(), b.nodes.size());
        for (std::size_t j = 0; j < a.nodes.size(); ++j) {
            EXPECT_EQ(a.nodes[j].kind, b.nodes[j].kind);
            EXPECT_EQ(a.nodes[j].start_or_left, b.nodes[j].start_or_left);
            EXPECT_EQ(a.nodes[j].count_or_right, b.nodes[j].count_or_right);
            EXPECT_EQ(a.nodes[j].radius, b.nodes[j].radius);
        }
        EXPECT_EQ(a.input_ids, b.input_ids);
        EXPECT_EQ(a.centres, b.centres);
        expect_leaves_cover(a);
    }
}

TEST(AnnBallTree, FullBudgetIsExactAndSmallBudgetsStillFillRows) {
    const auto m = fixtures::gaussian_mixture<float>(3000, 8, 10, 8);
    const std::size_t k = 10;
    const auto t = tree_of(m, "euclidean", 2);
    // A budget of 3000, the row count, lets the search reach every row, so distances must match
    // the exhaustive index within a relative 1e-4.
    const auto got = query_ball_tree(t, k, std::uint64_t{3000}, true, false).value();
    const auto exact = query_exhaustive_index(build_exhaustive_index(m, "euclidean"), k, true, false).value();
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        ASSERT_EQ(got.indices[i].size(), k);
        for (std::size_t j = 0; j < k; ++j)
            EXPECT_NEAR((*got.dist)[i][j], (*exact.dist)[i][j], 1e-4 * (1 + (*exact.dist)[i][j]));
    }
    // Budgets 0, 1 and 20 need not be exact but must still return k indices per row; with
    // distances switched off, dist stays empty.
    for (std::uint64_t budget : {0, 1, 20}) {
        const auto small = query_ball_tree(t, k, budget, false, false).value();
        EXPECT_FALSE(small.dist.has_value());
        for (const auto& row : small.indices) EXPECT_EQ(row.size(), k);
    }
    const auto none = query_ball_tree(t, 0, std::uint64_t{10}, true, false).value();
    for (const auto& row : none.indices) EXPECT_TRUE(row.empty());
    // k beyond n
    const auto tiny = tree_of(fixtures::uniform_data<double>(5, 2, 3), "cosine");
    // k = 9 against 5 rows gives every row all 5 points.
    const auto all = query_ball_tree(tiny, 9, std::nullopt, true, false).value();
    for (const auto& row : all.indices) EXPECT_EQ(row.size(), 5u);
}

TEST(AnnBallTree, EqualDistancesFollowLeafOrder) {
    // the query at the origin of a cross: four points at distance 1
    core::DenseMatrix<float> m(5, 2);
    const float pts[5][2] = {{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 2; ++j) m.at(i, j) = pts[i][j];
    const auto t = tree_of(m, "euclidean");
    std::atomic<std::uint64_t> counter{0};
    // Query for row 0 at the origin with k = 3: itself at 0, then four points tied at 1; with one
    // leaf in input order the tie goes to rows 1 and 2.
    const auto ans = ball_tree_query_point(t, 0, 3, std::nullopt, false, counter).value();
    ASSERT_EQ(ans.size(), 3u);
    EXPECT_EQ(ans[0].first, 0u);
    EXPECT_EQ(ans[1].first, 1u);
    EXPECT_EQ(ans[2].first, 2u);
}
