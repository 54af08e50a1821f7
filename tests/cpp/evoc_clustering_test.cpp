/*
 * Tests the clustering pieces: disjoint sets, the kd-tree minimum spanning tree under
 * mutual-reachability distance, single-linkage trees, condensed trees with leaf, label and
 * strength extraction, and persistence-layer selection. The spanning tree is checked against a
 * brute-force Prim reference and for identical output at 1 and 8 threads. The linkage and
 * condensed trees are built from small hand-written edge lists whose expected rows can be traced
 * by hand. The helper functions only generate inputs or reference answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "evoc/condensed_tree.h"
#include "evoc/disjoint_set.h"
#include "evoc/kd_tree_mst.h"
#include "evoc/persistence_layers.h"
#include "evoc/single_linkage.h"

using namespace quorvex;
using evoc::LinkageRow;
using evoc::MstEdge;

namespace {

// Calls set_num_threads(0) when a test ends, including an early exit through a failed ASSERT, so
// later tests do not inherit the count set inside a loop.
struct ThreadGuard {
    ~ThreadGuard() { core::set_num_threads(0); }
};

// Fills n rows of d coordinates, each u53 of one 64-bit draw scaled by 10. The same seed always
// gives the same rows.
std::vector<std::vector<double>> random_rows(std::size_t n, std::size_t d, std::uint64_t seed) {
    core::Xoshiro256pp rng(seed);
    std::vector<std::vector<double>> rows(n, std::vector<double>(d));
    for (auto& r : rows)
        for (double& v : r) v = core::u53(rng.next_u64()) * 10.0;
    return rows;
}

// O(n^2) Prim on the mutual-reachability distance.
double prim_weight(const std::vector<std::vector<double>>& rows, std::size_t min_samples) {
    const std::size_t n = rows.size();
    auto dist = [&](std::size_t a, std::size_t b) {
        double s = 0;
        for (std::size_t x = 0; x < rows[a].size(); ++x) s += (rows[a][x] - rows[b][x]) * (rows[a][x] - rows[b][x]);
        return std::sqrt(s);
    };
    // k is clamped to n - 1 because a point has only n - 1 others. With k = 0 every core distance
    // stays 0, so the tree is a plain Euclidean minimum spanning tree.
    const std::size_t k = std::min(min_samples, n - 1);
    std::vector<double> core(n, 0.0);
    for (std::size_t i = 0; i < n && k > 0; ++i) {
        std::vector<double> d;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) d.push_back(dist(i, j));
        // nth_element puts the k-th smallest distance to the other points at index k - 1; that
        // value is the point's core distance (for k = 1, the nearest-neighbour distance).
        std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k - 1), d.end());
        core[i] = d[k - 1];
    }
    std::vector<double> best(n, INFINITY);
    std::vector<bool> in(n, false);
    // best[v] is the cheapest known link from v into the tree. Seeding point 0 with 0 starts the
    // tree there and adds nothing to the total.
    best[0] = 0;
    double total = 0;
    for (std::size_t it = 0; it < n; ++it) {
        std::size_t u = n;
        for (std::size_t i = 0; i < n; ++i)
            if (!in[i] && (u == n || best[i] < best[u])) u = i;
        in[u] = true;
        total += best[u];
        for (std::size_t v = 0; v < n; ++v)
            if (!in[v]) best[v] = std::min(best[v], std::max({dist(u, v), core[u], core[v]}));
    }
    return total;
}

// Takes the edges by value because single_linkage_tree sorts its argument in place, so callers can
// pass brace lists.
std::vector<LinkageRow<double>> linkage_of(std::vector<MstEdge<double>> edges, std::size_t n) {
    return evoc::single_linkage_tree(edges, n);
}

}  // namespace

TEST(EvocDisjointSet, Examples) {
    evoc::DisjointSet s(6);
    // unite returns true only when two different sets merge, so uniting an element with itself
    // gives false.
    EXPECT_FALSE(s.unite(2, 2));
    EXPECT_TRUE(s.unite(0, 1));
    EXPECT_EQ(s.find(1), 0u);
    // With equal ranks, the first argument's root stays root and its rank rises to 1.
    EXPECT_EQ(s.rank(0), 1u);
    // rank 0 root under the rank 1 root, whichever comes first.
    EXPECT_TRUE(s.unite(2, 0));
    EXPECT_EQ(s.find(2), 0u);
    EXPECT_EQ(s.rank(0), 1u);
    EXPECT_TRUE(s.same_set(1, 2));
    EXPECT_FALSE(s.unite(1, 2));
    // An index at or past the size throws, and on an empty set every index does.
    EXPECT_THROW(s.find(6), core::Fault);
    evoc::DisjointSet empty(0);
    EXPECT_THROW(empty.find(0), core::Fault);

    evoc::SizedDisjointSet z(8);
    z.unite(0, 1);
    EXPECT_EQ(z.set_size(1), 2u);
    // With equal sizes, the first argument's root stays root.
    EXPECT_EQ(z.find(1), 0u);
    z.unite(0, 2);  // size 3 rooted at 0
    z.unite(3, 4);
    z.unite(3, 5);
    z.unite(3, 6);
    z.unite(3, 7);  // size 5 rooted at 3
    z.unite(0, 3);
    // Sets merge by size, so the 5-element set at 3 becomes root over the 3-element set at 0, even
    // though 0 was passed first.
    EXPECT_EQ(z.find(0), 3u);
    EXPECT_EQ(z.set_size(2), 8u);
}

TEST(EvocKdTreeMst, TotalWeightMatchesPrimAtAnyThreadCount) {
    ThreadGuard guard;
    const auto rows = random_rows(500, 8, 3);
    // A value of 499 is the largest useful min_samples for 500 points; 0 gives plain Euclidean
    // distances.
    for (std::size_t ms : {0u, 1u, 5u, 499u}) {
        std::vector<MstEdge<double>> first;
        for (std::size_t threads : {1u, 8u}) {
            core::set_num_threads(threads);
            const auto edges = evoc::kd_tree_mst(rows, ms);
            ASSERT_EQ(edges.size(), 499u);
            double total = 0;
            evoc::DisjointSet s(500);
            for (const auto& e : edges) {
                total += e.weight;
                // A tree on 500 points has 499 edges, and each edge joining two separate sets
                // proves the edges contain no cycle.
                EXPECT_TRUE(s.unite(e.u, e.v));
            }
            // The tolerance is relative: 1e-9 of the total weight.
            EXPECT_NEAR(total, prim_weight(rows, ms), 1e-9 * total) << "min_samples " << ms;
            // The single-thread run is the reference. The 8-thread run must give the same edges in
            // the same order with bit-identical weights.
            if (threads == 1) {
                first = edges;
            } else {
                ASSERT_EQ(edges.size(), first.size());
                for (std::size_t i = 0; i < edges.size(); ++i) {
                    EXPECT_EQ(edges[i].u, first[i].u);
                    EXPECT_EQ(edges[i].v, first[i].v);
                    EXPECT_EQ(edges[i].weight, first[i].weight);
                }
            }
        }
    }
    // Identical points: n - 1 zero edges.
    const std::vector<std::vector<double>> same(100, std::vector<double>{1.0, 2.0});
    const auto edges = evoc::kd_tree_mst(same, 5);
    ASSERT_EQ(edges.size(), 99u);
    for (const auto& e : edges) EXPECT_EQ(e.weight, 0.0);
    EXPECT_TRUE(evoc::kd_tree_mst(std::vector<std::vector<double>>{{1.0}}, 5).empty());
    // With one neighbour each, both core distances are the full 3-4-5 distance, so the single edge
    // weighs 5.
    const auto two = evoc::kd_tree_mst(std::vector<std::vector<double>>{{0.0, 0.0}, {3.0, 4.0}}, 1);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].weight, 5.0);
}

TEST(EvocKdTreeMst, OverflowingDistancesStillGiveATree) {
    // Squared distances overflow to +inf: no finite candidate, so the
    // components are linked by +inf edges and the linkage has n - 1 rows.
    std::vector<std::vector<float>> rows{{0.0f}, {1e30f}, {-1e30f}, {1.0f}};
    const auto edges = evoc::kd_tree_mst(rows, 0);
    ASSERT_EQ(edges.size(), 3u);
    std::size_t infinite = 0;
    for (const auto& e : edges) infinite += std::isinf(e.weight);
    // Points 0 and 1.0 link finitely. Both far points are reached only by +inf edges.
    EXPECT_EQ(infinite, 2u);
    auto copy = edges;
    // Infinite weights are accepted by the linkage; only NaN is rejected.
    EXPECT_EQ(evoc::single_linkage_tree(copy, 4).size(), 3u);
}

TEST(EvocSingleLinkage, ExamplesAndStar) {
    EXPECT_TRUE(linkage_of({}, 1).empty());
    // In every expected row, the larger of the two ids is on the left.
    auto one = linkage_of({{0, 1, 2.5}}, 2);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].left, 1u);
    EXPECT_EQ(one[0].right, 0u);
    EXPECT_EQ(one[0].size, 2u);
    std::vector<MstEdge<double>> e{{1, 2, 2.0}, {0, 1, 1.0}};
    const auto rows = evoc::single_linkage_tree(e, 3);
    EXPECT_EQ(e[0].weight, 1.0);  // sorted in place
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ((std::vector<std::size_t>{rows[0].left, rows[0].right, rows[0].size}), (std::vector<std::size_t>{1, 0, 2}));
    // Merged clusters are numbered n plus the row index, so the first merge becomes cluster 3.
    EXPECT_EQ((std::vector<std::size_t>{rows[1].left, rows[1].right, rows[1].size}), (std::vector<std::size_t>{3, 2, 3}));
    EXPECT_EQ(rows[1].distance, 2.0);
    std::vector<MstEdge<double>> bad{{0, 1, std::nan("")}};
    // A NaN weight throws.
    EXPECT_THROW(evoc::single_linkage_tree(bad, 2), core::Fault);
    std::vector<MstEdge<double>> too_many{{0, 1, 1.0}, {0, 1, 1.0}};
    // More than n - 1 edges throws; here there are two edges for two points.
    EXPECT_THROW(evoc::single_linkage_tree(too_many, 2), core::Fault);

    // A star of 10^6 points around point 0, equal weights: linear time.
    const std::size_t n = 1000000;
    std::vector<MstEdge<double>> star;
    star.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i) star.push_back({0, i, 1.0});
    const auto t0 = std::chrono::steady_clock::now();
    const auto srows = evoc::single_linkage_tree(star, n);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // a quadratic root search takes hours here; the bound leaves room for a
    // loaded machine and the instrumented build
    EXPECT_LT(secs, 60.0);
    ASSERT_EQ(srows.size(), n - 1);
    EXPECT_EQ(srows.back().size, n);
    // With equal weights the points join in edge order, so the last row merges the cluster from
    // row n - 3 (id n + n - 3) with point n - 1.
    EXPECT_EQ(srows.back().left, 2 * n - 3);
    EXPECT_EQ(srows.back().right, n - 1);
}

TEST(EvocCondensedTree, EdgeCases) {
    // Two groups of 3 points (0..2 at distance 1, 3..5 at distance 1), joined at 10.
    const auto rows = linkage_of({{0, 1, 1.0}, {1, 2, 1.0}, {3, 4, 1.0}, {4, 5, 1.0}, {2, 3, 10.0}}, 6);
    // The last argument is the minimum cluster size of 3. The root gets id n = 6 and its children
    // get 7 and 8.
    const auto t = evoc::condense_tree(rows, 6, 3);
    EXPECT_EQ(t.root, 6u);
    ASSERT_GE(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].parent, 6u);
    EXPECT_EQ(t.rows[0].child, 7u);
    EXPECT_EQ(t.rows[1].child, 8u);
    // lambda is 1 over the merge distance: 1 / 10 = 0.1.
    EXPECT_EQ(t.rows[0].lambda, 0.1);
    EXPECT_EQ(t.rows[2].parent, 8u);  // the second child's group is walked first
    const auto leaves = evoc::leaf_clusters(t);
    EXPECT_EQ(leaves, (std::vector<std::size_t>{7, 8}));
    const auto labels = evoc::cluster_labels_from_leaves(t, leaves, 6);
    // Row 4 merges cluster 9 (points 3..5, left) with cluster 7 (points 0..2, right).
    EXPECT_EQ(labels, (std::vector<std::int64_t>{1, 1, 1, 0, 0, 0}));
    const auto strengths = evoc::cluster_membership_strengths(t, leaves, labels);
    // Within each group, all points sit at distance 1 from each other, so every point has the top
    // strength of 1.
    for (double s : strengths) EXPECT_EQ(s, 1.0);

    // Too large a minimum size never splits: the root is the only leaf, all noise.
    const auto big = evoc::condense_tree(rows, 6, 4);
    EXPECT_EQ(evoc::leaf_clusters(big), (std::vector<std::size_t>{6}));
    const auto noise = evoc::cluster_labels_from_leaves(big, evoc::leaf_clusters(big), 6);
    EXPECT_EQ(noise, std::vector<std::int64_t>(6, -1));
    EXPECT_EQ(evoc::cluster_membership_strengths(big, evoc::leaf_clusters(big), noise), std::vector<double>(6, 0.0));

    // Minimum size 1: every merge splits, no point is a child, all noise.
    const auto ones = evoc::condense_tree(rows, 6, 1);
    EXPECT_EQ(evoc::cluster_labels_from_leaves(ones, evoc::leaf_clusters(ones), 6), std::vector<std::int64_t>(6, -1));

    // A single point.
    const auto single = evoc::condense_tree(std::vector<LinkageRow<double>>{}, 1, 5);
    EXPECT_TRUE(single.rows.empty());
    EXPECT_TRUE(evoc::leaf_clusters(single).empty());
    EXPECT_EQ(evoc::cluster_labels_from_leaves(single, {}, 1), std::vector<std::int64_t>{-1});

    // Distance 0: lambda +inf, strength 1.
    const auto zero = linkage_of({{0, 1, 0.0}, {2, 3, 0.0}, {1, 2, 5.0}}, 4);
    const auto tz = evoc::condense_tree(zero, 4, 2);
    const auto lz = evoc::leaf_clusters(tz);
    const auto labz = evoc::cluster_labels_from_leaves(tz, lz, 4);
    for (const auto& r : tz.rows)
        if (r.child < 4) {
            EXPECT_TRUE(std::isinf(r.lambda));
        }
    // Even with infinite lambdas, every strength comes out as exactly 1.
    EXPECT_EQ(evoc::cluster_membership_strengths(tz, lz, labz), std::vector<double>(4, 1.0));
}

TEST(EvocPersistence, PeaksAliveSetsAndLayers) {
    // A plateau of equal values is reported at its middle index. A strictly higher point wins over
    // the plateau. Plateaus or rises that reach either end, monotone runs and NaN neighbours give
    // no peak.
    EXPECT_EQ(evoc::find_peaks({0, 2, 2, 2, 1}), (std::vector<std::size_t>{2}));
    EXPECT_EQ(evoc::find_peaks({0, 2, 2, 3, 1}), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(evoc::find_peaks({1, 3, 3}).empty());
    EXPECT_TRUE(evoc::find_peaks({1, 2}).empty());
    EXPECT_TRUE(evoc::find_peaks({1, 2, 3, 4}).empty());
    EXPECT_TRUE(evoc::find_peaks({4, 3, 2, 1}).empty());
    EXPECT_TRUE(evoc::find_peaks({0, std::nan(""), 0}).empty());

    const std::vector<evoc::BarcodeEntry<double>> bars{{1.0, 0.5, 2.0}, {1.0, 2.0, 3.0}};
    // The expected ids fit each entry being alive from its second value up to, but not including,
    // its third value, reported as 10 plus its index. At 2.0 only entry 1 (id 11) is alive; at 3.0
    // none is.
    EXPECT_EQ(evoc::clusters_alive_at(bars, 2.0, 10), (std::vector<std::size_t>{11}));
    EXPECT_EQ(evoc::clusters_alive_at(bars, 0.5, 10), (std::vector<std::size_t>{10}));
    EXPECT_TRUE(evoc::clusters_alive_at(bars, 3.0, 10).empty());
    EXPECT_TRUE(evoc::clusters_alive_at(bars, std::nan(""), 10).empty());
    // The count is the largest label plus one, so {-1, 2, 0} gives 3 and all-noise gives 0.
    EXPECT_EQ(evoc::layer_cluster_count({-1, 2, 0}), 3u);
    EXPECT_EQ(evoc::layer_cluster_count({-1, -1}), 0u);

    // Blobs of sizes 40 and 40 each split in two halves of 20: layers at two
    // granularities, ordered by cluster count.
    std::vector<std::vector<double>> pts;
    core::Xoshiro256pp rng(1);
    const double centres[4][2] = {{0, 0}, {0, 6}, {100, 0}, {100, 6}};
    for (const auto& c : centres)
        for (int i = 0; i < 20; ++i)
            pts.push_back({c[0] + core::u53(rng.next_u64()), c[1] + core::u53(rng.next_u64())});
    auto edges = evoc::kd_tree_mst(pts, 3);
    const auto link = evoc::single_linkage_tree(edges, pts.size());
    const auto layers = evoc::select_persistence_layers(link, pts.size(), 5, 0.2, 10);
    ASSERT_GE(layers.labels.size(), 1u);
    ASSERT_EQ(layers.labels.size(), layers.strengths.size());
    ASSERT_EQ(layers.labels.size(), layers.scores.size());
    for (std::size_t l = 1; l < layers.labels.size(); ++l)
        EXPECT_GE(evoc::layer_cluster_count(layers.labels[l - 1]), evoc::layer_cluster_count(layers.labels[l]));
    for (std::size_t l = 0; l < layers.labels.size(); ++l)
        for (std::size_t i = 0; i < pts.size(); ++i) {
            EXPECT_GE(layers.strengths[l][i], 0.0);
            EXPECT_LE(layers.strengths[l][i], 1.0);
            if (layers.labels[l][i] < 0) {
                // Noise points must have strength 0.
                EXPECT_EQ(layers.strengths[l][i], 0.0);
            }
        }
    const auto only = evoc::select_persistence_layers(link, pts.size(), 5, 0.2, 1);
    EXPECT_EQ(only.labels.size(), 1u);
    // With the last argument 1 there is exactly one layer, scored 0. With 0 there is still one
    // layer.
    EXPECT_EQ(only.scores, std::vector<double>{0.0});
    EXPECT_EQ(evoc::select_persistence_layers(link, pts.size(), 5, 0.2, 0).labels.size(), 1u);
}
