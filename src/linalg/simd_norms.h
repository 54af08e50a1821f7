// Euclidean norm of a contiguous array, summed in the order of the
// process-wide instruction-set level.
#pragma once

#include <cstddef>

namespace quorvex::linalg {

template <class T>
T l2_norm(const T* x, std::size_t n);

}  // namespace quorvex::linalg
