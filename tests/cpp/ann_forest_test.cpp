/*
 * Checks four structures. The Annoy forest is tested for pre-order node layout, each tree
 * partitioning the rows, plane numbering, row reordering, trivial forests, budgets, exactness and
 * independence from the thread count. The branch priority queue is tested for pop order. The kd
 * forest is tested for partition, full-budget equality with an L1 brute force under a tie rule,
 * thread independence and degenerate or very wide input, and the LSH bucket tables against a naive
 * grouping with faults on bad input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "ann/annoy.h"
#include "ann/branch_queue.h"
#include "ann/kd_forest.h"
#include "ann/lsh.h"
#include "ann_cluster_index_fixtures.h"
#include "core/parallel.h"

using namespace quorvex;
using namespace quorvex::ann;
using core::DistanceMetric;

namespace {

// Builds a forest and expects success; tree count, metric and seed pass straight through.
template <class T>
AnnoyIndex<T> annoy(const core::DenseMatrix<T>& m, std::uint64_t trees, DistanceMetric metric,
                    std::uint64_t seed = 7) {
    auto index = build_annoy_index(m, trees, metric, seed);
    EXPECT_TRUE(index.ok());
    return std::move(index).value();
}

// Visits the subtree at `at` in pre-order, checking that every node comes
// right after its parent's earlier children; returns the next position.
std::uint32_t check_preorder(const std::vector<AnnoyNode>& nodes, std::uint32_t at, std::vector<std::uint32_t>& planes) {
    const AnnoyNode& node = nodes[at];
    // A leaf closes its subtree. A split must store its left child right after itself and its
    // right child exactly where the left subtree ends; each split's plane number is appended in
    // visit order.
    if (node.kind == kAnnoyLeaf) return at + 1;
    EXPECT_EQ(node.kind, std::uint32_t(kAnnoySplit));
    planes.push_back(node.c);
    EXPECT_EQ(node.a, at + 1);
    const std::uint32_t after_left = check_preorder(nodes, node.a, planes);
    EXPECT_EQ(node.b, after_left);
    return check_preorder(nodes, node.b, planes);
}

// Joins leaf id lists, in the order given, into one sequence.
std::vector<std::uint64_t> flatten(const std::vector<std::vector<std::uint32_t>>& leaves) {
    std::vector<std::uint64_t> out;
    for (const auto& l : leaves) out.insert(out.end(), l.begin(), l.end());
    return out;
}

}  // namespace

TEST(AnnAnnoy, ForestLayoutPreorderPartitionAndReordering) {
    const auto m = fixtures::gaussian_mixture<float>(3000, 8, 6, 1);
    for (const DistanceMetric metric : {DistanceMetric::SquaredEuclidean, DistanceMetric::Cosine}) {
        const auto index = annoy(m, 5, metric);
        // Five trees with the first at node 0; leaf_items holds 3000 x 5 entries, one per row per
        // tree.
        ASSERT_EQ(index.roots.size(), 5u);
        EXPECT_EQ(index.roots[0], 0u);
        EXPECT_EQ(index.leaf_items.size(), 3000u * 5);
        std::vector<std::uint32_t> planes;
        for (std::size_t t = 0; t < 5; ++t) {
            // Trees are stored back to back: a tree's walk ends exactly at the next tree's root,
            // or at the end of nodes for the last tree.
            const std::uint32_t end = check_preorder(index.nodes, index.roots[t], planes);
            EXPECT_EQ(end, t + 1 < 5 ? index.roots[t + 1] : index.nodes.size());
            // Each tree on its own must hold every row exactly once.
            auto ids = flatten(annoy_leaves(index, t));
            std::sort(ids.begin(), ids.end());
            std::vector<std::uint64_t> all(3000);
            std::iota(all.begin(), all.end(), 0);
            EXPECT_EQ(ids, all) << "tree " << t;
        }
        // Planes are numbered in node order.
        for (std::size_t p = 0; p < planes.size(); ++p) EXPECT_EQ(planes[p], p);
        // Each plane takes 9 values, one more than the 8 columns.
        EXPECT_EQ(index.split_planes.size(), planes.size() * 9);
        EXPECT_GT(planes.size(), 40u);
        // annoy_leaves walks right first; the stored order is tree 0's leaves
        // walked left first, so each leaf of tree 0 is one contiguous run.
        auto leaves = annoy_leaves(index, 0);
        std::reverse(leaves.begin(), leaves.end());
        EXPECT_EQ(flatten(leaves), index.input_ids);
        // Stored row p holds the values of input row input_ids[p].
        for (std::size_t p = 0; p < 3000; ++p)
            for (std::size_t j = 0; j < 8; ++j) ASSERT_EQ(index.row(p)[j], m(index.input_ids[p], j));
    }
}

TEST(AnnAnnoy, LeafSizeShareBoundsAndTrivialForests) {
    const auto m64 = fixtures::uniform_data<double>(64, 3, 2);
    const auto m65 = fixtures::uniform_data<double>(65, 3, 2);
    const auto i64 = annoy(m64, 3, DistanceMetric::SquaredEuclidean);
    const auto i65 = annoy(m65, 3, DistanceMetric::SquaredEuclidean);
    // 64 rows fit a single leaf per tree, so three trees give three nodes and no plane; 65 rows
    // need a split.
    EXPECT_EQ(i64.nodes.size(), 3u);
    EXPECT_TRUE(i64.split_planes.empty());
    for (std::size_t p = 0; p < 64; ++p) EXPECT_EQ(i64.input_ids[p], p);  // one leaf in input order
    EXPECT_EQ(i65.nodes[0].kind, std::uint32_t(kAnnoySplit));

    // Of 100 rows, shares of 5 through 95 are accepted, while 4, 96 and 0 are not.
    EXPECT_TRUE(annoy_share_accepted(5, 100));
    EXPECT_TRUE(annoy_share_accepted(95, 100));
    EXPECT_FALSE(annoy_share_accepted(4, 100));
    EXPECT_FALSE(annoy_share_accepted(96, 100));
    EXPECT_FALSE(annoy_share_accepted(0, 100));

    // No tree: nothing stored but the rows, and every search is empty.
    const auto none = annoy(m65, 0, DistanceMetric::Cosine);
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_TRUE(none.roots.empty());
    for (std::size_t p = 0; p < 65; ++p) EXPECT_EQ(none.input_ids[p], p);
    auto res = query_annoy_index(none, 5, std::nullopt, true, false);
    ASSERT_TRUE(res.ok());
    for (const auto& row : res.value().indices) EXPECT_TRUE(row.empty());

    // Equal rows and zero rows cannot be split: one leaf holding everything.
    core::DenseMatrix<float> same(300, 4, 1.5f), zero(300, 4, 0.0f);
    // Two trees of one leaf each give 2 nodes.
    EXPECT_EQ(annoy(same, 2, DistanceMetric::SquaredEuclidean).nodes.size(), 2u);
    EXPECT_EQ(annoy(zero, 2, DistanceMetric::Cosine).nodes.size(), 2u);

    auto man = build_annoy_index(m65, 2, DistanceMetric::Manhattan, 1);
    ASSERT_FALSE(man.ok());
    EXPECT_EQ(core::ann_error_display(man.error()), "Distance metric 'manhattan' is not supported for this method.");
    // 2^31 trees are refused as an invalid parameter, and check_forest_layout refuses a first size
    // of 2^31 while 1000 and 2000 pass.
    auto huge = build_annoy_index(m65, std::uint64_t(1) << 31, DistanceMetric::Cosine, 1);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().kind, core::AnnError::Kind::InvalidParameter);
    EXPECT_TRUE(check_forest_layout(1000, 2000).ok());
    EXPECT_FALSE(check_forest_layout(std::size_t(1) << 31, 2).ok());
}

TEST(AnnAnnoy, SearchBudgetsExactnessAndThreads) {
    const auto m = fixtures::gaussian_mixture<float>(2000, 10, 5, 3);
    const auto index = annoy(m, 4, DistanceMetric::SquaredEuclidean);
    AnnoySearchScratch<float> scratch;
    std::vector<float> q(m.ncol());
    for (std::size_t j = 0; j < q.size(); ++j) q[j] = m(17, j);
    // The exact budget stops after the first leaf: fewer than k rows.
    ASSERT_TRUE(annoy_search(index, q.data(), q.size(), 100, 1, scratch).ok());
    EXPECT_LT(scratch.candidates.size(), 100u);
    EXPECT_GT(scratch.candidates.size(), 0u);
    // The trailing true makes the search return all 100 candidates even under budget 1.
    ASSERT_TRUE(annoy_search(index, q.data(), q.size(), 100, 1, scratch, true).ok());
    EXPECT_EQ(scratch.candidates.size(), 100u);
    // Budget 0 searches nothing.
    ASSERT_TRUE(annoy_search(index, q.data(), q.size(), 10, 0, scratch).ok());
    EXPECT_TRUE(scratch.candidates.empty());
    auto bad = annoy_search(index, q.data(), 3, 10, std::nullopt, scratch);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(core::ann_error_display(bad.error()),
              "The query dimensions (3) are not equal to the index dimensions (10).");
    // After these calls, the refused one included, every visited mark in scratch is 0, so the same
    // scratch can serve the next query.
    for (const auto w : scratch.visited) EXPECT_EQ(w, 0u);

    // A budget covering every leaf entry measures every row: exact.
    for (const DistanceMetric metric : {DistanceMetric::SquaredEuclidean, DistanceMetric::Cosine}) {
        const auto idx = annoy(m, 4, metric);
        // 2000 x 4 is n times the tree count; distances must match the brute force within a
        // relative 1e-4.
        auto res = query_annoy_index(idx, 12, 2000 * 4, true, false);
        ASSERT_TRUE(res.ok());
        const auto truth = fixtures::brute_force_distances(m, 12, metric);
        for (std::size_t i = 0; i < 2000; ++i) {
            ASSERT_EQ(res.value().indices[i].size(), 12u);
            for (std::size_t j = 0; j < 12; ++j)
                EXPECT_NEAR((*res.value().dist)[i][j], truth[i][j], 1e-4 * (1 + truth[i][j]));
        }
    }

    // The forest and the answers do not depend on the thread count.
    core::set_num_threads(1);
    // Same seed 99 at one and at four threads: identical row order, planes and answers. Seed 100
    // must give a different row order, so the seed drives the splits.
    const auto a = annoy(m, 6, DistanceMetric::Cosine, 99);
    auto ra = query_annoy_index(a, 10, 64, true, false);
    core::set_num_threads(4);
    const auto b = annoy(m, 6, DistanceMetric::Cosine, 99);
    auto rb = query_annoy_index(b, 10, 64, true, false);
    core::set_num_threads(0);
    EXPECT_EQ(a.input_ids, b.input_ids);
    EXPECT_EQ(a.split_planes, b.split_planes);
    EXPECT_EQ(ra.value().indices, rb.value().indices);
    const auto c = annoy(m, 6, DistanceMetric::Cosine, 100);
    EXPECT_NE(a.input_ids, c.input_ids);
}

TEST(AnnBranchQueue, PopsByPriorityAndEqualEntriesInHeapOrder) {
    BranchQueue q;
    for (std::uint32_t i = 0; i < 5; ++i) q.push(kRootPriority, i);
    q.push(-0.5, 10);
    q.push(-0.25, 11);
    std::vector<std::uint32_t> order;
    while (!q.empty()) order.push_back(q.pop().node);
    // Roots first; among them the sink-to-bottom order of the array heap.
    EXPECT_EQ(order.size(), 7u);
    std::vector<std::uint32_t> roots(order.begin(), order.begin() + 5);
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    // -0.25 pops before -0.5, so larger priorities leave first, and kRootPriority ranks above
    // both.
    EXPECT_EQ(order[5], 11u);
    EXPECT_EQ(order[6], 10u);
    // Equal roots leave as the sink-then-lift moves give (right child on ties).
    EXPECT_EQ(order[0], 0u);
    EXPECT_EQ(order[1], 2u);
    EXPECT_EQ(order[2], 1u);
}

namespace {

// Integer values 0 to 9 stored as floats, row-major, so many L1 distances tie exactly.
std::vector<float> grid_data(std::size_t n, std::size_t dim, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> u(0, 9);
    std::vector<float> v(n * dim);
    for (auto& x : v) x = float(u(gen));
    return v;
}

}  // namespace

TEST(AnnKdForest, TreesPartitionAndFullBudgetIsBruteForce) {
    const std::size_t n = 1500, dim = 6, trees = 4;
    const auto values = grid_data(n, dim, 5);  // many equal distances
    auto built = build_kd_forest(values, n, dim, trees, 3);
    ASSERT_TRUE(built.ok());
    const auto& f = built.value();
    ASSERT_EQ(f.roots.size(), trees);
    for (std::size_t t = 0; t < trees; ++t) {
        // A tree's nodes run from its root to the next tree's root. Internal nodes keep their left
        // child next in line, and a leaf entry maps through leaf_items to a stored position and
        // through ids to an input row.
        const std::size_t end = t + 1 < trees ? f.roots[t + 1] : f.nodes.size();
        std::vector<std::uint64_t> seen;
        for (std::size_t p = f.roots[t]; p < end; ++p) {
            const auto& node = f.nodes[p];
            if (!node.leaf) {
                EXPECT_EQ(node.left_or_start, p + 1);
                continue;
            }
            for (std::uint32_t e = 0; e < node.right_or_count; ++e)
                seen.push_back(f.ids[f.leaf_items[node.left_or_start + e]]);
        }
        std::sort(seen.begin(), seen.end());
        // Each tree must hold every input row exactly once.
        ASSERT_EQ(seen.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], i);
    }
    std::vector<std::size_t> position(n);
    // position inverts ids, taking an input row to its stored position, and serves as the tie rule
    // below.
    for (std::size_t p = 0; p < n; ++p) position[f.ids[p]] = p;
    for (std::size_t i = 0; i < n; i += 37) {
        const float* q = values.data() + i * dim;
        // A budget of n x trees reaches every leaf entry, so the result must equal an L1 brute
        // force.
        auto got = kd_forest_search(f, q, dim, 10, n * trees);
        ASSERT_TRUE(got.ok());
        std::vector<std::pair<float, std::size_t>> all;
        for (std::size_t j = 0; j < n; ++j) {
            float d = 0;
            for (std::size_t c = 0; c < dim; ++c) d += std::abs(q[c] - values[j * dim + c]);
            all.emplace_back(d, j);
        }
        // Ties in L1 distance go to the row stored earlier.
        std::sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : position[a.second] < position[b.second];
        });
        all.resize(10);
        // Same distances; below the 10th distance the same points in
        // position order (a later point tying the worst kept one stays out).
        const auto& g = got.value();
        ASSERT_EQ(g.size(), 10u);
        for (std::size_t j = 0; j < 10; ++j) {
            EXPECT_EQ(g[j].first, all[j].first) << "query " << i;
            if (all[j].first < all[9].first) {
                EXPECT_EQ(g[j].second, all[j].second) << "query " << i;
            }
        }
    }
    auto bad = kd_forest_search(f, values.data(), 5, 10, std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(core::ann_error_display(bad.error()),
              "The query dimensions (5) are not equal to the index dimensions (6).");
    // Budget 0 gives an empty answer rather than an error.
    EXPECT_TRUE(kd_forest_search(f, values.data(), dim, 10, 0).value().empty());
    // The default budget still finds the point itself first.
    const auto own = kd_forest_search(f, values.data() + 3 * dim, dim, 5, std::nullopt).value();
    ASSERT_EQ(own.size(), 5u);
    // Querying row 3 with the default budget, the nearest distance must be 0.
    EXPECT_EQ(own[0].first, 0.0f);
}

TEST(AnnKdForest, SameForestOnAnyThreadCountAndTrivialInputs) {
    const std::size_t n = 4000, dim = 5;
    const auto m = fixtures::gaussian_mixture<double>(n, dim, 4, 8);
    const auto values = m.to_row_major();
    // Same seed 11 at one and four threads: row order, leaf entries and every split must be
    // identical.
    core::set_num_threads(1);
    auto a = build_kd_forest(values, n, dim, 6, 11).value();
    core::set_num_threads(4);
    auto b = build_kd_forest(values, n, dim, 6, 11).value();
    core::set_num_threads(0);
    EXPECT_EQ(a.ids, b.ids);
    EXPECT_EQ(a.leaf_items, b.leaf_items);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        EXPECT_EQ(a.nodes[i].split_dim, b.nodes[i].split_dim);
        EXPECT_EQ(a.nodes[i].split_value, b.nodes[i].split_value);
    }
    // Equal points never split; few points make one leaf; no points, empty leaves.
    std::vector<float> same(300 * 3, 2.0f);
    // 300 equal points cannot be split: 2 trees give 2 single-leaf nodes.
    EXPECT_EQ(build_kd_forest(same, 300, 3, 2, 1).value().nodes.size(), 2u);
    // With no points each tree is still one empty leaf, and a search returns nothing.
    auto empty = build_kd_forest(std::vector<float>{}, 0, 3, 2, 1).value();
    EXPECT_EQ(empty.nodes.size(), 2u);
    EXPECT_TRUE(empty.ids.empty());
    std::vector<float> q(3, 0.0f);
    EXPECT_TRUE(kd_forest_search(empty, q.data(), 3, 4, std::nullopt).value().empty());
    // Many columns: split dimensions beyond 16 bits are kept.
    const std::size_t wide = 70000;
    std::vector<float> w(130 * wide, 0.0f);
    // Only column 69999 varies, holding the row number, so the root must split on it; that index
    // exceeds 65535, the largest 16-bit value.
    for (std::size_t i = 0; i < 130; ++i) w[i * wide + 69999] = float(i);
    auto wf = build_kd_forest(w, 130, wide, 1, 1).value();
    EXPECT_FALSE(wf.nodes[0].leaf);
    EXPECT_EQ(wf.nodes[0].split_dim, 69999u);
}

TEST(AnnLsh, BucketTablesEqualNaiveGrouping) {
    const std::size_t n = 500, tables = 3, buckets = 17;
    std::mt19937 gen(4);
    std::vector<std::uint32_t> codes(n * tables);
    // codes[j * tables + t] is row j's bucket in table t, below buckets.
    for (auto& c : codes) c = gen() % buckets;
    const auto got = build_lsh_bucket_tables(codes, n, tables, buckets);
    ASSERT_EQ(got.offsets.size(), tables * (buckets + 1));
    ASSERT_EQ(got.members.size(), tables * n);
    for (std::size_t t = 0; t < tables; ++t) {
        std::uint32_t at = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            // Table t has buckets + 1 offsets starting at t x (buckets + 1) and n members starting
            // at t x n; within a bucket rows appear in ascending order, and the last offset equals
            // n.
            EXPECT_EQ(got.offsets[t * (buckets + 1) + b], at);
            for (std::size_t j = 0; j < n; ++j)
                if (codes[j * tables + t] == b) {
                    EXPECT_EQ(got.members[t * n + at++], j);
                }
        }
        EXPECT_EQ(got.offsets[t * (buckets + 1) + buckets], n);
    }
    // The code at 5 now equals buckets, out of range, and must raise a Fault; the next two calls
    // keep that bad code while also setting zero rows or dropping the last code, and must throw as
    // well.
    codes[5] = buckets;
    EXPECT_THROW(build_lsh_bucket_tables(codes, n, tables, buckets), core::Fault);
    EXPECT_THROW(build_lsh_bucket_tables(codes, 0, tables, buckets), core::Fault);
    codes.pop_back();
    EXPECT_THROW(build_lsh_bucket_tables(codes, n, tables, buckets), core::Fault);
}
