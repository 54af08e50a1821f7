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

// Powers of at least this size may switch to dense products.
inline constexpr std::size_t kDensePowerMinSize = 64;

// One product of the sparse kernel (with its share of sorting and assembling
// the output) costs about as much as this many multiply-adds of the dense
// tiled product. Measured on the powers of a 2000 x 2000 landmark operator
// of fill 0.05 (its square has fill 0.48): about 100 in f32 and half that in
// f64, whose dense products run at half the speed. The power switches to
// dense products when the sparse kernel would form more than n^3 / ratio
// products.
template <class T>
inline constexpr double kSparseDenseCostRatio = sizeof(T) == 4 ? 96.0 : 48.0;

// m^t by binary exponentiation with the running result on the left.
// Products run on the sparse kernel until the factors fill in, then as dense
// tiled products that keep the sparse road's pattern of stored entries (all
// values must be finite for that; otherwise the sparse kernel goes on).
// The result stores exactly the entries the sparse road stores, in ascending
// columns; the values agree with it to rounding.
// Errors, checked in this order: NotCsr, NonPositivePower (t = 0),
// SparseNotSquare (t > 1 only).
template <class T>
core::Result<CompressedSparseMatrix<T>, core::EmbeddingError> sparse_matrix_power(const CompressedSparseMatrix<T>& m,
                                                                                  std::size_t t);

// Upper bound of the bytes `sparse_matrix_power` holds at once for an n x n
// operator with nnz stored entries of `value_bytes` each, raised to t.
double matrix_power_peak_bytes(std::size_t n, std::size_t nnz, std::size_t t, std::size_t value_bytes);

}  // namespace quorvex::linalg
