// The vector kernels the clustering code calls: dot products, squared
// Euclidean distances, L2 norms and element-wise sums. Scalar forms for now;
// they are the one place to switch to the instruction-set dispatched kernels.
#pragma once

#include <cmath>
#include <cstddef>

namespace quorvex::cluster::kern {

template <class T>
inline T dot(const T* a, const T* b, std::size_t n) {
    T s0 = T(-0.0), s1 = T(-0.0), s2 = T(-0.0), s3 = T(-0.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    T s = (s0 + s1) + (s2 + s3);
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

template <class T>
inline T squared_euclidean(const T* a, const T* b, std::size_t n) {
    T s0 = T(-0.0), s1 = T(-0.0), s2 = T(-0.0), s3 = T(-0.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const T d0 = a[i] - b[i], d1 = a[i + 1] - b[i + 1], d2 = a[i + 2] - b[i + 2], d3 = a[i + 3] - b[i + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    T s = (s0 + s1) + (s2 + s3);
    for (; i < n; ++i) {
        const T d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

template <class T>
inline T l2_norm(const T* a, std::size_t n) {
    return std::sqrt(dot(a, a, n));
}

template <class T>
inline void add_assign(T* dst, const T* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] += src[i];
}

}  // namespace quorvex::cluster::kern
