// Entry of the solvers that take a square sparse matrix: an empty matrix is
// refused with EmptyData, a malformed or non-square one is an internal fault,
// and the solver then runs on the matrix itself when it is CSR, otherwise on a
// CSR copy.
#pragma once

#include <string>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

template <class T, class Solve>
auto on_square_csr(const CompressedSparseMatrix<T>& matrix, const char* who, Solve&& solve)
    -> decltype(solve(matrix)) {
    if (matrix.nrow == 0) return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::EmptyData));
    validate_compressed(matrix, who);
    QV_CHECK(matrix.ncol == matrix.nrow, std::string(who) + ": the matrix must be square");
    if (matrix.is_csr()) return solve(matrix);
    return solve(to_csr(matrix));
}

}  // namespace quorvex::linalg
