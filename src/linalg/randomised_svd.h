// Truncated SVD by random projection: a Gaussian sketch of the column space,
// a few power iterations with re-orthonormalisation, and the exact thin SVD
// of the small projected matrix. Dense and sparse forms, f32 and f64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

template <class T>
struct SvdFactors {
    std::vector<T> singular_values;  // r values, non-increasing
    core::DenseMatrix<T> u;          // nrow x r
    core::DenseMatrix<T> v;          // ncol x r
};

// Dense form (any layout). Defaults: oversampling min(k, 10), 2 power
// iterations. Returns all l = min(nrow, ncol, k + p) components; k = 0 gives
// empty factors. Error: SvdFailed.
template <class T>
core::Result<SvdFactors<T>, core::EmbeddingError> randomised_svd(const core::DenseMatrix<T>& matrix, std::size_t k,
                                                                 std::uint64_t seed,
                                                                 std::optional<std::size_t> oversampling = {},
                                                                 std::optional<std::size_t> n_power_iter = {});

// Sparse form (either format; never densified). Defaults: oversampling 10,
// 2 power iterations. Returns exactly k components. Error: SvdFailed, also
// when k exceeds min(nrow, ncol) or the matrix has no rows or columns.
template <class T>
core::Result<SvdFactors<T>, core::EmbeddingError> sparse_randomised_svd(
    const CompressedSparseMatrix<T>& matrix, std::size_t k, std::uint64_t seed,
    std::optional<std::size_t> oversampling = {}, std::optional<std::size_t> n_power_iter = {});

// Product of a compressed matrix read by major lines (CSR; a CSC matrix is
// read as the CSR of its transpose) with a row-major block b of `width`
// values per row. Returns the row-major (major count x width) product, sums
// in T in stored order. An index beyond b's rows is an internal fault.
template <class T>
std::vector<T> csr_times_dense(const CompressedSparseMatrix<T>& csr, const std::vector<T>& b, std::size_t width);

}  // namespace quorvex::linalg
