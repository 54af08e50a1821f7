#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "embed/vertex_rng.h"
#include "evoc/label_propagation.h"

using namespace quorvex;
using evoc::CsrGraph;

namespace {

struct ThreadGuard {
    ~ThreadGuard() { core::set_num_threads(0); }
};

using Triplets = std::vector<std::tuple<std::size_t, std::size_t, double>>;

CsrGraph<double> graph_of(std::size_t n, const Triplets& t) {
    evoc::CooGraph<double> coo;
    coo.n = n;
    for (const auto& [r, c, w] : t) {
        coo.rows.push_back(r);
        coo.cols.push_back(c);
        coo.values.push_back(w);
    }
    return CsrGraph<double>::from_coo(coo);
}

// Planted partition: `blocks` blocks of `size` nodes; per node `within`
// edges of weight 1 inside its block and `across` edges of weight 0.05 to
// other blocks, stored in both directions.
CsrGraph<double> planted(std::size_t blocks, std::size_t size, std::size_t within, std::size_t across,
                         std::uint64_t seed) {
    const std::size_t n = blocks * size;
    core::Xoshiro256pp rng(seed);
    Triplets t;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b = i / size;
        for (std::size_t e = 0; e < within; ++e) {
            const std::size_t j = b * size + embed::uniform_index(rng, size);
            t.emplace_back(i, j, 1.0);
            t.emplace_back(j, i, 1.0);
        }
        for (std::size_t e = 0; e < across; ++e) {
            const std::size_t j = (i + size * (1 + embed::uniform_index(rng, blocks - 1))) % n;
            t.emplace_back(i, j, 0.05);
            t.emplace_back(j, i, 0.05);
        }
    }
    return graph_of(n, t);
}

// Fraction of nodes whose block is the majority block of their group.
double purity(const std::vector<std::int64_t>& labels, std::size_t size) {
    std::map<std::int64_t, std::map<std::size_t, std::size_t>> counts;
    for (std::size_t i = 0; i < labels.size(); ++i) ++counts[labels[i]][i / size];
    std::size_t good = 0;
    for (const auto& [label, per_block] : counts) {
        std::size_t best = 0;
        for (const auto& [b, c] : per_block) best = std::max(best, c);
        good += best;
    }
    return static_cast<double>(good) / static_cast<double>(labels.size());
}

}  // namespace

TEST(EvocLabelProp, CompactLabels) {
    std::vector<std::int64_t> l{7, -1, 2, 7, -1};
    EXPECT_EQ(evoc::compact_labels(l), 4u);
    EXPECT_EQ(l, (std::vector<std::int64_t>{1, 2, 0, 1, 3}));
}

TEST(EvocLabelProp, ChoiceAndFillRules) {
    // A seed whose two draws land on nodes 0 and 1 (partitions 0 and 1).
    const std::size_t n = 12;
    std::uint64_t seed = 0;
    for (;; ++seed) {
        core::Xoshiro256pp rng(seed);
        const std::size_t a = embed::uniform_index(rng, n), b = embed::uniform_index(rng, n);
        if (a == 0 && b == 1) break;
    }
    const Triplets t{
        {2, 0, 0.6},                              // 0.6 to a seed: unlabelled until the fill
        {3, 1, 0.9}, {3, 2, 1.0},                 // would follow 2 if 2 had been labelled in a round
        {4, 0, 0.9}, {4, 1, 0.9},                 // 0.9 per label: no choice; fill takes column 0
        {5, 0, 0.1}, {5, 1, 0.9},                 // fill: first labelled neighbour, not the heaviest
        {6, 7, 0.5}, {6, 8, 0.75}, {6, 9, 1.25},  // 1.25 against 1.25: the later label wins
        {7, 0, 1.0}, {8, 0, 1.0}, {9, 1, 1.0},
        // node 10 only links to node 11, node 11 has no entry: random fill
        {10, 11, 1.0}};
    const auto g = graph_of(n, t);
    ThreadGuard guard;
    std::vector<std::int64_t> first;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        const auto part = evoc::propagate_labels(g, 2, seed);
        const auto& l = part.labels;
        EXPECT_EQ(part.n_groups, 2u);
        EXPECT_EQ(l[0], 0);
        EXPECT_EQ(l[1], 1);
        EXPECT_EQ(l[2], 0);
        EXPECT_EQ(l[3], 1);
        EXPECT_EQ(l[4], 0);
        EXPECT_EQ(l[5], 0);
        EXPECT_EQ(l[6], 1);
        EXPECT_EQ(l[7], 0);
        EXPECT_EQ(l[9], 1);
        // Node 10's search meets only the unlabelled node 11 (64 expansions)
        // and draws; node 11 draws too, in [0, 1].
        for (std::size_t i : {10u, 11u}) {
            core::Xoshiro256pp fill(seed + 2000 + i);
            EXPECT_EQ(l[i], static_cast<std::int64_t>(embed::uniform_index(fill, 2))) << i;
        }
        if (first.empty())
            first = l;
        else
            EXPECT_EQ(l, first);
    }
    const auto none = evoc::propagate_labels(g, 0, seed);
    EXPECT_EQ(none.n_groups, n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(none.labels[i], static_cast<std::int64_t>(i));
}

TEST(EvocLabelProp, RecoversPlantedBlocks) {
    ThreadGuard guard;
    const std::size_t size = 250;
    const auto g = planted(20, size, 10, 2, 11);
    std::vector<std::int64_t> first;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        const auto part = evoc::propagate_labels(g, 256, 99);
        EXPECT_LE(part.n_groups, 256u);
        EXPECT_GE(purity(part.labels, size), 0.95);
        if (first.empty()) {
            first = part.labels;
            // Random groups of the same sizes.
            std::vector<std::int64_t> shuffled = part.labels;
            core::Xoshiro256pp rng(5);
            for (std::size_t i = shuffled.size(); i > 1; --i)
                std::swap(shuffled[i - 1], shuffled[embed::uniform_index(rng, i)]);
            EXPECT_LT(purity(shuffled, size), 0.25);
        } else {
            EXPECT_EQ(part.labels, first);
        }
    }
}
