// Product of two CSR matrices (row by row with a dense accumulator) and the
// integer power of a square CSR matrix.
#pragma once

#include <cstddef>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

// Per-task scratch of the row product, sized to the right factor's columns.
// At rest every flag is clear, every accumulator zero and `touched` empty.
template <class T>
struct RowWorkspace {
    explicit RowWorkspace(std::size_t ncol) : accumulator(ncol, T(0)), seen(ncol, 0) { touched.reserve(ncol / 10); }
    std::vector<T> accumulator;
    std::vector<unsigned char> seen;
    std::vector<std::size_t> touched;
};

// Row i of a x b: appends its columns (ascending) to `cols` and the values to
// `vals`. Products that cancel to zero are kept. Leaves the workspace at
// rest. The inputs must already be validated.
template <class T>
void sparse_row_product(const CompressedSparseMatrix<T>& a, const CompressedSparseMatrix<T>& b,
                        RowWorkspace<T>& workspace, std::size_t i, std::vector<std::size_t>& cols,
                        std::vector<T>& vals);

// a x b in CSR. Errors: NotCsr, SparseDimensionMismatch. Malformed inputs
// (bad indptr, index out of range) are internal faults.
template <class T>
core::Result<CompressedSparseMatrix<T>, core::EmbeddingError> sparse_matmul(const CompressedSparseMatrix<T>& a,
                                                                            const CompressedSparseMatrix<T>& b);

// m^t by binary exponentiation with the running result on the left.
// Errors, checked in this order: NotCsr, NonPositivePower (t = 0),
// SparseNotSquare (t > 1 only).
template <class T>
core::Result<CompressedSparseMatrix<T>, core::EmbeddingError> sparse_matrix_power(const CompressedSparseMatrix<T>& m,
                                                                                  std::size_t t);

}  // namespace quorvex::linalg
