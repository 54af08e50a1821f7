// Kernels that run over fixed chunks on the worker pool; results do not
// depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::linalg {

// Fills the interpolation kernel grid of the FFT gradient in place: for rows
// r = 1 .. R and columns c = 1 .. C, with dy = row_offsets[r-1] and
// dx = col_offsets[c-1], K = 1 / ((dx^2 + 1) + dy^2); mode 0 writes K,
// mode 1 K^2 dx, any other mode K^2 dy. Row 0 and column 0 are untouched.
// A row shorter than C + 1 cells is an internal fault.
template <class T>
void fft_kernel_grid(std::vector<T>& grid, std::size_t row_len, const std::vector<T>& row_offsets,
                     const std::vector<T>& col_offsets, std::uint32_t mode);

// Chunk size of count_strong_edges.
constexpr std::size_t kStrongEdgeChunk = 16384;

// Number of values >= x in each chunk [first_chunk, last_chunk) of 16384
// values. A chunk beyond the values is an internal fault.
template <class T>
std::vector<std::uint64_t> count_strong_edges(const std::vector<T>& values, T x, std::size_t first_chunk,
                                              std::size_t last_chunk);

// Row-major copy of a (possibly strided) dense matrix.
template <class T>
std::vector<T> matrix_to_flat_rows(const core::DenseMatrix<T>& m);

// Euclidean norm of every row (summation order follows the instruction-set
// level).
template <class T>
std::vector<T> row_l2_norms(const std::vector<std::vector<T>>& rows);

// sqrt(x) for x > 0, else 0, in every list (buffers are reused).
template <class T>
std::vector<std::vector<T>> sqrt_positive_lists(std::vector<std::vector<T>> lists);

}  // namespace quorvex::linalg
