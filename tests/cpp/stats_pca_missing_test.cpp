// PCA with missing values (Bayesian and probabilistic), its kernels and the
// Gram-matrix SVD: recovery of a planted low-rank structure, imputation
// quality, progress lines and the refused inputs.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/parallel.h"
#include "stats/bpca.h"
#include "stats/pca_missing.h"
#include "stats/pca_svd.h"
#include "stats/ppca.h"

using namespace quorvex;
using stats::statistics_error_display;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shared by record_line and the tests. LinesRecorded clears it, and the tests then check its size
// and content.
std::vector<std::string> g_lines;
void record_line(const std::string& line, bool) { g_lines.push_back(line); }
// The sink passes each emitted line to record_line, whose second parameter is ignored.
const core::LineSink kRecorder{record_line, nullptr};

// Scoped capture: the constructor clears g_lines and installs the recorder, and the destructor
// removes it, so every block sees only its own lines.
struct LinesRecorded {
    LinesRecorded() {
        g_lines.clear();
        core::set_line_sink(&kRecorder);
    }
    ~LinesRecorded() { core::set_line_sink(nullptr); }
};

// Zero-mean n x d data of rank 5 plus N(0, 0.1^2) noise, 10 % of the entries
// masked at random.
struct LowRankFixture {
    // 1000 x 50 with rank 5 and 10 % masked gives about 5000 missing entries.
    std::size_t n = 1000, d = 50, rank = 5;
    Eigen::MatrixXd truth_loadings;  // d x rank
    std::vector<double> full;        // row-major, complete
    std::vector<double> masked;      // row-major, NaN where masked
    std::vector<bool> mask;

    LowRankFixture() {
        std::mt19937_64 rng(20240611);
        std::normal_distribution<double> normal(0.0, 1.0);
        truth_loadings.resize(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(rank));
        for (Eigen::Index i = 0; i < truth_loadings.size(); ++i) truth_loadings.data()[i] = normal(rng);
        Eigen::MatrixXd z(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(rank));
        for (Eigen::Index i = 0; i < z.size(); ++i) z.data()[i] = normal(rng);
        // Centring the scores column-wise makes the signal zero-mean per column, so only the noise
        // moves the column means.
        z.rowwise() -= z.colwise().mean();
        Eigen::MatrixXd y = z * truth_loadings.transpose();
        // Noise with standard deviation 0.1 gives the variance of 0.01 that the noise_variance
        // checks expect.
        for (Eigen::Index i = 0; i < y.size(); ++i) y.data()[i] += 0.1 * normal(rng);
        full.resize(n * d);
        mask.assign(n * d, false);
        std::uniform_real_distribution<double> unif(0.0, 1.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < d; ++j) {
                full[i * d + j] = y(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
                // Each entry is masked on its own with probability 0.1, drawn after the data, so
                // the values do not depend on the mask.
                mask[i * d + j] = unif(rng) < 0.1;
            }
        masked = full;
        for (std::size_t p = 0; p < masked.size(); ++p)
            if (mask[p]) masked[p] = kNaN;
    }

    // RMSE over the masked entries of an estimate given per entry
    template <class F>
    double masked_rmse(F&& estimate) const {
        // c is the number of masked entries. With about 5000 of them, the division cannot be by
        // zero for this fixture.
        double s = 0.0;
        std::size_t c = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < d; ++j)
                if (mask[i * d + j]) {
                    const double e = estimate(i, j) - full[i * d + j];
                    s += e * e;
                    ++c;
                }
        return std::sqrt(s / static_cast<double>(c));
    }

    // Column means of the observed entries only, the baseline imputation that the model's RMSE is
    // compared against.
    std::vector<double> observed_means() const {
        std::vector<double> mu(d, 0.0);
        std::vector<double> count(d, 0.0);
        for (std::size_t p = 0; p < full.size(); ++p)
            if (!mask[p]) {
                // In row-major storage p % d is the column of entry p.
                mu[p % d] += full[p];
                count[p % d] += 1.0;
            }
        for (std::size_t j = 0; j < d; ++j) mu[j] /= count[j];
        return mu;
    }

    // largest principal angle (radians) between span(loadings) and the truth
    double largest_angle(const core::DenseMatrix<double>& loadings) const {
        // Copies the loadings into Eigen so both bases can be orthonormalised the same way.
        Eigen::MatrixXd l(static_cast<Eigen::Index>(loadings.nrow()), static_cast<Eigen::Index>(loadings.ncol()));
        for (std::size_t i = 0; i < loadings.nrow(); ++i)
            for (std::size_t j = 0; j < loadings.ncol(); ++j)
                l(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = loadings(i, j);
        // Multiplying the full Householder Q by a thin identity keeps its first columns, an
        // orthonormal basis of the column space.
        const Eigen::MatrixXd qa = Eigen::HouseholderQR<Eigen::MatrixXd>(l).householderQ() *
                                   Eigen::MatrixXd::Identity(l.rows(), l.cols());
        const Eigen::MatrixXd qb = Eigen::HouseholderQR<Eigen::MatrixXd>(truth_loadings).householderQ() *
                                   Eigen::MatrixXd::Identity(truth_loadings.rows(), truth_loadings.cols());
        // The singular values of qa' qb are the cosines of the principal angles. The smallest
        // cosine gives the largest angle.
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(qa.transpose() * qb);
        // Rounding can push a cosine slightly above 1, where acos would return NaN.
        const double smallest = std::min(1.0, svd.singularValues().minCoeff());
        return std::acos(smallest);
    }
};

// Built once on first use and shared by every test in the file, so the costly 1000 x 50 setup runs
// only once.
const LowRankFixture& fixture() {
    static const LowRankFixture f;
    return f;
}

core::DenseMatrix<double> random_start(std::size_t d, std::size_t q, std::uint64_t seed) {
    // Filled column by column from a seeded generator, so a given seed always yields the same
    // start.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    core::DenseMatrix<double> c(d, q);
    for (std::size_t j = 0; j < q; ++j)
        for (std::size_t i = 0; i < d; ++i) c.at(i, j) = normal(rng);
    return c;
}

// The line with every integer part shown as "N" (signs dropped) and every
// fractional part as one "d" per digit: "tau -12.50" -> "tau N.dd".
std::string number_shape(const std::string& line) {
    // For example "log10(tau)" becomes "logN(tau)", because a digit run counts even inside a word.
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            // A minus counts as a sign only when a digit follows, so "a - b" keeps its minus.
            const bool sign = line[i] == '-' && i + 1 < line.size() &&
                              std::isdigit(static_cast<unsigned char>(line[i + 1]));
            if (!sign) out += line[i];
            ++i;
            continue;
        }
        // A digit run right after a '.' is treated as the fractional part, which keeps the
        // expected patterns independent of the values.
        const bool fraction = !out.empty() && out.back() == '.';
        std::size_t j = i;
        while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
        out += fraction ? std::string(j - i, 'd') : std::string("N");
        i = j;
    }
    return out;
}

template <class R>
std::string err_text(const R& r) {
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : statistics_error_display(r.error());
}

}  // namespace

TEST(StatsPcaMissing, BayesianPcaRecoversTheSubspaceAndImputes) {
    const auto& f = fixture();
    const auto data = stats::missing_data_matrix(f.masked, f.n, f.d);
    // n * d / 20 = 2500, half the roughly 5000 expected masked entries.
    EXPECT_GT(data.n_missing, f.n * f.d / 20);
    const auto fit = stats::bpca_missing(data, {5, 300, 1e-4}, 0);
    ASSERT_TRUE(fit.ok()) << statistics_error_display(fit.error());
    const auto& r = fit.value();
    EXPECT_TRUE(r.converged);
    // The convergence test runs only on every tenth step, as the progress lines below also show,
    // so a converged fit stops at a multiple of 10.
    EXPECT_EQ(r.iterations % 10, 0u);
    EXPECT_LT(f.largest_angle(r.loadings), 0.05);
    // The true noise variance is 0.1^2 = 0.01.
    EXPECT_NEAR(r.noise_variance, 0.01, 0.003);
    const auto mu = f.observed_means();
    const double rmse_means = f.masked_rmse([&](std::size_t, std::size_t j) { return mu[j]; });
    const double rmse = f.masked_rmse([&](std::size_t i, std::size_t j) {
        double v = mu[j];
        // The reconstruction adds the observed column mean to the rank-5 product of scores and
        // loadings.
        for (std::size_t k = 0; k < 5; ++k) v += r.scores(i, k) * r.loadings(j, k);
        return v;
    });
    // Imputation must at least halve the error of plain column means.
    EXPECT_LE(rmse, 0.5 * rmse_means);
    EXPECT_LT(rmse, 0.2);
    ASSERT_EQ(r.r2_cum.size(), 5u);
    EXPECT_GT(r.r2_cum[4], 0.99);
    // The cumulative R2 must rise strictly with each component.
    for (std::size_t j = 1; j < 5; ++j) EXPECT_GT(r.r2_cum[j], r.r2_cum[j - 1]);

    // the same fit at one and at four workers
    core::set_num_threads(1);
    // Runs capped at 30 steps keep the comparison fast. Scores and noise variance must agree bit
    // for bit at one and at four workers.
    const auto one = stats::bpca_missing(data, {5, 30, 1e-4}, 0);
    core::set_num_threads(4);
    const auto four = stats::bpca_missing(data, {5, 30, 1e-4}, 0);
    core::set_num_threads(0);
    EXPECT_EQ(one.value().scores.to_col_major(), four.value().scores.to_col_major());
    EXPECT_EQ(one.value().noise_variance, four.value().noise_variance);
}

TEST(StatsPcaMissing, ProbabilisticPcaRecoversTheSubspaceAndWritesImputations) {
    const auto& f = fixture();
    auto data = stats::missing_data_matrix(f.masked, f.n, f.d);
    // data is non-const because ppca_missing writes its imputations into data.values, which the
    // RMSE below reads.
    const auto fit = stats::ppca_missing(data, random_start(f.d, 5, 7), {5, 500, 1e-5}, 0);
    ASSERT_TRUE(fit.ok()) << statistics_error_display(fit.error());
    const auto& r = fit.value();
    EXPECT_TRUE(r.converged);
    EXPECT_GE(r.iterations, 5u);
    EXPECT_LT(f.largest_angle(r.loadings), 0.05);
    EXPECT_NEAR(r.noise_variance, 0.01, 0.003);
    const auto mu = f.observed_means();
    const double rmse_means = f.masked_rmse([&](std::size_t, std::size_t j) { return mu[j]; });
    const double rmse = f.masked_rmse([&](std::size_t i, std::size_t j) { return data.values[i * f.d + j]; });
    EXPECT_LE(rmse, 0.5 * rmse_means);
    EXPECT_LT(rmse, 0.2);
    // orthonormal loadings, ordered by the variance of their scores
    Eigen::MatrixXd l(50, 5);
    for (std::size_t i = 0; i < 50; ++i)
        for (std::size_t j = 0; j < 5; ++j) l(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = r.loadings(i, j);
    EXPECT_LT((l.transpose() * l - Eigen::MatrixXd::Identity(5, 5)).cwiseAbs().maxCoeff(), 1e-10);
    // Each column's sum of squared scores must be strictly below the previous one, so components
    // come in decreasing variance.
    double previous = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < 5; ++j) {
        double ss = 0.0;
        for (std::size_t i = 0; i < f.n; ++i) ss += r.scores(i, j) * r.scores(i, j);
        EXPECT_LT(ss, previous);
        previous = ss;
    }
    // observed entries are untouched
    for (std::size_t p = 0; p < f.full.size(); ++p)
        if (!f.mask[p]) ASSERT_EQ(data.values[p], f.full[p]);
}

TEST(StatsPcaMissing, ProgressLines) {
    const auto& f = fixture();
    const auto data = stats::missing_data_matrix(f.masked, f.n, f.d);
    // BPCA line patterns in number_shape form: a plain step, a step that also tests convergence,
    // and the closing line.
    const std::string bpca_step = "BPCA: step N, tau N.dddddd";
    const std::string bpca_test = "BPCA: step N, tau N.dddddd, change in logN(tau) N.ddd";
    const std::string bpca_end = "BPCA: hit max_iter after N steps, noise variance N.dddd";
    {
        LinesRecorded rec;
        // At level 1 the fit prints only the tenth-step test line, the step 20 line and the
        // closing line. A tolerance of 0 keeps it running to max_iter.
        ASSERT_TRUE(stats::bpca_missing(data, {5, 20, 0.0}, 1).ok());
        ASSERT_EQ(g_lines.size(), 3u);
        EXPECT_EQ(number_shape(g_lines[0]), bpca_test) << g_lines[0];
        EXPECT_EQ(g_lines[1].rfind("BPCA: step 20, tau ", 0), 0u) << g_lines[1];
        EXPECT_EQ(number_shape(g_lines[2]), bpca_end) << g_lines[2];
        EXPECT_NE(g_lines[2].find("after 20 steps"), std::string::npos);
    }
    {
        LinesRecorded rec;
        // At level 2 every step prints. Step 10 uses the longer test form, and a closing line
        // follows, giving 12 + 1 lines.
        ASSERT_TRUE(stats::bpca_missing(data, {5, 12, 0.0}, 2).ok());
        ASSERT_EQ(g_lines.size(), 13u);
        for (std::size_t k = 1; k <= 12; ++k) {
            const std::string& line = g_lines[k - 1];
            EXPECT_EQ(line.rfind("BPCA: step " + std::to_string(k) + ", tau ", 0), 0u) << line;
            EXPECT_EQ(number_shape(line), k == 10 ? bpca_test : bpca_step) << line;
        }
        EXPECT_EQ(number_shape(g_lines[12]), bpca_end) << g_lines[12];
    }
    {
        // no step: the initial model, all-zero scores
        LinesRecorded rec;
        // With max_iter 0 no step runs: no convergence, all-zero scores and only the closing line.
        const auto r = stats::bpca_missing(data, {5, 0, 1e-4}, 1);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().iterations, 0u);
        EXPECT_FALSE(r.value().converged);
        for (double v : r.value().scores.to_col_major()) ASSERT_EQ(v, 0.0);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0].rfind("BPCA: hit max_iter after 0 steps, noise variance ", 0), 0u) << g_lines[0];
    }
    for (std::uint8_t quiet : {std::uint8_t{0}, std::uint8_t{3}}) {
        LinesRecorded rec;
        // Levels 0 and 3 print nothing for BPCA.
        ASSERT_TRUE(stats::bpca_missing(data, {5, 10, 0.0}, quiet).ok());
        EXPECT_TRUE(g_lines.empty());
    }

    // PPCA line patterns: one per iteration and a closing line.
    const std::string ppca_step = "PPCA: iteration N, objective N.dddddd, relative change N.ddd";
    const std::string ppca_end = "PPCA: hit max_iter after N iterations, noise variance N.dddd";
    {
        LinesRecorded rec;
        auto copy = data;
        // Level 2 prints every iteration. The first relative change reads 1.000, and a closing
        // line follows.
        ASSERT_TRUE(stats::ppca_missing(copy, random_start(50, 5, 1), {5, 3, 0.0}, 2).ok());
        ASSERT_EQ(g_lines.size(), 4u);
        for (std::size_t k = 1; k <= 3; ++k) {
            EXPECT_EQ(number_shape(g_lines[k - 1]), ppca_step) << g_lines[k - 1];
            EXPECT_EQ(g_lines[k - 1].rfind("PPCA: iteration " + std::to_string(k) + ",", 0), 0u);
        }
        EXPECT_NE(g_lines[0].find("relative change 1.000"), std::string::npos) << g_lines[0];
        EXPECT_EQ(number_shape(g_lines[3]), ppca_end) << g_lines[3];
        EXPECT_NE(g_lines[3].find("after 3 iterations"), std::string::npos);
    }
    {
        LinesRecorded rec;
        auto copy = data;
        // Level 1 prints every 25th iteration, here 25 and 50, then the closing line.
        ASSERT_TRUE(stats::ppca_missing(copy, random_start(50, 5, 1), {5, 50, 0.0}, 1).ok());
        ASSERT_EQ(g_lines.size(), 3u);
        EXPECT_EQ(g_lines[0].rfind("PPCA: iteration 25,", 0), 0u) << g_lines[0];
        EXPECT_EQ(g_lines[1].rfind("PPCA: iteration 50,", 0), 0u) << g_lines[1];
        EXPECT_EQ(number_shape(g_lines[2]), ppca_end) << g_lines[2];
    }
    {
        // verbose 3: every step, no final line; max_iter 0 still runs one step
        LinesRecorded rec;
        // Each run works on its own copy, because ppca_missing writes imputations into its data.
        auto copy = data;
        // Level 3 prints every iteration but no closing line. max_iter 0 still runs one iteration.
        const auto r = stats::ppca_missing(copy, random_start(50, 5, 1), {5, 0, 0.0}, 3);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().iterations, 1u);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(number_shape(g_lines[0]), ppca_step) << g_lines[0];
    }
}

TEST(StatsPcaMissing, RefusedInputs) {
    // too many components: q > min(n, d) for BPCA, n_pcs > d for PPCA
    auto small = stats::missing_data_matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 3, 2}, 3, 4);
    // 3 x 4 data: four components exceed min(3, 4) = 3.
    EXPECT_EQ(err_text(stats::bpca_missing(small, {4, 10, 1e-4}, 0)),
              "PCA: requested 4 components, but at most 3 are possible.");
    auto wide = stats::missing_data_matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 3, 2}, 4, 3);
    // 4 x 3 data: BPCA is again capped at 3, and PPCA is capped by d = 3.
    EXPECT_EQ(err_text(stats::bpca_missing(wide, {4, 10, 1e-4}, 0)),
              "PCA: requested 4 components, but at most 3 are possible.");
    EXPECT_EQ(err_text(stats::ppca_missing(wide, random_start(3, 4, 1), {4, 10, 1e-4}, 0)),
              "PCA: requested 4 components, but at most 3 are possible.");

    // an unobserved column
    auto gap = stats::missing_data_matrix({1, 2, kNaN, 4, 5, kNaN, kNaN, 8, 9, 1, kNaN, 2}, 3, 4);
    // Rows {1, 2, NaN, 4}, {5, NaN, NaN, 8} and {9, 1, NaN, 2} give 4 missing entries, 1, 2 and 1
    // per row, and column 2 has no observed value.
    EXPECT_EQ(gap.n_missing, 4u);
    EXPECT_EQ(gap.row_missing, (std::vector<std::size_t>{1, 2, 1}));
    EXPECT_EQ(err_text(stats::bpca_missing(gap, {1, 10, 1e-4}, 0)),
              "PCA with missing values: column 2 is entirely missing; remove it first.");

    // squares that overflow leave the model non-finite before the first step
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> huge(12 * 6);
    // Squares of values near 1e155 go past the largest double, so sums of squares become infinite
    // before any step runs.
    for (double& v : huge) v = 1e155 * normal(rng);
    // One missing entry makes the input go through the missing-data path.
    huge[5] = kNaN;
    EXPECT_EQ(err_text(stats::bpca_missing(stats::missing_data_matrix(huge, 12, 6), {2, 10, 1e-4}, 0)),
              "Invalid argument: Bayesian PCA initialisation left the noise precision or the loadings non-finite");
}

TEST(StatsPcaMissing, Kernels) {
    // Cholesky inverse and log-determinant
    const auto id = stats::cholesky_inverse_logdet(core::DenseMatrix<double>::from_col_major({1, 0, 0, 1}, 2, 2));
    // The result pairs the inverse with the log-determinant: the identity gives itself and 0.
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value().first.to_col_major(), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(id.value().second, 0.0);
    // diag(4, 9) inverts to diag(0.25, 1/9), with log-determinant log 36.
    const auto dg = stats::cholesky_inverse_logdet(core::DenseMatrix<double>::from_col_major({4, 0, 0, 9}, 2, 2));
    ASSERT_TRUE(dg.ok());
    EXPECT_DOUBLE_EQ(dg.value().first(0, 0), 0.25);
    EXPECT_DOUBLE_EQ(dg.value().first(1, 1), 1.0 / 9.0);
    EXPECT_EQ(dg.value().first(0, 1), 0.0);
    EXPECT_NEAR(dg.value().second, std::log(36.0), 1e-15);
    // A symmetric positive definite 3 x 3 matrix, checked against Eigen through A * inv and log
    // det A.
    const auto spd =
        stats::cholesky_inverse_logdet(core::DenseMatrix<double>::from_col_major({4, 2, 1, 2, 5, 3, 1, 3, 6}, 3, 3));
    ASSERT_TRUE(spd.ok());
    const Eigen::Matrix3d a = (Eigen::Matrix3d() << 4, 2, 1, 2, 5, 3, 1, 3, 6).finished();
    Eigen::Matrix3d inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inv(i, j) = spd.value().first(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    EXPECT_LT((a * inv - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_NEAR(spd.value().second, std::log(a.determinant()), 1e-13);
    // [[1, 2, 0], [2, 1, 0], [0, 0, 1]]: after the first pivot, 1 - 2^2 = -3 is not positive, so
    // the failure is at pivot 1.
    const auto not_pd =
        stats::cholesky_inverse_logdet(core::DenseMatrix<double>::from_col_major({1, 2, 0, 2, 1, 0, 0, 0, 1}, 3, 3));
    ASSERT_FALSE(not_pd.ok());
    EXPECT_EQ(not_pd.error().kind, stats::StatisticsError::Kind::CholeskyFailed);
    EXPECT_EQ(not_pd.error().cholesky.pivot, 1u);

    // Frobenius inner product, -0.0 when empty
    EXPECT_EQ(stats::frobenius_inner(core::DenseMatrix<double>::from_col_major({1, 2, 3, 4}, 2, 2),
                                     core::DenseMatrix<double>::from_col_major({5, 6, 7, 8}, 2, 2)),
              70.0);
    // 1*5 + 2*6 + 3*7 + 4*8 = 70 above. For empty matrices the sum is pinned to negative zero.
    const double empty = stats::frobenius_inner(core::DenseMatrix<double>(0, 3), core::DenseMatrix<double>(0, 3));
    EXPECT_TRUE(empty == 0.0 && std::signbit(empty));

    // cumulative R2: a fully masked row counts for nothing
    const std::vector<double> values = {1, 2, 3, 4, 9, 9};
    // Three rows of two columns. The mask hides the third row (9, 9), which must give the same
    // result as passing only the first two rows.
    const auto scores = core::DenseMatrix<double>::from_col_major({1, 2, 5, 0.5, 0.1, 7}, 3, 2);
    const auto loadings = core::DenseMatrix<double>::from_col_major({1, 2, 0.2, -0.3}, 2, 2);
    const std::vector<bool> mask = {false, false, false, false, true, true};
    const auto masked = stats::cumulative_r2(values, &mask, 2, scores, loadings);
    const auto dropped = stats::cumulative_r2({1, 2, 3, 4}, nullptr, 2, scores, loadings);
    EXPECT_EQ(masked, dropped);
    // r2 by hand for the unmasked two rows
    const double total = 1 + 4 + 9 + 16;
    // The first component reconstructs (1, 2) and (2, 4), leaving one unit of error against (3,
    // 4). The total 30 is uncentred.
    const double r1 = (1 - 1.0) * (1 - 1.0) + (2 - 2.0) * (2 - 2.0) + (3 - 2.0) * (3 - 2.0) + (4 - 4.0) * (4 - 4.0);
    EXPECT_DOUBLE_EQ(dropped[0], 1 - r1 / total);
    const auto all = stats::cumulative_r2(values, nullptr, 2, scores, loadings);
    // Including the third row changes the result, so the mask has an effect.
    EXPECT_NE(all, masked);

    // element-wise helpers
    EXPECT_EQ(stats::sum_squared_deviations({1, 2, 3}, 2), 2.0);
    // {1, 2, 3} about 2 gives 1 + 0 + 1 = 2. An empty input gives negative zero.
    EXPECT_TRUE(std::signbit(stats::sum_squared_deviations({}, 2)));
    EXPECT_EQ(stats::absolute_deviations({1, 2, 3}, 2), (std::vector<double>{1, 0, 1}));
    // -7.5 / 2 and 7.5 / 2 truncate toward zero to -3 and 3. NaN stays NaN and -0.0 keeps its
    // sign.
    const auto mult = stats::signed_whole_multiples({-7.5, 7.5, kNaN, -0.0}, 2);
    EXPECT_EQ(mult[0], -3.0);
    EXPECT_EQ(mult[1], 3.0);
    EXPECT_TRUE(std::isnan(mult[2]));
    EXPECT_TRUE(mult[3] == 0.0 && std::signbit(mult[3]));
    // Pairs are taken over [start, end). NaN with 5 gives true and NaN with NaN false, while 1
    // against 9 fails the first magnitude.
    EXPECT_EQ(stats::both_magnitudes_exceed({3, kNaN, 1, kNaN}, {-4, 5, 9, kNaN}, 0, 4, 2),
              (std::vector<bool>{true, true, false, false}));
    // The range [1, 3) gives only the last two pairs.
    EXPECT_EQ(stats::both_magnitudes_exceed({3, kNaN, 1}, {-4, 5, 9}, 1, 3, 2), (std::vector<bool>{true, false}));

    // imputation writes the reconstruction into the missing entries only
    std::vector<double> v = {1, 0, 0, 4};
    // Two rows of two columns with the off-diagonal entries missing.
    const std::vector<bool> miss = {false, true, true, false};
    // Reconstruction score_i * loading_j gives 2 * 100 = 200 for (0, 1) and 3 * 10 = 30 for (1,
    // 0). The returned value is the sum of the squares written.
    const double written = stats::impute_from_model(v, miss, 2, core::DenseMatrix<double>::from_col_major({2, 3}, 2, 1),
                                                    core::DenseMatrix<double>::from_col_major({10, 100}, 2, 1));
    EXPECT_EQ(v, (std::vector<double>{1, 200, 30, 4}));
    EXPECT_EQ(written, 200.0 * 200.0 + 30.0 * 30.0);
}

TEST(StatsPcaMissing, GramSvdShapesAndDegenerateCases) {
    // a zero column: singular value 0 and a zero column in the derived factor
    const auto x = core::DenseMatrix<double>::from_row_major({1, 0, 2, 3, 0, 1, 0, 0, 5, 2, 0, 1}, 4, 3);
    // Column 1 of this 4 x 3 matrix is all zero. k = 10 exceeds both dimensions, yet s gets three
    // entries.
    const auto r = stats::pca_via_svd(x, 10);
    ASSERT_TRUE(r.ok());
    const auto& g = r.value();
    ASSERT_EQ(g.s.size(), 3u);
    EXPECT_TRUE(g.s[0] >= g.s[1] && g.s[1] >= g.s[2]);
    EXPECT_EQ(g.s[2], 0.0);
    EXPECT_EQ(g.u.nrow(), 4u);
    EXPECT_EQ(g.v.nrow(), 3u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(g.u(i, 2), 0.0);
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(g.u(i, j)));
    // k = 0: empty factors of the right heights
    const auto none = stats::pca_via_svd(x, 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().s.empty());
    EXPECT_EQ(none.value().u.nrow(), 4u);
    EXPECT_EQ(none.value().u.ncol(), 0u);
    EXPECT_EQ(none.value().v.nrow(), 3u);
    EXPECT_EQ(none.value().v.ncol(), 0u);
    // a strided view (the transpose, wide) gives the same singular values
    const auto xt = core::DenseMatrix<double>::view(x.data(), 3, 4, x.col_stride(), 1);
    // The swapped strides read x as its 3 x 4 transpose, and the first two entries of s must match
    // those from x.
    const auto rt = stats::pca_via_svd(xt, 2);
    ASSERT_TRUE(rt.ok());
    ASSERT_EQ(rt.value().s.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(rt.value().s[i], g.s[i], 1e-12);
    EXPECT_EQ(rt.value().u.nrow(), 3u);
    EXPECT_EQ(rt.value().v.nrow(), 4u);
    // Tiny negative values from rounding are clamped to 0 before the square root.
    EXPECT_EQ(stats::clamped_sqrt({4.0, -1e-18, 0.0}), (std::vector<double>{2.0, 0.0, 0.0}));

    // large enough for the products to be split into blocks: the same bits at
    // one and at four workers
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    // 2100 x 150 is large enough for the products to be split into blocks, so at one and at four
    // workers the results must match bit for bit.
    std::vector<double> big(2100 * 150);
    for (double& v : big) v = normal(rng);
    const auto bx = core::DenseMatrix<double>::from_col_major(big, 2100, 150);
    core::set_num_threads(1);
    const auto one = stats::pca_via_svd(bx, 6);
    core::set_num_threads(4);
    const auto four = stats::pca_via_svd(bx, 6);
    core::set_num_threads(0);
    EXPECT_EQ(one.value().s, four.value().s);
    EXPECT_EQ(one.value().u.to_col_major(), four.value().u.to_col_major());
}
