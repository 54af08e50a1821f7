/*
 * Tests the NN-Descent pieces one by one and then whole builds. A neighbour row must stay sorted
 * and free of duplicates, with a new flag in the id bit and empty slots at the end. Candidate
 * sampling, the old-marking rule and the local join are checked on hand-made graphs, and so are
 * leaf seeding, the radix grouping of updates and the reverse-edge offsets. Chunk sizes, default
 * counts and report lines are pinned. Full builds must reach set recall, give identical graphs for
 * any worker count, and, at each instruction-set level, hash to pinned values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "ann/nndescent.h"
#include "ann_cluster_index_fixtures.h"
#include "core/parallel.h"
#include "core/radix_sort.h"
#include "distance/kernels.h"

using namespace quorvex;
using namespace quorvex::ann;
using core::DistanceMetric;

namespace {

// Strips the new flag so two entries can be compared by point index whether or not they are
// flagged.
std::uint32_t idx(std::uint32_t id) { return id & ~kNndNewFlag; }

// Checks the row rules: empty entries hold the largest finite distance and come only after filled
// ones. No NaN distance and no repeated index may appear, distances ascend, and, when strict_ties
// is set, equal distances are ordered by index.
template <class T>
void expect_row_invariant(const NnDescentEntry<T>* row, std::size_t k, bool strict_ties = true) {
    std::set<std::uint32_t> seen;
    bool empty_seen = false;
    for (std::size_t e = 0; e < k; ++e) {
        if (row[e].id == kNndEmpty) {
            empty_seen = true;
            EXPECT_EQ(row[e].dist, std::numeric_limits<T>::max());
            continue;
        }
        EXPECT_FALSE(empty_seen) << "filled entry after an empty one";
        EXPECT_FALSE(std::isnan(row[e].dist));
        EXPECT_TRUE(seen.insert(idx(row[e].id)).second) << "repeated index";
        // Ascending distances; equal ones by index, except where a forest
        // search seeded them in its own order.
        if (e > 0 && row[e - 1].id != kNndEmpty) {
            EXPECT_LE(row[e - 1].dist, row[e].dist);
            if (strict_ties && row[e - 1].dist == row[e].dist) EXPECT_LT(idx(row[e - 1].id), idx(row[e].id));
        }
    }
}

// Exact neighbours (squared Euclidean, cosine or Manhattan) for recall.
std::vector<std::vector<std::size_t>> brute_ids(const std::vector<float>& v, std::size_t n, std::size_t dim,
                                                std::size_t k, DistanceMetric metric) {
    // The truth lists exclude the point itself, so each holds k other points.
    std::vector<std::vector<std::size_t>> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::pair<double, std::size_t>> d;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            double s = 0, dot = 0, na = 0, nb = 0;
            for (std::size_t c = 0; c < dim; ++c) {
                const double x = v[i * dim + c], y = v[j * dim + c];
                s += metric == DistanceMetric::Manhattan ? std::abs(x - y) : (x - y) * (x - y);
                dot += x * y;
                na += x * x;
                nb += y * y;
            }
            // Cosine distance is 1 minus the cosine of the angle; for the other metrics, s keeps
            // the squared or absolute differences summed above.
            if (metric == DistanceMetric::Cosine) s = 1 - dot / std::sqrt(na * nb);
            d.emplace_back(s, j);
        }
        // Sorting pairs breaks equal distances by the smaller index.
        std::partial_sort(d.begin(), d.begin() + k, d.end());
        for (std::size_t t = 0; t < k; ++t) out[i].push_back(d[t].second);
    }
    return out;
}

// Recall is the share of true neighbours found: with 1000 points and 10 true neighbours each,
// total is 10000. When skip_first is set, each returned list's first entry, the point itself in
// the calls here, is not counted.
double recall(const core::KnnResult<float>& got, const std::vector<std::vector<std::size_t>>& truth, bool skip_first) {
    std::size_t hits = 0, total = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        std::set<std::size_t> t(truth[i].begin(), truth[i].end());
        const auto& g = got.indices[i];
        for (std::size_t j = skip_first ? 1 : 0; j < g.size(); ++j) hits += t.count(g[j]);
        total += truth[i].size();
    }
    return double(hits) / double(total);
}

}  // namespace

// Fifty random rows of 10 slots each take 200 insertions of ids 0 to 60 with integer distances 0
// to 20. Every 37th insertion is NaN, and the row rules must hold afterwards.
TEST(AnnNnDescent, RowInsertionKeepsTheInvariant) {
    std::mt19937 gen(3);
    std::uniform_int_distribution<std::uint32_t> pick(0, 60);
    std::uniform_int_distribution<int> dd(0, 20);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<NnDescentEntry<float>> row(10);
        for (int s = 0; s < 200; ++s) {
            const std::uint32_t c = pick(gen);
            // NaN insertions must be turned away, since the invariant forbids NaN distances.
            const float d = s % 37 == 0 ? std::nanf("") : float(dd(gen));
            nndescent_row_insert(row.data(), row.size(), c, d);
        }
        expect_row_invariant(row.data(), row.size());
    }
    // Equal distances: the smaller index first; a pair not before the last stays out.
    std::vector<NnDescentEntry<double>> row(2);
    EXPECT_TRUE(nndescent_row_insert(row.data(), 2, 9, 1.0));
    // Index 4 ties with 9 at distance 1.0 and sorts first; an entry inserted into a row carries
    // the new flag.
    EXPECT_TRUE(nndescent_row_insert(row.data(), 2, 4, 1.0));
    EXPECT_EQ(row[0].id, 4u | kNndNewFlag);
    // Index 12 ties with both at 1.0 but would sort after 9, the last slot, so the full row
    // rejects it.
    EXPECT_FALSE(nndescent_row_insert(row.data(), 2, 12, 1.0));
    // A repeat of 9 is refused even at a smaller distance, so an index never appears twice.
    EXPECT_FALSE(nndescent_row_insert(row.data(), 2, 9, 0.5));  // already present
}

// The priority must be symmetric in its two points and must depend on the seed, which is its third
// argument.
TEST(AnnNnDescent, PairPrioritySamplingAndMarkOld) {
    EXPECT_EQ(pair_priority(3, 7, 11), pair_priority(7, 3, 11));
    EXPECT_NE(pair_priority(3, 7, 11), pair_priority(3, 7, 12));

    // Row 0 holds 10 new and 50 old entries; m = 30.
    const std::size_t n = 61, k = 60;
    // Row 0 lists points 1 to 60 at distance e: the first 10 carry the new flag and the other 50
    // are old.
    std::vector<NnDescentEntry<float>> graph(n * k);
    for (std::uint32_t e = 0; e < 60; ++e)
        graph[e] = {(e + 1) | (e < 10 ? kNndNewFlag : 0u), float(e)};
    NnDescentCandidates cand;
    cand.width = 30;
    nndescent_prepare_candidates(graph, k, n, 5, cand);
    // All 10 new entries fit under width 30, while the old ones are cut to 30 of 50.
    EXPECT_EQ(cand.new_counts[0], 10u);
    EXPECT_EQ(cand.old_counts[0], 30u);
    EXPECT_TRUE(std::is_sorted(cand.old_candidates.begin(), cand.old_candidates.begin() + 30));
    // The 30 old entries of smallest priority.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pri;
    // The expected old candidates are those with the 30 smallest seeded priorities, sorted by
    // index to match the stored order.
    for (std::uint32_t c = 11; c <= 60; ++c) pri.emplace_back(pair_priority(0, c, 5), c);
    std::sort(pri.begin(), pri.end());
    std::vector<std::uint32_t> expect;
    for (std::size_t t = 0; t < 30; ++t) expect.push_back(pri[t].second);
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(std::vector<std::uint32_t>(cand.old_candidates.begin(), cand.old_candidates.begin() + 30), expect);
    // Reverse lists: point 1 was chosen by 0 as a new candidate.
    std::vector<std::uint32_t> merged;
    // Point 1 was a new candidate of row 0, so 0 shows up in 1's merged new list through the
    // reverse direction.
    merged_candidate_list(cand, 1, true, merged);
    EXPECT_EQ(merged, std::vector<std::uint32_t>{0});

    // Mark old: g -> o is cleared when g sampled o or o sampled g.
    const std::size_t n2 = 3, k2 = 2;
    std::vector<NnDescentEntry<float>> g2(n2 * k2);
    g2[0] = {1u | kNndNewFlag, 1.0f};      // 0 -> 1, not sampled by 0 (width 0 row)...
    g2[2] = {0u | kNndNewFlag, 1.0f};      // 1 -> 0
    g2[4] = {0u | kNndNewFlag, 2.0f};      // 2 -> 0
    NnDescentCandidates c2;
    c2.width = 1;
    c2.new_candidates = {2, 0, 0};  // row 0 chose nothing valid below
    c2.new_counts = {0, 1, 0};      // only 1 chose 0
    c2.old_counts = {0, 0, 0};
    c2.old_candidates = {0, 0, 0};
    // Candidates are stored `width` per row, so with width 1 row 1's single slot is
    // new_candidates[1], which holds 0.
    nndescent_mark_old(g2, k2, c2);
    EXPECT_EQ(g2[0].id, 1u);                 // 1 chose 0: cross rule
    EXPECT_EQ(g2[2].id, 0u);                 // 1 chose 0 itself
    EXPECT_EQ(g2[4].id, 0u | kNndNewFlag);   // nobody chose: stays new
}

// The direct path and the product path (the last argument) must emit the same updates in the same
// order with equal distances.
TEST(AnnNnDescent, LocalJoinPairCountAndProductPathMatchDirect) {
    const std::size_t n = 80, dim = 100, k = 40;
    const auto m = fixtures::gaussian_mixture<float>(n, dim, 3, 9);
    const auto rows = m.to_row_major();
    for (const DistanceMetric metric : {DistanceMetric::SquaredEuclidean, DistanceMetric::Cosine}) {
        std::vector<float> norms;
        if (metric == DistanceMetric::Cosine)
            for (std::size_t i = 0; i < n; ++i) norms.push_back(distance::l2_norm(rows.data() + i * dim, dim));
        std::vector<NnDescentEntry<float>> graph(n * k);
        // Full rows, new and old entries mixed, with generous thresholds.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t e = 0; e < k; ++e)
                graph[i * k + e] = {static_cast<std::uint32_t>((i + e + 1) % n) | (e % 3 ? kNndNewFlag : 0u), 1e30f};
        // Width 40 equals k, so every entry of a row can be a candidate.
        NnDescentCandidates cand;
        cand.width = 40;
        nndescent_prepare_candidates(graph, k, n, 1, cand);
        // The join covers points 0 to n, the whole graph in one chunk.
        auto direct = nndescent_local_join(rows, dim, metric, norms, graph, k, cand, 0, n, true);
        auto product = nndescent_local_join(rows, dim, metric, norms, graph, k, cand, 0, n, false);
        ASSERT_EQ(direct.updates.size(), product.updates.size());
        for (std::size_t u = 0; u < direct.updates.size(); ++u) {
            EXPECT_EQ(direct.updates[u].target, product.updates[u].target);
            EXPECT_EQ(direct.updates[u].candidate, product.updates[u].candidate);
            EXPECT_EQ(direct.updates[u].dist, product.updates[u].dist);
        }
        std::uint64_t pairs = 0;
        std::vector<std::uint32_t> nl, ol;
        for (std::size_t a = 0; a < n; ++a) {
            merged_candidate_list(cand, a, true, nl);
            merged_candidate_list(cand, a, false, ol);
            // Each point joins its new candidates with each other and with its old ones: with nb
            // new and ol old, that is nb(nb-1)/2 + nb·ol pairs, which equals nb·mm - nb(nb+1)/2.
            // For nb=3 and ol=2 that is 3·5 - 6 = 9.
            const std::uint64_t nb = nl.size(), mm = nl.size() + ol.size();
            // A point with no new candidates, or with fewer than two candidates in all, adds no
            // pairs.
            if (nb > 0 && mm >= 2) pairs += nb * mm - nb * (nb + 1) / 2;
        }
        EXPECT_EQ(direct.pairs_evaluated, pairs);
        EXPECT_EQ(direct.merged_lists, n);
        // One merged list is made per point, and the longest must reach at least 40 entries.
        EXPECT_GE(direct.merged_len_max, 40u);
    }
}

// The chunk sizes and default counts are pinned values: the first chunk is smaller for double than
// for float and for larger k, and is capped at n (500).
TEST(AnnNnDescent, ChunkSizesDefaultsAndReport) {
    EXPECT_EQ(nndescent_initial_chunk<float>(100000, 30), 6472u);
    EXPECT_EQ(nndescent_initial_chunk<double>(100000, 30), 4854u);
    EXPECT_EQ(nndescent_initial_chunk<float>(100000, 60), 1618u);
    EXPECT_EQ(nndescent_initial_chunk<double>(100000, 60), 1213u);
    EXPECT_EQ(nndescent_initial_chunk<float>(100000, 76), 1024u);
    EXPECT_EQ(nndescent_initial_chunk<float>(500, 30), 500u);
    EXPECT_EQ(nndescent_next_chunk<float>(100000, 6472, 20000ull * 6472, 6472), 1024u);
    EXPECT_EQ(nndescent_next_chunk<float>(100000, 6472, 10000ull * 6472, 6472), 1747u);
    // With no pairs evaluated the next chunk grows to eight times the last one, 51776 = 8 × 6472,
    // unless n caps it first, as at 20000.
    EXPECT_EQ(nndescent_next_chunk<float>(100000, 6472, 0, 6472), 51776u);
    EXPECT_EQ(nndescent_next_chunk<float>(20000, 6472, 0, 6472), 20000u);
    EXPECT_EQ(nndescent_default_trees(10000), 10u);
    EXPECT_EQ(nndescent_default_iterations(10000), 13u);
    EXPECT_EQ(nndescent_default_trees(1000000), 55u);
    EXPECT_EQ(nndescent_default_iterations(1000000), 20u);
    // Even an empty input gets 5 iterations.
    EXPECT_EQ(nndescent_default_iterations(0), 5u);

    NnDescentBuildStats s;
    s.updates_emitted = 1234567;
    s.updates_accepted = 12345;
    s.local_join = 1500000000;
    s.forest_build = 4500000000;
    // The stage times are in nanoseconds (1500000000 prints as 1.500 s). The report has 11 lines
    // while the merged-list counters are zero.
    auto lines = nndescent_build_report(s, 10000, 30);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "NN-Descent build breakdown (n=10000, k=30):");
    // The share is relative to the total: 1.5 s of 6.0 s gives 25.0%.
    EXPECT_EQ(lines[6], "  local join                 1.500 s   25.0%");
    EXPECT_EQ(lines[9], "  total                      6.000 s");
    // Counts print with underscores as thousands separators, and the accepted share is 12345 of
    // 1234567, which rounds to 1.00%.
    EXPECT_EQ(lines[10], "  updates: 1_234_567 emitted, 12_345 accepted (1.00%)");
    s.merged_lists = 4;
    s.merged_len_sum = 10;
    s.merged_len_max = 7;
    // With merged-list counters set, two more lines follow; the mean is 10 / 4 = 2.5.
    lines = nndescent_build_report(s, 1, 1);
    EXPECT_EQ(lines[11], "  merged candidate list: mean 2.5, max 7");
    EXPECT_EQ(lines[12], "  candidate pairs evaluated: 0");
    EXPECT_EQ(nndescent_build_report(NnDescentBuildStats{}, 1, 1)[2], "  forest build               0.000 s    0.0%");
    RnnDescentBuildStats r;
    r.node_passes = 4;
    r.passes_skipped = 1;
    r.adjacency_sum = 6;
    r.adjacency_max = 3;
    const auto rl = rnn_descent_build_report(r, 5, 8);
    EXPECT_EQ(rl[1], "RNN-Descent build breakdown (n=5, R=8):");
    // The last RNN-Descent line gives skipped passes over all passes: 1 of 4 is 25.0%.
    EXPECT_EQ(rl.back(), "  node passes: 1 of 4 skipped as all-old (25.0%)");
}

// Points 0 to 299 lie on a line in a single leaf of 300. The checks below require seeding to link
// points 0 to 255 among themselves and 256 to 299 among themselves, never across that split.
TEST(AnnNnDescent, LeafSeedingStaysInsideBlocks) {
    const std::size_t n = 300, dim = 2, k = 300;
    std::vector<float> rows(n * dim);
    for (std::size_t i = 0; i < n; ++i) rows[i * dim] = float(i);
    std::vector<NnDescentEntry<float>> graph(n * k);
    std::vector<std::vector<std::uint32_t>> leaves(1);
    for (std::uint32_t i = 0; i < n; ++i) leaves[0].push_back(i);
    nndescent_seed_from_leaves(graph, k, rows, dim, DistanceMetric::SquaredEuclidean, {}, leaves);
    auto holds = [&](std::size_t a, std::uint32_t b) {
        for (std::size_t e = 0; e < k; ++e)
            if (graph[a * k + e].id != kNndEmpty && idx(graph[a * k + e].id) == b) return true;
        return false;
    };
    // Points 0 and 255 are linked though they are the farthest pair in their block, while 255 and
    // 256, which are adjacent, are not.
    EXPECT_TRUE(holds(0, 255));
    EXPECT_TRUE(holds(256, 299));
    EXPECT_FALSE(holds(255, 256));
    EXPECT_FALSE(holds(256, 255));
    expect_row_invariant(graph.data() + 255 * k, k);
    // Row 255 gets exactly 255 entries, so slot 255, the 256th, stays empty.
    EXPECT_EQ(graph[255 * k + 255].id, kNndEmpty);  // 255 neighbours in its block only
}

// 200000 updates have targets in two ranges, 0 to 4999 and 70000 to 74999. The candidate is the
// update's position, so any change in order among equal targets shows up.
TEST(AnnNnDescent, RadixSortGroupsLikeAStableSort) {
    std::mt19937 gen(8);
    std::vector<NnDescentUpdate<float>> ups(200000);
    for (std::size_t i = 0; i < ups.size(); ++i)
        ups[i] = {static_cast<std::uint32_t>(gen() % 5000 + (i % 3 == 0 ? 70000 : 0)), static_cast<std::uint32_t>(i),
                  0.0f};
    auto ref = ups;
    std::stable_sort(ref.begin(), ref.end(), [](const auto& a, const auto& b) { return a.target < b.target; });
    for (const std::size_t threads : {1, 4}) {
        core::set_num_threads(threads);
        auto got = ups;
        // The radix sort must give exactly the stable sort's order with 1 and 4 workers.
        core::radix_sort_by_u32(got, [](const NnDescentUpdate<float>& u) { return u.target; });
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].target, ref[i].target);
            ASSERT_EQ(got[i].candidate, ref[i].candidate);
        }
        // Grouping must yield one run per distinct target, so equal targets end up contiguous.
        const auto runs = core::group_sorted_runs(got, [](const NnDescentUpdate<float>& u) { return u.target; });
        std::set<std::uint32_t> targets;
        for (const auto& u : ups) targets.insert(u.target);
        EXPECT_EQ(runs.size(), targets.size());
    }
    core::set_num_threads(0);
}

// Each metric is built with 1 and with 4 workers. The graphs and the neighbours must match bit for
// bit, and recall must reach 0.98 when extracting and 0.9 when querying.
TEST(AnnNnDescent, BuildFindsNeighboursAndIgnoresThreadCount) {
    const std::size_t n = 1000, dim = 8, k = 10;
    const auto m = fixtures::gaussian_mixture<float>(n, dim, 5, 21);
    const auto rows = m.to_row_major();
    for (const auto& [name, metric] : {std::pair<const char*, DistanceMetric>{"euclidean", DistanceMetric::SquaredEuclidean},
                                       {"cosine", DistanceMetric::Cosine},
                                       {"manhattan", DistanceMetric::Manhattan}}) {
        NnDescentSettings<float> settings;
        // With delta 0 the build must report that it did not converge.
        settings.delta = 0.0f;
        settings.diversify_prob = 0.5f;
        core::set_num_threads(1);
        auto a = build_nndescent_index(m, name, settings, 3, false);
        core::set_num_threads(4);
        auto b = build_nndescent_index(m, name, settings, 3, false);
        ASSERT_TRUE(a.ok() && b.ok());
        const auto& ia = a.value();
        EXPECT_FALSE(ia.converged);
        // Manhattan rows are checked without the strict tie order.
        for (std::size_t i = 0; i < n; ++i) expect_row_invariant(ia.graph.data() + i * ia.k, ia.k, metric != DistanceMetric::Manhattan);
        ASSERT_EQ(ia.graph.size(), b.value().graph.size());
        for (std::size_t t = 0; t < ia.graph.size(); ++t) {
            ASSERT_EQ(ia.graph[t].id, b.value().graph[t].id) << name;
            ASSERT_EQ(ia.graph[t].dist, b.value().graph[t].dist) << name;
        }
        EXPECT_EQ(ia.neighbours, b.value().neighbours) << name;
        const auto truth = brute_ids(rows, n, dim, k, metric);
        // Asking for k+1 leaves room for the point itself, which recall skips as the first entry.
        const auto ex = extract_nndescent_knn(ia, k + 1, true, true);
        EXPECT_GE(recall(ex, truth, true), 0.98) << name;
        // Queries on the two indexes, with different worker counts, must return the same ids.
        auto qa = query_nndescent_index(ia, k + 1, std::nullopt, true, false);
        core::set_num_threads(1);
        auto qb = query_nndescent_index(b.value(), k + 1, std::nullopt, true, false);
        core::set_num_threads(0);
        ASSERT_TRUE(qa.ok() && qb.ok());
        EXPECT_EQ(qa.value().indices, qb.value().indices) << name;
        EXPECT_GE(recall(qa.value(), truth, true), 0.9) << name;
    }
}

// Twenty points build with default settings, whose row is 30 wide according to the comment below.
// Each row can hold at most 19 others, so slot 19 of row 0 is empty.
TEST(AnnNnDescent, SmallDataLimitsAndEmptyQueries) {
    const auto m = fixtures::gaussian_mixture<double>(20, 3, 2, 1);
    auto built = build_nndescent_index(m, "euclidean", NnDescentSettings<double>{}, 1, false);
    ASSERT_TRUE(built.ok());
    const auto& idx20 = built.value();
    // The first entry of each extracted list is the point itself, and it appears exactly once.
    EXPECT_EQ(idx20.graph[19].id, kNndEmpty);  // 19 neighbours at most in a row of 30
    const auto ex = extract_nndescent_knn(idx20, 16, true, true);
    for (std::size_t i = 0; i < 20; ++i) {
        ASSERT_EQ(ex.indices[i].size(), 16u);
        EXPECT_EQ(ex.indices[i][0], i);
        EXPECT_EQ(std::count(ex.indices[i].begin(), ex.indices[i].end(), i), 1);
    }
    // A query with k=0 succeeds and gives empty lists.
    auto none = query_nndescent_index(idx20, 0, 0, true, false);
    ASSERT_TRUE(none.ok());
    for (const auto& r : none.value().indices) EXPECT_TRUE(r.empty());
    NnDescentSettings<double> bad;
    // k=0 is refused as an invalid parameter.
    bad.k = 0;
    auto refused = build_nndescent_index(m, "euclidean", bad, 1, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, core::AnnError::Kind::InvalidParameter);
    bad.k = 5;
    // A max_candidates of 2^32 is refused as well.
    bad.max_candidates = std::uint64_t(1) << 32;
    EXPECT_FALSE(build_nndescent_index(m, "euclidean", bad, 1, false).ok());
}

namespace {

// Clustered data from integer hashing only (no library distributions), so
// the same values arise with any standard library.
template <class T>
core::DenseMatrix<T> hashed_clusters(std::size_t n, std::size_t dim, std::size_t centres, std::uint64_t seed) {
    // Values come from integer mixing of a counter, so they do not depend on the standard
    // library's distributions.
    std::uint64_t state = seed;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    // The top 24 bits divided by 2^24 give a value in [0, 1) that float holds exactly.
    auto unit = [&next] { return static_cast<double>(next() >> 40) / 16777216.0; };  // 24 bits, exact in f32
    std::vector<double> c(centres * dim);
    // Centres lie in [-8, 8); row i belongs to centre i % centres, plus noise in [-1, 1) per
    // column.
    for (auto& v : c) v = 16.0 * unit() - 8.0;
    core::DenseMatrix<T> m(n, dim);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < dim; ++j) m.at(i, j) = T(c[(i % centres) * dim + j] + 2.0 * unit() - 1.0);
    return m;
}

// FNV-1a over every graph entry (index and distance bits), every searched
// row and the build's counters (the accepted count follows the order in
// which a row's updates arrive).
template <class T>
std::uint64_t graph_hash(const NnDescentIndex<T>& index, const NnDescentBuildStats& stats) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    auto mix = [&h](const void* p, std::size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 0x100000001B3ULL;
    };
    for (const auto& e : index.graph) {
        mix(&e.id, sizeof e.id);
        mix(&e.dist, sizeof e.dist);
    }
    // The diversified neighbour lists are hashed as raw bytes after the graph.
    mix(index.neighbours.data(), index.neighbours.size() * sizeof(std::uint32_t));
    for (const std::uint64_t c : {stats.updates_emitted, stats.updates_accepted, stats.merged_len_sum,
                                  stats.merged_lists, stats.merged_len_max, stats.pairs_evaluated})
        mix(&c, sizeof c);
    return h;
}

// Describes one build to pin: the metric name, whether to use double, the candidate limit, and one
// expected hash per instruction-set level.
struct PinnedBuild {
    const char* metric;
    bool f64;
    std::uint64_t max_candidates;
    std::uint64_t expected[4];  // by instruction-set level: Scalar, Sse, Avx2, Avx512
};

template <class T>
std::uint64_t pinned_build_hash(const PinnedBuild& c) {
    // The build uses fixed data, 3000 rows of 21 columns around 12 centres, with k 10 and 4
    // iterations; only the metric, the precision and max_candidates vary.
    const auto m = hashed_clusters<T>(3000, 21, 12, 77);
    NnDescentSettings<T> settings;
    settings.k = 10;
    settings.max_candidates = c.max_candidates;
    settings.max_iter = 4;
    settings.delta = T(0);
    settings.diversify_prob = T(0.5);
    NnDescentBuildStats stats;
    // The stats pointer collects the counters that are hashed along with the graph.
    auto built = build_nndescent_index(m, c.metric, settings, 11, false, &stats);
    EXPECT_TRUE(built.ok());
    // A failed build returns 0, so it shows up as a hash mismatch as well as through EXPECT_TRUE.
    return built.ok() ? graph_hash(built.value(), stats) : 0;
}

}  // namespace

// Built graphs (rows, distances, diversified rows and the update counters)
// pinned bit for bit, with one worker and several: a change of the join's
// bookkeeping or of the diversification must not move a single bit. The
// hashes differ by instruction-set level (PINDREL_SIMD lowers it; each
// column was taken at its level). With max_candidates 80 the 3000 points
// take several chunks per iteration.
TEST(AnnNnDescent, BuiltGraphsArePinned) {
    const PinnedBuild cases[] = {
        {"euclidean", false, 80,
         {0xcbf77a24d785e5e4ULL, 0xa860fa4ebe948d7bULL, 0x00716b7036339dc0ULL, 0xd03167eedf5fdd3cULL}},
        {"euclidean", false, 10,
         {0x6d3f681b6673c1c5ULL, 0x9ad882c225ac32beULL, 0xd919e74a0b3d4951ULL, 0xf55a172f3163870dULL}},
        {"cosine", false, 80,
         {0xd89bd3cbe7292ed1ULL, 0x85bb332861de8878ULL, 0x82963a0e2492e3bdULL, 0xb3d469350fcbb9f5ULL}},
        {"manhattan", false, 80,
         {0xe57d0cd4fbf138e0ULL, 0xe57d0cd4fbf138e0ULL, 0xc118afa79408d40dULL, 0x391cc70b249ca338ULL}},
        {"euclidean", true, 80,
         {0x897d4f8404cea332ULL, 0x897d4f8404cea332ULL, 0x897d4f8404cea332ULL, 0x897d4f8404cea332ULL}},
    };
    // The level is used as a column index into expected, relying on the level order given in
    // PinnedBuild.
    const auto level = static_cast<std::size_t>(distance::simd_level());
    for (const auto& c : cases)
        for (const std::size_t threads : {1, 3, 8}) {
            core::set_num_threads(threads);
            // Each case must hash the same with 1, 3 and 8 workers. The hash is printed in hex to
            // help compare.
            const std::uint64_t h = c.f64 ? pinned_build_hash<double>(c) : pinned_build_hash<float>(c);
            EXPECT_EQ(h, c.expected[level]) << c.metric << (c.f64 ? " f64" : " f32") << " mc=" << c.max_candidates
                                            << " threads=" << threads << " hash=0x" << std::hex << h;
        }
    core::set_num_threads(0);
}

// The reverse lists of the diversification count in 64 bits: lengths whose
// sum passes 2^32 (a graph of n x k >= 2^32 entries) keep exact offsets.
TEST(AnnNnDescent, ReverseEdgeOffsetsPass32Bits) {
    // 0x7FFFFFFF is the length used here for a list that would take the whole largest graph.
    const std::uint64_t big = 0x7FFFFFFF;  // a point listed by every other row of the largest graph
    // The offsets are a running sum with one more entry than lengths; three lists of 0x7FFFFFFF
    // push the sum past 2^32.
    const auto off = reverse_edge_offsets({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 7, 0});
    EXPECT_EQ(off, (std::vector<std::uint64_t>{0, big, 2 * big, 3 * big, 3 * big + 7, 3 * big + 7}));
    EXPECT_GT(off.back(), std::uint64_t(1) << 32);
    // No lengths still give the single starting offset 0.
    EXPECT_EQ(reverse_edge_offsets({}), (std::vector<std::uint64_t>{0}));

    // On a graph: every (row, distance) that lists a point, rows in order.
    const std::size_t n = 4, k = 2;
    std::vector<NnDescentEntry<float>> graph(n * k);
    graph[0] = {1, 1.0f};
    graph[1] = {2, 2.0f};
    graph[2] = {0, 1.0f};
    graph[4] = {1, 3.0f};
    graph[5] = {0, 2.0f};
    graph[6] = {1, 4.0f};
    // Rows 0 to 3 have two slots each. Slots 3 and 7 are left at their default value and must not
    // produce edges.
    const auto rev = nndescent_reverse_edges(graph, n, k);
    // Point 0 is listed by rows 1 and 2, point 1 by rows 0, 2 and 3, point 2 by row 0, and point 3
    // by none: lengths 2, 3, 1 and 0.
    EXPECT_EQ(rev.offsets, (std::vector<std::uint64_t>{0, 2, 5, 6, 6}));
    const std::vector<std::pair<std::uint32_t, float>> expected{{1, 1.0f}, {2, 2.0f}, {0, 1.0f},
                                                                {2, 3.0f}, {3, 4.0f}, {0, 2.0f}};
    // Edges are grouped by listed point, each giving the listing row and its distance, with rows
    // ascending.
    EXPECT_EQ(rev.edges, expected);
}
