// Matrix helpers of the statistics core: dense products over column-major
// buffers, the sorted symmetric eigendecomposition, upper-triangle positions,
// block ranges, index widening and the count of logical processors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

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
// buffer at i + j r). Each runs as fixed-width blocks of output columns (or
// rows), each block one single-threaded product, on the worker pool: the
// result does not depend on the number of threads. Called from inside a
// pool task the blocks run one after the other on that task's thread. The
// size rules are preconditions; a violation is an internal fault.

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
// its lower triangle is read), sorted by decreasing eigenvalue in the total
// order of doubles (NaN by sign and payload), stable for equal values.
// EigenFailed when the decomposition does not converge.
core::Result<SortedEigen, StatisticsError> sorted_symmetric_eigen(const core::DenseMatrix<double>& a, std::size_t n);

}  // namespace quorvex::stats
