/*
 * Tests the PHATE diffusion pipeline stage by stage: kernel rows and symmetrised kernel graphs,
 * the row-stochastic operator and CSR helpers, potential transforms and distances, classical and
 * SGD MDS, landmark building with Nyström interpolation and samplers, and the memory checks in
 * fit_phate. Small helpers turn dense rows into CSR, look up triplet entries and build plane
 * distance matrices by hand, so every expected value can be traced from literal numbers. The
 * memory test swaps in a fake memory reader through a scoped object whose destructor restores the
 * default reader, so only one such scope may be live at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/dense_matrix.h"
#include "core/fault.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/sampling.h"
#include "diffusion/diffusion_operator.h"
#include "diffusion/landmarks.h"
#include "diffusion/mds.h"
#include "diffusion/optimal_t.h"
#include "diffusion/phate_driver.h"
#include "diffusion/potential.h"
#include "diffusion/sampling.h"
#include "graph/kernel_graph.h"
#include "linalg/entropy_curve.h"
#include "linalg/sparse_matrix.h"

using namespace quorvex;
using namespace quorvex::diffusion;
using linalg::CompressedSparseMatrix;

namespace {

// Value of (i, j) in a triplet graph, or -1 when absent.
double coo_value(const graph::CooMatrix<double>& g, std::size_t i, std::size_t j) {
    // Linear scan that returns the first matching triplet; the -1 sentinel can be told apart
    // because every weight these tests expect is non-negative.
    for (std::size_t e = 0; e < g.values.size(); ++e)
        if (g.rows[e] == i && g.cols[e] == j) return g.values[e];
    return -1.0;
}

// Exact zeros are dropped, so they become unstored entries, which the potential and operator tests
// depend on; the column count comes from the first row, and empty input gives a 0 x 0 matrix with
// indptr {0}.
CompressedSparseMatrix<double> dense_to_csr(const std::vector<std::vector<double>>& rows) {
    CompressedSparseMatrix<double> m;
    m.nrow = rows.size();
    m.ncol = rows.empty() ? 0 : rows[0].size();
    m.indptr.push_back(0);
    for (const auto& r : rows) {
        for (std::size_t j = 0; j < r.size(); ++j)
            if (r[j] != 0.0) {
                m.indices.push_back(j);
                m.data.push_back(r[j]);
            }
        // indptr holds the running entry count, so row i spans indptr[i] up to indptr[i + 1].
        m.indptr.push_back(m.data.size());
    }
    return m;
}

// Points in the plane; their Euclidean distance matrix.
DistanceMatrix<double> plane_distances(const std::vector<double>& xy) {
    // xy is interleaved x, y pairs; integer division ignores a trailing odd value.
    const std::size_t n = xy.size() / 2;
    DistanceMatrix<double> d;
    d.n = n;
    d.values.assign(n * n, 0.0);
    // The full matrix is filled in both triangles, with a zero diagonal since hypot(0, 0) is 0.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            d.values[i * n + j] = std::hypot(xy[2 * i] - xy[2 * j], xy[2 * i + 1] - xy[2 * j + 1]);
    return d;
}

}  // namespace

TEST(DiffusionKernel, RowWeightsAndSymmetrisations) {
    // decay 2 at d = d_k gives exp(-1); a point at distance 0 gets 1.
    const auto row = graph::kernel_row<double>(0, {1, 2, 3}, {0.0, 1.0, 2.0}, 2, 2.0, 1.0, 1e-4);
    ASSERT_EQ(row.columns.size(), 3u);
    EXPECT_DOUBLE_EQ(row.weights[0], 1.0);
    EXPECT_DOUBLE_EQ(row.weights[1], std::exp(-1.0));
    EXPECT_DOUBLE_EQ(row.weights[2], std::exp(-4.0));
    // Self entries are skipped, an empty row gives nothing.
    EXPECT_EQ(graph::kernel_row<double>(1, {1, 2}, {0.5, 1.0}, 2, 2.0, 1.0, 1e-4).columns.size(), 1u);
    EXPECT_TRUE(graph::kernel_row<double>(0, {}, {}, 3, 2.0, 1.0, 1e-4).columns.empty());

    // Directed weights 0.8 (0 -> 1), 0.6 (1 -> 0) and 0.8 one way (0 -> 2):
    // chosen distances with decay 1, bandwidth 1 and d_k = 1.
    const std::vector<std::vector<std::size_t>> idx = {{1, 2, 3}, {0, 3}, {3}, {2}};
    // exp(-d8) is 0.8 and exp(-d6) is 0.6 at decay 1 and bandwidth 1, while distance 1.0 gives
    // exp(-1), about 0.37, which falls under the 0.5 threshold.
    const double d8 = -std::log(0.8), d6 = -std::log(0.6);
    const std::vector<std::vector<double>> dist = {{d8, d8, 1.0}, {d6, 1.0}, {1.0}, {1.0}};
    // thresh above exp(-1) keeps only the 0.8 / 0.6 entries.
    struct Case {
        const char* name;
        double w01, w02;
    };
    // Add averages 0.8 and 0.6 to 0.7 and halves the one-way 0.8 to 0.4; an unknown name gives the
    // same values as add; mult gives 0.8 times 0.6 = 0.48 and drops the one-way edge; Mnn keeps
    // the smaller 0.6 and drops it too. Mixed-case names are accepted.
    for (const Case& c : {Case{"ADD", 0.7, 0.4}, Case{"unknown", 0.7, 0.4}, Case{"mult", 0.48, -1.0},
                          Case{"Mnn", 0.6, -1.0}}) {
        const auto g = graph::build_kernel_graph<double>(idx, dist, 3, 1.0, 1.0, 0.5, c.name);
        EXPECT_NEAR(coo_value(g, 0, 1), c.w01, 1e-12) << c.name;
        EXPECT_NEAR(coo_value(g, 1, 0), c.w01, 1e-12) << c.name;
        EXPECT_NEAR(coo_value(g, 0, 2), c.w02, 1e-12) << c.name;
        EXPECT_NEAR(coo_value(g, 2, 0), c.w02, 1e-12) << c.name;
    }
    // Without symmetrisation only the directed entries 0 to 1, 1 to 0 and 0 to 2 remain, so 2 to 0
    // is absent.
    const auto none = graph::build_kernel_graph<double>(idx, dist, 3, 1.0, 1.0, 0.5, "none");
    EXPECT_EQ(none.values.size(), 3u);
    EXPECT_EQ(coo_value(none, 2, 0), -1.0);
}

TEST(DiffusionOperator, RowStochasticWithStructureKept) {
    // Row 0 sums to 4 and becomes 0.5, 0.5; row 1 sums to 0 (1 plus -1) and is copied unchanged;
    // row 2 has no stored entries.
    CompressedSparseMatrix<double> k = dense_to_csr({{0, 2, 2}, {1, 0, -1}, {0, 0, 0}});
    const auto p = build_diffusion_operator(k);
    EXPECT_EQ(p.indices, k.indices);
    EXPECT_EQ(p.indptr, k.indptr);
    EXPECT_DOUBLE_EQ(p.data[0] + p.data[1], 1.0);
    EXPECT_DOUBLE_EQ(p.data[2], 1.0);  // zero-sum row copied
    EXPECT_DOUBLE_EQ(p.data[3], -1.0);
    // A CSC input throws a Fault here, whereas the potential and landmark functions report
    // problems as error values.
    EXPECT_THROW(build_diffusion_operator(linalg::to_csc(k)), core::Fault);

    // Rows kept as given; the double transpose sorts every row.
    std::vector<linalg::SparseRow<double>> rows = {{{5, 2, 2}, {1.0, 2.0, 3.0}}, {{}, {}}, {{0}, {4.0}}};
    const auto m = linalg::csr_from_rows(rows, 6);
    EXPECT_EQ(m.indptr, (std::vector<std::size_t>{0, 3, 3, 4}));
    EXPECT_EQ(m.indices, (std::vector<std::size_t>{5, 2, 2, 0}));
    const auto t = linalg::csr_transpose(m);
    EXPECT_EQ(t.nrow, 6u);
    EXPECT_EQ(t.ncol, 3u);
    // Transposing twice leaves each row's columns in ascending order, with duplicates kept as
    // separate entries.
    const auto tt = linalg::csr_transpose(t);
    EXPECT_EQ(tt.indices, (std::vector<std::size_t>{2, 2, 5, 0}));
}

TEST(DiffusionPotential, TransformsAndDistances) {
    const auto m = dense_to_csr({{0.5, 0.25}, {0, 1.5}});
    // Reads the e-th stored value of the potential at t = 1 for the given gamma.
    auto value = [&](double gamma, std::size_t e) { return compute_potential(m, 1, gamma).value().data[e]; };
    EXPECT_DOUBLE_EQ(value(1.0, 0), -std::log(0.5 + 1e-7));
    // A gamma within 1e-11 of 1 is treated as exactly 1 and uses the logarithmic form.
    EXPECT_DOUBLE_EQ(value(1.0 + 1e-11, 0), -std::log(0.5 + 1e-7));
    EXPECT_DOUBLE_EQ(value(1.0, 2), -std::log(1.0 + 1e-7));  // above 1 clamps to 1
    // Gamma -1 returns the raw 0.25. The gamma 0 and gamma 3 results match 2 / (1 - gamma) * p^((1
    // - gamma) / 2): p = 0.25 gives 2 * 0.5 = 1, and p = 0.5 gives -1 * 2 = -2.
    EXPECT_DOUBLE_EQ(value(-1.0, 1), 0.25);
    EXPECT_DOUBLE_EQ(value(0.0, 1), 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(value(3.0, 0), -2.0);
    // A power t of 0 is refused with NonPositivePower.
    EXPECT_EQ(compute_potential(m, 0, 1.0).error().kind, core::EmbeddingError::Kind::NonPositivePower);

    // Rows with different supports: unstored entries count as the transform
    // of 0 under the logarithmic potential, so the distances equal those of
    // -ln(P + 1e-7) over the whole matrix.
    const std::vector<std::vector<double>> p = {{0.6, 0.4, 0}, {0, 0.3, 0.7}, {0.2, 0.2, 0.6}};
    const auto u = compute_potential(dense_to_csr(p), 1, 1.0).value();
    // unstored_potential(1.0) supplies the value for missing entries, which is why the result
    // matches a dense computation where zeros become -ln(1e-7).
    const auto d = potential_distances(u, core::DistanceMetric::SquaredEuclidean, unstored_potential(1.0)).value();
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            double s = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                const double diff = std::log(p[i][c] + 1e-7) - std::log(p[j][c] + 1e-7);
                s += diff * diff;
            }
            EXPECT_NEAR(d.at(i, j), std::sqrt(s), 1e-12);
            // Symmetry is checked exactly, not within a tolerance.
            EXPECT_EQ(d.at(i, j), d.at(j, i));
        }
    // Cosine: a row with no entries is at distance 0.
    const auto dc = potential_distances(dense_to_csr({{1, 0}, {0, 0}, {1, 1}}), core::DistanceMetric::Cosine).value();
    // Row 1 has no stored entries; rows 0 and 2 have cosine similarity 1/sqrt(2), giving a
    // distance of 1 - 1/sqrt(2).
    EXPECT_EQ(dc.at(0, 1), 0.0);
    EXPECT_NEAR(dc.at(0, 2), 1.0 - 1.0 / std::sqrt(2.0), 1e-12);
    // A stored 0 under gamma > 1 is an error, not a NaN layout.
    const auto inf = compute_potential(dense_to_csr({{0.5, 0.5}, {1.0, 0}}), 1, 3.0).value();
    auto with_zero = inf;
    with_zero.data.push_back(0.0);
    with_zero.indices.push_back(1);
    with_zero.indptr.back() = 3;
    // A -infinity stored value must make the distance call return an error value instead of
    // producing NaN distances.
    with_zero.data[2] = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(potential_distances(with_zero, core::DistanceMetric::SquaredEuclidean).ok());
    // A single point gives a 1 x 1 matrix holding 0.
    EXPECT_EQ(potential_distances(dense_to_csr({{1.0}}), core::DistanceMetric::SquaredEuclidean).value().values,
              (std::vector<double>{0.0}));
}

TEST(DiffusionMds, ClassicRecoversAPlaneAndSgdKeepsItsStart) {
    // Six plane points; only pairwise distances are compared, so any rotation or reflection of the
    // classical MDS layout passes.
    const std::vector<double> xy = {0, 0, 3, 0, 0, 4, 3, 4, 1, 2, -2, 1};
    const DistanceMatrix<double> d = plane_distances(xy);
    const std::vector<double> y = classic_mds(d, 2, 7).value();
    const DistanceMatrix<double> dy = plane_distances(y);
    for (std::size_t e = 0; e < d.values.size(); ++e) EXPECT_NEAR(dy.values[e], d.values[e], 1e-8);

    // T = 0: the start layout, RMS-normalised, times D_max.
    const std::vector<double> start = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    SgdMdsParams<double> params;
    params.n_iter = 0;
    params.pairs_per_iter = mds_pairs_per_iter(6);
    DistanceMatrix<double> copy = d;
    const std::vector<double> out = optimise_sgd_mds<double>(std::move(copy), 2, params, start, 1, 0).value();
    double ss = 0;
    for (double v : start) ss += v * v;
    const double rms = std::sqrt(ss / 12.0);
    const double d_max = *std::max_element(d.values.begin(), d.values.end());
    for (std::size_t e = 0; e < 12; ++e) EXPECT_NEAR(out[e], start[e] / rms * d_max, 1e-12);

    // The steps lower the stress of the RMS-normalised classical start.
    auto stress = [&](const std::vector<double>& layout) {
        const DistanceMatrix<double> dl = plane_distances(layout);
        double s = 0.0;
        for (std::size_t e = 0; e < d.values.size(); ++e) s += (dl.values[e] - d.values[e]) * (dl.values[e] - d.values[e]);
        return s;
    };
    // Both runs start from the classical layout with the same arguments and differ only in n_iter,
    // so the fall in stress comes from the SGD steps alone.
    params.n_iter = 0;
    copy = d;
    const double before = stress(optimise_sgd_mds<double>(std::move(copy), 2, params, std::nullopt, 3, 0).value());
    params.n_iter = 300;
    copy = d;
    const double after = stress(optimise_sgd_mds<double>(std::move(copy), 2, params, std::nullopt, 3, 0).value());
    EXPECT_LT(after, 0.9 * before);

    // These counts match floor(2 n ln n): 1000 gives 13815.5, floored to 13815; 2 gives 2.77,
    // floored to 2; 1 gives 0.
    EXPECT_EQ(mds_pairs_per_iter(1000), 13815u);
    EXPECT_EQ(mds_pairs_per_iter(2), 2u);
    EXPECT_EQ(mds_pairs_per_iter(1), 0u);
    core::ChaCha12 rng(1);
    // One point cannot supply 3 pairs and returns an error, while asking for 0 pairs returns an
    // empty list; a one-point distance matrix is refused by the optimiser.
    EXPECT_FALSE(sample_mds_pairs(rng, 1, 3).ok());
    EXPECT_TRUE(sample_mds_pairs(rng, 1, 0).value().empty());
    DistanceMatrix<double> one;
    one.n = 1;
    one.values = {0.0};
    EXPECT_FALSE(optimise_sgd_mds<double>(std::move(one), 2, params, std::nullopt, 1, 0).ok());
}

TEST(DiffusionLandmarks, OperatorInterpolationAndSamplers) {
    // Two well separated groups of points on a line, kernel by hand.
    const std::size_t n = 40;
    core::DenseMatrix<double> data(n, 1);
    // Two groups of 20 points, at 0..1.9 and 100..101.9; the kernel links only points within a
    // group, so the operator has two disconnected blocks.
    for (std::size_t i = 0; i < n; ++i) data.at(i, 0) = (i < n / 2 ? 0.0 : 100.0) + static_cast<double>(i % 20) * 0.1;
    std::vector<std::vector<double>> dense(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j && (i < n / 2) == (j < n / 2)) dense[i][j] = std::exp(-std::fabs(data(i, 0) - data(j, 0)));
    const auto k = dense_to_csr(dense);
    const auto p = build_diffusion_operator(k);
    // The upper-case "DENSITY" checks that method names are matched regardless of case; identical
    // arguments must give identical assignments and operator values.
    for (const char* method : {"random", "DENSITY"}) {
        const auto lm = build_phate_landmarks(data, k, p, 6, method, "euclidean", 11, 100, 0).value();
        ASSERT_EQ(lm.landmark_operator.nrow, 6u);
        const auto again = build_phate_landmarks(data, k, p, 6, method, "euclidean", 11, 100, 0).value();
        EXPECT_EQ(lm.assignments, again.assignments);
        EXPECT_EQ(lm.landmark_operator.data, again.landmark_operator.data);
        for (std::size_t r = 0; r < 6; ++r) {
            double s = 0.0;
            for (std::size_t e = lm.landmark_operator.indptr[r]; e < lm.landmark_operator.indptr[r + 1]; ++e)
                s += lm.landmark_operator.data[e];
            // Landmark rows without entries are skipped; every other row must sum to 1.
            if (lm.landmark_operator.indptr[r + 1] > lm.landmark_operator.indptr[r]) {
                EXPECT_NEAR(s, 1.0, 1e-12);
            }
        }
        // Nystroem: each point is a weighted average of landmark coordinates.
        std::vector<double> coords(12);
        // Both coordinate columns are equal, so a weighted average must give equal columns for
        // every point.
        for (std::size_t j = 0; j < 6; ++j) coords[2 * j] = coords[2 * j + 1] = static_cast<double>(j);
        const auto y = nystroem_interpolate(lm, coords, 2);
        ASSERT_EQ(y.size(), 2 * n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(y[2 * i], y[2 * i + 1]);
        // Power 0 is refused, power 1 returns the operator unchanged, and the optimal t must equal
        // the knee time of the landmark operator.
        EXPECT_EQ(power_landmark_operator(lm, 0).error().kind, core::EmbeddingError::Kind::NonPositivePower);
        EXPECT_EQ(power_landmark_operator(lm, 1).value().data, lm.landmark_operator.data);
        EXPECT_EQ(find_landmark_optimal_t(lm, 10).value(), linalg::operator_knee_time(lm.landmark_operator, 10).value());
    }
    // Density with fewer positive degrees than landmarks is an error value.
    std::vector<std::vector<double>> sparse(n, std::vector<double>(n, 0.0));
    sparse[0][1] = sparse[1][0] = 1.0;
    const auto k2 = dense_to_csr(sparse);
    const auto bad = build_phate_landmarks(data, k2, build_diffusion_operator(k2), 5, "density", "euclidean", 1, 100, 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(core::embedding_error_display(bad.error()),
              "density landmarks: only 2 points have a positive degree, 5 requested");

    core::ChaCha12 rng(5);
    // Drawing 10 distinct indices out of 10 must be a permutation; asking for 4 out of 3 throws a
    // Fault.
    const auto idx = core::sample_distinct_indices(rng, 10, 10);
    std::vector<int> seen(10, 0);
    for (auto i : idx) ++seen[i];
    for (int s : seen) EXPECT_EQ(s, 1);
    EXPECT_THROW(core::sample_distinct_indices(rng, 3, 4), core::Fault);
    // All-zero or NaN weights yield no sampler. With weights 0, 1, 0, 3, the zero-weight indices
    // are never drawn, and index 3 must come up in 3/4 of 4000 draws, within 0.03.
    EXPECT_FALSE(WeightedIndexSampler::create({0.0, 0.0}).has_value());
    EXPECT_FALSE(WeightedIndexSampler::create({1.0, std::nan("")}).has_value());
    const auto sampler = WeightedIndexSampler::create({0.0, 1.0, 0.0, 3.0}).value();
    std::vector<int> counts(4, 0);
    for (int r = 0; r < 4000; ++r) ++counts[sampler.draw(rng)];
    EXPECT_EQ(counts[0] + counts[2], 0);
    EXPECT_NEAR(counts[3] / 4000.0, 0.75, 0.03);
}

namespace {

// A faked figure of available memory and the number of times it was read.
std::uint64_t g_fake_available = 0;
int g_memory_reads = 0;
// Counts each read so tests can tell at which check fit_phate stopped.
std::optional<std::uint64_t> fake_available() {
    ++g_memory_reads;
    return g_fake_available;
}

struct FakeMemory {
    // Resets the read counter and installs the fake reader; the destructor passes nullptr to
    // restore the default.
    explicit FakeMemory(std::uint64_t bytes) {
        g_fake_available = bytes;
        g_memory_reads = 0;
        core::set_available_memory_reader(&fake_available);
    }
    ~FakeMemory() { core::set_available_memory_reader(nullptr); }
};

}  // namespace

TEST(DiffusionPhate, FullRoadRefusesBeforePoweringWhenTheMemoryIsShort) {
    const std::size_t n = 400;
    core::Xoshiro256pp rng(3);
    std::vector<double> x(n * 5);
    for (double& v : x) v = core::u53(rng.next_u64());
    // 400 points in 5 dimensions with uniform coordinates.
    const auto data = core::DenseMatrix<double>::from_row_major(x, n, 5);
    PhateParams<double> params;
    params.knn_params.dist_metric = "euclidean";
    params.knn_method = "exhaustive";
    params.t_custom = 6;
    params.mds_method = "classic";
    params.k = 10;

    // The powering, potential, distances and MDS of 400 points need a few
    // MB: with 1 MB the call ends at the first check (one read of the
    // figure), before the operator is powered.
    {
        // 1 MB is far below the estimate, so the call must stop after a single read of the figure.
        FakeMemory fake(1000000);
        auto r = fit_phate<double>(data, std::nullopt, params, 1, 0);
        ASSERT_FALSE(r.ok());
        const std::string text = core::embedding_error_display(r.error());
        const std::string head = "Powering the diffusion operator of 400 points and the steps after it would need about ";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_NE(text.find(" of memory, but only 1.00 MB is available: set n_landmarks (for example 2000) to work "
                            "on landmarks instead."),
                  std::string::npos)
            << text;
        EXPECT_EQ(g_memory_reads, 1);
    }
    // The estimate bounds the road: with that much the run goes through
    // every later check.
    const double need = full_road_peak_bytes<double>(n, n * 30, 6);
    // Three 400 x 400 double matrices take 3 * 400 * 400 * 8 = 3.84 MB; with exactly the estimated
    // bytes the run passes and reads the figure at least twice.
    EXPECT_GE(need, 3.0 * n * n * sizeof(double));
    {
        FakeMemory fake(static_cast<std::uint64_t>(std::ceil(need)));
        auto r = fit_phate<double>(data, std::nullopt, params, 1, 0);
        ASSERT_TRUE(r.ok()) << core::embedding_error_display(r.error());
        EXPECT_GE(g_memory_reads, 2);
    }
    // The landmark road works on m x m matrices and passes with 1 MB; with
    // 10 kB its own estimate refuses it before its powering.
    params.n_landmarks = 60;
    params.landmark_method = "random";
    {
        FakeMemory fake(1000000);
        auto r = fit_phate<double>(data, std::nullopt, params, 1, 0);
        EXPECT_TRUE(r.ok()) << core::embedding_error_display(r.error());
    }
    {
        FakeMemory fake(10000);
        auto r = fit_phate<double>(data, std::nullopt, params, 1, 0);
        ASSERT_FALSE(r.ok());
        const std::string head = "Powering the landmark operator of 60 landmarks and the steps after it would need about ";
        EXPECT_EQ(core::embedding_error_display(r.error()).rfind(head, 0), 0u);
        EXPECT_EQ(g_memory_reads, 1);
    }
}
