// Lanczos eigensolver with full re-orthogonalisation for a few extreme
// eigenpairs of a sparse symmetric matrix. The iteration runs in f64 for both
// matrix types; the Ritz pairs are delivered in f32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

struct LanczosResult {
    std::vector<double> tri_eigenvalues;        // one per step, in the solver's order
    core::DenseMatrix<double> tri_eigenvectors;  // s x s, column c belongs to value c
    std::vector<double> basis;                   // n x s, column-major
    std::size_t n_steps = 0;                     // s
    std::size_t n = 0;
    // The residual of the run: A V = V T + next_beta * next_vector * e_s^T.
    // next_vector (unit length) is empty when the run stopped on a small beta
    // (the basis spans an invariant subspace).
    double next_beta = 0.0;
    std::vector<double> next_vector;
};

struct RitzPairs {
    std::vector<float> values;             // p values in the selected order
    std::vector<std::vector<float>> rows;  // n rows of p components
};

// Krylov size, start vector from ChaCha12(seed), three-term step, one full
// re-orthogonalisation pass per step, stop at beta < 1e-12 or m steps.
// Errors: EmptyData (n = 0), EigenFailed (tridiagonal solve failed).
template <class T>
core::Result<LanczosResult, core::EmbeddingError> run_lanczos(const CompressedSparseMatrix<T>& matrix, std::size_t k,
                                                              std::uint64_t seed);

// Eigen-decomposition of the symmetric tridiagonal matrix with diagonal
// `alpha` and off-diagonal `beta`. Error: EigenFailed.
core::Result<std::pair<std::vector<double>, core::DenseMatrix<double>>, core::EmbeddingError> tridiagonal_eigen(
    const std::vector<double>& alpha, const std::vector<double>& beta);

// The first min(s, k) Ritz pairs, largest or smallest eigenvalue first
// (stable order). Non-finite eigenvalue estimates give EigenFailed.
core::Result<RitzPairs, core::EmbeddingError> ritz_pairs(const LanczosResult& result, std::size_t k, bool largest);

// run_lanczos followed by ritz_pairs with the largest values first.
template <class T>
core::Result<RitzPairs, core::EmbeddingError> lanczos_eigen(const CompressedSparseMatrix<T>& matrix, std::size_t k,
                                                            std::uint64_t seed);

// out[i] = sum over row first_row + i of data[e] * x[indices[e]], in f64.
// Rows or column indices out of range are internal faults.
template <class T>
void csr_matvec_rows(const CompressedSparseMatrix<T>& matrix, const std::vector<double>& x, std::size_t first_row,
                     double* out, std::size_t len);

// w[0, n) = A v for the CSR matrix A (n rows), in f64; in parallel over fixed
// row blocks from 4096 rows (the same bits at any thread count).
template <class T>
void csr_matvec(const CompressedSparseMatrix<T>& matrix, const std::vector<double>& v, std::vector<double>& w);

}  // namespace quorvex::linalg
