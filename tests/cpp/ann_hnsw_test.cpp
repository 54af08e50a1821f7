/*
 * Exercises the HNSW index end to end, along with graph pieces it shares with the Vamana builder.
 * Small helpers pin the thread pool size, build an index and flag a refused build, score recall
 * against an exhaustive index, and snapshot an AtomicIdStore so two graphs can be compared with
 * ==. Tests cover the slot layout, striped lock table sizing, the random level draw, the neighbour
 * pruning rule, and recall and distances per metric. They also check seeded determinism across
 * thread counts, refusals and tiny inputs, a raw multi-threaded insertion run, and flattening
 * stores into graphs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "ann/exhaustive.h"
#include "ann/hnsw.h"
#include "ann/vamana_graph.h"
#include "ann_cluster_index_fixtures.h"
#include "core/parallel.h"
#include "core/random.h"

using namespace quorvex;
using namespace quorvex::ann;
using core::DistanceMetric;

namespace {

// Restores the pool size at the end of a test.
struct ThreadCount {
    explicit ThreadCount(std::size_t n) { core::set_num_threads(n); }
    // set_num_threads(0) is the same reset the IVF tests issue after changing the pool size.
    ~ThreadCount() { core::set_num_threads(0); }
};

template <class T>
HnswIndex<T> build(const core::DenseMatrix<T>& m, const std::string& metric, std::uint64_t M = 16,
                   std::uint64_t ef = 100, std::uint64_t seed = 7) {
    auto index = build_hnsw_index(m, M, ef, metric, seed, false);
    EXPECT_TRUE(index.ok());
    return std::move(index).value();
}

// Mean share of the exact k nearest (exhaustive index) found in `got`.
template <class T>
double recall(const core::DenseMatrix<T>& m, const std::string& metric, const core::KnnResult<T>& got,
              std::size_t k) {
    auto exact = query_exhaustive_index(build_exhaustive_index(m, metric), k, true, false).value();
    double hits = 0;
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        const std::set<std::size_t> truth(exact.indices[i].begin(), exact.indices[i].end());
        for (const auto id : got.indices[i]) hits += truth.count(id);
    }
    // For example, 2 rows with k = 10 and 19 shared ids give 0.95; the denominator counts k ids
    // for every row.
    return hits / double(m.nrow() * k);
}

// Reads each slot once into a plain vector.
std::vector<std::uint32_t> store_of(const AtomicIdStore& s) {
    std::vector<std::uint32_t> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = s.load(i);
    return out;
}

}  // namespace

TEST(AnnHnsw, StoreLayoutAndLockTable) {
    const std::vector<std::uint8_t> levels{0, 2, 1, 15, 0};
    const auto offsets = hnsw_offsets(levels, 16).value();
    // With M = 16 a node gets 2M = 32 layer-0 slots plus M per upper level. Node 1 (level 2) needs
    // 64 slots, node 2 (level 1) 48, and node 3 (level 15) 272; each offset is where that node's
    // slots start.
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 32, 96, 144, 416}));
    // sums that wrap 64 bits are refused
    EXPECT_FALSE(hnsw_offsets(std::vector<std::uint8_t>(3, 15), std::uint64_t{1} << 60).ok());

    EXPECT_EQ(striped_lock_cell_count(4, 16), 256u);
    EXPECT_EQ(striped_lock_cell_count(8, 16), 512u);
    // Inputs 3 and 100 give 2048, so counts come out as powers of two.
    EXPECT_EQ(striped_lock_cell_count(3, 100), 2048u);
    // Inputs this large give no count rather than a wrapped one.
    EXPECT_FALSE(striped_lock_cell_count(4, std::uint64_t{1} << 62).has_value());
    EXPECT_FALSE(striped_lock_cell_count(2, (std::uint64_t{1} << 61) + 1).has_value());
    auto table = new_striped_lock_table(4, 16);
    EXPECT_EQ(table.cell_count(), 256u);
    // 256 cells is 2^8 and the shift is 64 - 8 = 56, so a cell index is the top 8 bits of a 64-bit
    // value.
    EXPECT_EQ(table.shift(), 56u);
    EXPECT_EQ(new_striped_lock_table(8, 16).cell_count(), 512u);
    // For id 1 the cell is the constant's top 8 bits. This fits multiplying the id by
    // 0x9E3779B97F4A7C15 and shifting right by shift().
    EXPECT_EQ(table.cell_of(1), static_cast<std::size_t>(0x9E3779B97F4A7C15ULL >> 56));
}

TEST(AnnHnsw, LevelsFollowTheGeometricLaw) {
    core::Xoshiro256pp rng(123);
    // With the scale 1/ln(16), about 1/16 of the draws should land above level 0.
    const double inv = 1.0 / std::log(16.0);
    std::size_t above = 0;
    const std::size_t n = 100000;
    for (std::size_t i = 0; i < n; ++i) above += hnsw_level_of(rng.next_u64(), inv) > 0;
    EXPECT_NEAR(double(above) / n, 1.0 / 16, 0.01);
    EXPECT_EQ(hnsw_level_of(0, inv), 15);                           // u = 0
    EXPECT_EQ(hnsw_level_of(~std::uint64_t{0}, inv), 0);            // u just below 1
    // A u this small would give a level far above 15, so the result is clamped to 15.
    EXPECT_EQ(hnsw_level_of(std::uint64_t{1} << 11, 1.0 / std::log(2.0)), 15);  // tiny u: capped
}

TEST(AnnHnsw, HeuristicKeepsTiesAndStopsAtCap) {
    // node distances 1, 2, 3, 4; pair distances chosen per case
    const std::vector<std::pair<double, std::uint64_t>> entries{{1, 10}, {2, 11}, {3, 12}, {4, 13}};
    std::vector<std::uint32_t> kept;
    // d(11, 10) = 2 equals d_c = 2: kept; 12 is nearer to 10 (1 < 3): dropped
    auto pd = [](std::size_t a, std::size_t b) {
        const auto key = std::minmax(a, b);
        if (key == std::minmax<std::size_t>(10, 11)) return 2.0;
        if (key == std::minmax<std::size_t>(10, 12)) return 1.0;
        return 100.0;
    };
    // A candidate is dropped when some kept id is strictly nearer to it than the candidate's own
    // distance. Node 13 is 100 from every kept id, which is more than its distance 4, so it stays.
    hnsw_select_neighbours(entries, 4, pd, kept);
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{10, 11, 13}));
    // The cap stops selection once two ids are kept.
    hnsw_select_neighbours(entries, 2, pd, kept);
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{10, 11}));
    auto far = [](std::size_t, std::size_t) { return 100.0; };
    // With every pair far apart nothing is pruned, so the three nearest are kept in order.
    hnsw_select_neighbours(entries, 3, far, kept);
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{10, 11, 12}));
    // kept is reused across calls and its contents are replaced, so cap 0 leaves it empty.
    hnsw_select_neighbours(entries, 0, far, kept);
    EXPECT_TRUE(kept.empty());
}

TEST(AnnHnsw, RecallAndDistancesPerMetric) {
    const auto m = fixtures::gaussian_mixture<float>(2000, 16, 8, 3);
    for (const std::string metric : {"euclidean", "cosine", "manhattan"}) {
        const auto index = build(m, metric);
        // The entry point must sit on the top layer.
        EXPECT_EQ(index.levels[index.entry_point], index.max_level);
        const auto got = query_hnsw_index(index, 10, 100, true, false).value();
        EXPECT_GE(recall(m, metric, got, 10), 0.97) << metric;
        const ExhaustiveIndex<float> ex = build_exhaustive_index(m, metric);
        // Spot-checks every 97th row against exact pair distances from the exhaustive index.
        for (std::size_t i = 0; i < m.nrow(); i += 97) {
            ASSERT_EQ(got.indices[i].size(), 10u);
            EXPECT_EQ(got.indices[i][0], i);  // itself at distance 0
            for (std::size_t j = 0; j < 10; ++j) {
                // The reference is clamped at zero, and the tolerance grows with the distance.
                const float d = std::max(0.0f, stored_pair_distance(ex, i, got.indices[i][j]));
                EXPECT_NEAR((*got.dist)[i][j], d, 1e-4 * (1 + d)) << metric;
                if (j > 0) {
                    EXPECT_LE((*got.dist)[i][j - 1], (*got.dist)[i][j]);
                }
            }
        }
    }
    // double data
    const auto md = fixtures::gaussian_mixture<double>(800, 8, 4, 5);
    const auto gd = query_hnsw_index(build(md, "euclidean"), 5, 50, true, false).value();
    EXPECT_GE(recall(md, "euclidean", gd, 5), 0.98);
}

TEST(AnnHnsw, SmallEfLosesRecall) {
    const auto m = fixtures::gaussian_mixture<float>(3000, 32, 10, 9);
    const auto index = build(m, "euclidean");
    // The same index is queried with ef 1 and ef 200, so only the search breadth differs.
    const double low = recall(m, "euclidean", query_hnsw_index(index, 16, 1, true, false).value(), 16);
    const double high = recall(m, "euclidean", query_hnsw_index(index, 16, 200, true, false).value(), 16);
    EXPECT_LT(low, high);
}

TEST(AnnHnsw, SameSeedSameGraphOnSequentialBuckets) {
    // 101 nodes, one of them the entry point: every bucket has at most 100
    const auto m = fixtures::gaussian_mixture<float>(101, 6, 3, 11);
    std::vector<std::uint32_t> first;
    for (std::size_t threads : {1, 4}) {
        // Under both 1 and 4 threads, two builds with the same seed must match each other and must
        // match the 1-thread graph.
        ThreadCount tc(threads);
        const auto a = build(m, "cosine", 4, 20, 99);
        const auto b = build(m, "cosine", 4, 20, 99);
        EXPECT_EQ(a.levels, b.levels);
        EXPECT_EQ(a.entry_point, b.entry_point);
        EXPECT_EQ(store_of(a.neighbours), store_of(b.neighbours));
        if (first.empty())
            first = store_of(a.neighbours);
        else
            EXPECT_EQ(store_of(a.neighbours), first);
    }
    // Seed 100 instead of 99 must change the graph.
    const auto other = build(m, "cosine", 4, 20, 100);
    EXPECT_NE(store_of(other.neighbours), first);
}

TEST(AnnHnsw, RefusalsAndEdgeSizes) {
    const auto m = fixtures::uniform_data<float>(20, 3, 1);
    for (std::uint64_t bad_m : {0, 1}) {
        auto r = build_hnsw_index(m, bad_m, 100, "euclidean", 1, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(core::ann_error_display(r.error()), "m must be at least 2.");
    }
    auto r = build_hnsw_index(m, 16, 0, "euclidean", 1, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(core::ann_error_display(r.error()), "ef_construction must be at least 1.");
    EXPECT_FALSE(build_hnsw_index(m, std::uint64_t{1} << 62, 10, "euclidean", 1, false).ok());

    // n = 0, 1, 2 and k beyond n
    for (std::size_t n : {0, 1, 2, 5}) {
        const auto small = fixtures::uniform_data<double>(n, 3, 2);
        // M = 2 and ef_construction = 1 are the smallest accepted values.
        const auto index = build(small, "euclidean", 2, 1);
        // An empty index reports level 0; otherwise the top level is the entry point's.
        EXPECT_EQ(index.max_level, n == 0 ? 0 : index.levels[index.entry_point]);
        // k = 10 above n returns all n ids per row, the point itself included, even with ef 0.
        const auto got = query_hnsw_index(index, 10, 0, true, false).value();
        ASSERT_EQ(got.indices.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(got.indices[i].size(), n);
        // Passing false for distances leaves dist unset, and k = 0 yields empty rows.
        const auto none = query_hnsw_index(index, 0, 0, false, false).value();
        EXPECT_FALSE(none.dist.has_value());
        for (const auto& row : none.indices) EXPECT_TRUE(row.empty());
    }
    // identical rows and a zero row under cosine
    core::DenseMatrix<float> same(60, 4);
    for (std::size_t i = 0; i < 60; ++i)
        for (std::size_t j = 0; j < 4; ++j) same.at(i, j) = i == 0 ? 0.0f : 1.0f;
    // Row 0 is all zeros and the other 59 rows are identical.
    const auto got = query_hnsw_index(build(same, "cosine"), 5, 10, true, false).value();
    for (std::size_t i = 0; i < 60; ++i) {
        ASSERT_EQ(got.indices[i].size(), 5u);
        for (float d : (*got.dist)[i]) EXPECT_GE(d, 0.0f);
    }
    // The zero row is at cosine distance 1 even from its best match.
    EXPECT_EQ((*got.dist)[0][0], 1.0f);
}

// Parallel insertion driven by plain threads (so ThreadSanitizer sees every
// access): 4 threads insert interleaved nodes into one store.
TEST(AnnHnsw, ConcurrentInsertionStress) {
    // Builds the graph by hand: every node sits on layer 0 with one 2M-slot block, and the lock
    // table is sized for 4 threads.
    const std::size_t n = 3000, k = 10;
    const auto m = fixtures::uniform_data<float>(n, 8, 21);  // one connected cloud
    HnswIndex<float> index;
    index.data = m.to_row_major();
    index.n = n;
    index.dim = 8;
    index.m = 8;
    index.ef_construction = 60;
    index.levels.assign(n, 0);  // one layer: every insertion races on layer 0
    HnswBuildGraph graph;
    graph.offsets = hnsw_offsets(index.levels, index.m).value();
    graph.m = index.m;
    graph.levels = index.levels;
    // n * 2 * m matches the offsets of a graph with every node at level 0.
    graph.neighbours = AtomicIdStore(n * 2 * index.m);
    graph.locks = new_striped_lock_table(4, index.m);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            // Each worker keeps its own search scratch; only the graph and its locks are shared.
            auto scratch = new_hnsw_search_scratch<float>();
            // Node 0 is never inserted, and workers take v = 1 + t, 5 + t, and so on, so the four
            // threads interleave over neighbouring ids.
            for (std::size_t v = 1 + t; v < n; v += 4) hnsw_insert(index, v, graph, scratch);
        });
    for (auto& w : workers) w.join();
    // The store and offsets move into the index only after every worker has joined.
    index.neighbours = std::move(graph.neighbours);
    index.offsets = std::move(graph.offsets);
    // the checks run on one thread: the pool's runtime is not instrumented
    ThreadCount one(1);
    const auto got = query_hnsw_index(index, k, 64, true, false).value();
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(got.indices[i].size(), k);
        for (auto id : got.indices[i]) ASSERT_LT(id, n);
    }
    for (std::size_t s = 0; s < index.neighbours.size(); ++s) {
        const auto id = index.neighbours.load(s);
        // Every slot must be kHnswEmpty or an id below n after the concurrent writes.
        ASSERT_TRUE(id == kHnswEmpty || id < n);
    }
    EXPECT_GE(recall(m, "euclidean", got, k), 0.95);
}

TEST(AnnVamana, RandomInitSetAndFlatten) {
    for (std::size_t n : {0, 1, 5, 300}) {
        std::vector<std::uint32_t> first;
        for (std::size_t threads : {1, 4}) {
            ThreadCount tc(threads);
            // Each node gets 8 slots, and the lock table here has 256 cells.
            auto g = new_vamana_graph(n, 8, 4);
            EXPECT_EQ(g.locks.cell_count(), 256u);
            vamana_random_init_graph(g, 77);
            const auto flat = vamana_into_flat(std::move(g));
            ASSERT_EQ(flat.size(), n * 8);
            // Each node gets min(n - 1, 8) distinct neighbours other than itself, none when n < 2,
            // and the remaining slots hold kHnswEmpty.
            const std::size_t d = n < 2 ? 0 : std::min<std::size_t>(n - 1, 8);
            for (std::size_t v = 0; v < n; ++v) {
                std::set<std::uint32_t> ids;
                for (std::size_t j = 0; j < 8; ++j) {
                    const auto id = flat[v * 8 + j];
                    if (j < d) {
                        EXPECT_LT(id, n);
                        EXPECT_NE(id, v);
                        ids.insert(id);
                    } else {
                        EXPECT_EQ(id, kHnswEmpty);
                    }
                }
                EXPECT_EQ(ids.size(), d);
            }
            // Seed 77 must give the same graph at 1 and 4 threads.
            if (threads == 1)
                first = flat;
            else
                EXPECT_EQ(flat, first);
        }
    }
    auto g = new_vamana_graph(3, 4, 1);
    // Six ids go into 4 slots, so only the first four are kept.
    vamana_set_neighbours(g, 1, {5, 6, 7, 8, 9, 10});
    vamana_set_neighbours(g, 2, {4});
    // Node 3 does not exist in a 3-node graph, so this call throws.
    EXPECT_THROW(vamana_set_neighbours(g, 3, {1}), core::Fault);
    vamana_set_neighbours(g, 0, {1});  // the cell was released on the way out
    const auto flat = vamana_into_flat(std::move(g));
    const std::uint32_t E = kHnswEmpty;
    EXPECT_EQ(flat, (std::vector<std::uint32_t>{1, E, E, E, 5, 6, 7, 8, 4, E, E, E}));
    // Zero slots per node flattens to an empty vector.
    EXPECT_TRUE(vamana_into_flat(new_vamana_graph(4, 0, 1)).empty());
}

TEST(AnnVamana, FlatGraphLayout) {
    // M = 2: node 0 level 0, node 1 level 2, node 2 level 1
    const std::vector<std::uint8_t> levels{0, 2, 1};
    // With M = 2 the offsets are 0, 4 and 12, and node 2 needs 2M + M = 6 slots, which sets the
    // store size.
    const auto offsets = hnsw_offsets(levels, 2).value();
    std::vector<std::uint32_t> store(offsets.back() + 2 * 3);
    for (std::size_t s = 0; s < store.size(); ++s) store[s] = static_cast<std::uint32_t>(s);
    const auto g = to_flat_graph(store, offsets, std::vector<std::uint8_t>(levels), 2, 1);
    // Layer-0 rows are 2M = 4 wide. Upper levels are packed per node at M slots per level: node
    // 1's two levels start at 0 and node 2's one level at 4.
    EXPECT_EQ(g.layer0_width, 4u);
    EXPECT_EQ(g.max_level, 2);
    EXPECT_EQ(g.entry_point, 1u);
    EXPECT_EQ(g.upper_offsets, (std::vector<std::uint64_t>{0, 0, 4}));
    ASSERT_EQ(g.layer0.size(), 12u);
    ASSERT_EQ(g.upper.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(g.layer0[i * 4 + j], offsets[i] + j);
        for (std::size_t l = 1; l <= levels[i]; ++l)
            for (std::size_t j = 0; j < 2; ++j)
                EXPECT_EQ(g.upper[g.upper_offsets[i] + (l - 1) * 2 + j], offsets[i] + (l + 1) * 2 + j);
    }
    const auto flat0 = to_flat_graph(std::vector<std::uint32_t>(8, 3), {0, 4}, {0, 0}, 2, 0);
    EXPECT_TRUE(flat0.upper.empty());
    EXPECT_EQ(flat0.upper_offsets, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(flat0.max_level, 0);
    // Seven slots cannot hold two 4-wide layer-0 rows, so this throws.
    EXPECT_THROW(to_flat_graph(std::vector<std::uint32_t>(7, 3), {0, 4}, {0, 0}, 2, 0), core::Fault);
}
