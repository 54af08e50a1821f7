/*
 * Tests the exact k-nearest-neighbour search built on a cluster partition by building an index
 * over a matrix and querying it for every one of its own rows. Results are compared with the
 * brute-force distances from the shared fixtures, by value and by ascending order. The tests also
 * pin the default cluster count and training sample size, the refusal errors, and the empty, tiny,
 * zero-column, zero-vector and NaN cases. Further cases require that the thread count never
 * changes the results. On wide rows, answers found with the projected lower bound must equal, bit
 * for bit, those of a search without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <vector>

#include "ann/cluster_partition.h"
#include "ann/kmknn.h"
#include "ann_cluster_index_fixtures.h"
#include "core/parallel.h"
#include "distance/kernels.h"

using namespace quorvex;
using namespace quorvex::ann;
using core::DistanceMetric;

namespace {

// Builds an index and queries it in one step; it uses EXPECT rather than ASSERT because gtest's
// ASSERT macros can only return from void functions, and this one returns the result.
template <class T>
core::KnnResult<T> kmknn_all(const core::DenseMatrix<T>& m, DistanceMetric metric, std::optional<std::uint64_t> n_list,
                             std::size_t k, std::uint64_t seed = 42) {
    auto index = build_kmknn_index(m, metric, n_list, std::nullopt, seed, false);
    EXPECT_TRUE(index.ok());
    // The third argument is true in every query here, and every caller then dereferences `dist`,
    // so the distance lists are always read.
    auto res = query_kmknn_index(index.value(), k, true, false);
    EXPECT_TRUE(res.ok());
    return std::move(res).value();
}

// Every returned distance is the true distance of the returned id, the lists
// ascend, and the sorted distances equal the brute-force ones.
template <class T>
void expect_exact(const core::DenseMatrix<T>& m, const core::KnnResult<T>& got, std::size_t k, DistanceMetric metric,
                  double tol) {
    // The brute-force lists give the sorted true distances per row, and the returned lists must
    // have their exact lengths.
    const auto truth = fixtures::brute_force_distances(m, k, metric);
    ASSERT_EQ(got.indices.size(), m.nrow());
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        const auto& ids = got.indices[i];
        const auto& d = (*got.dist)[i];
        ASSERT_EQ(ids.size(), truth[i].size()) << "point " << i;
        for (std::size_t j = 0; j < ids.size(); ++j) {
            // The tolerance scales with the true value, so small distances are held to about tol
            // and large ones relatively: with tol 1e-4 and a true distance of 99, any value within
            // 0.01 passes.
            EXPECT_NEAR(d[j], truth[i][j], tol * (1 + truth[i][j])) << "point " << i << " rank " << j;
            // This checks each distance against its own id, so tied neighbours may come back in
            // any order while a wrong id with a plausible distance still fails.
            EXPECT_NEAR(d[j], fixtures::reference_distance(m, i, ids[j], metric), tol * (1 + truth[i][j]));
            if (j > 0) EXPECT_LE(d[j - 1], d[j]);
        }
    }
}

}  // namespace

// The expected cluster counts and sample sizes are pinned values; an empty input still reports one
// cluster and a sample of 1.
TEST(AnnKmknn, DefaultClusterCountAndSampleSize) {
    struct Case {
        std::size_t n, clusters, sample_for_default;
    };
    // The last case feeds the default cluster count for a million rows back into
    // training_sample_size, checking that the two defaults agree.
    for (const Case& c : {Case{0, 1, 1}, Case{3, 1, 3}, Case{10, 3, 10}, Case{100, 10, 100},
                          Case{1000000, 1000, 250000}}) {
        EXPECT_EQ(default_cluster_count(c.n), c.clusters) << c.n;
        EXPECT_EQ(training_sample_size(c.clusters, c.n), c.sample_for_default) << c.n;
    }
    // 256 x n_clusters saturates instead of wrapping to a small sample.
    const std::size_t huge = std::size_t(1) << 62;
    EXPECT_EQ(training_sample_size(huge, 5000), 5000u);
    EXPECT_EQ(training_sample_size(std::numeric_limits<std::size_t>::max(), 7), 7u);
}

// Each case runs on float data with tolerance 1e-4 and on double data with tolerance 1e-9, built
// from the same fixture arguments.
TEST(AnnKmknn, ExactAgainstBruteForce) {
    struct Case {
        DistanceMetric metric;
        std::optional<std::uint64_t> n_list;
        std::size_t n, k;
    };
    // The n_list values cover the default, 0, a count large enough for some clusters to be empty,
    // and cosine with an explicit count; the last case asks for more neighbours than there are
    // rows.
    const std::vector<Case> cases = {
        {DistanceMetric::SquaredEuclidean, std::nullopt, 700, 10},
        {DistanceMetric::Cosine, std::nullopt, 700, 10},
        {DistanceMetric::SquaredEuclidean, 0, 300, 7},   // one cluster
        {DistanceMetric::SquaredEuclidean, 60, 300, 7},  // many small (and possibly empty) clusters
        {DistanceMetric::Cosine, 25, 300, 7},
        {DistanceMetric::SquaredEuclidean, std::nullopt, 40, 60},  // k >= n: every point, sorted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "metric " << int(c.metric) << " n " << c.n << " k " << c.k);
        const auto f = fixtures::gaussian_mixture<float>(c.n, 12, 6, 7);
        expect_exact(f, kmknn_all(f, c.metric, c.n_list, c.k), c.k, c.metric, 1e-4);
        const auto d = fixtures::gaussian_mixture<double>(c.n, 12, 6, 7);
        expect_exact(d, kmknn_all(d, c.metric, c.n_list, c.k), c.k, c.metric, 1e-9);
    }
}

// Results from one worker and from three must match exactly, ids and distances, and a repeated run
// with the same seed must match too.
TEST(AnnKmknn, SameResultForAnyThreadCountAndSeed) {
    const auto m = fixtures::gaussian_mixture<float>(1500, 16, 10, 3);
    core::set_num_threads(1);
    const auto one = kmknn_all(m, DistanceMetric::SquaredEuclidean, std::nullopt, 15, 9);
    core::set_num_threads(3);
    const auto four = kmknn_all(m, DistanceMetric::SquaredEuclidean, std::nullopt, 15, 9);
    const auto again = kmknn_all(m, DistanceMetric::SquaredEuclidean, std::nullopt, 15, 9);
    core::set_num_threads(0);
    // Comparing the `dist` vectors with == means every distance must be equal, not just close.
    EXPECT_EQ(one.indices, four.indices);
    EXPECT_EQ(*one.dist, *four.dist);
    EXPECT_EQ(four.indices, again.indices);

    // The index layout, too, depends on the seed only.
    core::set_num_threads(1);
    // The build alone is compared as well, so the row order (input_ids) and the centroids cannot
    // depend on how work is split between threads.
    auto a = build_kmknn_index(m, DistanceMetric::Cosine, std::nullopt, std::nullopt, 5, false);
    core::set_num_threads(3);
    auto b = build_kmknn_index(m, DistanceMetric::Cosine, std::nullopt, std::nullopt, 5, false);
    core::set_num_threads(0);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value().input_ids, b.value().input_ids);
    EXPECT_EQ(a.value().centroids, b.value().centroids);
}

// Manhattan is refused with a fixed message before any training happens.
TEST(AnnKmknn, RefusesWhatCannotBeBuilt) {
    const auto m = fixtures::gaussian_mixture<float>(100, 4, 2, 1);
    auto man = build_kmknn_index(m, DistanceMetric::Manhattan, std::nullopt, std::nullopt, 1, false);
    ASSERT_FALSE(man.ok());
    EXPECT_EQ(core::ann_error_display(man.error()), "Distance metric 'manhattan' is not supported for this method.");

    struct Case {
        std::uint64_t n_list, sample;
    };
    // Each n_list exceeds the 100 rows, including 2^63 and the largest uint64; the error must
    // carry the requested count and the sample size unchanged.
    for (const Case& c : {Case{200, 100}, Case{101, 100}, Case{std::uint64_t(1) << 63, 100},
                          Case{std::numeric_limits<std::uint64_t>::max(), 100}}) {
        auto r = build_kmknn_index(m, DistanceMetric::SquaredEuclidean, c.n_list, std::nullopt, 1, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, core::AnnError::Kind::TooFewSamplesForCentroids);
        EXPECT_EQ(r.error().a, c.n_list);
        EXPECT_EQ(r.error().b, c.sample);
    }
    EXPECT_EQ(core::ann_error_display(core::AnnError::too_few_samples_for_centroids(200, 100)),
              "Cannot train 200 centroids from 100 vectors; there must be at least as many vectors as centroids.");
    // n_list = n trains.
    EXPECT_TRUE(build_kmknn_index(m, DistanceMetric::SquaredEuclidean, 100, std::nullopt, 1, false).ok());
}

TEST(AnnKmknn, EmptyAndTinyInputs) {
    const core::DenseMatrix<float> empty(0, 5);
    // An empty matrix builds even with n_list 10, although 10 centroids could not be trained from
    // zero rows, and queries to empty results.
    auto e = build_kmknn_index(empty, DistanceMetric::Cosine, 10, std::nullopt, 1, false);
    ASSERT_TRUE(e.ok());
    auto er = query_kmknn_index(e.value(), 5, true, false);
    ASSERT_TRUE(er.ok());
    EXPECT_TRUE(er.value().indices.empty());
    EXPECT_TRUE(er.value().dist->empty());

    // With k=6 larger than n, each list holds all n rows, and the first is the point itself at
    // distance 0.
    for (std::size_t n : {1u, 3u}) {
        const auto m = fixtures::gaussian_mixture<float>(n, 3, 1, 2);
        const auto r = kmknn_all(m, DistanceMetric::SquaredEuclidean, std::nullopt, 6);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(r.indices[i].size(), n);
            EXPECT_EQ((*r.dist)[i][0], 0.0f);
        }
    }
    // Rows without columns are all one point.
    const core::DenseMatrix<float> flat(10, 0);
    const auto rf = kmknn_all(flat, DistanceMetric::SquaredEuclidean, std::nullopt, 3);
    for (const auto& d : *rf.dist) EXPECT_EQ(d, std::vector<float>(3, 0.0f));
    // k = 0: empty lists.
    const auto m = fixtures::gaussian_mixture<float>(20, 3, 2, 2);
    const auto r = kmknn_all(m, DistanceMetric::SquaredEuclidean, std::nullopt, 0);
    for (const auto& l : r.indices) EXPECT_TRUE(l.empty());
}

TEST(AnnKmknn, CosineZeroRowsAndScaledRows) {
    // Rows 0 and 1 point the same way; rows 2 and 3 are zero.
    core::DenseMatrix<double> m(6, 3);
    const double v[6][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 0}, {0, 0, 0}, {-1, 0.5, 2}, {3, -1, 0}};
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 3; ++j) m.at(i, j) = v[i][j];
    // k equals the row count, so every pair appears in every list and dist_to can find any pair.
    const auto r = kmknn_all(m, DistanceMetric::Cosine, 2, 6);
    auto dist_to = [&](std::size_t i, std::size_t j) {
        for (std::size_t p = 0; p < r.indices[i].size(); ++p)
            if (r.indices[i][p] == j) return (*r.dist)[i][p];
        // -1 lies outside the cosine distance range [0, 2], so a missing pair can never equal an
        // expected value.
        return -1.0;
    };
    EXPECT_NEAR(dist_to(0, 1), 0.0, 1e-12);
    // Two zero rows are at distance exactly 0 from each other. A zero row and any non-zero row are
    // at exactly 0.5, checked in both directions.
    EXPECT_EQ(dist_to(2, 3), 0.0);
    for (std::size_t j : {0u, 1u, 4u, 5u}) {
        EXPECT_DOUBLE_EQ(dist_to(2, j), 0.5);
        EXPECT_DOUBLE_EQ(dist_to(j, 3), 0.5);
    }
    EXPECT_NEAR(dist_to(0, 5), fixtures::reference_distance(m, 0, 5, DistanceMetric::Cosine), 1e-12);
}

// Row 17 holds a NaN, so every distance to it is NaN; the other rows must still get their exact
// neighbours.
TEST(AnnKmknn, NanRowDoesNotBlockTheOthers) {
    auto m = fixtures::gaussian_mixture<float>(300, 5, 3, 4);
    m.at(17, 2) = std::numeric_limits<float>::quiet_NaN();
    const std::size_t k = 8;
    const auto r = kmknn_all(m, DistanceMetric::SquaredEuclidean, std::nullopt, k);
    // Every finite row finds its exact neighbours among the finite rows.
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        if (i == 17) continue;
        std::vector<double> truth;
        for (std::size_t j = 0; j < m.nrow(); ++j)
            if (j != 17) truth.push_back(fixtures::reference_distance(m, i, j, DistanceMetric::SquaredEuclidean));
        std::sort(truth.begin(), truth.end());
        ASSERT_EQ(r.indices[i].size(), k);
        for (std::size_t p = 0; p < k; ++p) {
            // The NaN row must never appear in another row's list, since truth is computed without
            // it.
            EXPECT_NE(r.indices[i][p], 17u);
            EXPECT_NEAR((*r.dist)[i][p], truth[p], 1e-4 * (1 + truth[p]));
        }
    }
    // Only the length of row 17's own list is checked, not its contents.
    EXPECT_EQ(r.indices[17].size(), k);
}

namespace {

// Rows of `dim` columns near a few directions (nearly low-rank, so the
// projected distances come within rounding of the true ones), with exact
// duplicates and rows at equal distances from others.
template <class T>
core::DenseMatrix<T> wide_rows_with_ties(std::size_t n, std::size_t dim, std::uint32_t seed) {
    // The data combines 12 random directions per row plus 1e-3 noise, so the rows lie close to a
    // 12-dimensional subspace of the `dim` columns.
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const std::size_t rank = 12;
    std::vector<double> basis(rank * dim);
    for (auto& v : basis) v = normal(gen);
    core::DenseMatrix<T> m(n, dim);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> w(rank);
        for (auto& v : w) v = 3.0 * normal(gen);
        for (std::size_t j = 0; j < dim; ++j) {
            double s = 1e-3 * normal(gen);
            for (std::size_t r = 0; r < rank; ++r) s += w[r] * basis[r * dim + j];
            m.at(i, j) = T(s);
        }
    }
    // For every tenth row i, row i+1 copies it, and rows i+2 and i+3 differ from it by +0.5 and
    // -0.5 in column 0. That puts both at the same squared distance, 0.25, from row i. The i + 10
    // < n bound keeps each group of four inside the matrix.
    for (std::size_t i = 0; i + 10 < n; i += 10) {
        for (std::size_t j = 0; j < dim; ++j) m.at(i + 1, j) = m.at(i, j);  // duplicate
        // i + 2 and i + 3 mirror each other about row i in one column
        for (std::size_t j = 0; j < dim; ++j) m.at(i + 2, j) = m.at(i + 3, j) = m.at(i, j);
        m.at(i + 2, 0) = m.at(i, 0) + T(0.5);
        m.at(i + 3, 0) = m.at(i, 0) - T(0.5);
    }
    return m;
}

// Distances are compared with memcmp, which is stricter than ==: it also tells +0 from -0 and
// requires identical bits.
template <class T>
void expect_same_answers(const core::KnnResult<T>& a, const core::KnnResult<T>& b) {
    ASSERT_EQ(a.indices, b.indices);
    ASSERT_EQ(a.dist->size(), b.dist->size());
    for (std::size_t i = 0; i < a.dist->size(); ++i)
        for (std::size_t j = 0; j < (*a.dist)[i].size(); ++j)
            ASSERT_EQ(std::memcmp(&(*a.dist)[i][j], &(*b.dist)[i][j], sizeof(T)), 0) << "point " << i << " rank " << j;
}

template <class T>
void check_wide_rows(DistanceMetric metric) {
    const std::size_t n = 400, dim = 160;
    const auto m = wide_rows_with_ties<T>(n, dim, 11);
    // The build uses 16 clusters and seed 3; with 160 columns the projected bound must be active,
    // otherwise the test would not exercise it.
    auto built = build_kmknn_index(m, metric, 16, std::nullopt, 3, false);
    ASSERT_TRUE(built.ok());
    const KmknnIndex<T>& index = built.value();
    ASSERT_TRUE(index.projected.active());

    // The bound never claims that a kernel distance exceeds itself, and on
    // these nearly low-rank rows it is close to the distance.
    std::size_t near_tight = 0, pairs = 0;
    // For every third row a against all rows b, the bound must not claim b lies farther than the
    // kernel distance. This is checked with the one-pair kernel and the four-wide one, whose last
    // three slots just repeat row a.
    for (std::size_t a = 0; a < n; a += 3)
        for (std::size_t b = 0; b < n; ++b) {
            const T d = distance::squared_euclidean(index.row(a), index.row(b), dim);
            const distance::Rows4<T> rows{index.row(b), index.row(a), index.row(a), index.row(a)};
            const T d4 = distance::squared_euclidean_x4(index.row(a), rows, dim)[0];
            ASSERT_FALSE(index.projected.certainly_above(a, b, static_cast<double>(d))) << a << " " << b;
            ASSERT_FALSE(index.projected.certainly_above(a, b, static_cast<double>(d4))) << a << " " << b;
            // A bound above 0.9 times the distance counts as near tight. Over 90% of pairs must be
            // near tight, showing the bound is close enough to skip members in practice.
            near_tight += index.projected.certainly_above(a, b, 0.9 * static_cast<double>(d));
            ++pairs;
        }
    EXPECT_GT(near_tight, pairs * 9 / 10);

    // A copy with an empty ProjectedRows gives the reference search, with no lower bound.
    KmknnIndex<T> unbounded = index;
    unbounded.projected = ProjectedRows{};
    // k covers a small list, n-1, and all n rows, where nothing can be skipped as hopeless.
    for (std::size_t k : {std::size_t(10), n - 1, n}) {
        SCOPED_TRACE(::testing::Message() << "k " << k);
        auto plain = query_kmknn_index(unbounded, k, true, false);
        ASSERT_TRUE(plain.ok());
        // The bounded search must match the reference bit for bit with 1, 3 and 8 workers.
        for (std::size_t threads : {1u, 3u, 8u}) {
            core::set_num_threads(threads);
            auto fast = query_kmknn_index(index, k, true, false);
            core::set_num_threads(0);
            ASSERT_TRUE(fast.ok());
            expect_same_answers(plain.value(), fast.value());
        }
        // Only k=10 is also checked against brute force; the larger k are compared with the
        // reference search alone.
        if (k == 10) expect_exact(m, plain.value(), k, metric, sizeof(T) == 4 ? 1e-4 : 1e-9);
    }
}

}  // namespace

// Wide rows are searched with a projected lower bound that skips members
// certainly farther than the k-th best: the answers (ids and distance bits)
// are those of the search without it, also among duplicates and ties.
TEST(AnnKmknn, WideRowsSkipOnlyHopelessMembers) {
    check_wide_rows<float>(DistanceMetric::SquaredEuclidean);
    check_wide_rows<float>(DistanceMetric::Cosine);
    check_wide_rows<double>(DistanceMetric::SquaredEuclidean);
}
