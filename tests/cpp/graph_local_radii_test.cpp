/*
 * Checks the densMAP/den-SNE local radius pieces. `knn_edge_distance_sq` finds an edge's squared
 * kNN distance. `original_local_radii` turns it into weighted mean squared distances, takes logs
 * and z-scores them, and its result is compared with a direct computation in both precisions. The
 * failures for empty and spread-free input are covered, along with the epoch rule in
 * `density_active` and the floor and offset in `log_radii`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graph/local_radii.h"

using namespace quorvex;
using graph::CooMatrix;
using Kind = core::EmbeddingError::Kind;

namespace {

// Symmetric graph of a 4-point kNN result with k = 2.
struct Fixture {
    // Point i's neighbours and their distances, in matching order.
    std::vector<std::vector<std::size_t>> idx{{1, 2}, {0, 2}, {1, 3}, {2, 1}};
    std::vector<std::vector<double>> dist{{1.0, 2.0}, {1.0, 1.5}, {1.5, 3.0}, {3.0, 4.0}};
    CooMatrix<double> graph() const {
        CooMatrix<double> g;
        g.n = 4;
        // Each undirected edge is stored in both directions with the same weight, so the triplets
        // are symmetric.
        const std::size_t r[] = {0, 1, 0, 2, 1, 2, 2, 3, 1, 3};
        const std::size_t c[] = {1, 0, 2, 0, 2, 1, 3, 2, 3, 1};
        const double w[] = {1.0, 1.0, 0.5, 0.5, 0.8, 0.8, 0.3, 0.3, 0.6, 0.6};
        for (int e = 0; e < 10; ++e) {
            g.rows.push_back(r[e]);
            g.cols.push_back(c[e]);
            g.values.push_back(w[e]);
        }
        return g;
    }
};

}  // namespace

TEST(LocalRadii, EdgeDistanceLookup) {
    Fixture f;
    // (i, j) in row i: taken from row i, even when row j lists i too.
    EXPECT_DOUBLE_EQ(graph::knn_edge_distance_sq<double>(1, 2, f.idx, f.dist), 1.5 * 1.5);
    EXPECT_DOUBLE_EQ(graph::knn_edge_distance_sq<double>(2, 1, f.idx, f.dist), 1.5 * 1.5);
    // Only row j lists i.
    EXPECT_DOUBLE_EQ(graph::knn_edge_distance_sq<double>(0, 3, {{1, 2}, {0}, {0}, {0}}, f.dist), 3.0 * 3.0);
    // Neither row lists the pair, or the distances are missing.
    EXPECT_DOUBLE_EQ(graph::knn_edge_distance_sq<double>(0, 3, f.idx, f.dist), 0.0);
    // With no distance rows at all, the lookup falls back to 0.
    EXPECT_DOUBLE_EQ(graph::knn_edge_distance_sq<double>(0, 1, f.idx, {}), 0.0);
}

TEST(LocalRadii, MatchesDirectComputationInBothPrecisions) {
    Fixture f;
    const auto g = f.graph();
    // Fields in order: lambda 1.5, frac 0.25 and var_shift 0.2, as the checks below read them
    // back.
    const auto params = graph::DensityParams<double>{1.5, 0.25, 0.2};
    auto r = graph::original_local_radii(params, g, f.idx, f.dist);
    ASSERT_TRUE(r.ok());
    const auto& lr = r.value();

    // Direct: weighted mean squared distance per row vertex, log, z-score.
    std::vector<double> num(4, 0.0), den(4, 0.0);
    for (std::size_t e = 0; e < g.rows.size(); ++e) {
        const double d2 = graph::knn_edge_distance_sq<double>(g.rows[e], g.cols[e], f.idx, f.dist);
        num[g.rows[e]] += d2 * g.values[e];
        den[g.rows[e]] += g.values[e];
    }
    std::vector<double> lg(4);
    double mean = 0.0;
    // Each vertex's radius is log(num / den + 1e-8), the weighted mean squared distance of its
    // row's edges.
    for (int i = 0; i < 4; ++i) mean += (lg[i] = std::log(num[i] / den[i] + 1e-8)) / 4;
    double var = 0.0;
    // The variance divides by n − 1 = 3, so the expected z-scores use the sample standard
    // deviation.
    for (int i = 0; i < 4; ++i) var += (lg[i] - mean) * (lg[i] - mean) / 3;
    double total = 0.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(lr.radii[i], (lg[i] - mean) / std::sqrt(var), 1e-12);
        EXPECT_DOUBLE_EQ(lr.weight_sums[i], den[i]);
        total += den[i];
    }
    EXPECT_DOUBLE_EQ(lr.total_weight, total);
    EXPECT_EQ(lr.lambda, 1.5);
    EXPECT_EQ(lr.frac, 0.25);
    EXPECT_EQ(lr.var_shift, 0.2);

    // The f32 instance accumulates in f64 and agrees to f32 rounding.
    CooMatrix<float> gf;
    gf.n = 4;
    gf.rows = g.rows;
    gf.cols = g.cols;
    for (double w : g.values) gf.values.push_back(static_cast<float>(w));
    std::vector<std::vector<float>> df;
    for (const auto& row : f.dist) df.emplace_back(row.begin(), row.end());
    // Default float params are used here; the radii do not depend on the params, and the default
    // frac is 0.3.
    auto rf = graph::original_local_radii(graph::DensityParams<float>{}, gf, f.idx, df);
    ASSERT_TRUE(rf.ok());
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rf.value().radii[i], lr.radii[i], 1e-5);
    EXPECT_FLOAT_EQ(rf.value().frac, 0.3f);
}

TEST(LocalRadii, FailureCases) {
    const std::vector<std::vector<std::size_t>> none;
    const std::vector<std::vector<double>> no_dist;
    CooMatrix<double> empty;
    auto r0 = graph::original_local_radii(graph::DensityParams<double>{}, empty, none, no_dist);
    ASSERT_FALSE(r0.ok());
    EXPECT_EQ(r0.error().kind, Kind::EmptyData);

    CooMatrix<double> one;
    one.n = 1;
    auto r1 = graph::original_local_radii(graph::DensityParams<double>{}, one, none, no_dist);
    ASSERT_FALSE(r1.ok());
    // One vertex gives a single radius, so there is no spread to standardise.
    EXPECT_EQ(r1.error().kind, Kind::DensityNoSpread);

    // A ring whose every vertex sees the same distances: no spread.
    CooMatrix<double> ring;
    ring.n = 6;
    std::vector<std::vector<std::size_t>> idx(6);
    std::vector<std::vector<double>> dist(6);
    for (std::size_t i = 0; i < 6; ++i) {
        // Each vertex links to its two ring neighbours at 0.5, so every radius is equal and the
        // standard deviation is zero.
        idx[i] = {(i + 1) % 6, (i + 5) % 6};
        dist[i] = {0.5, 0.5};
        for (std::size_t j : idx[i]) {
            ring.rows.push_back(i);
            ring.cols.push_back(j);
            ring.values.push_back(1.0);
        }
    }
    auto r2 = graph::original_local_radii(graph::DensityParams<double>{}, ring, idx, dist);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind, Kind::DensityNoSpread);
    EXPECT_EQ(core::embedding_error_display(r2.error()),
              "densMAP/den-SNE: the local radii have no spread - the density correlation is undefined");

    std::vector<double> nan_values{1.0, std::nan("")};
    // A NaN in the values makes the standardisation fail instead of returning NaNs.
    EXPECT_FALSE(graph::standardise_in_place(nan_values).ok());
}

TEST(LocalRadii, DensityActiveRule) {
    // Density terms run in the last frac · n epochs: 0.3 · 500 = 150, so epochs 350..499.
    auto on = [](double lambda, double frac, std::size_t epoch, std::size_t n) {
        return graph::density_active<double>(lambda, frac, epoch, n);
    };
    // Defaults: the last 150 of 500 epochs (0-based 350 .. 499), in both precisions.
    EXPECT_FALSE(on(2.0, 0.3, 349, 500));
    EXPECT_TRUE(on(2.0, 0.3, 350, 500));
    EXPECT_FALSE(graph::density_active<float>(2.0f, 0.3f, 349, 500));
    EXPECT_TRUE(graph::density_active<float>(2.0f, 0.3f, 350, 500));
    // A lambda of zero or below turns the term off; frac 1 turns it on from epoch 0; frac 0, or no
    // epochs at all, leaves it off.
    EXPECT_FALSE(on(0.0, 1.0, 499, 500));
    EXPECT_FALSE(on(-1.0, 1.0, 499, 500));
    EXPECT_TRUE(on(2.0, 1.0, 0, 500));
    EXPECT_FALSE(on(2.0, 0.0, 499, 500));
    EXPECT_FALSE(on(2.0, 1.0, 0, 0));
}

TEST(LocalRadii, LogRadiiValuesAndFloor) {
    const std::vector<double> num{4.0, 1.0, 2.0, 3.0};
    const std::vector<double> den{2.0, 0.0, std::nan(""), 1.0};
    // Three outputs against four inputs: only the first three are written.
    std::vector<double> out(3, -1.0);  // shortest length wins
    graph::log_radii(out, num, den);
    const double eps = std::numeric_limits<double>::epsilon();
    EXPECT_DOUBLE_EQ(out[0], std::log(2.0 + 1e-8));
    // A zero denominator is floored to machine epsilon, so 1 / eps; a NaN denominator is floored
    // too, giving 2 / eps.
    EXPECT_DOUBLE_EQ(out[1], std::log(1.0 / eps + 1e-8));
    EXPECT_DOUBLE_EQ(out[2], std::log(2.0 / eps + 1e-8));
    // Explicit constants, each in its own type.
    std::vector<float> outf(1);
    // With floor 0.5 and offset 1: 1 / 0.5 + 1 = 3, so the output is ln 3.
    graph::log_radii<float>(outf, {1.0f}, {0.0f}, graph::LogRadiiFloor<float>{0.5f}, graph::LogRadiiOffset<float>{1.0f});
    EXPECT_FLOAT_EQ(outf[0], std::log(3.0f));
}
