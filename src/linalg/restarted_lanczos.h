// Restarted Lanczos: a few extreme eigenpairs of a sparse symmetric matrix,
// delivered only with their residuals, so that callers can tell converged
// pairs from unconverged Ritz estimates.
//
// The first pass is the plain Lanczos run of `run_lanczos` (Krylov space of
// 4 k + 30 vectors). When a wanted pair's residual ||A x - theta x|| is above
// `residual_target` times the largest |Ritz value|, the iteration continues
// with thick restarts: the Ritz vectors nearest the wanted end (the wanted
// ones and as many again as fit in half the basis) are kept, the residual
// vector of the previous cycle is appended, and the basis is extended to its
// full size again by Lanczos steps with full re-orthogonalisation (classical
// Gram-Schmidt, two passes). Cycles repeat until every wanted pair converges
// or the budget of matrix-vector products is spent.
//
// Everything runs in f64. Products and re-orthogonalisation run in parallel
// over fixed chunks with fixed summation orders, so the results do not depend
// on the thread count. Pairs that converge in the first pass are exactly the
// `ritz_pairs` of `run_lanczos` (same bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

enum class SpectrumEnd { Largest, Smallest };

struct RestartedLanczosParams {
    std::size_t wanted = 1;                     // pairs wanted
    SpectrumEnd which = SpectrumEnd::Largest;   // end of the spectrum
    std::size_t krylov_pairs = 0;               // sizes the basis (4 k + 30); below `wanted` means `wanted`
    double residual_target = 1e-6;              // relative to the largest |Ritz value|
    std::size_t max_products = 20000;           // matrix-vector products, first pass included
    std::size_t max_cycles = 1000;              // restart cycles after the first pass
    std::uint64_t seed = 0;                     // start vector from ChaCha12(seed)
    // Converged when every wanted pair's residual is within residual_target
    // times its own |Ritz value| (instead of the largest one).
    bool per_pair_target = false;
};

struct RestartedLanczosResult {
    std::size_t n = 0;
    std::vector<double> values;     // min(wanted, basis) values, wanted end first (stable order)
    std::vector<double> vectors;    // n x values.size(), column-major, unit columns
    std::vector<double> residuals;  // recurrence estimate of ||A x - theta x|| per pair
    double largest_residual = 0.0;  // max of `residuals` (0 without pairs)
    double scale = 0.0;             // largest |Ritz value| of the last cycle
    bool converged = false;         // largest_residual <= residual_target * scale
    std::size_t products = 0;       // matrix-vector products used
    std::size_t cycles = 0;         // restart cycles after the first pass

    // Column q of `vectors`.
    const double* vector(std::size_t q) const { return vectors.data() + q * n; }
};

// Errors: EmptyData (n = 0), EigenFailed (a projected eigenproblem failed or
// gave non-finite values). A non-square or malformed matrix is an internal
// fault. Not converging is not an error: see `converged`.
template <class T>
core::Result<RestartedLanczosResult, core::EmbeddingError> restarted_lanczos(const CompressedSparseMatrix<T>& matrix,
                                                                            const RestartedLanczosParams& params);

// The first pass of `restarted_lanczos` on a square CSR matrix, kept open:
// `pairs` is what `restarted_lanczos` delivers with no restart at all
// (max_products 0), and `restarted_lanczos_continue` picks up the restarts
// from the same Krylov space, giving exactly the result of one
// `restarted_lanczos` call with its budget.
struct KrylovState;
struct KrylovFirstPass {
    RestartedLanczosResult pairs;
    std::shared_ptr<KrylovState> state;
};

template <class T>
core::Result<KrylovFirstPass, core::EmbeddingError> restarted_lanczos_first_pass(
    const CompressedSparseMatrix<T>& matrix, const RestartedLanczosParams& params);

// Continues at most once per first pass (the Krylov space is consumed).
template <class T>
core::Result<RestartedLanczosResult, core::EmbeddingError> restarted_lanczos_continue(
    const CompressedSparseMatrix<T>& matrix, KrylovFirstPass& first, const RestartedLanczosParams& params);

// y = A x for a symmetric operator given as a function (x and y of length n).
using LinearOperator = std::function<void(const std::vector<double>& x, std::vector<double>& y)>;

// The same restarted iteration on an operator given as a function, from the
// start vector of ChaCha12(seed), without the separate first pass.
core::Result<RestartedLanczosResult, core::EmbeddingError> restarted_lanczos_operator(
    const LinearOperator& apply, std::size_t n, const RestartedLanczosParams& params);

}  // namespace quorvex::linalg
