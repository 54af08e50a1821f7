// Dense products of the PCA code on the worker pool. Eigen runs
// single-threaded; a product is cut into blocks whose sizes depend only on
// the shapes (fixed-width column blocks, else fixed-height row blocks, else
// fixed slices of the inner dimension summed in order), each block one
// single-threaded GEMM, so the result never depends on the number of
// workers. Call from the calling thread, not from inside pool tasks.
#pragma once

#include "core/eigen.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/dense_matrix.h"
#include "core/parallel.h"

namespace quorvex::stats {

namespace pooled {
inline constexpr Eigen::Index kColBlock = 64;
inline constexpr Eigen::Index kRowBlock = 512;
inline constexpr Eigen::Index kInnerBlock = 8192;
// Largest output (entries) for which the inner dimension is split: every
// slice holds one partial product of this size.
inline constexpr Eigen::Index kSplitOutputMax = 1 << 16;
}  // namespace pooled

// A * B for Eigen operands (plain matrices, maps or their transposes).
template <class A, class B>
Eigen::MatrixXd pooled_product(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
    using Eigen::Index;
    QV_CHECK(a.cols() == b.rows(), "dense product: inner dimensions differ");
    const Index rows = a.rows(), cols = b.cols(), inner = a.cols();
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(rows, cols);
    if (rows == 0 || cols == 0 || inner == 0) return c;
    if (cols >= 2 * pooled::kColBlock) {
        const Index n_blocks = (cols + pooled::kColBlock - 1) / pooled::kColBlock;
        core::parallel_for(0, static_cast<std::size_t>(n_blocks), [&](std::size_t blk) {
            const Index j0 = static_cast<Index>(blk) * pooled::kColBlock;
            const Index w = std::min(pooled::kColBlock, cols - j0);
            c.middleCols(j0, w).noalias() = a * b.middleCols(j0, w);
        });
    } else if (rows >= 2 * pooled::kRowBlock) {
        const Index n_blocks = (rows + pooled::kRowBlock - 1) / pooled::kRowBlock;
        core::parallel_for(0, static_cast<std::size_t>(n_blocks), [&](std::size_t blk) {
            const Index i0 = static_cast<Index>(blk) * pooled::kRowBlock;
            const Index h = std::min(pooled::kRowBlock, rows - i0);
            c.middleRows(i0, h).noalias() = a.middleRows(i0, h) * b;
        });
    } else if (inner >= 2 * pooled::kInnerBlock && rows * cols <= pooled::kSplitOutputMax) {
        const Index n_blocks = (inner + pooled::kInnerBlock - 1) / pooled::kInnerBlock;
        std::vector<Eigen::MatrixXd> partial(static_cast<std::size_t>(n_blocks));
        core::parallel_for(0, partial.size(), [&](std::size_t blk) {
            const Index k0 = static_cast<Index>(blk) * pooled::kInnerBlock;
            const Index w = std::min(pooled::kInnerBlock, inner - k0);
            partial[blk].noalias() = a.middleCols(k0, w) * b.middleRows(k0, w);
        });
        for (const auto& p : partial) c += p;
    } else {
        c.noalias() = a * b;
    }
    return c;
}

// Read-only Eigen view of a dense matrix with any strides.
using StridedConstMap = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;

inline StridedConstMap eigen_view(const core::DenseMatrix<double>& m) {
    return StridedConstMap(m.data(), static_cast<Eigen::Index>(m.nrow()), static_cast<Eigen::Index>(m.ncol()),
                           Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(static_cast<Eigen::Index>(m.col_stride()),
                                                                         static_cast<Eigen::Index>(m.row_stride())));
}

// Owned column-major copy of an Eigen matrix.
inline core::DenseMatrix<double> to_dense(const Eigen::MatrixXd& m) {
    return core::DenseMatrix<double>::from_col_major(std::vector<double>(m.data(), m.data() + m.size()),
                                                     static_cast<std::size_t>(m.rows()),
                                                     static_cast<std::size_t>(m.cols()));
}

}  // namespace quorvex::stats
