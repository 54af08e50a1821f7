// AVX-512 forms of the statistics kernels (16 f32 or 8 f64 lanes, fused
// multiply-add of AVX-512F itself). Only this file is compiled for AVX-512F;
// the standard headers are included before the target switch so no shared
// inline code is built with it.
#include <cstddef>
#include <utility>

#include "stats/simd.h"
#include "stats/simd_tails.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f")

#include "stats/simd_skeleton.h"

namespace quorvex::stats::simd_skeleton {
namespace {

// Horizontal sums by halving: the upper half is added to the lower half
// until one lane is left.
template <std::size_t N, class T>
inline T by_halving(T* lanes) {
    // N = 16 adds lanes 8 to 15 onto 0 to 7, then 4 to 7 onto 0 to 3, then 2 to 3, then 1. The
    // loop stops when w drops to 0. The array is overwritten, and lane 0 ends holding the total.
    for (std::size_t w = N / 2; w >= 1; w /= 2)
        for (std::size_t k = 0; k < w; ++k) lanes[k] += lanes[k + w];
    return lanes[0];
}

// Same-type lane type for float: 16 lanes, with unaligned loads and stores.
struct Avx512F32 {
    using T = float;
    using Reg = __m512;
    static constexpr std::size_t W = 16;
    static inline Reg zero() { return _mm512_setzero_ps(); }
    static inline Reg load(const T* p) { return _mm512_loadu_ps(p); }
    static inline void store(T* p, Reg x) { _mm512_storeu_ps(p, x); }
    static inline Reg set1(T x) { return _mm512_set1_ps(x); }
    static inline Reg add(Reg x, Reg y) { return _mm512_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm512_sub_ps(x, y); }
    static inline Reg fmadd(Reg x, Reg y, Reg acc) { return _mm512_fmadd_ps(x, y, acc); }
    static inline T hsum(Reg x) {
        alignas(64) T lanes[W];
        // The aligned store needs 64-byte alignment, which alignas(64) gives.
        _mm512_store_ps(lanes, x);
        return by_halving<W>(lanes);
    }
    // k < W elements: masked loads, separate multiply and add, masked store
    static inline void masked_axpy(T* y, const T* x, T alpha, std::size_t k) {
        // The low k bits are set, for k < 16. For example, k = 5 gives 0x1F. The zero-masking
        // loads fill cleared lanes with 0 and do not fault on memory behind them, so nothing past
        // either slice is read.
        const __mmask16 m = static_cast<__mmask16>((1u << k) - 1u);
        const Reg xv = _mm512_maskz_loadu_ps(m, x);
        const Reg yv = _mm512_maskz_loadu_ps(m, y);
        // Only the lanes whose bits are in m are written, so y past its end is left untouched.
        _mm512_mask_storeu_ps(y, m, _mm512_add_ps(yv, _mm512_mul_ps(_mm512_set1_ps(alpha), xv)));
    }
};

// Same plan for double, with 8 lanes.
struct Avx512F64 {
    using T = double;
    using Reg = __m512d;
    static constexpr std::size_t W = 8;
    static inline Reg zero() { return _mm512_setzero_pd(); }
    static inline Reg load(const T* p) { return _mm512_loadu_pd(p); }
    static inline void store(T* p, Reg x) { _mm512_storeu_pd(p, x); }
    static inline Reg set1(T x) { return _mm512_set1_pd(x); }
    static inline Reg add(Reg x, Reg y) { return _mm512_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm512_sub_pd(x, y); }
    static inline Reg fmadd(Reg x, Reg y, Reg acc) { return _mm512_fmadd_pd(x, y, acc); }
    static inline T hsum(Reg x) {
        alignas(64) T lanes[W];
        _mm512_store_pd(lanes, x);
        return by_halving<W>(lanes);
    }
    static inline void masked_axpy(T* y, const T* x, T alpha, std::size_t k) {
        // k < 8. For example, k = 3 gives 0x07.
        const __mmask8 m = static_cast<__mmask8>((1u << k) - 1u);
        const Reg xv = _mm512_maskz_loadu_pd(m, x);
        const Reg yv = _mm512_maskz_loadu_pd(m, y);
        _mm512_mask_storeu_pd(y, m, _mm512_add_pd(yv, _mm512_mul_pd(_mm512_set1_pd(alpha), xv)));
    }
};

// Widening lane type: each step reads 16 floats as two 8-lane doubles.
struct Avx512Widened {
    using Reg = __m512d;
    static constexpr std::size_t W = 8;
    static inline Reg zero() { return _mm512_setzero_pd(); }
    static inline Reg set1(double x) { return _mm512_set1_pd(x); }
    static inline Reg add(Reg x, Reg y) { return _mm512_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm512_sub_pd(x, y); }
    static inline void load_widened(const float* p, Reg& lo, Reg& hi) {
        // the zero-masked form: the plain one trips a false uninitialised warning
        lo = _mm512_maskz_cvtps_pd(static_cast<__mmask8>(0xFF), _mm256_loadu_ps(p));
        // Holds a[p + 8] to a[p + 15]. Every mask bit is set, so every lane is converted.
        hi = _mm512_maskz_cvtps_pd(static_cast<__mmask8>(0xFF), _mm256_loadu_ps(p + 8));
    }
    // d * d + acc with a single rounding.
    static inline Reg square_add(Reg d, Reg acc) { return _mm512_fmadd_pd(d, d, acc); }
    static inline double hsum(Reg x) {
        alignas(64) double lanes[W];
        _mm512_store_pd(lanes, x);
        return by_halving<W>(lanes);
    }
};

// Argmin lane type: the mask is one bit per lane in a 16-bit value, so and/or are plain integer
// operations.
struct Avx512Argmin {
    using Reg = __m512;
    using Mask = __mmask16;
    static constexpr std::size_t W = 16;
    static inline Reg load(const float* p) { return _mm512_loadu_ps(p); }
    // An aligned store: p must be 64-byte aligned, as the skeleton's arrays are.
    static inline void store(float* p, Reg x) { _mm512_store_ps(p, x); }
    static inline Reg set1(float x) { return _mm512_set1_ps(x); }
    static inline Reg iota() {
        return _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f,
                              14.0f, 15.0f);
    }
    static inline Reg add(Reg x, Reg y) { return _mm512_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm512_sub_ps(x, y); }
    // An ordered, strict compare. NaN differences never win, and equal values keep the earlier
    // position within a lane.
    static inline Mask lt(Reg x, Reg y) { return _mm512_cmp_ps_mask(x, y, _CMP_LT_OQ); }
    static inline Mask eq(Reg x, Reg y) { return _mm512_cmp_ps_mask(x, y, _CMP_EQ_OQ); }
    static inline Mask mask_and(Mask x, Mask y) { return static_cast<Mask>(x & y); }
    static inline Mask mask_or(Mask x, Mask y) { return static_cast<Mask>(x | y); }
    // mask_blend takes its second operand where a bit is set, hence the swapped order.
    static inline Reg select(Mask m, Reg if_true, Reg if_false) { return _mm512_mask_blend_ps(m, if_false, if_true); }
};

}  // namespace
}  // namespace quorvex::stats::simd_skeleton

// Expanded after the target switch, so every instantiation is compiled for AVX-512F.
QV_STATS_DEFINE_SAME(avx512, simd_skeleton::Avx512F32)
QV_STATS_DEFINE_SAME(avx512, simd_skeleton::Avx512F64)
QV_STATS_DEFINE_SUM_SQUARES(avx512, simd_skeleton::Avx512F32)
QV_STATS_DEFINE_WIDENED(avx512, simd_skeleton::Avx512Widened, simd_skeleton::Avx512Argmin)

#pragma GCC pop_options

#else

#include "stats/simd_fallback.h"
QV_STATS_DEFINE_FALLBACK(avx512)

#endif
