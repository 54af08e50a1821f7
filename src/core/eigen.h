// Eigen for the package's sources: its headers are included here only.
// The build names Eigen's directory as a system include directory (CMake's
// SYSTEM, -isystem from configure for R), so the -Wignored-attributes that
// Eigen's own vector types as template arguments raise by the thousand stay
// out of the build logs. Include this header, never <Eigen/...> directly.
#pragma once

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
