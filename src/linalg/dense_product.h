// Dense matrix product on the worker pool, in fixed tiles of the result so
// that every entry is computed the same way at every thread count.
#pragma once

#include <cstddef>

namespace quorvex::linalg {

// Side of the square result tiles of `dense_tiled_product`.
inline constexpr std::size_t kDenseProductTile = 256;

// c = a x b for row-major a (rows x inner) and b (inner x cols); c is
// row-major rows x cols and is overwritten (it must not overlap a or b).
// Each tile of the result is one product of a strip of a and a strip of b on
// one task.
template <class T>
void dense_tiled_product(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner, std::size_t cols);

}  // namespace quorvex::linalg
