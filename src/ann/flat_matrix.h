// An owned row-major matrix made from a flat buffer and a shape.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/fault.h"

namespace quorvex::ann {

template <class T>
struct RowMajorMatrix {
    std::vector<T> values;  // element (i, j) at i * cols + j
    std::size_t rows = 0;
    std::size_t cols = 0;

    const T* row(std::size_t i) const { return values.data() + i * cols; }
};

// Copies `values` (rows * cols of them); a wrong length is an internal fault.
template <class T>
RowMajorMatrix<T> matrix_from_flat(const std::vector<T>& values, std::size_t rows, std::size_t cols) {
    const bool fits = cols == 0 || rows <= static_cast<std::size_t>(-1) / cols;
    if (!fits || values.size() != rows * cols)
        core::fail("flat input length " + std::to_string(values.size()) + " does not match shape " +
                   std::to_string(rows) + " x " + std::to_string(cols));
    return RowMajorMatrix<T>{values, rows, cols};
}

}  // namespace quorvex::ann
