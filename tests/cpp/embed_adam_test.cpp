/*
 * Tests the layout optimisers: sequential and parallel Adam through one function-pointer table,
 * plus sequential SGD for the bit-exact layouts. two_groups builds a random two-group graph with a
 * starting layout, and mean_dist measures how far apart the groups end up. The tests check first
 * Adam step sizes, error handling, group separation, thread-count independence of the parallel
 * form, the PowTable approximation, recorded layout hashes, and that batched walks of due edge
 * records keep the serial draw order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "embed/adam_epochs.h"
#include "embed/adam_optimiser.h"
#include "embed/edge_incidence.h"
#include "embed/parallel_adam_optimiser.h"
#include "embed/sgd_optimiser.h"

using namespace quorvex;
using embed::UmapOptimiserParams;
using Adj = graph::AdjacencyLists<double>;
using Rows = std::vector<std::vector<double>>;
using Kind = core::EmbeddingError::Kind;

namespace {

// Only epoch count, learning rate and negative rate vary between tests; the other fields stay
// fixed.
UmapOptimiserParams<double> params(std::size_t n_epochs, double lr, std::size_t neg_rate = 5) {
    return UmapOptimiserParams<double>{1.0, 1.0, lr, 1.0, n_epochs, neg_rate, 0.1, 0.5, 0.9, 1e-7};
}

using Optimiser = core::Result<core::Unit, core::EmbeddingError> (*)(Rows&, const Adj&,
                                                                    const UmapOptimiserParams<double>&,
                                                                    const graph::LocalRadii<double>*, std::uint64_t,
                                                                    unsigned);

// Wraps the parallel form so it fits the Optimiser pointer type, leaving out the mode argument
// that another test passes explicitly.
core::Result<core::Unit, core::EmbeddingError> run_parallel(Rows& y, const Adj& g, const UmapOptimiserParams<double>& p,
                                                            const graph::LocalRadii<double>* d, std::uint64_t s,
                                                            unsigned v) {
    return embed::optimise_umap_adam_parallel(y, g, p, d, s, v);
}

// ErrorsLeaveRowsUnchanged compares pointers against &run_parallel to tell the two forms apart.
const Optimiser kOptimisers[] = {&embed::optimise_umap_adam<double>, &run_parallel};

// Random symmetric graph: two groups of `half` vertices, each vertex linked
// to 6 random members of its own group.
Adj two_groups(std::size_t half, Rows& init, std::uint64_t seed) {
    const std::size_t n = 2 * half;
    core::Xoshiro256pp rng(seed);
    std::vector<std::vector<double>> w(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (int r = 0; r < 6; ++r) {
            // (i/half)*half is the first index of i's group, so each neighbour comes from i's own
            // group.
            const std::size_t j = (i / half) * half + rng.next_u64() % half;
            // Self-loops are skipped, so a vertex can end with fewer than 6 neighbours.
            if (j == i) continue;
            const double x = 0.2 + 0.8 * core::u53(rng.next_u64());
            // Repeated draws keep the larger weight, and both directions are set, so the matrix
            // stays symmetric.
            w[i][j] = w[j][i] = std::max(w[i][j], x);
        }
    Adj g(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (w[i][j] > 0) g[i].push_back({j, w[i][j]});
    // Coordinates are uniform in [-10,10) in two dimensions, drawn after the edges from the same
    // generator, so one seed fixes both.
    init.assign(n, std::vector<double>(2));
    for (auto& row : init)
        for (auto& v : row) v = 20.0 * core::u53(rng.next_u64()) - 10.0;
    return g;
}

double mean_dist(const Rows& y, bool same, std::size_t half) {
    double s = 0;
    std::size_t c = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        for (std::size_t j = i + 1; j < y.size(); ++j) {
            // same picks pairs inside one group or across groups; each pair is counted once, with
            // i<j.
            if ((i / half == j / half) != same) continue;
            s += std::hypot(y[i][0] - y[j][0], y[i][1] - y[j][1]);
            ++c;
        }
    return s / c;
}

}  // namespace

// A first Adam update of a coordinate has nearly the same size for any
// gradient: 0.9171 in epoch 2, 0.9369 in epoch 3 and 0.003162 in epoch 500 of
// 500 with the default constants. The learning rate is chosen so that the
// decayed rate of the last epoch equals that of epoch e of 500.
TEST(AdamOptimisers, FirstStepSizes) {
    struct Case {
        std::size_t n_epochs;
        double lr;
        double weight;  // relative to the weight-1 edge 0 - 1
        double step;
    };
    // In each case the two edges get the same step, so the step does not depend on the gradient
    // size.
    const Case cases[] = {{2, 2 * 0.998, 1.0, 0.9171}, {3, 3 * 0.996, 0.5, 0.9369}, {500, 1.0, 1.0 / 498.5, 0.003162}};
    for (Optimiser opt : kOptimisers)
        for (const Case& c : cases) {
            // One-dimensional rows; with negative rate 0 only the two edges act, pulling 2 and 3
            // together from 0 and 100.
            Rows y{{0.0}, {100.0}, {0.0}, {100.0}};
            Adj g{{{1, 1.0}}, {}, {{3, c.weight}}, {}};
            ASSERT_TRUE(opt(y, g, params(c.n_epochs, c.lr, 0), nullptr, 1, 0).ok());
            EXPECT_NEAR(y[2][0], c.step, 1e-4 * c.step) << c.n_epochs;
            EXPECT_NEAR(y[3][0], 100.0 - c.step, 1e-4 * c.step) << c.n_epochs;
        }
}

// Empty rows must give EmptyData, and a graph without edges must give UmapNoEdges.
TEST(AdamOptimisers, ErrorsLeaveRowsUnchanged) {
    for (Optimiser opt : kOptimisers) {
        Rows empty;
        auto r0 = opt(empty, Adj{}, params(10, 1.0), nullptr, 1, 0);
        ASSERT_FALSE(r0.ok());
        EXPECT_EQ(r0.error().kind, Kind::EmptyData);
        Rows y{{1.0, 2.0}, {3.0, 4.0}};
        const Rows before = y;
        // A graph of self-loops counts as having no edges only in the parallel form; the
        // sequential result is not checked.
        auto r1 = opt(y, Adj{{{0, 1.0}}, {{1, 1.0}}}, params(10, 1.0), nullptr, 1, 0);  // self-loops only
        const bool parallel = opt == &run_parallel;
        if (parallel) {
            ASSERT_FALSE(r1.ok());
            EXPECT_EQ(r1.error().kind, Kind::UmapNoEdges);
        }
        auto r2 = opt(y, Adj{{}, {}}, params(10, 1.0), nullptr, 1, 0);
        ASSERT_FALSE(r2.ok());
        EXPECT_EQ(r2.error().kind, Kind::UmapNoEdges);
        // For the parallel form, rejected calls leave y as it was.
        if (parallel) {
            EXPECT_EQ(y, before);
            // Zero epochs and one epoch move nothing.
            for (std::size_t ne : {0, 1}) {
                ASSERT_TRUE(opt(y, Adj{{{1, 1.0}}, {{0, 1.0}}}, params(ne, 1.0), nullptr, 1, 0).ok());
                EXPECT_EQ(y, before);
            }
        }
    }
}

// A LocalRadii with lambda 0 must give exactly the layout with no density term; after 200 epochs,
// points in one group must on average lie closer than 0.3 times the distance across groups.
TEST(AdamOptimisers, SeparateGroupsAndIgnoreZeroLambda) {
    const std::size_t half = 40;
    Rows init;
    const Adj g = two_groups(half, init, 11);
    graph::LocalRadii<double> off;
    off.radii.assign(2 * half, 0.0);
    off.weight_sums.assign(2 * half, 1.0);
    off.lambda = 0.0;
    off.frac = 1.0;
    off.var_shift = 0.1;
    off.total_weight = 2.0 * half;
    for (Optimiser opt : kOptimisers) {
        Rows y = init, y_off = init;
        ASSERT_TRUE(opt(y, g, params(200, 1.0), nullptr, 3, 0).ok());
        ASSERT_TRUE(opt(y_off, g, params(200, 1.0), &off, 3, 0).ok());
        EXPECT_EQ(y, y_off);
        EXPECT_LT(mean_dist(y, true, half), 0.3 * mean_dist(y, false, half));
    }
}

// The parallel form must give the same layout for 1, 3, 4 and 8 threads, with and without density,
// under both NegativeSampling modes.
TEST(AdamOptimisers, ParallelResultIndependentOfThreadCount) {
    const std::size_t half = 80;
    Rows init;
    const Adj g = two_groups(half, init, 5);
    graph::LocalRadii<double> radii;
    core::Xoshiro256pp rng(9);
    // Radii are uniform in [-0.5,0.5).
    for (std::size_t i = 0; i < 2 * half; ++i) radii.radii.push_back(core::u53(rng.next_u64()) - 0.5);
    radii.weight_sums.assign(2 * half, 1.0);
    radii.lambda = 2.0;
    radii.frac = 0.5;
    radii.var_shift = 0.1;
    radii.total_weight = 2.0 * half;
    for (const graph::LocalRadii<double>* d : std::vector<const graph::LocalRadii<double>*>{nullptr, &radii})
        for (auto mode : {embed::NegativeSampling::HeadOnly, embed::NegativeSampling::BothEndpoints}) {
            Rows y1 = init;
            // One thread sets the baseline that every other count must match.
            core::set_num_threads(1);
            ASSERT_TRUE(embed::optimise_umap_adam_parallel(y1, g, params(40, 1.0), d, 42, 0, mode).ok());
            for (std::size_t threads : {1u, 3u, 4u, 8u}) {
                Rows y = init;
                core::set_num_threads(threads);
                ASSERT_TRUE(embed::optimise_umap_adam_parallel(y, g, params(40, 1.0), d, 42, 0, mode).ok());
                EXPECT_EQ(y, y1) << threads << " threads";
                // taking the lists over (released early without a density term) changes nothing
                Rows z = init;
                Adj owned = g;
                ASSERT_TRUE(
                    embed::optimise_umap_adam_parallel(z, std::move(owned), params(40, 1.0), d, 42, 0, mode).ok());
                EXPECT_EQ(z, y1) << threads << " threads, lists taken over";
            }
            // Set back to 0 after the loop, so later tests do not keep the last count of 8.
            core::set_num_threads(0);
            // Guards against a run that leaves the start untouched passing the equality checks.
            EXPECT_NE(y1, init);
        }
}

TEST(AdamOptimisers, PowTableAgreesWithPow) {
    for (double b : {0.8967, 1.3292}) {
        embed::PowTable<double> t(b);
        // Tolerance is 1e-5 relative to 1+x^b, at 0, a tiny value and points on both sides of 25.
        for (double x : {0.0, 1e-6, 0.37, 3.0, 24.999, 25.0, 400.0}) EXPECT_NEAR(t(x), std::pow(x, b), 1e-5 * (1 + std::pow(x, b)));
        EXPECT_TRUE(std::isnan(t(std::nan(""))));
        EXPECT_EQ(t(INFINITY), INFINITY);
    }
    embed::PowTable<float> tf(0.8967f);
    EXPECT_NEAR(tf(2.5f), std::pow(2.5f, 0.8967f), 1e-4f);
}

namespace {

// FNV-1a over the bytes of every coordinate.
template <class T>
std::uint64_t layout_bits(const std::vector<std::vector<T>>& y) {
    // 64-bit FNV offset basis and prime; hashing the bytes makes -0.0 and +0.0 differ.
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& row : y)
        for (const T v : row) {
            const auto* p = reinterpret_cast<const unsigned char*>(&v);
            for (std::size_t i = 0; i < sizeof(T); ++i) h = (h ^ p[i]) * 1099511628211ull;
        }
    return h;
}

// The sequential SGD and Adam optimisers with and without the density term,
// in one precision; the four layouts' bits, SGD first.
template <class T>
std::vector<std::uint64_t> sequential_bits() {
    const std::size_t half = 30;
    Rows init_d;
    const Adj gd = two_groups(half, init_d, 17);
    // The double graph and start layout are cast to T, so both precisions start from the same
    // values, rounded.
    graph::AdjacencyLists<T> g(gd.size());
    for (std::size_t i = 0; i < gd.size(); ++i)
        for (const auto& [j, w] : gd[i]) g[i].push_back({j, static_cast<T>(w)});
    std::vector<std::vector<T>> init(init_d.size());
    for (std::size_t i = 0; i < init.size(); ++i) init[i] = {static_cast<T>(init_d[i][0]), static_cast<T>(init_d[i][1])};
    graph::LocalRadii<T> radii;
    core::Xoshiro256pp rng(3);
    for (std::size_t i = 0; i < 2 * half; ++i) radii.radii.push_back(static_cast<T>(core::u53(rng.next_u64()) - 0.5));
    radii.weight_sums.assign(2 * half, T(1));
    radii.lambda = T(2);
    radii.frac = T(0.5);
    radii.var_shift = T(0.1);
    radii.total_weight = static_cast<T>(2 * half);
    const UmapOptimiserParams<T> p{T(1.577), T(0.895), T(1), T(1.5), 30, 5, T(0.1), T(0.5), T(0.9), T(1e-7)};
    std::vector<std::uint64_t> bits;
    for (bool adam : {false, true})
        for (const graph::LocalRadii<T>* d : std::vector<const graph::LocalRadii<T>*>{nullptr, &radii}) {
            std::vector<std::vector<T>> y = init;
            // SGD takes the seed before the density pointer; the four hashes come out in the order
            // SGD, SGD with density, Adam, Adam with density.
            const bool ok = adam ? embed::optimise_umap_adam(y, g, p, d, 7, 0).ok()
                                 : embed::optimise_umap_sgd(y, g, p, 7, 0, d).ok();
            EXPECT_TRUE(ok);
            bits.push_back(layout_bits(y));
        }
    return bits;
}

}  // namespace

// The exact layouts of the sequential optimisers for fixed seeds (float and
// double, with and without the density term). The bits depend on the
// platform's floating-point code generation, hence x86-64 only.
TEST(AdamOptimisers, SequentialLayoutsKeepTheirBits) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "bit patterns recorded on x86-64";
#endif
    const std::vector<std::uint64_t> want_d{0x1f046923816c6e54ull, 0x57564982554cd918ull, 0x478b2c7ffdd44730ull,
                                             0xea05d698d40ffdbbull};
    const std::vector<std::uint64_t> want_f{0x5f0d38b77a0ec349ull, 0x256e43e75b2b486bull, 0xb659286980ae3cf4ull,
                                             0xc89e8da3490ad91eull};
    const std::vector<std::uint64_t> got_d = sequential_bits<double>(), got_f = sequential_bits<float>();
    for (std::size_t i = 0; i < 4; ++i) {
        // Each mismatch prints the new hash in hex, so a changed result can be read directly.
        EXPECT_EQ(got_d[i], want_d[i]) << "double, case " << i << " got 0x" << std::hex << got_d[i];
        EXPECT_EQ(got_f[i], want_f[i]) << "float, case " << i << " got 0x" << std::hex << got_f[i];
    }
}

// The batched walk of a vertex's due records must advance the same records
// and draw the same negative samples in the same order as the plain walk,
// also when a record has more samples than a batch holds.
TEST(AdamOptimisers, DueBatchesKeepTheSerialDrawOrder) {
    // A star: vertex 0 lies on every one of the 120 edges, vertex 7 on one.
    const std::size_t n = 121;
    std::vector<embed::UndirectedEdge> edges;
    for (std::size_t j = 1; j < n; ++j) edges.push_back(embed::UndirectedEdge{0, j});
    const embed::IncidenceLists lists = embed::incidence_lists(n, edges);
    const std::vector<double> pos(n * 2, 0.0);
    // Smaller per-negative values make take_due return more negative samples per due record.
    for (const double per_negative : {1.0, 0.05, 0.004}) {
        const std::size_t m = lists.records.size();
        std::vector<double> per(m), per_neg(m, per_negative);
        // Next-sample epochs start equal to per, so at clock 2 every third record (5.0) is not due
        // and is skipped, while the others (1.0) are due.
        for (std::size_t r = 0; r < m; ++r) per[r] = r % 3 == 0 ? 5.0 : 1.0;
        const auto slice = [&] {
            embed::ScheduleSlice<double> s;
            s.epochs_per_sample = per.data();
            s.epochs_per_negative_sample = per_neg.data();
            s.epoch_of_next_sample = per;
            s.epoch_of_next_negative_sample.assign(m, 0.0);
            return s;
        };
        const double clock = 2.0;
        for (std::size_t v : {std::size_t{0}, std::size_t{7}}) {
            embed::ScheduleSlice<double> plain = slice(), batched = plain;
            core::Xoshiro256pp rng_plain(42 + v), rng_batched(42 + v);
            std::vector<std::size_t> want, got;
            // Reference order: each due record, then, if it is the head end, its negative samples
            // shifted by n so they cannot be mistaken for record numbers.
            for (std::size_t s = lists.offsets[v]; s < lists.offsets[v + 1]; ++s) {
                if (plain.epoch_of_next_sample[s] > clock) continue;
                const std::size_t n_neg = embed::take_due(plain, s, clock);
                want.push_back(s);
                if (lists.records[s].is_head)
                    for (std::size_t r = 0; r < n_neg; ++r) want.push_back(n + embed::uniform_index(rng_plain, n));
            }
            embed::DueBatch batch;
            // The batched walk reports records and negative indices through callbacks in the same
            // encoding, with the same head test.
            batch.walk(
                lists.offsets[v], lists.offsets[v + 1], lists, batched, 0, clock, rng_batched, n, pos.data(), 2,
                [](const embed::EdgeIncidence& inc) { return static_cast<bool>(inc.is_head); },
                [&](std::size_t record) { got.push_back(record); }, [&](std::size_t k) { got.push_back(n + k); });
            EXPECT_EQ(got, want) << "per_negative " << per_negative << ", vertex " << v;
            // Schedules and generator state must also end identical, so later draws stay in step.
            EXPECT_EQ(batched.epoch_of_next_sample, plain.epoch_of_next_sample);
            EXPECT_EQ(batched.epoch_of_next_negative_sample, plain.epoch_of_next_negative_sample);
            EXPECT_EQ(rng_batched.state(), rng_plain.state());
        }
    }
}
