// Row operations on compressed sparse matrices: row normalisation to a
// row-stochastic matrix and the sum of a chosen set of rows.
#pragma once

#include <cstddef>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

// Scales every row with a positive sum s by 1 / s (computed once per row).
// Rows that are empty or sum to zero, a negative value or NaN are left as
// they are. Error: NotCsr (the matrix is then unchanged).
template <class T>
core::Result<core::Unit, core::EmbeddingError> normalise_rows(CompressedSparseMatrix<T>& matrix);

// Column indices (ascending) and sums over the listed major lines; a line
// listed twice is added twice. On a CSC matrix this sums columns and returns
// row indices. An index beyond the major count is an internal fault.
template <class T>
struct SelectedRowSums {
    std::vector<std::size_t> columns;
    std::vector<T> sums;
};

template <class T>
SelectedRowSums<T> sum_selected_rows(const CompressedSparseMatrix<T>& matrix, const std::vector<std::size_t>& rows);

}  // namespace quorvex::linalg
