/*
 * Checks PaCMAP pair sampling, pair building, phase weights, the Adam optimisers and the driver
 * helpers. Near, mid-near and further pairs come from each point's ranked neighbour row. The
 * mid-near and further samplers draw from a per-point `Xoshiro256pp` stream. `build_pacmap_pairs`
 * gathers the three lists, which then feed `pacmap_adam` and `pacmap_adam_parallel`. The tests
 * also compare generator states to count how many draws a call made, and compare outputs at
 * different worker counts to show that threading does not change results.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "embed/pacmap_driver.h"
#include "embed/pacmap_optimiser.h"
#include "embed/pacmap_pairs.h"
#include "embed/vertex_rng.h"

using namespace quorvex::embed;
using quorvex::core::Xoshiro256pp;

namespace {

// Returns the `j` of every pair whose `i` is the given point, in list order, so that equality
// checks also compare the order in which partners were drawn.
std::vector<std::size_t> partners(const std::vector<PacmapPair>& pairs, std::size_t i) {
    std::vector<std::size_t> out;
    for (const auto& p : pairs)
        if (p.i == i) out.push_back(p.j);
    return out;
}

// n points, row i = the other points in the order i+1, i+2, ... (wrapping), `len` entries.
std::vector<std::vector<std::size_t>> ring_rows(std::size_t n, std::size_t len) {
    std::vector<std::vector<std::size_t>> rows(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t r = 0; r < len; ++r) rows[i].push_back((i + 1 + r) % n);
    return rows;
}

}  // namespace

// Each case gives a mid-near count and a window [start, end) over a six-entry row, and the
// expected result is either consecutive ranks from the window or random picks from the first L
// ranks.
TEST(EmbedPacmapPairs, SamplingCases) {
    const std::vector<std::size_t> row6 = {10, 11, 12, 13, 14, 15};
    struct Case {
        const char* what;
        std::size_t n_mid_near, start, end;
        std::size_t expect_count;
        bool random;
        std::size_t first_rank;  // windowed: first rank taken; random: L
    };
    // In the first case, ranks 4 and 5 are all that is left of the row, so only two pairs (14, 15)
    // come back, although five were asked for. In the last case, end 0 makes the window empty and
    // no pairs are expected.
    const Case cases[] = {
        {"row of 6, start 4: two windowed pairs", 5, 4, 50, 2, false, 4},
        {"defaults on a long enough row", 5, 4, 6, 2, false, 4},
        {"start = end: random among the first L", 5, 3, 3, 3, true, 3},
        {"start beyond the row: random among the whole row", 4, 8, 50, 4, true, 6},
        {"no mid-near pairs asked", 0, 8, 50, 0, true, 6},
        {"empty window, end 0", 5, 0, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `untouched` shares the seed, so comparing the next outputs of the two generators shows
        // whether the sampler made any draw.
        Xoshiro256pp rng(99);
        Xoshiro256pp untouched(99);
        const auto pairs = sample_mid_near_pairs(7, row6, c.n_mid_near, c.start, c.end, rng);
        ASSERT_EQ(pairs.size(), c.expect_count);
        for (std::size_t r = 0; r < pairs.size(); ++r) {
            EXPECT_EQ(pairs[r].i, 7u);
            if (c.random) {
                bool found = false;
                // A random pick passes if it is any of the first `first_rank` entries, for example
                // one of 10, 11 or 12 when L is 3.
                for (std::size_t q = 0; q < c.first_rank; ++q) found = found || row6[q] == pairs[r].j;
                EXPECT_TRUE(found) << pairs[r].j;
            } else {
                // A windowed pair r takes rank first_rank + r, so case one yields 14 and then 15.
                EXPECT_EQ(pairs[r].j, row6[c.first_rank + r]);
            }
        }
        // the generator is used only by the random fallback
        if (!c.random || c.expect_count == 0) {
            // Only windowed cases and cases with no pairs are checked here, because a random case
            // with pairs must have consumed draws.
            EXPECT_EQ(rng.next_u64(), untouched.next_u64());
        }
    }

    // near pairs: the first ranks, all of a short row, none for n_near 0
    EXPECT_EQ(near_pairs(2, row6, 3).size(), 3u);
    // Asking for more near pairs than the row holds returns the whole row of 6.
    EXPECT_EQ(near_pairs(2, row6, 60).size(), 6u);
    EXPECT_TRUE(near_pairs(2, row6, 0).empty());

    // n = 1: the point draws only itself, 10 x n_further times, and gets no pair
    Xoshiro256pp rng(5), ref(5);
    EXPECT_TRUE(sample_further_pairs(0, 1, 4, rng).empty());
    // Forty draws are 10 × n_further with n_further = 4. Matching outputs afterwards prove that
    // the sampler made exactly that many draws, even though it kept none.
    for (int d = 0; d < 40; ++d) uniform_index(ref, 1);
    EXPECT_EQ(rng.next_u64(), ref.next_u64());
    // n_further = 0 makes no draw
    Xoshiro256pp rng0(5), ref0(5);
    EXPECT_TRUE(sample_further_pairs(0, 10, 0, rng0).empty());
    EXPECT_EQ(rng0.next_u64(), ref0.next_u64());
    // otherwise n_further partners, never the point itself
    Xoshiro256pp rng2(5);
    // With 8 points, point 3 has only 7 other candidates, yet 20 pairs are required, so partners
    // may repeat.
    const auto fp = sample_further_pairs(3, 8, 20, rng2);
    ASSERT_EQ(fp.size(), 20u);
    for (const auto& p : fp) EXPECT_NE(p.j, 3u);
}

TEST(EmbedPacmapPairs, StreamsAndThreads) {
    const std::size_t n = 300;
    // identical rows for all points, empty window: every mid-near pair is random
    std::vector<std::vector<std::size_t>> same(n, std::vector<std::size_t>{5, 6, 7, 8, 9});
    // The arguments are the rows, the near, mid-near and further counts (2, 3, 4), the window
    // bounds 5 and 5, and the seed. With rows of length 5 the window is empty, so every mid-near
    // partner is drawn at random.
    const PacmapPairs a = build_pacmap_pairs(same, 2, 3, 4, 5, 5, 1000);
    const PacmapPairs b = build_pacmap_pairs(same, 2, 3, 4, 5, 5, 1001);
    ASSERT_EQ(a.mid_near.size(), 3 * n);
    // seed s + 1 gives point i the generator of point i + 1 under seed s
    for (std::size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(partners(b.mid_near, i), partners(a.mid_near, i + 1));
    // the further stream of point i starts at seed + i + n
    for (std::size_t i : {std::size_t(0), std::size_t(17), n - 1}) {
        // For i = 17 the further stream starts at 1000 + 17 + 300 = 1317.
        Xoshiro256pp rng(1000 + i + n);
        EXPECT_EQ(partners(a.further, i), partners(sample_further_pairs(i, n, 4, rng), i));
    }

    const auto rows = ring_rows(n, 12);
    // The same rows and seed are built with 1 worker and then with 4 workers. The three lists must
    // match exactly and hold n × count pairs each.
    quorvex::core::set_num_threads(1);
    const PacmapPairs one = build_pacmap_pairs(rows, 10, 5, 20, 4, 50, 42);
    quorvex::core::set_num_threads(4);
    const PacmapPairs four = build_pacmap_pairs(rows, 10, 5, 20, 4, 50, 42);
    quorvex::core::set_num_threads(0);
    EXPECT_EQ(one.near, four.near);
    EXPECT_EQ(one.mid_near, four.mid_near);
    EXPECT_EQ(one.further, four.further);
    EXPECT_EQ(one.near.size(), 10 * n);
    EXPECT_EQ(one.mid_near.size(), 5 * n);
    EXPECT_EQ(one.further.size(), 20 * n);
    // lists are in point order
    for (std::size_t k = 1; k < one.further.size(); ++k) EXPECT_LE(one.further[k - 1].i, one.further[k].i);
}

// The weights for epoch 1 are w_mn = 1000 and w_nb = 2. The value 12.97 at epoch 100 fits a linear
// fall of 9.97 per epoch, since 1000 − 99 × 9.97 = 12.97. Phase two then fixes w_mn = 3, and phase
// three fixes w_mn = 0 with w_nb = w_fp = 1.
TEST(EmbedPacmapOptimiser, PhaseWeights) {
    auto w1 = pacmap_phase_weights<double>(1, 100, 200);
    EXPECT_EQ(w1.w_mn, 1000.0);
    EXPECT_EQ(w1.w_nb, 2.0);
    EXPECT_NEAR(pacmap_phase_weights<double>(100, 100, 200).w_mn, 12.97, 1e-12);
    auto w101 = pacmap_phase_weights<float>(101, 100, 200);
    EXPECT_EQ(w101.w_mn, 3.0f);
    EXPECT_EQ(w101.w_nb, 3.0f);
    auto w201 = pacmap_phase_weights<double>(201, 100, 200);
    EXPECT_EQ(w201.w_mn, 0.0);
    EXPECT_EQ(w201.w_nb, 1.0);
    EXPECT_EQ(w201.w_fp, 1.0);
    // With phase1_end = 0, epoch 1 already lies in phase two.
    EXPECT_EQ(pacmap_phase_weights<double>(1, 0, 200).w_mn, 3.0);   // phase1_end 0: straight to phase 2
    EXPECT_EQ(pacmap_phase_weights<double>(2, 1, 1).w_mn, 0.0);     // phase2_end <= phase1_end: 1 then 3
}

template <class T>
void sequential_equals_parallel() {
    const std::size_t n = 200;
    const auto rows = ring_rows(n, 15);
    PacmapPairs pairs = build_pacmap_pairs(rows, 10, 5, 20, 4, 15, 3);
    pairs.near.push_back({7, 7});  // a self-pair moves nothing
    std::vector<std::vector<T>> start(n, std::vector<T>(3));
    Xoshiro256pp rng(11);
    for (auto& p : start)
        for (auto& v : p) v = static_cast<T>(static_cast<double>(uniform_index(rng, 1000)) / 100.0 - 5.0);
    PacmapOptimiserParams<T> params;
    params.n_epochs = 30;
    params.phase1_end = 10;
    params.phase2_end = 20;
    params.lr = T(0.5);
    // Both runs start from identical copies, so any difference must come from the optimiser.
    auto seq = start, par = start;
    ASSERT_TRUE(pacmap_adam<T>(seq, pairs, params, 0).ok());
    quorvex::core::set_num_threads(4);
    ASSERT_TRUE(pacmap_adam_parallel<T>(par, pairs, params, 0).ok());
    quorvex::core::set_num_threads(0);
    // Results must match exactly, not just nearly. `EXPECT_NE` then confirms that 30 epochs moved
    // the points.
    EXPECT_EQ(seq, par);
    EXPECT_NE(seq, start);
    std::vector<std::vector<T>> none;
    // Both optimisers reject an empty layout.
    EXPECT_FALSE(pacmap_adam<T>(none, pairs, params, 0).ok());
    EXPECT_FALSE(pacmap_adam_parallel<T>(none, pairs, params, 0).ok());
}

TEST(EmbedPacmapOptimiser, SequentialEqualsParallel) {
    sequential_equals_parallel<double>();
    sequential_equals_parallel<float>();
}

// The graph has one unit-weight triplet per listed neighbour, in row order. Row 2 is empty and
// adds none. Parsing ignores case, and "sgd" is not a PaCMAP optimiser.
TEST(EmbedPacmapDriver, UnitGraphAndNames) {
    const std::vector<std::vector<std::size_t>> rows = {{1, 2}, {0}, {}};
    const auto g = knn_unit_graph<double>(rows);
    EXPECT_EQ(g.n, 3u);
    EXPECT_EQ(g.rows, (std::vector<std::size_t>{0, 0, 1}));
    EXPECT_EQ(g.cols, (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(g.values, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(parse_pacmap_optimiser("ADAM"), PacmapOptimiser::Adam);
    EXPECT_EQ(parse_pacmap_optimiser("adam_parallel"), PacmapOptimiser::AdamParallel);
    EXPECT_FALSE(parse_pacmap_optimiser("sgd").has_value());
}
