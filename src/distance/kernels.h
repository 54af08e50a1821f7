// Distance kernels: dot products, squared Euclidean and Manhattan distances,
// L2 norms, element-wise sums, and one query against four rows at once.
//
// Every operation has a scalar form, a 128-bit (SSE) form and AVX2 / AVX-512
// forms; the dispatched functions run the form of the process's SimdLevel.
// Within one level each form is deterministic and adds in a fixed order:
//  - scalar dot / squared_euclidean: s = -0.0, then s += term_i in order
//    (l2_norm starts from +0.0); nothing fused;
//  - vector forms: R accumulators of W lanes (R = 4 for dot and
//    squared_euclidean, 1 otherwise) take R*W elements per step, leftover
//    whole registers go into accumulator 0, the accumulators are combined as
//    (A0 + A1) + (A2 + A3), summed horizontally, and the remaining elements
//    are added one by one, each term rounded first (never fused). The AVX
//    forms fuse multiply and add inside the registers, the SSE forms do not.
// manhattan has no scalar form (the SSE form runs at Scalar); the four-row
// forms have no AVX-512 form (the AVX2 form runs at Avx512). add_assign gives
// the same result at every level.
//
// All pointer forms read n elements of every argument. Only the levels that
// simd_level() allows may be called explicitly.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/fault.h"
#include "distance/simd_level.h"

namespace quorvex::distance {

template <class T>
using Rows4 = std::array<const T*, 4>;

// Forms at an explicit level.
template <class T> T dot_at(SimdLevel level, const T* a, const T* b, std::size_t n);
template <class T> T squared_euclidean_at(SimdLevel level, const T* a, const T* b, std::size_t n);
template <class T> T manhattan_at(SimdLevel level, const T* a, const T* b, std::size_t n);
template <class T> T l2_norm_at(SimdLevel level, const T* a, std::size_t n);
template <class T> void add_assign_at(SimdLevel level, T* dst, const T* src, std::size_t n);
template <class T> std::array<T, 4> dot_x4_at(SimdLevel level, const T* q, const Rows4<T>& rows, std::size_t n);
template <class T>
std::array<T, 4> squared_euclidean_x4_at(SimdLevel level, const T* q, const Rows4<T>& rows, std::size_t n);
template <class T>
std::array<T, 4> manhattan_x4_at(SimdLevel level, const T* q, const Rows4<T>& rows, std::size_t n);

// Named forms (the AVX ones may only be called when the level allows them).
template <class T> T l2_norm_avx2(const T* a, std::size_t n);
template <class T> T l2_norm_avx512(const T* a, std::size_t n);
template <class T> T dot_avx2(const T* a, const T* b, std::size_t n);
template <class T> T dot_avx512(const T* a, const T* b, std::size_t n);

// Forms without a dispatched operation (AVX2 and AVX-512 only; one
// accumulator, tails added element by element as above):
//  - canberra: sum of |a_i - b_i| / (|a_i| + |b_i|); a term whose
//    denominator is 0 contributes 0, and a tail term whose denominator is
//    not above 0 (also NaN) is skipped;
//  - l1_norm: sum of |a_i|;
//  - vector_add / vector_sub: a new vector of a_i + b_i / a_i - b_i.
template <class T> T canberra_avx2(const T* a, const T* b, std::size_t n);
template <class T> T canberra_avx512(const T* a, const T* b, std::size_t n);
template <class T> T l1_norm_avx2(const T* a, std::size_t n);
template <class T> T l1_norm_avx512(const T* a, std::size_t n);
template <class T> std::vector<T> vector_add_avx2(const T* a, const T* b, std::size_t n);
template <class T> std::vector<T> vector_add_avx512(const T* a, const T* b, std::size_t n);
template <class T> std::vector<T> vector_sub_avx2(const T* a, const T* b, std::size_t n);
template <class T> std::vector<T> vector_sub_avx512(const T* a, const T* b, std::size_t n);

// Dispatched operations.
template <class T>
inline T dot(const T* a, const T* b, std::size_t n) {
    return dot_at(simd_level(), a, b, n);
}
template <class T>
inline T squared_euclidean(const T* a, const T* b, std::size_t n) {
    return squared_euclidean_at(simd_level(), a, b, n);
}
template <class T>
inline T manhattan(const T* a, const T* b, std::size_t n) {
    return manhattan_at(simd_level(), a, b, n);
}
template <class T>
inline T l2_norm(const T* a, std::size_t n) {
    return l2_norm_at(simd_level(), a, n);
}
template <class T>
inline void add_assign(T* dst, const T* src, std::size_t n) {
    add_assign_at(simd_level(), dst, src, n);
}
template <class T>
inline std::array<T, 4> dot_x4(const T* q, const Rows4<T>& rows, std::size_t n) {
    return dot_x4_at(simd_level(), q, rows, n);
}
template <class T>
inline std::array<T, 4> squared_euclidean_x4(const T* q, const Rows4<T>& rows, std::size_t n) {
    return squared_euclidean_x4_at(simd_level(), q, rows, n);
}
template <class T>
inline std::array<T, 4> manhattan_x4(const T* q, const Rows4<T>& rows, std::size_t n) {
    return manhattan_x4_at(simd_level(), q, rows, n);
}

// Vector overloads; unequal lengths are an internal fault.
template <class T>
inline T dot(const std::vector<T>& a, const std::vector<T>& b) {
    QV_CHECK(a.size() == b.size(), "Vectors a and b need to have same len!");
    return dot(a.data(), b.data(), a.size());
}
template <class T>
inline T squared_euclidean(const std::vector<T>& a, const std::vector<T>& b) {
    QV_CHECK(a.size() == b.size(), "Vectors a and b need to have same len!");
    return squared_euclidean(a.data(), b.data(), a.size());
}
template <class T>
inline T manhattan(const std::vector<T>& a, const std::vector<T>& b) {
    QV_CHECK(a.size() == b.size(), "Vectors a and b need to have same len!");
    return manhattan(a.data(), b.data(), a.size());
}
template <class T>
inline T l2_norm(const std::vector<T>& a) {
    return l2_norm(a.data(), a.size());
}

// Cosine distance from a dot product and two L2 norms: 1 - dot / (na * nb)
// when the product of the norms is positive, otherwise exactly 1 (so a zero
// vector is at distance 1 from everything, itself included). Not clamped.
template <class T>
inline T cosine_distance(T dot_ab, T norm_a, T norm_b) {
    const T p = norm_a * norm_b;
    if (p > T(0)) return T(1) - dot_ab / p;
    return T(1);
}

// Cosine distance of two vectors with known norms.
template <class T>
inline T cosine_distance_checked(const std::vector<T>& a, const std::vector<T>& b, T norm_a, T norm_b) {
    QV_CHECK(a.size() == b.size(), "Vectors a and b need to have same len!");
    return cosine_distance(dot(a.data(), b.data(), a.size()), norm_a, norm_b);
}

}  // namespace quorvex::distance
