// The row-stochastic diffusion operator of an affinity matrix.
#pragma once

#include "linalg/sparse_matrix.h"

namespace quorvex::diffusion {

// P = D^-1 K: every row with a positive sum is divided by it, other rows
// (empty, zero, negative or NaN sums) are copied. The sparsity structure of
// K is kept exactly. A CSC input is an internal fault.
template <class T>
linalg::CompressedSparseMatrix<T> build_diffusion_operator(const linalg::CompressedSparseMatrix<T>& k);

}  // namespace quorvex::diffusion
