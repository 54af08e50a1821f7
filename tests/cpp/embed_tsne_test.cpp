/*
 * Checks the t-SNE update rule, the epoch log line, approximation names and whole `fit_tsne` runs.
 * Three Gaussian blobs are embedded, and a nearest-neighbour score checks that blobs stay apart.
 * Each run compares results at several worker counts for exact equality. DREAMS is checked in two
 * parts: `prepare_dreams` must validate and rescale the reference, and the fitted layout must
 * track it. den-SNE with lambda 0 must equal plain t-SNE, while the default den-SNE settings must
 * change the result. Error messages for refused settings are compared as full strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/parallel.h"
#include "embed/dreams.h"
#include "embed/tsne_driver.h"
#include "embed/tsne_fft_optimiser.h"
#include "embed/tsne_loop.h"

using namespace quorvex;
using core::DenseMatrix;
using embed::TsneStepScalars;
using Kind = core::EmbeddingError::Kind;

namespace {

// Three Gaussian blobs in 5-D, `per` points each, labels in blob order.
DenseMatrix<double> blobs(std::size_t per, std::uint32_t seed) {
    // Blob c adds 12 to coordinate c on top of standard normal noise. Rows stay in blob order, so
    // index / per gives the blob.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> v;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < per; ++i)
            for (std::size_t j = 0; j < 5; ++j) v.push_back(g(rng) + (j == c ? 12.0 : 0.0));
    return DenseMatrix<double>::from_row_major(v, 3 * per, 5);
}

// Uses Euclidean neighbours, perplexity 10 and the given epoch count, with everything else at its
// defaults.
embed::TsneParams<double> small_params(std::size_t epochs) {
    embed::TsneParams<double> p;
    p.knn_params.dist_metric = "euclidean";
    p.perplexity = 10.0;
    p.optimiser_params.n_epochs = epochs;
    return p;
}

using Columns = std::vector<std::vector<double>>;

// Fits with seed 42. A failure is recorded as a test failure and returns empty columns, so the
// caller's comparisons fail instead of crashing.
Columns run(const DenseMatrix<double>& data, const embed::TsneParams<double>& p, const std::string& approx,
            const graph::DensityParams<double>* density = nullptr, bool dreams = false, double lambda = 0.0,
            std::optional<Columns> reference = std::nullopt) {
    auto r = embed::fit_tsne<double>(data, std::nullopt, p, approx, density, dreams, lambda, std::move(reference), 42,
                                     0);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Columns{};
}

// Share of points whose nearest embedded neighbour lies in the same blob.
double same_blob_share(const Columns& y, std::size_t per) {
    const std::size_t n = y[0].size();
    std::size_t good = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t arg = i;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double d = std::pow(y[0][i] - y[0][j], 2) + std::pow(y[1][i] - y[1][j], 2);
            if (d < best) best = d, arg = j;
        }
        // With per = 100, point 250 belongs to blob 2.
        good += (arg / per) == (i / per);
    }
    return static_cast<double>(good) / static_cast<double>(n);
}

}  // namespace

TEST(TsneStep, RuleTable) {
    // Read from the table, the scalars act as learning rate 10, momentum 0.5, gain floor 0.01 and
    // step cap 5. In case three, 0.5 × (−0.1) − 10 × 0.8 × (−0.01) gives 0.03.
    TsneStepScalars<double> sc{10.0, 0.5, 0.01, 5.0};
    struct Case {
        double grad, u0, gain0, gain1, u1;
    };
    // In case one, gain 1.2 turns a raw step of −10 × 1.2 × 1 = −12 into −5 after the cap. In case
    // four, the gain 0.0105 × 0.8 = 0.0084 is floored to 0.01.
    const Case cases[] = {
        {1.0, 0.0, 1.0, 1.2, -5.0},                // signs differ: +0.2; step capped at 5
        {0.0, 0.0, 1.0, 0.8, 0.0},                 // both zero count as equal: x 0.8
        {-0.01, -0.1, 1.0, 0.8, -0.1 * 0.5 + 0.01 * 10.0 * 0.8},
        {-0.01, 0.0, 0.0105, 0.01, 0.01 * 10.0 * 0.01},  // gain floored at 0.01
        {0.0, 0.0, std::nan(""), 0.01, 0.0},       // NaN gain becomes the floor
    };
    for (const Case& c : cases) {
        // The row starts equal to `old`, so checking row = 1 + u confirms that the step is applied
        // from `old`.
        double row[2] = {1.0, 0.0}, old[2] = {1.0, 0.0}, u[2] = {c.u0, 0.0}, g[2] = {c.gain0, 1.0};
        const double grad[2] = {c.grad, 0.0};
        // A null reference means no DREAMS pull.
        embed::tsne_update_point(row, u, g, old, grad, sc, static_cast<const double*>(nullptr));
        EXPECT_NEAR(g[0], c.gain1, 1e-12);
        EXPECT_NEAR(u[0], c.u1, 1e-12);
        EXPECT_NEAR(row[0], 1.0 + u[0], 1e-12);
    }
    // A long step is shortened to exactly the cap and applied from y_old.
    double row[2] = {2.0, 3.0}, old[2] = {2.0, 3.0}, u[2] = {0.0, 0.0}, g[2] = {1.0, 1.0};
    const double grad[2] = {3.0, 4.0};
    // The raw step is −10 × (3, 4), which has length 50. Rescaling it to length 5 gives (−3, −4).
    embed::tsne_update_point(row, u, g, old, grad, sc, static_cast<const double*>(nullptr));
    EXPECT_NEAR(std::hypot(u[0], u[1]), 5.0, 1e-12);
    EXPECT_NEAR(row[0], 2.0 + u[0], 1e-12);
    EXPECT_NEAR(row[1], 3.0 + u[1], 1e-12);
    // DREAMS with lambda 1: the point moves 2 / exaggeration of the way to s ref.
    TsneStepScalars<double> dr = sc;
    dr.dreams = true;
    dr.s = 2.0;
    dr.c1 = 0.0;
    dr.c2 = 2.0 / 4.0;
    double r2[2] = {1.0, 1.0}, o2[2] = {1.0, 1.0}, u2[2] = {0.3, 0.3}, g2[2] = {1.0, 1.0};
    const double ref[2] = {1.5, -0.5};
    const double grad2[2] = {0.1, 0.1};
    embed::tsne_update_point(r2, u2, g2, o2, grad2, dr, ref);
    EXPECT_NEAR(r2[0], 1.0 - 0.5 * (1.0 - 3.0), 1e-12);
    EXPECT_NEAR(r2[1], 1.0 - 0.5 * (1.0 + 1.0), 1e-12);
}

TEST(TsneStep, EpochLine) {
    // Z is rounded half away from zero (−2.5 becomes −3) and written with underscores between
    // thousands. NaN prints as 0, and values beyond int64 are held at its limits.
    EXPECT_EQ(embed::tsne_epoch_line(0, 101, 1234567.5), " Epoch 0/101 | Z = 1_234_568");
    EXPECT_EQ(embed::tsne_epoch_line(50, 1000, -2.5), " Epoch 50/1000 | Z = -3");
    EXPECT_EQ(embed::tsne_epoch_line(1, 2, std::nan("")), " Epoch 1/2 | Z = 0");
    EXPECT_EQ(embed::tsne_epoch_line(1, 2, 1e300), " Epoch 1/2 | Z = 9_223_372_036_854_775_807");
    EXPECT_EQ(embed::tsne_epoch_line(1, 2, -1e300), " Epoch 1/2 | Z = -9_223_372_036_854_775_808");
}

TEST(TsneDriver, ApproximationNames) {
    using A = embed::TsneApproximation;
    // Case, a single space or an underscore are all accepted, along with short forms such as "QD"
    // and "3-kernel". A double space is rejected.
    EXPECT_EQ(embed::parse_tsne_approximation("Barnes_Hut"), A::BarnesHut);
    EXPECT_EQ(embed::parse_tsne_approximation("barnes hut"), A::BarnesHut);
    EXPECT_EQ(embed::parse_tsne_approximation("QD"), A::BarnesHutQuickDirty);
    EXPECT_EQ(embed::parse_tsne_approximation("FFT"), A::Fft);
    EXPECT_EQ(embed::parse_tsne_approximation("3-kernel"), A::Fft3Kernel);
    EXPECT_EQ(embed::parse_tsne_approximation("FFT_3K_GPU"), A::Fft3KernelGpu);
    EXPECT_FALSE(embed::parse_tsne_approximation("barnes  hut"));
}

TEST(TsneDriver, SeparatesBlobsAndIsThreadIndependent) {
    const DenseMatrix<double> data = blobs(100, 1);
    const auto p = small_params(300);
    // The worker count is saved here and restored after the runs, so later tests see the original
    // setting.
    const std::size_t threads = core::num_threads();
    core::set_num_threads(1);
    const Columns one = run(data, p, "bh");
    core::set_num_threads(4);
    const Columns four = run(data, p, "bh");
    const Columns qd = run(data, p, "bh_qd");
    core::set_num_threads(threads);
    // The Barnes-Hut layouts at 1 and 4 workers must be identical.
    EXPECT_EQ(one, four);
    EXPECT_GE(same_blob_share(one, 100), 0.98);
    EXPECT_GE(same_blob_share(qd, 100), 0.98);
    // den-SNE with lambda 0 is t-SNE.
    graph::DensityParams<double> off;
    off.lambda = 0.0;
    // A den-SNE run with lambda 0 must give exactly the plain t-SNE layout.
    EXPECT_EQ(run(data, p, "bh", &off), one);
    // No epochs: the PCA start, columns of standard deviation 0.01.
    const Columns start = run(data, small_params(0), "bh");
    for (const auto& col : start) {
        double m = 0, s = 0;
        for (double v : col) m += v;
        m /= 300.0;
        for (double v : col) s += (v - m) * (v - m);
        // Dividing by 300 takes the population deviation of each start column.
        EXPECT_NEAR(std::sqrt(s / 300.0), 0.01, 1e-4);
    }
    // The GPU mode is refused on this path, and its message points to `tsne_gpu()`.
    auto gpu = embed::fit_tsne<double>(data, std::nullopt, p, "FFT_3K_GPU", nullptr, false, 0.0, std::nullopt, 1, 0);
    ASSERT_FALSE(gpu.ok());
    EXPECT_EQ(core::embedding_error_display(gpu.error()), "tSNE optimiser 'FFT_3K_GPU' runs only through tsne_gpu()");
    auto p3 = p;
    p3.n_dim = 3;
    // Three output dimensions are refused, even when DREAMS is on.
    auto dim = embed::fit_tsne<double>(data, std::nullopt, p3, "bh", nullptr, true, 0.5, std::nullopt, 1, 0);
    EXPECT_EQ(core::embedding_error_display(dim.error()), "tSNE only supports n_dim = 2. Chosen dim = 3");
}

TEST(TsneDriver, DreamsFollowsTheReference) {
    const DenseMatrix<double> data = blobs(60, 2);
    Columns ref(2, std::vector<double>(180));
    for (std::size_t i = 0; i < 180; ++i) {
        ref[0][i] = std::cos(0.1 * i) * (1.0 + 0.01 * i);
        ref[1][i] = std::sin(0.1 * i) * 3.0;
    }
    // With lambda 1 the fit must follow the spiral reference. Each output column must correlate
    // above 0.9999 with the matching reference column.
    const Columns y = run(data, small_params(200), "bh", nullptr, true, 1.0, ref);
    for (int d = 0; d < 2; ++d) {
        double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
        for (std::size_t i = 0; i < 180; ++i) {
            sa += y[d][i], sb += ref[d][i];
            sab += y[d][i] * ref[d][i], saa += y[d][i] * y[d][i], sbb += ref[d][i] * ref[d][i];
        }
        // These are sums of products of deviations. The common 1/180 factor cancels in the
        // correlation.
        const double cov = sab - sa * sb / 180, va = saa - sa * sa / 180, vb = sbb - sb * sb / 180;
        EXPECT_GT(cov / std::sqrt(va * vb), 0.9999);
    }
}

TEST(Dreams, PrepareChecksAndScales) {
    const DenseMatrix<double> data = blobs(10, 3);
    Columns ref(2, std::vector<double>(30));
    for (std::size_t i = 0; i < 30; ++i) ref[0][i] = 5.0 + i, ref[1][i] = -2.0 + 0.5 * i * i;
    // The first column of the start is centred, and its root mean square is 1e-4.
    auto a = embed::prepare_dreams<double>(data, ref, 0.3, true, 1);
    ASSERT_TRUE(a.ok());
    double m = 0, ss = 0;
    for (const auto& row : a.value().embedding) m += row[0], ss += row[0] * row[0];
    EXPECT_NEAR(m, 0.0, 1e-15);
    EXPECT_NEAR(std::sqrt(ss / 30), 1e-4, 1e-12);
    // Translation and positive scaling leave the start unchanged.
    Columns moved = ref;
    for (auto& col : moved)
        for (double& v : col) v = 3.0 * v + 7.0;
    // Mapping every reference value to 3v + 7 leaves the start unchanged, and `ref_norm` grows by
    // the factor 3.
    auto b = embed::prepare_dreams<double>(data, moved, 0.3, true, 1);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_NEAR(a.value().embedding[i][1], b.value().embedding[i][1], 1e-15);
    EXPECT_NEAR(b.value().state.ref_norm, 3.0 * a.value().state.ref_norm, 1e-9);
    // Errors in their order: shape, lambda, spread.
    auto shape = embed::prepare_dreams<double>(data, Columns(3, std::vector<double>(30)), 2.0, true, 1);
    EXPECT_EQ(core::embedding_error_display(shape.error()), "DREAMS: reference embedding is 3 x 30, expected 2 x 30");
    auto none = embed::prepare_dreams<double>(data, Columns{}, 0.5, true, 1);
    EXPECT_EQ(core::embedding_error_display(none.error()), "DREAMS: reference embedding is 0 x 0, expected 2 x 30");
    auto flat = Columns(2, std::vector<double>(30, 1.0));
    // On the flat reference, lambda 1.5 fails before the spread check. Lambda 1 passes that check
    // and then fails for lack of spread.
    EXPECT_EQ(embed::prepare_dreams<double>(data, flat, 1.5, true, 1).error().kind, Kind::DreamsInvalidLambda);
    EXPECT_EQ(embed::prepare_dreams<double>(data, flat, 1.0, true, 1).error().kind, Kind::DreamsReferenceNoSpread);
    EXPECT_EQ(embed::prepare_dreams<double>(data, ref, std::nan(""), true, 1).error().kind, Kind::DreamsInvalidLambda);
    // NaN is refused, while −0.0 is accepted.
    EXPECT_TRUE((embed::prepare_dreams<double>(data, ref, -0.0, true, 1).ok()));
    // All x equal: the scale comes from the whole norm.
    Columns vertical = ref;
    // Only x is constant and y still varies, so the reference is accepted.
    std::fill(vertical[0].begin(), vertical[0].end(), 2.0);
    EXPECT_TRUE((embed::prepare_dreams<double>(data, vertical, 0.1, true, 1).ok()));
}

TEST(TsneDriver, FftModesSeparateBlobsAndAreThreadIndependent) {
    const DenseMatrix<double> data = blobs(100, 1);
    // Few epochs: every FFT epoch transforms the whole 150 x 150 node grid.
    const auto p = small_params(25);
    const std::size_t threads = core::num_threads();
    for (const char* approx : {"fft", "FFT_3K"}) {
        core::set_num_threads(1);
        // Both FFT modes must give identical layouts at 1 and 3 workers and still separate the
        // blobs.
        const Columns one = run(data, p, approx);
        core::set_num_threads(3);
        const Columns three = run(data, p, approx);
        EXPECT_EQ(one, three) << approx;
        EXPECT_GE(same_blob_share(one, 100), 0.95) << approx;
    }
    core::set_num_threads(threads);
    // A short single-precision FFT run must end with finite coordinates only.
    embed::TsneParams<float> pf;
    pf.knn_params.dist_metric = "euclidean";
    pf.perplexity = 10.0f;
    pf.optimiser_params.n_epochs = 10;
    std::vector<float> vf;
    for (std::size_t i = 0; i < data.nrow(); ++i)
        for (std::size_t j = 0; j < data.ncol(); ++j) vf.push_back(static_cast<float>(data(i, j)));
    const DenseMatrix<float> df = DenseMatrix<float>::from_row_major(vf, data.nrow(), data.ncol());
    auto rf = embed::fit_tsne<float>(df, std::nullopt, pf, "fft", nullptr, false, 0.0f, std::nullopt, 42, 0);
    ASSERT_TRUE(rf.ok());
    for (const auto& col : rf.value())
        for (float v : col) EXPECT_TRUE(std::isfinite(v));
    // A layout of three coordinates per row is refused.
    embed::Layout<double> three_d(5, std::vector<double>(3, 0.0));
    graph::CompactRows<double> empty;
    // Six zero offsets describe five rows with no entries, matching the five layout rows.
    empty.offsets.assign(6, 0);
    auto bad = embed::optimise_tsne_fft<double>(three_d, p.optimiser_params, empty, nullptr, nullptr, 0, false);
    ASSERT_FALSE(bad.ok());
    // The error reports the refused width 3 in its `a` field.
    EXPECT_EQ(bad.error().a, 3u);
}

TEST(TsneDriver, DensityAndDreamsEpochsAreThreadIndependent) {
    // den-SNE's own pass (last 30 % of the epochs) and DREAMS' pull, through
    // both repulsions, at 1, 3 and 8 threads
    const DenseMatrix<double> data = blobs(80, 4);
    const auto p = small_params(40);
    graph::DensityParams<double> density;
    Columns ref(2, std::vector<double>(240));
    for (std::size_t i = 0; i < 240; ++i) {
        ref[0][i] = static_cast<double>(i / 80) + 0.01 * static_cast<double>(i);
        ref[1][i] = std::sin(0.3 * static_cast<double>(i));
    }
    const std::size_t threads = core::num_threads();
    for (const char* approx : {"bh", "fft"}) {
        std::vector<Columns> densne, dreams;
        for (const std::size_t t : {1, 3, 8}) {
            core::set_num_threads(t);
            // A default `DensityParams` runs den-SNE. DREAMS uses lambda 0.5 against the stepped
            // reference.
            densne.push_back(run(data, p, approx, &density));
            dreams.push_back(run(data, p, approx, nullptr, true, 0.5, ref));
        }
        for (std::size_t k = 1; k < 3; ++k) {
            EXPECT_EQ(densne[k], densne[0]) << approx;
            EXPECT_EQ(dreams[k], dreams[0]) << approx;
        }
        // Default den-SNE must differ from plain t-SNE, so the density pass really ran.
        EXPECT_NE(densne[0], run(data, p, approx)) << approx;
        EXPECT_GE(same_blob_share(densne[0], 80), 0.9) << approx;
    }
    core::set_num_threads(threads);
}
