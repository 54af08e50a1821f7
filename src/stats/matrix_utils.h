// Matrix helpers of the statistics core: the dense products of the PCA
// code (on Eigen operands and over column-major buffers), the sorted
// symmetric eigendecomposition, upper-triangle positions, block ranges,
// index widening and the count of logical processors.
#pragma once

#include "core/eigen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/fault.h"
#include "core/parallel.h"
#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

namespace product_blocks {
inline constexpr Eigen::Index kColBlock = 64;
inline constexpr Eigen::Index kRowBlock = 512;
inline constexpr Eigen::Index kInnerBlock = 8192;
// Largest output (entries) for which the inner dimension is split: every
// slice holds one partial product of this size.
inline constexpr Eigen::Index kSplitOutputMax = 1 << 16;

// Runs f(block) for every block: on the worker pool from outside it, one
// after the other from inside a pool task.
template <class F>
void for_blocks(std::size_t n_blocks, F&& f) {
    if (core::in_parallel_region() || n_blocks <= 1) {
        for (std::size_t k = 0; k < n_blocks; ++k) f(k);
        return;
    }
    core::parallel_for(0, n_blocks, f);
}
}  // namespace product_blocks

// A * B for Eigen operands (plain matrices, maps or their transposes), on
// the worker pool. Eigen runs single-threaded; the product is cut into
// blocks whose sizes depend only on the shapes (fixed-width column blocks,
// else fixed-height row blocks, else fixed slices of the inner dimension
// summed in order), each block one single-threaded GEMM, so the result never
// depends on the number of workers.
template <class A, class B>
Eigen::MatrixXd pooled_product(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
    using Eigen::Index;
    using namespace product_blocks;
    QV_CHECK(a.cols() == b.rows(), "dense product: inner dimensions differ");
    const Index rows = a.rows(), cols = b.cols(), inner = a.cols();
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(rows, cols);
    if (rows == 0 || cols == 0 || inner == 0) return c;
    if (cols >= 2 * kColBlock) {
        for_blocks(static_cast<std::size_t>((cols + kColBlock - 1) / kColBlock), [&](std::size_t blk) {
            const Index j0 = static_cast<Index>(blk) * kColBlock;
            const Index w = std::min(kColBlock, cols - j0);
            c.middleCols(j0, w).noalias() = a * b.middleCols(j0, w);
        });
    } else if (rows >= 2 * kRowBlock) {
        for_blocks(static_cast<std::size_t>((rows + kRowBlock - 1) / kRowBlock), [&](std::size_t blk) {
            const Index i0 = static_cast<Index>(blk) * kRowBlock;
            const Index h = std::min(kRowBlock, rows - i0);
            c.middleRows(i0, h).noalias() = a.middleRows(i0, h) * b;
        });
    } else if (inner >= 2 * kInnerBlock && rows * cols <= kSplitOutputMax) {
        std::vector<Eigen::MatrixXd> partial(static_cast<std::size_t>((inner + kInnerBlock - 1) / kInnerBlock));
        for_blocks(partial.size(), [&](std::size_t blk) {
            const Index k0 = static_cast<Index>(blk) * kInnerBlock;
            const Index w = std::min(kInnerBlock, inner - k0);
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

// (rows, columns) of the positions (i, j), j >= i + offset, row by row.
// offset >= n gives empty vectors; otherwise an offset above 1 is an
// internal fault ("The offset should be 0 or 1").
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> upper_triangle_indices(std::size_t n,
                                                                                    std::size_t offset);

// `count` ranges; range k is [start + k step, min(start + k step + block, total)).
std::vector<std::pair<std::size_t, std::size_t>> block_ranges(std::size_t start, std::size_t count, std::size_t step,
                                                              std::size_t block, std::size_t total);

std::vector<std::ptrdiff_t> widen_indices(const std::vector<std::int32_t>& values);

// Logical processors reported by the system, read once (at least 1).
std::size_t n_hardware_threads();

// Dense products over column-major buffers (element (i, j) of an r x c
// buffer at i + j r). Each runs as fixed blocks of output columns or rows
// (the product through `pooled_product`), each block one single-threaded
// product, on the worker pool: the result does not depend on the number of
// threads. Called from inside a pool task the blocks run one after the other
// on that task's thread. The size rules are preconditions; a violation is an
// internal fault.

// out (a x c) = P (a x b) * M[:, 0..c]; M has b rows, at least c columns and
// any strides.
void dense_matmul_prefix_cols(const std::vector<double>& p, std::size_t a, std::size_t b,
                              const core::DenseMatrix<double>& m, std::size_t c, std::vector<double>& out);

// y (length b) = P^T x, P a x b, x of length a.
void dense_t_matvec(const std::vector<double>& p, std::size_t a, std::size_t b, const std::vector<double>& x,
                    std::vector<double>& y);

// y (length a) -= P x, P a x b, x of length b.
void dense_sub_matvec(const std::vector<double>& p, std::size_t a, std::size_t b, const std::vector<double>& x,
                      std::vector<double>& y);

// Eigenpairs of a symmetric matrix, largest eigenvalue first; column j of
// `vectors` belongs to `values[j]`.
struct SortedEigen {
    std::vector<double> values;
    core::DenseMatrix<double> vectors;
};

// Self-adjoint eigendecomposition of the n x n symmetric `a` (any strides;
// its lower triangle is read; n = 0 gives empty pairs), sorted by decreasing eigenvalue in the total
// order of doubles (NaN by sign and payload), stable for equal values.
// EigenFailed when the decomposition does not converge.
core::Result<SortedEigen, StatisticsError> sorted_symmetric_eigen(const core::DenseMatrix<double>& a, std::size_t n);

}  // namespace quorvex::stats
