// AVX2 forms of the statistics kernels (8 f32 or 4 f64 lanes, fused
// multiply-add). Only this file is compiled for AVX2; the standard headers
// are included before the target switch so no shared inline code is built
// with it.
#include <cstddef>
#include <utility>

#include "stats/simd.h"
#include "stats/simd_tails.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include "stats/simd_skeleton.h"

namespace quorvex::stats::simd_skeleton {
namespace {

// Horizontal sums add the lanes one by one from lane 0.
template <std::size_t N, class T>
inline T lane_by_lane(const T* lanes) {
    // The lanes are added strictly in order, so four lanes give ((l0 + l1) + l2) + l3. The AVX-512
    // forms add by halving instead, so the two levels can round the same input differently in the
    // last bits.
    T s = lanes[0];
    for (std::size_t k = 1; k < N; ++k) s += lanes[k];
    return s;
}

// Same-type lane type for float: 8 lanes per register. Loads and stores are unaligned, so the
// slices need no particular alignment.
struct Avx2F32 {
    using T = float;
    using Reg = __m256;
    static constexpr std::size_t W = 8;
    static inline Reg zero() { return _mm256_setzero_ps(); }
    static inline Reg load(const T* p) { return _mm256_loadu_ps(p); }
    static inline void store(T* p, Reg x) { _mm256_storeu_ps(p, x); }
    static inline Reg set1(T x) { return _mm256_set1_ps(x); }
    static inline Reg add(Reg x, Reg y) { return _mm256_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm256_sub_ps(x, y); }
    // The fused form rounds once. Vector-body results can therefore differ in the last bit from a
    // plain multiply-then-add loop.
    static inline Reg fmadd(Reg x, Reg y, Reg acc) { return _mm256_fmadd_ps(x, y, acc); }
    static inline T hsum(Reg x) {
        alignas(32) T lanes[W];
        // This aligned store needs a 32-byte-aligned address, which the alignas on lanes gives.
        _mm256_store_ps(lanes, x);
        return lane_by_lane<W>(lanes);
    }
    // k < W elements: masked loads, separate multiply and add, masked store
    static inline void masked_axpy(T* y, const T* x, T alpha, std::size_t k) {
        // Lane j is all ones exactly when k > j, by a signed 32-bit compare. For example, k = 3
        // sets lanes 0 to 2 and clears lanes 3 to 7. Because k < 8, the cast to int cannot
        // overflow. Masked-out lanes are not read, so the loads stop at the end of both slices.
        const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)),
                                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const Reg xv = _mm256_maskload_ps(x, m);
        const Reg yv = _mm256_maskload_ps(y, m);
        // Only the lanes in m are written, so y past its end is left untouched.
        _mm256_maskstore_ps(y, m, _mm256_add_ps(yv, _mm256_mul_ps(_mm256_set1_ps(alpha), xv)));
    }
};

// Same plan for double, with 4 lanes.
struct Avx2F64 {
    using T = double;
    using Reg = __m256d;
    static constexpr std::size_t W = 4;
    static inline Reg zero() { return _mm256_setzero_pd(); }
    static inline Reg load(const T* p) { return _mm256_loadu_pd(p); }
    static inline void store(T* p, Reg x) { _mm256_storeu_pd(p, x); }
    static inline Reg set1(T x) { return _mm256_set1_pd(x); }
    static inline Reg add(Reg x, Reg y) { return _mm256_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm256_sub_pd(x, y); }
    static inline Reg fmadd(Reg x, Reg y, Reg acc) { return _mm256_fmadd_pd(x, y, acc); }
    static inline T hsum(Reg x) {
        alignas(32) T lanes[W];
        _mm256_store_pd(lanes, x);
        return lane_by_lane<W>(lanes);
    }
    static inline void masked_axpy(T* y, const T* x, T alpha, std::size_t k) {
        // A signed 64-bit compare of k against 0 to 3. For example, k = 2 enables lanes 0 and 1.
        const __m256i m = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(k)),
                                             _mm256_setr_epi64x(0, 1, 2, 3));
        const Reg xv = _mm256_maskload_pd(x, m);
        const Reg yv = _mm256_maskload_pd(y, m);
        _mm256_maskstore_pd(y, m, _mm256_add_pd(yv, _mm256_mul_pd(_mm256_set1_pd(alpha), xv)));
    }
};

// Widening lane type: each step reads 8 floats as two 4-lane doubles, so the skeleton's step is 8
// floats.
struct Avx2Widened {
    using Reg = __m256d;
    static constexpr std::size_t W = 4;
    static inline Reg zero() { return _mm256_setzero_pd(); }
    static inline Reg set1(double x) { return _mm256_set1_pd(x); }
    static inline Reg add(Reg x, Reg y) { return _mm256_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm256_sub_pd(x, y); }
    static inline void load_widened(const float* p, Reg& lo, Reg& hi) {
        // Converting float to double is exact, so rounding happens only in the double-precision
        // adds. The step at i reads a[i] to a[i + 7].
        lo = _mm256_cvtps_pd(_mm_loadu_ps(p));
        hi = _mm256_cvtps_pd(_mm_loadu_ps(p + 4));
    }
    static inline Reg square_add(Reg d, Reg acc) { return _mm256_fmadd_pd(d, d, acc); }
    static inline double hsum(Reg x) {
        alignas(32) double lanes[W];
        _mm256_store_pd(lanes, x);
        return lane_by_lane<W>(lanes);
    }
};

// Argmin lane type: each mask is a full register whose lanes are all ones or all zeros, as the
// compare produces.
struct Avx2Argmin {
    using Reg = __m256;
    using Mask = __m256;
    static constexpr std::size_t W = 8;
    static inline Reg load(const float* p) { return _mm256_loadu_ps(p); }
    // An aligned store: p must be 32-byte aligned. The skeleton's lane arrays are alignas(64).
    static inline void store(float* p, Reg x) { _mm256_store_ps(p, x); }
    static inline Reg set1(float x) { return _mm256_set1_ps(x); }
    // Lane offsets. A vector loaded at offset at holds positions at + 0 to at + 7, all exact below
    // 2^24.
    static inline Reg iota() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    static inline Reg add(Reg x, Reg y) { return _mm256_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm256_sub_ps(x, y); }
    // An ordered, strict compare. It is false when either side is NaN, so a NaN difference never
    // replaces the kept value. An equal later value does not replace it either, so within a lane
    // the first of equal values wins.
    static inline Mask lt(Reg x, Reg y) { return _mm256_cmp_ps(x, y, _CMP_LT_OQ); }
    // Used only when merging accumulators, to break equal values by the lower position.
    static inline Mask eq(Reg x, Reg y) { return _mm256_cmp_ps(x, y, _CMP_EQ_OQ); }
    static inline Mask mask_and(Mask x, Mask y) { return _mm256_and_ps(x, y); }
    static inline Mask mask_or(Mask x, Mask y) { return _mm256_or_ps(x, y); }
    // blendv takes its second operand where the mask lane's sign bit is set, so if_true goes
    // second.
    static inline Reg select(Mask m, Reg if_true, Reg if_false) { return _mm256_blendv_ps(if_false, if_true, m); }
};

}  // namespace
}  // namespace quorvex::stats::simd_skeleton

// These expand after the target switch, so the skeleton templates are instantiated and compiled
// for AVX2 with FMA.
QV_STATS_DEFINE_SAME(avx2, simd_skeleton::Avx2F32)
QV_STATS_DEFINE_SAME(avx2, simd_skeleton::Avx2F64)
QV_STATS_DEFINE_SUM_SQUARES(avx2, simd_skeleton::Avx2F32)
QV_STATS_DEFINE_WIDENED(avx2, simd_skeleton::Avx2Widened, simd_skeleton::Avx2Argmin)

#pragma GCC pop_options

#else

#include "stats/simd_fallback.h"
QV_STATS_DEFINE_FALLBACK(avx2)

#endif
