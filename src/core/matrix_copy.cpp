/*
 * Converts double matrices to float and copies DenseMatrix contents into packed column-major
 * buffers. Inputs below kCopySerialBelow elements are copied on the calling thread; larger ones
 * are split into disjoint tiles or chunks on the worker pool. Each output slot is written by
 * exactly one tile, so the result does not depend on how tiles are scheduled.
 */
#include "core/matrix_copy.h"

#include <algorithm>
#include <cstdint>

#include "core/parallel.h"

namespace quorvex::core {

void copy_block_to_f32(const DenseMatrix<double>& src, DenseMatrix<float>& dst, std::size_t row_lo,
                       std::size_t row_hi, std::size_t col_lo, std::size_t col_hi) {
    // Both checks make col(j) a pointer to nrow consecutive elements, which the row loop below
    // indexes directly.
    QV_CHECK(src.row_stride() == 1, "R matrices are dense");
    QV_CHECK(dst.row_stride() == 1, "Mat columns are contiguous");
    for (std::size_t j = col_lo; j < col_hi; ++j) {
        const double* s = src.col(j);
        float* d = dst.mutable_col(j);
        // The column loop is outside, so each inner pass reads and writes contiguous memory.
        for (std::size_t i = row_lo; i < row_hi; ++i) d[i] = static_cast<float>(s[i]);
    }
}

DenseMatrix<float> copy_to_f32(const DenseMatrix<double>& src) {
    const std::size_t nrow = src.nrow(), ncol = src.ncol();
    DenseMatrix<float> out(nrow, ncol);
    const std::size_t n = DenseMatrix<double>::checked_size(nrow, ncol);
    // An empty matrix returns with its shape kept, and leaving here also guarantees nrow > 0 for
    // the division below.
    if (n == 0) return out;
    if (n < kCopySerialBelow) {
        copy_block_to_f32(src, out, 0, nrow, 0, ncol);
        return out;
    }
    // Short columns are grouped and tall ones are cut: nrow = 1000 gives 32 columns per block and
    // one row tile, while nrow = 100000 gives 1 column per block and 4 row tiles of up to 32768
    // rows.
    const std::size_t cols_per_block = std::max<std::size_t>(1, kCopyTile / nrow);
    const std::size_t rows_per_tile = std::min(nrow, kCopyTile);
    const std::size_t col_blocks = (ncol + cols_per_block - 1) / cols_per_block;
    const std::size_t row_tiles = (nrow + rows_per_tile - 1) / rows_per_tile;
    parallel_for(0, col_blocks * row_tiles, [&](std::size_t t) {
        // Tasks are ordered by column block first, so consecutive task indices cover neighbouring
        // rows of the same columns.
        const std::size_t cb = t / row_tiles, rt = t % row_tiles;
        const std::size_t c_lo = cb * cols_per_block, c_hi = std::min(ncol, c_lo + cols_per_block);
        const std::size_t r_lo = rt * rows_per_tile, r_hi = std::min(nrow, r_lo + rows_per_tile);
        copy_block_to_f32(src, out, r_lo, r_hi, c_lo, c_hi);
    });
    return out;
}

template <class Src, class Dst>
void copy_to_col_major(const DenseMatrix<Src>& m, Dst* out) {
    const std::size_t nrow = m.nrow(), ncol = m.ncol();
    const std::size_t n = DenseMatrix<Src>::checked_size(nrow, ncol);
    if (n == 0) return;
    if (m.row_stride() == 1) {
        // The chunk covers the flat output range [lo, hi), and each pass copies the part of it
        // that lies in one column: with nrow = 1000 and lo = 32768 it starts at column 32, row
        // 768, copies 232 values, then continues at row 0 of column 33.
        auto copy_chunk = [&](std::size_t, std::size_t lo, std::size_t hi) {
            std::size_t idx = lo;
            while (idx < hi) {
                const std::size_t col = idx / nrow, row = idx % nrow;
                const std::size_t run = std::min(hi - idx, nrow - row);
                // The source uses col_stride, which may skip padding between columns, while out is
                // packed with stride nrow.
                const Src* src = m.data() + col * m.col_stride() + row;
                for (std::size_t t = 0; t < run; ++t) out[idx + t] = static_cast<Dst>(src[t]);
                idx += run;
            }
        };
        if (n < kCopySerialBelow) {
            // The serial path walks the same 32768-slot chunks as the parallel one.
            for (std::size_t lo = 0; lo < n; lo += kCopyTile) copy_chunk(0, lo, std::min(n, lo + kCopyTile));
        } else {
            parallel_chunks(n, kCopyTile, copy_chunk);
        }
        return;
    }
    // Sources without unit row stride are read one element at a time through m(i, j).
    auto copy_cols = [&](std::size_t, std::size_t c_lo, std::size_t c_hi) {
        for (std::size_t j = c_lo; j < c_hi; ++j)
            for (std::size_t i = 0; i < nrow; ++i) out[i + j * nrow] = static_cast<Dst>(m(i, j));
    };
    if (n < kCopySerialBelow)
        copy_cols(0, 0, ncol);
    else
        parallel_chunks(ncol, 8, copy_cols);
}

// Only these three type pairs are compiled, so other uses of the template fail to link.
template void copy_to_col_major<double, double>(const DenseMatrix<double>&, double*);
template void copy_to_col_major<float, double>(const DenseMatrix<float>&, double*);
template void copy_to_col_major<std::int32_t, int>(const DenseMatrix<std::int32_t>&, int*);

}  // namespace quorvex::core
