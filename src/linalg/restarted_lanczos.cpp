/*
 * Finds a few extreme eigenpairs of a symmetric operator by Lanczos iteration with thick restarts.
 * A first pass from run_lanczos, or a fresh start vector for a function operator, fills a
 * KrylovState. thick_restarts then loops: it reads the Ritz pairs of the projected matrix and
 * either delivers the wanted ones or shrinks the basis to the kept Ritz vectors, then extends it
 * again with fully re-orthogonalised Lanczos steps. The state is changed in place, which is how a
 * KrylovFirstPass is continued. EIGEN_DONT_PARALLELIZE is defined before Eigen is included, which
 * turns off Eigen's own threading.
 */
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/restarted_lanczos.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/random.h"
#include "distance/kernels.h"
#include "linalg/dense_helpers.h"
#include "linalg/lanczos.h"
#include "linalg/square_csr.h"

namespace quorvex::linalg {

using core::EmbeddingError;

namespace {

// Vectors shorter than this stay on the calling thread. Longer ones are split into blocks of
// kRowBlock rows, a split that does not depend on the thread count, and each row's sum is taken
// inside one block in a fixed order.
constexpr std::size_t kParallelFrom = 4096;
constexpr std::size_t kRowBlock = 1024;

// Indices of the Ritz values, wanted end first (stable: ties keep the
// solver's ascending order).
std::vector<std::size_t> wanted_order(const std::vector<double>& values, SpectrumEnd which) {
    // Sorting indices rather than values lets callers map each wanted position back to its column
    // of the eigenvector matrix. Example: values {1, 3, 3, 2} with Largest give {1, 2, 3, 0}; with
    // Smallest they give {0, 3, 1, 2}.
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
    // body must write only rows lo to hi - 1, since blocks may run at the same time.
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
            // Output column q occupies out[q n, (q + 1) n), so out needs cols.size() * n values.
            // Each block clears its own rows before adding, so out may hold anything on entry.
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

// The first cols.size() columns of the basis <- the combinations of
// `combine_columns`, in place: every row block is combined into a small buffer
// and written back (the same sums in the same order, without a second basis).
void combine_columns_in_place(std::vector<double>& basis, std::size_t n, std::size_t j, const Eigen::MatrixXd& s,
                              const std::vector<std::size_t>& cols) {
    const std::size_t p = cols.size();
    over_rows(n, [&](std::size_t lo, std::size_t hi) {
        const std::size_t len = hi - lo;
        // Writing in place works because a block reads only its own rows of the j source columns
        // and writes those rows of the first p columns after all its reads. This needs p <= j,
        // which the restart condition checks through kept <= j.
        std::vector<double> block(len * p, 0.0);
        for (std::size_t q = 0; q < p; ++q) {
            double* x = block.data() + q * len;
            const auto c = static_cast<Eigen::Index>(cols[q]);
            for (std::size_t col = 0; col < j; ++col) {
                const double coef = s(static_cast<Eigen::Index>(col), c);
                const double* b = basis.data() + col * n + lo;
                for (std::size_t i = 0; i < len; ++i) x[i] += b[i] * coef;
            }
        }
        for (std::size_t q = 0; q < p; ++q)
            std::copy(block.begin() + static_cast<std::ptrdiff_t>(q * len),
                      block.begin() + static_cast<std::ptrdiff_t>((q + 1) * len),
                      basis.begin() + static_cast<std::ptrdiff_t>(q * n + lo));
    });
}

// w <- w - V h over the first j columns of the basis, h = V^T w; returns h.
std::vector<double> project_out(const std::vector<double>& basis, std::size_t n, std::size_t j,
                                std::vector<double>& w) {
    std::vector<double> h(j, 0.0);
    // All j dot products use the unchanged w (classical Gram-Schmidt), so they can run in
    // parallel, one column each.
    if (n < kParallelFrom) {
        for (std::size_t i = 0; i < j; ++i) h[i] = distance::dot<double>(w.data(), basis.data() + i * n, n);
    } else {
        core::parallel_for(0, j, [&](std::size_t i) { h[i] = distance::dot<double>(w.data(), basis.data() + i * n, n); });
    }
    // Each row's correction is summed in column order in a local buffer and subtracted once, so
    // the result per row does not depend on how rows are split.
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

// The Krylov state a cycle starts from: A V = V T + u coupling^T with the
// first j columns of V, T = S diag(theta) S^T.
}  // namespace

struct KrylovState {
    // Number of basis columns in use. The extension loop grows it to m, and a restart cuts it to
    // the kept count.
    std::size_t j = 0;
    std::size_t m = 0;          // basis capacity
    std::size_t products = 0;   // matrix-vector products so far
    std::size_t cycles = 0;     // restart cycles so far
    std::vector<double> basis;  // n x m, column-major
    // Ritz values of the j by j projected matrix, ascending as Eigen's self-adjoint solver returns
    // them.
    std::vector<double> theta;
    // Eigenvectors of the projected matrix, one per column, matching theta.
    Eigen::MatrixXd s;
    // Length j: the component of A V along u for each basis column. The residual of Ritz pair q is
    // |coupling . s[:, q]|.
    std::vector<double> coupling;
    std::vector<double> u;  // unit residual direction; empty once the basis is invariant
};

namespace {

// Thick-restart cycles from `st` with w = apply(u) as the operator. A state
// with j = 0 starts a plain Lanczos run from u. The state is left as it is
// when the pairs are delivered before any cycle, so that a later call with a
// larger budget can continue it.
template <class Apply>
core::Result<RestartedLanczosResult, EmbeddingError> thick_restarts(Apply&& apply, std::size_t n, KrylovState& st,
                                                                    const RestartedLanczosParams& params) {
    const std::size_t m = st.m;
    std::size_t& j = st.j;
    std::vector<double>& basis = st.basis;
    // Grows the basis to its full n by m size; columns already filled by the first pass are kept.
    basis.resize(core::DenseMatrix<double>::checked_size(n, m), 0.0);
    std::vector<double> w;
    RestartedLanczosResult out;
    out.n = n;
    // With j = 0 the first loop turn skips the Ritz check, which needs a projected matrix, and
    // goes straight to extending from u.
    bool fresh = j == 0;

    for (;;) {
        Eigen::MatrixXd t = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
        std::vector<double> c;
        if (!fresh) {
            for (double x : st.theta)
                if (!std::isfinite(x)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EigenFailed));
            const auto order = wanted_order(st.theta, params.which);
            const std::size_t p = std::min(params.wanted, j);
            double scale = 0.0;
            for (double x : st.theta) scale = std::max(scale, std::fabs(x));
            std::vector<double> residuals(p, 0.0);
            double largest = 0.0;
            bool all_small = true;
            // Because u is a unit vector, the residual of a Ritz pair is |coupling^T s_q| and
            // needs no product with A. Example: coupling (0, 0, 0.5) and a Ritz vector whose last
            // component is 0.1 give 0.05.
            for (std::size_t q = 0; q < p; ++q) {
                double r = 0.0;
                for (std::size_t col = 0; col < j; ++col)
                    r += st.coupling[col] * st.s(static_cast<Eigen::Index>(col), static_cast<Eigen::Index>(order[q]));
                residuals[q] = std::fabs(r);
                largest = std::max(largest, residuals[q]);
                if (params.per_pair_target && residuals[q] > params.residual_target * std::fabs(st.theta[order[q]]))
                    all_small = false;
            }
            // An empty u means a step found beta below 1e-12, so the basis spans an invariant
            // subspace and its Ritz pairs are exact.
            const bool converged = st.u.empty() || (params.per_pair_target
                                                        ? all_small
                                                        : largest <= params.residual_target * scale);
            // Ritz vectors kept over a restart: the wanted ones and as many of
            // their neighbours as fill half the basis.
            const std::size_t kept = std::max(p, p + (m - p) / 2);
            // A restart needs a full basis and room for the residual vector plus at least one more
            // step after the kept vectors. A shorter basis means the first pass or the last
            // extension stopped early.
            const bool can_restart = j == m && kept + 1 < m && kept <= j;
            // A cycle starts only if its whole extension fits the budget. With max_products 0 the
            // state is therefore handed back untouched, which restarted_lanczos_first_pass relies
            // on.
            const bool in_budget =
                st.products + (m - kept) <= params.max_products && st.cycles < params.max_cycles;
            if (converged || !can_restart || !in_budget) {
                std::vector<std::size_t> cols(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(p));
                out.vectors.assign(core::DenseMatrix<double>::checked_size(n, p), 0.0);
                // Ritz vectors V s_q are rebuilt from the basis, then each is scaled to unit
                // length; an all-zero column is left as it is.
                combine_columns(basis, n, j, st.s, cols, out.vectors.data());
                for (std::size_t q = 0; q < p; ++q) {
                    double* x = out.vectors.data() + q * n;
                    double ss = 0.0;
                    for (std::size_t i = 0; i < n; ++i) ss += x[i] * x[i];
                    if (ss > 0.0) {
                        const double norm = std::sqrt(ss);
                        for (std::size_t i = 0; i < n; ++i) x[i] /= norm;
                    }
                    out.values.push_back(st.theta[order[q]]);
                }
                out.residuals = std::move(residuals);
                out.largest_residual = largest;
                out.scale = scale;
                out.converged = converged;
                out.products = st.products;
                out.cycles = st.cycles;
                return out;
            }

            // Thick restart: V <- V S_kept, T <- diag(theta_kept), c <- S_kept^T c.
            std::vector<std::size_t> cols(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept));
            // The first kept basis columns become the Ritz vectors in wanted-end order. This makes
            // T diagonal, and u stays orthogonal to them.
            combine_columns_in_place(basis, n, j, st.s, cols);
            c.assign(kept, 0.0);
            for (std::size_t q = 0; q < kept; ++q) {
                const auto sq = static_cast<Eigen::Index>(cols[q]);
                t(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q)) = st.theta[cols[q]];
                double acc = 0.0;
                // New coupling of Ritz vector q to u is s_q^T coupling, the same sum used for its
                // residual above.
                for (std::size_t col = 0; col < j; ++col) acc += st.s(static_cast<Eigen::Index>(col), sq) * st.coupling[col];
                c[q] = acc;
            }
            j = kept;
            ++st.cycles;
        }
        fresh = false;
        w.resize(n);

        // Extend the basis to m vectors.
        while (j < m) {
            // u becomes the next basis column, and c gives T's off-diagonal entries in its row and
            // column. After a restart these form an arrow; on later steps they reduce to a single
            // beta.
            std::copy(st.u.begin(), st.u.end(), basis.begin() + static_cast<std::ptrdiff_t>(j * n));
            const auto jj = static_cast<Eigen::Index>(j);
            for (std::size_t i = 0; i < j; ++i) {
                t(static_cast<Eigen::Index>(i), jj) = c[i];
                t(jj, static_cast<Eigen::Index>(i)) = c[i];
            }
            apply(st.u, w);
            ++st.products;
            // Two Gram-Schmidt passes against all j + 1 columns, u included, keep the basis
            // orthogonal. The diagonal entry adds u's coefficient from both passes, the second
            // correcting the first.
            const auto h1 = project_out(basis, n, j + 1, w);
            const auto h2 = project_out(basis, n, j + 1, w);
            t(jj, jj) = h1[j] + h2[j];
            const double beta = std::sqrt(dot_checked(w, w));
            // After full re-orthogonalisation w is orthogonal to every earlier column, so c is
            // zero except beta in its last slot.
            c.assign(j + 1, 0.0);
            ++j;
            // On this break c stays all zero, so every Ritz pair at the next check has residual
            // zero.
            if (beta < 1e-12) {
                st.u.clear();  // the basis spans an invariant subspace
                break;
            }
            c[j - 1] = beta;
            for (std::size_t r = 0; r < n; ++r) st.u[r] = w[r] / beta;
        }
        st.coupling = std::move(c);

        // Only the top-left j by j block is solved, since the basis can stop before reaching m.
        const auto tj = t.topLeftCorner(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(tj);
        if (solver.info() != Eigen::Success)
            return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EigenFailed));
        st.theta.assign(solver.eigenvalues().data(), solver.eigenvalues().data() + j);
        st.s = solver.eigenvectors();
    }
}

template <class T>
core::Result<std::shared_ptr<KrylovState>, EmbeddingError> first_pass_state(const CompressedSparseMatrix<T>& a,
                                                                           const RestartedLanczosParams& params) {
    const std::size_t n = a.nrow;
    const std::size_t k = std::max(params.krylov_pairs, params.wanted);
    auto first = run_lanczos(a, k, params.seed);
    if (!first) return core::make_err(std::move(first).error());
    LanczosResult& lr = first.value();

    auto st = std::make_shared<KrylovState>();
    // k is at least wanted. Example: wanted 3 and krylov_pairs 0 give k = 3 and, for n >= 42, m =
    // 42.
    st->m = std::min<std::size_t>(n, 4 * k + 30);  // basis capacity, as in the first pass
    st->j = lr.n_steps;
    // One product per first-pass step is counted, so max_products includes the first pass.
    st->products = st->j;
    st->basis = std::move(lr.basis);
    st->theta = std::move(lr.tri_eigenvalues);
    st->s.resize(static_cast<Eigen::Index>(st->j), static_cast<Eigen::Index>(st->j));
    for (std::size_t r = 0; r < st->j; ++r)
        for (std::size_t c = 0; c < st->j; ++c)
            st->s(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = lr.tri_eigenvectors(r, c);
    st->coupling.assign(st->j, 0.0);
    // After a plain Lanczos run A V = V T + beta u e_j^T, so only the last column couples to u.
    if (st->j > 0) st->coupling[st->j - 1] = lr.next_beta;
    st->u = std::move(lr.next_vector);
    // Held by shared_ptr so a KrylovFirstPass can keep the state for restarted_lanczos_continue.
    return st;
}

template <class T>
core::Result<RestartedLanczosResult, EmbeddingError> continue_csr(const CompressedSparseMatrix<T>& a, KrylovState& st,
                                                                  const RestartedLanczosParams& params) {
    return thick_restarts([&](const std::vector<double>& x, std::vector<double>& y) { csr_matvec(a, x, y); }, a.nrow,
                          st, params);
}

template <class T>
core::Result<RestartedLanczosResult, EmbeddingError> restarted_csr(const CompressedSparseMatrix<T>& a,
                                                                   const RestartedLanczosParams& params) {
    auto st = first_pass_state(a, params);
    if (!st) return core::make_err(std::move(st).error());
    return continue_csr(a, *st.value(), params);
}

}  // namespace

template <class T>
core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos(const CompressedSparseMatrix<T>& matrix,
                                                                      const RestartedLanczosParams& params) {
    return on_square_csr(matrix, "restarted_lanczos",
                         [&](const CompressedSparseMatrix<T>& a) { return restarted_csr(a, params); });
}

core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos_operator(const LinearOperator& apply,
                                                                               std::size_t n,
                                                                               const RestartedLanczosParams& params) {
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    const std::size_t k = std::max(params.krylov_pairs, params.wanted);
    // j stays 0, so thick_restarts begins with a plain Lanczos extension from u, and products
    // count from zero.
    KrylovState st;
    st.m = std::min<std::size_t>(n, 4 * k + 30);
    st.u.resize(n);
    core::ChaCha12 rng(params.seed);
    // Entries are core::u53 of successive ChaCha12 draws shifted by -0.5, then normalised, so one
    // seed gives one start vector.
    for (std::size_t i = 0; i < n; ++i) st.u[i] = core::u53(rng.next_u64()) - 0.5;
    normalise_vector(st.u);
    return thick_restarts(apply, n, st, params);
}

template <class T>
core::Result<KrylovFirstPass, EmbeddingError> restarted_lanczos_first_pass(const CompressedSparseMatrix<T>& matrix,
                                                                           const RestartedLanczosParams& params) {
    if (matrix.nrow == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    validate_compressed(matrix, "restarted_lanczos");
    QV_CHECK(matrix.is_csr() && matrix.ncol == matrix.nrow, "restarted_lanczos: a square CSR matrix is needed");
    auto st = first_pass_state(matrix, params);
    if (!st) return core::make_err(std::move(st).error());
    // With a zero product budget no restart cycle starts, so continue_csr only reads out the
    // first-pass pairs and leaves the state as it was.
    RestartedLanczosParams single = params;
    single.max_products = 0;
    auto pairs = continue_csr(matrix, *st.value(), single);
    if (!pairs) return core::make_err(std::move(pairs).error());
    KrylovFirstPass out;
    out.pairs = std::move(pairs).value();
    out.state = std::move(st).value();
    return out;
}

template <class T>
core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos_continue(const CompressedSparseMatrix<T>& matrix,
                                                                               KrylovFirstPass& first,
                                                                               const RestartedLanczosParams& params) {
    QV_CHECK(first.state != nullptr && matrix.is_csr() && matrix.nrow == first.pairs.n,
             "restarted_lanczos: continued on another matrix");
    // continue_csr changes the shared state, so a second call on the same first pass starts from
    // the already-restarted space.
    return continue_csr(matrix, *first.state, params);
}

// Explicit instantiations for float and double matrices; the Krylov arithmetic is f64 either way.
#define QV_RESTARTED_INSTANCES(T)                                                                                  \
    template core::Result<KrylovFirstPass, EmbeddingError> restarted_lanczos_first_pass<T>(                        \
        const CompressedSparseMatrix<T>&, const RestartedLanczosParams&);                                          \
    template core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos_continue<T>(                   \
        const CompressedSparseMatrix<T>&, KrylovFirstPass&, const RestartedLanczosParams&);
QV_RESTARTED_INSTANCES(float)
QV_RESTARTED_INSTANCES(double)
#undef QV_RESTARTED_INSTANCES

template core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos<float>(
    const CompressedSparseMatrix<float>&, const RestartedLanczosParams&);
template core::Result<RestartedLanczosResult, EmbeddingError> restarted_lanczos<double>(
    const CompressedSparseMatrix<double>&, const RestartedLanczosParams&);

}  // namespace quorvex::linalg
