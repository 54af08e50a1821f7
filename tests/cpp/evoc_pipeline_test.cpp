/*
 * Checks the fuzzy simplicial set and the full EVoC fit on Gaussian blobs, using exact k-NN lists
 * from brute force. The fuzzy set is compared entry by entry with the probabilistic union of its
 * directed weights. The fit must give matching layer, strength and score counts, and at least one
 * layer must agree with the blob labels by adjusted Rand index. It must also give identical output
 * at 1 and 8 threads, a single layer near a requested cluster count, log lines in order, and
 * pinned embedding dimensions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "core/parallel.h"
#include "evoc/fuzzy_graph.h"
#include "evoc/pipeline.h"
#include "evoc_test_data.h"

using namespace quorvex;

namespace {

struct ThreadGuard {
    ~ThreadGuard() { core::set_num_threads(0); }
};

// Exact k-NN lists without the point itself, plain Euclidean distances.
void exact_knn(const evoc_test::Blobs& b, std::size_t k, std::vector<std::vector<std::size_t>>& idx,
               std::vector<std::vector<double>>& dist) {
    // Brute force over all pairs; pairs sort by squared distance and then by index, and the square
    // root is taken only for the k kept, so k must be below n.
    idx.assign(b.n, {});
    dist.assign(b.n, {});
    for (std::size_t i = 0; i < b.n; ++i) {
        std::vector<std::pair<double, std::size_t>> all;
        for (std::size_t j = 0; j < b.n; ++j)
            if (j != i) all.emplace_back(evoc_test::sq_dist(&b.rows[i * b.d], &b.rows[j * b.d], b.d), j);
        std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
        for (std::size_t t = 0; t < k; ++t) {
            idx[i].push_back(all[t].second);
            dist[i].push_back(std::sqrt(all[t].first));
        }
    }
}

// Adjusted Rand index from pair counts: pairs grouped together in both labelings, minus the count
// expected by chance, divided by the mean of the two sides' pair counts minus that same
// expectation; identical labelings give 1.
double ari(const std::vector<std::int64_t>& a, const std::vector<std::size_t>& b) {
    std::map<std::pair<std::int64_t, std::size_t>, double> joint;
    std::map<std::int64_t, double> ra;
    std::map<std::size_t, double> rb;
    for (std::size_t i = 0; i < a.size(); ++i) {
        joint[{a[i], b[i]}] += 1;
        ra[a[i]] += 1;
        rb[b[i]] += 1;
    }
    // Number of unordered pairs in a group of x, e.g. 4 items give 6.
    auto c2 = [](double x) { return x * (x - 1) / 2; };
    double sj = 0, sa = 0, sb = 0;
    for (auto& [key, v] : joint) sj += c2(v);
    for (auto& [key, v] : ra) sa += c2(v);
    for (auto& [key, v] : rb) sb += c2(v);
    const double expected = sa * sb / c2(static_cast<double>(a.size()));
    return (sj - expected) / ((sa + sb) / 2 - expected);
}

}  // namespace

TEST(EvocFuzzyGraph, UnionIsSymmetricWithoutRepeats) {
    const auto b = evoc_test::blobs(300, 5, 3, 4);
    std::vector<std::vector<std::size_t>> idx;
    std::vector<std::vector<double>> dist;
    exact_knn(b, 10, idx, dist);
    const auto directed = evoc::evoc_fuzzy_simplicial_set(idx, dist, 10, 1.0, false);
    std::map<std::pair<std::size_t, std::size_t>, double> a;
    for (std::size_t e = 0; e < directed.values.size(); ++e) {
        a[{directed.rows[e], directed.cols[e]}] = directed.values[e];
        EXPECT_GE(directed.values[e], 0.0);
        EXPECT_LE(directed.values[e], 1.0);
    }
    // 300 points with 10 neighbours each give exactly 3000 directed entries.
    EXPECT_EQ(directed.values.size(), 3000u);
    const auto g = evoc::evoc_fuzzy_simplicial_set(idx, dist, 10, 1.0, true);
    std::map<std::pair<std::size_t, std::size_t>, double> w;
    for (std::size_t e = 0; e < g.values.size(); ++e) {
        EXPECT_TRUE(w.emplace(std::make_pair(g.rows[e], g.cols[e]), g.values[e]).second) << "repeated pair";
        EXPECT_NE(g.rows[e], g.cols[e]);
    }
    for (const auto& [key, v] : w) {
        const auto it = w.find({key.second, key.first});
        ASSERT_NE(it, w.end());
        EXPECT_EQ(it->second, v);
        // A direction missing from the directed set counts as weight 0.
        const double x = a.count(key) ? a[key] : 0.0, y = a.count({key.second, key.first}) ? a[{key.second, key.first}] : 0.0;
        // Either weight at 1 gives 1; otherwise x + y - xy, so 0.5 and 0.5 give 0.75.
        const double expect = (x >= 1 || y >= 1) ? 1.0 : (x + y) - x * y;
        EXPECT_DOUBLE_EQ(v, expect);
    }
    EXPECT_EQ(evoc::evoc_scaled_count<double>(15, 1.0, 7), 15u);
    EXPECT_EQ(evoc::evoc_scaled_count<double>(15, 0.5, 7), 7u);
    // A NaN or negative factor falls back to the third argument.
    EXPECT_EQ(evoc::evoc_scaled_count<double>(15, std::nan(""), 9), 9u);
    EXPECT_EQ(evoc::evoc_scaled_count<double>(15, -1.0, 9), 9u);
    std::vector<std::vector<double>> empty_row{{}, {1.0}};
    std::vector<std::vector<std::size_t>> two{{1}, {0}};
    // Node 0 has an index but an empty distance row, which must raise a fault.
    EXPECT_THROW(evoc::evoc_fuzzy_simplicial_set(two, empty_row, 1, 1.0, true), core::Fault);
}

TEST(EvocPipeline, RecoversBlobsIdenticallyAtAnyThreadCount) {
    ThreadGuard guard;
    const auto b = evoc_test::blobs(2000, 10, 5, 21);
    std::vector<std::vector<std::size_t>> idx;
    std::vector<std::vector<double>> dist;
    exact_knn(b, 15, idx, dist);
    const auto view = b.view();
    evoc::EvocParams<double> p;
    p.n_neighbours = 15;
    evoc::EvocResult<double> first;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        const core::StageClock clock;
        auto r = evoc::fit_evoc(view, idx, dist, p, 42, 0, clock);
        ASSERT_FALSE(r.cluster_layers.empty());
        ASSERT_EQ(r.cluster_layers.size(), r.membership_strengths.size());
        ASSERT_EQ(r.cluster_layers.size(), r.persistence_scores.size());
        // The result carries the input neighbour lists unchanged.
        EXPECT_EQ(r.knn_indices, idx);
        double best = -1;
        for (std::size_t l = 0; l < r.cluster_layers.size(); ++l) {
            const auto& lab = r.cluster_layers[l];
            // The largest label may not grow from one layer to the next.
            if (l > 0) {
                const auto prev = *std::max_element(r.cluster_layers[l - 1].begin(), r.cluster_layers[l - 1].end());
                EXPECT_GE(prev, *std::max_element(lab.begin(), lab.end()));
            }
            std::vector<std::int64_t> kept;
            std::vector<std::size_t> truth;
            for (std::size_t i = 0; i < lab.size(); ++i) {
                EXPECT_GE(r.membership_strengths[l][i], 0.0);
                EXPECT_LE(r.membership_strengths[l][i], 1.0);
                // Negative labels are noise: their strength must be exactly 0 and they are left
                // out of the score.
                if (lab[i] < 0) {
                    EXPECT_EQ(r.membership_strengths[l][i], 0.0);
                    continue;
                }
                kept.push_back(lab[i]);
                truth.push_back(b.labels[i]);
            }
            // Only layers labelling at least 90% of points compete, and the best of them must
            // reach 0.95.
            if (kept.size() >= 0.9 * lab.size()) best = std::max(best, ari(kept, truth));
        }
        EXPECT_GE(best, 0.95);
        if (threads == 1) {
            first = r;
        } else {
            EXPECT_EQ(r.cluster_layers, first.cluster_layers);
            EXPECT_EQ(r.membership_strengths, first.membership_strengths);
            EXPECT_EQ(r.persistence_scores, first.persistence_scores);
        }
    }
    // One layer near the requested count.
    p.approx_n_clusters = 5;
    testing::internal::CaptureStdout();
    const core::StageClock clock;
    const auto one = evoc::fit_evoc(view, idx, dist, p, 42, 1, clock);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(one.cluster_layers.size(), 1u);
    EXPECT_EQ(one.persistence_scores, std::vector<double>{0.0});
    const auto& lab = one.cluster_layers[0];
    // Clusters are counted as the largest label plus one.
    const auto c = *std::max_element(lab.begin(), lab.end()) + 1;
    EXPECT_GE(c, 4);
    EXPECT_LE(c, 6);
    std::size_t pos = 0;
    for (const char* line : {"Constructing fuzzy simplicial set...\n", "... fuzzy simplicial set done in ",
                             "Computing label propagation initialisation...\n", "Label prop init done in ",
                             "Computing 4-d node embedding (50 epochs)...\n", " ... embedding done in ",
                             "Running density-based clustering...\n", "Clustering done in ", ": 1 layer(s).\n",
                             "EVoC total: "}) {
        // Each fragment must appear at or after the previous match, which fixes the order of the
        // log.
        const auto at = out.find(line, pos);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
        pos = at;
    }
    // With no override, 10 features give 4 dimensions (the 4-d embedding in the log above), 40
    // give 10 and 100 give 16; an explicit 32 wins.
    EXPECT_EQ(evoc::evoc_embedding_dim(10, std::nullopt), 4u);
    EXPECT_EQ(evoc::evoc_embedding_dim(40, std::nullopt), 10u);
    EXPECT_EQ(evoc::evoc_embedding_dim(100, std::nullopt), 16u);
    EXPECT_EQ(evoc::evoc_embedding_dim(100, 32), 32u);
}
