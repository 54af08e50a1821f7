// Scalar dot product used by the numeric core until the instruction-set
// dispatched kernels are available.
#pragma once

#include <cstddef>

namespace quorvex::linalg::detail {

inline double dot(const double* a, const double* b, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

}  // namespace quorvex::linalg::detail
