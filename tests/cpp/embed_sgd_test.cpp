/*
 * Checks the UMAP SGD optimiser, the `fit_umap` pipeline and the driver's small helpers. The
 * helpers build three labelled clusters, find exact neighbours by brute force and score a 2-D
 * layout by how often each point's nearest embedded neighbour shares its label. The optimiser is
 * tested directly for its error cases, for layouts that stay fixed and for bounded movement. The
 * pipeline is tested for separation, seed determinism and independence from the worker count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "embed/init_random_pca.h"
#include "embed/sgd_optimiser.h"
#include "embed/umap_driver.h"

using namespace quorvex::embed;
using quorvex::core::DenseMatrix;
using quorvex::core::KnnResult;

namespace {

// Holds the data matrix together with the true cluster of each row.
struct Blobs {
    DenseMatrix<double> x;
    std::vector<int> labels;
};

// Point i belongs to cluster i % 3. Columns j with j % 3 equal to the label get an offset of 20,
// and every column gets noise from `uniform_range(rng, -1, 1)`. For example, with p = 6, label-1
// points sit near 20 in columns 1 and 4.
Blobs blobs(std::size_t n, std::size_t p, std::uint64_t seed) {
    quorvex::core::ChaCha12 rng(seed);
    std::vector<double> v(n * p);
    Blobs b;
    for (std::size_t i = 0; i < n; ++i) {
        const int l = int(i % 3);
        b.labels.push_back(l);
        for (std::size_t j = 0; j < p; ++j)
            v[i * p + j] = (j % 3 == std::size_t(l) ? 20.0 : 0.0) + uniform_range(rng, -1, 1);
    }
    b.x = DenseMatrix<double>::from_row_major(v, n, p);
    return b;
}

// Exact k nearest other points, Euclidean distances.
KnnResult<double> brute_knn(const DenseMatrix<double>& x, std::size_t k) {
    // The search is quadratic in n. Sorting (distance, index) pairs breaks ties by index, and k
    // must not exceed n − 1, or `d[m]` runs past the end.
    const std::size_t n = x.nrow();
    KnnResult<double> r;
    r.indices.resize(n);
    r.dist.emplace(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::pair<double, std::size_t>> d;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            double s = 0;
            for (std::size_t c = 0; c < x.ncol(); ++c) s += (x(i, c) - x(j, c)) * (x(i, c) - x(j, c));
            d.emplace_back(std::sqrt(s), j);
        }
        std::sort(d.begin(), d.end());
        for (std::size_t m = 0; m < k; ++m) {
            r.indices[i].push_back(d[m].second);
            (*r.dist)[i].push_back(d[m].first);
        }
    }
    return r;
}

// Sets the layout start, the SGD optimiser, 10 neighbours and 2 output dimensions, with the epoch
// count as given.
UmapParams<double> sgd_params(std::size_t epochs, const char* init) {
    UmapParams<double> p;
    p.init = init;
    p.optimiser = "sgd";
    p.k = 10;
    p.n_dim = 2;
    p.optimiser_params = umap_optimiser_params_new<double>(0.1, 1.0, std::nullopt, std::nullopt, epochs);
    return p;
}

// Share of points whose nearest embedded neighbour carries the same label.
double label_agreement(const std::vector<std::vector<double>>& cols, const std::vector<int>& labels) {
    // The layout is column-major, so `cols[0][i]` and `cols[1][i]` are point i's x and y. Ties
    // keep the lowest index, because `<` is strict.
    const std::size_t n = labels.size();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double best = 1e300;
        std::size_t arg = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double dx = cols[0][i] - cols[0][j], dy = cols[1][i] - cols[1][j];
            if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, arg = j;
        }
        ok += labels[arg] == labels[i];
    }
    return double(ok) / double(n);
}

}  // namespace

// Before any change to the layout, an empty layout reports `EmptyData` and a graph with three
// vertices and no edges reports `UmapNoEdges`.
TEST(EmbedSgd, ErrorsAndNoMovement) {
    auto p = umap_optimiser_params_new<double>(0.1, 1.0);
    std::vector<std::vector<double>> empty;
    EXPECT_EQ(optimise_umap_sgd(empty, {}, p, 1, 0).error().kind, quorvex::core::EmbeddingError::Kind::EmptyData);
    std::vector<std::vector<double>> y = {{0, 0}, {1, 1}, {2, 0}};
    const auto y0 = y;
    quorvex::graph::AdjacencyLists<double> none(3);
    EXPECT_EQ(optimise_umap_sgd(y, none, p, 1, 0).error().kind, quorvex::core::EmbeddingError::Kind::UmapNoEdges);
    EXPECT_EQ(y, y0);
    // One epoch: nothing is due yet. Zero epochs: nothing runs and nothing prints.
    quorvex::graph::AdjacencyLists<double> g = {{{1, 1.0}}, {{0, 1.0}, {2, 0.5}}, {{1, 0.5}}};
    // With the last argument set to 1, the one-epoch run prints its completion line and the
    // zero-epoch run prints nothing. Neither run moves any point.
    for (std::size_t epochs : {0u, 1u}) {
        auto q = umap_optimiser_params_new<double>(0.1, 1.0, std::nullopt, std::nullopt, epochs);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(optimise_umap_sgd(y, g, q, 1, 1).ok());
        EXPECT_EQ(y, y0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), epochs == 1 ? " Completed epoch 1/1\n" : "");
    }
    // Two epochs: the heavy edges move, by at most 4 * lr per coordinate per attraction.
    auto q = umap_optimiser_params_new<double>(0.1, 1.0, std::nullopt, std::nullopt, std::size_t(2), std::size_t(0));
    ASSERT_TRUE(optimise_umap_sgd(y, g, q, 1, 0).ok());
    EXPECT_NE(y, y0);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t d = 0; d < 2; ++d) EXPECT_LE(std::fabs(y[i][d] - y0[i][d]), 4 * 0.5 * 2 + 1e-12);
}

TEST(EmbedSgd, PipelineSeparatesBlobsDeterministically) {
    const Blobs b = blobs(300, 6, 11);
    const KnnResult<double> knn = brute_knn(b.x, 10);
    // Each run fits the same data and neighbours, and only the seed, the epoch count and the start
    // change.
    auto run = [&](std::uint64_t seed, std::size_t epochs, const char* init) {
        auto r = fit_umap<double>(b.x, knn, sgd_params(epochs, init), nullptr, seed, 0);
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    };
    const auto a = run(42, 200, "random");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[0].size(), 300u);
    // An agreement of 0.99 over 300 points allows at most 3 points whose nearest neighbour is in
    // another cluster.
    EXPECT_GE(label_agreement(a, b.labels), 0.99);
    EXPECT_EQ(run(42, 200, "random"), a);
    EXPECT_NE(run(43, 200, "random"), a);
    // Independent of the worker count (the graph steps are parallel).
    quorvex::core::set_num_threads(1);
    // A single worker must reproduce the default-thread layout bit for bit.
    EXPECT_EQ(run(42, 200, "random"), a);
    quorvex::core::set_num_threads(0);
    // A PCA start also works; a random start without optimisation does not separate.
    EXPECT_GE(label_agreement(run(42, 200, "pca"), b.labels), 0.99);
    // Zero epochs leave the random start, where the cluster labels are mixed.
    EXPECT_LT(label_agreement(run(42, 0, "random"), b.labels), 0.6);
}

TEST(EmbedDriver, DurationsAndOptimiserNames) {
    // The unit is chosen before rounding, so 999996000 ns prints as "1000.00ms" and is not moved
    // up to seconds.
    EXPECT_EQ(format_stage_duration(1234000000ULL), "1.23s");
    EXPECT_EQ(format_stage_duration(45678000ULL), "45.68ms");
    EXPECT_EQ(format_stage_duration(999996000ULL), "1000.00ms");
    EXPECT_EQ(format_stage_duration(312000ULL), "312.00\xC2\xB5s");
    EXPECT_EQ(format_stage_duration(850ULL), "850.00ns");
    // Names are matched without regard to case, and an unknown name gives an empty result.
    EXPECT_EQ(parse_umap_optimiser("SGD"), UmapOptimiser::Sgd);
    EXPECT_EQ(parse_umap_optimiser("Adam_Parallel"), UmapOptimiser::AdamParallel);
    EXPECT_FALSE(parse_umap_optimiser("lbfgs"));
}
