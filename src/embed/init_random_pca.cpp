/*
 * Builds starting layouts for the embedding: it parses the method name, draws uniform coordinates
 * from a seeded ChaCha12 generator, and computes principal-component scores by SVD of the centred
 * data or, in the fallback, from eigenvectors of an f64 scatter matrix. pca_init and
 * pca_fallback_init both end in centre_and_scale_columns, so their columns leave centred with a
 * fixed population deviation. Decomposition failures come back as SvdFailed in the Result, while
 * an n_dim above the rank bound goes through core::fail instead.
 */
#include "embed/init_random_pca.h"

#include "core/eigen.h"
#include <cmath>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/text.h"
#include "linalg/randomised_svd.h"

namespace quorvex::embed {

template <class T>
std::optional<InitMethod<T>> parse_init_method(const std::string& text, bool randomised, std::optional<T> range) {
    // range is kept for every kind, but randomised is stored only for Pca; other kinds keep false.
    const std::string t = core::ascii_lower(text);
    InitMethod<T> m;
    m.range = range;
    if (t == "pca") {
        m.kind = InitMethod<T>::Kind::Pca;
        m.randomised = randomised;
    } else if (t == "spectral") {
        m.kind = InitMethod<T>::Kind::Spectral;
    } else if (t == "random") {
        m.kind = InitMethod<T>::Kind::Random;
    } else {
        return std::nullopt;
    }
    return m;
}

template <class T>
std::vector<T> uniform_unit_row(core::ChaCha12& rng, std::size_t n_dim) {
    std::vector<T> row(n_dim);
    // u52 of one 64-bit output lies in [0, 1), so times 2 minus 1 lands in [-1, 1); one generator
    // output per coordinate.
    for (auto& v : row) v = static_cast<T>(core::u52(rng.next_u64()) * 2.0 - 1.0);
    return row;
}

template <class T>
Layout<T> random_init(std::size_t n, std::size_t n_dim, std::uint64_t seed, std::optional<T> range) {
    core::ChaCha12 rng(seed);
    Layout<T> rows(n, std::vector<T>(n_dim, T(0)));
    // With n or n_dim 0 the zero-filled layout is returned before the range is checked.
    if (n == 0 || n_dim == 0) return rows;
    const double r = static_cast<double>(range.value_or(T(10)));
    // A NaN range fails r > 0, and 2r must stay finite because draws are scaled by the full width.
    // Example: r 10 and u 0.25 give 0.25 * 20 - 10 = -5.
    QV_CHECK(r > 0.0 && std::isfinite(2.0 * r), "the random initialisation needs a positive, finite range");
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n_dim; ++j)
            rows[i][j] = static_cast<T>(core::u52(rng.next_u64()) * (2.0 * r) - r);
    return rows;
}

namespace {

// n_dim beyond the rank bounds of an n x p matrix is the caller's fault.
void require_pca_rank(std::size_t n_dim, std::size_t n, std::size_t p) {
    // n_dim may not exceed the smaller of rows and columns, the most components an n x p matrix
    // has.
    if (n_dim > std::min(n, p))
        core::fail("PCA initialisation needs n_dim (" + std::to_string(n_dim) +
                   ") to be at most the number of rows and of columns of the data (" + std::to_string(n) + " x " +
                   std::to_string(p) + ")");
}

}  // namespace

template <class T>
core::Result<Layout<T>, core::EmbeddingError> pca_projection(const core::DenseMatrix<T>& data, std::size_t n_dim,
                                                             bool randomised, std::uint64_t seed) {
    using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    const std::size_t n = data.nrow();
    const std::size_t p = data.ncol();
    require_pca_rank(n_dim, n, p);

    // Column-centred copy, column-major.
    std::vector<T> centred(n * p);
    for (std::size_t j = 0; j < p; ++j) {
        T sum = T(0);
        for (std::size_t i = 0; i < n; ++i) sum += data(i, j);
        // With n 0 there is nothing to average, and the mean stays 0.
        const T mean = n > 0 ? sum / static_cast<T>(n) : T(0);
        T* col = centred.data() + j * n;
        for (std::size_t i = 0; i < n; ++i) col[i] = data(i, j) - mean;
    }

    Mat u;
    std::vector<T> s;
    if (randomised) {
        const core::DenseMatrix<T> x = core::DenseMatrix<T>::from_col_major(std::move(centred), n, p);
        // The randomised SVD is asked for n_dim components; its result is still checked for at
        // least that many values and U columns.
        auto f = linalg::randomised_svd<T>(x, n_dim, seed);
        if (!f.ok()) return core::make_err(std::move(f).error());
        const linalg::SvdFactors<T>& svd = f.value();
        if (svd.singular_values.size() < n_dim || svd.u.ncol() < n_dim)
            return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::SvdFailed));
        u = Mat(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n_dim));
        for (std::size_t c = 0; c < n_dim; ++c)
            for (std::size_t i = 0; i < n; ++i)
                u(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c)) = svd.u(i, c);
        s.assign(svd.singular_values.begin(), svd.singular_values.begin() + static_cast<std::ptrdiff_t>(n_dim));
    } else {
        const Eigen::Map<const Mat> x(centred.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
        // The thin U is n x min(n, p); the rank check leaves it with at least n_dim columns.
        Eigen::BDCSVD<Mat> svd(x, Eigen::ComputeThinU);
        u = svd.matrixU();
        const auto& sv = svd.singularValues();
        s.assign(sv.data(), sv.data() + sv.size());
        // Every singular value, not only the first n_dim, must be finite along with U.
        bool finite = u.allFinite();
        for (const T v : s) finite = finite && std::isfinite(v);
        if (!finite || s.size() < n_dim)
            return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::SvdFailed));
    }

    // Scores are U scaled by the singular values, equal to the centred data projected on its right
    // singular vectors (X V = U S). Example: u(i, c) 0.5 and s[c] 4 give 2.
    Layout<T> rows(n, std::vector<T>(n_dim, T(0)));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < n_dim; ++c)
            rows[i][c] = u(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c)) * s[c];
    return rows;
}

namespace {

// Every column centred and scaled to population deviation `target` (columns
// with deviation <= 1e-8 only centred).
template <class T>
void centre_and_scale_columns(Layout<T>& rows, std::size_t n_dim, T target) {
    const std::size_t n = rows.size();
    if (n == 0) return;
    for (std::size_t c = 0; c < n_dim; ++c) {
        // Starting from -0.0 keeps a column of negative zeros at -0.0, since -0.0 + -0.0 is -0.0
        // while 0.0 + -0.0 is 0.0.
        T sum = T(-0.0);
        for (std::size_t i = 0; i < n; ++i) sum += rows[i][c];
        const T mean = sum / static_cast<T>(n);
        T ss = T(0);
        for (std::size_t i = 0; i < n; ++i) {
            const T d = rows[i][c] - mean;
            ss += d * d;
        }
        // Population deviation, dividing by n. Example: column 1, 3 with target 1 gives mean 2, sd
        // 1 and values -1, 1; target 2 gives -2, 2.
        const T sd = std::sqrt(ss / static_cast<T>(n));
        // A near-constant column keeps scale 1, so it is never divided by a value near zero.
        const T scale = sd > T(1e-8) ? target / sd : T(1);
        for (std::size_t i = 0; i < n; ++i) rows[i][c] = (rows[i][c] - mean) * scale;
    }
}

// Rows per chunk for the folds and the projection, fixed whatever the thread count.
constexpr std::size_t kCovarianceChunk = 4096;

}  // namespace

template <class T>
core::Result<Layout<T>, core::EmbeddingError> pca_init(const core::DenseMatrix<T>& data, std::size_t n_dim,
                                                       bool randomised, std::optional<T> range, std::uint64_t seed) {
    auto scores = pca_projection(data, n_dim, randomised, seed);
    if (!scores.ok()) return core::make_err(std::move(scores).error());
    Layout<T> rows = std::move(scores).value();
    // Scaling runs after projection, so the exact and randomised paths leave columns with the same
    // mean and deviation.
    centre_and_scale_columns(rows, n_dim, range.value_or(T(1)));
    return rows;
}

template <class T>
core::Result<Layout<T>, core::EmbeddingError> pca_fallback_init(const core::DenseMatrix<T>& data, std::size_t n_dim,
                                                                bool randomised, std::uint64_t seed) {
    if (randomised) return pca_init<T>(data, n_dim, true, std::nullopt, seed);
    const std::size_t n = data.nrow();
    const std::size_t p = data.ncol();
    require_pca_rank(n_dim, n, p);
    using Vec = std::vector<double>;
    // Column means, then the covariance of the centred rows, both in f64.
    Vec mean = core::parallel_fold(
        n, kCovarianceChunk, Vec(p, 0.0),
        [&](std::size_t lo, std::size_t hi) {
            Vec s(p, 0.0);
            for (std::size_t i = lo; i < hi; ++i)
                for (std::size_t j = 0; j < p; ++j) s[j] += static_cast<double>(data(i, j));
            return s;
        },
        [](Vec acc, Vec part) {
            for (std::size_t j = 0; j < acc.size(); ++j) acc[j] += part[j];
            return acc;
        });
    // max(n, 1) keeps an empty matrix from dividing by zero.
    for (double& m : mean) m /= static_cast<double>(std::max<std::size_t>(n, 1));
    const auto pp = static_cast<Eigen::Index>(p);
    // Each chunk centres its rows into a (hi - lo) x p block and adds its X^T X. The sum is not
    // divided by n, which leaves the eigenvectors unchanged.
    Eigen::MatrixXd cov = core::parallel_fold(
        n, kCovarianceChunk, Eigen::MatrixXd(Eigen::MatrixXd::Zero(pp, pp)),
        [&](std::size_t lo, std::size_t hi) {
            Eigen::MatrixXd x(static_cast<Eigen::Index>(hi - lo), pp);
            for (std::size_t i = lo; i < hi; ++i)
                for (std::size_t j = 0; j < p; ++j)
                    x(static_cast<Eigen::Index>(i - lo), static_cast<Eigen::Index>(j)) =
                        static_cast<double>(data(i, j)) - mean[j];
            Eigen::MatrixXd c = x.transpose() * x;
            return c;
        },
        [](Eigen::MatrixXd acc, Eigen::MatrixXd part) {
            acc += part;
            return acc;
        });
    // Eigen's self-adjoint solver sorts eigenvalues increasingly, so column pp - 1 - c belongs to
    // the c-th largest; n_dim <= p keeps that index non-negative.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(cov);
    if (eig.info() != Eigen::Success || !eig.eigenvectors().allFinite())
        return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::SvdFailed));
    // Largest eigenvalues first; each axis with its largest |component| positive.
    Eigen::MatrixXd axes(pp, static_cast<Eigen::Index>(n_dim));
    for (std::size_t c = 0; c < n_dim; ++c) {
        Eigen::VectorXd v = eig.eigenvectors().col(pp - 1 - static_cast<Eigen::Index>(c));
        Eigen::Index top = 0;
        // Strict > keeps the first index on ties. Example: v (0.6, -0.8) peaks in magnitude at
        // index 1, which is negative, so v becomes (-0.6, 0.8).
        for (Eigen::Index j = 1; j < pp; ++j)
            if (std::fabs(v(j)) > std::fabs(v(top))) top = j;
        if (v(top) < 0.0) v = -v;
        axes.col(static_cast<Eigen::Index>(c)) = v;
    }
    Layout<T> rows(n, std::vector<T>(n_dim, T(0)));
    // Each row is centred with the f64 means and dotted with each axis in f64, then rounded to T;
    // chunks write disjoint rows.
    core::parallel_chunks(n, kCovarianceChunk, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t c = 0; c < n_dim; ++c) {
                double acc = 0.0;
                for (std::size_t j = 0; j < p; ++j)
                    acc += (static_cast<double>(data(i, j)) - mean[j]) *
                           axes(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(c));
                rows[i][c] = static_cast<T>(acc);
            }
    });
    // Final rescale to deviation 1, as pca_init does with no range.
    centre_and_scale_columns(rows, n_dim, T(1));
    return rows;
}

#define QV_INSTANTIATE(T)                                                                                        \
    template std::optional<InitMethod<T>> parse_init_method<T>(const std::string&, bool, std::optional<T>);      \
    template std::vector<T> uniform_unit_row<T>(core::ChaCha12&, std::size_t);                                    \
    template Layout<T> random_init<T>(std::size_t, std::size_t, std::uint64_t, std::optional<T>);                 \
    template core::Result<Layout<T>, core::EmbeddingError> pca_projection<T>(const core::DenseMatrix<T>&,         \
                                                                             std::size_t, bool, std::uint64_t);   \
    template core::Result<Layout<T>, core::EmbeddingError> pca_init<T>(const core::DenseMatrix<T>&, std::size_t, \
                                                                       bool, std::optional<T>, std::uint64_t); \
    template core::Result<Layout<T>, core::EmbeddingError> pca_fallback_init<T>(const core::DenseMatrix<T>&,      \
                                                                                std::size_t, bool, std::uint64_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
