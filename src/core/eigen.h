// Eigen for the package's sources: its headers are included here only, with
// GCC's -Wignored-attributes silenced around them (Eigen's own vector types
// as template arguments raise thousands of them, burying any warning of
// ours). Include this header, never <Eigen/...> directly.
#pragma once

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
