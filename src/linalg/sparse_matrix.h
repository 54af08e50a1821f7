// Sparse matrices: the compressed row / column form that the sparse products,
// the eigensolver and the diffusion operators work on, and the triplet form in
// which graph builders hand over a square matrix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::linalg {

// Which dimension is compressed.
enum class SparseFormat : std::uint8_t { CSC = 0, CSR = 1 };

// Compressed sparse matrix. In CSR the major lines are rows and `indices`
// holds column indices; in CSC the major lines are columns and `indices`
// holds row indices. Line m occupies positions indptr[m] .. indptr[m+1]-1.
// Repeated (row, column) pairs are allowed and never merged.
template <class T>
struct CompressedSparseMatrix {
    std::vector<T> data;
    std::vector<std::size_t> indices;
    std::vector<std::size_t> indptr;
    std::size_t nrow = 0;
    std::size_t ncol = 0;
    SparseFormat format = SparseFormat::CSR;

    std::size_t major_count() const { return format == SparseFormat::CSR ? nrow : ncol; }
    std::size_t minor_count() const { return format == SparseFormat::CSR ? ncol : nrow; }
    std::size_t nnz() const { return data.size(); }
    bool is_csr() const { return format == SparseFormat::CSR; }
};

// Square n x n matrix as (row, column, value) triplets in any order.
template <class T>
struct CooMatrix {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> cols;
    std::vector<T> values;
    std::size_t n = 0;
};

// CSR matrix from copies of the three arrays; nothing is checked.
template <class T>
CompressedSparseMatrix<T> csr_from_parts(const std::vector<T>& data, const std::vector<std::size_t>& indices,
                                         const std::vector<std::size_t>& indptr, std::size_t nrow, std::size_t ncol);

// CSR matrix assembled from per-row (columns, values) lists in row order;
// columns stay as given (unsorted, repeats kept) and are not checked against
// ncol. The two lists of a row must have equal length (internal fault).
template <class T>
struct SparseRow {
    std::vector<std::size_t> columns;
    std::vector<T> values;
};
template <class T>
CompressedSparseMatrix<T> csr_from_rows(const std::vector<SparseRow<T>>& rows, std::size_t ncol);

// Transpose in the format of `m` (the minor indices of every line ascend).
template <class T>
CompressedSparseMatrix<T> csr_transpose(const CompressedSparseMatrix<T>& m);

// The n x n CSR form of a triplet matrix. Sorted input (by row, then column)
// is copied as it is; other input is ordered by (row, column, input position),
// so repeated pairs keep their input order. A row or column index not below n
// is an internal fault.
template <class T>
CompressedSparseMatrix<T> coo_to_csr(const CooMatrix<T>& coo);

// Deep copy in CSR / CSC (a counting transposition when the format differs;
// the minor indices of every line of the result then ascend).
template <class T>
CompressedSparseMatrix<T> to_csr(const CompressedSparseMatrix<T>& m);
template <class T>
CompressedSparseMatrix<T> to_csc(const CompressedSparseMatrix<T>& m);
template <class T>
CompressedSparseMatrix<T> switch_format(const CompressedSparseMatrix<T>& m);

// Dense column-major copy; a repeated (row, column) pair keeps the value
// stored last.
template <class T>
core::DenseMatrix<T> sparse_to_dense(const CompressedSparseMatrix<T>& m);

// Rows [columns[0][i], columns[1][i]] for i in [start, end).
template <class T>
std::vector<std::array<T, 2>> coordinate_rows(const std::vector<std::vector<T>>& columns, std::size_t start,
                                              std::size_t end);

// Checks the structure of a compressed matrix (indptr length, monotonicity,
// end, index bounds) in one pass; a violation is an internal fault whose text
// starts with `what`.
template <class T>
void validate_compressed(const CompressedSparseMatrix<T>& m, const char* what);

}  // namespace quorvex::linalg
