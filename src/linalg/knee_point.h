// Knee of a curve by two least-squares lines: the break point where a line
// fitted to the beginning and one fitted to the end leave the smallest total
// absolute error.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::linalg {

// Returns the knee position b, 1 <= b <= n - 2 (positions are 0 .. n-1).
// Fewer than three values are an internal fault.
template <class T>
std::size_t find_knee_point(const std::vector<T>& y);

}  // namespace quorvex::linalg
