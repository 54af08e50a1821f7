// Bulk copies between column-major double storage and DenseMatrix values,
// serial below 65536 elements and in tiles of at most 32768 elements on the
// worker pool above. Tiles write disjoint ranges, so results never depend on
// the thread count.
#pragma once

#include <cstddef>

#include "core/dense_matrix.h"

namespace quorvex::core {

constexpr std::size_t kCopySerialBelow = 65536;
constexpr std::size_t kCopyTile = 32768;

// One tile of the f64 -> f32 copy: rows [row_lo, row_hi) of columns
// [col_lo, col_hi). Both matrices must have contiguous columns.
void copy_block_to_f32(const DenseMatrix<double>& src, DenseMatrix<float>& dst, std::size_t row_lo,
                       std::size_t row_hi, std::size_t col_lo, std::size_t col_hi);

// A new 32-bit matrix with every element of `src` rounded to nearest.
// Column blocks of max(1, 32768 / nrow) columns, row chunks of
// min(nrow, 32768) rows.
DenseMatrix<float> copy_to_f32(const DenseMatrix<double>& src);

// Writes element (i, j) of `m` to out[i + j * nrow] (out holds nrow * ncol
// values). Contiguous sources go in flat chunks of 32768 slots, strided ones
// in chunks of 8 whole columns.
template <class Src, class Dst>
void copy_to_col_major(const DenseMatrix<Src>& m, Dst* out);

}  // namespace quorvex::core
