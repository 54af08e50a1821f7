// Dense f64 matrix product C = A * B of two matrices in any stride layout.
#pragma once

#include "core/dense_matrix.h"

namespace quorvex::ann {

// A is r x k, B is k x c; returns the owned r x c product. Inner sizes that
// differ are an internal fault.
core::DenseMatrix<double> dense_matmul(const core::DenseMatrix<double>& a, const core::DenseMatrix<double>& b);

}  // namespace quorvex::ann
