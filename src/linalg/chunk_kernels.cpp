/*
 * Parallel helpers over flat buffers: a kernel grid filled row by row, per-chunk counts of values
 * at or above a threshold, a dense matrix flattened into row-major order, and per-row norms and
 * square roots of nested lists. Each routine splits its work with core::parallel_chunks or
 * core::parallel_for. Every task writes a disjoint part of the output and only reads the shared
 * inputs.
 */
#include "linalg/chunk_kernels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/fault.h"
#include "core/parallel.h"
#include "linalg/elementwise.h"
#include "linalg/simd_norms.h"

namespace quorvex::linalg {

template <class T>
void fft_kernel_grid(std::vector<T>& grid, std::size_t row_len, const std::vector<T>& row_offsets,
                     const std::vector<T>& col_offsets, std::uint32_t mode) {
    QV_CHECK(row_len >= 1, "fft_kernel_grid: row length must be at least 1");
    const std::size_t R = row_offsets.size();
    const std::size_t C = col_offsets.size();
    // Each chunk of row_len entries is treated as grid row r; row 0, rows past the row offsets and
    // column 0 of every row are left as they were.
    core::parallel_chunks(grid.size(), row_len, [&](std::size_t r, std::size_t lo, std::size_t hi) {
        if (r == 0 || r > R) return;
        const T dy = row_offsets[r - 1];
        const T dy2 = dy * dy;
        const std::size_t len = hi - lo;
        for (std::size_t c = 1; c <= C; ++c) {
            QV_CHECK(c < len, "fft_kernel_grid: row " + std::to_string(r) + " is shorter than the column offsets");
            const T dx = col_offsets[c - 1];
            // k = 1 / (1 + dx^2 + dy^2): for dx = 1 and dy = 2, k = 1/6, so mode 1 stores 1/36 and
            // mode 2 stores 2/36; any mode above 1 takes the dy form.
            const T k = T(1) / ((dx * dx + T(1)) + dy2);
            T v;
            if (mode == 0)
                v = k;
            else if (mode == 1)
                v = k * k * dx;
            else
                v = k * k * dy;
            grid[lo + c] = v;
        }
    });
}

template <class T>
std::vector<std::uint64_t> count_strong_edges(const std::vector<T>& values, T x, std::size_t first_chunk,
                                              std::size_t last_chunk) {
    std::vector<std::uint64_t> counts;
    if (last_chunk <= first_chunk) return counts;
    const std::size_t n = values.size();
    counts.assign(last_chunk - first_chunk, 0);
    core::parallel_for(first_chunk, last_chunk, [&](std::size_t k) {
        const std::size_t lo = k * kStrongEdgeChunk;
        // A chunk that starts exactly at the end gives a count of 0, and the last chunk may be
        // partial because hi is clamped to n. NaN values never count.
        QV_CHECK(lo <= n, "count_strong_edges: chunk range beyond the values");
        const std::size_t hi = std::min(n, lo + kStrongEdgeChunk);
        std::uint64_t c = 0;
        for (std::size_t i = lo; i < hi; ++i) c += values[i] >= x ? 1 : 0;
        counts[k - first_chunk] = c;
    });
    return counts;
}

template <class T>
std::vector<T> matrix_to_flat_rows(const core::DenseMatrix<T>& m) {
    const std::size_t r = m.nrow(), c = m.ncol();
    std::vector<T> out(core::DenseMatrix<T>::checked_size(r, c), T(0));
    // With no columns the vector is already complete, and parallel_chunks is never given a zero
    // chunk length.
    if (c == 0) return out;
    core::parallel_chunks(out.size(), c, [&](std::size_t i, std::size_t lo, std::size_t hi) {
        // Chunk i of c entries is row i, so entry (i, j) lands at i * c + j.
        QV_CHECK(hi - lo == c, "matrix_to_flat_rows: chunk shorter than a row");
        for (std::size_t j = 0; j < c; ++j) out[lo + j] = m(i, j);
    });
    return out;
}

template <class T>
std::vector<T> row_l2_norms(const std::vector<std::vector<T>>& rows) {
    std::vector<T> out(rows.size());
    core::parallel_for(0, rows.size(), [&](std::size_t i) { out[i] = l2_norm(rows[i].data(), rows[i].size()); }, 64);
    return out;
}

template <class T>
std::vector<std::vector<T>> sqrt_positive_lists(std::vector<std::vector<T>> lists) {
    std::vector<std::vector<T>> out(lists.size());
    core::parallel_for(0, lists.size(), [&](std::size_t i) {
        for (T& x : lists[i]) x = sqrt_positive(x);
        out[i] = std::move(lists[i]);
    });
    return out;
}

#define QV_INSTANTIATE(T)                                                                                         \
    template void fft_kernel_grid<T>(std::vector<T>&, std::size_t, const std::vector<T>&, const std::vector<T>&, \
                                     std::uint32_t);                                                              \
    template std::vector<std::uint64_t> count_strong_edges<T>(const std::vector<T>&, T, std::size_t, std::size_t); \
    template std::vector<T> matrix_to_flat_rows<T>(const core::DenseMatrix<T>&);                                  \
    template std::vector<T> row_l2_norms<T>(const std::vector<std::vector<T>>&);                                  \
    template std::vector<std::vector<T>> sqrt_positive_lists<T>(std::vector<std::vector<T>>);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
