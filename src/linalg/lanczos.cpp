/*
 * Computes a few extreme eigenpairs of a sparse symmetric matrix by Lanczos iteration in f64: a
 * seeded random start, a three-term step plus one full re-orthogonalisation pass against every
 * stored basis vector, then a dense eigen-decomposition of the tridiagonal matrix. run_lanczos
 * returns the raw basis and tridiagonal solution, ritz_pairs turns them into sorted f32 Ritz
 * vectors, and lanczos_eigen chains the two. Defining EIGEN_DONT_PARALLELIZE before the Eigen
 * headers keeps Eigen single-threaded, so the only threading is csr_matvec's fixed row blocks.
 */
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/lanczos.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/random.h"
#include "linalg/dense_helpers.h"
#include "distance/kernels.h"

namespace quorvex::linalg {

using core::EmbeddingError;

template <class T>
void csr_matvec_rows(const CompressedSparseMatrix<T>& m, const std::vector<double>& x, std::size_t first_row,
                     double* out, std::size_t len) {
    // The check is written as len <= nrow - first_row so that it cannot overflow where first_row +
    // len could.
    QV_CHECK(first_row <= m.nrow && len <= m.nrow - first_row, "csr_matvec_rows: rows out of range");
    const std::size_t nx = x.size();
    for (std::size_t i = 0; i < len; ++i) {
        const std::size_t r = first_row + i;
        double s = 0.0;
        for (std::size_t e = m.indptr[r]; e < m.indptr[r + 1]; ++e) {
            const std::size_t j = m.indices[e];
            QV_CHECK(j < nx, "csr_matvec_rows: column index out of range");
            // Each row sums its entries in stored order in f64 for either element type, so a row's
            // value does not depend on which thread computes it.
            s += static_cast<double>(m.data[e]) * x[j];
        }
        out[i] = s;
    }
}

core::Result<std::pair<std::vector<double>, core::DenseMatrix<double>>, EmbeddingError> tridiagonal_eigen(
    const std::vector<double>& alpha, const std::vector<double>& beta) {
    const std::size_t s = alpha.size();
    // beta needs at least s-1 entries; any extra trailing entries are ignored.
    QV_CHECK(s == 0 || beta.size() + 1 >= s, "tridiagonal_eigen: too few off-diagonal values");
    const auto si = static_cast<Eigen::Index>(s);
    Eigen::MatrixXd t = Eigen::MatrixXd::Zero(si, si);
    for (std::size_t i = 0; i < s; ++i) {
        t(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) = alpha[i];
        if (i + 1 < s) {
            t(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i + 1)) = beta[i];
            t(static_cast<Eigen::Index>(i + 1), static_cast<Eigen::Index>(i)) = beta[i];
        }
    }
    // Eigen returns eigenvalues in increasing order, so column c of vectors belongs to the c-th
    // smallest value.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(t);
    if (solver.info() != Eigen::Success) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EigenFailed));
    std::vector<double> values(s);
    core::DenseMatrix<double> vectors(s, s);
    for (std::size_t c = 0; c < s; ++c) {
        values[c] = solver.eigenvalues()(static_cast<Eigen::Index>(c));
        for (std::size_t r = 0; r < s; ++r)
            vectors.at(r, c) = solver.eigenvectors()(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
    }
    return std::make_pair(std::move(values), std::move(vectors));
}

namespace {

// Matrices with fewer rows than this are multiplied on the calling thread.
constexpr std::size_t kParallelMatvecFrom = 4096;
// Rows per parallel block. Each block writes only its own slice of w, so no two blocks share
// output.
constexpr std::size_t kMatvecBlock = 512;

}  // namespace

template <class T>
void csr_matvec(const CompressedSparseMatrix<T>& a, const std::vector<double>& v, std::vector<double>& w) {
    const std::size_t n = a.nrow;
    QV_CHECK(w.size() >= n, "csr_matvec: output too short");
    if (n < kParallelMatvecFrom) {
        csr_matvec_rows(a, v, 0, w.data(), n);
        return;
    }
    core::parallel_chunks(n, kMatvecBlock, [&](std::size_t, std::size_t lo, std::size_t hi) {
        csr_matvec_rows(a, v, lo, w.data() + lo, hi - lo);
    });
}

namespace {

template <class T>
core::Result<LanczosResult, EmbeddingError> lanczos_csr(const CompressedSparseMatrix<T>& a, std::size_t k,
                                                        std::uint64_t seed) {
    const std::size_t n = a.nrow;
    validate_compressed(a, "run_lanczos");
    QV_CHECK(a.ncol == n, "run_lanczos: the matrix must be square");
    // The Krylov size is 4k + 30 steps capped at n. For example, k = 2 gives 38 steps, or 20 steps
    // when n = 20.
    const std::size_t m = std::min<std::size_t>(n, 4 * k + 30);

    std::vector<double> v(n, 0.0), v_prev(n, 0.0), w(n, 0.0), alpha(m, 0.0), beta(m, 0.0);
    // The basis is n x m and column-major; column j starts at j*n.
    std::vector<double> basis(core::DenseMatrix<double>::checked_size(n, m), 0.0);

    core::ChaCha12 rng(seed);
    // The start vector comes from ChaCha12(seed), so equal seeds repeat the whole run.
    for (std::size_t i = 0; i < n; ++i) v[i] = core::u53(rng.next_u64()) - 0.5;
    normalise_vector(v);

    std::size_t s = 0;
    double next_beta = 0.0;
    std::vector<double> next;
    for (std::size_t j = 0;; ++j) {
        // The current unit vector is stored before the product, so the re-orthogonalisation below
        // also removes w's component along v_j.
        double* col_j = basis.data() + j * n;
        std::copy(v.begin(), v.end(), col_j);
        csr_matvec(a, v, w);
        alpha[j] = dot_checked(w, v);
        if (j == 0) {
            const double a0 = alpha[0];
            for (std::size_t r = 0; r < n; ++r) w[r] = w[r] - a0 * v[r];
        } else {
            const double aj = alpha[j], bj = beta[j - 1];
            // Three-term recurrence: w = A v_j − alpha_j v_j − beta_{j−1} v_{j−1}.
            for (std::size_t r = 0; r < n; ++r) w[r] = (w[r] - aj * v[r]) - bj * v_prev[r];
        }
        // One pass against every stored column removes the loss of orthogonality that the
        // three-term step accumulates in floating point. w is updated after each projection, so
        // later projections see the reduced vector.
        for (std::size_t i = 0; i <= j; ++i) {
            const double* col_i = basis.data() + i * n;
            const double c = distance::dot<double>(w.data(), col_i, n);
            for (std::size_t r = 0; r < n; ++r) w[r] -= c * col_i[r];
        }
        beta[j] = std::sqrt(dot_checked(w, w));
        // A residual this small means the basis spans an invariant subspace, so the run stops with
        // s = j+1 steps and leaves next empty.
        if (beta[j] < 1e-12) {
            s = j + 1;
            next_beta = beta[j];
            break;
        }
        std::swap(v_prev, v);
        // After the two swaps, v_prev holds v_j, v holds the new residual, and w holds the old
        // v_prev buffer.
        std::swap(v, w);  // w is overwritten by the next product
        normalise_vector(v);
        // The last beta is not part of T. It is kept as next_beta together with the normalised
        // next vector.
        if (j + 1 == m) {
            s = m;
            next_beta = beta[j];
            next = v;
            break;
        }
    }

    alpha.resize(s);
    // A tridiagonal T of s steps uses only beta[0 .. s-2].
    beta.resize(s > 0 ? s - 1 : 0);
    auto eig = tridiagonal_eigen(alpha, beta);
    if (!eig) return core::make_err(std::move(eig).error());
    LanczosResult out;
    out.tri_eigenvalues = std::move(eig.value().first);
    out.tri_eigenvectors = std::move(eig.value().second);
    // Drops the unused columns when the run stopped early.
    basis.resize(n * s);
    out.basis = std::move(basis);
    out.n_steps = s;
    out.n = n;
    out.next_beta = next_beta;
    out.next_vector = std::move(next);
    return out;
}

}  // namespace

template <class T>
core::Result<LanczosResult, EmbeddingError> run_lanczos(const CompressedSparseMatrix<T>& matrix, std::size_t k,
                                                        std::uint64_t seed) {
    // An empty matrix is reported before any validation or conversion.
    if (matrix.nrow == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    if (matrix.is_csr()) return lanczos_csr(matrix, k, seed);
    // Non-CSR input is converted first; the converted copy lives only for this call.
    return lanczos_csr(to_csr(matrix), k, seed);
}

core::Result<RitzPairs, EmbeddingError> ritz_pairs(const LanczosResult& result, std::size_t k, bool largest) {
    const std::size_t s = result.n_steps;
    const std::size_t n = result.n;
    QV_CHECK(result.tri_eigenvalues.size() == s && result.basis.size() == n * s &&
                 result.tri_eigenvectors.nrow() == s && result.tri_eigenvectors.ncol() == s,
             "ritz_pairs: inconsistent Lanczos result");
    for (double x : result.tri_eigenvalues)
        if (!std::isfinite(x)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EigenFailed));

    // Indices are sorted rather than values, so each Ritz value stays paired with its tridiagonal
    // eigenvector. stable_sort keeps equal values in the solver's order.
    std::vector<std::size_t> order(s);
    std::iota(order.begin(), order.end(), 0);
    const auto& ev = result.tri_eigenvalues;
    if (largest)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return ev[x] > ev[y]; });
    else
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return ev[x] < ev[y]; });

    // At most s pairs exist, so a k larger than the number of steps yields fewer columns.
    const std::size_t p = std::min(s, k);
    RitzPairs out;
    out.values.reserve(p);
    out.rows.assign(n, std::vector<float>(p, 0.0f));
    std::vector<double> x(n);
    for (std::size_t q = 0; q < p; ++q) {
        const std::size_t c = order[q];
        std::fill(x.begin(), x.end(), 0.0);
        // Ritz vector x = V y_c: the basis columns weighted by column c of the tridiagonal
        // eigenvectors.
        for (std::size_t col = 0; col < s; ++col) {
            const double coef = result.tri_eigenvectors(col, c);
            const double* b = result.basis.data() + col * n;
            for (std::size_t i = 0; i < n; ++i) x[i] += b[i] * coef;
        }
        double ss = 0.0;
        for (double xi : x) ss += xi * xi;
        // Renormalises x to unit length; an all-zero x is left unchanged rather than divided by
        // zero.
        if (ss > 0.0) {
            const double norm = std::sqrt(ss);
            for (double& xi : x) xi /= norm;
        }
        out.values.push_back(static_cast<float>(ev[c]));
        // Output is stored point by point: rows[i][q] is component i of pair q, in f32.
        for (std::size_t i = 0; i < n; ++i) out.rows[i][q] = static_cast<float>(x[i]);
    }
    return out;
}

template <class T>
core::Result<RitzPairs, EmbeddingError> lanczos_eigen(const CompressedSparseMatrix<T>& matrix, std::size_t k,
                                                      std::uint64_t seed) {
    auto res = run_lanczos(matrix, k, seed);
    if (!res) return core::make_err(std::move(res).error());
    return ritz_pairs(res.value(), k, true);
}

// Explicit instantiations for float and double matrices; tridiagonal_eigen and ritz_pairs are not
// templates.
#define QV_INSTANTIATE(T)                                                                                        \
    template void csr_matvec_rows<T>(const CompressedSparseMatrix<T>&, const std::vector<double>&, std::size_t, \
                                     double*, std::size_t);                                                      \
    template void csr_matvec<T>(const CompressedSparseMatrix<T>&, const std::vector<double>&,                 \
                                std::vector<double>&);                                                       \
    template core::Result<LanczosResult, EmbeddingError> run_lanczos<T>(const CompressedSparseMatrix<T>&,       \
                                                                        std::size_t, std::uint64_t);             \
    template core::Result<RitzPairs, EmbeddingError> lanczos_eigen<T>(const CompressedSparseMatrix<T>&,         \
                                                                      std::size_t, std::uint64_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
