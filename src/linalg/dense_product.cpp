/*
 * Multiplies dense row-major matrices by splitting the result into fixed square tiles and running
 * one Eigen product per tile on the worker pool. Eigen's own threading is switched off before its
 * headers are included, so each tile runs on exactly one task. Every result entry is then computed
 * the same way at every thread count.
 */
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/dense_product.h"

#include "core/eigen.h"
#include <algorithm>

#include "core/parallel.h"

namespace quorvex::linalg {

namespace {

template <class T>
using RowMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline Eigen::Index ix(std::size_t v) { return static_cast<Eigen::Index>(v); }

}  // namespace

template <class T>
void dense_tiled_product(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner, std::size_t cols) {
    // An empty result has nothing to write.
    if (rows == 0 || cols == 0) return;
    // With no inner dimension every entry of the product is a sum over nothing, so the result is
    // filled with zeros instead of building zero-width maps.
    if (inner == 0) {
        std::fill(c, c + rows * cols, T(0));
        return;
    }
    using ConstStrip = Eigen::Map<const RowMat<T>, 0, Eigen::OuterStride<>>;
    using Tile = Eigen::Map<RowMat<T>, 0, Eigen::OuterStride<>>;
    // These are ceiling divisions. For example, rows = 600 gives 3 row tiles starting at 0, 256
    // and 512, and the last one is 88 rows high.
    const std::size_t row_tiles = (rows + kDenseProductTile - 1) / kDenseProductTile;
    const std::size_t col_tiles = (cols + kDenseProductTile - 1) / kDenseProductTile;
    core::parallel_for(
        0, row_tiles * col_tiles,
        [&](std::size_t tile) {
            // Tiles are numbered row by row. With col_tiles = 3, tile 4 starts at r0 = 256 and c0
            // = 256.
            const std::size_t r0 = (tile / col_tiles) * kDenseProductTile;
            const std::size_t c0 = (tile % col_tiles) * kDenseProductTile;
            const std::size_t h = std::min(kDenseProductTile, rows - r0);
            const std::size_t w = std::min(kDenseProductTile, cols - c0);
            // The left strip is h whole rows of a. The right strip is w columns of b, read with
            // row stride cols. The output tile is written into c with stride cols, so tiles never
            // share entries.
            const ConstStrip left(a + r0 * inner, ix(h), ix(inner), Eigen::OuterStride<>(ix(inner)));
            const ConstStrip right(b + c0, ix(inner), ix(w), Eigen::OuterStride<>(ix(cols)));
            Tile out(c + r0 * cols + c0, ix(h), ix(w), Eigen::OuterStride<>(ix(cols)));
            // noalias lets Eigen write straight into c without a temporary, which relies on c not
            // overlapping a or b.
            out.noalias() = left * right;
        },
        1);
}

template void dense_tiled_product<float>(const float*, const float*, float*, std::size_t, std::size_t, std::size_t);
template void dense_tiled_product<double>(const double*, const double*, double*, std::size_t, std::size_t,
                                          std::size_t);

}  // namespace quorvex::linalg
