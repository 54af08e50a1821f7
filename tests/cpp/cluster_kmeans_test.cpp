/*
 * Tests k-means training end to end and its building blocks. The parts covered are the input
 * checks in fit_kmeans, blob recovery for every assignment strategy and both initialisations, and
 * cosine against Euclidean grouping. Also covered are identical results for any thread count,
 * progress output and strategy resolution, k-means|| and random seeding, centroid means with
 * rebalancing of small clusters, and the cell, probe and sampling helpers. Most tests fit
 * centroids, relabel every row with assign_to_centroids and score the labels with the adjusted
 * Rand index against blob truth or against another strategy's labels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cluster/centroid_update.h"
#include "cluster/kmeans.h"
#include "cluster/kmeans_utils.h"
#include "cluster/seeding.h"
#include "cluster_test_data.h"
#include "core/ann_error.h"
#include "core/parallel.h"

using namespace quorvex::cluster;
using quorvex::core::AnnError;

namespace {

// Fits k centroids and checks the fit succeeded with k * d values, then labels every row with
// them. Norms use the cosine setting for both metrics, and the trailing false to fit_kmeans keeps
// progress lines off stdout.
std::vector<Label> fit_and_label(const cluster_test::Blobs& b, std::size_t k, DistanceMetric metric,
                                 const std::optional<KMeansConfig>& cfg, std::uint64_t seed,
                                 std::vector<float>* centroids_out = nullptr) {
    auto r = fit_kmeans(b.x, b.d, b.n, k, metric, cfg, seed, false);
    EXPECT_TRUE(r.ok());
    const auto& c = r.value();
    EXPECT_EQ(c.size(), k * b.d);
    const auto cn = compute_centroid_norms(c, b.d, k, DistanceMetric::Cosine);
    if (centroids_out) *centroids_out = c;
    return assign_to_centroids(b.x, {}, b.d, b.n, c, cn, k, metric);
}

// Sum of squared distances from each row to its assigned centroid, the objective k-means lowers;
// used where labels may differ but the quality should not.
double inertia(const cluster_test::Blobs& b, const std::vector<float>& c, const std::vector<Label>& lab) {
    double s = 0;
    for (std::size_t i = 0; i < b.n; ++i) s += cluster_test::sq_dist(&b.x[i * b.d], &c[lab[i] * b.d], b.d);
    return s;
}

}  // namespace

// With both the Manhattan metric and k = 11 > n = 10 wrong, the metric error is reported first. k
// equal to n is accepted and yields 30 values, and k = 0 yields an empty result.
TEST(ClusterKMeans, RefusesManhattanFirstAndTooFewRows) {
    const auto b = cluster_test::make_blobs(10, 3, 2, 1.0, 1);
    auto r = fit_kmeans(b.x, 3, 10, 11, DistanceMetric::Manhattan, std::nullopt, 1, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, AnnError::Kind::DistanceNotSupported);
    r = fit_kmeans(b.x, 3, 10, 11, DistanceMetric::SquaredEuclidean, std::nullopt, 1, false);
    ASSERT_FALSE(r.ok());
    // The exact user-facing message for too few rows, including both counts.
    EXPECT_EQ(quorvex::core::ann_error_display(r.error()),
              "Cannot train 11 centroids from 10 vectors; there must be at least as many vectors as centroids.");
    r = fit_kmeans(b.x, 3, 10, 10, DistanceMetric::SquaredEuclidean, std::nullopt, 1, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().size(), 30u);
    r = fit_kmeans(b.x, 3, 10, 0, DistanceMetric::SquaredEuclidean, std::nullopt, 1, false);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().empty());
}

TEST(ClusterKMeans, EveryStrategyAndInitRecoversBlobs) {
    for (std::size_t d : {2u, 20u, 300u}) {
        // Blobs are separated by default, and the seed 42 + d gives each dimension different data.
        const auto b = cluster_test::make_blobs(2000, d, 5, 1.0, 42 + d);
        for (auto init : {KMeansInit::Random, KMeansInit::KMeansParallel}) {
            std::vector<Label> first;
            for (int s = 0; s <= 4; ++s) {
                KMeansConfig cfg;
                cfg.max_iters = 100;
                // The loop casts 0..4 to KMeansAssignment so every strategy runs; the labels of
                // strategy 0 are the baseline the others must match.
                cfg.assignment = static_cast<KMeansAssignment>(s);
                cfg.init = init;
                const auto lab = fit_and_label(b, 5, DistanceMetric::SquaredEuclidean, cfg, 3);
                if (s == 0) first = lab;
                // Every strategy reaches the same partition from the same seeds.
                EXPECT_GE(cluster_test::ari(lab, first), 0.99) << "d=" << d << " s=" << s;
                // Random seeds may fall twice into one blob, which Lloyd cannot
                // undo; k-means|| seeds must find every blob.
                if (init == KMeansInit::KMeansParallel)
                    EXPECT_DOUBLE_EQ(cluster_test::ari(lab, b.truth), 1.0) << "d=" << d << " s=" << s;
            }
        }
    }
}

TEST(ClusterKMeans, StrategiesReachTheSameInertiaOnOverlappingData) {
    // Forty overlapping blobs (sd 2, spread 1, not separated) are fitted with 30 clusters, so
    // labelings may differ between strategies. Only the inertia is required to agree within 1%.
    const auto b = cluster_test::make_blobs(3000, 32, 40, 2.0, 9, 1.0, false);
    std::vector<double> inertias;
    for (int s = 0; s <= 4; ++s) {
        KMeansConfig cfg;
        cfg.max_iters = 200;
        cfg.assignment = static_cast<KMeansAssignment>(s);
        std::vector<float> c;
        const auto lab = fit_and_label(b, 30, DistanceMetric::SquaredEuclidean, cfg, 5, &c);
        inertias.push_back(inertia(b, c, lab));
    }
    const double lo = *std::min_element(inertias.begin(), inertias.end());
    const double hi = *std::max_element(inertias.begin(), inertias.end());
    EXPECT_LE(hi, lo * 1.01);
}

TEST(ClusterKMeans, CosineSeparatesDirections) {
    // Three directions in 3-D with magnitudes spread over two orders.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> mag(0.1, 10.0);
    std::normal_distribution<double> z(0, 0.02);
    cluster_test::Blobs b{{}, {}, 900, 3};
    const double dirs[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (std::size_t i = 0; i < b.n; ++i) {
        const std::size_t c = i % 3;
        const double m = mag(rng);
        // Each point is a magnitude times its direction plus small noise; truth is i % 3, so each
        // direction has 300 points.
        for (int j = 0; j < 3; ++j) b.x.push_back(float(m * (dirs[c][j] + z(rng))));
        b.truth.push_back(c);
    }
    KMeansConfig cfg;
    cfg.max_iters = 100;
    EXPECT_DOUBLE_EQ(cluster_test::ari(fit_and_label(b, 3, DistanceMetric::Cosine, cfg, 1), b.truth), 1.0);
    // Squared Euclidean groups partly by magnitude, which spans 0.1 to 10, so its ARI against the
    // directions stays below 0.9.
    EXPECT_LT(cluster_test::ari(fit_and_label(b, 3, DistanceMetric::SquaredEuclidean, cfg, 1), b.truth), 0.9);
}

// For strategies 0..3 the same seed is fitted with 1 thread, then twice with 4. The vectors must
// be exactly equal, and the thread count is set back to 0 before the checks.
TEST(ClusterKMeans, SameSeedSameCentroidsForAnyThreadCount) {
    const auto b = cluster_test::make_blobs(3000, 24, 8, 3.0, 5, 2.0, false);
    for (int s : {0, 1, 2, 3}) {
        KMeansConfig cfg;
        cfg.assignment = static_cast<KMeansAssignment>(s);
        quorvex::core::set_num_threads(1);
        const auto one = fit_kmeans(b.x, b.d, b.n, 8, DistanceMetric::SquaredEuclidean, cfg, 17, false).value();
        quorvex::core::set_num_threads(4);
        const auto four = fit_kmeans(b.x, b.d, b.n, 8, DistanceMetric::SquaredEuclidean, cfg, 17, false).value();
        const auto again = fit_kmeans(b.x, b.d, b.n, 8, DistanceMetric::SquaredEuclidean, cfg, 17, false).value();
        quorvex::core::set_num_threads(0);
        EXPECT_EQ(one, four) << s;
        EXPECT_EQ(four, again) << s;
    }
}

// With max_iters 0, cosine and the default init, the output is exactly the k-means|| line, the
// Lloyd header and the note that the GEMM assignment runs without Hamerly bounds.
TEST(ClusterKMeans, VerboseLines) {
    const auto b = cluster_test::make_blobs(300, 16, 3, 0.5, 2);
    KMeansConfig cfg;
    cfg.max_iters = 0;
    testing::internal::CaptureStdout();
    (void)fit_kmeans(b.x, 16, 300, 3, DistanceMetric::Cosine, cfg, 1, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  Initialising centroids via k-means||\n  Running Lloyd's iterations\n    (GEMM assignment, no Hamerly)\n");
    cfg.max_iters = 50;
    cfg.init = KMeansInit::Random;
    testing::internal::CaptureStdout();
    (void)fit_kmeans(b.x, 16, 300, 3, DistanceMetric::SquaredEuclidean, cfg, 1, true);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 only matches at the start, so this checks a prefix; the converged
    // iteration number that follows may vary.
    EXPECT_EQ(out.rfind("  Initialising centroids via fast random selection\n  Running Lloyd's iterations\n"
                        "    (Hamerly's bounds + GEMM assignment)\n    Converged at iteration ",
                        0),
              0u)
        << out;
    // Auto with squared Euclidean resolves to DirectSimd at d 15, HamerlyGemm at 255 and Gemm at
    // 256; a Hamerly request under cosine resolves to DirectSimd.
    EXPECT_EQ(resolve_assignment(KMeansAssignment::Auto, DistanceMetric::SquaredEuclidean, 15),
              KMeansAssignment::DirectSimd);
    EXPECT_EQ(resolve_assignment(KMeansAssignment::Auto, DistanceMetric::SquaredEuclidean, 255),
              KMeansAssignment::HamerlyGemm);
    EXPECT_EQ(resolve_assignment(KMeansAssignment::Auto, DistanceMetric::SquaredEuclidean, 256),
              KMeansAssignment::Gemm);
    EXPECT_EQ(resolve_assignment(KMeansAssignment::HamerlySimd, DistanceMetric::Cosine, 8),
              KMeansAssignment::DirectSimd);
}

TEST(ClusterSeeding, KMeansParallelGivesKDistinctDataRows) {
    // These pairs pin the number of k-means|| passes for each k, for example 1 at k = 1, 3 at k =
    // 8 and 6 at k = 200.
    EXPECT_EQ(kmeans_parallel_passes(0), 0u);
    EXPECT_EQ(kmeans_parallel_passes(1), 1u);
    EXPECT_EQ(kmeans_parallel_passes(3), 2u);
    EXPECT_EQ(kmeans_parallel_passes(7), 2u);
    EXPECT_EQ(kmeans_parallel_passes(8), 3u);
    EXPECT_EQ(kmeans_parallel_passes(200), 6u);
    for (std::size_t d : {4u, 20u}) {
        const auto b = cluster_test::make_blobs(500, d, 10, 0.5, 8);
        const auto l2 = compute_l2_norms(b.x, d, b.n);
        const auto c = kmeans_parallel_init(b.x.data(), l2.data(), d, b.n, 10, DistanceMetric::SquaredEuclidean, 4);
        ASSERT_EQ(c.size(), 10 * d);
        std::set<Label> blobs_hit;
        for (std::size_t j = 0; j < 10; ++j) {
            bool found = false;
            for (std::size_t i = 0; i < b.n && !found; ++i)
                if (std::equal(c.begin() + j * d, c.begin() + (j + 1) * d, b.x.begin() + i * d)) {
                    found = true;
                    blobs_hit.insert(b.truth[i]);
                }
            EXPECT_TRUE(found);
        }
        EXPECT_EQ(blobs_hit.size(), 10u);  // well-separated: one seed per blob
        // A second call with the same arguments must return the same centres.
        EXPECT_EQ(c, kmeans_parallel_init(b.x.data(), l2.data(), d, b.n, 10, DistanceMetric::SquaredEuclidean, 4));
    }
    // All rows equal: costs are all zero, still exactly k centres.
    std::vector<float> same(50 * 3, 2.f);
    const auto l2 = compute_l2_norms(same, 3, 50);
    // 21 is 7 centres times 3 dimensions: exactly k rows even when every row is identical.
    EXPECT_EQ(kmeans_parallel_init(same.data(), l2.data(), 3, 50, 7, DistanceMetric::SquaredEuclidean, 1).size(), 21u);
    // Undefined costs make the reduction pick nothing; the fill keeps k centres.
    std::vector<float> bad(20 * 2, 1.f);
    bad[0] = NAN;
    const auto l2b = compute_l2_norms(bad, 2, 20);
    // 10 is 5 centres times 2 dimensions, despite the NaN in row 0.
    EXPECT_EQ(kmeans_parallel_init(bad.data(), l2b.data(), 2, 20, 5, DistanceMetric::SquaredEuclidean, 3).size(), 10u);

    std::vector<float> rows(6 * 2);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = float(i);
    // Asking for all 6 of 6 rows must return each once; row i starts with 2i, so six distinct
    // first coordinates prove no repeats.
    const auto all = random_centroid_init(rows.data(), 2, 6, 6, 9);
    std::set<float> firsts;
    for (std::size_t j = 0; j < 6; ++j) firsts.insert(all[j * 2]);
    EXPECT_EQ(firsts.size(), 6u);
}

TEST(ClusterUpdate, MeansAndRebalancing) {
    // 10 rows in 1-D; cluster 2 is empty, cluster 1 holds one row.
    std::vector<float> x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100};
    std::vector<Label> lab = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<float> c = {0, 0, -7}, cn(3);
    // The mean of rows 0..8 is 4 and cluster 1 keeps its single row, 100. Empty cluster 2 keeps
    // -7, and its cn becomes the square, 49.
    update_centroids(x.data(), 1, 10, lab.data(), c, cn, 3, false, false, 0);
    EXPECT_FLOAT_EQ(c[0], 4.f);
    EXPECT_FLOAT_EQ(c[1], 100.f);
    EXPECT_FLOAT_EQ(c[2], -7.f);  // empty cluster keeps its centroid
    EXPECT_FLOAT_EQ(cn[2], 49.f);
    // expected 10/3: small limit 0.83, donors hold more than 3.33 rows.
    // seed 0: probes 3, 6, ... -> row 3 (cluster 0) is the first donor.
    const auto counts = accumulate_cluster_sums(x.data(), 1, 10, lab.data(), 3).counts;
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{9, 1, 0}));
    std::vector<float> c2 = {4, 100, -7};
    // The return value 1 is the number of centroids moved; only the empty cluster is relocated.
    EXPECT_EQ(rebalance_small_clusters(c2, 1, 3, x.data(), 10, lab.data(), counts, 0), 1u);
    EXPECT_FLOAT_EQ(c2[2], 3.f);  // empty cluster lands on the donor row
    EXPECT_FLOAT_EQ(c2[1], 100.f);
}

TEST(ClusterUtils, CellsProbesAndSamples) {
    // Labels {2, 0, 2, 1} give counts 1, 1, 2, 0. Offsets are their running sums 0, 1, 2, 4, 4,
    // and members list row ids per cluster in row order. A label past the cluster count throws
    // Fault.
    const auto cells = group_by_cluster({2, 0, 2, 1}, 4, 4);
    EXPECT_EQ(cells.offsets, (std::vector<std::uint64_t>{0, 1, 2, 4, 4}));
    EXPECT_EQ(cells.members, (std::vector<std::uint64_t>{1, 3, 0, 2}));
    EXPECT_THROW(group_by_cluster({0, 5}, 2, 3), quorvex::core::Fault);

    std::vector<std::uint64_t> offsets = {0, 1, 1, 4, 9};  // sizes 1, 0, 3, 5
    // Pairs are (distance, centroid). By distance the order is centroid 1, 3, 0, then 2 whose NaN
    // sorts last. With 1 and 0 only centroid 1 returns. With 1 and 4, centroid 1 holds no rows, so
    // centroid 3 with 5 rows is added. Asking for 10 returns all four, and asking for 0 with 0
    // returns none.
    std::vector<ProbePair<float>> pairs = {{3.f, 0}, {1.f, 1}, {NAN, 2}, {2.f, 3}};
    // Each call starts from a fresh copy of pairs.
    auto p = pairs;
    EXPECT_EQ(nearest_centroids(p, offsets, 1, 0), (std::vector<std::uint64_t>{1}));
    p = pairs;
    EXPECT_EQ(nearest_centroids(p, offsets, 1, 4), (std::vector<std::uint64_t>{1, 3}));
    p = pairs;
    EXPECT_EQ(nearest_centroids(p, offsets, 10, 0), (std::vector<std::uint64_t>{1, 3, 0, 2}));
    p = pairs;
    EXPECT_EQ(nearest_centroids(p, offsets, 2, 100).size(), 4u);
    p = pairs;
    EXPECT_TRUE(nearest_centroids(p, offsets, 0, 0).empty());

    std::vector<float> rows(8 * 2);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = float(i);
    // Two draws with seed 11 must pick the same ids. Row i starts with 2i, so each copied row is
    // checked against its id.
    const auto s1 = sample_training_rows(rows, 2, 8, 5, 11);
    const auto s2 = sample_training_rows(rows, 2, 8, 5, 11);
    EXPECT_EQ(s1.ids, s2.ids);
    ASSERT_EQ(s1.ids.size(), 5u);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(s1.rows[j * 2], float(s1.ids[j] * 2));
    // Asking for more rows than exist returns all 8 distinct ids, and zero rows gives an empty
    // sample.
    const auto all = sample_training_rows(rows, 2, 8, 100, 11);
    EXPECT_EQ(std::set<std::uint64_t>(all.ids.begin(), all.ids.end()).size(), 8u);
    EXPECT_TRUE(sample_training_rows(std::vector<float>{}, 2, 0, 5, 1).ids.empty());
}
