// The vector kernels the clustering code calls: dot products, squared
// Euclidean distances, L2 norms and element-wise sums, each dispatched on the
// process's instruction-set level.
#pragma once

#include <cstddef>

#include "distance/kernels.h"

namespace quorvex::cluster::kern {

template <class T>
inline T dot(const T* a, const T* b, std::size_t n) {
    return distance::dot(a, b, n);
}

template <class T>
inline T squared_euclidean(const T* a, const T* b, std::size_t n) {
    return distance::squared_euclidean(a, b, n);
}

template <class T>
inline T l2_norm(const T* a, std::size_t n) {
    return distance::l2_norm(a, n);
}

template <class T>
inline void add_assign(T* dst, const T* src, std::size_t n) {
    distance::add_assign(dst, src, n);
}

}  // namespace quorvex::cluster::kern
