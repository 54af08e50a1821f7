/*
 * l2_norm sums squares in the order of the level returned by distance::simd_level(). AVX-512 and
 * AVX2 use the kernels from distance. SSE is reproduced here in plain C++ with the same lane
 * order, and the scalar path sums left to right.
 */
#include "linalg/simd_norms.h"

#include <cmath>

#include "distance/kernels.h"
#include "distance/simd_level.h"

namespace quorvex::linalg {

namespace {

// Two lanes over consecutive pairs (the SSE order for f64).
double l2_norm_sse(const double* x, std::size_t n) {
    double lane0 = 0.0, lane1 = 0.0;
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        lane0 += x[i] * x[i];
        lane1 += x[i + 1] * x[i + 1];
    }
    // The lanes are joined before the odd last element is added. Example: n = 5 sums x0²+x2² and
    // x1²+x3², then adds x4².
    double s = lane1 + lane0;
    if (i < n) s += x[i] * x[i];
    return std::sqrt(s);
}

// Four lanes over consecutive groups of four (the SSE order for f32).
float l2_norm_sse(const float* x, std::size_t n) {
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j) lane[j] += x[i + j] * x[i + j];
    // Fixed association order of the four lanes; the 0 to 3 leftover elements follow one by one.
    float s = ((lane[0] + lane[1]) + lane[2]) + lane[3];
    for (; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s);
}

template <class T>
T l2_norm_scalar(const T* x, std::size_t n) {
    T s = T(0);
    for (std::size_t i = 0; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s);
}

}  // namespace

template <class T>
T l2_norm(const T* x, std::size_t n) {
    switch (distance::simd_level()) {
        case distance::SimdLevel::Avx512: return distance::l2_norm_avx512<T>(x, n);
        case distance::SimdLevel::Avx2: return distance::l2_norm_avx2<T>(x, n);
        case distance::SimdLevel::Sse: return l2_norm_sse(x, n);
        case distance::SimdLevel::Scalar: break;
    }
    return l2_norm_scalar(x, n);
}

template float l2_norm<float>(const float*, std::size_t);
template double l2_norm<double>(const double*, std::size_t);

}  // namespace quorvex::linalg
