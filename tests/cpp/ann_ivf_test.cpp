/*
 * Tests the IVF index, where points fall into n_list cells and a query searches n_probes of them.
 * ivf_all builds with a given metric, cell count and seed, then queries k neighbours with
 * distances. Tests cover the probe-count rule, exactness when every cell is probed, and recall
 * with few probes. They also cover filling short results up to k, a zero row under cosine,
 * identical results across thread counts, refusals, and the empty build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ann/ivf.h"
#include "ann_cluster_index_fixtures.h"
#include "core/parallel.h"

using namespace quorvex;
using namespace quorvex::ann;
using core::DistanceMetric;

namespace {

template <class T>
core::KnnResult<T> ivf_all(const core::DenseMatrix<T>& m, DistanceMetric metric, std::optional<std::uint64_t> n_list,
                           std::optional<std::uint64_t> n_probes, std::size_t k, std::uint64_t seed = 42) {
    auto index = build_ivf_index(m, metric, n_list, std::nullopt, seed, false);
    EXPECT_TRUE(index.ok());
    auto res = query_ivf_index(index.value(), k, n_probes, true, false);
    EXPECT_TRUE(res.ok());
    return std::move(res).value();
}

}  // namespace

// Default probes are floor(sqrt(n_list)), so 99 gives 9 and 3 gives 1. An explicit count is capped
// at n_list, and 0 stays 0.
TEST(AnnIvf, ProbeCount) {
    struct Case {
        std::size_t n_list;
        std::optional<std::uint64_t> n_probes;
        std::size_t expect;
    };
    for (const Case& c : {Case{3, std::nullopt, 1}, Case{100, std::nullopt, 10}, Case{99, std::nullopt, 9},
                          Case{5, 0, 0}, Case{5, 9, 5}, Case{1, std::nullopt, 1},
                          Case{5, std::numeric_limits<std::uint64_t>::max(), 5}})
        EXPECT_EQ(ivf_probe_count(c.n_list, c.n_probes), c.expect) << c.n_list;
}

TEST(AnnIvf, ProbingEveryCellIsExact) {
    for (DistanceMetric metric : {DistanceMetric::SquaredEuclidean, DistanceMetric::Cosine}) {
        const auto m = fixtures::gaussian_mixture<float>(500, 10, 5, 11);
        const std::size_t k = 9;
        // 1000 probes over 20 cells searches every cell, so results must match brute force.
        const auto r = ivf_all(m, metric, 20, 1000, k);
        const auto truth = fixtures::brute_force_distances(m, k, metric);
        for (std::size_t i = 0; i < m.nrow(); ++i) {
            ASSERT_EQ(r.indices[i].size(), k);
            for (std::size_t p = 0; p < k; ++p) {
                const double d = (*r.dist)[i][p];
                EXPECT_GE(d, 0.0);
                EXPECT_NEAR(d, truth[i][p], 1e-4 * (1 + truth[i][p]));
                // Each distance is also checked against the pair it names, not only against the
                // ranked truth.
                EXPECT_NEAR(d, fixtures::reference_distance(m, i, r.indices[i][p], metric), 1e-4 * (1 + d));
            }
        }
    }
}

TEST(AnnIvf, FewProbesMissNeighboursButStayUseful) {
    const auto m = fixtures::uniform_data<float>(2500, 8, 5);
    const std::size_t k = 10;
    const double one = fixtures::recall(m, ivf_all(m, DistanceMetric::SquaredEuclidean, 40, 1, k), k,
                                       DistanceMetric::SquaredEuclidean);
    const double all = fixtures::recall(m, ivf_all(m, DistanceMetric::SquaredEuclidean, 40, 40, k), k,
                                       DistanceMetric::SquaredEuclidean);
    // One probe of 40 cells loses some neighbours but keeps a useful share; probing all 40 cells
    // is exact.
    EXPECT_LT(one, 0.95);
    EXPECT_GT(one, 0.2);
    EXPECT_EQ(all, 1.0);
    // Defaults (floor(sqrt(n)) cells, floor(sqrt(cells)) probes) on clustered data.
    const auto mix = fixtures::gaussian_mixture<float>(2500, 8, 10, 6);
    // 2500 points give 50 cells and 7 probes.
    EXPECT_GE(fixtures::recall(mix, ivf_all(mix, DistanceMetric::SquaredEuclidean, std::nullopt, std::nullopt, k), k,
                              DistanceMetric::SquaredEuclidean),
              0.85);
}

TEST(AnnIvf, SmallCellsAreTopedUpToK) {
    // 40 cells over 200 points hold ~5 points each; one probe must still
    // deliver k = 30 neighbours, the point itself first.
    const auto m = fixtures::gaussian_mixture<double>(200, 4, 8, 3);
    // Both 1 and 0 probes must still return 30 ids per row, with the point itself first at
    // distance 0.
    for (std::optional<std::uint64_t> probes : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(0)}) {
        const auto r = ivf_all(m, DistanceMetric::SquaredEuclidean, 40, probes, 30);
        for (std::size_t i = 0; i < m.nrow(); ++i) {
            ASSERT_EQ(r.indices[i].size(), 30u);
            EXPECT_EQ(r.indices[i][0], i);
            EXPECT_EQ((*r.dist)[i][0], 0.0);
        }
    }
    // k >= n: everything, from one probe.
    const auto all = ivf_all(m, DistanceMetric::SquaredEuclidean, 40, 1, 500);
    for (const auto& l : all.indices) EXPECT_EQ(l.size(), 200u);
}

TEST(AnnIvf, CosineZeroRowIsAtDistanceOne) {
    auto m = fixtures::gaussian_mixture<float>(100, 3, 2, 8);
    for (std::size_t j = 0; j < 3; ++j) m.at(5, j) = 0.0f;
    const auto r = ivf_all(m, DistanceMetric::Cosine, 4, 4, 10);
    ASSERT_EQ(r.indices[5].size(), 10u);
    // A zero vector is at cosine distance exactly 1 from every point.
    for (float d : (*r.dist)[5]) EXPECT_EQ(d, 1.0f);
}

TEST(AnnIvf, SameResultForAnyThreadCountAndSeed) {
    const auto m = fixtures::gaussian_mixture<float>(1500, 20, 10, 3);
    // The same seed 9 at 1 and 3 threads must give identical indices and distances, and a third
    // run checks repeatability.
    core::set_num_threads(1);
    const auto one = ivf_all(m, DistanceMetric::Cosine, std::nullopt, std::nullopt, 15, 9);
    core::set_num_threads(3);
    const auto four = ivf_all(m, DistanceMetric::Cosine, std::nullopt, std::nullopt, 15, 9);
    const auto again = ivf_all(m, DistanceMetric::Cosine, std::nullopt, std::nullopt, 15, 9);
    // 0 resets the pool size for later tests.
    core::set_num_threads(0);
    EXPECT_EQ(one.indices, four.indices);
    EXPECT_EQ(*one.dist, *four.dist);
    EXPECT_EQ(four.indices, again.indices);
}

TEST(AnnIvf, RefusesWhatCannotBeBuiltAndBuildsEmpty) {
    const auto m = fixtures::gaussian_mixture<float>(100, 4, 2, 1);
    // Manhattan distance is refused with DistanceNotSupported.
    auto man = build_ivf_index(m, DistanceMetric::Manhattan, std::nullopt, std::nullopt, 1, false);
    ASSERT_FALSE(man.ok());
    EXPECT_EQ(man.error().kind, core::AnnError::Kind::DistanceNotSupported);
    // More cells than the 100 samples, up to the largest uint64, is refused. The error carries
    // n_list as a and the sample count as b.
    for (std::uint64_t n_list : {std::uint64_t(200), std::numeric_limits<std::uint64_t>::max()}) {
        auto r = build_ivf_index(m, DistanceMetric::Cosine, n_list, std::nullopt, 1, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, core::AnnError::Kind::TooFewSamplesForCentroids);
        EXPECT_EQ(r.error().a, n_list);
        EXPECT_EQ(r.error().b, 100u);
    }
    // An empty 0 x 3 matrix still builds, and its query returns no rows.
    const core::DenseMatrix<double> empty(0, 3);
    auto e = build_ivf_index(empty, DistanceMetric::SquaredEuclidean, std::nullopt, std::nullopt, 1, false);
    ASSERT_TRUE(e.ok());
    auto er = query_ivf_index(e.value(), 4, std::nullopt, true, false);
    ASSERT_TRUE(er.ok());
    EXPECT_TRUE(er.value().indices.empty());
}
