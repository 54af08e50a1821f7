#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/restarted_lanczos.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/fault.h"
#include "core/parallel.h"
#include "distance/kernels.h"
#include "linalg/dense_helpers.h"
#include "linalg/lanczos.h"

namespace quorvex::linalg {

using core::EmbeddingError;

namespace {

constexpr std::size_t kParallelFrom = 4096;
constexpr std::size_t kRowBlock = 1024;

// Indices of the Ritz values, wanted end first (stable: ties keep the
// solver's ascending order).
std::vector<std::size_t> wanted_order(const std::vector<double>& values, SpectrumEnd which) {
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    if (which == SpectrumEnd::Largest)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return values[x] > values[y]; });
    else
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return values[x] < values[y]; });
    return order;
}

// Runs body(lo, hi) over fixed row blocks, in parallel for long vectors.
template <class F>
void over_rows(std::size_t n, F&& body) {
    if (n < kParallelFrom) {
        body(std::size_t{0}, n);
        return;
    }
    core::parallel_chunks(n, kRowBlock, [&](std::size_t, std::size_t lo, std::size_t hi) { body(lo, hi); });
}

// out[:, q] = sum over col < j of basis[:, col] * s(col, cols[q]), summed in
// column order for every row (the order of `ritz_pairs`).
void combine_columns(const std::vector<double>& basis, std::size_t n, std::size_t j, const Eigen::MatrixXd& s,
                     const std::vector<std::size_t>& cols, double* out) {
    const std::size_t p = cols.size();
    over_rows(n, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t q = 0; q < p; ++q) {
            double* x = out + q * n;
            std::fill(x + lo, x + hi, 0.0);
            const auto c = static_cast<Eigen::Index>(cols[q]);
            for (std::size_t col = 0; col < j; ++col) {
                const double coef = s(static_cast<Eigen::Index>(col), c);
                const double* b = basis.data() + col * n;
                for (std::size_t i = lo; i < hi; ++i) x[i] += b[i] * coef;
            }
        }
    });
}

// w <- w - V h over the first j columns of the basis, h = V^T w; returns h.
std::vector<double> project_out(const std::vector<double>& basis, std::size_t n, std::size_t j,
                                std::vector<double>& w) {
    std::vector<double> h(j, 0.0);
    if (n < kParallelFrom) {
        for (std::size_t i = 0; i < j; ++i) h[i] = distance::dot<double>(w.data(), basis.data() + i * n, n);
    } else {
        core::parallel_for(0, j, [&](std::size_t i) { h[i] = distance::dot<double>(w.data(), basis.data() + i * n, n); });
    }
    over_rows(n, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> acc(hi - lo, 0.0);
        for (std::size_t i = 0; i < j; ++i) {
            const double c = h[i];
            const double* b = basis.data() + i * n;
            for (std::size_t r = lo; r < hi; ++r) acc[r - lo] += b[r] * c;
        }
        for (std::size_t r = lo; r < hi; ++r) w[r] -= acc[r - lo];
    });
    return h;
}

template <class T>
core::Result<RestartedLanczosResult, EmbeddingError> restarted_csr(const CompressedSparseMatrix<T>& a,
                                                                   const RestartedLanczosParams& params) {
    const std::size_t n = a.nrow;
    const std::size_t k = std::max(params.krylov_pairs, params.wanted);
    auto first = run_lanczos(a, k, params.seed);
    if (!first) return core::make_err(std::move(first).error());
    LanczosResult& lr = first.value();

    const std::size_t m = std::min<std::size_t>(n, 4 * k + 30);  // basis capacity, as in the first pass
    std::size_t j = lr.n_steps;
    std::vector<double> basis = std::move(lr.basis);
    basis.resize(core::DenseMatrix<double>::checked_size(n, m), 0.0);
    std::vector<double> theta = std::move(lr.tri_eigenvalues);
    Eigen::MatrixXd s(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
    for (std::size_t r = 0; r < j; ++r)
        for (std::size_t c = 0; c < j; ++c)
            s(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = lr.tri_eigenvectors(r, c);
    // A V = V T + u c^T: the coupling of the basis to the residual vector u.
    std::vector<double> coupling(j, 0.0);
    if (j > 0) coupling[j - 1] = lr.next_beta;
    std::vector<double> u = std::move(lr.next_vector);

    RestartedLanczosResult out;
    out.n = n;
    out.products = j;
    std::vector<double> scratch(core::DenseMatrix<double>::checked_size(n, m), 0.0);
    std::vector<double> w(n, 0.0);

    for (;;) {
        for (double x : theta)
            if (!std::isfinite(x)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EigenFailed));
        const auto order = wanted_order(theta, params.which);
        const std::size_t p = std::min(params.wanted, j);
        double scale = 0.0;
        for (double x : theta) scale = std::max(scale, std::fabs(x));
        std::vector<double> residuals(p, 0.0);
        double largest = 0.0;
        for (std::size_t q = 0; q < p; ++q) {
            double r = 0.0;
            for (std::size_t col = 0; col < j; ++col)
                r += coupling[col] * s(static_cast<Eigen::Index>(col), static_cast<Eigen::Index>(order[q]));
            residuals[q] = std::fabs(r);
            largest = std::max(largest, residuals[q]);
        }
        const bool converged = u.empty() || largest <= params.residual_target * scale;
        // Ritz vectors kept over a restart: the wanted ones and as many of
        // their neighbours as fill half the basis.
        const std::size_t kept = std::max(p, p + (m - p) / 2);
        const bool can_restart = j == m && kept + 1 < m && kept <= j;
        const bool in_budget =
            out.products + (m - kept) <= params.max_products && out.cycles < params.max_cycles;
        if (converged || !can_restart || !in_budget) {
            std::vector<std::size_t> cols(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(p));
            out.vectors.assign(core::DenseMatrix<double>::checked_size(n, p), 0.0);
            combine_columns(basis, n, j, s, cols, out.vectors.data());
            for (std::size_t q = 0; q < p; ++q) {
                double* x = out.vectors.data() + q * n;
                double ss = 0.0;
                for (std::size_t i = 0; i < n; ++i) ss += x[i] * x[i];
                if (ss > 0.0) {
                    const double norm = std::sqrt(ss);
                    for (std::size_t i = 0; i < n; ++i) x[i] /= norm;
                }
                out.values.push_back(theta[order[q]]);
            }
            out.residuals = std::move(residuals);
            out.largest_residual = largest;
            out.scale = scale;
            out.converged = converged;
            return out;
        }

        // Thick restart: V <- V S_kept, T <- diag(theta_kept), c <- S_kept^T c.
        std::vector<std::size_t> cols(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept));
        combine_columns(basis, n, j, s, cols, scratch.data());
        std::swap(basis, scratch);
        Eigen::MatrixXd t = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
        std::vector<double> c(kept, 0.0);
        for (std::size_t q = 0; q < kept; ++q) {
            const auto sq = static_cast<Eigen::Index>(cols[q]);
            t(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q)) = theta[cols[q]];
            double acc = 0.0;
            for (std::size_t col = 0; col < j; ++col) acc += s(static_cast<Eigen::Index>(col), sq) * coupling[col];
            c[q] = acc;
        }
        j = kept;
        ++out.cycles;

        // Extend the basis back to m vectors.
        while (j < m) {
            std::copy(u.begin(), u.end(), basis.begin() + static_cast<std::ptrdiff_t>(j * n));
            const auto jj = static_cast<Eigen::Index>(j);
            for (std::size_t i = 0; i < j; ++i) {
                t(static_cast<Eigen::Index>(i), jj) = c[i];
                t(jj, static_cast<Eigen::Index>(i)) = c[i];
            }
            csr_matvec(a, u, w);
            ++out.products;
            const auto h1 = project_out(basis, n, j + 1, w);
            const auto h2 = project_out(basis, n, j + 1, w);
            t(jj, jj) = h1[j] + h2[j];
            const double beta = std::sqrt(dot_checked(w, w));
            c.assign(j + 1, 0.0);
            ++j;
            if (beta < 1e-12) {
                u.clear();  // the basis spans an invariant subspace
                break;
            }
            c[j - 1] = beta;
            for (std::size_t r = 0; r < n; ++r) u[r] = w[r] / beta;
        }
        coupling = std::move(c);

        const auto tj = t.topLeftCorner(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(tj);
        if (solver.info() != Eigen::Success)
            return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EigenFailed));
        theta.assign(solver.eigenvalues().data(), solver.eigenvalues().data() + j);
        s = solver.eigenvectors();
    }
}

}  // namespace

template <class T>
core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos(const CompressedSparseMatrix<T>& matrix,
                                                                      const RestartedLanczosParams& params) {
    if (matrix.nrow == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    validate_compressed(matrix, "restarted_lanczos");
    QV_CHECK(matrix.ncol == matrix.nrow, "restarted_lanczos: the matrix must be square");
    if (matrix.is_csr()) return restarted_csr(matrix, params);
    return restarted_csr(to_csr(matrix), params);
}

template core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos<float>(
    const CompressedSparseMatrix<float>&, const RestartedLanczosParams&);
template core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos<double>(
    const CompressedSparseMatrix<double>&, const RestartedLanczosParams&);

}  // namespace quorvex::linalg
