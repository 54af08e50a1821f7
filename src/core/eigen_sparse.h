// Eigen's sparse modules (sparse storage, orderings, sparse Cholesky), with
// GCC's -Wignored-attributes silenced around them as in core/eigen.h.
// Include this header, never <Eigen/Sparse...> directly.
#pragma once

#include "core/eigen.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
