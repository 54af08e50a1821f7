// Small dense helpers of the statistics core: the log-determinant through a
// Cholesky factorisation and a matrix-vector product.
#pragma once

#include <optional>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::stats {

// ln det A of a symmetric positive definite matrix (lower triangle read).
// None when a pivot is not finite or at most 1e-14 times the largest absolute
// diagonal entry (or that entry is not positive). An empty matrix gives 0.
std::optional<double> cholesky_log_det(const core::DenseMatrix<double>& a);

// M v; entry i is sum_k M(i, k) v[k].
std::vector<double> mat_vec(const core::DenseMatrix<double>& m, const std::vector<double>& v);


}  // namespace quorvex::stats
